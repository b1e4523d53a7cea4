/*
 * Exercises the instant-messaging client against the rig's fakes, driving it only through its
 * public calls and injected server datagrams. Each test checks what the client sends, the state it
 * reaches, what its data center holds, and the events that recording forms and the log capture.
 * The tests cover login and its guarded wait, periodic handshakes, logout with its blocking save
 * wait, filtering by sender, the gating of outgoing requests and the handlers for incoming
 * messages. Time moves only when a test advances the timers or the clock. The save wait calls
 * onWaitRound on each round, so a test can inject an answer at a chosen round.
 */
#include "im/uClientRig.h"
#include "support/uHex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

// The connection on fakes: an endpoint that records sends and takes injected datagrams, timers
// and a tick clock moved by hand, no threads. The test thread is the user-interface thread.

namespace {

using TServer = TFakeIMServer;

// Mixes the rig into the gtest fixture, so each test reaches client, udp, timers, ui, mainForm,
// log and the helpers without a prefix and gets a fresh client.
class ClientTest : public ::testing::Test, public TClientRig {};

} // namespace

// ---- login ----

TEST_F(ClientTest, LoginSendsTheLoginToTheChatServerOnce) {
    client->Login(false);
    EXPECT_EQ(client->State(), kClientLoggingIn);
    client->Login(false); // a second login while logging in does nothing
    // Raw datagrams are taken first so the destination address and port can be checked before the
    // framing is removed.
    const auto datagrams = udp.TakeSent();
    ASSERT_FALSE(datagrams.empty());
    EXPECT_EQ(datagrams[0].ip, server);
    EXPECT_EQ(datagrams[0].port, kServerPort);
    // Exactly one framed message shows that the second Login call added nothing to the wire.
    const auto sent = Unframe(datagrams);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].reliable);
    // Comparing hex text rather than byte vectors makes a failing byte easy to spot in the test
    // output.
    EXPECT_EQ(ToHex(sent[0].data),
              ToHex(Hex("64 00 00 00  e9 03 00 00  20"
                        " 30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46"
                        " 30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46  00")));
    // The log line must match character for character, including the leading mark and the capital
    // C.
    EXPECT_TRUE(Logged("#Call Login."));
}

TEST_F(ClientTest, AcceptedLoginOpensTheUserAndAsksForHisSession) {
    std::vector<int> states;
    client->Login(true);
    // WaitLogin returns true when it registers the callback, and the callback later receives the
    // state the login ended in.
    ASSERT_TRUE(client->WaitLogin([&](uint8_t s) { states.push_back(s); }));
    // The session 0x5E55 shows up as 24149 in the log line checked below, 77 becomes the online
    // count, and 45000.5 becomes the expiry date.
    Inject(TServer::LoginAnswer(kOwn, 0x5E55, 77, 1, 45000.5, 0));
    EXPECT_EQ(client->State(), kClientOnline);
    EXPECT_EQ(states, (std::vector<int>{kClientOnline}));
    EXPECT_EQ(client->OnlineCount(), 77u);
    EXPECT_TRUE(client->ExperienceAccount());
    EXPECT_EQ(client->ExpiryDate(), 45000.5);
    EXPECT_EQ(client->DataCenter().SessionID(), 0x5E55u);
    // Acceptance opens the per-user store under the home folder, in a subfolder named after the
    // user id 1001.
    EXPECT_TRUE(std::filesystem::exists(home.Path() / "IM" / "1001" / "UserData.oskel"));
    EXPECT_EQ(client->DataCenter().GetUserState(kOwn)[0], kIMStateHidden);
    // The own user is reported changed twice, and the two reports must arrive in this order.
    EXPECT_EQ(mainForm.Events("changed"),
              (std::vector<std::string>{"changed 1001 2", "changed 1001 3"}));
    // The order of the requests after acceptance is part of the contract, so the whole list is
    // compared rather than just its members.
    EXPECT_EQ(Ids(Sent()),
              (std::vector<uint32_t>{IM_CMD_LOGIN, IM_CMD_GET_SETTING, IM_CMD_GET_USER_INFO,
                                     IM_CMD_HANDSHAKE, IM_CMD_REG_STATE}));
    EXPECT_TRUE(Logged("DoLoginAns. UserID=1001 Session=24149 result=0"));
}

