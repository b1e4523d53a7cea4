/*
 * Runs real TVChatClient connections against TFakeRoomServer over loopback UDP, with the test
 * thread pumping the manual UI executor. Each TPeer keeps the notifications, the packets handed to
 * OnPacket, its fake timer and its client; Connect starts a login and Enter also waits for
 * LoggedIn. PumpUntil alternates running queued UI work with polling a condition under a 20 s
 * wall-clock cap. The tests cover login and user tables, chat broadcast and whisper, refusals by
 * rights, forged and malformed datagrams, and the login and keep-alive timeouts, driven by
 * advancing the fake timer.
 */
#include "common/uByteStream.h"
#include "common/uChatFont.h"
#include "common/uGbk.h"
#include "room/uRoomMessages.h"
#include "room/uVChatClient.h"
#include "room/uVChatClientFakes.h"
#include "support/uFakeClock.h"
#include "support/uFakeRoomServer.h"
#include "support/uHex.h"
#include "support/uManualExecutor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>

// The room connection on its real UDP endpoint, message layer, packet queue and delivery
// threads, against the fake room server on 127.0.0.1. The test thread stands in for the
// user-interface thread; the 5 s timer runs on a fake clock.

namespace {

using namespace std::chrono_literals;
using TAccount = TFakeRoomServer::TAccount;

// Registered with group 0 in the refusal test, where the connection answers with the guest refusal
// texts.
constexpr uint32_t kGuest = 144000010;
// The login test finds these 32 characters at bytes 54 to 86 of the login message; a different
// digest is refused as a wrong password.
constexpr const char* kDigest = "00112233445566778899AABBCCDDEEFF";

TAccount Account(uint32_t id, uint8_t group, uint8_t role, const std::string& nick) {
    TAccount a;
    a.userId = id;
    a.digest = kDigest;
    a.group = group;
    a.role = role;
    a.nick = nick;
    return a;
}

class VChatClientLoopbackTest : public ::testing::Test {
protected:
    struct TPeer {
        TRecordingNotify notify;
        std::vector<std::vector<uint8_t>> packets;
        TFakeRoomTimer* timer = nullptr;
        std::unique_ptr<TVChatClient> client;

        // Counts the packets whose first four bytes read as this command id; shorter packets never
        // match.
        size_t Count(uint32_t id) const {
            return static_cast<size_t>(
                std::count_if(packets.begin(), packets.end(), [id](const auto& p) {
                    return p.size() >= 4 && GetU32(p.data()) == id;
                }));
        }
        // The last message with this id (empty when none came).
        std::vector<uint8_t> Last(uint32_t id) const {
            for (auto it = packets.rbegin(); it != packets.rend(); ++it) {
                if (it->size() >= 4 && GetU32(it->data()) == id) {
                    return *it;
                }
            }
            return {};
        }
        std::vector<uint32_t> UserIds() const {
            std::vector<uint32_t> ids;
            // Walks the client's linked user list, then sorts so arrival order doesn't matter in
            // comparisons.
            for (auto* item = client->Users().First(); item != nullptr; item = item->next) {
                ids.push_back(item->key);
            }
            std::sort(ids.begin(), ids.end());
            return ids;
        }
    };

    VChatClientLoopbackTest() {
        // A zero port would mean the server failed to bind.
        EXPECT_NE(server.Port(), 0);
        TFakeRoomServer::TRoom room;
        room.roomId = 777;
        room.name = "回环房间";
        server.SetRoom(room);
        // Gift 7 is the one GiveGift names in the refusal test.
        gift.giftId = 7;
        gift.name = "花";
        gifts.Add(7, gift);
    }

