/*
 * Tests the user context menu at three levels. UpdateMenuRights is checked as a pure function: a
 * TMenuRightsInput snapshot goes in and each entry's shown, enabled and caption state comes out.
 * That snapshot holds the viewer's login, id, group, rights, own mic state and experience flag,
 * the selected user's target record, the per-action verdicts in mayAct, the wired entries and the
 * menu's origin. TRoomUserMenu is then run against TFakeRoomFeatureHost and a recording
 * IRoomMenuLink, whose state the tests change between calls; it builds that input from them,
 * applies the result to bound QActions and carries out commands through posts, boxes, notices and
 * link calls. Last comes MenuUserId's parsing of id text.
 */
#include "room/uRoomBits.h"
#include "room/uRoomProtocol.h"
#include "room/uRoomUserMenu.h"
#include "support/qt/uFakeRoomFeatureHost.h"
#include "zephane/uWindowMessages.h"

#include <QAction>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using E = TMenuEntry;

// The entries by name, in the enum's order.
constexpr std::array<const char*, kMenuEntryCount> kNames = {
    "AddMic",
    "ViewInfo",
    "UpdateHead",
    "SetChatTarget",
    "SetGiveTarget",
    "LocateUser",
    "ViewIP",
    "Separator1",
    "GiveSeal",
    "CancelSeal",
    "RewordGift",
    "CopyUserID",
    "CopyUserName",
    "ChatMask",
    "AddFriend",
    "RecvPrivateMic",
    "AcceptPrivateMicReq",
    "Separator2",
    "CancelMic",
    "PrepareMic",
    "AddMicTick",
    "SetTempMng",
    "UnSetTempMng",
    "Separator3",
    "DropUser",
    "DropAndDisableEnter",
    "DropAndDisableIP",
    "DisableSpeak",
    "DisableSpeakerInfo",
    "DisableMac",
    "ChangeUserInfo",
    "SetRoomInfo",
    "GetRoomTick",
    "MngMsg",
    "SetSalutatory",
    "LockRoom",
    "UnlockRoom",
    "ClearDropList",
    "ClearDropIpList",
};

// The viewer's own id; kOther below is the user being looked at.
constexpr uint32_t kOwn = 5000;
constexpr uint32_t kOther = 6000;

// Sets each listed right number with SetRight, starting from none; Rights({5}) carries right 5
// only.
uint32_t Rights(std::initializer_list<int> numbers) {
    uint32_t rights = 0;
    for (const int n : numbers) {
        rights = SetRight(rights, n, true);
    }
    return rights;
}

// A logged-in registered user looking at another user from the user list, every feature wired,
// no rights and no permissions.
TMenuRightsInput Base() {
    // target holds only the user id, and wired.set() marks every entry wired, so rights, verdicts
    // and flags alone decide what each case shows.
    TMenuRightsInput in;
    in.loggedIn = true;
    in.ownId = kOwn;
    in.ownGroup = 7;
    in.selected = kOther;
    in.target = TMenuTarget{};
    in.target->userId = kOther;
    in.fromUserList = true;
    in.wired.set();
    return in;
}

// Turns every per-action verdict on, leaving rights and flags to decide.
TMenuRightsInput AllPermissions(TMenuRightsInput in) {
    in.mayAct.fill(true);
    return in;
}

// The shown entries as "Name" (enabled) or "-Name" (disabled), in enum order.
std::string Shown(const TMenuRights& rights) {
    // Each hidden entry is also checked to be disabled; an enabled CancelSeal beside a disabled
    // DropUser reads "CancelSeal -DropUser".
    std::string out;
    for (size_t i = 0; i < rights.size(); ++i) {
        if (!rights[i].shown) {
            EXPECT_FALSE(rights[i].enabled) << kNames[i] << " is hidden but enabled";
            continue;
        }
        out += out.empty() ? "" : " ";
        out += (rights[i].enabled ? "" : "-") + std::string(kNames[i]);
    }
    return out;
}

