/*
 * Drives the room's dialog features end to end over real client connections to a fake room server.
 * The fixture registers one room and two accounts, and Enter logs a peer in and wires its speaker,
 * settings, prompts and cheers features to that connection. Every packet a client receives is
 * appended to its peer's `packets`; the tests pump the manual UI executor until the expected
 * message id shows up, then hand it to the feature's handler themselves. Each test starts with
 * BothIn, so both users see each other before anyone acts, and then checks the fake host's notices
 * and lines and what the server kept.
 */
#include "common/uByteStream.h"
#include "common/uGbk.h"
#include "room/uRoomCheers.h"
#include "room/uRoomMessages.h"
#include "room/uRoomPrompts.h"
#include "room/uRoomSettings.h"
#include "room/uRoomSpeaker.h"
#include "room/uVChatClient.h"
#include "room/uVChatClientFakes.h"
#include "support/qt/uRoomDialogFakes.h"
#include "support/uFakeClock.h"
#include "support/uFakeRoomServer.h"
#include "support/uManualExecutor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

// The dialog features on real room connections (UDP on 127.0.0.1) against the fake room server,
// which writes its answers from the layout tables on its own. Two users in one room: the owner
// acts, the listener sees. What a window would do with a received message is done by hand: the
// test hands it to the feature's handler.

namespace {

using namespace std::chrono_literals;
using TAccount = TFakeRoomServer::TAccount;

// Both ids are registered as accounts in the fixture's constructor, and kOwner is also set as the
// room's owner, so only the owner gets the rights below.
constexpr uint32_t kOwner = 1001;
constexpr uint32_t kListener = 1002;
// One digest serves both accounts, both logins and the dialog host's PasswordMD5, so every check
// against it compares equal values.
constexpr const char* kDigest = "00112233445566778899AABBCCDDEEFF";
// Rights 9, 11, 12 and 24 as the set travels.
constexpr uint32_t kOwnerRights = 0x4000 | 0x1000 | 0x800 | 0x80000000;

// The window as the features see it, on a real connection.
class TConnectionHost final : public TFakeDialogHost {
public:
    // Set by Enter only after the login has completed; the overrides below dereference it without
    // a check, so no feature may call them before then.
    TVChatClient* client = nullptr;
    bool LoggedIn() const override { return client->LoggedIn(); }
    uint32_t OwnId() const override { return client->OwnId(); }
    const TRoomUser* FindUser(uint32_t id) const override { return client->FindUser(id); }
    TRoomUser* UserRecord(uint32_t id) override { return client->FindUser(id); }
    const TRoomInfo& RoomInfo() const override { return client->RoomInfo(); }
};

// One logged-in user with its connection, its received packets and its features. The lambdas in
// Enter capture a pointer to the peer and the features hold references to `host`, `link` and
// `dialogs`, so a peer must never move once it is made.
struct TPeer {
    TRecordingNotify notify;
    std::vector<std::vector<uint8_t>> packets;
    TFakeRoomTimer* timer = nullptr;
    std::unique_ptr<TVChatClient> client;
    TConnectionHost host;
    std::unique_ptr<TVChatClientDialogLink> link;
    TFakeDialogs dialogs;
    std::unique_ptr<TRoomSpeaker> speaker;
    std::unique_ptr<TRoomSettings> settings;
    std::unique_ptr<TRoomPrompts> prompts;
    std::unique_ptr<TRoomCheers> cheers;
    // What the settings feature's text prompt hands back; ManagerAddAndRemove sets it to the id it
    // wants added.
    QString promptAnswer;

