/*
 * Exercises TVChatClient, the UDP room connection, against fakes. A fake clock and room timer
 * drive time, TFakeUdp records what goes out and injects datagrams, and a manual executor stands
 * in for the user-interface thread. TFakeRoomServer builds the server's messages; Deliver injects
 * one and drains the client's queue, so handlers update the tables before OnPacket hands the
 * message to the window. Sent unframes what went out so tests can compare command ids and payload
 * bytes. Most tests start from Login, which forgets what the login itself sent and posted.
 */
#include "common/uByteStream.h"
#include "common/uChatFont.h"
#include "common/uLogSink.h"
#include "common/uPackBuffer.h"
#include "common/uPackUdp.h"
#include "room/uVChatClient.h"
#include "room/uVChatClientFakes.h"
#include "support/uFakeClock.h"
#include "support/uFakeRoomServer.h"
#include "support/uFakeUdp.h"
#include "support/uHex.h"
#include "support/uManualExecutor.h"
#include "support/uReliableFragment.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

namespace {

using TAccount = TFakeRoomServer::TAccount;
using TRoom = TFakeRoomServer::TRoom;
using TEvent = TRecordingNotify::TEvent;

// Addresses in network byte order: 10.0.0.5:6000 is the room server, 10.0.0.6:5000 the hall.
constexpr uint32_t kServerIp = 0x0500000A;
constexpr uint16_t kServerPort = 6000;
constexpr uint32_t kHallIp = 0x0600000A;
constexpr uint16_t kHallPort = 5000;
constexpr uint32_t kEntryTicket = 0xAABBCCDD;
// The ticket the login answer hands out; requests carry it low byte first, as 01 00 c4 71.
constexpr uint32_t kTicket = 0x71C40001;
constexpr uint32_t kLoginKey = 0x4B000001;
// TFixedRandom returns this value, and datagrams to the room server start with it low byte first,
// 44 33 22 11.
constexpr uint32_t kPrefix = 0x11223344;
constexpr uint32_t kOwnId = 5000;
// User(144000000) is treated as registered below, while kGuest and kGuest + 5 are treated as
// guests.
constexpr uint32_t kGuest = 144000001;
// 32 characters, the size of the s[32] digest field in the login body.
constexpr const char* kDigest = "0123456789ABCDEF0123456789ABCDEF";

// Rights as integer bits of the 32-bit set (right n is bit 8 (n / 8) + 7 - n % 8).
constexpr uint32_t kRight1 = 0x40;
// Worked through the rule above: right 13 is bit 8 * 1 + 7 - 5 = 10, which is 0x400, and right 24
// is bit 8 * 3 + 7 - 0 = 31, which is 0x80000000.
constexpr uint32_t kRight10 = 0x2000;
constexpr uint32_t kRight11 = 0x1000;
constexpr uint32_t kRight13 = 0x400;
constexpr uint32_t kRight18 = 0x200000;
constexpr uint32_t kRight22 = 0x20000;
constexpr uint32_t kRight23 = 0x10000;
constexpr uint32_t kRight24 = 0x80000000;
constexpr uint32_t kRight25 = 0x40000000;
constexpr uint32_t kRight26 = 0x20000000;
// Actions of the permission entries, the same way.
constexpr int32_t kAct1 = 0x40;
// By the same rule, action 9 is bit 8 * 1 + 7 - 1 = 14, which is 0x4000.
constexpr int32_t kAct2 = 0x20;
constexpr int32_t kAct4 = 0x08;
constexpr int32_t kAct5 = 0x04;
constexpr int32_t kAct6 = 0x02;
constexpr int32_t kAct9 = 0x4000;

// Builds an account for TFakeRoomServer with group 6 by default; an empty nick becomes "u" plus
// the id, so User(7) is named u7.
TAccount User(uint32_t id, uint8_t group = 6, uint32_t rights = 0, uint8_t role = 0,
              std::string nick = "") {
    TAccount a;
    a.userId = id;
    a.group = group;
    a.rights = rights;
    a.role = role;
    a.nick = nick.empty() ? "u" + std::to_string(id) : nick;
    return a;
}

// Each test owns one connection built on the fixture's fakes. The catalogues hold gift 7 and seal
// 3, the only ids the gift and seal tests expect to find.
class VChatClientTest : public ::testing::Test {
protected:
    VChatClientTest() {
        TGift gift;
        gift.giftId = 7;
        gift.name = "花";
        gifts.Add(7, gift);
        TSeal seal;
        seal.sealId = 3;
        seals.Add(3, seal);
        Reset();
    }

    // A fresh connection (the previous one is freed first).
    void Reset() {
        // The old connection is destroyed before the fakes are emptied, so anything it sends while
        // going away, such as a logout, is thrown out with the rest.
        client.reset();
        udp.TakeSent();
        notify.events.clear();
        packets.clear();
        client = std::make_unique<TVChatClient>(ManualRoomDeps(ui, clock, timer, udp, random));
        client->SetNotify(&notify);
        // Copies each message handed to the window out of the call's buffer, keeping the order of
        // arrival.
        client->OnPacket = [this](const uint8_t* data, size_t length) {
            packets.emplace_back(data, data + length);
        };
        // Catalogues, entry ticket, hall server and recharge URL are set on every new connection,
        // because the login body, the hall requests and the refusal texts read them.
        client->SetCatalogues(&gifts, &seals);
        client->SetTicket(kEntryTicket);
        client->SetHallServer(kHallIp, kHallPort);
        // The chat refusal for new users quotes this URL with its & written as &amp;.
        client->SetRechargeUrl("http://pay.example/r.aspx?a=1&b=2");
    }

    static TLoginParam Param(uint32_t userId = kOwnId) {
        TLoginParam p;
        p.userId = static_cast<int32_t>(userId);
        p.passwordDigest = kDigest;
        p.roomPassword = "pw";
        p.serverIp = kServerIp;
        p.serverPort = kServerPort;
        p.entryValue = 1;
        return p;
    }

    // A datagram from ip:port, then every queued delivery.
    void Deliver(const std::vector<uint8_t>& message, uint32_t ip = kServerIp,
                 uint16_t port = kServerPort) {
        // Inject hands the datagram to the client at once; handled messages wait in the client's
        // queue, so DoCall runs until it reports that nothing is left.
        udp.Inject(ip, port, message);
        while (client->Queue().DoCall()) {
        }
    }

    std::vector<TSentMessage> Sent() {
        std::vector<TSentMessage> out;
        for (const auto& d : udp.TakeSent()) {
            // The last argument of Unframe is false only for the hall server, whose datagrams go
            // without the random prefix.
            out.push_back(Unframe(d.ip, d.port, d.data, !(d.ip == kHallIp && d.port == kHallPort)));
        }
        return out;
    }

    // A successful answer, result 0, for own, carrying kLoginKey and kTicket and the fake server's
    // slot and live-mic channels.
    std::vector<uint8_t> LoginAnswer(const TAccount& own, const TRoom& room = {}) {
        return TFakeRoomServer::LoginAnswer(own.userId, kLoginKey, 0, kTicket, room, own,
                                            TFakeRoomServer::Slots(), TFakeRoomServer::Live());
    }

    // Logs in as `own`, then forgets what that sent and posted.
    void Login(const TAccount& own, const TRoom& room = {}) {
        // An ASSERT failure inside this helper returns only from the helper, so the calling test
        // goes on with a client that is not in the room.
        client->RoomLogin(Param(own.userId));
        Deliver(LoginAnswer(own, room));
        ASSERT_TRUE(client->LoggedIn());
        udp.TakeSent();
        notify.events.clear();
        packets.clear();
    }

    void LoginAs(uint32_t rights, uint8_t group = 6, uint8_t role = 0, const TRoom& room = {}) {
        // The nick "me" is what the loudspeaker layout shows in the chat test.
        Login(User(kOwnId, group, rights, role, "me"), room);
    }

    // The command ids sent since the last look.
    std::vector<uint32_t> SentIds() {
        std::vector<uint32_t> ids;
        for (const TSentMessage& m : Sent()) {
            ids.push_back(m.Id());
        }
        return ids;
    }

    // The clock starts at 1000 ms, so a login before any Advance records 1000 as its last
    // activity.
    TFakeClock clock{1000};
    TFakeUdp udp;
    TManualExecutor ui;
    // The fixed value becomes the datagram prefix and, as the dice test shows, the highest die.
    TFixedRandom random{kPrefix};
    // The tests advance it to fire the connection's ticks.
    TFakeRoomTimer* timer = nullptr;
    TRecordingNotify notify;
    std::vector<std::vector<uint8_t>> packets;
    TGiftTable gifts;
    TSealTable seals;
    std::unique_ptr<TVChatClient> client;
};

// ---- Login ----

TEST_F(VChatClientTest, LoginMessageCarriesTheFieldsOfItsLayout) {
    // Both flags land in one body byte, audio as 0x80 and the link flag as 0x08.
    client->SetAudioPresent(true);
    client->SetLinkFlag(true);
    client->RoomLogin(Param());
    const auto sent = udp.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ip, kServerIp);
    EXPECT_EQ(sent[0].port, kServerPort);
    const std::vector<uint8_t>& d = sent[0].data;
    // 16 bytes of fragment header, the 4-byte random prefix, then the 204-byte body; 4 + 204 is
    // the 208 the header states.
    ASSERT_EQ(d.size(), 16u + 4 + 204);
    // One fragment: tag, packet id (not checked), message 1, length 208, offset 0, length 208.
    EXPECT_EQ(ToHex(std::span(d).subspan(0, 4)), ToHex(Hex("00 fa ff ff")));
    EXPECT_EQ(ToHex(std::span(d).subspan(8, 8)), ToHex(Hex("01 00 d0 00 00 00 d0 00")));
    // kPrefix 0x11223344 goes out low byte first.
    EXPECT_EQ(ToHex(std::span(d).subspan(16, 4)), ToHex(Hex("44 33 22 11")));