TEST_F(ClientTest, RefusedLoginStopsTheEndpointAndEndsTheWait) {
    std::vector<int> states;
    client->Login(false);
    client->WaitLogin([&](uint8_t s) { states.push_back(s); });
    // A nonzero result with a zero session refuses the login, which stops the endpoint and ends
    // the pending wait with that state.
    Inject(TServer::LoginAnswer(kOwn, 0, 0, 0, 0, 3));
    EXPECT_EQ(client->State(), kClientRefused);
    EXPECT_FALSE(client->Socket().Active());
    EXPECT_EQ(states, (std::vector<int>{kClientRefused}));
    // A refused user may try again.
    client->Login(false);
    EXPECT_EQ(client->State(), kClientLoggingIn);
    EXPECT_TRUE(client->Socket().Active());
}

TEST_F(ClientTest, LoginWaitTimesOutOnTheClockAndIsGuarded) {
    std::vector<int> states;
    client->Login(false);
    ASSERT_TRUE(client->WaitLogin([&](uint8_t s) { states.push_back(s); }));
    // A second wait while one is pending is refused, and its callback must never run.
    EXPECT_FALSE(client->WaitLogin([&](uint8_t) { states.push_back(-1); }));
    // One millisecond short of the limit nothing fires; the extra millisecond below is what ends
    // the wait.
    timers.Advance(kLoginWaitMs - 1);
    // The timeout callback is posted to the user-interface thread, so it only runs once pending
    // work is pumped.
    ui.RunPending();
    EXPECT_TRUE(states.empty());
    timers.Advance(1);
    ui.RunPending();
    EXPECT_EQ(states, (std::vector<int>{kClientLoggingIn}));
    // The wait is over: a late answer does not call it again, and a new wait may start.
    Inject(TServer::LoginAnswer(kOwn, 1, 1, 0, 0, 0));
    EXPECT_EQ(states.size(), 1u);
    // A new wait on a client that is already online reports kClientOnline once pending work runs.
    EXPECT_TRUE(client->WaitLogin([&](uint8_t s) { states.push_back(s); }));
    ui.RunPending();
    EXPECT_EQ(states, (std::vector<int>{kClientLoggingIn, kClientOnline}));
}

TEST_F(ClientTest, CancelledLoginIgnoresALateAcceptance) {
    std::vector<int> states;
    client->Login(false);
    client->WaitLogin([&](uint8_t s) { states.push_back(s); });
    // Cancelling ends the wait with kClientCancelled and stops the endpoint.
    client->CancelLogin();
    ui.RunPending();
    EXPECT_EQ(states, (std::vector<int>{kClientCancelled}));
    EXPECT_FALSE(client->Socket().Active());
    // Handed straight to the dispatcher: the endpoint no longer listens.
    const auto late = TServer::LoginAnswer(kOwn, 1, 1, 0, 0, 0);
    // Calling the dispatcher directly proves the handler itself refuses the answer, not merely the
    // stopped socket.
    client->DispatchPacket(late.data(), late.size());
    EXPECT_EQ(client->State(), kClientCancelled);
    EXPECT_TRUE(Logged("Dropped IM_CMD_LOGIN_ANS."));
}

// Each handshake is 43 bytes long, and its last byte marks every fifth one.
TEST_F(ClientTest, HandshakesEveryTenSecondsWithEveryFifthMarked) {
    client->Login(false);
    Inject(TServer::LoginAnswer(kOwn, 9, 1, 0, 0, 0));
    std::vector<uint8_t> marks;
    auto collect = [&] {
        for (const auto& m : Sent(IM_CMD_HANDSHAKE)) {
            ASSERT_EQ(m.data.size(), 43u);
            marks.push_back(m.data[42]);
        }
    };
    // Acceptance sends one handshake at once, so eleven marks are collected: that one plus ten
    // timer ticks, with the fifth and tenth set.
    collect(); // the one at once
    for (int i = 0; i < 10; ++i) {
        timers.Advance(kHandshakeMs);
        collect();
    }
    EXPECT_EQ(marks, (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));
    // A new login starts counting again.
    client->Logout();
    client->Login(false);
    Inject(TServer::LoginAnswer(kOwn, 10, 1, 0, 0, 0));
    marks.clear();
    collect();
    for (int i = 0; i < 4; ++i) {
        timers.Advance(kHandshakeMs);
        collect();
    }
    EXPECT_EQ(marks, (std::vector<uint8_t>{0, 0, 0, 0, 1}));
}

