/*
 * Room management commands over the room connection. TVChatClientManageLink forwards each request
 * to the connection current at the call. When there is none it refuses with false, "失败" or "未登陆".
 * TRoomManageActions picks its user through Target, asks before kicks and loudspeaker bans, sends
 * through the link, and reports flag changes and list clears as notice lines. Address lookups take
 * two steps: ViewIP asks for the user's address, OnUserIp keeps it and asks the hall server for
 * its place, and OnHallLocateAnswer shows all three.
 */
#include "room/uRoomManageActions.h"

#include "common/uHtmlText.h"
#include "common/uNetTools.h"
#include "room/uRoomBits.h"
#include "room/uRoomFeatureHost.h"
#include "room/uRoomProtocol.h"
#include "room/uVChatClient.h"

#include <QString>

namespace {

// Refusal texts used when there is no connection; callers print them after "操作失败".
const char* const kNotLoggedIn = "未登陆";
const char* const kFailed = "失败";

} // namespace

// ---- The link on the connection ----

bool TVChatClientManageLink::KickUser(uint32_t user, int32_t kind) {
    TVChatClient* c = m_connection();
    return c != nullptr && c->KickUser(user, kind);
}

bool TVChatClientManageLink::ForbidSpeaker(uint32_t user) {
    TVChatClient* c = m_connection();
    return c != nullptr && c->ForbidSpeaker(user);
}

bool TVChatClientManageLink::SetTempManager(uint32_t user) {
    TVChatClient* c = m_connection();
    return c != nullptr && c->SetTempManager(user);
}

bool TVChatClientManageLink::UnsetTempManager(uint32_t user) {
    TVChatClient* c = m_connection();
    return c != nullptr && c->UnsetTempManager(user);
}

bool TVChatClientManageLink::CancelMic(uint32_t user) {
    TVChatClient* c = m_connection();
    return c != nullptr && c->CancelMic(user);
}

bool TVChatClientManageLink::PrepareMic(uint32_t user) {
    TVChatClient* c = m_connection();
    return c != nullptr && c->PrepareMic(user);
}

bool TVChatClientManageLink::AddToMicOrder(uint32_t user) {
    TVChatClient* c = m_connection();
    return c != nullptr && c->AddToMicOrder(user);
}

bool TVChatClientManageLink::AddMicTime(uint32_t user) {
    TVChatClient* c = m_connection();
    return c != nullptr && c->AddMicTime(user);
}

std::string TVChatClientManageLink::SetUserFlags(uint32_t user,
                                                 const std::array<uint8_t, 10>& flags) {
    TVChatClient* c = m_connection();
    // An empty string means success, as DisableSpeak and Hide read it.
    return c != nullptr ? c->SetUserFlags(user, flags) : std::string(kFailed);
}

bool TVChatClientManageLink::RequestUserIP(uint32_t user) {
    TVChatClient* c = m_connection();
    return c != nullptr && c->RequestUserIP(user);
}

bool TVChatClientManageLink::RequestLocation(uint32_t valueA, uint32_t ip) {
    TVChatClient* c = m_connection();
    return c != nullptr && c->RequestLocation(valueA, ip);
}

bool TVChatClientManageLink::LockRoom(bool lock) {
    TVChatClient* c = m_connection();
    return c != nullptr && c->LockRoom(lock);
}

bool TVChatClientManageLink::RequestPopularity() {
    TVChatClient* c = m_connection();
    return c != nullptr && c->RequestPopularity();
}

std::string TVChatClientManageLink::ClearDropList() {
    TVChatClient* c = m_connection();
    return c != nullptr ? c->ClearDropList() : std::string(kNotLoggedIn);
}

std::string TVChatClientManageLink::ClearDropIpList() {
    TVChatClient* c = m_connection();
    return c != nullptr ? c->ClearDropIpList() : std::string(kNotLoggedIn);
}

// ---- The actions ----

TRoomManageActions::TRoomManageActions(IRoomFeatureHost& host, IRoomManageLink& link)
    : m_host(host)
    , m_link(link) {
}

// With own id 100 selected, Target(false) gives 0 and Target(true) gives 100. Nothing selected
// gives 0 either way.
uint32_t TRoomManageActions::Target(bool selfToo) const {
    const uint32_t user = m_host.SelectedUser();
    if (user == 0 || !m_host.LoggedIn() || (!selfToo && user == m_host.OwnId())) {
        return 0;
    }
    return user;
}

void TRoomManageActions::Kick(int32_t kind) {
    const uint32_t user = Target(false);
    if (user == 0 ||
        !m_host.AskOkCancel(QStringLiteral("提示"), QStringLiteral("确定要将此人请出房间吗？"))) {
        return;
    }
    // The box ran the event loop: the room may be gone by now.
    if (m_host.LoggedIn()) {
        (void)m_link.KickUser(user, kind);
    }
}