    // Any body byte not written by put below must be zero.
    std::vector<uint8_t> expected(204, 0);
    const auto put = [&](size_t offset, std::string_view hex) {
        const std::vector<uint8_t> bytes = Hex(hex);
        std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<long>(offset));
    };
    // Each put copies its bytes to an offset in the body; text fields start with a length byte, as
    // the room password shows: 02, then the two characters of "pw".
    put(0, "e9 03 00 00"); // 1001
    put(4, "dd cc bb aa"); // the entry ticket
    put(8, "88 13 00 00"); // user id 5000
    put(53, "20 30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46"
            "   30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46");  // digest, s[32]
    put(86, "02 70 77");                                            // room password "pw"
    put(126, "0a 00 00 09");                                        // local IPv4
    put(130, "01 00 00 00");                                        // entry value
    put(134, "0c 30 30 31 41 32 42 33 43 34 44 35 45");             // MAC text, s[12]
    put(147, "10 42 46 45 42 46 42 46 46 30 30 30 39 30 36 45 41"); // machine id, s[32]
    // 0x80 | 0x08 = 0x88: bits are counted from the most significant one, as in the room switches.
    put(190, "88");                                                 // bit 0 audio, bit 4 link flag
    put(200, "0a 00 00 05");                                        // room server IPv4
    EXPECT_EQ(ToHex(std::span(d).subspan(20)), ToHex(expected));

    // The connection now waits for the answer, with the 5000 ms timer running and last activity at
    // the clock's 1000.
    EXPECT_EQ(client->State(), TRoomState::LoggingIn);
    EXPECT_FALSE(client->LoggedIn());
    EXPECT_TRUE(timer->Running());
    EXPECT_EQ(timer->IntervalMs(), 5000u);
    EXPECT_EQ(client->LastActivity(), 1000u);
}

TEST_F(VChatClientTest, SecondLoginWhileLoggingInOrInTheRoomDoesNothing) {
    client->RoomLogin(Param());
    udp.TakeSent();
    // While a login is under way, a login for user 6000 sends nothing and leaves the own id at
    // 5000.
    client->RoomLogin(Param(6000));
    EXPECT_TRUE(udp.TakeSent().empty());
    EXPECT_EQ(client->OwnId(), kOwnId);

    Deliver(LoginAnswer(User(kOwnId)));
    udp.TakeSent();
    // The same holds once the client is in the room.
    client->RoomLogin(Param(6000));
    EXPECT_TRUE(udp.TakeSent().empty());
    EXPECT_EQ(client->State(), TRoomState::InRoom);
}

TEST_F(VChatClientTest, RefusedLoginKeepsTheRefusalTextAndStops) {
    const struct {
        uint8_t result;
        const char* text;
    } cases[] = {
        {1, "登陆号码或密码错误"},
        {7, "未超过限定时间不能进入被请出的房间"},
        {14, "您被禁止进入任何房间"},
        {15, "未知错误"},
        {255, "未知错误"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.result));
        // A fresh connection for each result code, since a failed login stays Failed.
        Reset();
        client->RoomLogin(Param());
        Deliver(TFakeRoomServer::LoginAnswer(kOwnId, 0, c.result, 0, TRoom{}, TAccount{},
                                             TFakeRoomServer::Slots(), TFakeRoomServer::Live()));
        EXPECT_EQ(client->State(), TRoomState::Failed);
        EXPECT_FALSE(client->LoggedIn());
        // Codes 15 and 255 both get the same fallback text.
        EXPECT_EQ(client->ErrorText(), c.text);
        EXPECT_FALSE(timer->Running());
        // A refusal posts nothing to the window; it stops the timer and keeps the text.
        EXPECT_TRUE(notify.events.empty());
        ASSERT_EQ(packets.size(), 1u); // the room window sees the answer too
        EXPECT_EQ(GetU32(packets[0].data()), ROOM_CMD_LOGIN_ANS);
    }
}

TEST_F(VChatClientTest, SuccessfulLoginStoresTheRoomAndAsksTheWelcomeTexts) {
    TRoom room;
    room.roomId = 4321;
    room.publicMicCount = 2;
    room.name = "大厅";
    TAccount own = User(kOwnId, 6, kRight13, 0, "我");
    client->RoomLogin(Param());
    udp.TakeSent();
    // 700 ms pass between request and answer, so login time and last activity become 1000 + 700 =
    // 1700.
    clock.Advance(700);
    Deliver(LoginAnswer(own, room));

    EXPECT_TRUE(client->LoggedIn());
    EXPECT_EQ(client->State(), TRoomState::InRoom);
    EXPECT_EQ(client->LoginKey(), kLoginKey);
    EXPECT_EQ(client->Ticket(), kTicket);
    EXPECT_EQ(client->LoginTime(), 1700u);
    EXPECT_EQ(client->LastActivity(), 1700u);
    EXPECT_EQ(client->RoomInfo().roomId, 4321u);
    EXPECT_EQ(client->RoomInfo().name, "大厅");
    const TRoomUser* me = client->GetOwnUser();
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(me->entry.nick, "我");
    EXPECT_EQ(me->entry.rights, kRight13);

    // Two public slots from 615 and 629, the live mic from 657, nobody holding them.
    const auto served = TFakeRoomServer::Slots();
    // publicMicCount 2 keeps the first two of the answer's slot channels, each with holder 0.
    ASSERT_EQ(client->SlotCount(), 2);
    ASSERT_EQ(client->Channels().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(client->Channels()[i], (TRoomChannel{served[i].relayIp, served[i].relayPort,
                                                       served[i].streamId, served[i].key, 0}));
    }
    const auto live = TFakeRoomServer::Live();
    EXPECT_EQ(client->LiveMicChannel(),
              (TRoomChannel{live.relayIp, live.relayPort, live.streamId, live.key, 0}));

    // ROOM_CMD_GET_ANNOUNCEMENT (H8 with the new ticket), reliable.
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].reliable);
    EXPECT_EQ(ToHex(sent[0].payload), ToHex(Hex("3a 04 00 00 01 00 c4 71")));

    // RN_ENTERED with 0 is the only notification a successful login posts.
    EXPECT_EQ(notify.events, std::vector<TEvent>{TRecordingNotify::Notify(RN_ENTERED, 0)});
    EXPECT_TRUE(timer->Running());
    ASSERT_EQ(packets.size(), 1u);
}

TEST_F(VChatClientTest, PublicMicCountAboveTheThreeChannelsOfTheAnswerIsCut) {
    TRoom room;
    room.publicMicCount = 7;
    // Seven public mics are asked for, but the answer carries three slot channels, so the slot
    // count is cut to 3 and the third channel is the server's third slot.
    Login(User(kOwnId), room);
    EXPECT_EQ(client->SlotCount(), 3);
    ASSERT_EQ(client->Channels().size(), 3u);
    EXPECT_EQ(client->Channels()[2].streamId, TFakeRoomServer::Slots()[2].streamId);
}

TEST_F(VChatClientTest, OnlyTheAnswerToALoginUnderWayCounts) {
    // A second answer in the room enters nothing twice.
    Login(User(kOwnId));
    // A second answer while in the room posts nothing and sends nothing.
    Deliver(LoginAnswer(User(kOwnId)));
    EXPECT_TRUE(notify.events.empty());
    EXPECT_TRUE(Sent().empty());
    // A late answer after the time-out does not revive the connection.
    Reset();
    client->RoomLogin(Param());
    // 30000 ms of ticks end the login, as in the time-out test below; the late answer then changes
    // neither the state nor the error text.
    timer->Advance(30000);
    ASSERT_EQ(client->State(), TRoomState::Failed);
    Deliver(LoginAnswer(User(kOwnId)));
    EXPECT_EQ(client->State(), TRoomState::Failed);
    EXPECT_FALSE(client->LoggedIn());
    EXPECT_EQ(client->ErrorText(), "登陆超时");
}

// ---- The timer ----

TEST_F(VChatClientTest, LoginTimesOutOnTheSixthTick) {
    client->RoomLogin(Param());
    udp.TakeSent();
    // Ticks come every 5000 ms: by 29999 only five have fired, and the sixth at 30000 fails the
    // login.
    timer->Advance(29999);
    EXPECT_EQ(client->State(), TRoomState::LoggingIn);
    EXPECT_TRUE(Sent().empty()); // no keep-alive while logging in
    timer->Advance(1);
    EXPECT_EQ(client->State(), TRoomState::Failed);
    EXPECT_EQ(client->ErrorText(), "登陆超时");
    // A time-out stops the timer and, like a refusal, posts nothing.
    EXPECT_FALSE(timer->Running());
    EXPECT_TRUE(notify.events.empty());
}

TEST_F(VChatClientTest, KeepAliveEveryFiveSecondsToTheRoomServerAndTheSecondServer) {
    Login(User(kOwnId));
    // The first keep-alive goes on the first tick, 5000 ms after the login.
    timer->Advance(4999);
    EXPECT_TRUE(Sent().empty());
    timer->Advance(1);
    // The keep-alive is a plain datagram rather than a fragment, so it is read raw here.
    auto sent = udp.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ip, kServerIp);
    EXPECT_EQ(sent[0].port, kServerPort);
    // Plain: prefix, 1004, ticket, own id, login key.
    EXPECT_EQ(ToHex(sent[0].data),
              ToHex(Hex("44 33 22 11 ec 03 00 00 01 00 c4 71 88 13 00 00 01 00 00 4b")));
    // The login happened at 1000, so the tick 5000 ms later is 6000.
    EXPECT_EQ(client->LastKeepAliveTime(), 6000u);

    // The second server: a keep-alive at once, then one to each server every tick.
    Deliver(TFakeRoomServer::SecondServer(6100));
    EXPECT_EQ(client->SecondServerIp(), kServerIp);
    EXPECT_EQ(client->SecondServerPort(), 6100);
    sent = udp.TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].port, 6100);
    EXPECT_EQ(ToHex(sent[1].data), ToHex(sent[0].data));
    // After that each tick sends two plain keep-alives, the room server's first.
    timer->Advance(5000);
    const auto ids = Sent();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0].port, kServerPort);
    EXPECT_EQ(ids[1].port, 6100);
    EXPECT_EQ(ids[1].Id(), ROOM_CMD_KEEP_ALIVE);
    EXPECT_FALSE(ids[1].reliable);
}

