/*
 * Computes the state of the room window's rights-dependent menu entries and carries out the user
 * menu's own entries. CurrentInput takes a snapshot from the host and the link: the own record,
 * the selected user, the verdict for each action and the wired bits. The free UpdateMenuRights
 * turns that snapshot into shown, enabled and caption values for each entry, and Apply pushes them
 * onto the bound QActions. The member UpdateMenuRights chains these three, so an entry can appear
 * only after Bind and SetWired have run for it. TVChatClientMenuLink forwards each query to the
 * connection of the moment, and the entry handlers re-check login and selection themselves.
 */
#include "room/uRoomUserMenu.h"

#include "room/uRoomBits.h"
#include "room/uRoomFeatureHost.h"
#include "room/uRoomProtocol.h"
#include "room/uRoomRights.h"
#include "room/uVChatClient.h"
#include "zephane/uRoomParam.h"
#include "zephane/uWindowMessages.h"

#include <QAction>

#include <algorithm>
#include <initializer_list>

namespace {

using E = TMenuEntry;

// Own groups whose VIP-only private mics are received by themselves.
constexpr std::array<uint8_t, 4> kAutoRecvGroups = {2, 19, 20, 21};

// The entries step 1 hides each time, and those an experience account may not use.
constexpr std::array kResetHidden = {
    E::SetRoomInfo,      E::GetRoomTick,
    E::DropUser,         E::DropAndDisableEnter,
    E::DropAndDisableIP, E::SetTempMng,
    E::UnSetTempMng,     E::CancelMic,
    E::PrepareMic,       E::AddMic,
    E::AddMicTick,       E::AddFriend,
    E::MngMsg,           E::SetSalutatory,
    E::LockRoom,         E::UnlockRoom,
    E::RecvPrivateMic,   E::AcceptPrivateMicReq,
    E::ClearDropList,    E::ClearDropIpList,
    E::DisableSpeak,     E::ViewIP,
    E::UpdateHead,       E::GiveSeal,
    E::CancelSeal,       E::RewordGift,
    E::SetGiveTarget,    E::SetChatTarget,
    E::DisableMac,       E::DisableSpeakerInfo,
    E::ViewInfo,         E::Separator1,
    E::Separator2,       E::Separator3,
};
// Applied last in the logged-in branch, this list only clears enabled, so an experience account
// still sees these entries greyed out wherever an earlier step showed them.
constexpr std::array kExperienceDisabled = {
    E::SetRoomInfo,      E::GetRoomTick,  E::DropUser,     E::DropAndDisableEnter,
    E::DropAndDisableIP, E::SetTempMng,   E::UnSetTempMng, E::CancelMic,
    E::PrepareMic,       E::AddMic,       E::AddMicTick,   E::MngMsg,
    E::SetSalutatory,    E::LockRoom,     E::UnlockRoom,   E::ClearDropList,
    E::ClearDropIpList,  E::DisableSpeak, E::ViewIP,       E::UpdateHead,
    E::DisableMac,
};
// Separators have no handler, so the final pass in UpdateMenuRights exempts them from the wired
// test; step 1 hides them and only step 5 shows them again.
constexpr std::array kSeparators = {E::Separator1, E::Separator2, E::Separator3};

// TMenuRights, m_actions and the wired bitset all follow the enum's order, so this cast is the
// shared index; Count is one past the last valid index.
size_t Index(TMenuEntry e) {
    return static_cast<size_t>(e);
}

} // namespace