    // A connection that logs in as `userId`; its window stand-in drops users that leave.
    TPeer& Connect(uint32_t userId, const std::string& digest = kDigest) {
        // A deque keeps earlier peers in place on emplace_back, so references such as a, b and c
        // stay valid across later Connect calls.
        TPeer& peer = peers.emplace_back();
        TVChatClient::TDeps deps;
        deps.uiExecutor = ui.Executor();
        // Every timer this peer's connection makes is recorded in peer.timer, which the timeout
        // test advances.
        deps.timer = TFakeRoomTimer::Factory(clock, peer.timer);
        deps.clock = &clock;
        deps.machineId = [] { return TRoomMachineId{0, "", ""}; };
        peer.client = std::make_unique<TVChatClient>(std::move(deps));
        peer.client->SetNotify(&peer.notify);
        peer.client->SetCatalogues(&gifts, nullptr);
        peer.client->SetTicket(0x5EED0001);
        TPeer* self = &peer;
        // A 13-byte USER_OUT carries the leaving id at offset 8. Removing that user here does the
        // window's part, and the departure and kick checks wait on it.
        peer.client->OnPacket = [self](const uint8_t* data, size_t length) {
            self->packets.emplace_back(data, data + length);
            if (length == 13 && GetU32(data) == ROOM_CMD_USER_OUT) {
                self->client->RemoveUser(GetU32(data + 8));
            }
        };
        TLoginParam param;
        param.userId = static_cast<int32_t>(userId);
        param.passwordDigest = digest;
        param.serverIp = TFakeRoomServer::Loopback();
        param.serverPort = server.Port();
        peer.client->RoomLogin(param);
        return peer;
    }

    TPeer& Enter(uint32_t userId) {
        TPeer& peer = Connect(userId);
        EXPECT_TRUE(PumpUntil([&] { return peer.client->LoggedIn(); }));
        return peer;
    }

    // Runs what the listener and the delivery threads hand over until `done`; bounded so a
    // broken build fails instead of hanging.
    template <class F> bool PumpUntil(F done) {
        // Wall-clock time, not the fake clock, since the real threads and sockets run in real
        // time.
        const auto until = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            ui.RunPending();
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            // The short sleep gives the listener and delivery threads time to queue work.
            std::this_thread::sleep_for(1ms);
        }
    }

    TFakeRoomServer server;
    TManualExecutor ui;
    TFakeClock clock;
    TGift gift;
    TGiftTable gifts;
    std::deque<TPeer> peers; // declared last: the connections go first
};

TEST_F(VChatClientLoopbackTest, LoginAndTheUserTablesAfterArrivalsAndDepartures) {
    server.AddAccount(Account(1001, 7, 0, "甲"));
    server.AddAccount(Account(1002, 7, 0, "乙"));
    // One permission row, hence one entry in Permissions() after login.
    server.SetPermissionTable("7|7|0|64");

    TPeer& a = Enter(1001);
    EXPECT_EQ(a.client->State(), TRoomState::InRoom);
    EXPECT_EQ(a.notify.events,
              std::vector<TRecordingNotify::TEvent>{TRecordingNotify::Notify(RN_ENTERED, 0)});
    EXPECT_EQ(a.client->RoomInfo().roomId, 777u);
    EXPECT_EQ(a.client->RoomInfo().name, "回环房间");
    EXPECT_EQ(a.client->GetOwnUser()->entry.nick, "甲");
    EXPECT_EQ(a.client->Channels().size(), 2u);
    // The login arrived reliably with the digest; the welcome texts were asked at once.
    const auto logins = server.Received(ROOM_CMD_LOGIN);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_TRUE(logins[0].reliable);
    // Bytes 54 to 86 of the login payload hold the digest as text.
    EXPECT_EQ(std::string(logins[0].data.begin() + 54, logins[0].data.begin() + 86), kDigest);
    EXPECT_TRUE(PumpUntil([&] { return server.Received(ROOM_CMD_GET_ANNOUNCEMENT).size() == 1; }));
    EXPECT_TRUE(PumpUntil([&] {
        return a.client->SecondServerPort() == server.SecondPort() &&
               a.client->Permissions().size() == 1;
    }));

    ASSERT_TRUE(a.client->RequestUserList());
    EXPECT_TRUE(PumpUntil([&] { return a.Count(ROOM_CMD_USERS_IN) == 1; }));
    EXPECT_EQ(a.UserIds(), std::vector<uint32_t>{1001});

    // An arrival reaches the first user's table; the newcomer asks for the list.
    TPeer& b = Enter(1002);
    EXPECT_TRUE(PumpUntil([&] { return a.client->FindUser(1002) != nullptr; }));
    EXPECT_EQ(a.client->FindUser(1002)->entry.nick, "乙");
    ASSERT_TRUE(b.client->RequestUserList());
    EXPECT_TRUE(PumpUntil([&] { return b.UserIds() == std::vector<uint32_t>{1001, 1002}; }));

    // A departure: freeing the connection logs out, the server tells the others.
    b.client.reset();
    EXPECT_TRUE(PumpUntil([&] { return a.client->FindUser(1002) == nullptr; }));
    EXPECT_EQ(a.UserIds(), std::vector<uint32_t>{1001});
    EXPECT_EQ(server.LoggedInUsers(), std::vector<uint32_t>{1001});

    // A wrong password is refused with its text.
    TPeer& c = Connect(1002, "FFEEDDCCBBAA99887766554433221100");
    EXPECT_TRUE(PumpUntil([&] { return c.client->State() == TRoomState::Failed; }));
    EXPECT_EQ(c.client->ErrorText(), "登陆号码或密码错误");
}

