/*
 * Two users log in to the fake room server over loopback, and the tests check what each of them
 * sees of gifts, seals and exchanges. The fixture loads the same gift and seal prices into the
 * client-side tables and into the fake server, and gives every account the same starting balance.
 * Enter builds one user's connection, then its three features over a recording room and a fake
 * host, and wires the connection's packet callback to dispatch commands to them. Each test drives
 * one user's features and then uses PumpUntil to wait for the other user's recorded lines, notices
 * or host calls. Balances are read both from the client's own record and from the server.
 */
#include "common/uByteStream.h"
#include "common/uHtmlText.h"
#include "room/uHtmlCodec.h"
#include "room/uRoomExchanges.h"
#include "room/uRoomFeatureHost.h"
#include "room/uRoomGiftFakes.h"
#include "room/uRoomGifts.h"
#include "room/uRoomMessages.h"
#include "room/uRoomSeals.h"
#include "room/uVChatClientFakes.h"
#include "support/uFakeClock.h"
#include "support/uFakeRoomServer.h"
#include "support/uTempHome.h"
#include "zephane/uRoomParam.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

// Gifts, seals and exchanges between two users of the fake room server on 127.0.0.1: each user
// has a real connection and the three features, dispatched as the room window dispatches them,
// over a recording stand-in of the window. The lines are compared word for word with what
// the users see.

namespace {

using namespace std::chrono_literals;
using TAccount = TFakeRoomServer::TAccount;

constexpr uint32_t kGiver = 1001;
constexpr uint32_t kTaker = 1002;

// Every account starts in group 7 with 10000 coins and 500 points. All the balances the tests
// expect (9700, 7700, 9500, 10200, 10230) are counted from these.
TAccount Account(uint32_t id, const std::string& nick) {
    TAccount a;
    a.userId = id;
    a.group = 7;
    a.nick = nick;
    a.coins = 10000;
    a.points = 500;
    return a;
}

// The expected link for a user, as nick(id) in the link colour. A non-empty seal is put in front
// of the anchor, as it appears when the user carries a seal picture.
std::string Link(uint32_t id, const std::string& nick, const std::string& seal = {}) {
    const std::string n = std::to_string(id);
    return seal + "<a id=\"" + n + "\" href=\"http://param/" + n + "/\"><Font Color=\"#1444AC\">" +
           nick + "(" + n + ")</Font></a>";
}

// The room window as the features see it, over one connection: its users, and every line kept.
class TConnectionRoom final : public IRoomFeatureHost {
public:
    // Holds a reference to the peer's unique_ptr rather than the pointer it holds. This lets the
    // room be built before Enter creates the client, and still see it afterwards. Every query
    // checks for null, so calls made before creation return 0, null or an empty string.
    explicit TConnectionRoom(const std::unique_ptr<TVChatClient>& client)
        : m_client(client) {}
    bool LoggedIn() const override { return m_client && m_client->LoggedIn(); }
    uint32_t OwnId() const override { return m_client ? m_client->OwnId() : 0; }
    const TRoomUser* FindUser(uint32_t id) const override {
        return m_client ? m_client->FindUser(id) : nullptr;
    }
    TRoomUser* UserRecord(uint32_t id) override {
        return m_client ? m_client->FindUser(id) : nullptr;
    }
    // Returns the bare id and ignores the flag. The user links in the expected lines therefore
    // come from the features' own formatting, not from this stub.
    std::string UserNameLinkHtml(uint32_t id, bool) const override { return std::to_string(id); }
    std::string UserDisplayName(uint32_t id, bool withId) const override {
        return m_client ? m_client->GetUserDisplayName(id, withId) : std::string();
    }
    void RefreshUser(uint32_t) override {}
    bool ExperienceAccount() const override { return false; }
    bool Masked(uint32_t) const override { return false; }
    uint32_t SelectedUser() const override { return 0; }
    void SetSelectedUser(uint32_t) override {}
    bool MenuFromUserList() const override { return false; }
    void AddNoticeLine(const std::string& html) override { notices.push_back(html); }
    void AppendPublic(const std::string& html) override { publicLines.push_back(html); }
    void ShowMessageBox(const QString&, const QString&) override {}
    // Always answers OK, so any confirmation a feature asks for goes ahead without a prompt.
    bool AskOkCancel(const QString&, const QString&) override { return true; }
    void ShowUrlInfo(const QString&, const QString&, const QString&, const QString&) override {}
    const TRoomParam& Param() const override { return m_param; }
    // Records the message number and wParam as one space-separated string and drops lParam. The
    // gift-box test matches entries such as "1530 500".
    void PostToHall(uint32_t message, uintptr_t wParam, intptr_t) override {
        posts.push_back(std::to_string(message) + " " + std::to_string(wParam));
    }