TEST_F(ClientTest, HandshakeAnswerWithZeroKeepsTheOnlineCount) {
    LoginOnline();
    Inject(TServer::HandshakeAnswer(kOwn, 120));
    EXPECT_EQ(client->OnlineCount(), 120u);
    // A count of zero in the answer is ignored rather than stored, so 120 stays.
    Inject(TServer::HandshakeAnswer(kOwn, 0));
    EXPECT_EQ(client->OnlineCount(), 120u);
    // The expected text keeps the double space and the trailing space exactly as the client logs
    // them.
    EXPECT_TRUE(Logged("DoShakeHands.  UserID=1001 "));
}

// ---- logout and the save wait ----

TEST_F(ClientTest, LogoutWaitsForTheSaveAnswerAndHandlesNothingElse) {
    LoginOnline();
    // A chat form for user 2002 is registered so that logout has a form to close, detach and drop.
    TRecordingForm chat(TFormKind::NormalChat, 2002);
    client->FormMng().AddForm(&chat);
    // The save wait calls this on each round: round 5 brings traffic that must be ignored, and
    // round 7 brings the answer, which ends the wait at 7 rounds.
    onWaitRound = [&] {
        if (waitRounds == 5) {
            // A chat line and a state notice arrive during the wait; then the answer.
            Inject(TServer::Chat(2002, kOwn, 0, 10, 0, 0, "宋体", "晚上好"));
            Inject(TServer::StateNotice(2002, {}));
        }
        if (waitRounds == 7) {
            Inject(TServer::SaveAnswer(42));
        }
    };
    client->Logout();
    EXPECT_EQ(waitRounds, 7);
    EXPECT_EQ(client->State(), kClientOffline);
    // Logout closes and detaches every form except the main form, which stays registered.
    EXPECT_TRUE(chat.closed);
    EXPECT_TRUE(chat.detached);
    EXPECT_FALSE(client->FormMng().Contains(&chat));
    EXPECT_TRUE(client->FormMng().Contains(&mainForm));
    // The chat line and the state notice that arrived during the wait reached no handler.
    EXPECT_TRUE(mainForm.Events("chat").empty());
    EXPECT_TRUE(mainForm.Events("changed 2002").empty());
    // Only the save request and the logout go out, in that order.
    EXPECT_EQ(Ids(Sent()), (std::vector<uint32_t>{IM_CMD_SAVE_SETTING, IM_CMD_LOGOUT}));
    EXPECT_FALSE(client->Socket().Active());
    EXPECT_TRUE(Logged("#call Logout."));
}

TEST_F(ClientTest, SaveWaitEndsAfterThreeSecondsOfTheClock) {
    LoginOnline();
    const uint32_t start = clock.Now();
    // With no answer, SaveUserSetting gives -1 after 300 rounds that together advance the clock by
    // exactly kSaveWaitMs.
    EXPECT_EQ(client->SaveUserSetting(), -1);
    EXPECT_EQ(waitRounds, 300);
    EXPECT_EQ(clock.Now() - start, kSaveWaitMs);
    // Logout goes on regardless.
    client->Logout();
    EXPECT_EQ(client->State(), kClientOffline);
}

TEST_F(ClientTest, SaveAnswerIsHandedBackAndOfflineSavesNothing) {
    // Offline, saving returns 0 at once and sends nothing.
    EXPECT_EQ(client->SaveUserSetting(), 0);
    EXPECT_TRUE(Sent().empty());
    LoginOnline();
    onWaitRound = [&] { Inject(TServer::SaveAnswer(-7)); };
    // -7 is not "waiting": the server's value comes back as it is.
    EXPECT_EQ(client->SaveUserSetting(), -7);
    // The answer arrives on the first round, so the wait ends after one round.
    EXPECT_EQ(waitRounds, 1);
}

