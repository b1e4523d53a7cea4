/*
 * Carries a room entry from the hall over one UDP pack. Datagrams are checked for length, sender
 * and entry state, then parsed. An entry moves from WaitAddress to WaitTicket, Ready and
 * LoggingIn, and back to Idle. Network handlers only store state and post window messages;
 * HandleWindowMessage later runs the handlers that open prompts. m_entrySerial lets a prompt
 * notice that a newer entry or a leave took over while it was open.
 */
#include "zephane/uHall.h"

#include "common/uByteStream.h"
#include "common/uLogSink.h"
#include "common/uPackUdp.h"
#include "zephane/uWindowMessages.h"

#include <string>

namespace {

const char* const kHintCreating = "正在创建房间.....";
const char* const kHintConnecting = "正在连接服务器.....";
const char* const kHintTicket = "准备登录房间......";
const char* const kHintEntering = "正在进入房间，获取房间信息.....";
const char* const kRoomNotOpen = "该房间没有开启。";
const char* const kHallSuffix = "(大厅)";

// Sets a flag for the lifetime of a scope, also when the scope is left by an exception.
class TFlagScope {
public:
    // This guards m_readyGuard, so it is cleared even when RunRoomReady throws.
    explicit TFlagScope(bool& flag)
        : m_flag(flag) {
        m_flag = true;
    }
    ~TFlagScope() { m_flag = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& m_flag;
};

// Codes 1 to 3 add a CR LF and a reason line to the leave message; any other code adds nothing.
std::string LeaveReasonText(uint8_t reason) {
    switch (reason) {
        case 1:
            return "\r\n原因：握手超时。";
        case 2:
            return "\r\n原因：积分不足。";
        case 3:
            return "\r\n原因：房间重启。";
        default:
            return {};
    }
}

} // namespace

// The read handler and the accept rule both capture this; the destructor removes them so the pack
// never calls a destroyed hall.
THall::THall(TPackUdp& pack, IHallHost& host, IHallPrompts& prompts, const IHallAccount& account,
             THallUrls urls, TAddTranser addTranser)
    : m_pack(pack)
    , m_host(host)
    , m_prompts(prompts)
    , m_account(account)
    , m_urls(std::move(urls))
    , m_addTranser(std::move(addTranser)) {
    m_pack.OnRead = [this](TPackUdp&, uint32_t ip, uint16_t port, const uint8_t* data,
                           size_t length) { OnHallRead(ip, port, data, length); };
    // Nothing else is acknowledged or kept; which message counts from which of the two is
    // SenderOk's to decide.
    m_pack.SetAcceptRule([this](uint32_t ip, uint16_t port) {
        return FromHallServer(ip, port) || FromTargetServer(ip, port);
    });
}

THall::~THall() {
    m_pack.SetAcceptRule(nullptr);
    m_pack.OnRead = nullptr;
}

void THall::SetHallServer(uint32_t ip, uint16_t port) {
    m_hallIp = ip;
    m_hallPort = port;
}

bool THall::FromHallServer(uint32_t ip, uint16_t port) const {
    // A zero ip never matches, even when the stored hall address is also zero.
    return ip != 0 && ip == m_hallIp && port == m_hallPort;
}

bool THall::FromTargetServer(uint32_t ip, uint16_t port) const {
    // m_target is set only by HandleRoomAddress, so before any address arrives only a zero target
    // can match.
    return ip != 0 && ip == m_target.serverIp && port == m_target.serverPort;
}

bool THall::SenderOk(uint32_t id, uint32_t ip, uint16_t port) const {
    // Hall messages count only from the hall server; the ticket only from the room server that
    // was asked for it; a value from either of the two.
    switch (id) {
        case HALL_ROOM_TICKET_ANS:
            return FromTargetServer(ip, port);
        case HALL_VALUE:
            return FromHallServer(ip, port) || FromTargetServer(ip, port);
        default:
            return FromHallServer(ip, port);
    }
}

void THall::Send(uint32_t ip, uint16_t port, const std::vector<uint8_t>& message) {
    m_pack.SendTo(ip, port, message.data(), message.size(), true, true);
}

// Checks run from cheapest to most specific. Short datagrams and unknown ids are dropped without a
// record. Failed length, sender, state and inner-parse checks are each recorded by m_drops with
// their reason.
void THall::OnHallRead(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
    if (length <= kHallMinIgnoredLen) {
        return;
    }
    const std::span<const uint8_t> in(data, length);
    // The message id is the leading 32-bit value of the datagram.
    const uint32_t id = GetU32(data);
    const THallMsgInfo* info = FindHallMsg(id, THallDirection::FromServer);
    if (info == nullptr) {
        return;
    }
    if (!HallLengthOk(*info, length)) {
        m_drops.Drop(info->name, "length", length);
        return;
    }
    const bool senderOk = SenderOk(id, ip, port);
    if (!senderOk) {
        m_drops.Drop(info->name, "sender", length);
        return;
    }
    // In the hall an address is taken even unasked: the hall server may put the user into a
    // room. Inside a room it is not, and a ticket only continues an entry that waits for it.
    if ((id == HALL_ROOM_ADDRESS && m_roomId != 0) ||
        (id == HALL_ROOM_TICKET_ANS && m_state != TEntryState::WaitTicket)) {
        m_drops.Drop(info->name, "no entry waits for it", length);
        return;
    }
    if (!Take(id, in)) {
        m_drops.Drop(info->name, "inner length", length);
    }
}

// Returns false only when a known message fails to parse; the caller records that as an
// inner-length drop.
bool THall::Take(uint32_t id, std::span<const uint8_t> in) {
    switch (id) {
        case HALL_ROOM_TICKET_ANS:
            if (const auto m = ReadHallRoomTicketAns(in)) {
                HandleTicket(*m);
                return true;
            }
            return false;
        case HALL_NOTICE:
            return ReadHallNotice(in).has_value(); // the text is not used
        case HALL_ROOM_ADDRESS:
            if (const auto m = ReadHallRoomAddress(in)) {
                HandleRoomAddress(*m);
                return true;
            }
            return false;
        case HALL_ONLINE_COUNT:
            if (const auto m = ReadHallOnlineCount(in)) {
                m_host.ShowOnlineCount(m->count);
                return true;
            }
            return false;
        case HALL_VALUE:
            if (const auto m = ReadHallValue(in)) {
                // Any later value replaces the ticket, and RunRoomReady sends the latest one.
                m_ticket = m->value;
                return true;
            }
            return false;
        case HALL_RELAY_LIST:
            if (const auto m = ReadHallRelayList(in)) {
                HandleRelayList(*m);
                return true;
            }
            return false;
        default:
            return true; // the table has no other message from the servers
    }
}

// A zero server ip means the room is not open. The entry ends here and the message is shown later
// from the window-message handler. Otherwise m_target now names the room server, so only that
// server's ticket answer will pass SenderOk.
void THall::HandleRoomAddress(const THallRoomAddress& m) {
    m_target = m;
    if (m.serverIp != 0) {
        m_state = TEntryState::WaitTicket;
        SendRoomTicket(m.serverIp, m.serverPort, m.roomId);
        return;
    }
    m_state = TEntryState::Idle;
    m_host.HideHint();
    m_host.PostHallMessage(WM_HALL_ROOM_CLOSED, 0, 0);
}

// The prompts are not run inside the read callback; posting READY defers them to OnRoomReady.
void THall::HandleTicket(const THallRoomTicketAns& m) {
    m_ticket = m.ticket;
    m_state = TEntryState::Ready;
    m_host.SetHintText(kHintTicket);
    m_host.PostHallMessage(WM_HALL_ROOM_READY, 0, 0);
}

void THall::HandleRelayList(const THallRelayList& m) {
    // The list is kept even when there is no callback to pass the relays to.
    m_relays = m.relays;
    if (!m_addTranser) {
        return;
    }
    for (const auto& relay : m_relays) {
        m_addTranser(relay.ip, relay.port);
    }
}

void THall::SendHallRefresh() {
    Send(m_hallIp, m_hallPort, BuildHallRoomRefresh());
}

void THall::SendGetRelays() {
    Send(m_hallIp, m_hallPort, BuildHallGetRelays());
}

void THall::SendRoomTicket(uint32_t ip, uint16_t port, uint32_t roomId) {
    Send(ip, port, BuildHallRoomTicket(roomId));
}

void THall::EnterRoom(uint32_t roomId) {
    if (m_roomId != 0) {
        // Entering the room the user is in already would only leave the hint hanging: its
        // address answer is ignored inside a room.
        if (roomId == m_roomId) {
            return;
        }
        const std::string question =
            "您已经在" + std::to_string(m_roomId) + "房间中，是否退出当前房间？";
        if (!m_prompts.AskYesNo(question)) {
            return;
        }
        BackToHall();
    }
    // Raising the serial makes any prompt of an older entry that is still open give up once it
    // returns.
    ++m_entrySerial;
    m_state = TEntryState::WaitAddress;
    m_host.ShowHint(kHintCreating);
    // The room window is prepared before the hint changes to Connecting.
    m_host.PrepareRoomWindow();
    m_host.SetHintText(kHintConnecting);
    Send(m_hallIp, m_hallPort, BuildHallEnterRoom(roomId));
}

void THall::ShowHallTitle() {
    m_host.SetTitle(m_host.TitleText() + kHallSuffix);
}

// The room window is always told to leave and the state goes Idle. Title, tray and m_roomId change
// only when the user was in a room and the program is not terminating. A failure to set the title
// is logged and does not stop the rest.
void THall::BackToHall() {
    if (IHallRoomWindow* room = m_host.RoomWindow()) {
        room->LeaveRoom();
    }
    m_state = TEntryState::Idle;
    if (m_roomId != 0 && !m_host.Terminating()) {
        try {
            ShowHallTitle();
        } catch (...) {
            ZLog("Hall: the hall title could not be set");
        }
        m_host.ShowFromTray();
        m_roomId = 0;
    }
}

// Returns false only for messages that are not the hall's. An exception in a handler is logged and
// the message still counts as handled.
bool THall::HandleWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    try {
        switch (message) {
            case WM_HALL_ROOM_READY:
                OnRoomReady();
                return true;
            case WM_HALL_ROOM_CLOSED:
                OnRoomClosed();
                return true;
            case WM_HALL_ROOM_RESULT:
                // A zero lParam means the room was entered.
                OnRoomResult(static_cast<uint32_t>(wParam), lParam == 0);
                return true;
            case WM_HALL_ENTER_ROOM:
                OnEnterRoomMessage(static_cast<uint32_t>(wParam));
                return true;
            case WM_ROOM_LEAVE:
                OnRoomLeave(static_cast<uint8_t>(wParam));
                return true;
            default:
                return false;
        }
    } catch (...) {
        ZLog("Hall: a window message could not be handled");
        return true;
    }
}

