/*
 * Checks that TRoomManageActions aims each management entry at the right user, asks first where it
 * must, sends the expected request and shows the expected notice. The fixture selects kOther while
 * the own id is kOwn. RecordingManageLink turns each request into a "Name args" string and answers
 * success, or returns the preset flagsError or clearError text for the calls that report text.
 * Each test then compares the host's questions and notices and the link's call log, in order.
 */
#include "room/uRoomBits.h"
#include "room/uRoomManageActions.h"
#include "room/uRoomProtocol.h"
#include "support/qt/uFakeRoomFeatureHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// kOwn is the host's own id and kOther the user selected by default; both show as decimals in the
// expected call strings, so "KickUser 6000 0" means the action reached kOther.
constexpr uint32_t kOwn = 5000;
constexpr uint32_t kOther = 6000;

// Records every request as text and answers with what it is told.
class RecordingManageLink final : public IRoomManageLink {
public:
    bool KickUser(uint32_t user, int32_t kind) override {
        return Call("KickUser " + std::to_string(user) + " " + std::to_string(kind));
    }
    bool ForbidSpeaker(uint32_t user) override {
        return Call("ForbidSpeaker " + std::to_string(user));
    }
    bool SetTempManager(uint32_t user) override {
        return Call("SetTempManager " + std::to_string(user));
    }
    bool UnsetTempManager(uint32_t user) override {
        return Call("UnsetTempManager " + std::to_string(user));
    }
    bool CancelMic(uint32_t user) override { return Call("CancelMic " + std::to_string(user)); }
    bool PrepareMic(uint32_t user) override { return Call("PrepareMic " + std::to_string(user)); }
    bool AddToMicOrder(uint32_t user) override {
        return Call("AddToMicOrder " + std::to_string(user));
    }
    bool AddMicTime(uint32_t user) override { return Call("AddMicTime " + std::to_string(user)); }
    // Only flag byte 0 is logged, as a decimal, so the flag tests see which bit was switched: 0x10
    // shows as 16, a cleared byte as 0. The return is flagsError, which tests set to a reason for
    // the failure path and clear again.
    std::string SetUserFlags(uint32_t user, const std::array<uint8_t, 10>& flags) override {
        Call("SetUserFlags " + std::to_string(user) + " " + std::to_string(flags[0]));
        return flagsError;
    }
    bool RequestUserIP(uint32_t user) override {
        return Call("RequestUserIP " + std::to_string(user));
    }
    bool RequestLocation(uint32_t valueA, uint32_t ip) override {
        return Call("RequestLocation " + std::to_string(valueA) + " " + std::to_string(ip));
    }
    bool LockRoom(bool lock) override { return Call(lock ? "LockRoom 1" : "LockRoom 0"); }
    bool RequestPopularity() override { return Call("RequestPopularity"); }
    // Both list clears return the same clearError, so one assignment makes the next ClearDropList
    // and ClearDropIpList fail alike.
    std::string ClearDropList() override {
        Call("ClearDropList");
        return clearError;
    }
    std::string ClearDropIpList() override {
        Call("ClearDropIpList");
        return clearError;
    }

    std::vector<std::string> calls;
    std::string flagsError;
    std::string clearError;

private:
    // Every bool request reports success, so these tests cover what the actions send and say,
    // never how they react to a refused bool call.
    bool Call(std::string text) {
        calls.push_back(std::move(text));
        return true;
    }
};

class ManageActionsTest : public ::testing::Test {
protected:
    // Both users are in the host's list and kOther is selected, so every entry without an explicit
    // user targets 6000 until a test moves the selection.
    void SetUp() override {
        host.ownId = kOwn;
        host.AddUser(kOwn);
        host.AddUser(kOther);
        host.selected = kOther;
    }

    TFakeRoomFeatureHost host;
    RecordingManageLink link;
    // Declared after host and link, so members initialize in that order and both exist when the
    // actions object takes them.
    TRoomManageActions manage{host, link};
};