struct TCase {
    const char* name;
    TMenuRightsInput input;
    const char* shown; // every shown entry, "-" marking the disabled ones
};

// Each case changes Base in one respect and lists the expected entries; allRights carries the
// right numbers 5, 7, 9, 10, 11, 22 and 27.
TEST(UpdateMenuRightsTest, EveryEntryShownEnabledByRightsPermissionTargetFlagAndOrigin) {
    const uint32_t allRights = Rights({5, 7, 9, 10, 11, 22, 27});
    std::vector<TCase> cases;
    {
        TMenuRightsInput in = Base();
        // Logged out with no selection, only four entries stay shown, all disabled.
        in.loggedIn = false;
        in.selected = 0;
        in.target.reset();
        cases.push_back({"not logged in: the reset only", in,
                         "-CopyUserID -CopyUserName -ChatMask -ChangeUserInfo"});
    }
    {
        TMenuRightsInput in = Base();
        // The id and group 0 set here make the viewer a guest: SetChatTarget and SetGiveTarget
        // still show but LocateUser does not, and ChangeUserInfo is greyed.
        in.ownId = 144000001;
        in.ownGroup = 0;
        cases.push_back({"a guest from the user list: targets, no locate, no own information", in,
                         "ViewInfo SetChatTarget SetGiveTarget GiveSeal -CancelSeal RewordGift "
                         "CopyUserID CopyUserName ChatMask AddFriend -ChangeUserInfo"});
    }
    {
        TMenuRightsInput in = Base();
        // Outside the user list, LocateUser replaces SetChatTarget and SetGiveTarget.
        in.fromUserList = false;
        cases.push_back({"from a pane link: locate instead of the targets", in,
                         "ViewInfo LocateUser GiveSeal -CancelSeal RewordGift CopyUserID "
                         "CopyUserName ChatMask AddFriend ChangeUserInfo"});
    }
    {
        TMenuRightsInput in = Base();
        in.ownRights = Rights({5});
        // mayAct is indexed from 0 for action numbers from 1, so index 3 is action 4.
        // DropAndDisableEnter turns enabled, while DropUser, which needs action 1, and
        // ClearDropList stay greyed.
        in.mayAct[3] = true; // kick and bar the entry only
        cases.push_back({"right 5 without the permission to kick: greyed", in,
                         "ViewInfo SetChatTarget SetGiveTarget GiveSeal -CancelSeal RewordGift "
                         "CopyUserID CopyUserName ChatMask AddFriend -DropUser "
                         "DropAndDisableEnter ChangeUserInfo -ClearDropList"});
    }
    {
        TMenuRightsInput in = Base();
        in.ownRights = Rights({22});
        in.mayAct[2] = true;
        // With right 22 and action 3 allowed, the experience flag still greys ViewIP.
        in.experience = true;
        cases.push_back({"an experience account sees the address entry greyed", in,
                         "ViewInfo SetChatTarget SetGiveTarget -ViewIP GiveSeal -CancelSeal "
                         "RewordGift CopyUserID CopyUserName ChatMask AddFriend ChangeUserInfo"});
    }
    {
        TMenuRightsInput in = AllPermissions(Base());
        in.ownRights = allRights;
        cases.push_back(
            {"all rights and permissions on a user off the mic", in,
             "AddMic ViewInfo SetChatTarget SetGiveTarget ViewIP Separator1 GiveSeal -CancelSeal "
             "RewordGift CopyUserID CopyUserName ChatMask AddFriend Separator2 -CancelMic "
             "SetTempMng -UnSetTempMng Separator3 DropUser DropAndDisableEnter DropAndDisableIP "
             "DisableSpeak ChangeUserInfo SetRoomInfo GetRoomTick SetSalutatory LockRoom "
             "UnlockRoom ClearDropList ClearDropIpList"});
        // Only the experience flag differs from the case above; the acting entries turn grey,
        // while the informational and copy entries and ChangeUserInfo stay enabled.
        in.experience = true;
        cases.push_back(
            {"the same as an experience account", in,
             "-AddMic ViewInfo SetChatTarget SetGiveTarget -ViewIP Separator1 GiveSeal "
             "-CancelSeal RewordGift CopyUserID CopyUserName ChatMask AddFriend Separator2 "
             "-CancelMic -SetTempMng -UnSetTempMng Separator3 -DropUser -DropAndDisableEnter "
             "-DropAndDisableIP -DisableSpeak ChangeUserInfo -SetRoomInfo -GetRoomTick "
             "-SetSalutatory -LockRoom -UnlockRoom -ClearDropList -ClearDropIpList"});
    }
    {
        TMenuRightsInput in = AllPermissions(Base());
        in.ownRights = allRights;
        // A temporary manager in the mic order flips the pairs: AddMic and SetTempMng are greyed,
        // CancelMic and UnSetTempMng are enabled.
        in.target->roomRole = kRoleTempManager;
        in.target->inMicOrder = true;
        cases.push_back(
            {"a temporary manager in the mic order", in,
             "-AddMic ViewInfo SetChatTarget SetGiveTarget ViewIP Separator1 GiveSeal -CancelSeal "
             "RewordGift CopyUserID CopyUserName ChatMask AddFriend Separator2 CancelMic "
             "-SetTempMng UnSetTempMng Separator3 DropUser DropAndDisableEnter DropAndDisableIP "
             "DisableSpeak ChangeUserInfo SetRoomInfo GetRoomTick SetSalutatory LockRoom "
             "UnlockRoom ClearDropList ClearDropIpList"});
    }
    {
        TMenuRightsInput in = AllPermissions(Base());
        in.ownRights = allRights;
        // Selecting oneself hides ViewInfo, the two targets, RewordGift and AddFriend, and greys
        // ChatMask and the kicks, while CancelMic and DisableSpeak stay enabled.
        in.selected = kOwn;
        in.target->userId = kOwn;
        in.target->holdsLiveMic = true;
        in.target->inMicOrder = true;
        cases.push_back(
            {"oneself: no kicks, no managers, no friend; the mic entries stay", in,
             "-AddMic ViewIP Separator1 GiveSeal -CancelSeal CopyUserID CopyUserName -ChatMask "
             "Separator2 CancelMic -SetTempMng -UnSetTempMng Separator3 -DropUser "
             "-DropAndDisableEnter -DropAndDisableIP DisableSpeak ChangeUserInfo SetRoomInfo "
             "GetRoomTick SetSalutatory LockRoom UnlockRoom ClearDropList ClearDropIpList"});
    }
    {
        TMenuRightsInput in = Base();
        // With no target, ViewIP and DisableSpeak drop out, and the mic, manager and kick entries
        // are greyed even though every verdict is true.
        in.selected = 7000; // not in the room
        in.target.reset();
        in.ownRights = allRights;
        in.mayAct.fill(true); // no verdict counts without a target
        cases.push_back(
            {"a selected user who left: nothing acts on him", in,
             "-AddMic ViewInfo SetChatTarget SetGiveTarget Separator1 GiveSeal -CancelSeal "
             "RewordGift CopyUserID CopyUserName ChatMask AddFriend Separator2 -CancelMic "
             "-SetTempMng "
             "-UnSetTempMng Separator3 -DropUser -DropAndDisableEnter -DropAndDisableIP "
             "ChangeUserInfo SetRoomInfo GetRoomTick SetSalutatory LockRoom UnlockRoom "
             "ClearDropList ClearDropIpList"});
    }
    {
        TMenuRightsInput in = Base();
        // A VIP-only private mic shows RecvPrivateMic only with action 7 (mayAct[6]) or right 18;
        // the three cases turn on one of them at a time.
        in.target->micState = kMicPrivateVip;
        cases.push_back({"a VIP-only private mic without right 18 or permission 7", in,
                         "ViewInfo SetChatTarget SetGiveTarget GiveSeal -CancelSeal RewordGift "
                         "CopyUserID CopyUserName ChatMask AddFriend ChangeUserInfo"});
        in.mayAct[6] = true;
        cases.push_back({"a VIP-only private mic with permission 7", in,
                         "ViewInfo SetChatTarget SetGiveTarget GiveSeal -CancelSeal RewordGift "
                         "CopyUserID CopyUserName ChatMask AddFriend RecvPrivateMic "
                         "ChangeUserInfo"});
        in.mayAct[6] = false;
        in.ownRights = Rights({18});
        cases.push_back({"a VIP-only private mic with right 18", in,
                         "ViewInfo SetChatTarget SetGiveTarget GiveSeal -CancelSeal RewordGift "
                         "CopyUserID CopyUserName ChatMask AddFriend RecvPrivateMic "
                         "ChangeUserInfo"});
    }
    // The open and the confirm state give the same entries. sealed enables CancelSeal, and with
    // the target's request and the own confirm state both set, AcceptPrivateMicReq shows.
    for (const uint8_t mic : {kMicPrivateOpen, kMicPrivateConfirm}) {
        TMenuRightsInput in = Base();
        in.target->micState = mic;
        in.target->sealed = true;
        in.target->asksPrivateMic = true;
        in.ownMicState = kMicPrivateConfirm;
        cases.push_back({"an open private mic, a seal and a request for the own private mic", in,
                         "ViewInfo SetChatTarget SetGiveTarget GiveSeal CancelSeal RewordGift "
                         "CopyUserID CopyUserName ChatMask AddFriend RecvPrivateMic "
                         "AcceptPrivateMicReq ChangeUserInfo"});
    }
    {
        TMenuRightsInput in = Base();
        // Own id 1 shows DisableSpeakerInfo and DisableMac without any rights. Group 2 in the next
        // case does too, and there the experience flag greys DisableMac only.
        in.ownId = 1;
        cases.push_back({"the system administrator bars machines and loudspeakers", in,
                         "ViewInfo SetChatTarget SetGiveTarget GiveSeal -CancelSeal RewordGift "
                         "CopyUserID CopyUserName ChatMask AddFriend DisableSpeakerInfo "
                         "DisableMac ChangeUserInfo"});
        in.ownId = kOwn;
        in.ownGroup = 2;
        in.experience = true;
        cases.push_back({"so does group 2; an experience account may not bar the machine", in,
                         "ViewInfo SetChatTarget SetGiveTarget GiveSeal -CancelSeal RewordGift "
                         "CopyUserID CopyUserName ChatMask AddFriend DisableSpeakerInfo "
                         "-DisableMac ChangeUserInfo"});
    }
    {
        TMenuRightsInput in = AllPermissions(Base());
        in.ownRights = allRights;
        // With nothing wired, every entry hides except the three separators, even with all rights
        // and verdicts.
        in.wired.reset();
        cases.push_back({"nothing wired: only the separators of the mic group", in,
                         "Separator1 Separator2 Separator3"});
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Shown(UpdateMenuRights(c.input)), c.shown);
    }
}