// ---- senders ----

TEST_F(ClientTest, OnlyTheChatServerIsHeard) {
    LoginOnline();
    Inject(TServer::Notice("真的"));
    // The same address on another port counts as a stranger.
    Inject(TServer::Notice("伪造"), kServerPort + 1);
    // Injecting on the endpoint directly, from another address, needs Deliver below before the
    // datagram reaches the client.
    udp.Inject(IPv4FromText("127.0.0.2"), kServerPort, TServer::Notice("也是伪造"));
    Deliver();
    // Only the notice from the server's own address and port reaches the main form.
    EXPECT_EQ(mainForm.Events("notice"), (std::vector<std::string>{"notice 真的"}));
    EXPECT_TRUE(Logged("TClient: datagram from an unknown sender dropped"));
}

TEST_F(ClientTest, RelayedPayloadsCountOnlyWhenAddressedToTheOwnUser) {
    LoginOnline();
    // The room block passed with the invitation is an opaque 8-byte array.
    const std::array<uint8_t, 8> room = {0x2A, 0, 0, 0, 0, 0, 0, 0};
    // Relayed chats and invitations whose target is 3003 rather than the own user raise no event.
    Inject(TServer::Chat(2002, 3003, 0, 10, 0, 0, "宋体", "不是给你的"));
    Inject(TServer::Invite(2002, 3003, 2, room));
    EXPECT_TRUE(mainForm.Events("chat").empty());
    EXPECT_TRUE(mainForm.Events("invite").empty());
    Inject(TServer::Chat(2002, kOwn, 0, 12, 0xFF, 1, "黑体", "你好"));
    Inject(TServer::Invite(2002, kOwn, 2, room));
    EXPECT_EQ(mainForm.Events("chat"), (std::vector<std::string>{"chat 2002 黑体 你好"}));
    EXPECT_EQ(mainForm.Events("invite"), (std::vector<std::string>{"invite 2002 2"}));
    // The stranger has been cached, registered and put with the strangers.
    EXPECT_EQ(client->DataCenter().GetUserGroup(2002), kGroupStrangers);
}

// The setting text lists 2002 in group 2, which the last checks show to be the blocked group; the
// events are then cleared so only later ones count.
TEST_F(ClientTest, BlockedUsersAreNotHeardAndCannotUnblockThemselves) {
    LoginOnline();
    Inject(TServer::SettingNotice("UG=0|我的好友|1|陌生人|2|黑名单|\r\nUG2=2002|\r\n"));
    mainForm.events.clear();
    Inject(TServer::Chat(2002, kOwn, 0, 10, 0, 0, "宋体", "嗨"));
    Inject(TServer::AddFriendRequest(2002, 5, kOwn, "加我"));
    Inject(TServer::AddFriendAnswer(2002, 5, kOwn, 1, "好的"));
    // A chat, a friend request and a friend answer from the blocked user all vanish, and the user
    // stays blocked.
    EXPECT_TRUE(mainForm.events.empty());
    EXPECT_EQ(client->DataCenter().GetUserGroup(2002), kGroupBlocked);
    EXPECT_TRUE(Logged("Dropped IM_CMD_ADD_FRIEND_ANS."));
}

TEST_F(ClientTest, AnAcceptedFriendRequestMovesTheStrangerToTheFriends) {
    LoginOnline();
    // CheckStranger puts 2002 with the strangers; the Sent call after it discards what that
    // queued.
    client->CheckStranger(2002);
    ASSERT_EQ(client->DataCenter().GetUserGroup(2002), kGroupStrangers);
    Sent();
    mainForm.events.clear();
    // Another user's answer is not ours.
    Inject(TServer::AddFriendAnswer(2002, 5, 3003, 1, ""));
    EXPECT_TRUE(mainForm.events.empty());
    Inject(TServer::AddFriendAnswer(2002, 5, kOwn, 1, "好的"));
    EXPECT_EQ(client->DataCenter().GetUserGroup(2002), kGroupFriends);
    EXPECT_EQ(mainForm.events, (std::vector<std::string>{"changed 2002 2", "add answer 2002 1"}));
    // Moving to the friends asks for the user's info again.
    EXPECT_EQ(Ids(Sent()), (std::vector<uint32_t>{IM_CMD_GET_USER_INFO}));
}