// Each kick kind asks the same question and, once answered, sends KickUser with its kind; the
// expected calls show kKickOnly through kKickBarMachine reaching the link as 0 to 3. ForbidSpeaker
// asks its own question.
TEST_F(ManageActionsTest, KicksAskFirstAndSendTheirKindOnOk) {
    for (const int32_t kind : {kKickOnly, kKickBarEntry, kKickBarIp, kKickBarMachine}) {
        manage.Kick(kind);
    }
    manage.ForbidSpeaker();
    EXPECT_EQ(host.questions, (std::vector<std::string>{"提示: 确定要将此人请出房间吗？",
                                                        "提示: 确定要将此人请出房间吗？",
                                                        "提示: 确定要将此人请出房间吗？",
                                                        "提示: 确定要将此人请出房间吗？",
                                                        "提示: 确定要禁止此人发送小喇叭吗？"}));
    EXPECT_EQ(link.calls,
              (std::vector<std::string>{"KickUser 6000 0", "KickUser 6000 1", "KickUser 6000 2",
                                        "KickUser 6000 3", "ForbidSpeaker 6000"}));
}

// Six tries but only two questions: the cancelled kick and the last one. Oneself, no selection (0)
// and a logged-out room are refused before anything is asked, while the logged-in state is checked
// again after the answer, so the last kick sends nothing either.
TEST_F(ManageActionsTest, NoKickOnCancelOnOneselfWithoutATargetOrAfterTheRoomWent) {
    host.answer = false;
    manage.Kick(kKickOnly);
    host.answer = true;
    host.selected = kOwn;
    manage.Kick(kKickOnly);
    manage.ForbidSpeaker();
    host.selected = 0;
    manage.Kick(kKickOnly);
    host.selected = kOther;
    host.loggedIn = false;
    manage.Kick(kKickOnly);
    // The room is left while the question is open.
    host.loggedIn = true;
    // onQuestion runs while the question is open, so the room goes away between asking and
    // answering.
    host.onQuestion = [this] { host.loggedIn = false; };
    manage.Kick(kKickOnly);
    EXPECT_EQ(host.questions.size(), 2u);
    EXPECT_TRUE(link.calls.empty());
}

// Mic entries follow the selection even onto oneself, but SetTempManager(true) on oneself sends
// nothing, which is why no "SetTempManager 5000" appears. CancelMicOf takes its user directly and
// drops 0.
TEST_F(ManageActionsTest, ManagersForOthersMicEntriesAlsoForOneself) {
    manage.SetTempManager(true);
    manage.SetTempManager(false);
    manage.CancelMic();
    manage.PrepareMic();
    manage.AddToMicOrder();
    manage.AddMicTime();
    host.selected = kOwn;
    manage.SetTempManager(true);
    manage.CancelMic();
    manage.PrepareMic();
    manage.AddToMicOrder();
    manage.AddMicTime();
    manage.CancelMicOf(7000); // pmLeft's user, who need not be selected
    manage.CancelMicOf(0);
    EXPECT_EQ(link.calls,
              (std::vector<std::string>{
                  "SetTempManager 6000", "UnsetTempManager 6000", "CancelMic 6000",
                  "PrepareMic 6000", "AddToMicOrder 6000", "AddMicTime 6000", "CancelMic 5000",
                  "PrepareMic 5000", "AddToMicOrder 5000", "AddMicTime 5000", "CancelMic 7000"}));
}

