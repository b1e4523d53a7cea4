#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Code page 936 (GBK) at the program's boundaries; UTF-8 inside. A character that has no form
// on the other side becomes '?'.
std::string Utf8ToGbk(std::string_view utf8);
std::string GbkToUtf8(std::string_view gbk);

// The longest prefix of `gbk` of at most `maxBytes` bytes that does not split a double-byte
// character.
size_t GbkCutLength(std::string_view gbk, size_t maxBytes);

// The UTF-8 text encoded and cut to at most `maxBytes` GBK bytes.
std::string Utf8ToGbkCut(std::string_view utf8, size_t maxBytes);