// Only ChatMask and DisableSpeak change caption: masked switches the first and the target's barred
// flag the second, while ViewInfo's caption stays fixed.
TEST(UpdateMenuRightsTest, CaptionsFollowTheMaskAndTheSpeechBan) {
    TMenuRightsInput in = AllPermissions(Base());
    in.ownRights = Rights({10});
    TMenuRights r = UpdateMenuRights(in);
    EXPECT_EQ(r[static_cast<size_t>(E::ChatMask)].caption, "屏蔽该用户消息");
    EXPECT_EQ(r[static_cast<size_t>(E::DisableSpeak)].caption, "禁止该用户发言");
    EXPECT_EQ(r[static_cast<size_t>(E::ViewInfo)].caption, "查看个人资料");
    in.masked = true;
    in.target->barred = true;
    r = UpdateMenuRights(in);
    EXPECT_EQ(r[static_cast<size_t>(E::ChatMask)].caption, "撤销屏蔽该用户消息");
    EXPECT_EQ(r[static_cast<size_t>(E::DisableSpeak)].caption, "允许该用户发言");
}

// UpdateMenuRights keeps nothing between calls: a rich input in between does not change the result
// for Base.
TEST(UpdateMenuRightsTest, TheSameInputGivesTheSameResultWhateverCameBefore) {
    TMenuRightsInput rich = AllPermissions(Base());
    rich.ownRights = Rights({5, 7, 9, 10, 11, 22, 27});
    const TMenuRights plain = UpdateMenuRights(Base());
    (void)UpdateMenuRights(rich);
    EXPECT_EQ(UpdateMenuRights(Base()), plain);
}