TEST_F(VChatClientTest, SilenceOfMoreThan300SecondsAsksTheWindowToLeaveOnEveryTick) {
    Login(User(kOwnId)); // last activity 1000
    // Answered keep-alives keep the connection.
    for (int i = 0; i < 80; ++i) {
        // 80 ticks of 5000 ms, each answered, keep moving last activity to the latest answer.
        timer->Advance(5000);
        Deliver(TFakeRoomServer::KeepAliveAnswer(kOwnId));
    }
    EXPECT_TRUE(notify.events.empty());
    const uint32_t lastAnswer = clock.Now();
    EXPECT_EQ(client->LastActivity(), lastAnswer);

    // Then silence; an answer for another user does not count.
    for (int i = 0; i < 60; ++i) {
        // 60 more ticks, 300000 ms in all, bring answers only for user 5001, and these do not
        // refresh last activity.
        timer->Advance(5000);
        Deliver(TFakeRoomServer::KeepAliveAnswer(kOwnId + 1));
    }
    EXPECT_TRUE(notify.events.empty()); // exactly 300000 ms is not more than 300000
    // The next tick comes 305000 ms after the last answer, more than the 300000 limit, so the
    // window is asked to leave.
    timer->Advance(5000);
    EXPECT_EQ(notify.events, std::vector<TEvent>{TRecordingNotify::Leave(kLeaveKeepAliveTimeout)});
    // The request repeats on every tick while the silence lasts.
    timer->Advance(5000);
    EXPECT_EQ(notify.events.size(), 2u);
    // The connection goes on: still in the room and sending keep-alives.
    EXPECT_TRUE(client->LoggedIn());
    EXPECT_FALSE(Sent().empty());
}

// ---- Logout ----

TEST_F(VChatClientTest, LogoutSendsItsMessageAndEmptiesTheTables) {
    client->RoomLogout(); // not logged in: nothing
    EXPECT_TRUE(Sent().empty());
    Login(User(kOwnId));
    // Users and a mic order fill the tables that the logout must empty.
    Deliver(TFakeRoomServer::UsersIn({User(7), User(8)}));
    Deliver(TFakeRoomServer::MicOrder(TFakeRoomServer::Live(), 0, "", 0, 0, {{7, 0}}));
    client->RoomLogout();
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].reliable);
    EXPECT_EQ(ToHex(sent[0].payload),
              ToHex(Hex("eb 03 00 00 01 00 c4 71 88 13 00 00 01 00 00 4b")));
    // A logout stops the timer and returns to Idle, not Failed.
    EXPECT_FALSE(client->LoggedIn());
    EXPECT_EQ(client->State(), TRoomState::Idle);
    EXPECT_FALSE(timer->Running());
    EXPECT_EQ(client->Users().Count(), 0);
    EXPECT_TRUE(client->Channels().empty());
    EXPECT_TRUE(client->MicOrder().empty());
    EXPECT_EQ(client->LastGrabTime(), 0u);
}

TEST_F(VChatClientTest, ALoginAfterALogoutStartsAFreshSession) {
    Login(User(kOwnId));
    // State of the first session: a second server, an own mic channel, a live mic holder and a
    // permission table.
    Deliver(TFakeRoomServer::SecondServer(6100));
    Deliver(TFakeRoomServer::MicState(42, {0x0800000A, 7777, 0x1234, 0xCAFE}, true, 1));
    Deliver(TFakeRoomServer::MicOrder(TFakeRoomServer::Live(), 9, "holder", 1, 2, {{7, 0}}));
    Deliver(TFakeRoomServer::PermissionTable("6|6|0|64"));
    ASSERT_EQ(client->SecondServerPort(), 6100);
    ASSERT_EQ(client->LiveMicHolder().userId, 9u);
    client->RoomLogout();
    // The logout clears the second server at once.
    EXPECT_EQ(client->SecondServerPort(), 0);

    // The room window tries again on the same connection.
    Login(User(kOwnId));
    // The new session starts with none of the first session's servers, channels, holder,
    // permissions or grant.
    EXPECT_EQ(client->SecondServerIp(), 0u);
    EXPECT_EQ(client->SecondServerPort(), 0);
    EXPECT_EQ(client->OwnMicChannel(), TOwnMicChannel{});
    EXPECT_EQ(client->LiveMicHolder(), TLiveMicHolder{});
    EXPECT_TRUE(client->Permissions().empty());
    EXPECT_TRUE(client->PrivateMicGrant().empty());

    // Keep-alives go to the room server alone.
    timer->Advance(5000);
    // One keep-alive per tick now, to the room server only.
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].port, kServerPort);
    EXPECT_EQ(sent[0].Id(), ROOM_CMD_KEEP_ALIVE);

    // The last session's second server is heard no more: not acknowledged, not dispatched.
    Deliver(OneFragment(500, TFakeRoomServer::UsersIn({User(77)})), kServerIp, 6100);
    // Port 6100 gets no acknowledgement for its fragment, and its plain message is not dispatched,
    // so neither user appears.
    Deliver(TFakeRoomServer::UsersIn({User(78)}), kServerIp, 6100);
    EXPECT_TRUE(udp.TakeSent().empty());
    EXPECT_EQ(client->FindUser(77), nullptr);
    EXPECT_EQ(client->FindUser(78), nullptr);
}

TEST_F(VChatClientTest, OnlyItsServersGetTheirReliableMessagesAcknowledged) {
    Login(User(kOwnId));
    const std::vector<uint8_t> newcomer = TFakeRoomServer::UsersIn({User(77)});
    const struct {
        const char* name;
        uint32_t ip;
        uint16_t port;
        bool acknowledged;
    } cases[] = {
        {"room server", kServerIp, kServerPort, true},
        {"hall server (its location answer comes so)", kHallIp, kHallPort, true},
        {"other port of the room server's host", kServerIp, kServerPort + 1, false},
        {"other host, the room server's port", 0x0700000A, kServerPort, false},
        {"second server before it is known", kServerIp, 6100, false},
    };
    // Each case uses a new packet id, so no fragment repeats an earlier one.
    uint32_t packetId = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Deliver(OneFragment(packetId++, newcomer), c.ip, c.port);
        const auto sent = udp.TakeSent();
        // The hall's fragments are acknowledged even though the next test shows that its room
        // messages are not dispatched.
        ASSERT_EQ(sent.size(), c.acknowledged ? 1u : 0u);
        if (c.acknowledged) {
            // An acknowledgement is recognised by its first four bytes and goes back to the port
            // the fragment came from.
            EXPECT_EQ(GetU32(sent[0].data.data()), 0xFFFFFB00u);
            EXPECT_EQ(sent[0].port, c.port);
        }
    }
    // Once the second server is announced, its fragments are acknowledged too.
    Deliver(TFakeRoomServer::SecondServer(6100));
    udp.TakeSent();
    Deliver(OneFragment(packetId++, newcomer), kServerIp, 6100);
    EXPECT_EQ(udp.TakeSent().size(), 1u);
}

TEST_F(VChatClientTest, UnguardedRequestsReportWhetherTheirMessageWentOut) {
    const struct {
        const char* name;
        std::function<bool()> request;
        uint32_t id;
    } cases[] = {
        {"ReleaseMic", [this] { return client->ReleaseMic(); }, ROOM_CMD_RELEASE_MIC},
        {"DropPrivateMicUser", [this] { return client->DropPrivateMicUser(7, 1); },
         ROOM_CMD_DROP_PRIVATE_MIC},
        {"SetSalutatory", [this] { return client->SetSalutatory("欢迎"); },
         ROOM_CMD_SET_SALUTATORY},
        {"SetNoGiftMsg", [this] { return client->SetNoGiftMsg(kOwnId, true); },
         ROOM_CMD_NO_GIFT_MSG},
        {"ThrowDice", [this] { return client->ThrowDice(); }, ROOM_CMD_DICE},
    };
    // No room server is known before a login.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.request());
        EXPECT_TRUE(udp.TakeSent().empty());
    }
    LoginAs(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the room each call returns true and sends exactly its own command.
        EXPECT_TRUE(c.request());
        EXPECT_EQ(SentIds(), std::vector<uint32_t>{c.id});
    }
    // The socket refuses once it is closed.
    client->Socket().SetActive(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.request());
        EXPECT_TRUE(udp.TakeSent().empty());
    }
}

TEST_F(VChatClientTest, DestroyingALoggedInConnectionLogsOut) {
    Login(User(kOwnId));
    // Destruction sends ROOM_CMD_LOGOUT, which the fake socket still holds afterwards.
    client.reset();
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Id(), ROOM_CMD_LOGOUT);
}

// ---- The receive path ----