TEST_F(ClientTest, AddFriendOnlyForStrangersAndBlockedUsers) {
    LoginOnline();
    // 2002 is a friend, 2003 is in a custom group, 2004 is a stranger, 2005 is blocked, and 2006
    // is not listed at all.
    Inject(TServer::SettingNotice("UG=0|我的好友|20|同事|1|陌生人|2|黑名单|\r\n"
                                  "UG0=2002|\r\nUG20=2003|\r\nUG1=2004|\r\nUG2=2005|\r\n"));
    Sent();
    // The own id, friends and custom-group members get no request; strangers, blocked and unknown
    // users do.
    for (const uint32_t user : {kOwn, 2002u, 2003u, 2004u, 2005u, 2006u}) {
        client->AddFriend(user, "你好");
    }
    std::vector<uint32_t> targets;
    for (const auto& m : Sent(IM_CMD_ADD_FRIEND)) {
        // In an add-friend request, the target id sits at byte offset 12.
        targets.push_back(GetU32(m.data.data() + 12));
    }
    EXPECT_EQ(targets, (std::vector<uint32_t>{2004, 2005, 2006}));
}

TEST_F(ClientTest, ADropIsLoggedOncePerMessageName) {
    LoginOnline();
    // A notice cut short is sent twice, yet its drop is logged once.
    const std::vector<uint8_t> shortNotice = Hex("10 27 00 00  05 00 00 00  61 62");
    Inject(shortNotice);
    Inject(shortNotice);
    Inject(Hex("64 00 00 00  00 00 00 00")); // a request id: the client takes none
    Inject(Hex("39 05 00 00  00 00 00 00")); // an id nobody knows
    EXPECT_EQ(std::count(log.begin(), log.end(), "Dropped IM_CMD_SERVER_NOTICE."), 1);
    EXPECT_TRUE(Logged("Dropped IM_CMD_LOGIN."));
    // An id without a name is logged by its number.
    EXPECT_TRUE(Logged("Dropped message 1337."));
    EXPECT_TRUE(mainForm.Events("notice").empty());
}

// ---- sending ----

TEST_F(ClientTest, ChatGoesInAStoredReliableRelayEnvelope) {
    LoginOnline();
    TChatFont font;
    font.name = "宋体";
    font.size = 9;
    font.color = 0x0000FF;
    font.style = 1;
    client->SendChat(2002, "hi", font);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].reliable);
    // The first 12 bytes form the relay envelope; the inner message starts at offset 12 with the
    // command, then the sender and the target.
    const auto& b = sent[0].data;
    // 502, target, store 1, reliable 1, payload length 36 = 28 + "宋体?hi" (4 + 1 + 2 bytes).
    EXPECT_EQ(ToHex(std::span(b).first(12)), "f6 01 00 00 d2 07 00 00 01 01 23 00");
    EXPECT_EQ(GetU32(b.data() + 12), IM_CMD_CHAT);
    EXPECT_EQ(GetU32(b.data() + 16), kOwn);
    EXPECT_EQ(GetU32(b.data() + 20), 2002u);
    // Nine bytes from offset 32 are checked against a fixed sequence taken from the font and text.
    EXPECT_EQ(ToHex(std::span(b).subspan(32, 9)), "09 ff 00 00 00 01 07 00 cb");
}

TEST_F(ClientTest, PeerDataIsSentFromAnyThreadAndInAnyState) {
    const std::vector<uint8_t> data(300, 0x5A);
    // Peer data needs only the server address, which is known from the moment of Login.
    client->Login(false); // logging in: the server address is known, the session is not
    udp.TakeSent();
    // Sending from a second thread must queue the datagram without the user-interface thread's
    // help.
    std::thread other([&] { client->SendPeerData(2002, data.data(), data.size()); });
    other.join();
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto& b = sent[0].data;
    // The 12-byte envelope is followed by 311 payload bytes: the 300 data bytes plus 11 more of
    // inner header.
    ASSERT_EQ(b.size(), 12u + 311u);
    EXPECT_EQ(b[8], 0); // not stored
    EXPECT_EQ(b[9], 1); // reliable
    EXPECT_EQ(GetU32(b.data() + 12), IM_CMD_PEER_DATA);
    // The length of the data is a 16-bit field at offset 20.
    EXPECT_EQ(GetU16(b.data() + 20), 300u);
}