// ---- The menu against a fake window ----

class RecordingMenuLink final : public IRoomMenuLink {
public:
    // Ignores both ids; an action is allowed exactly when its number is in allowed.
    bool CanActOn(uint32_t, uint32_t, int action) const override {
        return allowed.count(action) != 0;
    }
    bool InMicOrder(uint32_t user) const override { return micOrder.count(user) != 0; }
    uint32_t LiveMicHolder() const override { return liveHolder; }
    // Records the call and returns recvError; the tests set it to a message to make the menu
    // report a failed request.
    std::string RecvPrivateMic(uint32_t user) override {
        calls.push_back("RecvPrivateMic " + std::to_string(user));
        return recvError;
    }
    bool AnswerPrivateMic(uint32_t user, bool allow) override {
        calls.push_back("AnswerPrivateMic " + std::to_string(user) + (allow ? " 1" : " 0"));
        return true;
    }
    bool DropPrivateMicUser(uint32_t user, uint8_t code) override {
        calls.push_back("DropPrivateMicUser " + std::to_string(user) + " " + std::to_string(code));
        return true;
    }

    std::set<int> allowed;
    std::set<uint32_t> micOrder;
    uint32_t liveHolder = 0;
    std::string recvError;
    std::vector<std::string> calls;
};

class UserMenuTest : public ::testing::Test {
protected:
    // Both users exist in the fake host before each test; the recharge address set here appears at
    // the end of the VIP mic box.
    void SetUp() override {
        host.ownId = kOwn;
        host.AddUser(kOwn);
        host.AddUser(kOther);
        host.param.RechargeUrl = "http://pay.example/r";
    }