TEST_F(VChatClientLoopbackTest, AChatLineIsSentAndItsBroadcastReceived) {
    server.AddAccount(Account(1001, 7, 0, "甲"));
    server.AddAccount(Account(1002, 7, 0, "乙"));
    server.AddAccount(Account(1003, 7, 0, "丙"));
    TPeer& a = Enter(1001);
    TPeer& b = Enter(1002);
    TPeer& c = Enter(1003);

    TChatFont font; // "宋体", size 10
    font.color = 0x0000FF;
    // An empty string means the line was accepted and sent.
    ASSERT_EQ(a.client->SendChat(0, "大家好", 1, 0, kChatLine, font), "");
    const auto everyone = [&](size_t n) {
        return a.Count(ROOM_CMD_CHAT) == n && b.Count(ROOM_CMD_CHAT) == n &&
               c.Count(ROOM_CMD_CHAT) == n;
    };
    EXPECT_TRUE(PumpUntil([&] { return everyone(1); }));
    // A plain datagram behind a prefix the tag check lets through.
    const auto sent = server.Received(ROOM_CMD_CHAT);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].reliable);
    EXPECT_LE(sent[0].prefix, 0xFFFF0000u);
    for (TPeer* peer : {&a, &b, &c}) {
        const std::optional<TRoomChat> line = ParseRoomChat(peer->Last(ROOM_CMD_CHAT));
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->senderId, 1001u);
        EXPECT_EQ(line->publicFlag, 1);
        EXPECT_EQ(line->colour, 0x0000FFu);
        // The received text is the font name, a bar, then the line.
        EXPECT_EQ(line->text, "宋体|大家好");
    }

    // A whisper reaches its target and its sender only.
    ASSERT_EQ(a.client->SendChat(1002, "悄悄话", 0, 0, kChatLine, font), "");
    EXPECT_TRUE(
        PumpUntil([&] { return a.Count(ROOM_CMD_CHAT) == 2 && b.Count(ROOM_CMD_CHAT) == 2; }));
    // The server sends the marker to everyone after the whisper, so once c's second line is the
    // marker, c cannot have received the whisper; b's third line shows the order held there too.
    server.Broadcast(TFakeRoomServer::Chat(kChatLine, 1, 0, 1, "marker"), false);
    EXPECT_TRUE(PumpUntil([&] { return c.Count(ROOM_CMD_CHAT) == 2; }));
    EXPECT_EQ(ParseRoomChat(c.Last(ROOM_CMD_CHAT))->text, "marker");
    EXPECT_TRUE(PumpUntil([&] { return b.Count(ROOM_CMD_CHAT) == 3; }));
    EXPECT_EQ(ParseRoomChat(b.Last(ROOM_CMD_CHAT))->text, "marker");
}