TEST_F(ClientTest, RequestsWaitForTheLoginExceptThoseOfAnyState) {
    client->Login(false);
    udp.TakeSent();
    // These six requests need a session and are dropped while logging in.
    client->GetUserInfo(2002);
    client->FindUser(2002);
    client->DeleteFriend(2002);
    client->AddFriendValidate(2002, true, "");
    client->SetOnlineState(kIMStateAway);
    client->SendLoginReport(1, "001122334455", "10.0.0.1");
    EXPECT_TRUE(Sent().empty());
    // These five go out in any state, and EndAVChat travels as a relay.
    client->GetUserSetting();
    client->GetFriendList();
    client->GetOfflinePack();
    client->Search(1, 2, "", "");
    client->EndAVChat(2002);
    EXPECT_EQ(Ids(Sent()),
              (std::vector<uint32_t>{IM_CMD_GET_SETTING, IM_CMD_GET_FRIEND_LIST, IM_CMD_GET_OFFLINE,
                                     IM_CMD_SEARCH, IM_CMD_RELAY}));
}

TEST_F(ClientTest, OnlineStateChangeIsStoredSentAndTold) {
    LoginOnline();
    mainForm.events.clear();
    client->SetOnlineState(kIMStateAway);
    // Setting the same state twice sends and reports only once.
    client->SetOnlineState(kIMStateAway); // no change: nothing
    const auto sent = Sent(IM_CMD_SET_STATE);
    ASSERT_EQ(sent.size(), 1u);
    // The new state is the byte right after the 12-byte header.
    EXPECT_EQ(sent[0].data[12], kIMStateAway);
    EXPECT_EQ(mainForm.events, (std::vector<std::string>{"changed 1001 3"}));
}

// ---- handlers ----

TEST_F(ClientTest, SettingNoticeAppliesTheTextAndAsksForFriendsAndOfflineMessages) {
    LoginOnline();
    mainForm.events.clear();
    // Group 20 is defined and given user 2002, and LM=1 sets the list mode.
    Inject(TServer::SettingNotice(
        "UG=0|我的好友|20|同学|1|陌生人|2|黑名单|\r\nUG20=2002|\r\nLM=1\r\n"));
    EXPECT_EQ(client->DataCenter().GetUserGroup(2002), 20);
    EXPECT_EQ(client->DataCenter().ListMode(), 1);
    // Applying the setting asks for the friend list and then the offline messages.
    EXPECT_EQ(Ids(Sent()), (std::vector<uint32_t>{IM_CMD_GET_FRIEND_LIST, IM_CMD_GET_OFFLINE}));
    EXPECT_EQ(mainForm.events, (std::vector<std::string>{"setting"}));
}

TEST_F(ClientTest, FriendListFillsTheGroupsAndAsksForEachUser) {
    LoginOnline();
    mainForm.events.clear();
    // Listed friends go to the friends group and are announced one by one in list order.
    Inject(TServer::FriendList({2002, 2003}));
    EXPECT_EQ(client->DataCenter().GetUserGroup(2002), kGroupFriends);
    EXPECT_EQ(client->DataCenter().GetUserGroup(2003), kGroupFriends);
    EXPECT_EQ(mainForm.events, (std::vector<std::string>{"changed 2002 2", "changed 2003 2"}));
    const auto asks = Sent(IM_CMD_GET_USER_INFO);
    ASSERT_EQ(asks.size(), 2u);
    // A user-info request carries its target at offset 8, not at offset 12 as relayed messages do.
    EXPECT_EQ(GetU32(asks[1].data.data() + 8), 2003u);
    EXPECT_TRUE(Logged("    UserID=2003 "));
}

