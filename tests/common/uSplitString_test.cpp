/*
 * The cases show SplitString on '|' keeping empty fields and whole UTF-8 characters, dropping one
 * trailing empty piece, and giving no pieces for empty text.
 */
#include "common/uSplitString.h"

#include <gtest/gtest.h>

TEST(SplitString, Pieces) {
    using V = std::vector<std::string>;
    struct Case {
        const char* text;
        V want;
    } cases[] = {
        {"", {}},      {"abc", {"abc"}}, {"|abc", {"", "abc"}}, {"a||b|", {"a", "", "b"}},
        {"a|", {"a"}}, {"|", {""}},      {"||", {"", ""}},      {"中|文", {"中", "文"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitString(c.text, '|'), c.want);
    }
}