TEST_F(VChatClientTest, DatagramsCountOnlyFromTheServersOfTheConnection) {
    Login(User(kOwnId));
    const std::vector<uint8_t> newcomer = TFakeRoomServer::UsersIn({User(77)});
    // A 93-byte message with id 30004 stands for the hall's location answer, the only message the
    // hall server is heard for.
    std::vector<uint8_t> locateAnswer(93, 0); // ROOM_CMD_HALL_LOCATE_ANS
    PutU32(locateAnswer.data(), 30004);
    const struct {
        const char* name;
        uint32_t ip;
        uint16_t port;
        std::vector<uint8_t> message;
        bool counts;
    } cases[] = {
        {"other port of the room server's host", kServerIp, kServerPort + 1, newcomer, false},
        {"other host, the room server's port", 0x0700000A, kServerPort, newcomer, false},
        {"hall server, a room message", kHallIp, kHallPort, newcomer, false},
        {"second server before it is known", kServerIp, 6100, newcomer, false},
        {"hall server, its location answer", kHallIp, kHallPort, locateAnswer, true},
        {"room server", kServerIp, kServerPort, newcomer, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        packets.clear();
        // User 77 is removed before each case, so only a message accepted in that case can add it.
        client->RemoveUser(77);
        Deliver(c.message, c.ip, c.port);
        EXPECT_EQ(packets.size(), c.counts ? 1u : 0u);
        // Only the newcomer message can add user 77; the location answer counts but leaves the
        // users alone.
        EXPECT_EQ(client->FindUser(77) != nullptr, c.counts && c.message == newcomer);
    }
    // Once announced, the second server counts.
    Deliver(TFakeRoomServer::SecondServer(6100));
    client->RemoveUser(77);
    Deliver(newcomer, kServerIp, 6100);
    EXPECT_NE(client->FindUser(77), nullptr);
}

TEST_F(VChatClientTest, EveryMessageReachesTheWindowInOrderAfterTheConnectionsHandler) {
    Login(User(kOwnId));
    std::vector<std::pair<uint32_t, const TRoomUser*>> seen;
    client->OnPacket = [&](const uint8_t* data, size_t length) {
        packets.emplace_back(data, data + length);
        // Records each message's id and whether user 77 is already in the table when the window
        // sees it.
        seen.push_back({GetU32(data), client->FindUser(77)});
    };
    // Three bytes cannot hold a command id, so the datagram reaches nobody.
    udp.Inject(kServerIp, kServerPort, Hex("01 02 03")); // 3 bytes: dropped
    udp.Inject(kServerIp, kServerPort, TFakeRoomServer::UsersIn({User(77)}));
    // Id 4000 goes to the window inside Inject, ahead of the messages still waiting in the queue.
    udp.Inject(kServerIp, kServerPort, Hex("a0 0f 00 00 09")); // 4000: at once, past the queue
    udp.Inject(kServerIp, kServerPort, Hex("39 30 00 00 ff")); // unknown id
    std::vector<uint8_t> shortUsers = TFakeRoomServer::UsersIn({User(78)});
    shortUsers.pop_back();
    // One byte short, the users message is queued and reaches the window, but no handler adds user
    // 78.
    udp.Inject(kServerIp, kServerPort, shortUsers); // wrong length: no handler
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(ToHex(packets[0]), ToHex(Hex("a0 0f 00 00 09")));
    // Three calls wait: the newcomer, the unknown id and the short users message.
    EXPECT_EQ(client->Queue().Count(), 3u);
    while (client->Queue().DoCall()) {
    }
    // seen[0] is the id 4000 message, delivered before the queue ran.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].first, ROOM_CMD_USERS_IN);
    EXPECT_NE(seen[1].second, nullptr); // the table was updated before the window saw it
    EXPECT_EQ(seen[2].first, 12345u);
    EXPECT_EQ(seen[3].first, ROOM_CMD_USERS_IN);
    EXPECT_EQ(client->FindUser(78), nullptr);
}

TEST_F(VChatClientTest, AFailingWindowHandlerDoesNotStopTheNextMessage) {
    Login(User(kOwnId));
    int calls = 0;
    client->OnPacket = [&](const uint8_t*, size_t) {
        if (++calls == 1) {
            throw std::runtime_error("window");
        }
    };
    // The first window call throws, yet the next message still reaches its handler and the window.
    Deliver(TFakeRoomServer::UserOut(7));
    Deliver(TFakeRoomServer::UsersIn({User(9)}));
    EXPECT_EQ(calls, 2);
    EXPECT_NE(client->FindUser(9), nullptr);
}

// ---- Handlers ----

TEST_F(VChatClientTest, UsersInAddsOrOverwritesAndKeepsTheLocalFields) {
    Login(User(kOwnId));
    // An empty list is 10 bytes and each user adds 200, so one user with an extra byte, 211, is
    // refused whole.
    std::vector<uint8_t> none = TFakeRoomServer::UsersIn({});
    ASSERT_EQ(none.size(), 10u);
    Deliver(none);
    // The one user is the own user.
    EXPECT_EQ(client->Users().Count(), 1);
    std::vector<uint8_t> oneTooLong = TFakeRoomServer::UsersIn({User(7)});
    oneTooLong.push_back(0); // 211 bytes for n = 1: ignored
    Deliver(oneTooLong);
    EXPECT_EQ(client->FindUser(7), nullptr);

    Deliver(TFakeRoomServer::UsersIn({User(7, 6, 0, 0, "甲"), User(8)}));
    ASSERT_NE(client->FindUser(7), nullptr);
    EXPECT_EQ(client->FindUser(7)->entry.nick, "甲");
    // privateMicRequest is kept by the client rather than sent by the server, and it survives the
    // overwrite below.
    client->FindUser(7)->privateMicRequest = 1;
    Deliver(TFakeRoomServer::UsersIn({User(7, 6, 0, 0, "乙")}));
    EXPECT_EQ(client->FindUser(7)->entry.nick, "乙");
    EXPECT_EQ(client->FindUser(7)->privateMicRequest, 1);
    // The own user, 7 and 8.
    EXPECT_EQ(client->Users().Count(), 3);

    // Departures are the window's to apply.
    Deliver(TFakeRoomServer::UserOut(8));
    // UserOut only reaches the window; the user stays in the table until the window calls
    // RemoveUser.
    EXPECT_NE(client->FindUser(8), nullptr);
    client->RemoveUser(8);
    EXPECT_EQ(client->FindUser(8), nullptr);
}

TEST_F(VChatClientTest, UserStateReplacesTheBlockAndTheRightsOnlyWithTheMarker) {
    Login(User(kOwnId));
    TAccount other = User(7, 6, kRight13);
    other.micState = 1;
    Deliver(TFakeRoomServer::UsersIn({other}));
    std::array<uint8_t, 10> hidden{};
    hidden[0] = 0x08; // bit 4
    // Without rights in the message the state block and the flags change while the rights stay
    // kRight13.
    Deliver(TFakeRoomServer::UserState(7, 3, 4, std::nullopt, hidden));
    const TRoomUser* u = client->FindUser(7);
    EXPECT_EQ(u->entry.state.micState, 3);
    EXPECT_EQ(u->entry.state.roomRole, 4);
    EXPECT_EQ(u->entry.state.flags, hidden);
    EXPECT_EQ(u->entry.rights, kRight13);
    // previousHidden is the hidden bit of the state before this message, 0 here.
    EXPECT_EQ(u->previousHidden, 0);
    // PreviousMicState is the mic state the user had before, 1 from the account.
    EXPECT_EQ(client->PreviousMicState(), 1);

    // With rights present they replace the old ones; the hidden flag set before now shows as 1 and
    // the previous mic state as 3.
    Deliver(TFakeRoomServer::UserState(7, 0, 0, kRight22, {}));
    EXPECT_EQ(u->entry.rights, kRight22);
    EXPECT_EQ(u->previousHidden, 1);
    EXPECT_EQ(client->PreviousMicState(), 3);
    // An unknown user is skipped.
    Deliver(TFakeRoomServer::UserState(99, 1, 0, kRight22, {}));
    // User 99 is unknown, so the previous mic state stays 3.
    EXPECT_EQ(client->PreviousMicState(), 3);
}

TEST_F(VChatClientTest, MicOrderSetsTheSlotHoldersWithinTheSlotCount) {
    TRoom room;
    room.publicMicCount = 2;
    Login(User(kOwnId), room);
    const auto live = TFakeRoomServer::Live();
    // Entries pair a user with a slot: 10 holds slot 0 and 7 slot 1, 8 waits with -1, and 9's slot
    // 2 lies past the slot count of 2, so no channel takes it.
    Deliver(TFakeRoomServer::MicOrder(live, 55, "直播", 9, 3, {{7, 1}, {8, -1}, {9, 2}, {10, 0}}));
    ASSERT_EQ(client->MicOrder().size(), 4u);
    EXPECT_EQ(client->Channels()[0].holder, 10u);
    EXPECT_EQ(client->Channels()[1].holder, 7u);
    EXPECT_EQ(client->LiveMicChannel().holder, 55u);
    EXPECT_EQ(client->LiveMicHolder(), (TLiveMicHolder{55, "直播", 9, 3}));
    EXPECT_EQ(notify.events, std::vector<TEvent>{TRecordingNotify::Notify(RN_MIC_ORDER, 0)});

    std::vector<uint8_t> empty = TFakeRoomServer::MicOrder(live, 0, "", 0, 0, {});
    // An empty order is 76 bytes; one byte less is ignored, so the order stays and no notification
    // is posted.
    ASSERT_EQ(empty.size(), 76u);
    std::vector<uint8_t> tooShort(empty.begin(), empty.end() - 1);
    Deliver(tooShort);
    EXPECT_EQ(client->MicOrder().size(), 4u);
    // The empty order clears both holders and notifies again.
    Deliver(empty);
    EXPECT_TRUE(client->MicOrder().empty());
    EXPECT_EQ(client->Channels()[0].holder, 0u);
    EXPECT_EQ(client->Channels()[1].holder, 0u);
    EXPECT_EQ(notify.events.size(), 2u);
}

TEST_F(VChatClientTest, OwnMicStateGrabAnswerAndPrivateGrantAreHeldAndNotified) {
    TAccount own = User(kOwnId);
    own.micState = 1;
    Login(own);
    const TFakeRoomServer::TChannel channel{0x0800000A, 7777, 0x1234, 0xCAFE};
    // The own channel takes the relay, stream and key of the message; RN_MIC_STATE is posted with
    // 1 here and with 0 for the ending message below.
    Deliver(TFakeRoomServer::MicState(42, channel, true, 1));
    EXPECT_EQ(client->OwnMicChannel(),
              (TOwnMicChannel{0x1234, 0x0800000A, 7777, 1, 42, 0xCAFE, true}));
    Deliver(TFakeRoomServer::MicState(43, TFakeRoomServer::TChannel{}, false, 0));
    // Ended: only the room value and the flag change.
    EXPECT_EQ(client->OwnMicChannel(),
              (TOwnMicChannel{0x1234, 0x0800000A, 7777, 1, 43, 0xCAFE, false}));

    std::vector<uint8_t> grab(17, 0);
    PutU32(grab.data(), ROOM_CMD_GRAB_MIC_ANS);
    Deliver(grab); // byte 9 zero: not reported
    // With byte 9 set, the answer is reported as RN_GRAB_MIC_RESULT with 1.
    grab[9] = 1;
    Deliver(grab);

    // The 35-byte private mic answer is kept whole, and its key is read from offset 31.
    std::vector<uint8_t> grant(35, 0);
    PutU32(grant.data(), ROOM_CMD_PRIVATE_MIC_ANSWER);
    PutU32(grant.data() + 8, 7);
    grant[20] = 1;
    PutU32(grant.data() + 31, 0xBEEF);
    Deliver(grant);
    EXPECT_EQ(client->PrivateMicGrant(), grant);
    EXPECT_EQ(client->PrivateMicGrantFields().key, 0xBEEFu);

    EXPECT_EQ(notify.events,
              (std::vector<TEvent>{TRecordingNotify::Notify(RN_MIC_STATE, 1),
                                   TRecordingNotify::Notify(RN_MIC_STATE, 0),
                                   TRecordingNotify::Notify(RN_GRAB_MIC_RESULT, 1),
                                   TRecordingNotify::Notify(RN_PRIVATE_MIC_GRANTED, 0)}));
}

TEST_F(VChatClientTest, RoomInformationAndItsChangeAnswerAreNotified) {
    Login(User(kOwnId));
    TRoom changed;
    changed.name = "新名字";
    changed.chatIntervalMs = 3000;
    // The notice's number 8 becomes the notification value.
    Deliver(TFakeRoomServer::RoomInfoNotice(8, changed));
    EXPECT_EQ(client->RoomInfo().name, "新名字");
    EXPECT_EQ(client->RoomInfo().chatIntervalMs, 3000u);
    // The set-room-info answer is judged by its last byte: zero notifies 1, and 5 notifies 0.
    Deliver(Hex("26 04 00 00 00 00 00 00 00"));
    Deliver(Hex("26 04 00 00 00 00 00 00 05"));
    EXPECT_EQ(notify.events,
              (std::vector<TEvent>{TRecordingNotify::Notify(RN_ROOM_INFO, 8),
                                   TRecordingNotify::Notify(RN_SET_ROOM_INFO_RESULT, 1),
                                   TRecordingNotify::Notify(RN_SET_ROOM_INFO_RESULT, 0)}));
}

TEST_F(VChatClientTest, AccountRightsUpdateAndSealChangeTouchOnlyKnownUsers) {
    Login(User(kOwnId, 6, kRight25));
    Deliver(TFakeRoomServer::UsersIn({User(7, 6, kRight26)}));
    // Coins change only for the own user; user 7's account message is not applied.
    Deliver(TFakeRoomServer::Account(kOwnId, 888, 5));
    Deliver(TFakeRoomServer::Account(7, 999, 5));
    EXPECT_EQ(client->GetOwnUser()->entry.coins, 888);
    EXPECT_EQ(client->FindUser(7)->entry.coins, 0);

    // The own user loses 25, user 7 loses 26 and gains 25; nobody gains 26.
    Deliver(TFakeRoomServer::RightsUpdate(kOwnId, 7, 7, 0));
    EXPECT_EQ(client->GetOwnUser()->entry.rights, 0u);
    EXPECT_EQ(client->FindUser(7)->entry.rights, kRight25);
    // Of these ids only kOwnId is in the room, and it ends with right 26 alone.
    Deliver(TFakeRoomServer::RightsUpdate(0, 0, 12345, kOwnId));
    EXPECT_EQ(client->GetOwnUser()->entry.rights, kRight26);

    Deliver(TFakeRoomServer::SealChange(7, 3));
    // A seal change for unknown user 99 is ignored.
    Deliver(TFakeRoomServer::SealChange(99, 3));
    EXPECT_EQ(client->FindUser(7)->entry.sealId, 3u);
}

TEST(PermissionLinesTest, FourDecimalIntegersPerLineInEitherFormEachBadLineDroppedAlone) {
    const struct {
        const char* text;
        std::vector<TPermissionEntry> entries;
    } cases[] = {
        {"", {}},
        {"3|4|70|2", {{3, 4, 70, 2}}},
        {"3|4|70|2\r\n6|6|0|-1\r\n", {{3, 4, 70, 2}, {6, 6, 0, -1}}},
        {"3|4|70|2\n6|6|0|1\r6|0|1|1", {{3, 4, 70, 2}, {6, 6, 0, 1}, {6, 0, 1, 1}}},
        // Every field ended by "|", as a field reader takes them.
        {"3|4|70|2|\r\n6|6|0|-1|\r\n", {{3, 4, 70, 2}, {6, 6, 0, -1}}},
        {"3|4|70|2|\r\n6|6|0|1", {{3, 4, 70, 2}, {6, 6, 0, 1}}},
        // Blanks and tabs around the numbers and the line.
        {" 3 | 4 |\t70\t| 2 ", {{3, 4, 70, 2}}},
        {"  3|4|70|2|  \r\n", {{3, 4, 70, 2}}},
        // Blank lines are skipped.
        {"3|4|70|2\r\n\r\n6|6|0|1", {{3, 4, 70, 2}, {6, 6, 0, 1}}},
        {"\r\n \r\n\t\r\n3|4|70|2|\r\n\r\n", {{3, 4, 70, 2}}},
        // A malformed line goes alone.
        {"3|4|70|2\r\nx|1|1|1\r\n6|6|0|1", {{3, 4, 70, 2}, {6, 6, 0, 1}}},
        {"3|4|70\r\n6|6|0|1", {{6, 6, 0, 1}}},
        {"3|4|70|2|9\r\n6|6|0|1|", {{6, 6, 0, 1}}},
        {"3|4|70|2||\r\n|3|4|70|2\r\n3|4||70|2", {}},
        {"3|4|7 0|2\r\n3|4|+70|2\r\n3|4|0x46|2", {}},
        {"3|4|99999999999|2\r\n6|6|0|1", {{6, 6, 0, 1}}},
    };
    // Each case lists the entries kept, in order; a line with a missing, extra or empty field, a
    // sign, a hex value, a space inside a number or a value too big for int32 is dropped while the
    // lines around it stay.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParsePermissionLines(c.text), c.entries);
    }
    // Keys are decimal text built from the two levels; "3|4|..." is stored under 13004 and
    // "6|9|..." under 16009.
    EXPECT_EQ(PermissionKey(3, 4), "13004");
    EXPECT_EQ(PermissionKey(6, 21), "160021");
}

