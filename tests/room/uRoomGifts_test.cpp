/*
 * The tests run the gift bar, the batch sender, seals and exchanges against recording fakes
 * instead of a connection and a room window. Each test hands a feature either a user action or a
 * server answer built by TFakeRoomServer's message builders. It then compares the requests,
 * notices, public lines and host calls the fakes recorded. Free functions such as GiftIcons,
 * BuildGiftBanner, GiftViewRows and SealIcons are checked directly on small tables. The batch
 * sender runs on its own thread and waits through a fake pause that only the test advances. That
 * way each send can be tied to an exact time on the fake clock.
 */
#include "common/uByteStream.h"
#include "common/uHtmlText.h"
#include "room/uHtmlCodec.h"
#include "room/uRoomExchanges.h"
#include "room/uRoomGiftFakes.h"
#include "room/uRoomGifts.h"
#include "room/uRoomMessages.h"
#include "room/uRoomRights.h"
#include "room/uRoomSeals.h"
#include "support/uFakeRoomServer.h"
#include "support/uTempHome.h"
#include "zephane/uWindowMessages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// The gift bar and giving, the batch sender, seals and exchanges, on fakes of the connection
// and the room window: the edge cases of their tables.

namespace {

using S = TFakeRoomServer;

constexpr uint32_t kOwn = 5000;
constexpr uint32_t kOther = 6000;
constexpr uint32_t kThird = 7000;

// A user link as the panes get it: nick(id) in the room's link colour (0xAC4414 as #1444AC).
std::string Link(uint32_t id, const std::string& nick) {
    const std::string n = std::to_string(id);
    return "<a id=\"" + n + "\" href=\"http://param/" + n + "/\"><Font Color=\"#1444AC\">" + nick +
           "(" + n + ")</Font></a>";
}

// Drops the last byte, giving an answer one byte short of its full length for the
// truncated-message cases.
std::vector<uint8_t> Shorter(std::vector<uint8_t> message) {
    message.pop_back();
    return message;
}

// The percentage defaults to 100, so a gift's full price counts unless a test sets it lower.
TGift Gift(int32_t id, int32_t price, const std::string& name, int32_t group, bool noPoints = false,
           int32_t percent = 100) {
    return TGift{id, price, name, group, noPoints, percent};
}

// Creates the user's record in the fake room and sets its nick, which the expected links then
// show.
void AddUser(TFakeRoomFeatureHost& room, uint32_t id, const std::string& nick) {
    room.AddUser(id).entry.nick = nick;
}

class RoomGiftsTest : public ::testing::Test {
protected:
    // The fixture table has one gift per page group: 1, 5, 6 and 4. Gift 401 is flagged as a gift
    // with no points. Seal 101 has a negative price here.
    RoomGiftsTest() {
        room.ownId = kOwn;
        AddUser(room, kOwn, "我");
        AddUser(room, kOther, "她");
        AddUser(room, kThird, "他");
        for (const TGift& g : {Gift(101, 100, "玫瑰", 1), Gift(511, 20000, "飞机", 5),
                               Gift(609, 100, "千里马", 6), Gift(401, 100, "金币", 4, true)}) {
            gifts.Add(g.giftId, g);
        }
        seals.Add(101, TSeal{101, "帅哥", -500, 1, 0, 0, 30});
    }

    std::string Url(const std::string& relative) const {
        return HtmlEscape(PathToFileUrl((home / relative).string()));
    }

    // The coins of the own record.
    int64_t OwnCoins() { return room.users[kOwn].entry.coins; }

