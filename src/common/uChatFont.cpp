/*
 * Writes and reads the packed chat font as name, size, colour, style. Both functions must keep
 * this order for records to read back.
 */
#include "common/uChatFont.h"

#include "common/uByteStream.h"

void WriteChatFont(TByteWriter& w, const TChatFont& font) {
    w.GbkField(font.name, kChatFontNamePlaces);
    w.U8(font.size);
    w.U32(font.color);
    w.U8(font.style);
}

TChatFont ReadChatFont(TByteReader& r) {
    TChatFont font;
    font.name = r.GbkField(kChatFontNamePlaces);
    font.size = r.U8();
    font.color = r.U32();
    font.style = r.U8();
    return font;
}