// Starts with every entry shown and enabled. Step 1 hides the management set and sets the captions
// that depend only on the selection. Steps 2 to 16 run only when logged in, and each step shows an
// entry again with its own enabled condition. A later step overwrites an earlier one for the same
// entry. Logged out, the menu is left with LocateUser (when not opened from the user list), the
// copy entries, ChatMask and a disabled ChangeUserInfo.
TMenuRights UpdateMenuRights(const TMenuRightsInput& in) {
    TMenuRights r;
    for (TMenuEntryState& e : r) {
        e.shown = true;
        e.enabled = true;
    }
    // at returns a reference into r, so show and every step edit the result in place.
    const auto at = [&r](TMenuEntry e) -> TMenuEntryState& { return r[Index(e)]; };
    // show always sets shown, so an entry hidden in step 1 comes back only through a show call;
    // its enabled value is replaced, not combined with the old one.
    const auto show = [&](TMenuEntry e, bool enabled) {
        at(e).shown = true;
        at(e).enabled = enabled;
    };
    const auto right = [&in](int n) { return HasRightValue(in.ownRights, n); };
    // may is false without a target, whatever mayAct holds; action numbers run from 1 and index
    // mayAct at action - 1.
    const auto may = [&in](int action) { return in.target && in.mayAct[action - 1]; };
    const uint32_t selected = in.selected;
    // Entries that act on another user than oneself.
    const bool other = selected != 0 && selected != in.ownId;

    // 1. Reset.
    at(E::ChangeUserInfo).enabled = false;
    for (const TMenuEntry e : kResetHidden) {
        at(e).shown = false;
    }
    at(E::LocateUser).shown = !in.fromUserList;
    at(E::ViewInfo).caption = "查看个人资料";
    // The copy and mask entries need a selected user (masking oneself would hide nothing).
    at(E::CopyUserID).enabled = selected != 0;
    at(E::CopyUserName).enabled = selected != 0;
    at(E::ChatMask).enabled = other;
    // The caption follows the mask state, so this one entry both masks and unmasks.
    at(E::ChatMask).caption = in.masked ? "撤销屏蔽该用户消息" : "屏蔽该用户消息";

    if (in.loggedIn) {
        // 2, 3. Seals; the machine and loudspeaker bans of the system administrator and group 2.
        show(E::GiveSeal, true);
        // CancelSeal is shown to every logged-in user but is enabled only when the selected user
        // is in the room and carries a seal.
        show(E::CancelSeal, in.target && in.target->sealed);
        if (in.ownId == 1 || in.ownGroup == 2) {
            // Shown but disabled when nobody or oneself is selected.
            show(E::DisableMac, other);
            show(E::DisableSpeakerInfo, other);
        }
        // 4. Entries for another user.
        if (other) {
            show(E::AddFriend, true);
            show(E::ViewInfo, true);
            show(E::RewordGift, true);
            // Setting the give and chat target is offered only when the menu was opened from the
            // user list.
            if (in.fromUserList) {
                show(E::SetGiveTarget, true);
                show(E::SetChatTarget, true);
            }
        }
        // 5. The separators go with the mic management group.
        if (right(kRightManageGroup1)) {
            for (const TMenuEntry e : kSeparators) {
                show(e, true);
            }
        }
        // 6. The address and place.
        if (right(kRightViewLocation) && may(kActionViewIp)) {
            // Needs both the own right and the table's verdict on this user; an experience account
            // sees the entry disabled.
            show(E::ViewIP, !in.experience);
        }
        // 7. Registered users change their information.
        if (in.ownId < kFirstGuestId) {
            at(E::ChangeUserInfo).enabled = true;
        }
        // 8. Another user's private mic; one for VIP users only needs the right or the
        // permission.
        if (in.target && other) {
            const uint8_t mic = in.target->micState;
            // Open and confirm-type private mics are offered as they are. The VIP-only kind needs
            // the room-limits right or the table's verdict, which is the same test
            // acRecvPrivateMicExecute repeats when triggered.
            if (mic == kMicPrivateOpen || mic == kMicPrivateConfirm ||
                (mic == kMicPrivateVip &&
                 (right(kRightIgnoreRoomLimits) || may(kActionRecvVipPrivateMic)))) {
                show(E::RecvPrivateMic, true);
            }
        }
        // 9. A request to receive the own private mic.
        if (in.ownMicState == kMicPrivateConfirm && in.target && in.target->asksPrivateMic) {
            show(E::AcceptPrivateMicReq, true);
        }
        // 11. Room settings, popularity, welcome text.
        if (right(kRightManageGroup3)) {
            show(E::SetRoomInfo, true);
            show(E::GetRoomTick, true);
            show(E::SetSalutatory, true);
        }
        // 12. Temporary managers (each only where it changes something), speech bans, lock.
        if (right(kRightManageGroup2)) {
            // tempOk combines the verdict with the other-user test. SetTempMng is enabled only for
            // a user without a room role, and UnSetTempMng only for a temporary manager, so for an
            // owner both are shown disabled.
            const bool tempOk = may(kActionTempManager) && other;
            const uint8_t role = in.target ? in.target->roomRole : kRoleNone;
            show(E::SetTempMng, tempOk && role == kRoleNone);
            show(E::UnSetTempMng, tempOk && role == kRoleTempManager);
            // Without a target, DisableSpeak stays hidden from step 1 and the action keeps
            // whatever caption it last had.
            if (in.target) {
                show(E::DisableSpeak, may(kActionForbidSpeak));
                at(E::DisableSpeak).caption =
                    in.target->barred ? "允许该用户发言" : "禁止该用户发言";
            }
            // Both lock entries are shown and enabled together; neither depends on the room's
            // current lock state.
            show(E::LockRoom, true);
            show(E::UnlockRoom, true);
        }
        // 13. Kick and bar the address; clear the address list.
        if (right(kRightKickBarIp)) {
            // The kick entries need another user and the matching verdict, while the clear-list
            // entries depend only on the own right, not on the selection.
            show(E::DropAndDisableIP, may(kActionBarIp) && other);
            show(E::ClearDropIpList, right(kRightClearListsPopularity));
        }
        // 14. Kick, kick and bar the entry; clear the kicked list.
        if (right(kRightKick)) {
            show(E::DropUser, may(kActionKick) && other);
            show(E::DropAndDisableEnter, may(kActionKickAndBar) && other);
            show(E::ClearDropList, right(kRightClearListsPopularity));
        }
        // 15. The mic order: cancel only who is on it, add only who is not.
        if (right(kRightManageGroup1)) {
            const bool micOk = may(kActionMicManage);
            // A user counts as on the mic when he is queued or holds the live mic, so CancelMic
            // covers both cases. AddMic looks only at the queue, so a live-mic holder who is not
            // queued can still be added.
            const bool onMic = in.target && (in.target->inMicOrder || in.target->holdsLiveMic);
            show(E::CancelMic, micOk && onMic);
            show(E::AddMic, micOk && in.target && !in.target->inMicOrder);
        }
        // 16. An experience account manages nothing.
        if (in.experience) {
            for (const TMenuEntry e : kExperienceDisabled) {
                at(e).enabled = false;
            }
        }
    }

    // An entry whose feature is not built, or that is hidden, cannot be used.
    for (size_t i = 0; i < r.size(); ++i) {
        const auto e = static_cast<TMenuEntry>(i);
        const bool separator =
            std::find(kSeparators.begin(), kSeparators.end(), e) != kSeparators.end();
        if (!separator && !in.wired.test(i)) {
            r[i].shown = false;
        }
        r[i].enabled = r[i].enabled && r[i].shown;
    }
    return r;
}

