#pragma once

#include <string>
#include <string_view>

// The MD5 digest (RFC 1321) of the GBK bytes of a UTF-8 text as 32 upper-case hexadecimal
// digits: the password form of the logins. Any thread.
std::string MD5String(std::string_view text);

// The same over bytes taken as they are.
std::string MD5Bytes(std::string_view bytes);