TEST_F(VChatClientTest, CanActOnLooksUpTheLevelsAndTakesTheFieldOfTheActorsRole) {
    Login(User(kOwnId, 6, 0, 1)); // the owner counts as level 3
    // User 7, group 9 with role 2, is the vice owner at level 4; user 8 is a plain group 6 user.
    Deliver(TFakeRoomServer::UsersIn({User(7, 9, 0, 2), User(8, 6, 0, 0)}));
    // Fields are actor level, target level, c and d: the owner on level 4 gets kAct1 in field c,
    // while 3|6 has c 0 and d kAct1.
    Deliver(TFakeRoomServer::PermissionTable("3|4|" + std::to_string(kAct1) + "|0\r\n3|6|0|" +
                                             std::to_string(kAct1)));
    ASSERT_EQ(client->Permissions().size(), 2u);
    EXPECT_EQ(client->Permissions().count("13004"), 1u);
    // Owner on vice owner (level 4): key 13004, field c.
    EXPECT_TRUE(client->CanActOn(kOwnId, 7, 1));
    EXPECT_FALSE(client->CanActOn(kOwnId, 7, 2));
    // Owner on a user of group 6: field c is 0.
    EXPECT_FALSE(client->CanActOn(kOwnId, 8, 1));
    // No entry for the key, or no record.
    EXPECT_FALSE(client->CanActOn(7, 8, 1));
    EXPECT_FALSE(client->CanActOn(kOwnId, 99, 1));

    // A manager acting (role 3, group 6, level 6) takes field d.
    Deliver(TFakeRoomServer::UserState(kOwnId, 0, 3, std::nullopt, {}));
    Deliver(TFakeRoomServer::PermissionTable("6|6|0|" + std::to_string(kAct1)));
    EXPECT_EQ(client->Permissions().size(), 1u); // the old entries are gone
    EXPECT_TRUE(client->CanActOn(kOwnId, 8, 1));
    // A bad line costs only itself.
    Deliver(TFakeRoomServer::PermissionTable("6|6|0|64|\r\nbad\r\n\r\n 6 | 9 | 0 | 64 |"));
    EXPECT_EQ(client->Permissions().size(), 2u);
    EXPECT_EQ(client->Permissions().count("16009"), 1u);
}

// ---- Lookups ----

TEST_F(VChatClientTest, DisplayNamesComeFromTheTableTheLiveMicOrTheId) {
    EXPECT_EQ(client->GetUserDisplayName(kOwnId, true), ""); // nothing before the login
    Login(User(kOwnId, 6, 0, 0, "我"));
    // User 55 is not in the table; its name comes from the live mic holder.
    Deliver(TFakeRoomServer::MicOrder(TFakeRoomServer::Live(), 55, "主播", 0, 0, {}));
    EXPECT_EQ(client->GetUserDisplayName(kOwnId, false), "我");
    EXPECT_EQ(client->GetUserDisplayName(kOwnId, true), "我(5000)");
    EXPECT_EQ(client->GetUserDisplayName(55, true), "主播(55)");
    // An unknown user shows its id, and the id again in brackets when that is asked for.
    EXPECT_EQ(client->GetUserDisplayName(123, false), "123");
    EXPECT_EQ(client->GetUserDisplayName(123, true), "123(123)");
    EXPECT_EQ(client->GetGift(7)->name, "花");
    EXPECT_FALSE(client->GetGift(8).has_value());
}

// ---- Requests ----