    std::vector<std::string> notices;
    std::vector<std::string> publicLines;
    std::vector<std::string> posts;

private:
    const std::unique_ptr<TVChatClient>& m_client;
    TRoomParam m_param;
};

class RoomGiftsLoopbackTest : public ::testing::Test {
protected:
    // One user's side of the room. The room member binds to the client member declared above it.
    // The seals feature's callback reaches into gifts, so gifts must exist before any seal is
    // given.
    struct TPeer {
        TFakeRoomTimer* timer = nullptr;
        std::unique_ptr<TVChatClient> client;
        std::unique_ptr<TConnectionGiftLink> link;
        TConnectionRoom room{client};
        TFakeGiftHost host;
        std::unique_ptr<TRoomGifts> gifts;
        std::unique_ptr<TRoomSeals> seals;
        std::unique_ptr<TRoomExchanges> exchanges;
    };

    // The client tables and the server catalogue agree on prices: a rose costs 100, a plane 2000
    // and seal 101 costs 500. With the big-gift mark at 1000 coins, three roses (300) stay below
    // it and one plane (2000) passes it. The plane's sound file is written into the temporary home
    // so that a sound call can be expected.
    RoomGiftsLoopbackTest() {
        EXPECT_NE(server.Port(), 0);
        for (const TGift& g :
             {TGift{101, 100, "玫瑰", 1, false, 80}, TGift{511, 2000, "飞机", 5, false, 90}}) {
            giftTable.Add(g.giftId, g);
        }
        sealTable.Add(101, TSeal{101, "帅哥", 500, 1, 0, 0, 30});
        server.SetGiftCatalogue({{101, 100, "玫瑰"}, {511, 2000, "飞机"}}, {{101, 500, "帅哥"}});
        server.SetBigGiftCoins(1000);
        server.AddAccount(Account(kGiver, "甲"));
        server.AddAccount(Account(kTaker, "乙"));
        home.Write("sound/plane.wav", "RIFF");
    }

    TPeer& Enter(uint32_t userId) {
        // Emplacing into a deque keeps the addresses of existing elements valid. The stored giver
        // pointer and the lambdas capturing self and &peer rely on this once the second user
        // enters.
        TPeer& peer = peers.emplace_back();
        TVChatClient::TDeps deps;
        deps.uiExecutor = ui.Executor();
        // The factory hands back the fake timer it creates through peer.timer.
        deps.timer = TFakeRoomTimer::Factory(clock, peer.timer);
        deps.clock = &clock;
        deps.machineId = [] { return TRoomMachineId{0, "", ""}; };
        peer.client = std::make_unique<TVChatClient>(std::move(deps));
        peer.client->SetCatalogues(&giftTable, &sealTable);
        peer.client->SetTicket(0x5EED0001);
        TVChatClient* client = peer.client.get();
        // The link fetches the client through a lambda each time rather than holding it directly.
        peer.link = std::make_unique<TConnectionGiftLink>([client] { return client; });
        peer.gifts = std::make_unique<TRoomGifts>(peer.room, peer.host, *peer.link, giftTable);
        peer.seals = std::make_unique<TRoomSeals>(peer.room, peer.host, *peer.link, sealTable,
                                                  [&peer] { peer.gifts->SelectGift(0); });
        peer.exchanges =
            std::make_unique<TRoomExchanges>(peer.room, peer.host, *peer.link, giftTable);
        TPeer* self = &peer;
        // As the room window's dispatcher forwards them.
        peer.client->OnPacket = [self](const uint8_t* data, size_t length) {
            // Anything shorter than 4 bytes has no command id. Packets that arrive before login
            // are dropped as well.
            if (length < 4 || !self->client->LoggedIn()) {
                return;
            }
            const uint32_t id = GetU32(data);
            // The whole packet, including its 4-byte id, goes to the feature that handles it.
            const std::span<const uint8_t> msg(data, length);
            if (TRoomGifts::Handles(id)) {
                self->gifts->OnRoomPacket(id, msg);
            } else if (TRoomSeals::Handles(id)) {
                self->seals->OnRoomPacket(id, msg);
            } else if (TRoomExchanges::Handles(id)) {
                self->exchanges->OnRoomPacket(id, msg);
            } else if (id == ROOM_CMD_GIFT_BANNER) {
                if (const auto banner = ParseRoomGiftBanner(msg)) {
                    self->gifts->ShowGiftBanner(banner->text);
                }
            }
        };
        TLoginParam param;
        param.userId = static_cast<int32_t>(userId);
        param.serverIp = TFakeRoomServer::Loopback();
        param.serverPort = server.Port();
        peer.client->RoomLogin(param);
        // This is an EXPECT, so a failed login is reported but the method still calls EnterRoom
        // and returns the peer.
        EXPECT_TRUE(PumpUntil([&] { return peer.client->LoggedIn(); }));
        peer.gifts->EnterRoom();
        return peer;
    }