TEST_F(ManageActionsTest, SpeechBanAndHiddenStateSwitchTheirBit) {
    // Flag byte 0: bit 3 barred (0x10), bit 4 hidden (0x08).
    manage.DisableSpeak();
    // DisableSpeak reads the target's current flag from the host and sends the opposite, so
    // setting the bit here turns the next two calls into clears (byte 0 sent as 0).
    SetBit(host.users[kOther].entry.state.flags, kUserFlagNoSpeak, true);
    manage.DisableSpeak();
    link.flagsError = "无此权限！";
    // A failing answer still means the request went out; only the notice changes, to the failure
    // text with the returned reason appended.
    manage.DisableSpeak();
    link.flagsError.clear();
    // Hide works on the own user, not the selection. Its success adds no notice here, so the four
    // notices are the three speech bans and the failed Hide.
    manage.Hide();
    SetBit(host.users[kOwn].entry.state.flags, kUserFlagHidden, true);
    link.flagsError = "失败";
    manage.Hide();
    EXPECT_EQ(link.calls, (std::vector<std::string>{"SetUserFlags 6000 16", "SetUserFlags 6000 0",
                                                    "SetUserFlags 6000 0", "SetUserFlags 5000 8",
                                                    "SetUserFlags 5000 0"}));
    EXPECT_EQ(host.notices, (std::vector<std::string>{"操作成功。", "操作成功。",
                                                      "操作失败：无此权限！", "操作失败：失败"}));
}

// Lock and popularity add no notice of their own. Each clear reports either that the command went
// out or, with clearError set, a failure line carrying the reason.
TEST_F(ManageActionsTest, RoomEntriesSendAndTellTheirResult) {
    manage.LockRoom(true);
    manage.LockRoom(false);
    manage.GetRoomTick();
    manage.ClearDropList();
    manage.ClearDropIpList();
    link.clearError = "您没有此项权限。";
    manage.ClearDropList();
    manage.ClearDropIpList();
    EXPECT_EQ(host.notices, (std::vector<std::string>{"清空踢出用户列表命令已发出。",
                                                      "清空屏蔽IP列表命令已发出。",
                                                      "操作失败：原因 您没有此项权限。",
                                                      "操作失败：原因 您没有此项权限。"}));
    EXPECT_EQ(link.calls, (std::vector<std::string>{"LockRoom 1", "LockRoom 0", "RequestPopularity",
                                                    "ClearDropList", "ClearDropIpList",
                                                    "ClearDropList", "ClearDropIpList"}));
}

TEST_F(ManageActionsTest, TheAddressIsAskedThenItsPlaceShownWithTheMaskedAddress) {
    manage.ViewIP();
    // ROOM_CMD_USER_IP: value A 0x01020304, address 10.1.2.3.
    // clang-format off
    const std::vector<uint8_t> userIp = {
        0x36, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x04, 0x03, 0x02, 0x01, 0x0A, 0x01, 0x02, 0x03,
    };
    // clang-format on
    manage.OnUserIp(userIp);
    EXPECT_EQ(manage.UserIpText(), "10.1.2.*");
    // ROOM_CMD_HALL_LOCATE_ANS: user 6000, the place "<b>Here</b>" in an 80-byte field.
    std::vector<uint8_t> located = {0x34, 0x75, 0x00, 0x00, 0, 0, 0, 0, 0x70, 0x17, 0x00, 0x00};
    const std::string place = "<b>Here</b>";
    located.push_back(static_cast<uint8_t>(place.size()));
    located.insert(located.end(), place.begin(), place.end());
    located.resize(93, 0);
    manage.OnHallLocateAnswer(located);
    // The location request carries value A and the address as little-endian words: 0x01020304 =
    // 16909060, and the bytes 0A 01 02 03 read as 0x0302010A = 50462986.
    EXPECT_EQ(link.calls, (std::vector<std::string>{"RequestUserIP 6000",
                                                    "RequestLocation 16909060 50462986"}));
    // The notice joins the user's link, the masked address and the place, with the place's markup
    // escaped so it shows as text.
    EXPECT_EQ(host.notices,
              (std::vector<std::string>{"用户: <a>u6000(6000)</a>IP地址: 10.1.2.*  位置:"
                                        "&lt;b&gt;Here&lt;/b&gt;"}));
}

} // namespace