TEST_F(VChatClientTest, ChatLineGoesOutAsAPlainDatagramInItsLayout) {
    // Group 7 keeps the new-user limits out of the way.
    LoginAs(0, 7);
    TChatFont font;
    font.name = "Arial";
    font.size = 12;
    font.color = 0x00FF0000;
    font.style = 5;
    // An empty result means the line went out.
    EXPECT_EQ(client->SendChat(0, "hi", 1, 0, kChatLine, font), "");
    const auto sent = udp.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ToHex(sent[0].data), ToHex(Hex("44 33 22 11"                 // random prefix
                                             "12 04 00 00"                 // 1042
                                             "01 00 c4 71"                 // ticket
                                             "00 0c"                       // kind 0, size 12
                                             "00 00 ff 00 05"              // colour, style
                                             "88 13 00 00"                 // own id
                                             "01 00 00 4b"                 // login key
                                             "00 00 00 00"                 // everybody
                                             "01 00"                       // public, 0
                                             "08 00 00 00"                 // length
                                             "41 72 69 61 6c 7c 68 69"))); // "Arial|hi"
    // The send time starts the chat interval.
    EXPECT_EQ(client->LastChatTime(), clock.Now());

    // The loudspeaker line starts with the nick and the font; target and flags as given.
    EXPECT_EQ(client->SendChat(9, "x", 1, 2, kChatSpeaker, font), "");
    std::vector<uint8_t> payload = Sent()[0].payload;
    ASSERT_EQ(payload.size(), 43u);
    EXPECT_EQ(ToHex(std::span(payload).subspan(23)),
              ToHex(Hex("09 00 00 00 01 02 0a 00 00 00 6d 65 2a 41 72 69 61 6c 7c 78")));
    // A kind 1 announcement goes to everybody, whatever the target.
    client->GetOwnUser()->entry.rights = kRight24;
    EXPECT_EQ(client->SendChat(9, "x", 0, 0, kChatAnnouncement, font), "");
    payload = Sent()[0].payload;
    // The target field is 0 although 9 was given, and the text is the bare "x", without the font
    // name.
    EXPECT_EQ(ToHex(std::span(payload).subspan(23, 5)), ToHex(Hex("00 00 00 00 01")));
    EXPECT_EQ(ToHex(std::span(payload).subspan(33)), ToHex(Hex("78")));
}

TEST_F(VChatClientTest, ChatRefusalsFollowTheKindTheRightsAndTheRoomSwitches) {
    const std::string newUserText =
        "您当前不是注册用户限制2分钟发言，需要<a href=\"http://pay.example/r.aspx?a=1&amp;b=2\" "
        "target=\"_blank\">升级到VIP</a>才能无限制发言哦";
    const struct {
        const char* name;
        bool loggedIn;
        uint8_t group;
        uint32_t rights;
        uint8_t switches0; // room switches byte 0: 0x80 no public chat, 0x40 no private chat
        uint32_t chatIntervalMs;
        bool lineBefore; // a line sent right after the login
        uint32_t afterMs;
        uint8_t kind;
        uint8_t publicFlag;
        const char* text;
        std::string expected;
    } cases[] = {
        {"not logged in", false, 7, 0, 0, 0, false, 0, kChatLine, 1, "a", "未登陆"},
        {"empty text", true, 7, 0, 0, 0, false, 0, kChatLine, 1, "", "消息内容不能为空"},
        {"new registered user, public", true, 6, 0, 0, 0, false, 119999, kChatLine, 1, "a",
         newUserText},
        {"guest, public", true, 0, 0, 0, 0, false, 0, kChatLine, 1, "a", newUserText},
        {"new user after two minutes", true, 6, 0, 0, 0, false, 120000, kChatLine, 1, "a", ""},
        {"new user, whisper", true, 6, 0, 0, 0, false, 0, kChatLine, 0, "a", ""},
        {"other group, public", true, 7, 0, 0, 0, false, 0, kChatLine, 1, "a", ""},
        {"public chat off", true, 7, 0, 0x80, 0, false, 0, kChatLine, 1, "a", "公聊频道已被禁止"},
        {"public chat off, whisper", true, 7, 0, 0x80, 0, false, 0, kChatLine, 0, "a", ""},
        {"private chat off", true, 7, 0, 0x40, 0, false, 0, kChatLine, 0, "a", "私聊频道已被禁止"},
        {"too fast", true, 7, 0, 0, 3000, true, 2999, kChatLine, 1, "a", "发言太快"},
        {"interval passed", true, 7, 0, 0, 3000, true, 3000, kChatLine, 1, "a", ""},
        {"first line, no interval yet", true, 7, 0, 0, 3000, false, 0, kChatLine, 1, "a", ""},
        {"right 18 ignores the limits", true, 6, kRight18, 0xC0, 3000, true, 0, kChatLine, 1, "a",
         ""},
        {"loudspeaker: no further check", true, 0, 0, 0xC0, 3000, true, 0, kChatSpeaker, 1, "a",
         ""},
        {"announcement without right 24", true, 7, 0, 0, 0, false, 0, kChatAnnouncement, 1, "a",
         "权限不足"},
        {"announcement with right 24", true, 7, kRight24, 0, 0, false, 0, kChatAnnouncement, 1, "a",
         ""},
        {"kind 2 without right 1", true, 7, kRight24, 0, 0, false, 0, kChatSystem, 1, "a",
         "权限不足"},
        {"kind 2 with right 1", true, 7, kRight1, 0, 0, false, 0, kChatSystem, 1, "a", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        if (c.loggedIn) {
            TRoom room;
            room.switches = {c.switches0, 0};
            room.chatIntervalMs = c.chatIntervalMs;
            LoginAs(c.rights, c.group, 0, room);
        }
        if (c.lineBefore) {
            // Sent by a user for whom the limits do not apply, to start the interval.
            const uint32_t rights = client->GetOwnUser()->entry.rights;
            client->GetOwnUser()->entry.rights = kRight18;
            ASSERT_EQ(client->SendChat(0, "x", 1, 0, kChatLine, TChatFont{}), "");
            client->GetOwnUser()->entry.rights = rights;
            udp.TakeSent();
        }
        // afterMs counts from the login or from the line before: with a 3000 ms interval, 2999 is
        // refused and 3000 passes.
        clock.Advance(c.afterMs);
        EXPECT_EQ(client->SendChat(0, c.text, c.publicFlag, 0, c.kind, TChatFont{}), c.expected);
        // A refusal sends nothing, and an accepted line sends one datagram.
        EXPECT_EQ(udp.TakeSent().size(), c.expected.empty() ? 1u : 0u);
    }
}

TEST_F(VChatClientTest, GrabMicHonoursTheRoomSwitchAndTheGrabInterval) {
    EXPECT_EQ(client->GrabMic(), "未登陆");
    TRoom room;
    room.switches = {0x10, 0}; // bit 3: no grabbing
    LoginAs(0, 6, 0, room);
    EXPECT_EQ(client->GrabMic(), "房间当前设定为禁止抢麦");
    EXPECT_TRUE(Sent().empty());

    Reset();
    room.switches = {0x10, 0};
    room.grabIntervalMs = 10000;
    // Right 18 overrides the no-grab switch.
    LoginAs(kRight18, 6, 0, room);
    EXPECT_EQ(client->GrabMic(), "");
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].reliable);
    EXPECT_EQ(ToHex(sent[0].payload),
              ToHex(Hex("ef 07 00 00 01 00 c4 71 88 13 00 00 01 00 00 4b 01")));
    EXPECT_EQ(client->LastGrabTime(), clock.Now());
    clock.Advance(2500);
    // 2500 ms into a 10000 ms interval, 7500 ms remain and the text shows 7, whole seconds rounded
    // down; after 9999 ms only 1 ms remains and it shows 0.
    EXPECT_EQ(client->GrabMic(), "您7秒后才能再次抢麦");
    clock.Advance(7499);
    EXPECT_EQ(client->GrabMic(), "您0秒后才能再次抢麦");
    EXPECT_TRUE(Sent().empty());
    clock.Advance(1);
    // At exactly 10000 ms the grab goes out.
    EXPECT_EQ(client->GrabMic(), "");
}

TEST_F(VChatClientTest, PrivateMicRequestsNeedTheirRightsAndMicStates) {
    EXPECT_EQ(client->OpenPrivateMic(kMicPrivateVip), "未登陆");
    EXPECT_EQ(client->RequestHallMic(), "未登陆");
    EXPECT_EQ(client->RecvPrivateMic(7), "未登陆");
    LoginAs(0);
    // Opening a private mic needs right 13.
    EXPECT_EQ(client->OpenPrivateMic(kMicPrivateVip), "您没有权限开启私麦");
    // With an own mic state of 0 an answer is refused.
    EXPECT_FALSE(client->AnswerPrivateMic(7, true)); // own mic state 0
    TAccount open = User(7);
    open.micState = 3;
    TAccount live = User(8);
    live.micState = 2;
    Deliver(TFakeRoomServer::UsersIn({open, live}));
    // Receiving needs the other user at mic state 3; state 2 and unknown users are refused.
    EXPECT_EQ(client->RecvPrivateMic(8), "该用户尚未开启私麦");
    EXPECT_EQ(client->RecvPrivateMic(99), "该用户尚未开启私麦");
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(client->RecvPrivateMic(7), "");
    EXPECT_EQ(ToHex(Sent()[0].payload),
              ToHex(Hex("36 08 00 00 01 00 c4 71 88 13 00 00 01 00 00 4b 07 00 00 00")));
    EXPECT_EQ(client->RequestHallMic(), "");
    // The hall mic request ends with kMicLive.
    EXPECT_EQ(Sent()[0].payload.back(), kMicLive);

    client->GetOwnUser()->entry.rights = kRight13;
    client->GetOwnUser()->entry.state.micState = 3;
    // With right 13 and own mic state 3 both the opening and the answer go out.
    EXPECT_EQ(client->OpenPrivateMic(kMicPrivateVip), "");
    EXPECT_EQ(Sent()[0].payload.back(), kMicPrivateVip);
    EXPECT_TRUE(client->AnswerPrivateMic(7, true));
    EXPECT_EQ(ToHex(Sent()[0].payload),
              ToHex(Hex("37 08 00 00 01 00 c4 71 88 13 00 00 01 00 00 4b 07 00 00 00 01"
                        "00 00 00 00 00 00 00 00 00 00 00 00 00 00")));
}

