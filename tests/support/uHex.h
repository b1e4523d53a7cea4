#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Golden bytes are written in tests as hex text: "00 fa ff ff" (blanks and line breaks ignored).
std::vector<uint8_t> Hex(std::string_view text);
std::string ToHex(std::span<const uint8_t> bytes);