    TFakeRoomFeatureHost host;
    RecordingMenuLink link;
    // Declared after host and link, so both are constructed before the menu that is built from
    // them.
    TRoomUserMenu menu{host, link};
};

TEST_F(UserMenuTest, TheInputIsReadFromTheRoomAsItIsNow) {
    host.selected = kOther;
    host.fromUserList = true;
    host.masked.insert(kOther);
    host.users[kOwn].entry.rights = Rights({10});
    // The extra high bit on the own mic state is stripped: ownMicState comes out as
    // kMicPrivateConfirm.
    host.users[kOwn].entry.state.micState = 0x80 | kMicPrivateConfirm;
    TRoomUser& other = host.users[kOther];
    other.entry.state.micState = kMicPrivateVip;
    other.entry.state.roomRole = kRoleTempManager;
    other.entry.sealId = 7;
    other.privateMicRequest = 1;
    SetBit(other.entry.state.flags, kUserFlagNoSpeak, true);
    // Actions 5 and 9 allowed give mayAct[4] and mayAct[8], as the array checked below shows.
    link.allowed = {5, 9};
    link.micOrder = {kOther};
    link.liveHolder = kOther;
    menu.SetWired(E::GiveSeal);

    const TMenuRightsInput in = menu.CurrentInput();
    EXPECT_TRUE(in.loggedIn);
    EXPECT_EQ(in.ownRights, Rights({10}));
    EXPECT_EQ(in.ownMicState, kMicPrivateConfirm);
    ASSERT_TRUE(in.target);
    EXPECT_EQ(in.target->micState, kMicPrivateVip);
    EXPECT_EQ(in.target->roomRole, kRoleTempManager);
    EXPECT_TRUE(in.target->sealed && in.target->asksPrivateMic && in.target->barred);
    EXPECT_TRUE(in.target->inMicOrder && in.target->holdsLiveMic);
    EXPECT_EQ(in.mayAct,
              (std::array<bool, 9>{false, false, false, false, true, false, false, false, true}));
    EXPECT_TRUE(in.masked && in.fromUserList);
    EXPECT_TRUE(in.wired.test(static_cast<size_t>(E::GiveSeal)));
    EXPECT_FALSE(in.wired.test(static_cast<size_t>(E::RewordGift)));

    // CurrentInput reads the host on each call, so once the user's record is gone there is no
    // target.
    host.users.erase(kOther);
    EXPECT_FALSE(menu.CurrentInput().target);
}