// ---- The link on the connection ----

bool TVChatClientMenuLink::CanActOn(uint32_t actor, uint32_t target, int action) const {
    // m_connection is called each time, so the link follows whatever connection the window has at
    // that moment.
    const TVChatClient* c = m_connection();
    return c != nullptr && c->CanActOn(actor, target, action);
}

bool TVChatClientMenuLink::InMicOrder(uint32_t user) const {
    const TVChatClient* c = m_connection();
    // User 0 stands for no selection and is never looked up in the order.
    if (c == nullptr || user == 0) {
        return false;
    }
    const auto& order = c->MicOrder();
    return std::any_of(order.begin(), order.end(),
                       [user](const TRoomMicOrderEntry& e) { return e.userId == user; });
}

uint32_t TVChatClientMenuLink::LiveMicHolder() const {
    const TVChatClient* c = m_connection();
    // 0 means both no holder and no connection; CurrentInput compares it only with a non-zero
    // selected id, so holdsLiveMic stays false in both cases.
    return c != nullptr ? c->LiveMicChannel().holder : 0;
}

std::string TVChatClientMenuLink::RecvPrivateMic(uint32_t user) {
    TVChatClient* c = m_connection();
    // Without a connection the text is non-empty, so the caller reports it as the failure reason.
    return c != nullptr ? c->RecvPrivateMic(user) : std::string("未登陆");
}

bool TVChatClientMenuLink::AnswerPrivateMic(uint32_t user, bool allow) {
    TVChatClient* c = m_connection();
    return c != nullptr && c->AnswerPrivateMic(user, allow);
}

bool TVChatClientMenuLink::DropPrivateMicUser(uint32_t user, uint8_t code) {
    TVChatClient* c = m_connection();
    return c != nullptr && c->DropPrivateMicUser(user, code);
}

// ---- The menu ----

TRoomUserMenu::TRoomUserMenu(IRoomFeatureHost& host, IRoomMenuLink& link)
    : m_host(host)
    , m_link(link) {
}

