/*
 * Runs the messenger connection end to end over real UDP on loopback against the fake chat server,
 * with TIMLoopback mixed into a gtest fixture. Each test first registers accounts on the server,
 * then creates connections with Make or Online, drives them through client calls and waits with
 * PumpUntil. PumpUntil runs the user-interface work handed over by the connection threads until a
 * condition holds or the limit runs out. The tests cover login outcomes, logins that time out,
 * presence notices, adding, deleting and blocking friends, offline chat, forged datagrams and the
 * setting saved at logout.
 */
#include "common/uPackUdp.h"
#include "im/uClientLoopback.h"

#include <gtest/gtest.h>

namespace {

// Each test gets its own server, executor, timers and peer deque, and TIMLoopback's destructor
// clears the peers before the rest.
class ClientLoopbackTest : public ::testing::Test, public TIMLoopback {};

using TServer = TFakeIMServer;

} // namespace

TEST_F(ClientLoopbackTest, LoginOutcomes) {
    struct Row {
        const char* name;
        std::string digest;
        uint8_t refusal;
        uint8_t state;
    };
    const Row rows[] = {
        {"accepted", kDigest, 0, kClientOnline},
        {"wrong password", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", 0, kClientRefused},
        {"refused by the account", kDigest, 7, kClientRefused},
    };
    // Every row uses a new user id (5001, 5002, 5003), so an account or server-side client left by
    // an earlier row cannot answer for a later one.
    uint32_t user = 5001;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFakeIMServer::TAccount account = Account(user, "甲");
        account.refusal = row.refusal;
        server.AddAccount(account);
        TPeer& peer = Make(user, row.digest);
        EXPECT_EQ(Login(peer), row.state);
        EXPECT_EQ(peer.client->State(), row.state);
        // Only an accepted login leaves the socket active and the server holding a client record
        // for the user.
        EXPECT_EQ(peer.client->Socket().Active(), row.state == kClientOnline);
        EXPECT_EQ(server.ClientOf(user).has_value(), row.state == kClientOnline);
        ++user;
    }
}

TEST_F(ClientLoopbackTest, ServersThatNeverAnswerEndInTheLoginTimeOut) {
    struct Row {
        const char* name;
        // A pointer to a server member taking a bool, used to switch one fault on for the row and
        // off again at its end.
        void (TFakeIMServer::*mode)(bool);
        const char* clientLine; // what shows the answer arrived and was dropped
    };
    const Row rows[] = {
        {"silent", &TFakeIMServer::SetSilent, nullptr},
        {"malformed", &TFakeIMServer::SetMalformed, "Dropped IM_CMD_LOGIN_ANS."},
        {"foreign port", &TFakeIMServer::SetForeignPort,
         "TClient: datagram from an unknown sender dropped"},
    };
    uint32_t user = 5101;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.AddAccount(Account(user, "乙"));
        (server.*row.mode)(true);
        TPeer& peer = Make(user);
        int state = -1;
        peer.client->Login(false);
        peer.client->WaitLogin([&state](uint8_t s) { state = s; });
        // The count grows by one per row (5101 gives 1, 5103 gives 3), which matches one login
        // request per row sent to the same server.
        ASSERT_TRUE(server.WaitForReceived(IM_CMD_LOGIN, user - 5100));
        // The silent row has no client line, because nothing comes back to drop.
        if (row.clientLine != nullptr) {
            EXPECT_TRUE(PumpUntil([&] { return peer.Logged(row.clientLine); }));
        }
        // Only the hand-moved timer can end the wait, and it ends with the state still
        // kClientLoggingIn.
        timers.Advance(kLoginWaitMs);
        EXPECT_TRUE(PumpUntil([&] { return state != -1; }));
        EXPECT_EQ(state, kClientLoggingIn);
        (server.*row.mode)(false);
        // The fault is switched off and the login cancelled so that neither carries into the next
        // row.
        peer.client->CancelLogin();
        ++user;
    }
}

