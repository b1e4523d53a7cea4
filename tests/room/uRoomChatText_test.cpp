/*
 * Checks the chat text helpers one by one: how received text is turned into HTML, how filter
 * patterns mask words and are read from their file, how chat text is split by kind, in what order
 * sending is refused, how auto-replies are rate-limited and how pane link addresses are parsed.
 * Most tests are tables of cases, each run under SCOPED_TRACE so a failure names its case. The
 * helpers share no state. Only the filter-file test touches the disk, through a temporary home.
 */
#include "common/uGbk.h"
#include "room/uRoomChatText.h"
#include "support/uTempHome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// System emoticons 0..89, VIP 200..409, as the picker's configuration gives them.
TEmotionTagRule Rule(bool memberRight) {
    TEmotionTagRule rule;
    // The ranges are pairs of inclusive bounds, so the cases expect 89 and 409 to become pictures
    // while 150, between the two ranges, and 999 stay text.
    rule.ranges = {0, 89, 200, 409};
    rule.memberRight = memberRight;
    // The program folder becomes the path part of the file URL, so it has to match the folder that
    // Img puts in the expected tag.
    rule.programFolder = "/zp";
    return rule;
}

std::string Img(int n) {
    return "<img src='file:///zp/Emotion/" + std::to_string(n) + ".gif'>";
}