    // Scans from the newest packet back, reading the id from the first four bytes, so a repeated
    // id yields its latest copy; packets shorter than four bytes are skipped, and with no match
    // the result is an empty vector.
    std::vector<uint8_t> Last(uint32_t id) const {
        for (auto it = packets.rbegin(); it != packets.rend(); ++it) {
            if (it->size() >= 4 && GetU32(it->data()) == id) {
                return *it;
            }
        }
        return {};
    }
};

class RoomDialogsLoopbackTest : public ::testing::Test {
protected:
    // Registers room 777 owned by kOwner. The listener's account is copied from the owner's and
    // only id, role, rights, nick and sex are changed, so it keeps the same digest, group 7 and
    // 5000 coins.
    RoomDialogsLoopbackTest() {
        EXPECT_NE(server.Port(), 0);
        TFakeRoomServer::TRoom room;
        room.roomId = 777;
        room.ownerId = kOwner;
        room.name = "回环房间";
        server.SetRoom(room);
        TAccount owner;
        owner.userId = kOwner;
        owner.digest = kDigest;
        owner.group = 7;
        owner.role = 1;
        owner.rights = kOwnerRights;
        owner.nick = "甲";
        owner.coins = 5000;
        server.AddAccount(owner);
        TAccount listener = owner;
        listener.userId = kListener;
        listener.role = 0;
        listener.rights = 0;
        listener.nick = "乙";
        listener.sex = "女";
        server.AddAccount(listener);
    }

    // The order matters: notify and OnPacket are set before RoomLogin so no early packet is lost,
    // and the features are built only after the login pump, once host.client can be given a
    // logged-in client. `peers` is a deque, so emplace_back leaves earlier peers, and the `self`
    // pointers into them, where they are.
    TPeer& Enter(uint32_t userId) {
        TPeer& peer = peers.emplace_back();
        TVChatClient::TDeps deps;
        deps.uiExecutor = ui.Executor();
        deps.timer = TFakeRoomTimer::Factory(clock, peer.timer);
        deps.clock = &clock;
        // Gives a fixed all-empty machine id, so every peer presents the same one.
        deps.machineId = [] { return TRoomMachineId{0, "", ""}; };
        peer.client = std::make_unique<TVChatClient>(std::move(deps));
        peer.client->SetNotify(&peer.notify);
        peer.client->SetTicket(0x5EED0001);
        TPeer* self = &peer;
        // Keeps a copy of each received packet; Await and Last read only this list.
        peer.client->OnPacket = [self](const uint8_t* data, size_t length) {
            self->packets.emplace_back(data, data + length);
        };
        TLoginParam param;
        param.userId = static_cast<int32_t>(userId);
        param.passwordDigest = kDigest;
        param.serverIp = TFakeRoomServer::Loopback();
        param.serverPort = server.Port();
        peer.client->RoomLogin(param);
        EXPECT_TRUE(PumpUntil([&] { return peer.client->LoggedIn(); }));
        peer.host.client = peer.client.get();
        peer.host.param.PasswordMD5 = kDigest;
        // The link asks for the client through `self` on each call instead of holding the pointer.
        peer.link = std::make_unique<TVChatClientDialogLink>([self] { return self->client.get(); });
        peer.speaker = std::make_unique<TRoomSpeaker>(peer.host, *peer.link, peer.dialogs);
        peer.settings =
            std::make_unique<TRoomSettings>(peer.host, *peer.link, peer.dialogs,
                                            [self](const QString&, const QString&, QString& input) {
                                                // Returning 1 with `input` filled is what lets
                                                // lists.Add in ManagerAddAndRemove go through with
                                                // the id in promptAnswer.
                                                input = self->promptAnswer;
                                                return 1;
                                            });
        peer.prompts = std::make_unique<TRoomPrompts>(
            peer.host, *peer.link, peer.dialogs,
            [](const QString&, const QString&, int, QString&) { return 2; });
        peer.cheers = std::make_unique<TRoomCheers>(peer.host, *peer.link,
                                                    std::vector<std::string>{"好！", "妙", "末"},
                                                    [](size_t) { return size_t{0}; });
        // The user list is what makes each peer's FindUser succeed; BothIn waits for that on both
        // sides.
        EXPECT_TRUE(peer.client->RequestUserList());
        return peer;
    }