TEST_F(ClientLoopbackTest, StateNoticesFollowAFriendInAndOut) {
    server.AddAccount(Account(1001, "甲", "", {1002}));
    server.AddAccount(Account(1002, "乙", "", {1001}));
    TPeer& a = Online(1001);
    // 1002 is not logged in yet, so the friend shows offline, while his nickname arrives only
    // later and has to be pumped for.
    EXPECT_EQ(a.Data().GetUserState(1002)[0], kIMStateOffline);
    ASSERT_TRUE(PumpUntil([&] { return a.Data().GetNickName(1002) == "乙"; }));

    TPeer& b = Online(1002);
    // b registers for a and hears that he is online; a hears of b's login.
    EXPECT_TRUE(PumpUntil([&] { return a.Data().GetUserState(1002)[0] == kIMStateOnline; }));
    EXPECT_TRUE(PumpUntil([&] { return b.Data().GetUserState(1001)[0] == kIMStateOnline; }));

    b.client->SetOnlineState(kIMStateAway);
    EXPECT_TRUE(PumpUntil([&] { return a.Data().GetUserState(1002)[0] == kIMStateAway; }));
    b.client->Logout();
    EXPECT_TRUE(PumpUntil([&] { return a.Data().GetUserState(1002)[0] == kIMStateOffline; }));
    EXPECT_FALSE(a.main.Events("changed 1002 3").empty());
}

TEST_F(ClientLoopbackTest, AddFriendBothWays) {
    TFakeIMServer::TAccount open = Account(1003, "丙");
    // ValidateType=0 here, against the 1 that Account writes, is what sends 1003 down the server's
    // direct-add path below.
    open.detail = "NickName=丙\r\nValidateType=0\r\n";
    server.AddAccount(Account(1001, "甲"));
    server.AddAccount(Account(1002, "乙"));
    server.AddAccount(open);
    TPeer& a = Online(1001);
    TPeer& b = Online(1002);

    // Asked: the request reaches b, whose consent makes both friends.
    a.client->AddFriend(1002, "我是甲");
    ASSERT_TRUE(PumpUntil([&] { return !b.main.Events("add request").empty(); }));
    EXPECT_EQ(b.main.Events("add request"), (std::vector<std::string>{"add request 1001 我是甲"}));
    b.client->AddFriendValidate(1001, true, "欢迎");
    ASSERT_TRUE(PumpUntil([&] { return !a.main.Events("add answer").empty(); }));
    EXPECT_EQ(a.main.Events("add answer"), (std::vector<std::string>{"add answer 1002 1"}));
    EXPECT_EQ(a.Data().GetUserGroup(1002), kGroupFriends);
    // The consent is stored on the server on both sides, not only in a's data.
    EXPECT_EQ(server.Account(1001)->friends, (std::vector<uint32_t>{1002}));
    EXPECT_EQ(server.Account(1002)->friends, (std::vector<uint32_t>{1001}));

    // Open to anyone: the server adds him itself and says so with result 2.
    a.client->AddFriend(1003, "");
    ASSERT_TRUE(PumpUntil([&] { return a.main.Events("add answer").size() == 2; }));
    EXPECT_EQ(a.main.Events("add answer")[1], "add answer 1003 2");
    EXPECT_EQ(a.Data().GetUserGroup(1003), kGroupFriends);
}