TEST_F(VChatClientTest, GiftCheerAndSealRefusalsComeInTheirOrder) {
    TRoom room;
    room.giftIntervalMs = 5000;
    // Each setup logs in again with user 7, the guest kGuest, and user 9, who already carries seal
    // 3.
    const auto setup = [&](uint32_t own, uint8_t switches0 = 0) {
        Reset();
        room.switches = {switches0, 0};
        Login(User(own, 6, 0, 0, "me"), room);
        TAccount sealed = User(9);
        sealed.sealId = 3;
        Deliver(TFakeRoomServer::UsersIn({User(7), User(kGuest, 0), sealed}));
    };
    setup(kOwnId);
    // A count of 0 sends nothing and returns no text.
    EXPECT_EQ(client->GiveGift(7, 7, 0, "", 5), "");
    EXPECT_TRUE(Sent().empty());
    // Receiver checks come first: an unknown user, then a guest, then an unknown gift or seal.
    EXPECT_EQ(client->GiveGift(99, 7, 1, "", 5), "请先选择赠送的玩家");
    EXPECT_EQ(client->GiveGift(kGuest, 7, 1, "", 5), "不能赠送礼品给游客");
    EXPECT_EQ(client->GiveGift(7, 8, 1, "", 5), "物品不存在");
    EXPECT_EQ(client->GiveSeal(99, 3, 0), "请先选择赠送的玩家");
    EXPECT_EQ(client->GiveSeal(9, 3, 0), "此人已经有印章，请先清除印章");
    EXPECT_EQ(client->GiveSeal(kGuest, 3, 0), "不能赠送礼品给游客");
    EXPECT_EQ(client->GiveSeal(7, 4, 0), "印章不存在");
    EXPECT_EQ(client->CancelSeal(99, 3, 0), "请先选择清除的玩家");
    EXPECT_EQ(client->CancelSeal(9, 4, 0), "印章不存在");
    EXPECT_EQ(client->Acclaim(kGuest), "不能对游客喝彩");
    EXPECT_TRUE(Sent().empty());

    // A gift starts the interval; a single gift ignores it, more than one waits.
    EXPECT_EQ(client->GiveGift(7, 7, 1, "祝福", 5), "");
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload.size(), 70u);
    EXPECT_EQ(ToHex(std::span(sent[0].payload).subspan(16, 16)),
              ToHex(Hex("07 00 00 00 05 07 00 00 00 01 00 00 00 04 d7 a3")));
    EXPECT_EQ(client->GiveGift(7, 7, 1, "", 5), "");
    EXPECT_EQ(client->GiveGift(7, 7, 2, "", 5), "间隔时间未到，请稍候……");
    EXPECT_EQ(client->Acclaim(7), "间隔时间未到，请稍候……");
    // 5000 ms later the interval opened by the first gift has run out.
    clock.Advance(5000);
    EXPECT_EQ(client->GiveGift(7, 7, 2, "", 5), "");
    clock.Advance(5000);
    EXPECT_EQ(client->Acclaim(7), "");
    EXPECT_EQ(client->GiveSeal(7, 3, 1), "");
    EXPECT_EQ(client->CancelSeal(9, 3, 1), "");
    EXPECT_EQ(SentIds(),
              (std::vector<uint32_t>{ROOM_CMD_GIVE_GIFT, ROOM_CMD_GIVE_GIFT, ROOM_CMD_ACCLAIM,
                                     ROOM_CMD_GIVE_SEAL, ROOM_CMD_CANCEL_SEAL}));

    // kGuest + 5 is a guest sender, refused before any receiver check.
    setup(kGuest + 5);
    EXPECT_EQ(client->GiveGift(7, 7, 1, "", 5), "游客不能赠送礼品");
    EXPECT_EQ(client->GiveSeal(7, 3, 0), "游客不能赠送礼品");
    EXPECT_EQ(client->Acclaim(7), "游客不能发送喝彩信息");
    setup(kOwnId, 0x20); // bit 2: no cheers
    EXPECT_EQ(client->Acclaim(7), "房间当前设置为禁止喝彩");
    EXPECT_TRUE(Sent().empty());
}

TEST_F(VChatClientTest, ManagementRequestsNeedThePermissionOfTheirAction) {
    const auto setup = [&](int32_t actions) {
        Reset();
        LoginAs(0, 6, kRoleManager); // level 6, field d
        // User 8 is already a temporary manager.
        TAccount temp = User(8, 6, 0, kRoleTempManager);
        Deliver(TFakeRoomServer::UsersIn({User(7), temp, User(9)}));
        // The only entry is manager on user, 6|6, with the case's actions in field d.
        Deliver(TFakeRoomServer::PermissionTable("6|6|0|" + std::to_string(actions)));
        // 7 waits in the mic order, 9 holds slot 0.
        Deliver(TFakeRoomServer::MicOrder(TFakeRoomServer::Live(), 0, "", 0, 0, {{7, -1}, {9, 0}}));
        udp.TakeSent();
    };
    const struct {
        const char* name;
        int32_t actions;
        std::function<bool(TVChatClient&)> call;
        bool sent;
    } cases[] = {
        {"kick without action 1", kAct2 | kAct4, [](TVChatClient& c) { return c.KickUser(7, 0); },
         false},
        {"kick", kAct1, [](TVChatClient& c) { return c.KickUser(7, 0); }, true},
        {"kick and bar needs action 4", kAct1, [](TVChatClient& c) { return c.KickUser(7, 1); },
         false},
        {"kick and bar", kAct4, [](TVChatClient& c) { return c.KickUser(7, 1); }, true},
        {"bar the IP needs action 2", kAct1, [](TVChatClient& c) { return c.KickUser(7, 2); },
         false},
        {"bar the IP", kAct2, [](TVChatClient& c) { return c.KickUser(7, 2); }, true},
        {"bar the machine", 0, [](TVChatClient& c) { return c.KickUser(7, 3); }, true},
        {"kick a stranger", kAct1, [](TVChatClient& c) { return c.KickUser(99, 0); }, false},
        {"temp manager", kAct9, [](TVChatClient& c) { return c.SetTempManager(7); }, true},
        {"temp manager twice", kAct9, [](TVChatClient& c) { return c.SetTempManager(8); }, false},
        {"temp manager without action", kAct6, [](TVChatClient& c) { return c.SetTempManager(7); },
         false},
        {"end temp manager", kAct9, [](TVChatClient& c) { return c.UnsetTempManager(8); }, true},
        {"end temp manager of a user", kAct9, [](TVChatClient& c) { return c.UnsetTempManager(7); },
         false},
        {"cancel a waiting mic", kAct6, [](TVChatClient& c) { return c.CancelMic(7); }, true},
        {"cancel without mic", kAct6, [](TVChatClient& c) { return c.CancelMic(8); }, false},
        {"cancel without action", kAct9, [](TVChatClient& c) { return c.CancelMic(7); }, false},
        {"prepare", kAct6, [](TVChatClient& c) { return c.PrepareMic(7); }, true},
        {"prepare a slot holder", kAct6, [](TVChatClient& c) { return c.PrepareMic(9); }, false},
        {"add to the order", kAct6, [](TVChatClient& c) { return c.AddToMicOrder(8); }, true},
        {"add twice", kAct6, [](TVChatClient& c) { return c.AddToMicOrder(7); }, false},
        {"add mic time", kAct6, [](TVChatClient& c) { return c.AddMicTime(7); }, true},
        {"add mic time off the order", kAct6, [](TVChatClient& c) { return c.AddMicTime(8); },
         false},
        {"forbid the loudspeaker", 0, [](TVChatClient& c) { return c.ForbidSpeaker(7); }, true},
        {"forbid a stranger", 0, [](TVChatClient& c) { return c.ForbidSpeaker(99); }, false},
    };
    // Each case starts from a fresh login, so earlier sends do not count.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setup(c.actions);
        // The return value tells whether ROOM_CMD_MANAGE went out; each refusal sends nothing.
        EXPECT_EQ(c.call(*client), c.sent);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(sent[0].Id(), ROOM_CMD_MANAGE);
            EXPECT_TRUE(sent[0].reliable);
        }
    }
    // ROOM_CMD_MANAGE in its layout: add mic time asks 180000 ms.
    setup(kAct6);
    ASSERT_TRUE(client->AddMicTime(7));
    EXPECT_EQ(ToHex(Sent()[0].payload), ToHex(Hex("1b 04 00 00 01 00 c4 71 06 88 13 00 00 01 00"
                                                  "00 4b 07 00 00 00 20 bf 02 00 00 00 00 00")));
}

TEST_F(VChatClientTest, UserFlagsOfOthersNeedTheirRights) {
    std::array<uint8_t, 10> noSpeak{};
    noSpeak[0] = 0x10; // bit 3
    std::array<uint8_t, 10> hidden{};
    hidden[0] = 0x08; // bit 4
    // Before the login the answer is the failure text.
    EXPECT_EQ(client->SetUserFlags(7, noSpeak), "失败");
    LoginAs(0, 6, kRoleManager);
    Deliver(TFakeRoomServer::UsersIn({User(7), User(8, 6, kRight23)}));
    // Without kAct5 the no-speak bit for user 7 is refused, and so is the hidden bit.
    EXPECT_EQ(client->SetUserFlags(7, noSpeak), "无此权限！");
    EXPECT_EQ(client->SetUserFlags(7, hidden), "无此权限！");
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(client->SetUserFlags(kOwnId, hidden), ""); // own flags always go
    // User 8 holds right 23, and the hidden bit goes through for it.
    EXPECT_EQ(client->SetUserFlags(8, hidden), "");
    // Clearing all flags goes through without any permission.
    EXPECT_EQ(client->SetUserFlags(7, {}), "");
    Deliver(TFakeRoomServer::PermissionTable("6|6|0|" + std::to_string(kAct5)));
    // kAct5 in the manager entry allows the no-speak bit.
    EXPECT_EQ(client->SetUserFlags(7, noSpeak), "");
    const auto sent = Sent();
    // Four sends: own hidden, 8 hidden, 7 cleared and 7 no-speak.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(ToHex(sent[3].payload), ToHex(Hex("28 04 00 00 01 00 c4 71 88 13 00 00 01 00 00 4b"
                                                "07 00 00 00 10 00 00 00 00 00 00 00 00 00")));
}