    TTempHome home;
    TFakeRoomFeatureHost room;
    TFakeGiftLink link;
    TFakeGiftHost host;
    TGiftTable gifts;
    TSealTable seals;
};

// ---- Counts and the gift bar ----

TEST(GiftCount, OneToNineMillionNineHundredNinetyNineThousandNineHundredNinetyNine) {
    // Only counts from 1 to 9999999 parse. Surrounding spaces are trimmed (" 11 " gives 11), while
    // decimals, signs, letters, empty text and values too large for 32 bits give no count.
    const struct {
        const char* text;
        std::optional<int32_t> count;
    } cases[] = {{"1", 1},   {"9999999", 9999999}, {"10000000", std::nullopt},
                 {"0", {}},  {"-1", {}},           {"abc", {}},
                 {"", {}},   {" 11 ", 11},         {"99999999999999999999", {}},
                 {"1.5", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseGiftCount(QString::fromUtf8(c.text)), c.count);
    }
}

TEST_F(RoomGiftsTest, GiftIconsTakeTheirPlacesAndCutLongNames) {
    TGiftTable table;
    table.Add(1, Gift(1, 1, "abc", 2));      // 3 bytes: whole
    table.Add(2, Gift(2, 1, "玫瑰", 2));     // 4 bytes: cut to 6, so whole
    table.Add(3, Gift(3, 1, "心心相印", 2)); // 8 bytes: the first 6
    table.Add(4, Gift(4, 1, "other page", 3));
    table.Add(5, Gift(5, 1, "abcdefgh", 2));
    home.Write("GiftImage/101.bmp", "BM");
    // Gift 4 is on page 3, so only the four page-2 gifts get icons.
    const std::vector<TGiftIcon> icons = GiftIcons(table, 2, GiftPageColumns(120));
    ASSERT_EQ(icons.size(), 4u);
    EXPECT_EQ(icons[0].caption, "abc");
    EXPECT_EQ(icons[1].caption, "玫瑰");
    EXPECT_EQ(icons[2].caption, "心心相");
    EXPECT_EQ(icons[3].caption, "abcdef");
    // Three columns of 40: the fourth goes to the second row.
    EXPECT_EQ(std::make_pair(icons[2].x, icons[2].y), std::make_pair(85, 5));
    EXPECT_EQ(std::make_pair(icons[3].x, icons[3].y), std::make_pair(5, 60));
    // Without a picture of its own the gift shows picture 101.
    EXPECT_EQ(icons[0].picture, home / "GiftImage/101.bmp");
    ASSERT_TRUE(icons[0].gift.has_value());
    EXPECT_EQ(icons[0].gift->giftId, 1);
}

TEST_F(RoomGiftsTest, AnIconWithoutAnyPictureCarriesNoGift) {
    // Page 1 holds only gift 101, and no picture file was written. The icon is still laid out, but
    // with an empty picture and no gift.
    const std::vector<TGiftIcon> icons = GiftIcons(gifts, 1, 5);
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_TRUE(icons[0].picture.empty());
    EXPECT_FALSE(icons[0].gift.has_value());
}

TEST_F(RoomGiftsTest, GivingFromTheGiftBar) {
    struct TCase {
        const char* what;
        std::optional<uint32_t> target;
        int32_t gift;
        const char* count;
        std::string refusal;
        std::vector<std::string> requests;
        std::vector<std::string> notices;
        std::vector<std::string> calls;
        int32_t selectedAfter;
    };
    // Every request here ends in 3 whatever kind is passed to OnGiftClick. A refusal, or a case
    // with no gift, leaves the selection at 0, while accepted and rejected-form cases keep it.
    // Gift 609 makes the host record "horse" only when 100 are given and accepted; 99, or a
    // refusal, leaves no call.
    const TCase cases[] = {
        {"no target", std::nullopt, 101, "1", "", {}, {"请先选择赠与的用户"}, {}, 101},
        {"no gift", kOther, 0, "1", "", {}, {"请选择礼物！"}, {}, 0},
        {"count 0", kOther, 101, "0", "", {}, {"请选择或输入正确的数量"}, {}, 101},
        {"count 10000000", kOther, 101, "10000000", "", {}, {"请选择或输入正确的数量"}, {}, 101},
        {"count 9999999", kOther, 101, "9999999", "", {"gift 6000 101 9999999 3"}, {}, {}, 101},
        {"refused",
         kOther,
         101,
         "1",
         "物品不存在",
         {"gift 6000 101 1 3"},
         {"赠送失败，原因：物品不存在"},
         {},
         0},
        {"609 × 99", kOther, 609, "99", "", {"gift 6000 609 99 3"}, {}, {}, 609},
        {"609 × 100", kOther, 609, "100", "", {"gift 6000 609 100 3"}, {}, {"horse"}, 609},
        {"609 × 100 refused",
         kOther,
         609,
         "100",
         "x",
         {"gift 6000 609 100 3"},
         {"赠送失败，原因：x"},
         {},
         0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own room, link and host, so the recordings of one case cannot leak
        // into the next.
        TFakeRoomFeatureHost r;
        r.ownId = kOwn;
        TFakeGiftLink l;
        l.giftRefusal = c.refusal;
        TFakeGiftHost h;
        TRoomGifts bar(r, h, l, gifts);
        bar.SelectGift(c.gift);
        bar.OnGiftClick(c.target, QString::fromUtf8(c.count), 2);
        EXPECT_EQ(l.requests, c.requests);
        EXPECT_EQ(r.notices, c.notices);
        EXPECT_EQ(h.calls, c.calls);
        EXPECT_EQ(bar.SelectedGift(), c.selectedAfter);
    }
}

TEST_F(RoomGiftsTest, WithoutALoginAClickOnlyForgetsTheGift) {
    // With no login, the click does nothing except drop the selection: no request is sent and no
    // notice is shown.
    room.loggedIn = false;
    TRoomGifts bar(room, host, link, gifts);
    bar.SelectGift(101);
    bar.OnGiftClick(kOther, QStringLiteral("1"), 0);
    EXPECT_EQ(bar.SelectedGift(), 0);
    EXPECT_TRUE(link.requests.empty());
    EXPECT_TRUE(room.notices.empty());
}

TEST_F(RoomGiftsTest, GreetingAndQuickGiftsCheckTheFormAndSendKindFive) {
    struct TCase {
        uint32_t target;
        int32_t gift;
        const char* count;
        bool sent;
        std::vector<std::string> notices;
    };
    // The form checks the gift, the receiver and the count in range 1 to 9999999. Only a fully
    // valid form sends, as kind 5 with the greeting text appended.
    const TCase cases[] = {
        {kOther, 0, "1", false, {"请选择礼物"}},
        {0, 101, "1", false, {"请选择礼物接收人"}},
        {kOther, 101, "0", false, {"请选择或输入正确的数量"}},
        {kOther, 101, "10000000", false, {"请选择或输入正确的数量"}},
        {kOther, 101, "9999999", true, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.count);
        TFakeRoomFeatureHost r;
        r.ownId = kOwn;
        TFakeGiftLink l;
        TFakeGiftHost h;
        TRoomGifts bar(r, h, l, gifts);
        EXPECT_EQ(bar.SendFormGift(c.target, c.gift, QString::fromUtf8(c.count), "生日快乐"),
                  c.sent);
        EXPECT_EQ(r.notices, c.notices);
        EXPECT_EQ(l.requests, c.sent ? std::vector<std::string>{"gift 6000 101 9999999 5 生日快乐"}
                                     : std::vector<std::string>{});
    }
}

// ---- Answers ----

TEST_F(RoomGiftsTest, GiveGiftAnswers) {
    struct TCase {
        const char* what;
        std::vector<uint8_t> answer;
        std::vector<std::string> notices;
        std::vector<std::string> calls;
        int64_t coinsAfter; // the own record's; it starts at 0
        size_t records;
    };
    const std::string line = "<font color=#f787b9>" + Link(kOwn, "我") + "送给" +
                             Link(kOther, "她") + "【玫瑰】数量11</font>";
    // The answer fields are giver, receiver, gift, count, the giver's coins and a result code.
    // Result 1 and result 2 each give their own refusal notice, while result 3 is silent. An
    // accepted answer for a gift missing from the table still updates coins and keeps a record,
    // but shows no line and does not reset the count. Counts outside 1 to 9999999, negative coins
    // and truncated answers are ignored completely.
    const TCase cases[] = {
        {"not enough coins",
         S::GiveGiftAnswer(kOwn, kOther, 101, 11, 5, 1),
         {"您的金币不足，赠送物品失败"},
         {},
         0,
         0},
        {"forbidden",
         S::GiveGiftAnswer(kOwn, kOther, 101, 11, 5, 2),
         {"房间当前设定为禁止赠送礼物，赠送物品失败"},
         {},
         0,
         0},
        {"other result", S::GiveGiftAnswer(kOwn, kOther, 101, 11, 5, 3), {}, {}, 0, 0},
        {"another giver", S::GiveGiftAnswer(kThird, kOther, 101, 11, 5, 0), {}, {}, 0, 0},
        {"given",
         S::GiveGiftAnswer(kOwn, kOther, 101, 11, 8900, 0),
         {line},
         {"money 8900 -", "reset count"},
         8900,
         1},
        {"not in the table",
         S::GiveGiftAnswer(kOwn, kOther, 999, 11, 8900, 0),
         {},
         {"money 8900 -"},
         8900,
         1},
        {"count 10000000", S::GiveGiftAnswer(kOwn, kOther, 101, 10000000, 8900, 0), {}, {}, 0, 0},
        {"count 0", S::GiveGiftAnswer(kOwn, kOther, 101, 0, 8900, 0), {}, {}, 0, 0},
        {"negative coins", S::GiveGiftAnswer(kOwn, kOther, 101, 1, -1, 0), {}, {}, 0, 0},
        {"short", Shorter(S::GiveGiftAnswer(kOwn, kOther, 101, 1, 1, 0)), {}, {}, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TFakeGiftHost h;
        // The fixture room is shared by all cases, so its notices and the own coins are reset
        // before each case.
        room.notices.clear();
        room.users[kOwn].entry.coins = 0;
        TRoomGifts bar(room, h, link, gifts);
        bar.OnRoomPacket(ROOM_CMD_GIVE_GIFT_ANS, c.answer);
        EXPECT_EQ(room.notices, c.notices);
        EXPECT_EQ(h.calls, c.calls);
        EXPECT_EQ(OwnCoins(), c.coinsAfter);
        ASSERT_EQ(bar.Records().size(), c.records);
        if (c.records == 1) {
            const TSeReGiftInfo& r = bar.Records()[0];
            EXPECT_EQ(r.direction, kGiftSent);
            EXPECT_EQ(r.count, 11);
            EXPECT_EQ(r.otherId, kOther);
            EXPECT_EQ(r.otherName, "她");
        }
    }
}

TEST_F(RoomGiftsTest, BigGiftNotices) {
    home.Write("sound/plane.wav", "RIFF");
    const std::string gift511 = "<image src='" + Url("GiftImage/511.gif") + "'>飞机";
    const std::string line511 = GiftLineHtml(Link(kOwn, "我") + "送给" + Link(kOther, "她") +
                                             " <font color=red>" + gift511 + "</font>(1)");
    struct TCase {
        const char* what;
        bool privacy;
        bool right10;
        uint32_t giver;
        uint32_t receiver;
        uint32_t gift;
        bool soundsOff;
        std::vector<std::string> lines;
        std::vector<std::string> calls;
    };
    // Privacy hides other users' big gifts only from a holder of the kRightManageGroup2 right;
    // one's own gift is shown anyway. Without that right, even privacy leaves the line. A receiver
    // who is not in the room suppresses everything. A gift missing from the table still gives a
    // line, and only the plane, whose sound file exists, plays a sound.
    const TCase cases[] = {
        {"plane", false, false, kOwn, kOther, 511, false, {line511}, {"sound plane.wav"}},
        {"plane, sounds off", false, false, kOwn, kOther, 511, true, {line511}, {}},
        {"privacy, right 10, another giver", true, true, kThird, kOther, 511, false, {}, {}},
        {"privacy, right 10, own gift",
         true,
         true,
         kOwn,
         kOther,
         511,
         false,
         {line511},
         {"sound plane.wav"}},
        {"privacy without right 10", true, false, kThird, kOther, 101, false, {"*"}, {}},
        {"receiver not here", false, false, kOwn, 9999, 511, false, {}, {}},
        {"gift not in the table", false, false, kOwn, kOther, 777, false, {"*"}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        link.privacy = c.privacy;
        room.users[kOwn].entry.rights = TVChatClient::SetRightBit(0, kRightManageGroup2, c.right10);
        room.publicLines.clear();
        TFakeGiftHost h;
        h.soundsOff = c.soundsOff;
        TRoomGifts bar(room, h, link, gifts);
        bar.OnRoomPacket(ROOM_CMD_BIG_GIFT_NOTICE,
                         S::BigGiftNotice(c.giver, c.receiver, c.gift, 1));
        // "*" means exactly one line is expected, without comparing its text.
        if (c.lines.size() == 1 && c.lines[0] == "*") {
            ASSERT_EQ(room.publicLines.size(), 1u);
        } else {
            EXPECT_EQ(room.publicLines, c.lines);
        }
        EXPECT_EQ(h.calls, c.calls);
    }
}

TEST_F(RoomGiftsTest, ReceivedGiftsAreRecordedAndLuckyGiftsPaidInSixtyFourBits) {
    TRoomGifts bar(room, host, link, gifts);
    bar.OnRoomPacket(ROOM_CMD_GIFT_STAT, S::GiftStat(kOther, 101, 3));
    // A count of 10000000 is past the 9999999 limit, so no second record is made.
    bar.OnRoomPacket(ROOM_CMD_GIFT_STAT, S::GiftStat(kOther, 101, 10000000)); // not believed
    ASSERT_EQ(bar.Records().size(), 1u);
    EXPECT_EQ(bar.Records()[0].direction, kGiftReceived);
    EXPECT_EQ(bar.Records()[0].otherName, "她");

    bar.OnRoomPacket(ROOM_CMD_LUCKY_GIFT, S::LuckyGift(kOther, 511, 5));
    // 4000000000 × 20000 = 80000000000000 coins, which needs 64 bits; both the multiplier and the
    // total appear whole in the notice. The first notice is 5 × 20000 = 100000.
    bar.OnRoomPacket(ROOM_CMD_LUCKY_GIFT, S::LuckyGift(kOther, 511, 4000000000u));
    bar.OnRoomPacket(ROOM_CMD_LUCKY_GIFT, S::LuckyGift(9999, 511, 5));   // not here
    bar.OnRoomPacket(ROOM_CMD_LUCKY_GIFT, S::LuckyGift(kOther, 777, 5)); // no such gift
    const std::string she = Link(kOther, "她");
    EXPECT_EQ(room.notices,
              (std::vector<std::string>{she + "送出飞机," + she + "获赠5倍奖金共100000金币",
                                        she + "送出飞机," + she +
                                            "获赠4000000000倍奖金共80000000000000金币"}));
    // Leaving the room clears the gift records.
    bar.LeaveRoom();
    EXPECT_TRUE(bar.Records().empty());
}

// ---- The banner ----

std::string Banner(std::initializer_list<std::string> sections) {
    std::string text;
    for (const std::string& s : sections) {
        text += s;
    }
    return text;
}

// Builds one CRLF-separated banner section named [n]; the count equals n. lx is "0" for entries
// that go on the banner and "1" for private entries. The HTML in lword is expected to come out
// escaped.
std::string Entry(int n, int gid, const std::string& lx, uint32_t giver, uint32_t receiver) {
    return "[" + std::to_string(n) + "]\r\ngid=" + std::to_string(gid) + "\r\nlx=" + lx +
           "\r\nnk=甲\r\nn=" + std::to_string(giver) +
           "\r\ntnk=乙\r\nt=" + std::to_string(receiver) + "\r\ncount=" + std::to_string(n) +
           "\r\ngn=玫瑰\r\nlword=<b>爱你</b>\r\ntime=12:00\r\n";
}

TEST_F(RoomGiftsTest, BannerEntriesGoFromTheLastSectionToTheFirst) {
    home.Write("GiftImage/101_bg.gif", "GIF89a");
    for (int32_t id : {102, 103}) {
        gifts.Add(id, Gift(id, 1, "g", 1));
    }
    // The last section is read first, so entry 2 comes before entry 1. Entry 3, with lx "1", goes
    // only to the private HTML.
    const TGiftBannerHtml html =
        BuildGiftBanner(Banner({Entry(1, 101, "0", 10, 20), Entry(2, 102, "0", 30, 40),
                                Entry(3, 103, "1", 50, 60)}),
                        0xAC4414, gifts);
    // Banner entries colour their links with "f787b9" without a '#', unlike the room's link colour
    // used in the private line.
    const auto giver = [](const char* id, const char* nick) {
        return "<a id=\"" + std::string(id) + "\" href=\"http://param/" + id +
               "/\"><Font Color=\"f787b9\">" + nick + "(" + id + ")</Font></a>";
    };
    std::string spaces;
    for (int i = 0; i < 15; ++i) {
        spaces += "&nbsp;";
    }
    const auto entry = [&](int n, int gid, const char* from, const char* to) {
        return "<img src=\"" + Url("GiftImage/" + std::to_string(gid) + ".gif") +
               "\"  height=\"50\">&nbsp;&nbsp;&nbsp;&nbsp;<font color=#f787b9><b>" +
               giver(from, "甲") + "送给了" + giver(to, "乙") + " （" + std::to_string(n) +
               "）个玫瑰 &nbsp;&nbsp;&nbsp;&nbsp; &lt;b&gt;爱你&lt;/b&gt; "
               "&nbsp;&nbsp;&nbsp;&nbsp;12:00"
               "<b></font>" +
               spaces;
    };
    EXPECT_EQ(html.banner, entry(2, 102, "30", "40") + entry(1, 101, "10", "20"));
    // The first section is the last one read: its background stays.
    EXPECT_EQ(html.background, Url("GiftImage/101_bg.gif"));
    EXPECT_EQ(html.privateHtml,
              "<b><font color=#000000  style=\"font-size:10pt\">【提示】:</Font>&nbsp;&nbsp;"
              "<font color=#F97823  style=\"font-size:10pt\"><b>" +
                  Link(50, "甲") + "送给了" + Link(60, "乙") + " （3）张<img src=\"" +
                  Url("GiftImage/103.gif") +
                  "\"  height=\"35\"> &nbsp;&nbsp;玫瑰 &nbsp;&nbsp;&nbsp;&nbsp; 12:00 "
                  "<b></font>&nbsp;&nbsp;<br>");
}

TEST_F(RoomGiftsTest, TheBannerIsShownOnceAndItsPrivateEntriesOnlyAfterEntry) {
    TRoomGifts bar(room, host, link, gifts);
    // With no banner text kept, an empty banner writes nothing to the top pane.
    bar.ShowGiftBanner(""); // nothing kept: nothing
    EXPECT_TRUE(host.top.empty());
    const std::string text = Banner({Entry(1, 101, "0", 10, 20), Entry(2, 101, "1", 10, 20)});
    bar.EnterRoom();
    bar.ShowGiftBanner(text);
    // A new banner costs three top-pane calls: the background (empty here, which clears it), a
    // clear, then the marquee write. Its private entry is passed on once, because EnterRoom came
    // first.
    ASSERT_EQ(host.top.size(), 3u);
    EXPECT_EQ(host.top[0], "background "); // no background picture: cleared
    EXPECT_EQ(host.top[1], "clear");
    EXPECT_EQ(host.top[2].rfind("write <marquee scrollamount=\"2\">", 0), 0u);
    EXPECT_EQ(host.privateHtml.size(), 1u);
    // The same banner again: the top pane is not rewritten, the private entries not repeated.
    bar.ShowGiftBanner(text);
    // For a repeated banner only the background call is made again: 3 + 1 = 4.
    EXPECT_EQ(host.top.size(), 4u); // only the background
    EXPECT_EQ(host.privateHtml.size(), 1u);
    // No banner entry: the waiting text, once.
    bar.ShowGiftBanner(Entry(1, 101, "1", 10, 20));
    bar.ShowGiftBanner(Entry(1, 101, "1", 10, 20));
    EXPECT_EQ(host.top.back(), "write " + EmptyGiftBannerHtml());
    // Two calls carrying only a private entry write the waiting text once between them, bringing
    // the total to six.
    EXPECT_EQ(host.top.size(), 6u);
    EXPECT_NE(EmptyGiftBannerHtml().find("我等着你的爱,等着你的坏~!∑"), std::string::npos);
    // The first banner comes back: shown again.
    bar.ShowGiftBanner(text);
    // The earlier banner now differs from what is shown, so its three calls are made again: 6 + 3
    // = 9.
    EXPECT_EQ(host.top.size(), 9u);
}

// A gift or seal that the catalogue does not have has no picture to show: its line goes out with
// its text only, and a name carrying such a seal shows no seal.
TEST_F(RoomGiftsTest, IdsTheCataloguesLackShowNoPicture) {
    TRoomGifts bar(room, host, link, gifts);
    TRoomSeals seal(room, host, link, seals, {});
    // kOther carries seal 777, which the catalogue lacks, and kThird carries seal 101, which it
    // has. Only kThird's name gets a picture in the third line.
    room.users[kOther].entry.sealId = 777;
    room.users[kThird].entry.sealId = 101;
    bar.OnRoomPacket(ROOM_CMD_BIG_GIFT_NOTICE, S::BigGiftNotice(kOwn, kOther, 777, 3));
    seal.OnRoomPacket(ROOM_CMD_SEAL_NOTICE, S::SealNotice(kOwn, kOther, 777));
    seal.OnRoomPacket(ROOM_CMD_SEAL_MINE, S::SealMine(kOther, 777));
    // Seal 101 is in the catalogue: on the line and on its owner's name.
    seal.OnRoomPacket(ROOM_CMD_SEAL_NOTICE, S::SealNotice(kThird, kOther, 101));
    const std::string picture101 =
        "<img src=\"" + HtmlEscape(home.Path().string() + "/") + "\\seal\\101_2.png\" />";
    // The first two lines keep their text but lose the picture of the unknown gift or seal. The
    // third has seal 101's picture both before kThird's name and after "为".
    EXPECT_EQ(room.publicLines,
              (std::vector<std::string>{
                  GiftLineHtml(Link(kOwn, "我") + "送给" + Link(kOther, "她") +
                               " <font color=red></font>(3)"),
                  GiftLineHtml(Link(kOwn, "我") + "鉴定" + Link(kOther, "她") + "为"),
                  GiftLineHtml("&nbsp;" + picture101 + "&nbsp" + Link(kThird, "他") + "鉴定" +
                               Link(kOther, "她") + "为" + picture101)}));
    EXPECT_EQ(room.notices, std::vector<std::string>{"您被" + Link(kOther, "她") +
                                                     "鉴定为,选择印章道具,也给他盖上一个吧"});

    // A banner of gift 777 (not in the catalogue): both kinds of entry without a picture.
    bar.EnterRoom();
    // Both the banner entry and the private entry use the unknown gift 777, so neither contains an
    // image.
    bar.ShowGiftBanner(Banner({Entry(1, 777, "0", 10, 20), Entry(2, 777, "1", 10, 20)}));
    ASSERT_EQ(host.top.size(), 3u);
    EXPECT_NE(host.top[2].find("送给了"), std::string::npos);
    EXPECT_EQ(host.top[2].find("<img"), std::string::npos) << host.top[2];
    ASSERT_EQ(host.privateHtml.size(), 1u);
    EXPECT_NE(host.privateHtml[0].find("送给了"), std::string::npos);
    EXPECT_EQ(host.privateHtml[0].find("<img"), std::string::npos) << host.privateHtml[0];
}

// ---- Statistics ----

TEST_F(RoomGiftsTest, StatisticsRowsTotalsAndFinds) {
    // Records of the same direction are totalled per row from the table's price. Gift 999 is
    // absent from the table, so it gives no row and adds nothing to the totals.
    std::vector<TSeReGiftInfo> records = {
        {kGiftSent, 101, 3, kOther, "她", {}},
        {kGiftReceived, 101, 2, kThird, "他", {}},
        {kGiftReceived, 401, 5, kOther, "她", {}},
        {kGiftReceived, 999, 5, kOther, "她", {}}, // not in the table: kept, never shown
    };
    const TGiftViewList sent = GiftViewRows(records, gifts, kGiftSent, TGiftFind::UserId, {});
    ASSERT_EQ(sent.rows.size(), 1u);
    // 3 roses × 100 = 300.
    EXPECT_EQ(sent.rows[0].columns[4], QStringLiteral("300"));
    EXPECT_EQ(sent.total, 300);
    TGiftTable percent = gifts;
    percent.Add(101, Gift(101, 100, "玫瑰", 1, false, 80));
    const TGiftViewList received =
        GiftViewRows(records, percent, kGiftReceived, TGiftFind::UserId, {});
    ASSERT_EQ(received.rows.size(), 2u);
    // Points: 2 × 100 × 80 %; coins: 5 × 100 × 100 %.
    EXPECT_EQ(received.rows[0].columns[4], QStringLiteral("160.00"));
    EXPECT_EQ(received.rows[0].columns[5], QStringLiteral("0"));
    EXPECT_EQ(received.rows[1].columns[4], QStringLiteral("0"));
    EXPECT_EQ(received.rows[1].columns[5], QStringLiteral("500.00"));
    EXPECT_EQ(received.pointsTotal, 160);
    EXPECT_EQ(received.total, 500);
    EXPECT_EQ(GiftTotalText(received.pointsTotal), QStringLiteral("160"));

    const struct {
        TGiftFind find;
        const char* text;
        size_t rows;
    } finds[] = {{TGiftFind::UserId, "6000", 1}, {TGiftFind::UserId, "7000", 1},
                 {TGiftFind::UserId, "1", 0},    {TGiftFind::Nick, "她", 1},
                 {TGiftFind::GiftName, "金", 1}, {TGiftFind::GiftName, "", 2}};
    for (const auto& f : finds) {
        SCOPED_TRACE(f.text);
        EXPECT_EQ(GiftViewRows(records, gifts, kGiftReceived, f.find, QString::fromUtf8(f.text))
                      .rows.size(),
                  f.rows);
    }
    // Searches by user id need non-negative digits, while nick search accepts any text.
    EXPECT_FALSE(GiftFindTextOk(TGiftFind::UserId, QStringLiteral("abc")));
    EXPECT_FALSE(GiftFindTextOk(TGiftFind::UserId, QStringLiteral("-1")));
    EXPECT_TRUE(GiftFindTextOk(TGiftFind::UserId, QStringLiteral("123")));
    EXPECT_TRUE(GiftFindTextOk(TGiftFind::Nick, QStringLiteral("abc")));
}

// ---- The batch sender ----

// A pause on a fake clock: Wait blocks until the test has moved the clock past its end.
class TFakeBatchPause final : public IBatchPause {
public:
    // Counts and announces each wait before blocking, so AwaitWaits can see that the sender has
    // started pausing. It then blocks until Advance moves the time to ms past its start, or until
    // Interrupt. It returns false only when interrupted.
    bool Wait(uint32_t ms) override {
        std::unique_lock lock(m_lock);
        const uint64_t until = m_now + ms;
        ++m_waits;
        m_changed.notify_all();
        // Time moves only through Advance, so a wait that began at 0 for 1500 still blocks after
        // 1499 and is released by the last 1.
        m_changed.wait(lock, [&] { return m_stop || m_now >= until; });
        return !m_stop;
    }
    void Interrupt() override {
        std::lock_guard guard(m_lock);
        m_stop = true;
        m_changed.notify_all();
    }
    void Advance(uint64_t ms) {
        std::lock_guard guard(m_lock);
        m_now += ms;
        m_changed.notify_all();
    }
    uint64_t Now() {
        std::lock_guard guard(m_lock);
        return m_now;
    }
    // Blocks until the sender has begun its n-th pause (bounded, so a fault fails the test).
    bool AwaitWaits(int n) {
        std::unique_lock lock(m_lock);
        // Gives up after 10 real seconds, so a sender that never pauses fails the test instead of
        // hanging it.
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_waits >= n; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_now = 0;
    int m_waits = 0;
    bool m_stop = false;
};

TEST_F(RoomGiftsTest, BatchGiftsLeaveOneEveryOneAndAHalfSecondsInOrder) {
    auto pauseOwned = std::make_unique<TFakeBatchPause>();
    TFakeBatchPause& pause = *pauseOwned;
    TRoomGifts bar(room, host, link, gifts, std::move(pauseOwned));
    std::vector<std::pair<uint64_t, std::string>> sent;
    // Requests are posted to the link's UI executor. Running it stamps each new request with the
    // fake time at which it became visible.
    const auto run = [&] {
        const size_t before = link.requests.size();
        link.ui.RunPending();
        for (size_t i = before; i < link.requests.size(); ++i) {
            sent.emplace_back(pause.Now(), link.requests[i]);
        }
    };
    // A batch of three users, group 2 as the kind.
    for (const uint32_t user : {kOther, kThird, 8000u}) {
        bar.EnqueueBatchGift(user, 101, 2, 11);
    }
    // The first gift goes out at once, before the first pause.
    ASSERT_TRUE(pause.AwaitWaits(1));
    run();
    // A second batch while the first is under way.
    bar.EnqueueBatchGift(kOther, 101, 2, 1);
    // At 1499 ms into each pause nothing has been sent yet. The final 1 ms releases the next send
    // at 1500, 3000 and 4500. The batch queued later follows the first three, in the order queued.
    for (int n = 2; n <= 4; ++n) {
        pause.Advance(1499);
        run();
        pause.Advance(1);
        ASSERT_TRUE(pause.AwaitWaits(n));
        run();
    }
    EXPECT_EQ(sent, (std::vector<std::pair<uint64_t, std::string>>{{0, "gift 6000 101 11 2"},
                                                                   {1500, "gift 7000 101 11 2"},
                                                                   {3000, "gift 8000 101 11 2"},
                                                                   {4500, "gift 6000 101 1 2"}}));
    // Queued while the sender waits, then the room is left: nothing of it goes.
    bar.EnqueueBatchGift(kOther, 101, 2, 5);
    bar.EnqueueBatchGift(kThird, 101, 2, 5);
    EXPECT_EQ(bar.PendingBatch(), 2u);
    // Leaving the room drops the two gifts still queued while the sender sleeps.
    bar.LeaveRoom();
    EXPECT_EQ(bar.PendingBatch(), 0u);
    // This releases the pause that was under way when the room was left, bringing the fake time to
    // 6000.
    pause.Advance(1500);
    // The next batch is sent at once: the sender was asleep, not stranded.
    bar.EnqueueBatchGift(kThird, 101, 1, 7);
    ASSERT_TRUE(pause.AwaitWaits(5));
    sent.clear();
    run();
    EXPECT_EQ(sent, (std::vector<std::pair<uint64_t, std::string>>{{6000, "gift 7000 101 7 1"}}));
}

TEST_F(RoomGiftsTest, ARefusedBatchGiftIsReportedAndTheNextFollows) {
    auto pauseOwned = std::make_unique<TFakeBatchPause>();
    TFakeBatchPause& pause = *pauseOwned;
    link.giftRefusal = "间隔时间未到，请稍候……";
    TRoomGifts bar(room, host, link, gifts, std::move(pauseOwned));
    // Gift 609 × 100 is sent at once and refused, which produces the refusal notice.
    bar.EnqueueBatchGift(kOther, 609, 6, 100);
    ASSERT_TRUE(pause.AwaitWaits(1));
    link.ui.RunPending();
    EXPECT_EQ(room.notices, std::vector<std::string>{"赠送失败，原因：间隔时间未到，请稍候……"});
    link.giftRefusal.clear();
    bar.EnqueueBatchGift(kOther, 609, 6, 100);
    // After the 1500 ms pause the second, unrefused request goes through and the host records
    // "horse".
    pause.Advance(1500);
    ASSERT_TRUE(pause.AwaitWaits(2));
    link.ui.RunPending();
    EXPECT_EQ(host.calls, std::vector<std::string>{"horse"});
}

// ---- Seals ----

TEST_F(RoomGiftsTest, SealIconsAndHints) {
    TSealTable table;
    for (int i = 1; i <= 8; ++i) {
        // Seals 1 to 7 are on page 2 and seal 8 on page 1, so seal 8 is placed first on its own
        // page.
        table.Add(i, TSeal{i, "s" + std::to_string(i), 10, i == 8 ? 0 : 2, 0, 0, 15});
    }
    home.Write("seal/101.bmp", "BM");
    const std::vector<TSealIcon> icons = SealIcons(table);
    ASSERT_EQ(icons.size(), 8u);
    // Columns are 70 apart: the sixth icon sits at 5 × 70 = 350. The seventh starts a new row at y
    // 55.
    EXPECT_EQ(std::make_tuple(icons[5].page, icons[5].x, icons[5].y), std::make_tuple(2, 350, 5));
    EXPECT_EQ(std::make_tuple(icons[6].page, icons[6].x, icons[6].y), std::make_tuple(2, 0, 55));
    EXPECT_EQ(std::make_tuple(icons[7].page, icons[7].x, icons[7].y), std::make_tuple(1, 0, 5));
    // A click chooses the seal 3 right and 18 below; a point beside every picture, none.
    EXPECT_EQ(SealIconAt(icons, 2, QPoint(0, 40)), std::optional<size_t>(6));
    EXPECT_EQ(SealIconAt(icons, 2, QPoint(350, 0)), std::optional<size_t>(5));
    EXPECT_EQ(SealIconAt(icons, 2, QPoint(40, 0)), std::nullopt); // between two seals
    EXPECT_EQ(SealIconAt(icons, 2, QPoint(100, 200)), std::nullopt);
    // Page 3 has no seals.
    EXPECT_EQ(SealIconAt(icons, 3, QPoint(0, 0)), std::nullopt);

    // The negative price and validity show as 200 and 15. The seal's scope value 3 shows as "全区".
    const TSeal negative{7, "猪头", -200, 3, 0, 0, -15};
    EXPECT_EQ(SealHint(negative), QStringLiteral("(全区)猪头 价格：200 时效：15分钟"));
    EXPECT_EQ(SealValidityText(negative), QStringLiteral("全区15分钟"));
    // INT32_MIN's magnitude does not fit in int32, yet the text gives it in full.
    EXPECT_EQ(AbsText(INT32_MIN), QStringLiteral("2147483648"));
    EXPECT_EQ(CancelSealTipText(QStringLiteral("她(6000)")),
              QStringLiteral("您选择清除她(6000)的印章，本次操作将花费您10000币！"));
}

TEST_F(RoomGiftsTest, SealsGivenClearedAndAnnounced) {
    int clearedGift = 0;
    // The callback counts accepted gives. The second give is refused, so it adds a notice and not
    // a count.
    TRoomSeals seal(room, host, link, seals, [&] { ++clearedGift; });
    seal.GiveSealTo(kOther, 101, 1);
    link.sealRefusal = "此人已经有印章，请先清除印章";
    seal.GiveSealTo(kOther, 101, 1);
    EXPECT_EQ(clearedGift, 1);
    EXPECT_EQ(room.notices,
              std::vector<std::string>{"赠送失败，原因：此人已经有印章，请先清除印章"});
    link.sealRefusal.clear();
    // An unknown user gives no target; a known one gives the display name with id.
    EXPECT_EQ(seal.CancelSealTarget(9999), std::nullopt);
    EXPECT_EQ(seal.CancelSealTarget(kOther), QStringLiteral("她(6000)"));
    room.users[kOther].entry.sealId = 101;
    // The cancel request carries the user's current seal id, 101.
    seal.CancelSealOf(kOther);
    EXPECT_EQ(link.requests, (std::vector<std::string>{"seal 6000 101 1", "seal 6000 101 1",
                                                       "cancel 6000 101 0"}));

    room.notices.clear();
    std::vector<int64_t> coins;
    const auto answer = [&](uint32_t id, const std::vector<uint8_t>& message) {
        seal.OnRoomPacket(id, message);
        coins.push_back(OwnCoins());
    };
    // Seal answers carry user, coins and result. Result 0 on the own id updates the coins; results
    // 1 and 2 only notify. Cancel answers also carry the seal id: seal 202 is missing from the
    // table, so its answer updates coins without a notice.
    answer(ROOM_CMD_GIVE_SEAL_ANS, S::GiveSealAnswer(kOwn, 700, 0));
    answer(ROOM_CMD_GIVE_SEAL_ANS, S::GiveSealAnswer(kThird, 800, 0)); // not mine
    answer(ROOM_CMD_GIVE_SEAL_ANS, S::GiveSealAnswer(kOwn, 900, 1));
    answer(ROOM_CMD_GIVE_SEAL_ANS, S::GiveSealAnswer(kOwn, 900, 2));
    answer(ROOM_CMD_CANCEL_SEAL_ANS, S::CancelSealAnswer(kOwn, 101, 600, 0));
    answer(ROOM_CMD_CANCEL_SEAL_ANS, S::CancelSealAnswer(kOwn, 202, 500, 0));
    answer(ROOM_CMD_CANCEL_SEAL_ANS, S::CancelSealAnswer(kOwn, 101, 400, 1));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"money 700 -", "money 600 -", "money 500 -"}));
    EXPECT_EQ(coins, (std::vector<int64_t>{700, 700, 700, 700, 600, 500, 500}));
    EXPECT_EQ(room.notices,
              (std::vector<std::string>{
                  "您的金币不足，赠送物品失败", "房间当前设定为禁止赠送礼物，赠送物品失败",
                  "<font color=#f787b9>您已取消" + Link(kOwn, "我") + "的【帅哥】印章</font>",
                  "您的金币不足，清除印章失败"}));

    room.notices.clear();
    // With kOther's seal id at 0, no seal picture precedes kOther's name in the line or in the
    // notice.
    room.users[kOther].entry.sealId = 0; // names without their seal pictures
    seal.OnRoomPacket(ROOM_CMD_SEAL_NOTICE, S::SealNotice(kOwn, kOther, 101));
    seal.OnRoomPacket(ROOM_CMD_SEAL_MINE, S::SealMine(kOther, 101));
    const std::string picture = HtmlEscape(home.Path().string() + "/") + "\\seal\\101_2.png";
    EXPECT_EQ(room.publicLines,
              std::vector<std::string>{GiftLineHtml(Link(kOwn, "我") + "鉴定" + Link(kOther, "她") +
                                                    "为<img src=\"" + picture + "\" />")});
    EXPECT_EQ(room.notices,
              std::vector<std::string>{"您被" + Link(kOther, "她") + "鉴定为<img src=\"" + picture +
                                       "\"/>,选择印章道具,也给他盖上一个吧"});
}

// ---- Exchanges and the account ----

TEST_F(RoomGiftsTest, AccountValuesAndExchanges) {
    TRoomExchanges ex(room, host, link, gifts);
    ex.OnRoomPacket(ROOM_CMD_ACCOUNT, S::Account(kOther, 1, 2)); // another user: nothing
    EXPECT_TRUE(host.calls.empty());
    // Points 0x100000005 show whole as 4294967301. The hall gets only the low 32 bits, 5.
    ex.OnRoomPacket(ROOM_CMD_ACCOUNT, S::Account(kOwn, 9000, 0x100000005LL));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"money 9000 4294967301", "report"}));
    EXPECT_EQ(room.posts, (std::vector<TFakeRoomFeatureHost::TPost>{{WM_HALL_SET_POINTS, 5, 0}}));

    host.calls.clear();
    // The gift box comes first, whatever the length.
    ex.OnRoomPacket(ROOM_CMD_EXCHANGE_GIFTS_ANS, std::vector<uint8_t>(12, 0));
    ex.OnRoomPacket(ROOM_CMD_EXCHANGE_GIFTS_ANS, S::ExchangeGiftsAnswer(150, 9150, true));
    EXPECT_EQ(OwnCoins(), 9150);
    // A failed exchange gives a notice and a status, but leaves the coins at 9150.
    ex.OnRoomPacket(ROOM_CMD_EXCHANGE_GIFTS_ANS, S::ExchangeGiftsAnswer(0, 9999, false));
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"gift box", "gift box", "status 兑换成功", "money 9150 -",
                                        "gift box", "status 兑换失败"}));
    EXPECT_EQ(room.notices,
              (std::vector<std::string>{"礼品兑换了 150 虚拟币，您现有虚拟币为9150 。",
                                        "礼品兑换虚拟币失败！"}));
    EXPECT_EQ(link.requests, (std::vector<std::string>{"giftbox", "giftbox"}));
    EXPECT_EQ(OwnCoins(), 9150);

    host.calls.clear();
    room.notices.clear();
    link.requests.clear();
    // The answer carries points spent, coins gained, then the new coins and points. Only a
    // successful answer updates both balances and calls "report".
    ex.OnRoomPacket(ROOM_CMD_EXCHANGE_POINTS_ANS, S::ExchangePointsAnswer(100, 10, 20, 30, true));
    ex.OnRoomPacket(ROOM_CMD_EXCHANGE_POINTS_ANS, S::ExchangePointsAnswer(0, 0, 21, 31, false));
    EXPECT_EQ(room.notices,
              (std::vector<std::string>{"100 积分兑换了 10 金币，您现金币为20, 积分为30 。",
                                        "积分兑换金币失败！"}));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"gift box", "status 兑换成功", "money 20 30",
                                                    "report", "gift box", "status 兑换失败"}));
    EXPECT_EQ(OwnCoins(), 20);
    EXPECT_EQ(room.users[kOwn].entry.points, 30);

    host.calls.clear();
    // Gift 888 is not in the table, so its row shows the id in place of a name.
    ex.OnRoomPacket(ROOM_CMD_GIFT_BOX, S::GiftBox({{101, 3}, {888, 1}}));
    EXPECT_EQ(host.calls, std::vector<std::string>{"rows 玫瑰=3 888=1"});
}

} // namespace