TEST_F(VChatClientLoopbackTest, RefusalsByRightsForAGuestAnOrdinaryUserAndAManager) {
    server.AddAccount(Account(kGuest, 0, 0, "游客"));
    server.AddAccount(Account(1001, 6, 0, "普通"));
    server.AddAccount(Account(1002, 6, 3, "管理"));
    // Level 6 against 6 and against 0: nothing for ordinary users (c), kick, forbid and mics
    // for managers (d).
    server.SetPermissionTable("6|6|0|70\r\n6|0|0|70");
    TPeer& guest = Enter(kGuest);
    TPeer& user = Enter(1001);
    TPeer& manager = Enter(1002);
    for (TPeer* p : {&guest, &user, &manager}) {
        ASSERT_TRUE(p->client->RequestUserList());
    }
    EXPECT_TRUE(PumpUntil([&] {
        return guest.UserIds().size() == 3 && user.UserIds().size() == 3 &&
               manager.UserIds().size() == 3 && user.client->Permissions().size() == 2 &&
               manager.client->Permissions().size() == 2;
    }));

    const TChatFont font;
    EXPECT_EQ(guest.client->Acclaim(1001), "游客不能发送喝彩信息");
    EXPECT_EQ(guest.client->GiveGift(1001, 7, 1, "", 5), "游客不能赠送礼品");
    // A refused kick returns false, and nothing of it reaches the server.
    EXPECT_FALSE(guest.client->KickUser(1001, 0));
    EXPECT_EQ(guest.client->ClearDropList(), "您没有此项权限。");
    EXPECT_NE(guest.client->SendChat(0, "hi", 1, 0, kChatLine, font).find("升级到VIP"),
              std::string::npos);

    EXPECT_FALSE(user.client->KickUser(kGuest, 0));
    EXPECT_EQ(user.client->Acclaim(kGuest), "不能对游客喝彩");
    EXPECT_EQ(user.client->GiveGift(kGuest, 7, 1, "", 5), "不能赠送礼品给游客");
    EXPECT_EQ(user.client->SendChat(0, "hi", 1, 0, kChatAnnouncement, font), "权限不足");

    EXPECT_FALSE(manager.client->KickUser(kGuest, 2)); // barring the IP is not among the actions
    ASSERT_TRUE(manager.client->KickUser(kGuest, 0));
    EXPECT_TRUE(PumpUntil([&] {
        return user.Count(ROOM_CMD_MANAGE_NOTICE) == 1 &&
               guest.Count(ROOM_CMD_MANAGE_NOTICE) == 1 &&
               user.client->FindUser(kGuest) == nullptr &&
               manager.client->FindUser(kGuest) == nullptr;
    }));
    // Only the manager's kick reached the server; nothing of the refused requests.
    const auto manages = server.Received(ROOM_CMD_MANAGE);
    ASSERT_EQ(manages.size(), 1u);
    // Bytes 9 and 17 of the manage message carry the acting manager and the target.
    EXPECT_EQ(GetU32(manages[0].data.data() + 9), 1002u);
    EXPECT_EQ(GetU32(manages[0].data.data() + 17), kGuest);
    for (uint32_t id :
         {ROOM_CMD_ACCLAIM, ROOM_CMD_GIVE_GIFT, ROOM_CMD_CHAT, ROOM_CMD_CLEAR_KICKED}) {
        EXPECT_TRUE(server.Received(id).empty()) << id;
    }
    // The kick logged the guest out of the server as well.
    EXPECT_EQ(server.LoggedInUsers(), (std::vector<uint32_t>{1001, 1002}));
}

TEST_F(VChatClientLoopbackTest, ForgedAndMalformedDatagramsChangeNothing) {
    server.AddAccount(Account(1001, 7, 0, "甲"));
    TPeer& a = Enter(1001);
    ASSERT_TRUE(a.client->RequestUserList());
    EXPECT_TRUE(PumpUntil(
        [&] { return a.Count(ROOM_CMD_USERS_IN) == 1 && a.Count(ROOM_CMD_KEEP_ALIVE_ANS) == 2; }));
    const auto address = server.ClientOf(1001);
    ASSERT_TRUE(address.has_value());
    a.packets.clear();
    a.notify.events.clear();

    // From another port of the server's host: the same messages the server could send.
    TFakeRoomServer::TRoom other;
    other.name = "假房间";
    TAccount intruder = Account(66, 7, 0, "假");
    const uint32_t ip = address->ip;
    const uint16_t port = address->port;
    // The spare port shares the server's host but not its port; the checks below show the
    // connection ignores all six of these messages.
    server.SendFromSpare(ip, port, TFakeRoomServer::UsersIn({intruder}), true);
    server.SendFromSpare(ip, port, TFakeRoomServer::RoomInfoNotice(1, other), true);
    server.SendFromSpare(ip, port, TFakeRoomServer::ManageNotice(0, 66, 1001, 0), false);
    server.SendFromSpare(
        ip, port, TFakeRoomServer::MicOrder(TFakeRoomServer::Live(), 66, "假", 0, 0, {{1001, 0}}),
        false);
    server.SendFromSpare(ip, port, TFakeRoomServer::SecondServer(server.SparePort()), false);
    server.SendFromSpare(ip, port, TFakeRoomServer::PermissionTable("7|7|64|64"), false);
    // From the server itself, malformed.
    server.SendRaw(ip, port, Hex("0f 04 00"));
    std::vector<uint8_t> users = TFakeRoomServer::UsersIn({intruder});
    users.push_back(0);
    server.SendTo(ip, port, users, false);
    std::vector<uint8_t> order =
        TFakeRoomServer::MicOrder(TFakeRoomServer::Live(), 0, "", 0, 0, {});
    order.pop_back();
    server.SendTo(ip, port, order, false);
    std::vector<uint8_t> badFragment = Hex("00 fa ff ff 01 00 00 00 01 00 20 00 00 00 20 00");
    badFragment.resize(16 + 10); // says 32 bytes, carries 10
    server.SendRaw(ip, port, badFragment);
    // Then a line that shows everything before it was handled.
    server.SendTo(ip, port, TFakeRoomServer::Chat(kChatLine, 1, 0, 1, "marker"), false);
    EXPECT_TRUE(PumpUntil([&] { return a.Count(ROOM_CMD_CHAT) == 1; }));

    EXPECT_EQ(a.UserIds(), std::vector<uint32_t>{1001});
    EXPECT_EQ(a.client->RoomInfo().name, "回环房间");
    EXPECT_TRUE(a.client->MicOrder().empty());
    EXPECT_EQ(a.client->LiveMicChannel().holder, 0u);
    EXPECT_EQ(a.client->SecondServerPort(), server.SecondPort());
    EXPECT_TRUE(a.client->Permissions().empty());
    EXPECT_TRUE(a.notify.events.empty());
    // The window saw the server's malformed messages (its handlers check lengths too) and the
    // marker; nothing of the forger's.
    std::vector<uint32_t> ids;
    for (const auto& p : a.packets) {
        ids.push_back(GetU32(p.data()));
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{ROOM_CMD_USERS_IN, ROOM_CMD_MIC_ORDER, ROOM_CMD_CHAT}));
    // The connection still works.
    ASSERT_EQ(a.client->SendChat(0, "还在", 1, 0, kChatLine, TChatFont{}), "");
    EXPECT_TRUE(PumpUntil([&] { return a.Count(ROOM_CMD_CHAT) == 2; }));
}

