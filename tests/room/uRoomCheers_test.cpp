/*
 * Tests TRoomCheers against a fake dialog host and link, the conversion of emoticon codes to HTML,
 * and the layout, pictures and buttons of the info prompt form. Server messages are built from hex
 * bytes, with the field offsets given in the comments. Replies and notices show up as host
 * notices, public lines or link sends. The fixture registers three users, and MakeCheers injects a
 * phrase picker driven by the pick field, so each test chooses which phrase is shown.
 */
#include "room/uRoomCheers.h"
#include "room/uShowInfo.h"
#include "support/qt/uRoomDialogFakes.h"
#include "support/uHex.h"
#include "support/uTempHome.h"

#include <gtest/gtest.h>

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(EmotionCodes, PickerNumbersBecomePictures) {
    TEmotionTagRule rule;
    rule.ranges.SysStartId = 0;
    rule.ranges.SysEndId = 89;
    rule.ranges.VipStartId = 200;
    rule.ranges.VipEndId = 409;
    rule.programFolder = "/p";
    // This conversion neither deletes nor escapes tags, so "<b>" passes through. [99], outside
    // both ranges, and [abc] stay as text, and a repeated code is converted each time.
    const std::string out = EmotionCodesToHtml("[12]好<b>[99][abc][12][300]", rule);
    EXPECT_EQ(out, "<img src='file:///p/Emotion/12.gif'>好<b>[99][abc]"
                   "<img src='file:///p/Emotion/12.gif'><img src='file:///p/Emotion/300.gif'>");
}

class CheersTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.AddUser(host.ownId, "own");
        host.AddUser(7, "甲");
        // 乙 alone has a sex set; the vote notices take their pronoun from it.
        host.AddUser(8, "乙").entry.sex = "女";
    }
    TFakeDialogHost host;
    TFakeDialogLink link;
    size_t pick = 0;
    TRoomCheers MakeCheers(std::vector<std::string> phrases) {
        // The picker receives the number of phrases it may choose from; it must never be asked
        // with zero, and it returns pick modulo that count.
        return TRoomCheers(host, link, std::move(phrases), [this](size_t n) {
            EXPECT_GT(n, 0u);
            return pick % n;
        });
    }
    // 1092: cheering at 8, cheered at 12.
    static std::vector<uint8_t> Notice(uint8_t cheering, uint8_t cheered) {
        std::vector<uint8_t> m = Hex("44 04 00 00 00 00 00 00");
        // Ids here fit in one byte: each is the low byte of a 4-byte little-endian field, as the
        // own id 5000 = 0x1388 is later written in two bytes.
        m.insert(m.end(), {cheering, 0, 0, 0, cheered, 0, 0, 0});
        return m;
    }
};

TEST_F(CheersTest, ButtonNeedsAUser) {
    TRoomCheers cheers = MakeCheers({});
    // The first click sends nothing and adds no notice, as the later check of the full notice list
    // shows.
    cheers.bttnAcclaimClick();
    EXPECT_TRUE(link.sent.empty());
    host.chatTarget = 0;
    cheers.bttnAcclaimClick();
    EXPECT_EQ(host.notices, std::vector<std::string>{"请先选择用户"});
    host.chatTarget = 7;
    link.acclaimRefusal = "不能对游客喝彩";
    // The link still sends the acclaim, and its refusal text is shown after a fixed prefix.
    cheers.bttnAcclaimClick();
    EXPECT_EQ(link.sent, std::vector<std::string>{"acclaim 7"});
    EXPECT_EQ(host.notices.back(), "发送喝彩失败，原因：不能对游客喝彩");
}

TEST_F(CheersTest, Answers) {
    TRoomCheers cheers = MakeCheers({});
    // 1091, 25 bytes: result at 16, coins at 17.
    cheers.HandleAcclaimResult(Hex("43 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 "
                                   "64 00 00 00 00 00 00 00"));
    // Result 1 blames the coins, and the coin count in the reply (0x64 = 100) is passed on to the
    // host.
    EXPECT_EQ(host.notices, std::vector<std::string>{"喝彩失败，可能是您的金币不足。"});
    EXPECT_EQ(host.coins, std::vector<int64_t>{100});
    cheers.HandleAcclaimResult(Hex("43 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02 "
                                   "00 00 00 00 00 00 00 00"));
    EXPECT_EQ(host.notices.back(), "喝彩失败，因为房间已经设定为禁止喝彩。");
    // 5011, 21 bytes: host at 12, votes left at 16, result at 20.
    cheers.HandleVoteAnswer(Hex("93 13 00 00 00 00 00 00 00 00 00 00 07 00 00 00 02 00 00 00 00"));
    // Result 0 names the host id from offset 12 and the votes left from offset 16.
    EXPECT_EQ(host.notices.back(), "您已经成功为用户7投了一票, 您今天还剩余2次投票权.");
    cheers.HandleVoteAnswer(Hex("93 13 00 00 00 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 01"));
    EXPECT_EQ(host.notices.back(), "投票失败, 新注册用户在24小时后才可投票.");
    cheers.HandleVoteAnswer(Hex("93 13 00 00 00 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 02"));
    EXPECT_EQ(host.notices.back(), "投票失败, 您今天的投票权已经用完.");
}