    // Runs what the listener and the delivery threads hand over until `done`; bounded.
    template <class F> bool PumpUntil(F done) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        for (;;) {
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
    // Waits for a message with this id beyond the `seen` already there; it, or empty.
    std::vector<uint8_t> Await(TPeer& peer, uint32_t id, size_t seen = 0) {
        // Counts every packet with this id, and the wait ends when the count exceeds `seen`: with
        // seen = 1, a message already there is ignored and the call waits for a second one. On
        // timeout a failure is recorded and Last still returns whatever the newest matching packet
        // is, or empty.
        const auto count = [&] {
            return static_cast<size_t>(
                std::count_if(peer.packets.begin(), peer.packets.end(), [id](const auto& p) {
                    return p.size() >= 4 && GetU32(p.data()) == id;
                }));
        };
        EXPECT_TRUE(PumpUntil([&] { return count() > seen; })) << id;
        return peer.Last(id);
    }

    // The owner logs in first and the listener second; both clients then need each other's record
    // before a test may act on the other user.
    void BothIn() {
        owner = &Enter(kOwner);
        listener = &Enter(kListener);
        EXPECT_TRUE(PumpUntil([&] {
            return owner->client->FindUser(kListener) != nullptr &&
                   listener->client->FindUser(kOwner) != nullptr;
        }));
    }

    TFakeRoomServer server;
    // One executor and one clock are shared by every peer, so PumpUntil runs the work of all
    // connections together.
    TManualExecutor ui;
    TFakeClock clock;
    std::deque<TPeer> peers; // declared last: the connections go first
    // Point into `peers`; set only by BothIn, so a test that skips it must not use them.
    TPeer* owner = nullptr;
    TPeer* listener = nullptr;
};

TEST_F(RoomDialogsLoopbackTest, LoudspeakerWithItsAnswerAndAnnouncement) {
    BothIn();
    TSpeakerLine line;
    line.text = "大家好";
    owner->dialogs.speakerLine = line;
    owner->speaker->WMSendSpeaker();
    // Await returns the owner's answer to the speaker request, and the feature turns it into the
    // notice and the money report checked below.
    owner->speaker->HandleSpeakerResult(Await(*owner, ROOM_CMD_SPEAKER_ANS));
    EXPECT_EQ(owner->host.notices.back(), "小喇叭信息发布成功！");
    // The host records one money report, and the value it carries is the owner's full 5000 coins.
    EXPECT_EQ(owner->host.coins, std::vector<int64_t>{5000});
    // The listener gets the line as kind 3: own nick, "*", font name, "|", the message.
    const auto seen = Await(*listener, ROOM_CMD_CHAT);
    // The text starts at byte 33, so the size check guards the slice below; byte 8 carries the
    // kind.
    ASSERT_GT(seen.size(), 33u);
    EXPECT_EQ(seen[8], 3);
    EXPECT_EQ(GbkToUtf8(std::string(seen.begin() + 33, seen.end())), "甲*宋体|大家好");

    owner->dialogs.announcement = TAnnouncementLine{"临时公告", TChatFont{}};
    owner->speaker->acMngMsgExecute();
    // A kind-3 chat message is already in the listener's list, so Await on ROOM_CMD_CHAT would
    // return at once; the loop instead waits until the newest chat message is of kind 1.
    EXPECT_TRUE(PumpUntil([&] {
        const auto m = listener->Last(ROOM_CMD_CHAT);
        return m.size() > 33 && m[8] == 1;
    }));
    const auto announced = listener->Last(ROOM_CMD_CHAT);
    EXPECT_EQ(GbkToUtf8(std::string(announced.begin() + 33, announced.end())), "临时公告");
}

TEST_F(RoomDialogsLoopbackTest, SettingsSavedAndTheRoomTold) {
    BothIn();
    owner->dialogs.settingsOk = true;
    // The editor works on the session's info through a view: the name is checked and replaced, and
    // times[0] is set to "90", which reaches the wire as kickBarMs 90000, so the field is given in
    // seconds and sent in milliseconds.
    owner->dialogs.editSettings = [](TRoomSettingsSession& s) {
        TRoomSettingsView v = LoadRoomInfo(s.info, {});
        EXPECT_EQ(v.name, QStringLiteral("回环房间"));
        v.name = QStringLiteral("新名字");
        v.times[0] = QStringLiteral("90");
        SaveRoomInfo(v, {}, s.info);
    };
    owner->settings->acSetRoomInfoExecute();
    // The dialog is opened in its advanced form, as the recorded call shows.
    EXPECT_EQ(owner->dialogs.calls.back(), "settings advanced=1");
    const auto notice = Await(*listener, ROOM_CMD_ROOM_INFO);
    // The listener's notice is 388 bytes with the changing user's id at offset 8; the server keeps
    // the same value of 90000 at offset 306 of its own room record.
    ASSERT_EQ(notice.size(), 388u);
    EXPECT_EQ(GetU32(notice.data() + 8), kOwner);
    const auto changed = ParseRoomRoomInfo(notice);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->info.name, "新名字");
    EXPECT_EQ(changed->info.kickBarMs, 90000u);
    const std::vector<uint8_t> kept = server.RoomInfoBytes();
    EXPECT_EQ(GetU32(kept.data() + 306), 90000u);
}

TEST_F(RoomDialogsLoopbackTest, ManagerAddAndRemove) {
    BothIn();
    TManagerLists& lists = owner->settings->Lists();
    // The first refresh comes back empty and marks the list as loaded; Add needs no reply before
    // it is used.
    lists.Refresh(kManagerList);
    owner->settings->OnManagers(Await(*owner, ROOM_CMD_MANAGERS));
    EXPECT_TRUE(lists.Loaded(kManagerList));
    EXPECT_TRUE(lists.Entries(kManagerList).isEmpty());

    owner->promptAnswer = QStringLiteral("1002");
    lists.Add(kManagerList);
    // Added locally as the bare id "1002", while the server's list now holds the listener.
    owner->settings->OnManagerAdded(Await(*owner, ROOM_CMD_ADD_MANAGER_ANS));
    EXPECT_EQ(lists.Entries(kManagerList), QStringList{"1002"});
    EXPECT_EQ(server.ManagerIds(kManagerList), std::vector<uint32_t>{kListener});

    lists.Refresh(kManagerList);
    // seen = 1 skips the first manager list still in `packets` and waits for the answer to this
    // refresh, whose entry now carries the nick: "1002(乙)".
    owner->settings->OnManagers(Await(*owner, ROOM_CMD_MANAGERS, 1));
    EXPECT_EQ(lists.Entries(kManagerList), QStringList{"1002(乙)"});
    // Removes the entry at index 0, the only one, and the removal answer empties both the local
    // list and the server's.
    lists.Delete(kManagerList, 0);
    owner->settings->OnManagerRemoved(Await(*owner, ROOM_CMD_REMOVE_MANAGER_ANS));
    EXPECT_TRUE(lists.Entries(kManagerList).isEmpty());
    EXPECT_TRUE(server.ManagerIds(kManagerList).empty());
}

TEST_F(RoomDialogsLoopbackTest, OwnInformationAndWelcomeTexts) {
    BothIn();
    TUserInfoValues v;
    v.nick = QStringLiteral("新甲");
    v.sex = QStringLiteral("女");
    v.age = QStringLiteral("30");
    v.locationVisible = true;
    owner->dialogs.userInfo = v;
    // The owner's own record takes the new nick once the answer has been handled, and the
    // listener's copy changes only through the server's broadcast, which the PumpUntil below waits
    // for.
    owner->prompts->acChangeUserInfoExecute();
    owner->prompts->OnChangeUserInfoAnswer(Await(*owner, ROOM_CMD_CHANGE_USER_INFO_ANS));
    EXPECT_EQ(owner->host.notices.back(), "修改用户资料成功。");
    EXPECT_EQ(owner->client->GetOwnUser()->entry.nick, "新甲");
    const auto sent = server.Received(ROOM_CMD_CHANGE_USER_INFO);
    ASSERT_EQ(sent.size(), 1u);
    // The request is 135 bytes; the tick for locationVisible is byte 133 and byte 134 stays zero.
    ASSERT_EQ(sent[0].data.size(), 135u);
    EXPECT_EQ(sent[0].data[133], 1); // the location tick
    EXPECT_EQ(sent[0].data[134], 0);
    EXPECT_TRUE(PumpUntil([&] {
        const TRoomUser* u = listener->client->FindUser(kOwner);
        return u != nullptr && u->entry.nick == "新甲";
    }));

    // Three texts joined by "-", the empty second-to-last one giving the double dash; the server
    // keeps the string exactly as sent.
    owner->dialogs.salutatory = "欢迎光临-第二句--悄悄话";
    owner->prompts->acSetSalutatoryExecute();
    // Only the arrival of the change is awaited; the listener's feature is told by hand and
    // answers with a notice, and the texts themselves come from the separate announcement request.
    Await(*listener, ROOM_CMD_SALUTATORY);
    listener->prompts->OnSalutatoryChanged();
    EXPECT_EQ(listener->host.notices.back(), "房间欢迎词已经更新");
    EXPECT_EQ(server.AnnouncementText(), "欢迎光临-第二句--悄悄话");
    ASSERT_TRUE(listener->client->RequestAnnouncement());
    // One announcement message is already in the listener's list, so seen = 1 waits for the one
    // this request brings; its text starts at byte 8.
    const auto texts = Await(*listener, ROOM_CMD_ANNOUNCEMENT, 1);
    EXPECT_EQ(GbkToUtf8(std::string(texts.begin() + 8, texts.end())), "欢迎光临-第二句--悄悄话");
}

TEST_F(RoomDialogsLoopbackTest, CheerAndVote) {
    BothIn();
    // The cheer is addressed to the listener, so the listener's public line says "对你说：" followed
    // by the chosen phrase.
    owner->host.chatTarget = kListener;
    owner->cheers->bttnAcclaimClick();
    owner->cheers->HandleAcclaimResult(Await(*owner, ROOM_CMD_ACCLAIM_ANS));
    EXPECT_EQ(owner->host.coins, std::vector<int64_t>{5000});
    listener->cheers->HandleAcclaimNotice(Await(*listener, ROOM_CMD_ACCLAIM_NOTICE));
    ASSERT_EQ(listener->host.publicLines.size(), 1u);
    EXPECT_NE(listener->host.publicLines[0].find("对你说："), std::string::npos);
    EXPECT_NE(listener->host.publicLines[0].find("好！<br>"), std::string::npos);

    // The server sends the vote answer to the listener alone and broadcasts the vote notice; each
    // arrives as if the other user had voted, and the host's texts repeat its numbers: 2 votes
    // left, 9 in total.
    server.SendToUser(kListener, TFakeRoomServer::VoteAnswer(kOwner, 2, 0), true);
    listener->cheers->HandleVoteAnswer(Await(*listener, ROOM_CMD_VOTE_ANS));
    EXPECT_EQ(listener->host.notices.back(),
              "您已经成功为用户1001投了一票, 您今天还剩余2次投票权.");
    server.Broadcast(TFakeRoomServer::VoteNotice(kListener, kOwner, 9), true);
    owner->cheers->HandleVoteNotice(Await(*owner, ROOM_CMD_VOTE_NOTICE));
    EXPECT_NE(owner->host.publicLines.back().find("他总的得票数为 9"), std::string::npos);
}

} // namespace
