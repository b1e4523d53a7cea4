#include "common/uPartialBlock.h"

#include <gtest/gtest.h>

TEST(PartialBlock, CountsBytesNotPiecesAndRefusesPiecesOutside) {
    TPartialBlock block(10);
    const uint8_t a[6] = {1, 1, 1, 1, 1, 1};
    block.Write(0, a, 6);
    block.Write(2, a, 6); // overlaps: bytes 0..7 arrived, 8..9 still missing
    block.Write(8, a, 3); // would pass the end: refused
    EXPECT_FALSE(block.Complete());
    const uint8_t b[2] = {2, 2};
    block.Write(8, b, 2);
    ASSERT_TRUE(block.Complete());
    EXPECT_EQ(block.Take(), (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 2, 2}));
}
