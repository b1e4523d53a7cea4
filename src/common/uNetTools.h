#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Small text and IPv4 helpers used across the client. Texts are UTF-8; separators are ASCII.
// Every routine may be called from any thread.

// The text between the n-th separator (the start of the text for n = 0) and the next one. A
// field that no separator follows is empty, so the last field must be terminated too.
std::string GetField(std::string_view text, char separator, int n);

// Skips to the first decimal digit and converts the run of digits into `number` (true on
// success, false when there is no digit or the run does not fit 64 bits; `number` is then 0).
// `text` loses everything up to and including the first character after the digits.
bool ExtractNumber(std::string& text, int64_t& number);

// The pieces between occurrences of `separator`, empty pieces left out.
std::vector<std::string> SplitText(std::string_view text, std::string_view separator);

// False when the text holds a blank, "'", a tab, "%", ",", ";" or "*".
bool IsValidName(std::string_view text);

// IPv4 addresses are 32-bit values in network byte order (the first number in the lowest
// byte in memory, as the socket interface keeps them).
std::string IPToStr(uint32_t ip);
// "10.1.2.*" for 10.1.2.3.
std::string IPToMaskStr(uint32_t ip);
// 0 for an empty text or a failed look-up; a dotted text gives itself. Blocks while the name
// is looked up.
uint32_t HostToIP(std::string_view host);

// The font-style byte of the wire formats: bit 0 bold, bit 1 italic, bit 2 underline; strike-out
// is not carried.
struct TFontStyles {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
};
uint8_t FontStyleToByte(const TFontStyles& styles);
TFontStyles ByteToFontStyle(uint8_t styleByte);
