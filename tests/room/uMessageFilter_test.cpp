/*
 * Checks TMessageFilter and FilterText on the same cases. Each usable pattern runs in order over
 * the previous result, and every nonempty match becomes one star. Blank-only text becomes empty,
 * and empty or invalid patterns are dropped, which is why Size() is 1.
 */
#include "room/uMessageFilter.h"
#include "room/uRoomChatText.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageFilter, MasksEachMatchWithOneStar) {
    const struct {
        const char* what;
        std::vector<std::string> patterns;
        const char* text;
        const char* result;
    } cases[] = {
        {"second pattern on the first's output", {"^foo", "bar$"}, "foo bar", "* *"},
        {"a matched word twice in a row", {"ab"}, "abab", "**"},
        {"any length becomes one star", {"坏话[a-z]+"}, "说坏话abc了", "说*了"},
        {"blanks only", {}, "  \t ", ""},
        {"no patterns", {}, " 你好 ", " 你好 "},
        {"empty and rejected patterns are skipped", {"", "(", "x"}, "axb", "a*b"},
        {"an empty match masks nothing", {"z*"}, "abc", "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TMessageFilter(c.patterns).Filter(c.text), c.result);
        // The same as the per-line routine.
        EXPECT_EQ(FilterText(c.text, c.patterns), c.result);
    }
    EXPECT_EQ(TMessageFilter({"", "(", "x"}).Size(), 1u);
}

} // namespace