TEST(RoomChatTextTest, ReceivedTextLosesTagsIsEscapedAndGetsPictures) {
    struct TCase {
        const char* name;
        std::string in;
        bool memberFlag;
        bool memberRight;
        std::string out;
    };
    // Tags are deleted before escaping: "<b>" vanishes, but a '<' with no later '>' (as in "a<b")
    // survives and is escaped, as are quotes (&#39;) and '&'. In the VIP cases, the member flag
    // together with a missing member right makes the whole result the string "-1"; without the
    // flag, or for system codes, the picture is shown.
    const std::vector<TCase> cases = {
        {"tag before a code", "<b>hi</b>[5]", false, false, "hi" + Img(5)},
        {"twice with a word between", "[5]x[abc]y[5]", false, false, Img(5) + "x[abc]y" + Img(5)},
        {"a lone <", "a<b", false, false, "a&lt;b"},
        {"stray > first, deletion goes on", "x>y<b>z<i>", false, false, "x&gt;yz"},
        {"script tags", "<script>alert('x')</script>&", false, false, "alert(&#39;x&#39;)&amp;"},
        {"number in no range", "[150][999]", false, false, "[150][999]"},
        {"not a number", "[-1][+5][ 5]", false, false, "[-1][+5][ 5]"},
        {"bracket before a code", "[[5]", false, false, "[" + Img(5)},
        {"VIP, member flag, no right", "[200]", true, false, "-1"},
        {"VIP, member flag, right", "[200]", true, true, Img(200)},
        {"VIP without member flag", "[409]", false, false, Img(409)},
        {"system with member flag", "[89]", true, false, Img(89)},
        {"open bracket without close", "[5", false, false, "[5"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Only memberRight changes the rule between cases, so it is rebuilt from Rule for each
        // one.
        EXPECT_EQ(ReplaceEmotionCodes(c.in, c.memberFlag, Rule(c.memberRight)), c.out);
    }
}

TEST(RoomChatTextTest, DeleteTagsKeepsTheRestAfterAStrayCloser) {
    // A '>' that follows no '<' is kept and the scan carries on, so only "<a>" is cut from this
    // input.
    EXPECT_EQ(DeleteTags(">><a>b>"), ">>b>");
    // Everything from the first '<' up to the next '>' is cut, the second '<' included, so "<<b>"
    // leaves nothing before "x".
    EXPECT_EQ(DeleteTags("<<b>x"), "x");
    EXPECT_EQ(DeleteTags("no tags"), "no tags");
}

TEST(RoomChatTextTest, FilterMasksEveryMatchAndBlankTextIsEmpty) {
    struct TCase {
        const char* name;
        std::string text;
        std::vector<std::string> patterns;
        std::string out;
    };
    // Each pattern runs on the previous pattern's result and turns every non-empty match into one
    // '*'. Matching is case-sensitive and '.' also matches line ends. A pattern the regex engine
    // rejects is skipped. Text made only of blanks comes back empty even with no patterns, while
    // other text is not trimmed.
    const std::vector<TCase> cases = {
        {"second pattern on the first one's result", "foo bar", {"fo+", "ba."}, "* *"},
        {"a match twice in a row", "abab", {"ab"}, "**"},
        {"blanks only, no patterns", " \t \r\n", {}, ""},
        {"no patterns: unchanged, untrimmed", " hi ", {}, " hi "},
        {"case counts", "Foo foo", {"foo"}, "Foo *"},
        {"dot spans line ends", "a\nb", {"a.b"}, "*"},
        {"a rejected pattern does nothing", "a(b", {"a(b"}, "a(b"},
        {"empty matches do nothing", "abc", {"x*"}, "abc"},
        {"Chinese words", "你好坏蛋", {"坏蛋"}, "你好*"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FilterText(c.text, c.patterns), c.out);
    }
}

TEST(RoomChatTextTest, FilterPatternsComeFromTheGbkFileWithoutEmptyOrBadLines) {
    TTempHome home;
    // The file is GBK with CRLF endings, plus one bare LF. The empty line and the pattern that
    // does not compile are dropped, and the rest come back as UTF-8.
    home.Write("Setting/FilterMessage.txt", Utf8ToGbk("坏蛋\r\n\r\n(unclosed\r\nfo+\n"));
    EXPECT_EQ(ReadFilterPatterns(home / "Setting/FilterMessage.txt"),
              (std::vector<std::string>{"坏蛋", "fo+"}));
    // A missing file gives an empty list and no error.
    EXPECT_TRUE(ReadFilterPatterns(home / "Setting/missing.txt").empty());
}

TEST(RoomChatTextTest, ChatTextSplitsByKind) {
    struct TCase {
        uint8_t kind;
        std::string text;
        TChatTextParts parts;
    };
    const std::vector<TCase> cases = {
        {0, "宋体|你好|吗", {"", "宋体", "你好|吗"}},
        {0, "no bar", {"", "", "no bar"}},
        {3, "小明*黑体|喇叭", {"小明", "黑体", "喇叭"}},
        {1, "a|b*c", {"", "", "a|b*c"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Kind 0 splits the font from the message at the first '|', keeping any later bars. Kind 3
        // first takes the nick before '*'. Kind 1 keeps the whole text as the message.
        const TChatTextParts p = SplitChatText(c.kind, c.text);
        EXPECT_EQ(p.nick, c.parts.nick);
        EXPECT_EQ(p.fontName, c.parts.fontName);
        EXPECT_EQ(p.message, c.parts.message);
    }
    // "ab" takes 2 bytes and 你 2 more, making 4; 好 would make 6, over the limit of 5, so the cut
    // falls before it and never splits a character.
    EXPECT_EQ(CutToGbkBytes("ab你好", 5), "ab你");
}

TEST(RoomChatTextTest, SendChecksInOrder) {
    struct TCase {
        const char* name;
        TChatSendState state;
        TChatSendCheck check;
    };
    TChatSendState base;
    base.loggedIn = true;
    base.inputEmpty = false;
    base.ownGroup = 7;
    base.sinceLoginMs = 1000;
    // Each case copies the base member state (group 7, logged in, text typed, 1000 ms after login)
    // and changes only the fields its lambda sets.
    const auto with = [&](auto change) {
        TChatSendState s = base;
        change(s);
        return s;
    };
    // The order counts: being logged out or having an empty box gives Nothing before any other
    // check. Group 6 must wait until 120000 ms since login, so 119999 still waits. A guest (group
    // 0) is refused a whisper even long after login. A whisper with no target is refused even for
    // a member.
    const std::vector<TCase> cases = {
        {"member, public", base, TChatSendCheck::Send},
        {"logged out", with([](auto& s) { s.loggedIn = false; }), TChatSendCheck::Nothing},
        {"empty box", with([](auto& s) { s.inputEmpty = true; }), TChatSendCheck::Nothing},
        {"barred", with([](auto& s) { s.ownBarred = true; }), TChatSendCheck::Barred},
        {"guest whisper", with([](auto& s) {
             s.ownGroup = 0;
             s.hasTarget = true;
             s.whisper = true;
             s.sinceLoginMs = 500000;
         }),
         TChatSendCheck::GuestWhisper},
        {"registered at 119 s", with([](auto& s) {
             s.ownGroup = 6;
             s.sinceLoginMs = 119999;
         }),
         TChatSendCheck::NewUserWait},
        {"registered at 120 s", with([](auto& s) {
             s.ownGroup = 6;
             s.sinceLoginMs = 120000;
         }),
         TChatSendCheck::Send},
        {"whisper to everybody", with([](auto& s) { s.whisper = true; }),
         TChatSendCheck::WhisperToNone},
        {"member whisper to a user", with([](auto& s) {
             s.whisper = true;
             s.hasTarget = true;
         }),
         TChatSendCheck::Send},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckChatSend(c.state), c.check);
    }
    // Inside the link's href, the '&' of the recharge address is escaped to &amp;.
    EXPECT_EQ(
        ChatSendRefusalText(TChatSendCheck::NewUserWait, "http://p/r.aspx?a=1&b=2"),
        "【系统提示】：您不是VIP用户，限制2分钟后发言，需要<a "
        "href=\"http://p/r.aspx?a=1&amp;b=2\" target=\"_blank\">升级到VIP</a>才能无限制发言哦");
}

TEST(RoomChatTextTest, AutoReplyAnswersEachSenderOnceAMinute) {
    TAutoReplyGate gate;
    // The window is per sender and 60000 ms long. 60999 is 59999 ms after 1000 and is refused.
    // Sender 8 is counted apart. Sender 7 is allowed again at exactly 61000, and that answer
    // starts a new window, so 61001 is refused.
    EXPECT_TRUE(gate.Allow(7, 1000));
    EXPECT_FALSE(gate.Allow(7, 60999));
    EXPECT_TRUE(gate.Allow(8, 61000));
    EXPECT_TRUE(gate.Allow(7, 61000));
    EXPECT_FALSE(gate.Allow(7, 61001));
}

TEST(RoomChatTextTest, PaneLinksByForm) {
    using K = TPaneLink::Kind;
    struct TCase {
        std::string address;
        K kind;
        uint32_t id;
        bool answer = false;
        bool privateMic = false;
        bool sure = false;
        uint32_t asker = 0;
        char answerChar = 0;
    };
    const std::vector<TCase> cases = {
        {"about:blank", K::Ignore, 0},
        {"http://www.example.com/a", K::Navigate, 0},
        {"http://param/mrcancel1v155/", K::CancelVideo, 55},
        {"http://param/MRcancel1v1/\\55/", K::CancelVideo, 55},
        {"http://param/mrcancel1v1x/", K::CancelVideo, 0},
        {"http://param/mryes123/", K::VideoYes, 123},
        {"http://param/mrno123/", K::VideoNo, 123},
        {"http://param/123456/", K::User, 123456},
        {"http://param/123456/PrivateMic", K::User, 123456, false, true},
        {"http://param/77/MicPrivateSure/882", K::User, 77, false, false, true, 88, '2'},
        {"http://param/5|yes/", K::User, 5, true},
        {"http://param/5%7Cno/", K::User, 5, true},
        {"http://param/abc/", K::Navigate, 0},
        {"http://param/0/", K::Navigate, 0},
        {"http://param/99999999999/", K::Navigate, 0},
        {"http://pay.example/recharge.aspx", K::Navigate, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.address);
        const TPaneLink link = ParsePaneLink(c.address);
        EXPECT_EQ(link.kind, c.kind);
        EXPECT_EQ(link.id, c.id);
        EXPECT_EQ(link.answerLink, c.answer);
        EXPECT_EQ(link.privateMic, c.privateMic);
        EXPECT_EQ(link.micPrivateSure, c.sure);
        EXPECT_EQ(link.asker, c.asker);
        EXPECT_EQ(link.answer, c.answerChar);
    }
}

TEST(RoomChatTextTest, HoveredLinkNamesTheUser) {
    // Only param addresses give a value. The digits are read up to the first character that is not
    // a digit, and 0 means a param address with no leading number.
    EXPECT_EQ(HoveredLinkUser("http://param/123456/"), 123456u);
    EXPECT_EQ(HoveredLinkUser("http://param/123456x"), 123456u);
    EXPECT_EQ(HoveredLinkUser("http://param/abc/"), 0u);
    EXPECT_EQ(HoveredLinkUser("http://param/"), 0u);
    EXPECT_EQ(HoveredLinkUser("http://example.com/"), std::nullopt);
    EXPECT_EQ(HoveredLinkUser(""), std::nullopt);
}

} // namespace