// Count is ignored instead of indexing past the array; any other entry replaces its earlier
// action, and nullptr unbinds it.
void TRoomUserMenu::Bind(TMenuEntry entry, QAction* action) {
    if (entry != TMenuEntry::Count) {
        m_actions[Index(entry)] = action;
    }
}

void TRoomUserMenu::SetWired(TMenuEntry entry, bool on) {
    if (entry != TMenuEntry::Count) {
        m_wired.set(Index(entry), on);
    }
}

bool TRoomUserMenu::Wired(TMenuEntry entry) const {
    return entry != TMenuEntry::Count && m_wired.test(Index(entry));
}

// Reads the host first and asks the link only when the selected user is found in the room. Mic
// states drop their high bit to match the kMic constants, so 0x84 becomes 4. Own group, rights and
// mic state stay 0 when the own record is missing.
TMenuRightsInput TRoomUserMenu::CurrentInput() const {
    TMenuRightsInput in;
    in.loggedIn = m_host.LoggedIn();
    in.ownId = m_host.OwnId();
    if (const TRoomUser* own = m_host.FindUser(in.ownId)) {
        in.ownGroup = own->entry.group;
        in.ownRights = own->entry.rights;
        in.ownMicState = static_cast<uint8_t>(own->entry.state.micState & 0x7F);
    }
    in.selected = m_host.SelectedUser();
    const TRoomUser* t = in.selected != 0 ? m_host.FindUser(in.selected) : nullptr;
    if (t != nullptr) {
        TMenuTarget target;
        target.userId = in.selected;
        target.micState = static_cast<uint8_t>(t->entry.state.micState & 0x7F);
        target.roomRole = t->entry.state.roomRole;
        target.sealed = t->entry.sealId != 0;
        target.asksPrivateMic = t->privateMicRequest != 0;
        target.barred = TestBit(t->entry.state.flags, kUserFlagNoSpeak);
        target.inMicOrder = m_link.InMicOrder(in.selected);
        target.holdsLiveMic = m_link.LiveMicHolder() == in.selected;
        in.target = target;
        // One link query for each action number from 1 to mayAct.size(), stored at n - 1; without
        // a target mayAct stays all false.
        for (int n = 1; n <= static_cast<int>(in.mayAct.size()); ++n) {
            in.mayAct[static_cast<size_t>(n - 1)] = m_link.CanActOn(in.ownId, in.selected, n);
        }
    }
    in.experience = m_host.ExperienceAccount();
    in.fromUserList = m_host.MenuFromUserList();
    in.masked = in.selected != 0 && m_host.Masked(in.selected);
    // The wired bits are copied so that the free function can hide unwired entries without
    // touching the menu.
    in.wired = m_wired;
    return in;
}

void TRoomUserMenu::UpdateMenuRights() {
    // The :: prefix calls the free function instead of recursing into this member of the same
    // name.
    Apply(::UpdateMenuRights(CurrentInput()));
}

// Entries without a bound action are skipped. An empty caption leaves the action's text unchanged,
// so a caption that was set stays until another one is computed.
void TRoomUserMenu::Apply(const TMenuRights& rights) {
    for (size_t i = 0; i < rights.size(); ++i) {
        QAction* action = m_actions[i];
        if (action == nullptr) {
            continue;
        }
        action->setVisible(rights[i].shown);
        action->setEnabled(rights[i].enabled);
        if (!rights[i].caption.empty()) {
            action->setText(QString::fromStdString(rights[i].caption));
        }
    }
}

void TRoomUserMenu::imUserNameClick() {
    const uint32_t user = m_host.SelectedUser();
    if (user != 0) {
        // The hall window gets the selected id as the first message parameter.
        m_host.PostToHall(WM_HALL_VIEW_USER, user, 0);
    }
}

void TRoomUserMenu::acAddFriendExecute() {
    const uint32_t user = m_host.SelectedUser();
    // Refuses no selection and oneself, the same cases in which step 4 does not offer AddFriend.
    if (user == 0 || user == m_host.OwnId()) {
        return;
    }
    m_host.PostToHall(WM_ADD_FRIEND, user, static_cast<intptr_t>(m_host.OwnId()));
    // The box appears as soon as the message is posted; no answer is awaited.
    m_host.ShowMessageBox(QStringLiteral("提示信息"), QStringLiteral("添加好友请求已经送出"));
}

