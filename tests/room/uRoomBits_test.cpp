/*
 * Checks the right-number helpers on a 32-bit value and the bit helpers on byte spans, both
 * numbering bits from the top bit of the first byte. Number n lies in byte n / 8 at mask 0x80 >>
 * (n % 8), with byte 0 being the value's lowest byte. For example, right 9 is byte 1, mask 0x40,
 * giving 0x4000.
 */
#include "room/uRoomBits.h"

#include <gtest/gtest.h>

#include <array>

TEST(RoomBits, HasRightFollowsTheByteAndMaskConvention) {
    struct TCase {
        uint32_t rights;
        int right;
        bool expected;
    };
    const TCase cases[] = {
        {0x40, 1, true},        {0x01, 1, false},       {0x01, 7, true},
        {0x80, 1, false},       {0x4000, 9, true},      {0x40, 9, false},
        {0x40000000, 25, true}, {0x20000000, 26, true}, {0x10000000, 27, true},
        {0xFFFFFFFF, 27, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.rights << " right " << std::dec << c.right);
        EXPECT_EQ(HasRight(c.rights, c.right), c.expected);
    }
}

// HasRight and SetRight take only rights 1 to 27. Any other number tests false and leaves the
// value as it was.
TEST(RoomBits, NumbersThatAreNoRightAreNeverSetOrTested) {
    for (int n : {0, 28, 31, 32, 127, 128, -1, -128}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(HasRight(0xFFFFFFFF, n));
        EXPECT_EQ(SetRight(0, n, true), 0u);
        EXPECT_EQ(SetRight(0xFFFFFFFF, n, false), 0xFFFFFFFFu);
    }
}

TEST(RoomBits, SetRightSetsAndClearsOneBit) {
    EXPECT_EQ(SetRight(0, 25, true), 0x40000000u);
    EXPECT_EQ(SetRight(0, 1, true), 0x40u);
    EXPECT_EQ(SetRight(0, 8, true), 0x8000u);
    EXPECT_EQ(SetRight(0x40004040, 9, false), 0x40000040u);
    EXPECT_EQ(SetRight(0x40, 1, true), 0x40u);
}

// HasRightValue accepts 0 to 31: 0 is mask 0x80 of byte 0, and 31 is mask 0x01 of byte 3, giving
// 0x01000000.
TEST(RoomBits, HasRightValueCoversTheWholeValue) {
    EXPECT_TRUE(HasRightValue(0x80, 0));
    EXPECT_TRUE(HasRightValue(0x01000000, 31));
    EXPECT_TRUE(HasRightValue(0x40, 1));
    EXPECT_FALSE(HasRightValue(0xFFFFFFFF, 32));
    EXPECT_FALSE(HasRightValue(0xFFFFFFFF, -1));
}

TEST(RoomBits, ByteSequencesNumberFromTheTopBitOfTheFirstByte) {
    std::array<uint8_t, 2> bits{};
    SetBit(bits, 0, true);
    SetBit(bits, 9, true);
    EXPECT_EQ(bits[0], 0x80);
    EXPECT_EQ(bits[1], 0x40);
    EXPECT_TRUE(TestBit(bits, 0));
    EXPECT_TRUE(TestBit(bits, 9));
    EXPECT_FALSE(TestBit(bits, 8));
    SetBit(bits, 0, false);
    EXPECT_EQ(bits[0], 0x00);
}

// Indexes below 0 or past the span's last bit test false, and writes to them change nothing. An
// empty span tests false.
TEST(RoomBits, BitsOutsideTheSequenceAreLeftAlone) {
    std::array<uint8_t, 2> bits{0xFF, 0xFF};
    EXPECT_FALSE(TestBit(bits, 16));
    EXPECT_FALSE(TestBit(bits, -1));
    SetBit(bits, 16, false);
    SetBit(bits, 127, false);
    SetBit(bits, -3, false);
    EXPECT_EQ(bits[0], 0xFF);
    EXPECT_EQ(bits[1], 0xFF);
    EXPECT_FALSE(TestBit(std::span<const uint8_t>(), 0));
}
