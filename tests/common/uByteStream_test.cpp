/*
 * Tests TByteWriter and TByteReader. Integers are little-endian. A reader that runs short stays
 * failed and yields zeros or nothing. A text field is a length byte followed by a fixed number of
 * places, written in GBK without splitting a character and read back as UTF-8.
 */
#include "common/uByteStream.h"

#include "support/uHex.h"

#include <gtest/gtest.h>

TEST(ByteStream, WritesLittleEndianFields) {
    TByteWriter w;
    w.U8(0x01);
    w.U16(0x0302);
    w.U32(0x07060504);
    // -2 as 32-bit two's complement is fe ff ff ff.
    w.I32(-2);
    EXPECT_EQ(ToHex(w.Data()), "01 02 03 04 05 06 07 fe ff ff ff");
}

TEST(ByteStream, ShortInputIsStickyAndYieldsZeros) {
    const auto in = Hex("01 02 03");
    TByteReader r(in);
    // Two of the three bytes are read low byte first. U32 then needs 4 bytes with 1 left.
    EXPECT_EQ(r.U16(), 0x0201);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.U8(), 0); // stays bad even though one byte was left
    EXPECT_FALSE(r.Ok());
}

TEST(ByteStream, TextFieldWritesLengthPlacesAndPadding) {
    TByteWriter w;
    // Length 2, the two characters, then zeros up to the 4 places: 5 bytes in all.
    w.GbkField("ab", 4);
    EXPECT_EQ(ToHex(w.Data()), "02 61 62 00 00");
}

TEST(ByteStream, TextFieldIsCutWithoutSplittingACharacter) {
    TByteWriter w;
    // "a" and one two-byte character fill 3 places, and the next character would need 5. The
    // length byte is 3 and one zero pads.
    w.GbkField("a中文", 4); // GBK: 61 d6 d0 ce c4 -> only "a中" fits in 4 places
    EXPECT_EQ(ToHex(w.Data()), "03 61 d6 d0 00");
}

TEST(ByteStream, TextFieldLengthByteIsClampedToPlaces) {
    const auto in = Hex("ff 41 42 43 44");
    TByteReader r(in);
    // The length byte 0xff is cut to the 4 places, so all four letters are read and the reader
    // stays good.
    EXPECT_EQ(r.GbkField(4), "ABCD");
    EXPECT_TRUE(r.Ok());
}

TEST(ByteStream, ReadsGbkFieldAsUtf8) {
    const auto in = Hex("04 c4 e3 ba c3 00");
    TByteReader r(in);
    // Reading takes all 5 places, the padding included, so nothing is left.
    EXPECT_EQ(r.GbkField(5), "你好");
    EXPECT_EQ(r.Remaining(), 0u);
}

TEST(ByteStream, BytesBeyondTheEndAreRefused) {
    const auto in = Hex("01 02");
    TByteReader r(in);
    // A read that cannot be whole returns nothing and fails the reader.
    EXPECT_TRUE(r.Bytes(3).empty());
    EXPECT_FALSE(r.Ok());
}
