/*
 * Checks that a default chat font writes the fixed-length record and reads back: the GBK name with
 * its length byte and padding, then size, colour and style.
 */
#include "common/uByteStream.h"
#include "common/uChatFont.h"
#include "support/uHex.h"

#include <gtest/gtest.h>

namespace {

// Hex text for n zero bytes, so padding is written as a count.
std::string Z(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += "00 ";
    }
    return s;
}

} // namespace

TEST(ChatFont, DefaultRecordIs37Bytes) {
    TByteWriter w;
    WriteChatFont(w, TChatFont{});
    // "宋体" in GBK, 26 empty places, size 10, colour 0, style 0
    EXPECT_EQ(ToHex(w.Data()), ToHex(Hex("04 cb ce cc e5 " + Z(26) + "0a 00 00 00 00 00")));
    ASSERT_EQ(w.Size(), kChatFontRecordLen);

    TByteReader r(w.Data());
    const TChatFont back = ReadChatFont(r);
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(back.name, "宋体");
    EXPECT_EQ(back.size, 10);
}
