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

TEST(PartialBlock, PiecesAcrossBitmapWordsCountEachByteOnce) {
    // 200 bytes span four words of the arrival bitmap; each row's pieces leave the block one
    // byte short, then that byte completes it.
    const struct {
        const char* name;
        std::vector<std::pair<size_t, size_t>> pieces; // offset, length
        size_t missing;
    } cases[] = {
        {"word by word", {{0, 64}, {64, 64}, {128, 64}, {192, 7}}, 199},
        {"across word ends", {{0, 63}, {63, 2}, {65, 127}, {192, 7}}, 199},
        {"overlaps over word ends", {{0, 70}, {60, 80}, {130, 69}, {100, 99}}, 199},
        {"one byte short in the middle", {{0, 127}, {128, 72}, {120, 7}}, 127},
        {"repeats", {{1, 199}, {1, 199}, {64, 1}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPartialBlock block(200);
        std::vector<uint8_t> data(200);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>(i);
        }
        for (auto [offset, length] : c.pieces) {
            block.Write(offset, data.data() + offset, length);
            EXPECT_FALSE(block.Complete());
        }
        block.Write(c.missing, data.data() + c.missing, 1);
        ASSERT_TRUE(block.Complete());
        EXPECT_EQ(block.Take(), data);
    }
}