// RunRoomReady opens modal prompts, and their event loop can deliver another READY. That one is
// not nested: it is flagged and posted again afterwards, but only if some entry is still Ready.
void THall::OnRoomReady() {
    if (m_readyGuard) {
        // A newer entry got its ticket while this handler's prompts are open: run it after.
        m_readyDeferred = true;
        return;
    }
    {
        TFlagScope guard(m_readyGuard);
        RunRoomReady();
    }
    if (m_readyDeferred) {
        m_readyDeferred = false;
        if (m_state == TEntryState::Ready) {
            m_host.PostHallMessage(WM_HALL_ROOM_READY, 0, 0);
        }
    }
}

// For example, serial 5 is captured, then the user starts another entry, which makes it 6; the old
// prompt then returns without touching the new entry.
bool THall::StillReady(uint64_t serial) const {
    return serial == m_entrySerial && m_state == TEntryState::Ready;
}

// The user turned down the price or the password: the window and the hint go away and the state
// returns to Idle.
void THall::AbandonEntry() {
    m_state = TEntryState::Idle;
    if (IHallRoomWindow* room = m_host.RoomWindow()) {
        room->Hide();
    }
    m_host.HideHint();
}

void THall::RunRoomReady() {
    if (m_state != TEntryState::Ready) {
        return; // nothing to continue: a repeated message or an entry given up meanwhile
    }
    const uint64_t serial = m_entrySerial;
    // This is an address answer with no server, reaching the Ready state.
    if (m_target.serverIp == 0) {
        m_state = TEntryState::Idle;
        if (IHallRoomWindow* room = m_host.RoomWindow()) {
            room->Hide();
        }
        m_prompts.ShowMessage(kRoomNotOpen);
        return;
    }
    if (m_target.price < 0) {
        // In 64 bits: the lowest price has no positive counterpart in 32.
        const int64_t seconds = -static_cast<int64_t>(m_target.price) / 100;
        const std::string question =
            "进入该房间每 " + std::to_string(seconds) + " 秒会扣除 10 点积分，确定要进入吗？";
        const bool yes = m_prompts.AskPrice(question);
        if (!StillReady(serial)) {
            return; // overtaken by another entry or a leave while the question was open
        }
        if (!yes) {
            AbandonEntry();
            return;
        }
    }

    TRoomParam param;
    param.UserID = m_account.UserID();
    param.Reserved = 0;
    param.PasswordMD5 = m_account.PasswordMD5();
    param.RoomID = m_target.roomId;
    param.ServerIP = m_target.serverIp;
    param.ServerPort = m_target.serverPort;
    param.EntrySource = 1;
    param.AreaUrl = m_urls.AreaPageUrl;
    param.RechargeUrl = m_urls.RechargeUrl;
    param.Ticket = m_ticket;
    param.HallWnd = m_host.HallWindow();
    param.DisableLoginRing = m_account.DisableLoginRing();
    if (m_target.passwordFlag != 0) {
        // An empty result means the user cancelled; a given password is copied into the
        // parameters.
        std::optional<std::string> password = m_prompts.AskRoomPassword();
        if (!StillReady(serial)) {
            return;
        }
        if (!password) {
            AbandonEntry();
            return;
        }
        param.RoomPassword = std::move(*password);
    }

    m_host.SetHintText(kHintEntering);
    // The window may have been closed while a prompt was open, so it is prepared again.
    IHallRoomWindow* room = m_host.RoomWindow();
    if (room == nullptr) {
        room = &m_host.PrepareRoomWindow();
    }
    m_state = TEntryState::LoggingIn;
    // This is kept so that OnRoomResult can tell a late failure for another room from this login's
    // own failure.
    m_loggingInRoom = param.RoomID;
    room->SetRoomParam(param);
    room->EnterRoom(m_roomLinkFlag);
}

