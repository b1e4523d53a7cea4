#include "common/uMd5.h"

#include <gtest/gtest.h>

TEST(Md5, PublishedDigestsInUpperCase) {
    struct Case {
        const char* text;
        const char* digest;
    } cases[] = {
        // RFC 1321 test suite.
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        // "中文" in GBK is D6 D0 CE C4; MD5 of those four bytes, not of the UTF-8 form.
        {"中文", "BCCE109775E8E1972E9F5FCDA3E12895"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MD5String(c.text), c.digest);
    }
    EXPECT_EQ(MD5Bytes("\xD6\xD0\xCE\xC4"), "BCCE109775E8E1972E9F5FCDA3E12895");
    EXPECT_NE(MD5Bytes("中文"), MD5String("中文"));
}