TEST_F(ClientTest, UserInfoAnswerKeepsTheOwnLevelAndNeverThePassword) {
    LoginOnline();
    // The own user's answer sets the version to 4 and the level to 9; the UserPass text must reach
    // no log line.
    Inject(TServer::UserInfoAnswer(kOwn, 4, 9, "NickName=我\r\nUserPass=ABCDEF\r\n"));
    Inject(TServer::UserInfoAnswer(2002, 3, 5, "NickName=他\r\n"));
    EXPECT_EQ(client->UserLevel(), 9);
    EXPECT_EQ(client->DataCenter().GetNickName(2002), "他");
    EXPECT_EQ(client->DataCenter().PeekUser(kOwn)->version, 4u);
    for (const auto& line : log) {
        EXPECT_EQ(line.find("ABCDEF"), std::string::npos) << line;
    }
}

TEST_F(ClientTest, StateNoticeStoresTheBlockAndTellsTheWindows) {
    LoginOnline();
    Inject(TServer::FriendList({2002}));
    mainForm.events.clear();
    // The state block is 21 bytes long; its first byte is the online state, and the last byte is
    // set so a truncated copy would fail the comparison.
    std::array<uint8_t, 21> block{};
    block[0] = kIMStateAway;
    block[20] = 0x77;
    Inject(TServer::StateNotice(2002, block));
    // The whole block is stored unchanged.
    EXPECT_EQ(client->DataCenter().GetUserState(2002), block);
    EXPECT_EQ(mainForm.events, (std::vector<std::string>{"changed 2002 3"}));
    EXPECT_TRUE(Logged("User State Notify  ID=2002 State=1"));
}

TEST_F(ClientTest, SetInfoAnswerOfZeroKeepsTheVersionAndStillTells) {
    LoginOnline();
    Inject(TServer::UserInfoAnswer(kOwn, 4, 0, "NickName=我\r\n"));
    mainForm.events.clear();
    // A zero answer keeps version 4 but still reports to the main form, as the events list shows.
    Inject(TServer::SetInfoAnswer(0));
    EXPECT_EQ(client->DataCenter().PeekUser(kOwn)->version, 4u);
    Inject(TServer::SetInfoAnswer(6));
    EXPECT_EQ(client->DataCenter().PeekUser(kOwn)->version, 6u);
    EXPECT_EQ(mainForm.events, (std::vector<std::string>{"set info 0", "set info 6"}));
}

TEST_F(ClientTest, AddFriendRequestsCountOnlyOnline) {
    const auto request = TServer::AddFriendRequest(2002, 5, kOwn, "认识一下");
    // Offline, a friend request handed straight to the dispatcher raises nothing; the same bytes
    // count once online.
    client->DispatchPacket(request.data(), request.size());
    EXPECT_TRUE(mainForm.Events("add").empty());
    LoginOnline();
    Inject(request);
    EXPECT_EQ(mainForm.Events("add"), (std::vector<std::string>{"add request 2002 认识一下"}));
}

TEST_F(ClientTest, DestroyingTheClientLetsEveryWindowGo) {
    TRecordingForm other;
    client->FormMng().AddForm(&other);
    // Destroying the client detaches each registered form, the main form included.
    client.reset();
    EXPECT_TRUE(mainForm.detached);
    EXPECT_TRUE(other.detached);
}

TEST_F(ClientTest, WindowsTheClientOpensComeFromTheFactories) {
    TRecordingForm info(TFormKind::Processor, 2002);
    TRecordingForm history(TFormKind::Plain, 2002);
    std::vector<uint32_t> asked;
    // The factories receive the user id and return the form to show; the info form is loaded and
    // shown modally, the history form only shown.
    client->SetUserInfoFormFactory([&](uint32_t user) -> IClientForm* {
        asked.push_back(user);
        return &info;
    });
    client->SetChatHistoryFormFactory([&](uint32_t user) -> IClientForm* {
        asked.push_back(user);
        return &history;
    });
    client->ShowUserInfo(2002);
    client->ShowChatHistory(2003);
    EXPECT_EQ(asked, (std::vector<uint32_t>{2002, 2003}));
    EXPECT_EQ(info.events, (std::vector<std::string>{"load", "show modal"}));
    EXPECT_EQ(history.events, (std::vector<std::string>{"show"}));
}