TEST_F(CheersTest, NoticeHeadersAndPhrases) {
    TRoomCheers cheers = MakeCheers({"[12]好", "二", "最后"});
    // A cheered id of 0 addresses everyone. The phrase's emoticon code becomes a picture, and the
    // line ends in <br>.
    cheers.HandleAcclaimNotice(Notice(7, 0));
    ASSERT_EQ(host.publicLines.size(), 1u);
    EXPECT_TRUE(Contains(host.publicLines[0], "[甲]对所有人说："));
    EXPECT_TRUE(Contains(host.publicLines[0], "Emotion/12.gif'>好<br>"));
    pick = 1;
    cheers.HandleAcclaimNotice(Notice(7, 8));
    EXPECT_TRUE(Contains(host.publicLines.back(), "[甲]对[乙]说："));
    EXPECT_TRUE(Contains(host.publicLines.back(), "二<br>"));
    pick = 2; // the last phrase is never used
    std::vector<uint8_t> toMe = Notice(7, 0);
    toMe[12] = 0x88; // own id 5000 = 0x1388
    toMe[13] = 0x13;
    // A cheer whose cheered id is the own id is addressed to "你". With three phrases, pick 2 still
    // must not bring up the last phrase.
    cheers.HandleAcclaimNotice(toMe);
    EXPECT_TRUE(Contains(host.publicLines.back(), "对你说："));
    EXPECT_FALSE(Contains(host.publicLines.back(), "最后"));
}

TEST_F(CheersTest, MutedCheersShowOnlyThoseForMe) {
    TRoomCheers cheers = MakeCheers({}); // no phrases at all
    host.cheersMuted = true;
    cheers.HandleAcclaimNotice(Notice(7, 8));
    EXPECT_TRUE(host.publicLines.empty());
    std::vector<uint8_t> toMe = Notice(7, 0);
    toMe[12] = 0x88;
    toMe[13] = 0x13;
    // While muted, a cheer for the own user still gets a short line, even with no phrases at all.
    cheers.HandleAcclaimNotice(toMe);
    ASSERT_EQ(host.publicLines.size(), 1u);
    EXPECT_TRUE(Contains(host.publicLines[0], "[甲]为您喝彩<br>"));
    // Fewer than two phrases and not muted: nothing.
    host.cheersMuted = false;
    // Unmuted with fewer than two phrases, a cheer adds no line.
    cheers.HandleAcclaimNotice(Notice(7, 8));
    EXPECT_EQ(host.publicLines.size(), 1u);
}

TEST_F(CheersTest, PrivacyHidesOthersCheersFromRightTen) {
    TRoomCheers cheers = MakeCheers({"a", "b"});
    host.roomInfo.advSwitches = 0x40;
    host.users[host.ownId].entry.rights = 0x2000; // right 10
    // With this room switch set and the own user holding the right, a cheer from 甲 to everyone
    // adds no line.
    cheers.HandleAcclaimNotice(Notice(7, 0));
    EXPECT_TRUE(host.publicLines.empty());
}

TEST_F(CheersTest, VoteNoticePronouns) {
    TRoomCheers cheers = MakeCheers({});
    // 5012: voter at 8, host at 12, total at 16.
    cheers.HandleVoteNotice(Hex("94 13 00 00 00 00 00 00 07 00 00 00 08 00 00 00 0a 00 00 00"));
    EXPECT_TRUE(
        Contains(host.publicLines.back(), "[甲]为主持人[乙] 投了一张支持票，她总的得票数为 10"));
    cheers.HandleVoteNotice(Hex("94 13 00 00 00 00 00 00 08 00 00 00 07 00 00 00 0b 00 00 00"));
    // 甲 has no sex set, so the pronoun is 他.
    EXPECT_TRUE(Contains(host.publicLines.back(), "他总的得票数为 11"));
    // A host who left: no pronoun, shown by his id.
    cheers.HandleVoteNotice(Hex("94 13 00 00 00 00 00 00 07 00 00 00 09 00 00 00 0c 00 00 00"));
    EXPECT_TRUE(Contains(host.publicLines.back(), "为主持人9 投了一张支持票，总的得票数为 12"));
}

// ---- The prompt ----

TEST(InfoPrompt, LayoutAndPictures) {
    // For a width of 300 and buttons 75 wide, the two buttons start at 63 and 163.
    EXPECT_EQ(InfoButtonLefts(300, 75), std::make_pair(63, 163));
    TTempHome home;
    // An empty folder falls back to the temporary home. An icon number with no picture, such as 7,
    // gives an empty path.
    EXPECT_EQ(InfoPicturePath(QString(), kInfoIconQuestion),
              home.Path() / "Picture" / "HintInfo" / "System_Pop_Question.jpg");
    EXPECT_EQ(InfoPicturePath(QStringLiteral("/x"), kInfoIconError),
              std::filesystem::path("/x/Picture/HintInfo/System_Pop_Error.jpg"));
    EXPECT_TRUE(InfoPicturePath(QString(), 7).empty());
}

TEST(InfoPrompt, ClosedOtherwiseGivesZeroAndNoInput) {
    TfrmShowInfo form(nullptr);
    form.SetContent(QStringLiteral("请输入"), QStringLiteral("123"), 0, QString());
    // Closing by reject records button 0 and drops the default text "123" from the input.
    form.reject();
    EXPECT_EQ(form.Pressed(), 0);
    EXPECT_TRUE(form.Input().isEmpty());
}

TEST(InfoPrompt, ButtonsRecordTheirNumberAndTheTrimmedInput) {
    TfrmShowInfo form(nullptr);
    form.SetContent(QStringLiteral("请输入"), QStringLiteral(" 12 "), 0, QString());
    form.show();
    // The button records its own number, 2, and the input is trimmed of the spaces around "12".
    form.button2Click();
    EXPECT_EQ(form.Pressed(), 2);
    EXPECT_EQ(form.Input(), QStringLiteral("12"));
}

} // namespace