TEST_F(ClientLoopbackTest, DeleteAFriendAndBlockAnother) {
    server.AddAccount(
        Account(1001, "甲", "UG=0|我的好友|1|陌生人|2|黑名单|\r\nUG2=1003|\r\n", {1002}));
    server.AddAccount(Account(1002, "乙", "", {1001}));
    server.AddAccount(Account(1003, "丙"));
    TPeer& a = Online(1001);
    TPeer& c = Online(1003);
    EXPECT_EQ(a.Data().GetUserGroup(1003), kGroupBlocked);

    a.client->DeleteFriend(1002);
    ASSERT_TRUE(server.WaitForReceived(IM_CMD_DELETE_FRIEND, 1));
    // The server's friend list is updated after the command arrives, so it is polled rather than
    // read at once.
    EXPECT_TRUE(PumpUntil([&] { return server.Account(1001)->friends.empty(); }));

    // A blocked user's chat never reaches the windows; a friend's does.
    TChatFont font;
    c.client->SendChat(1001, "你好", font);
    ASSERT_TRUE(server.WaitForReceived(IM_CMD_RELAY, 1));
    // The relay does reach a's connection; the log line shows it was dropped there, and so no chat
    // event follows.
    EXPECT_TRUE(PumpUntil([&] { return a.Logged("Dropped IM_CMD_CHAT."); }));
    EXPECT_TRUE(a.main.Events("chat").empty());
}

TEST_F(ClientLoopbackTest, ChatWhileOfflineIsGivenAtTheNextLogin) {
    server.AddAccount(Account(1001, "甲"));
    server.AddAccount(Account(1002, "乙"));
    TPeer& a = Online(1001);
    TChatFont font;
    font.name = "黑体";
    // 1002 is offline, so the server keeps the relay and hands it over at his login.
    a.client->SendChat(1002, "留言", font);
    ASSERT_TRUE(server.WaitForReceived(IM_CMD_RELAY, 1));
    TPeer& b = Online(1002);
    EXPECT_TRUE(PumpUntil([&] { return !b.main.Events("chat").empty(); }));
    EXPECT_EQ(b.main.Events("chat"), (std::vector<std::string>{"chat 1001 黑体 留言"}));
    // The sender was in none of b's groups, so the chat files him among strangers.
    EXPECT_EQ(b.Data().GetUserGroup(1001), kGroupStrangers);
}

TEST_F(ClientLoopbackTest, AForgedDatagramIsIgnored) {
    server.AddAccount(Account(1001, "甲"));
    TPeer& a = Online(1001);
    // The spare socket sends from a port the client does not know, so only the logged drop
    // follows; the real notice afterwards shows the connection still works.
    ASSERT_TRUE(server.SendFromSpare(1001, TServer::Notice("伪造的通知")));
    EXPECT_TRUE(
        PumpUntil([&] { return a.Logged("TClient: datagram from an unknown sender dropped"); }));
    server.SendNotice(1001, "真的通知");
    EXPECT_TRUE(PumpUntil([&] { return !a.main.Events("notice").empty(); }));
    EXPECT_EQ(a.main.Events("notice"), (std::vector<std::string>{"notice 真的通知"}));
}

TEST_F(ClientLoopbackTest, LogoutSavesTheSettingOnTheServer) {
    server.AddAccount(Account(1001, "甲", "", {1002}));
    server.SetSaveAnswer(5);
    TPeer& a = Online(1001);
    ASSERT_GE(a.Data().AddGroup("同学"), 0);
    ASSERT_TRUE(a.Data().MoveUserToGroup(1002, 20));
    // The save wait runs the connection's own work only: the test's executor is not pumped.
    a.client->Logout();
    // No pumping is needed: Logout returns only after the save answer, so the state and the log
    // line are already set.
    EXPECT_EQ(a.client->State(), kClientOffline);
    EXPECT_TRUE(a.Logged("DoSaveUserSettingAns.  Answer=5"));
    const std::string saved = server.Account(1001)->setting;
    // The server keeps exactly the text the client builds, including the new group's UG20 line for
    // 1002.
    EXPECT_EQ(saved, a.Data().BuildSettingText());
    EXPECT_NE(saved.find("UG20=1002|"), std::string::npos);
    EXPECT_TRUE(server.WaitForReceived(IM_CMD_LOGOUT, 1));
    EXPECT_FALSE(server.ClientOf(1001).has_value());
}