// The state was already set to Idle by HandleRoomAddress; this only hides the window and informs
// the user.
void THall::OnRoomClosed() {
    if (IHallRoomWindow* room = m_host.RoomWindow()) {
        room->Hide();
    }
    m_prompts.ShowMessage(kRoomNotOpen);
}

void THall::OnRoomResult(uint32_t roomId, bool entered) {
    if (!entered) {
        // The failure a leave reports arrives after the next entry may have started (the leave
        // does not wait for it); it must not take that entry's hint away or end it.
        const bool forOtherEntry = m_state == TEntryState::WaitAddress ||
                                   m_state == TEntryState::WaitTicket ||
                                   m_state == TEntryState::Ready ||
                                   (m_state == TEntryState::LoggingIn && roomId != m_loggingInRoom);
        if (!forOtherEntry) {
            m_host.HideHint();
            m_state = TEntryState::Idle;
        }
        // Any failure still drops the current room, restores the hall title and hides the window.
        m_roomId = 0;
        ShowHallTitle();
        if (IHallRoomWindow* room = m_host.RoomWindow()) {
            room->Hide();
        }
        return;
    }
    m_host.HideHint();
    m_state = TEntryState::Idle;
    m_roomId = roomId;
    // Once inside, the hall list is refreshed, the room is relabelled as " - name(number)", and
    // users, gift banner and mic order are requested.
    SendHallRefresh();
    IHallRoomWindow* room = m_host.RoomWindow();
    if (room == nullptr) {
        return;
    }
    const std::string label =
        " - " + room->RoomName() + "(" + std::to_string(room->RoomNumber()) + ")";
    m_host.RelabelRoom(roomId, label);
    room->RequestUsers();
    room->RequestGiftBanner();
    room->RequestMicOrder();
    room->ShowInFront();
}

void THall::OnEnterRoomMessage(uint32_t roomId) {
    if (roomId == m_roomId) {
        return;
    }
    // BackToHall clears m_roomId, so EnterRoom does not ask whether to leave, unless the program
    // is terminating.
    BackToHall();
    EnterRoom(roomId);
}

void THall::OnRoomLeave(uint8_t reason) {
    BackToHall();
    m_prompts.ShowMessage("您已经退出房间" + LeaveReasonText(reason));
}