TEST_F(VChatClientLoopbackTest, ASilentServerEndsTheLoginAndAMuteOneTheStay) {
    server.AddAccount(Account(1001, 7, 0, "甲"));
    server.AddAccount(Account(1002, 7, 0, "乙"));
    server.SetSilent(true);
    TPeer& a = Connect(1001);
    EXPECT_TRUE(PumpUntil([&] { return server.Received(ROOM_CMD_LOGIN).size() == 1; }));
    // Still logging in after 25 s but failed by 30 s, so the login limit falls within that range.
    a.timer->Advance(25000);
    EXPECT_EQ(a.client->State(), TRoomState::LoggingIn);
    a.timer->Advance(5000);
    EXPECT_EQ(a.client->State(), TRoomState::Failed);
    EXPECT_EQ(a.client->ErrorText(), "登陆超时");
    a.client.reset();

    // Answering again, then no keep-alive answers after the first pair.
    server.SetSilent(false);
    TPeer& b = Enter(1002);
    // LastActivity stays at the entry time even after the keep-alive answers arrive.
    const uint32_t entered = clock.Now();
    EXPECT_TRUE(PumpUntil([&] { return b.Count(ROOM_CMD_KEEP_ALIVE_ANS) == 2; }));
    const auto keepAlives = server.Received(ROOM_CMD_KEEP_ALIVE);
    ASSERT_EQ(keepAlives.size(), 2u);
    // One keep-alive goes to the main server and one to the second server, so their addresses
    // differ.
    EXPECT_NE(keepAlives[0].second, keepAlives[1].second); // one to each server
    EXPECT_EQ(b.client->LastActivity(), entered);
    server.SetKeepAliveAnswers(false);
    // Sixty ticks of 5 s make 300 s; with a pair per tick, 2 + 60 × 2 gives the 122 keep-alives
    // awaited below.
    for (int tick = 1; tick <= 60; ++tick) {
        b.timer->Advance(5000);
    }
    EXPECT_TRUE(PumpUntil([&] { return server.Received(ROOM_CMD_KEEP_ALIVE).size() == 122; }));
    EXPECT_TRUE(b.notify.events.size() == 1); // RN_ENTERED only: 300 s are not more than 300 s
    // The 61st tick passes 300 s without an answer, and the connection leaves with the keep-alive
    // timeout reason.
    b.timer->Advance(5000);
    EXPECT_EQ(b.notify.events.back(), TRecordingNotify::Leave(kLeaveKeepAliveTimeout));
}

} // namespace