    // Runs what the connections' threads hand over until `done`; bounded so a broken build
    // fails instead of hanging.
    template <class F> bool PumpUntil(F done) {
        // The deadline uses wall-clock time, independent of the fake clock that the connections
        // use.
        const auto until = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            // Pending tasks run before done is checked, so state handed over by the network
            // threads is visible to the predicate.
            ui.RunPending();
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    // Both users in the room and in each other's tables.
    void EnterBoth() {
        giver = &Enter(kGiver);
        taker = &Enter(kTaker);
        // Each user requests its own list. Until the other user is in a client's table, FindUser
        // returns null and lines naming that user cannot be built.
        ASSERT_TRUE(giver->client->RequestUserList());
        ASSERT_TRUE(PumpUntil([&] { return giver->client->FindUser(kTaker) != nullptr; }));
        ASSERT_TRUE(taker->client->RequestUserList());
        ASSERT_TRUE(PumpUntil([&] { return taker->client->FindUser(kGiver) != nullptr; }));
    }

    TTempHome home;
    TFakeRoomServer server;
    TManualExecutor ui;
    TFakeClock clock;
    TGiftTable giftTable;
    TSealTable sealTable;
    TPeer* giver = nullptr;
    TPeer* taker = nullptr;
    std::deque<TPeer> peers; // declared last: the connections go first
};

TEST_F(RoomGiftsLoopbackTest, AGiftABigGiftItsBannerAndTheStatistics) {
    EnterBoth();
    giver->gifts->SelectGift(101);
    // Three roses at 100 coins each cost 300, taking the giver from 10000 to 9700.
    giver->gifts->OnGiftClick(kTaker, QStringLiteral("3"), 0);
    ASSERT_TRUE(PumpUntil([&] { return giver->room.notices.size() == 1; }));
    EXPECT_EQ(giver->room.notices[0], "<font color=#f787b9>" + Link(kGiver, "甲") + "送给" +
                                          Link(kTaker, "乙") + "【玫瑰】数量3</font>");
    // The own record on the client and the server's balance are both checked against the same
    // 9700.
    EXPECT_EQ(giver->client->GetOwnUser()->entry.coins, 9700);
    EXPECT_EQ(server.Money(kGiver), (std::pair<int64_t, int64_t>{9700, 500}));
    ASSERT_TRUE(PumpUntil([&] { return taker->gifts->Records().size() == 1; }));
    EXPECT_EQ(taker->gifts->Records()[0].otherId, kGiver);
    EXPECT_EQ(taker->gifts->Records()[0].count, 3);
    EXPECT_TRUE(taker->room.publicLines.empty()); // worth 300: no big-gift notice

    // A plane is worth a banner, a notice to the room and its sound.
    giver->gifts->SelectGift(511);
    // One plane costs 2000, passing the 1000-coin mark. The giver drops from 9700 to 7700.
    giver->gifts->OnGiftClick(kTaker, QStringLiteral("1"), 4);
    ASSERT_TRUE(PumpUntil([&] { return taker->room.publicLines.size() == 1; }));
    const std::string picture =
        "<image src='" + HtmlEscape(PathToFileUrl((home / "GiftImage/511.gif").string())) + "'>";
    EXPECT_EQ(taker->room.publicLines[0],
              GiftLineHtml(Link(kGiver, "甲") + "送给" + Link(kTaker, "乙") + " <font color=red>" +
                           picture + "飞机</font>(1)"));
    // The sound must be played exactly once for the one plane.
    EXPECT_EQ(std::count(taker->host.calls.begin(), taker->host.calls.end(), "sound plane.wav"), 1);
    // The banner reaches the top pane as several calls. Waiting for three lets the last call carry
    // the entry with the plane.
    ASSERT_TRUE(PumpUntil([&] { return !taker->host.top.empty(); }));
    ASSERT_TRUE(PumpUntil([&] { return taker->host.top.size() >= 3; }));
    EXPECT_NE(taker->host.top.back().find("送给了"), std::string::npos);
    EXPECT_NE(taker->host.top.back().find("飞机"), std::string::npos);
    EXPECT_EQ(server.Money(kGiver)->first, 7700);

    // Too dear: refused with the notice about coins, nothing spent.
    giver->gifts->SelectGift(511);
    // Nine planes cost 18000, more than the 7700 left, so nothing is charged.
    giver->gifts->OnGiftClick(kTaker, QStringLiteral("9"), 4);
    // The giver's second notice is the line for the plane above, so the refusal is the third.
    ASSERT_TRUE(PumpUntil([&] { return giver->room.notices.size() == 3; }));
    EXPECT_EQ(giver->room.notices[2], "您的金币不足，赠送物品失败");
    EXPECT_EQ(server.Money(kGiver)->first, 7700);
}

TEST_F(RoomGiftsLoopbackTest, ASealPutOnAndClearedAgain) {
    EnterBoth();
    // Seal 101 costs 500, so the giver falls from 10000 to 9500.
    giver->seals->GiveSealTo(kTaker, 101, 1);
    ASSERT_TRUE(PumpUntil([&] { return taker->room.notices.size() == 1; }));
    // The seal picture path is the escaped home path plus "/", followed by a backslashed relative
    // path.
    const std::string picture = HtmlEscape(home.Path().string() + "/") + "\\seal\\101_2.png";
    EXPECT_EQ(taker->room.notices[0], "您被" + Link(kGiver, "甲") + "鉴定为<img src=\"" + picture +
                                          "\"/>,选择印章道具,也给他盖上一个吧");
    ASSERT_TRUE(PumpUntil([&] { return !giver->room.publicLines.empty(); }));
    EXPECT_NE(giver->room.publicLines[0].find("鉴定"), std::string::npos);
    // The giver's table learns the taker's new seal from the server, not from the answer to its
    // own request.
    EXPECT_TRUE(PumpUntil([&] { return giver->client->FindUser(kTaker)->entry.sealId == 101; }));
    EXPECT_EQ(server.Money(kGiver)->first, 9500);

    // Clearing costs 10000: the giver has 9500.
    giver->seals->CancelSealOf(kTaker);
    // The seal was announced to the giver as a public line, not a notice, so this refusal is the
    // giver's first notice.
    ASSERT_TRUE(PumpUntil([&] { return giver->room.notices.size() == 1; }));
    EXPECT_EQ(giver->room.notices[0], "您的金币不足，清除印章失败");
    // The taker has his 10000.
    taker->seals->CancelSealOf(kTaker);
    ASSERT_TRUE(PumpUntil([&] { return taker->room.notices.size() == 2; }));
    // The answer comes before the seal change: his name still shows the seal.
    EXPECT_EQ(taker->room.notices[1],
              "<font color=#f787b9>您已取消" +
                  Link(kTaker, "乙", "&nbsp;<img src=\"" + picture + "\" />&nbsp") +
                  "的【帅哥】印章</font>");
    EXPECT_TRUE(PumpUntil([&] { return giver->client->FindUser(kTaker)->entry.sealId == 0; }));
    // 10000 − 10000 leaves 0.
    EXPECT_EQ(server.Money(kTaker)->first, 0);
}

TEST_F(RoomGiftsLoopbackTest, TheGiftBoxExchangesAndTheAccount) {
    EnterBoth();
    // Calls SendGift directly, with no gift bar selection and no count text to parse.
    giver->gifts->SendGift(kTaker, 101, 5, "", 4);
    ASSERT_TRUE(PumpUntil([&] { return taker->gifts->Records().size() == 1; }));
    taker->exchanges->RequestGiftBox();
    ASSERT_TRUE(PumpUntil([&] {
        // The number of roses in the row is whatever the fake server reports for the box. The wait
        // requires exactly one such row call.
        return std::count(taker->host.calls.begin(), taker->host.calls.end(), "rows 玫瑰=4") == 1;
    }));
    taker->exchanges->ExchangeGifts();
    ASSERT_TRUE(PumpUntil([&] { return taker->room.notices.size() == 1; }));
    // 10000 + 200 gives the 10200 in the notice.
    EXPECT_EQ(taker->room.notices[0], "礼品兑换了 200 虚拟币，您现有虚拟币为10200 。");
    // The account values follow: the labels, the main window and the hall's points.
    ASSERT_TRUE(PumpUntil([&] {
        // The post's wParam is 500, the taker's points, which are not changed by the gift
        // exchange.
        return std::count(taker->room.posts.begin(), taker->room.posts.end(), "1530 500") == 1;
    }));
    EXPECT_NE(std::find(taker->host.calls.begin(), taker->host.calls.end(), "money 10200 500"),
              taker->host.calls.end());

    // The points exchange (asked by the prompts) and its answer.
    ASSERT_TRUE(taker->client->ExchangeTick(300));
    ASSERT_TRUE(PumpUntil([&] { return taker->room.notices.size() == 2; }));
    EXPECT_EQ(taker->room.notices[1], "300 积分兑换了 30 金币，您现金币为10230, 积分为200 。");
    EXPECT_EQ(taker->client->GetOwnUser()->entry.points, 200);
}

} // namespace