std::optional<QString> TRoomUserMenu::CopyUserIdText() const {
    const uint32_t user = m_host.SelectedUser();
    if (user == 0) {
        return std::nullopt;
    }
    return QString::number(user);
}

std::optional<QString> TRoomUserMenu::CopyUserNameText() const {
    const uint32_t user = m_host.SelectedUser();
    if (user == 0) {
        return std::nullopt;
    }
    return QString::fromStdString(m_host.UserDisplayName(user, false));
}

// Re-checks what the menu showed, because AutoRecvVipMics also calls this with a selection set in
// code. For a VIP-only mic without the right or the verdict, the host shows a box with the
// recharge address and nothing is sent. Asking for one's own mic stops after that check. The
// link's text then decides between a failure notice and a sent notice.
void TRoomUserMenu::acRecvPrivateMicExecute() {
    const uint32_t user = m_host.SelectedUser();
    const TRoomUser* target = user != 0 ? m_host.FindUser(user) : nullptr;
    if (!m_host.LoggedIn() || target == nullptr) {
        return;
    }
    const uint32_t own = m_host.OwnId();
    const TRoomUser* ownUser = m_host.FindUser(own);
    if ((target->entry.state.micState & 0x7F) == kMicPrivateVip &&
        !TVChatClient::HasRight(ownUser, kRightIgnoreRoomLimits) &&
        !m_link.CanActOn(own, user, kActionRecvVipPrivateMic)) {
        m_host.ShowUrlInfo(QStringLiteral("提示信息"), QStringLiteral("您没有接收VIP私麦的权限!"),
                           QStringLiteral("办理VIP会员自由享受私麦权限"),
                           QString::fromStdString(m_host.Param().RechargeUrl));
        return;
    }
    if (user == own) {
        return;
    }
    const std::string error = m_link.RecvPrivateMic(user);
    if (!error.empty()) {
        m_host.AddNoticeLine("接收私麦失败：" + error);
    } else {
        m_host.AddNoticeLine("您的私麦连接请求已经送出");
    }
}

// Answers only while the own mic is the confirm type, the same condition step 9 uses to offer the
// entry; the link's result is ignored.
void TRoomUserMenu::acAcceptPrivateMicReqExecute() {
    const uint32_t user = m_host.SelectedUser();
    const TRoomUser* own = m_host.FindUser(m_host.OwnId());
    if (!m_host.LoggedIn() || user == 0 || own == nullptr ||
        (own->entry.state.micState & 0x7F) != kMicPrivateConfirm) {
        return;
    }
    (void)m_link.AnswerPrivateMic(user, true);
}

// Sends code 2 for any selected user; the link's result is ignored.
void TRoomUserMenu::acDropPrivateMicUserExecute() {
    const uint32_t user = m_host.SelectedUser();
    if (!m_host.LoggedIn() || user == 0) {
        return;
    }
    (void)m_link.DropPrivateMicUser(user, 2);
}

// Returns at once when the own group is not in kAutoRecvGroups. For each listed user in the room
// with a VIP-only mic, the selection is moved to him before acRecvPrivateMicExecute runs, so
// afterwards the selection rests on the last such user.
void TRoomUserMenu::AutoRecvVipMics(const std::vector<uint32_t>& listedUsers) {
    const TRoomUser* own = m_host.FindUser(m_host.OwnId());
    if (!m_host.LoggedIn() || own == nullptr ||
        std::find(kAutoRecvGroups.begin(), kAutoRecvGroups.end(), own->entry.group) ==
            kAutoRecvGroups.end()) {
        return;
    }
    for (const uint32_t user : listedUsers) {
        const TRoomUser* u = m_host.FindUser(user);
        if (u != nullptr && (u->entry.state.micState & 0x7F) == kMicPrivateVip) {
            m_host.SetSelectedUser(user);
            acRecvPrivateMicExecute();
        }
    }
}

std::optional<uint32_t> MenuUserId(const QString& caption) {
    // A 32-bit value has at most ten decimal digits, so longer captions are rejected early, and
    // ten digits always fit in 64 bits.
    if (caption.isEmpty() || caption.size() > 10) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const QChar c : caption) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c.unicode() - '0');
    }
    // The 64-bit accumulator lets a ten-digit value such as 4294967296 be caught here instead of
    // wrapping; leading zeros pass, so "0000000042" gives 42.
    if (value > UINT32_MAX) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}
