#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TByteReader;
class TByteWriter;

// The chat font of chat lines and message editors. Its packed record is 37 bytes: the name as a
// length byte and 30 places of GBK text, the size byte (points), the colour (0x00BBGGRR) and the
// style byte (bit 0 bold, bit 1 italic, bit 2 underline). Texts here are UTF-8.
struct TChatFont {
    std::string name = "宋体";
    uint8_t size = 10;
    uint32_t color = 0;
    uint8_t style = 0;
};

constexpr size_t kChatFontNamePlaces = 30;
constexpr size_t kChatFontRecordLen = 37;

void WriteChatFont(TByteWriter& w, const TChatFont& font);
TChatFont ReadChatFont(TByteReader& r);