TEST_F(UserMenuTest, ApplySetsTheBoundActions) {
    QAction drop;
    QAction mask;
    // Bind attaches a QAction to an entry, and UpdateMenuRights() applies visibility, enablement
    // and caption to it; an entry must also be wired to appear.
    menu.Bind(E::DropUser, &drop);
    menu.Bind(E::ChatMask, &mask);
    menu.SetWired(E::DropUser);
    menu.SetWired(E::ChatMask);
    host.selected = kOther;
    host.masked.insert(kOther);
    menu.UpdateMenuRights();
    // Without right 5 the drop entry is hidden, while the mask entry shows its masked caption.
    EXPECT_FALSE(drop.isVisible());
    EXPECT_TRUE(mask.isVisible());
    EXPECT_TRUE(mask.isEnabled());
    EXPECT_EQ(mask.text(), QStringLiteral("撤销屏蔽该用户消息"));

    // Right 5 shows DropUser, but it is enabled only once the link allows action 1.
    host.users[kOwn].entry.rights = Rights({5});
    menu.UpdateMenuRights();
    EXPECT_TRUE(drop.isVisible());
    EXPECT_FALSE(drop.isEnabled()) << "no permission for action 1";
    link.allowed = {1};
    menu.UpdateMenuRights();
    EXPECT_TRUE(drop.isEnabled());
}

TEST_F(UserMenuTest, ViewAndAddFriendGoToTheMainWindow) {
    // With no selected user both commands do nothing. With kOther selected, the view posts his id
    // alone, and the friend request posts his id with the own id and then shows a box.
    menu.imUserNameClick();
    menu.acAddFriendExecute();
    EXPECT_TRUE(host.posts.empty()) << "no selected user";
    host.selected = kOther;
    menu.imUserNameClick();
    menu.acAddFriendExecute();
    using P = TFakeRoomFeatureHost::TPost;
    EXPECT_EQ(host.posts,
              (std::vector<P>{{WM_HALL_VIEW_USER, kOther, 0}, {WM_ADD_FRIEND, kOther, kOwn}}));
    EXPECT_EQ(host.boxes, (std::vector<std::string>{"提示信息: 添加好友请求已经送出"}));
}

TEST_F(UserMenuTest, CopyTextsNeedASelectedUser) {
    // Both copy texts need a selection; the name comes from the fake host's record for the user.
    EXPECT_FALSE(menu.CopyUserIdText());
    host.selected = kOther;
    EXPECT_EQ(menu.CopyUserIdText(), QStringLiteral("6000"));
    EXPECT_EQ(menu.CopyUserNameText(), QStringLiteral("u6000"));
}

