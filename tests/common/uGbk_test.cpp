/*
 * Tests GBK conversion both ways, replacement of bad bytes by '?', and GbkCutLength, which returns
 * the longest prefix within a byte limit that ends on a whole character.
 */
#include "common/uGbk.h"

#include <gtest/gtest.h>

TEST(Gbk, RoundTripsChineseText) {
    const std::string gbk = Utf8ToGbk("宋体");
    EXPECT_EQ(gbk, "\xcb\xce\xcc\xe5");
    EXPECT_EQ(GbkToUtf8(gbk), "宋体");
}

TEST(Gbk, BadBytesBecomeQuestionMarks) {
    EXPECT_EQ(GbkToUtf8("a\xff"), "a?");
    EXPECT_EQ(Utf8ToGbk("a\xc3"), "a?");
}

TEST(Gbk, CutNeverSplitsADoubleByteCharacter) {
    struct Case {
        const char* gbk;
        size_t max;
        size_t expected;
    } cases[] = {
        {"abc", 2, 2},
        {"a\xd6\xd0", 2, 1},
        {"a\xd6\xd0", 3, 3},
        {"\xd6\xd0\xce\xc4", 3, 2},
        {"", 5, 0},
        {"a\xd6", 5, 2}, // a lone lead byte at the end counts as one byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max);
        EXPECT_EQ(GbkCutLength(c.gbk, c.max), c.expected);
    }
}
