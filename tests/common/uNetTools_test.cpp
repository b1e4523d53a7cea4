/*
 * Table tests for the text and address helpers: field and number extraction, splitting, the name
 * check, IPv4 formatting and lookup, and packing font styles into a byte.
 */
#include "common/uNetTools.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

// Turns a dotted IPv4 address into network order and fails the test if it does not parse.
uint32_t Ip(const char* dotted) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1);
    return a.s_addr;
}

} // namespace

// GetField counts fields that each end with the separator. In "a|bb|ccc" the last piece has no
// '|', so it is not field 2, and any missing field gives an empty string.
TEST(NetTools, GetField) {
    struct Case {
        const char* text;
        int n;
        const char* want;
    } cases[] = {
        {"a|bb|ccc|", 0, "a"}, {"a|bb|ccc|", 1, "bb"}, {"a|bb|ccc|", 2, "ccc"},
        {"a|bb|ccc", 2, ""},   {"a|bb|ccc|", 3, ""},   {"", 0, ""},
        {"||x|", 1, ""},       {"|省|市|", 2, "市"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " #" + std::to_string(c.n));
        EXPECT_EQ(GetField(c.text, '|', c.n), c.want);
    }
}

// ExtractNumber reads the first run of digits into n, or sets n to 0 on failure. It removes the
// text up to and including the character after the run, so "ab12cd" leaves "d". An overflowing run
// fails but still consumes its text.
TEST(NetTools, ExtractNumber) {
    struct Case {
        const char* text;
        bool ok;
        int64_t number;
        const char* rest;
    } cases[] = {
        {"ab12cd", true, 12, "d"},
        {"12", true, 12, ""},
        {"x7", true, 7, ""},
        {"no digits", false, 0, ""},
        {"", false, 0, ""},
        {"9223372036854775807,z", true, INT64_MAX, "z"},
        {"9223372036854775808,z", false, 0, "z"},
        {"1,2,3", true, 1, "2,3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        int64_t n = -1;
        EXPECT_EQ(ExtractNumber(text, n), c.ok);
        EXPECT_EQ(n, c.number);
        EXPECT_EQ(text, c.rest);
    }
}

// Empty pieces before, between and after separators are dropped, and an empty separator leaves the
// text whole.
TEST(NetTools, SplitText) {
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitText("-a--b-", "-"), (V{"a", "b"}));
    EXPECT_EQ(SplitText("00-1A-2B", "-"), (V{"00", "1A", "2B"}));
    EXPECT_EQ(SplitText("a<>b<><>c", "<>"), (V{"a", "b", "c"}));
    EXPECT_EQ(SplitText("", "-"), V{});
    EXPECT_EQ(SplitText("---", "-"), V{});
    EXPECT_EQ(SplitText("abc", ""), V{"abc"});
}

TEST(NetTools, IsValidName) {
    // Space, quote, tab, percent, comma, semicolon and asterisk are refused; empty, non-ASCII and
    // '&' names pass.
    for (const char* bad : {"a b", "a'b", "a\tb", "100%", "a,b", "a;b", "a*"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(IsValidName(bad));
    }
    for (const char* good : {"", "abc", "张三", "a&b", "a_b-c.d"}) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(IsValidName(good));
    }
}

TEST(NetTools, Addresses) {
    EXPECT_EQ(IPToStr(Ip("192.168.1.20")), "192.168.1.20");
    EXPECT_EQ(IPToMaskStr(Ip("192.168.1.20")), "192.168.1.*");
    // IPToMaskStr keeps three octets and puts '*' in place of the last.
    EXPECT_EQ(IPToMaskStr(Ip("10.1.2.3")), "10.1.2.*");
    // Network byte order: the first number is the lowest byte in memory.
    const uint32_t ip = Ip("1.2.3.4");
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&ip)[0], 1);
    EXPECT_EQ(IPToStr(0), "0.0.0.0");

    EXPECT_EQ(HostToIP(""), 0u);
    EXPECT_EQ(HostToIP("127.0.0.1"), Ip("127.0.0.1"));
    EXPECT_EQ(HostToIP("10.20.30.40"), Ip("10.20.30.40"));
    // This case relies on name resolution on the test host.
    EXPECT_EQ(HostToIP("localhost"), Ip("127.0.0.1"));
}

TEST(NetTools, FontStyleByte) {
    EXPECT_EQ(FontStyleToByte({}), 0);
    EXPECT_EQ(FontStyleToByte({true, false, false, false}), 1);
    EXPECT_EQ(FontStyleToByte({false, true, false, false}), 2);
    EXPECT_EQ(FontStyleToByte({false, false, true, false}), 4);
    EXPECT_EQ(FontStyleToByte({true, true, true, true}), 7); // strike-out is not carried
    // Worked: 0xFD is 11111101, so bit 0 (bold) and bit 2 (underline) are set and bit 1 (italic)
    // is clear. Bit 3 is set too, yet strikeOut stays false.
    const TFontStyles s = ByteToFontStyle(0xFD);
    EXPECT_TRUE(s.bold);
    EXPECT_FALSE(s.italic);
    EXPECT_TRUE(s.underline);
    EXPECT_FALSE(s.strikeOut);
}
