/*
 * Tests the parsing of name=value detail text. TNameValueLines keeps lines in order and looks
 * names up without regard to case. TUserDetail builds on it to read a user's core keys with
 * defaults, and keeps UserPass out of its text on every path in.
 */
#include "im/uUserDetail.h"

#include <gtest/gtest.h>

// CR LF, a bare LF and a bare CR all end a line, and text without a final break still gives a last
// line, making four. Writing gives every line a CR LF ending, including the last.
TEST(NameValueLines, ReadsAnyLineEndAndWritesCrLf) {
    TNameValueLines lines("A=1\r\nb=2\nC=3\rD");
    EXPECT_EQ(lines.Lines().size(), 4u);
    EXPECT_EQ(lines.Value("a"), "1"); // names compare without case
    EXPECT_EQ(lines.Value("B"), "2");
    EXPECT_EQ(lines.Value("C"), "3");
    EXPECT_EQ(lines.Value("D"), ""); // a line without '=' has no name
    EXPECT_EQ(lines.Text(), "A=1\r\nb=2\r\nC=3\r\nD\r\n");
}

// Lookup and SetValue use the first line with a matching name; SetValue rewrites that line with
// the name as given, here lowercase, and leaves the later duplicate alone. Only the first '='
// splits name from value.
TEST(NameValueLines, FirstLineOfANameWinsAndValuesKeepTheirEquals) {
    TNameValueLines lines("UG=1|a|\r\nUG=2|b|\r\nX=a=b\r\n");
    EXPECT_EQ(lines.Value("UG"), "1|a|");
    EXPECT_EQ(lines.Value("X"), "a=b");
    lines.SetValue("ug", "3|c|");
    EXPECT_EQ(lines.Lines()[0], "ug=3|c|");
    EXPECT_EQ(lines.Lines()[1], "UG=2|b|");
}

// UserPass is dropped whatever its case, on construction, Merge and SetValue alike. Merge updates
// existing names in place and appends new ones, so NickName stays first and Idiograph follows.
TEST(UserDetail, PasswordDigestNeverStays) {
    TUserDetail d("NickName=Tom\r\nUserPass=0123456789ABCDEF0123456789ABCDEF\r\nuserpass=x\r\n");
    EXPECT_EQ(d.Text(), "NickName=Tom\r\n");

    // The settings window's change text carries UserPass; merging it into the cache drops it.
    d.Merge("Idiograph=hello\r\nUserPass=FEDCBA9876543210FEDCBA9876543210\r\nNickName=Ann\r\n");
    EXPECT_EQ(d.Text(), "NickName=Ann\r\nIdiograph=hello\r\n");

    d.SetValue("UserPass", "X");
    // A value holding a line break would become extra lines in Text, so this SetValue leaves no
    // trace, not even a line for A.
    d.SetValue("A", "1\r\nUserPass=X"); // a value may not smuggle in a line of its own
    EXPECT_EQ(d.Text(), "NickName=Ann\r\nIdiograph=hello\r\n");
}

// An empty NickName falls back to the user number. FaceIndex reads 0 when it is 254, 255 or not a
// number, while 253 is kept. Disable1v1 is true for -1 and True and false for 0. A non-numeric
// ValidateType reads 0.
TEST(UserDetail, CoreKeys) {
    struct Row {
        const char* text;
        std::string nick;
        int face;
        int validate;
        bool disable1v1;
    };
    const Row rows[] = {
        {"", "10001", 0, 0, false},
        {"NickName=\r\nFaceIndex=12\r\nValidateType=2\r\nDisable1v1=-1", "10001", 12, 2, true},
        {"NickName=Tom\r\nFaceIndex=254\r\nDisable1v1=0", "Tom", 0, 0, false},
        {"FaceIndex=255\r\nValidateType=x", "10001", 0, 0, false},
        {"FaceIndex=abc\r\nDisable1v1=True", "10001", 0, 0, true},
        {"FaceIndex=253", "10001", 253, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const TUserDetail d(row.text);
        EXPECT_EQ(d.NickName(10001), row.nick);
        EXPECT_EQ(d.FaceIndex(), row.face);
        EXPECT_EQ(d.ValidateType(), row.validate);
        EXPECT_EQ(d.Disable1v1(), row.disable1v1);
    }
}