TEST_F(UserMenuTest, PrivateMicsAskedAllowedAndDroppedForTheSelectedUser) {
    host.selected = kOther;
    host.users[kOther].entry.state.micState = kMicPrivateOpen;
    // A request to an open private mic reports success as a notice; with recvError set, the notice
    // carries the failure text.
    menu.acRecvPrivateMicExecute();
    link.recvError = "该用户尚未开启私麦";
    menu.acRecvPrivateMicExecute();
    EXPECT_EQ(host.notices, (std::vector<std::string>{"您的私麦连接请求已经送出",
                                                      "接收私麦失败：该用户尚未开启私麦"}));

    // A VIP-only mic without the right or the permission: the link box, nothing sent.
    link.calls.clear();
    // For a VIP-only mic, the menu checks action 7 or right 18 itself and, lacking both, shows a
    // URL box instead of calling the link; allowing action 7 lets the call through.
    host.users[kOther].entry.state.micState = kMicPrivateVip;
    menu.acRecvPrivateMicExecute();
    EXPECT_TRUE(link.calls.empty());
    EXPECT_EQ(host.urlInfos,
              (std::vector<std::string>{"提示信息: 您没有接收VIP私麦的权限! | "
                                        "办理VIP会员自由享受私麦权限 http://pay.example/r"}));
    link.allowed = {7};
    menu.acRecvPrivateMicExecute();
    EXPECT_EQ(link.calls, (std::vector<std::string>{"RecvPrivateMic 6000"}));

    // Allowing needs the own mic to ask for confirmation.
    link.calls.clear();
    // The first accept is ignored because the own mic is not in the confirm state. After the
    // change it answers with allow, and the drop sends code 2.
    menu.acAcceptPrivateMicReqExecute();
    host.users[kOwn].entry.state.micState = kMicPrivateConfirm;
    menu.acAcceptPrivateMicReqExecute();
    menu.acDropPrivateMicUserExecute();
    EXPECT_EQ(link.calls,
              (std::vector<std::string>{"AnswerPrivateMic 6000 1", "DropPrivateMicUser 6000 2"}));
}

TEST_F(UserMenuTest, VipOnlyMicsOfTheListAreReceivedByVipGroupsOnly) {
    // Only the listed users with a VIP-only mic are asked for; 6002's open mic and 9999, who has
    // no record, are skipped.
    host.AddUser(6001).entry.state.micState = kMicPrivateVip;
    host.AddUser(6002).entry.state.micState = kMicPrivateOpen;
    host.AddUser(6003).entry.state.micState = kMicPrivateVip;
    link.allowed = {7};
    menu.AutoRecvVipMics({6001, 6002, 6003, 9999});
    // With the host's starting group, action 7 alone sends nothing. Each of groups 2, 19, 20 and
    // 21 receives both VIP mics, leaving the selection on the last one received.
    EXPECT_TRUE(link.calls.empty()) << "group 7 receives nothing by itself";
    for (const uint8_t group : {2, 19, 20, 21}) {
        SCOPED_TRACE(group);
        link.calls.clear();
        host.users[kOwn].entry.group = group;
        menu.AutoRecvVipMics({6001, 6002, 6003, 9999});
        EXPECT_EQ(link.calls,
                  (std::vector<std::string>{"RecvPrivateMic 6001", "RecvPrivateMic 6003"}));
        EXPECT_EQ(host.selected, 6003u);
    }
}

TEST(MenuUserIdTest, OnlyDecimalDigitsOfAThirtyTwoBitNumberCount) {
    // Accepts only plain ASCII decimal digits that fit 32 bits: 4294967295 passes and one more
    // overflows, while empty text, spaces, signs, letters and full-width digits give no id.
    const std::vector<std::pair<QString, std::optional<uint32_t>>> cases = {
        {QStringLiteral("6000"), 6000},
        {QStringLiteral("0"), 0},
        {QStringLiteral("4294967295"), UINT32_MAX},
        {QStringLiteral("4294967296"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral(" 6000"), std::nullopt},
        {QStringLiteral("-1"), std::nullopt},
        {QStringLiteral("+1"), std::nullopt},
        {QStringLiteral("abc"), std::nullopt},
        {QStringLiteral("６０"), std::nullopt},
    };
    for (const auto& [text, id] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(MenuUserId(text), id);
    }
}

} // namespace