TEST_F(VChatClientTest, RequestsGuardedByRightsSendOnlyWithThem) {
    // A default room info; only the right is being tested.
    TRoomInfo info;
    const struct {
        const char* name;
        uint32_t right;
        std::function<bool(TVChatClient&)> call;
        uint32_t id;
    } cases[] = {
        {"add manager", kRight11, [](TVChatClient& c) { return c.AddManager(7, 1); },
         ROOM_CMD_ADD_MANAGER},
        {"remove manager", kRight11, [](TVChatClient& c) { return c.RemoveManager(0, 2); },
         ROOM_CMD_REMOVE_MANAGER},
        {"managers", kRight11, [](TVChatClient& c) { return c.RequestManagers(1); },
         ROOM_CMD_GET_MANAGERS},
        {"popularity", kRight11, [](TVChatClient& c) { return c.RequestPopularity(); },
         ROOM_CMD_GET_POPULARITY},
        {"room settings (11)", kRight11, [&](TVChatClient& c) { return c.SetRoomInfo(info); },
         ROOM_CMD_SET_ROOM_INFO},
        {"room settings (12)", 0x800, [&](TVChatClient& c) { return c.SetRoomInfo(info); },
         ROOM_CMD_SET_ROOM_INFO},
        {"user IP", kRight22, [](TVChatClient& c) { return c.RequestUserIP(7); },
         ROOM_CMD_GET_USER_IP},
        {"lock", kRight10, [](TVChatClient& c) { return c.LockRoom(true); }, ROOM_CMD_LOCK_ROOM},
        {"clear IP bans", kRight11, [](TVChatClient& c) { return c.ClearDropIpList().empty(); },
         ROOM_CMD_CLEAR_IP_BANS},
        {"clear kicked", kRight10, [](TVChatClient& c) { return c.ClearDropList().empty(); },
         ROOM_CMD_CLEAR_KICKED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // Each request fails before the login and again in the room without its right, and it
        // sends only once the own user holds that right.
        EXPECT_FALSE(c.call(*client)); // not logged in
        LoginAs(0);
        EXPECT_FALSE(c.call(*client));
        EXPECT_TRUE(Sent().empty());
        client->GetOwnUser()->entry.rights = c.right;
        EXPECT_TRUE(c.call(*client));
        EXPECT_EQ(SentIds(), std::vector<uint32_t>{c.id});
    }
    Reset();
    // The clearing requests return texts, empty on success, so these are their refusals.
    EXPECT_EQ(client->ClearDropList(), "未登陆");
    EXPECT_EQ(client->ClearDropIpList(), "未登陆");
    LoginAs(0);
    EXPECT_EQ(client->ClearDropList(), "您没有此项权限。");
    EXPECT_EQ(client->ClearDropIpList(), "您没有此项权限。");
}

TEST_F(VChatClientTest, GiftBoxAndExchangesAreForRegisteredUsersOnly) {
    EXPECT_FALSE(client->RequestGiftBox());
    // 144000000 still counts as a registered id.
    Login(User(144000000));
    EXPECT_TRUE(client->RequestGiftBox());
    EXPECT_TRUE(client->ExchangeGifts());
    // A negative exchange value is sent too.
    EXPECT_TRUE(client->ExchangeTick(-5));
    EXPECT_EQ(SentIds(), (std::vector<uint32_t>{ROOM_CMD_GET_GIFT_BOX, ROOM_CMD_EXCHANGE_GIFTS,
                                                ROOM_CMD_EXCHANGE_POINTS}));
    Reset();
    Login(User(kGuest, 0));
    EXPECT_FALSE(client->RequestGiftBox());
    EXPECT_FALSE(client->ExchangeGifts());
    EXPECT_FALSE(client->ExchangeTick(5));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(VChatClientTest, ListRequestsLocationDiceAndUserInfo) {
    EXPECT_FALSE(client->RequestUserList());
    EXPECT_FALSE(client->RequestLocation(1, 2));
    LoginAs(0);
    EXPECT_TRUE(client->RequestUserList());
    EXPECT_TRUE(client->RequestMicOrder());
    EXPECT_TRUE(client->RequestGiftBanner());
    EXPECT_TRUE(client->RequestAnnouncement());
    const auto lists = Sent();
    ASSERT_EQ(lists.size(), 4u);
    EXPECT_EQ(ToHex(lists[0].payload), ToHex(Hex("37 04 00 00 01 00 c4 71")));
    EXPECT_EQ(lists[1].Id(), ROOM_CMD_GET_MIC_ORDER);
    EXPECT_EQ(lists[2].Id(), ROOM_CMD_GET_GIFT_BANNER);
    EXPECT_EQ(lists[3].Id(), ROOM_CMD_GET_ANNOUNCEMENT);

    // To the hall server, reliable, without the random prefix.
    EXPECT_TRUE(client->RequestLocation(0x99, 0x0400000A));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ip, kHallIp);
    EXPECT_EQ(sent[0].port, kHallPort);
    EXPECT_TRUE(sent[0].reliable);
    EXPECT_EQ(ToHex(sent[0].payload),
              ToHex(Hex("33 75 00 00 01 00 c4 71 99 00 00 00 0a 00 00 04")));

    // The fixed random source gives the highest die.
    EXPECT_TRUE(client->ThrowDice());
    EXPECT_EQ(ToHex(Sent()[0].payload),
              ToHex(Hex("01 04 00 00 01 00 c4 71 88 13 00 00 06 00 00 00 06 00 00 00")));

    // An empty new digest leaves the stored digest as it was.
    EXPECT_TRUE(client->ChangeUserInfo("新", "", "女", "18", true, false));
    EXPECT_EQ(client->LoginParam().passwordDigest, kDigest);
    // A new digest replaces the stored one once the request is sent.
    EXPECT_TRUE(
        client->ChangeUserInfo("新", "FEDCBA9876543210FEDCBA9876543210", "女", "18", true, false));
    EXPECT_EQ(client->LoginParam().passwordDigest, "FEDCBA9876543210FEDCBA9876543210");
    sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[1].payload.size(), 135u);
    // The current digest is the one before the change.
    EXPECT_EQ(std::string(sent[1].payload.begin() + 17, sent[1].payload.begin() + 49), kDigest);
    EXPECT_EQ(sent[1].payload[49], 32);
}

TEST_F(VChatClientTest, GiftsFromAnotherThreadAreGivenOnTheUserInterfaceThread) {
    TRoom room;
    room.giftIntervalMs = 5000;
    Login(User(kOwnId), room);
    Deliver(TFakeRoomServer::UsersIn({User(7)}));
    std::vector<std::string> texts;
    std::vector<std::thread::id> threads;
    const auto done = [&](const std::string& text) {
        texts.push_back(text);
        threads.push_back(std::this_thread::get_id());
    };
    // QueueGiveGift only hands the gift to the manual executor; the giving and the callback happen
    // when RunPending runs on this thread.
    std::thread sender([&] {
        EXPECT_TRUE(client->QueueGiveGift(7, 7, 2, "", 1, done));
        EXPECT_TRUE(client->QueueGiveGift(7, 7, 2, "", 1, done));
    });
    sender.join();
    EXPECT_TRUE(Sent().empty()); // nothing until the user-interface thread runs it
    EXPECT_EQ(ui.RunPending(), 2u);
    // Both gifts have count 2: the first opens the 5000 ms interval, and the second is refused
    // with the waiting text.
    EXPECT_EQ(texts, (std::vector<std::string>{"", "间隔时间未到，请稍候……"}));
    EXPECT_EQ(threads, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
    EXPECT_EQ(SentIds(), std::vector<uint32_t>{ROOM_CMD_GIVE_GIFT});

    // Handed over, then the connection is gone: nothing runs.
    EXPECT_TRUE(client->QueueGiveGift(7, 7, 1, "", 1, done));
    client.reset();
    // Drops the logout that the destruction sent.
    udp.TakeSent();
    EXPECT_EQ(ui.RunPending(), 1u);
    EXPECT_EQ(texts.size(), 2u);
    EXPECT_TRUE(udp.TakeSent().empty());
}

} // namespace

TEST_F(VChatClientTest, MessagesNoHandlerTakesAreLoggedOnceByNameAndStillReachTheWindow) {
    Login(User(kOwnId));
    Deliver(TFakeRoomServer::UsersIn({User(7)}));
    packets.clear();
    std::vector<std::string> lines;
    // Routes log lines into the test; SetLogSink(nullptr) at the end detaches the sink before
    // lines goes out of scope.
    SetLogSink([&lines](std::string_view line) { lines.emplace_back(line); });
    const struct {
        const char* name;
        std::vector<uint8_t> message;
        const char* line; // nullptr: taken, nothing logged
    } cases[] = {
        {"own account", TFakeRoomServer::Account(kOwnId, 888, 5), nullptr},
        {"another user's account", TFakeRoomServer::Account(7, 999, 5),
         "TVChatClient: ROOM_CMD_ACCOUNT dropped (not taken, 28 bytes, 1 so far)"},
        {"again", TFakeRoomServer::Account(7, 999, 5),
         "TVChatClient: ROOM_CMD_ACCOUNT dropped (not taken, 28 bytes, 2 so far)"},
        {"a third time: thinned out", TFakeRoomServer::Account(7, 999, 5), nullptr},
        {"a login answer in the room", LoginAnswer(User(kOwnId)),
         "TVChatClient: ROOM_CMD_LOGIN_ANS dropped (not taken, "},
        {"the state of a user not in the room", TFakeRoomServer::UserState(99, 1, 0, kRight22, {}),
         "TVChatClient: ROOM_CMD_USER_STATE dropped (not taken, "},
        {"the state of a user in the room", TFakeRoomServer::UserState(7, 1, 0, kRight22, {}),
         nullptr},
        {"a seal of a user not in the room", TFakeRoomServer::SealChange(99, 3),
         "TVChatClient: ROOM_CMD_SEAL_CHANGE dropped (not taken, "},
        {"another user's keep-alive answer", TFakeRoomServer::KeepAliveAnswer(kOwnId + 1),
         "TVChatClient: ROOM_CMD_KEEP_ALIVE_ANS dropped (not taken, "},
        {"a message only the window handles", TFakeRoomServer::Announcement("hi"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        packets.clear();
        Deliver(c.message);
        // Taken or not, every message still reaches the window unchanged.
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0], c.message);
        if (c.line == nullptr) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].substr(0, std::string_view(c.line).size()), c.line);
        }
    }
    SetLogSink(nullptr);
}