void TRoomManageActions::ForbidSpeaker() {
    const uint32_t user = Target(false);
    if (user == 0 || !m_host.AskOkCancel(QStringLiteral("提示"),
                                         QStringLiteral("确定要禁止此人发送小喇叭吗？"))) {
        return;
    }
    // Rechecks the login for the same reason as Kick, because the box ran the event loop.
    if (m_host.LoggedIn()) {
        (void)m_link.ForbidSpeaker(user);
    }
}

// No question is asked and no recheck is needed; `on` only chooses between the set and unset
// requests.
void TRoomManageActions::SetTempManager(bool on) {
    const uint32_t user = Target(false);
    if (user == 0) {
        return;
    }
    (void)(on ? m_link.SetTempManager(user) : m_link.UnsetTempManager(user));
}

void TRoomManageActions::CancelMic() {
    // Target(true) lets the own mic be cancelled. CancelMicOf checks the login itself because its
    // other callers pass a user directly, and it ignores 0.
    CancelMicOf(Target(true));
}

void TRoomManageActions::CancelMicOf(uint32_t user) {
    if (user != 0 && m_host.LoggedIn()) {
        (void)m_link.CancelMic(user);
    }
}

void TRoomManageActions::PrepareMic() {
    if (const uint32_t user = Target(true); user != 0) {
        (void)m_link.PrepareMic(user);
    }
}

void TRoomManageActions::AddToMicOrder() {
    if (const uint32_t user = Target(true); user != 0) {
        (void)m_link.AddToMicOrder(user);
    }
}

void TRoomManageActions::AddMicTime() {
    if (const uint32_t user = Target(true); user != 0) {
        (void)m_link.AddMicTime(user);
    }
}

// The user must be in the room list. All 10 flag bytes are sent back with only the speech-ban bit
// flipped, so a banned user is unbanned and an unbanned one is banned. A notice follows on success
// and on failure.
void TRoomManageActions::DisableSpeak() {
    const uint32_t user = Target(true);
    const TRoomUser* target = user != 0 ? m_host.FindUser(user) : nullptr;
    if (target == nullptr) {
        return;
    }
    std::array<uint8_t, 10> flags = target->entry.state.flags;
    SetBit(flags, kUserFlagNoSpeak, !TestBit(flags, kUserFlagNoSpeak));
    const std::string error = m_link.SetUserFlags(user, flags);
    m_host.AddNoticeLine(error.empty() ? std::string("操作成功。") : "操作失败：" + error);
}

// Acts on the own id whatever is selected, and reports only failures.
void TRoomManageActions::Hide() {
    const uint32_t own = m_host.OwnId();
    const TRoomUser* user = m_host.LoggedIn() ? m_host.FindUser(own) : nullptr;
    if (user == nullptr) {
        return;
    }
    std::array<uint8_t, 10> flags = user->entry.state.flags;
    SetBit(flags, kUserFlagHidden, !TestBit(flags, kUserFlagHidden));
    const std::string error = m_link.SetUserFlags(own, flags);
    if (!error.empty()) {
        m_host.AddNoticeLine("操作失败：" + error);
    }
}

void TRoomManageActions::ViewIP() {
    if (const uint32_t user = Target(true); user != 0) {
        (void)m_link.RequestUserIP(user);
    }
}

// Neither this nor GetRoomTick checks the login; the link's refusal is ignored.
void TRoomManageActions::LockRoom(bool lock) {
    (void)m_link.LockRoom(lock);
}

void TRoomManageActions::GetRoomTick() {
    (void)m_link.RequestPopularity();
}

// An empty answer means the command was sent; without a connection the reason is "未登陆".
void TRoomManageActions::ClearDropList() {
    const std::string error = m_link.ClearDropList();
    m_host.AddNoticeLine(error.empty() ? std::string("清空踢出用户列表命令已发出。")
                                       : "操作失败：原因 " + error);
}

void TRoomManageActions::ClearDropIpList() {
    const std::string error = m_link.ClearDropIpList();
    m_host.AddNoticeLine(error.empty() ? std::string("清空屏蔽IP列表命令已发出。")
                                       : "操作失败：原因 " + error);
}

// The location request goes out before the address text is kept, and the text is kept even if the
// request was refused. Only the latest address is held, so an answer to an earlier lookup would be
// shown with it.
void TRoomManageActions::OnUserIp(std::span<const uint8_t> msg) {
    const std::optional<TRoomUserIp> m = ParseRoomUserIp(msg);
    if (!m) {
        return;
    }
    (void)m_link.RequestLocation(m->valueA, m->ip);
    m_userIpText = IPToMaskStr(m->ip);
}

void TRoomManageActions::OnHallLocateAnswer(std::span<const uint8_t> msg) {
    const std::optional<TRoomHallLocateAns> m = ParseRoomHallLocateAns(msg);
    if (!m || !m_host.LoggedIn()) {
        return;
    }
    // The address and place are HTML-escaped because the notice is HTML. The user link is not
    // escaped, as it is already HTML.
    m_host.AddNoticeLine("用户: " + m_host.UserNameLinkHtml(m->userId, true) + "IP地址: " +
                         HtmlEscape(m_userIpText) + "  位置:" + HtmlEscape(m->location));
}
