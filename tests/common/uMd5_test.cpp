#include "common/uMd5.h"
#include "support/uTempHome.h"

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

TEST(Md5, FileDigestOfTheBytesOnDisk) {
    TTempHome home;
    struct Case {
        const char* name;
        std::string bytes;
        const char* digest;
    } cases[] = {
        // RFC 1321 test suite; the empty file has the digest of no data.
        {"empty", "", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"alphabet", "abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        // Bytes are not text: a zero byte and a line end are hashed as they are.
        {"binary", std::string("a\0b\r\n", 5), "4D42A3A6C766FD894C6F083473DC8F91"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        home.Write(c.name, c.bytes);
        const auto digest = MD5File(home / c.name);
        ASSERT_TRUE(digest.has_value());
        EXPECT_EQ(MD5Print(*digest), c.digest);
    }
}

TEST(Md5, FileThatCannotBeReadHasNoDigest) {
    TTempHome home;
    EXPECT_FALSE(MD5File(home / "missing").has_value());
    EXPECT_FALSE(MD5File(home / "Setting").has_value()); // a folder
}

TEST(Md5, LargeFileIsHashedAcrossReads) {
    // 200000 bytes of 'a' span several reads; the digest is the one of the whole text.
    TTempHome home;
    home.Write("big", std::string(200000, 'a'));
    const auto digest = MD5File(home / "big");
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(MD5Print(*digest), "561B1994F6BAACD6E5EAF4BAAA12849F");
}

TEST(Md5, PrintIsUpperCaseHexInByteOrder) {
    TMD5Digest d{};
    for (size_t i = 0; i < d.size(); ++i) {
        d[i] = static_cast<uint8_t>(i * 17); // 00 11 22 ... FF
    }
    EXPECT_EQ(MD5Print(d), "00112233445566778899AABBCCDDEEFF");
}
