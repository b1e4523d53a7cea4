/*
 * Runs the room connection: it logs in over UDP, keeps the session alive on a timer, takes server
 * messages into its own state and sends the user's requests after local checks. Datagrams are
 * accepted from the room server and its second server, and from the hall server for location
 * messages only. They pass through the TPackBuffer queue to Dispatch, which parses known messages
 * into the session and then hands every message to the room window's OnPacket; audio and video
 * skip the queue. Session data lives in m_session, replaced at each login and logout.
 */
#include "room/uVChatClient.h"

#include "common/uByteStream.h"
#include "common/uChatFont.h"
#include "common/uGetSystemInfo.h"
#include "common/uHtmlText.h"
#include "common/uLogSink.h"
#include "common/uPackBuffer.h"
#include "common/uPackUdp.h"
#include "common/uTickClock.h"
#include "common/uUDP.h"
#include "room/uRoomBits.h"
#include "room/uRoomRefusals.h"
#include "room/uRoomRights.h"
#include "room/uRoomWire.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <exception>
#include <stdexcept>

namespace {

constexpr std::string_view kNotLoggedIn = "未登陆";
constexpr std::string_view kEmptyChat = "消息内容不能为空";
constexpr std::string_view kLoginTimedOut = "登陆超时";
constexpr std::string_view kFailed = "失败";
constexpr std::string_view kNoSuchRight = "无此权限！";
constexpr std::string_view kNoRightForThis = "您没有此项权限。";
constexpr std::string_view kIntervalNotPassed = "间隔时间未到，请稍候……";
constexpr std::string_view kChooseGiftTarget = "请先选择赠送的玩家";
constexpr std::string_view kNoGiftToGuest = "不能赠送礼品给游客";
constexpr std::string_view kGuestNoGift = "游客不能赠送礼品";
constexpr std::string_view kNoSuchSeal = "印章不存在";

// The user groups that may not chat in public during their first two minutes.
constexpr uint8_t kGroupGuest = 0;
// Group 6 is held back from public chat in SendChat together with guests.
constexpr uint8_t kGroupRegistered = 6;

// Acknowledgements and reliable fragments never reach the connection; a public slot count above
// the three channels of the login answer is cut to them.
constexpr size_t kLoginAnswerSlots = 3;

// The whole text must be a base-10 number fitting int32: "12" and "-5" pass, while "12a", "+3", "
// 1" and "" fail.
bool ParseInt32(std::string_view text, int32_t& out) {
    if (text.empty()) {
        return false;
    }
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, out, 10);
    return ec == std::errc() && end == last;
}

// Without the blanks and tabs around it.
std::string_view Trim(std::string_view text) {
    // A text of blanks only gives an empty view.
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string IdText(uint32_t id) {
    return std::to_string(id);
}

} // namespace

// Collected on each login through m_machineId unless the caller gave its own source.
TRoomMachineId ThisMachineId() {
    TRoomMachineId id;
    id.localIp = GetLocalIPv4();
    id.macText = GetMACHexString();
    id.machineId = GetCPUIDString();
    return id;
}

std::string PermissionKey(int32_t actorLevel, int32_t targetLevel) {
    // Key of the permission table: actor level 3 and target level 6 give "13006".
    return "1" + std::to_string(actorLevel) + "00" + std::to_string(targetLevel);
}

// Reads lines of four '|'-separated integers; blank and malformed lines are skipped.
std::vector<TPermissionEntry> ParsePermissionLines(std::string_view text) {
    std::vector<TPermissionEntry> entries;
    size_t pos = 0;
    while (pos < text.size()) {
        // Lines end at CR LF, LF or CR; a last line break starts no further line.
        const size_t end = text.find_first_of("\r\n", pos);
        std::string_view line = Trim(
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        if (end == std::string_view::npos) {
            pos = text.size();
        } else {
            pos = end + 1;
            // CR LF counts as one break. LF CR counts as two, and the empty line between them is
            // skipped.
            if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') {
                ++pos;
            }
        }
        if (line.empty()) {
            continue;
        }
        // Every field may end in a "|", the last one too.
        if (line.back() == '|') {
            line.remove_suffix(1);
        }
        // Example: "1|3|6|7|" loses its last bar, splits into 1, 3, 6 and 7 and is kept. "1|3|6"
        // ends with count 3 and is dropped. A fifth field fails the count < 4 test.
        int32_t fields[4] = {};
        int count = 0;
        bool ok = true;
        for (size_t start = 0; ok;) {
            const size_t bar = line.find('|', start);
            // With bar at npos, bar - start still reaches the line end, since substr clamps the
            // length.
            ok = count < 4 && ParseInt32(Trim(line.substr(start, bar - start)), fields[count]);
            ++count;
            if (bar == std::string_view::npos) {
                break;
            }
            start = bar + 1;
        }
        // A malformed line is dropped alone; the lines after it still count.
        if (ok && count == 4) {
            entries.push_back({fields[0], fields[1], fields[2], fields[3]});
        }
    }
    return entries;
}

// Any dependency left out falls back to the system clock, an own random source and this machine's
// identity. The owner thread is the one running the constructor.
TVChatClient::TVChatClient(TDeps deps)
    : m_uiExecutor(std::move(deps.uiExecutor))
    , m_clock(deps.clock != nullptr ? *deps.clock : SystemTickClock())
    , m_ownRandom(deps.random != nullptr ? nullptr : std::make_unique<TRoomRandom>())
    , m_random(deps.random != nullptr ? *deps.random : *m_ownRandom)
    , m_machineId(deps.machineId ? std::move(deps.machineId) : ThisMachineId)
    , m_owner(std::this_thread::get_id())
    , m_session(std::make_unique<TSession>())
    , m_alive(std::make_shared<TVChatClient*>(this)) {
    // Checked after every member is built; a throw here destroys them without running the
    // destructor body.
    if (!m_uiExecutor || !deps.timer) {
        throw std::invalid_argument("TVChatClient needs an executor and a timer");
    }
    // Without an endpoint from the caller, the client makes and owns its own UDP endpoint.
    IUdpEndpoint* endpoint = deps.endpoint;
    if (endpoint == nullptr) {
        m_ownEndpoint = std::make_unique<TUDP>(m_uiExecutor);
        endpoint = m_ownEndpoint.get();
    }
    // The filter lets the socket accept packets from the configured server addresses only.
    m_socket = std::make_unique<TPackUdp>(
        *endpoint, [this](uint32_t ip, uint16_t port) { return FromOurServers(ip, port); }, m_clock,
        deps.runThreads);
    m_socket->OnRead = [this](TPackUdp&, uint32_t ip, uint16_t port, const uint8_t* data,
                              size_t length) { OnDatagram(ip, port, data, length); };
    // Port 0 leaves the choice of local port to the system; LocalPort reports the result.
    m_socket->SetPort(0);
    // A failed bind is only logged; the client is still built.
    if (!m_socket->SetActive(true)) {
        ZLog("TVChatClient: no local UDP port");
    }
    m_queue = std::make_unique<TPackBuffer>(m_uiExecutor, deps.runThreads);
    m_queue->SetSynchronized(true);
    m_queue->OnPacket = [this](const uint8_t* data, size_t length, const TPackNode&) {
        Dispatch(data, length);
    };
    // The timer factory gets the tick callback; the timer isn't started until RoomLogin.
    m_timer = deps.timer([this] { OnTimer(); });
}

TVChatClient::~TVChatClient() {
    *m_alive = nullptr;
    // The logout goes out while the socket is still active.
    RoomLogout();
    m_socket->SetActive(false);
    // The timer goes before the socket, so no tick runs against a destroyed socket.
    m_timer.reset();
    m_socket.reset();
    // Waits for nothing on this thread: a delivery handed over but not yet run is dropped.
    m_queue.reset();
    m_ownEndpoint.reset();
    m_session->users.Clear();
    m_session->permissions.clear();
}

void TVChatClient::SetCatalogues(const TGiftTable* gifts, const TSealTable* seals) {
    m_gifts = gifts;
    m_seals = seals;
}

void TVChatClient::SetHallServer(uint32_t ip, uint16_t port) {
    m_hallIp = ip;
    m_hallPort = port;
}

uint16_t TVChatClient::LocalPort() const {
    return m_socket->LocalPort();
}

uint32_t TVChatClient::Now() const {
    return m_clock.Now();
}

// Only checked in builds where assert is active.
void TVChatClient::CheckThread() const {
    assert(std::this_thread::get_id() == m_owner &&
           "TVChatClient is used on the user-interface thread only");
}

// ---- Life and login ----

void TVChatClient::RoomLogin(const TLoginParam& param) {
    CheckThread();
    // Only an idle, logged-out client starts a login; repeated calls are ignored.
    if (m_loggedIn || m_state != TRoomState::Idle) {
        return;
    }
    m_errorText.clear();
    m_param = param;
    // A fresh session drops the users, keys and channels of any earlier stay.
    m_session = std::make_unique<TSession>();
    m_state = TRoomState::LoggingIn;
    // The ticket kept from an earlier answer goes into the request.
    TRoomLogin login = RoomLoginFromParam(m_param, m_ticket);
    const TRoomMachineId machine = m_machineId();
    login.localIp = machine.localIp;
    login.macText = machine.macText;
    login.machineId = machine.machineId;
    login.audioPresent = m_audioPresent;
    login.videoPresent = m_videoPresent;
    login.linkFlag = m_linkFlag;
    Send(BuildRoomLogin(login));
    // Starts the login clock; OnTimer fails the login once the tick count exceeds kRoomLoginTicks
    // without an answer.
    m_session->lastActivity = Now();
    m_session->tickCount = 0;
    m_timer->Start(kRoomTimerMs);
}

void TVChatClient::RoomLogout() {
    CheckThread();
    if (!m_loggedIn) {
        return;
    }
    // The timer stops first, so no keep-alive follows the logout.
    m_timer->Stop();
    m_loggedIn = false;
    m_state = TRoomState::Idle;
    // Head still reads the old session's login key, so the logout must be built before the session
    // is replaced.
    Send(BuildRoomLogout(Head()));
    // The session ends here: its second server is neither heard nor kept alive any more.
    m_session = std::make_unique<TSession>();
}

bool TVChatClient::SendFramed(uint32_t ip, uint16_t port, const uint8_t* data, size_t length,
                              bool reliable) {
    // An empty payload or an unset port, such as a second server not yet announced, sends nothing.
    if (data == nullptr || length == 0 || port == 0) {
        return false;
    }
    const std::vector<uint8_t> framed =
        FrameRoomPacket(DrawRoomPrefix(m_random), std::span<const uint8_t>(data, length));
    if (reliable) {
        // A reliable send succeeds when the socket returns a non-zero result.
        return m_socket->SendTo(ip, port, framed.data(), framed.size(), true, true) != 0;
    }
    return m_socket->SendPlain(ip, port, framed.data(), framed.size(), true);
}

void TVChatClient::SendPacket(const uint8_t* data, size_t length, bool reliable) {
    SendFramed(m_param.serverIp, m_param.serverPort, data, length, reliable);
}

void TVChatClient::SendPacketToSecondServer(const uint8_t* data, size_t length, bool reliable) {
    SendFramed(m_session->secondIp, m_session->secondPort, data, length, reliable);
}

bool TVChatClient::Send(const std::vector<uint8_t>& payload) {
    // The first four bytes give the command id. The command table decides route and reliability,
    // and an unknown id is not sent.
    const TRoomCmdInfo* info = payload.size() >= 4 ? FindRoomCmd(GetU32(payload.data())) : nullptr;
    if (info == nullptr) {
        return false;
    }
    switch (info->send) {
        case TRoomSend::Plain:
        case TRoomSend::Reliable:
            return SendFramed(m_param.serverIp, m_param.serverPort, payload.data(), payload.size(),
                              info->send == TRoomSend::Reliable);
        case TRoomSend::ReliableToHall:
            // The hall server takes the message as it is, without the random prefix.
            return m_hallPort != 0 && m_socket->SendTo(m_hallIp, m_hallPort, payload.data(),
                                                       payload.size(), true, true) != 0;
        case TRoomSend::None:
            break;
    }
    return false;
}

void TVChatClient::SendKeepAlive() {
    const std::vector<uint8_t> payload = BuildRoomKeepAlive(Head());
    SendPacket(payload.data(), payload.size(), false);
    // Each copy gets a prefix of its own.
    SendPacketToSecondServer(payload.data(), payload.size(), false);
    // Recorded even when either send failed.
    m_session->lastKeepAlive = Now();
}

TRoomHead TVChatClient::Head() const {
    TRoomHead head;
    head.ticket = m_ticket;
    head.userId = OwnId();
    // Before a login answer, the key is whatever a fresh TSession holds.
    head.loginKey = m_session->loginKey;
    return head;
}

void TVChatClient::OnTimer() {
    CheckThread();
    // Stopped now and started again at the end, so the interval counts from the end of this tick;
    // the timeout path returns without restarting it.
    m_timer->Stop();
    ++m_session->tickCount;
    // The first tick past kRoomLoginTicks without an answer fails the login.
    if (m_state == TRoomState::LoggingIn && m_session->tickCount > kRoomLoginTicks) {
        m_state = TRoomState::Failed;
        m_errorText = kLoginTimedOut;
        return;
    }
    if (m_state == TRoomState::InRoom) {
        SendKeepAlive();
        // Unsigned subtraction keeps the span right across a wrap of the tick counter. The notice
        // repeats on every tick while the silence lasts.
        if (Now() - m_session->lastActivity > kRoomSilenceMs && m_notify != nullptr) {
            // The connection goes on; the room window decides.
            m_notify->RoomLeave(kLeaveKeepAliveTimeout);
        }
    }
    m_timer->Start(kRoomTimerMs);
}

// ---- Receiving ----

namespace {

bool SameAddress(uint32_t ip, uint16_t port, uint32_t ourIp, uint16_t ourPort) {
    // A port of 0 matches nothing, so an unset second or hall server admits no datagram.
    return ourPort != 0 && ip == ourIp && port == ourPort;
}

} // namespace

bool TVChatClient::FromOurServers(uint32_t ip, uint16_t port) const {
    return SameAddress(ip, port, m_param.serverIp, m_param.serverPort) ||
           SameAddress(ip, port, m_session->secondIp, m_session->secondPort) ||
           SameAddress(ip, port, m_hallIp, m_hallPort);
}

bool TVChatClient::Counts(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) const {
    // Anything from the room server or the second server counts.
    if (SameAddress(ip, port, m_param.serverIp, m_param.serverPort) ||
        SameAddress(ip, port, m_session->secondIp, m_session->secondPort)) {
        return true;
    }
    if (SameAddress(ip, port, m_hallIp, m_hallPort) && length >= 4) {
        // The hall server answers the location request on this socket, and nothing else.
        const uint32_t id = GetU32(data);
        return id == ROOM_CMD_HALL_LOCATE || id == ROOM_CMD_HALL_LOCATE_ANS;
    }
    return false;
}

void TVChatClient::OnDatagram(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
    try {
        // Fewer than four bytes hold no command id.
        if (length <= 3) {
            return;
        }
        if (!Counts(ip, port, data, length)) {
            // Logs the first drop and then every thousandth, so a flood doesn't fill the log.
            if (m_droppedDatagrams++ % 1000 == 0) {
                ZLog("TVChatClient: datagram of the hall server dropped");
            }
            return;
        }
        const uint32_t id = GetU32(data);
        // Audio and video go straight to the window, skipping the queue and this client's
        // handlers.
        if (id == ROOM_CMD_AV_DATA || id == ROOM_CMD_AV_CTRL) {
            PassToWindow(data, length);
            return;
        }
        // Every other message is queued, and the queue calls Dispatch with it.
        m_queue->Push(data, length);
    } catch (...) {
        ZLog("TVChatClient: receive path failed");
    }
}

void TVChatClient::PassToWindow(const uint8_t* data, size_t length) {
    // A copy: the window may replace its handler while it runs.
    const TOnPacket handler = OnPacket;
    if (!handler) {
        return;
    }
    try {
        // Errors in the window's handler are logged and go no further.
        handler(data, length);
    } catch (const std::exception& e) {
        ZLog(std::string("TVChatClient: room window handler failed: ") + e.what());
    } catch (...) {
        ZLog("TVChatClient: room window handler failed");
    }
}

void TVChatClient::Dispatch(const uint8_t* data, size_t length) {
    CheckThread();
    if (length < 4) {
        return;
    }
    const std::span<const uint8_t> msg(data, length);
    try {
        // Messages of another length than their table gives reach no handler of ours.
        if (const TRoomCmdInfo* info = CheckRoomMessage(msg)) {
            // Take returns an empty reason when the message was taken or has no handler here.
            // Otherwise "fields" or "not taken" goes to the drop counter under the command's name.
            const std::string_view dropped = Take(info->id, msg);
            if (!dropped.empty()) {
                m_drops.Drop(info->name, dropped, length);
            }
        }
    } catch (const std::exception& e) {
        ZLog(std::string("TVChatClient: handler of ") + std::string(RoomCmdName(GetU32(data))) +
             " failed: " + e.what());
    } catch (...) {
        ZLog("TVChatClient: handler of " + std::string(RoomCmdName(GetU32(data))) + " failed");
    }
    // The window sees every message of at least four bytes, whether a handler took it, refused it
    // or threw.
    PassToWindow(data, length);
}

template <class T, class F>
std::string_view TVChatClient::TakeWith(std::span<const uint8_t> msg, F handler) {
    // Fields that don't parse are reported as "fields", and the handler isn't run.
    const std::optional<T> m = ParseMessage<T>(msg);
    if (!m) {
        return "fields";
    }
    // A handler returning false, for example for an unknown user, is reported as "not taken".
    return handler(*m) ? std::string_view() : "not taken";
}

template <class T>
std::string_view TVChatClient::Take(std::span<const uint8_t> msg,
                                    bool (TVChatClient::*handler)(const T&)) {
    // Wraps a member handler that takes just the parsed message.
    return TakeWith<T>(msg, [this, handler](const T& m) { return (this->*handler)(m); });
}

std::string_view TVChatClient::Take(uint32_t id, std::span<const uint8_t> msg) {
    switch (id) {
        case ROOM_CMD_LOGIN_ANS:
            return Take(msg, &TVChatClient::OnLoginAnswer);
        case ROOM_CMD_USERS_IN:
            return Take(msg, &TVChatClient::OnUsersIn);
        case ROOM_CMD_USER_STATE:
            return Take(msg, &TVChatClient::OnUserState);
        case ROOM_CMD_SEAL_CHANGE:
            return Take(msg, &TVChatClient::OnSealChange);
        case ROOM_CMD_MIC_ORDER:
            return Take(msg, &TVChatClient::OnMicOrder);
        case ROOM_CMD_MIC_STATE:
            return Take(msg, &TVChatClient::OnMicState);
        case ROOM_CMD_GRAB_MIC_ANS:
            return Take(msg, &TVChatClient::OnGrabMicAnswer);
        case ROOM_CMD_PRIVATE_MIC_ANSWER:
            // The private mic answer also needs the raw bytes, so it goes through TakeWith with a
            // lambda.
            return TakeWith<TRoomPrivateMicAnswer>(
                msg, [this, msg](const auto& m) { return OnPrivateMicAnswer(m, msg); });
        case ROOM_CMD_SET_ROOM_INFO_ANS:
            return Take(msg, &TVChatClient::OnSetRoomInfoAnswer);
        case ROOM_CMD_ROOM_INFO:
            return Take(msg, &TVChatClient::OnRoomInfo);
        case ROOM_CMD_ACCOUNT:
            return Take(msg, &TVChatClient::OnAccount);
        case ROOM_CMD_RIGHTS_UPDATE:
            return Take(msg, &TVChatClient::OnRightsUpdate);
        case ROOM_CMD_SECOND_SERVER:
            return Take(msg, &TVChatClient::OnSecondServer);
        case ROOM_CMD_PERMISSION_TABLE:
            return Take(msg, &TVChatClient::OnPermissionTable);
        case ROOM_CMD_KEEP_ALIVE_ANS:
            return Take(msg, &TVChatClient::OnKeepAliveAnswer);
        default:
            // Unlisted commands still reach the window through Dispatch.
            return {}; // the room window handles what it needs
    }
}

void TVChatClient::Notify(uint8_t code, int64_t value) {
    // Without a listener, notices are dropped.
    if (m_notify != nullptr) {
        m_notify->RoomNotify(code, value);
    }
}

// Unlike FindUser it works before m_loggedIn is set, which OnLoginAnswer needs.
TRoomUser* TVChatClient::Record(uint32_t id) {
    return m_session->users.FindPtr(id);
}

bool TVChatClient::OnLoginAnswer(const TRoomLoginAns& ans) {
    // Only the answer to a login under way counts: a late or repeated answer must neither revive
    // a failed connection nor enter the room twice.
    if (m_state != TRoomState::LoggingIn) {
        return false;
    }
    // A refusal stops the timer and leaves the client Failed and logged out, with the refusal's
    // text.
    if (ans.result != 0) {
        m_state = TRoomState::Failed;
        m_timer->Stop();
        m_errorText = LoginRefusalText(ans.result);
        return true;
    }
    const uint32_t now = Now();
    m_param.userId = static_cast<int32_t>(ans.userId);
    m_session->loginKey = ans.loginKey;
    m_session->roomInfo = ans.info;
    m_ticket = ans.ticket;
    // The own record is made if the user list hasn't brought it yet. An existing one keeps its
    // local fields, apart from spare, which is reset.
    TRoomUser* own = Record(ans.userId);
    if (own == nullptr) {
        m_session->users.Add(ans.userId, TRoomUser{});
        own = Record(ans.userId);
    }
    own->entry = ans.own;
    own->spare = 0;
    // The client is marked in the room before the timer restarts, so the next tick sends a
    // keep-alive instead of timing out.
    m_loggedIn = true;
    m_session->loginTime = now;
    m_state = TRoomState::InRoom;
    m_session->lastActivity = now;
    m_timer->Start(kRoomTimerMs);
    // Example: a room of 5 public mics gets 3 channels, and one of 2 gets 2.
    m_session->slotCount = std::min<int32_t>(m_session->roomInfo.publicMicCount, kLoginAnswerSlots);
    m_session->channels.clear();
    for (int32_t i = 0; i < m_session->slotCount; ++i) {
        const TRoomMicChannel& c = ans.publicSlots[static_cast<size_t>(i)];
        // Holders start at 0 until a mic order arrives.
        m_session->channels.push_back({c.relayIp, c.relayPort, c.streamId, c.key, 0});
    }
    m_session->liveMic = {ans.liveMic.relayIp, ans.liveMic.relayPort, ans.liveMic.streamId,
                          ans.liveMic.key, 0};
    // Asks for the announcement right after entering, then tells the window.
    Send(BuildRoomGetAnnouncement({m_ticket}));
    Notify(RN_ENTERED, 0);
    return true;
}

// Adds or refreshes each listed user; a user listed twice ends with the later entry.
bool TVChatClient::OnUsersIn(const TRoomUsersIn& in) {
    for (const TRoomUserEntry& entry : in.users) {
        if (TRoomUser* user = Record(entry.userId)) {
            user->entry = entry; // the local fields stay
        } else {
            TRoomUser fresh;
            fresh.entry = entry;
            m_session->users.Add(entry.userId, std::move(fresh));
        }
    }
    return true;
}

bool TVChatClient::OnUserState(const TRoomUserState& m) {
    TRoomUser* user = Record(m.userId);
    if (user == nullptr) {
        return false;
    }
    TRoomStateBlock& state = user->entry.state;
    // The hidden flag and mic state from before the change are kept for the window to compare. The
    // previous mic state is one value for the session, whichever user changed.
    user->previousHidden = TestBit(state.flags, kUserFlagHidden) ? 1 : 0;
    m_session->previousMicState = state.micState;
    state = m.state;
    // Only a marked state carries new rights; otherwise the stored rights stay.
    if (state.rightsMarker == kRightsReplaceMarker) {
        user->entry.rights = state.newRights;
    }
    return true;
}

bool TVChatClient::OnSealChange(const TRoomSealChange& m) {
    TRoomUser* user = Record(m.userId);
    if (user == nullptr) {
        return false;
    }
    user->entry.sealId = m.sealId;
    return true;
}

bool TVChatClient::OnMicOrder(const TRoomMicOrder& m) {
    // The order replaces the old one whole, and holders are rebuilt from it.
    m_session->micOrder = m.entries;
    for (TRoomChannel& channel : m_session->channels) {
        channel.holder = 0;
    }
    const int32_t slotCount =
        std::min<int32_t>(m_session->slotCount, static_cast<int32_t>(m_session->channels.size()));
    for (const TRoomMicOrderEntry& entry : m_session->micOrder) {
        // An entry whose slot lies outside the known channels holds none, but it stays in
        // micOrder, so InMicOrder still finds it.
        if (entry.slotIndex >= 0 && entry.slotIndex < slotCount) {
            m_session->channels[static_cast<size_t>(entry.slotIndex)].holder = entry.userId;
        }
    }
    m_session->liveMic.relayIp = m.liveMic.relayIp;
    m_session->liveMic.relayPort = m.liveMic.relayPort;
    m_session->liveMic.streamId = m.liveMic.streamId;
    m_session->liveMic.key = m.liveMic.key;
    m_session->liveMic.holder = m.liveHolder;
    m_session->liveHolder = {m.liveHolder, m.liveHolderNick, m.livePanelValue, m.liveHolderLevel};
    Notify(RN_MIC_ORDER, 0);
    return true;
}

bool TVChatClient::OnMicState(const TRoomMicState& m) {
    m_session->ownMic.roomValue = m.roomValue;
    // When the mic goes off, only the room value and the on flag change; the last channel details
    // stay.
    if (m.on != 0) {
        m_session->ownMic.key = m.key;
        m_session->ownMic.slotIndex = m.slotIndex;
        m_session->ownMic.relayIp = m.relayIp;
        m_session->ownMic.relayPort = m.relayPort;
        m_session->ownMic.streamId = m.streamId;
    }
    m_session->ownMic.on = m.on != 0;
    Notify(RN_MIC_STATE, m.on);
    return true;
}

bool TVChatClient::OnGrabMicAnswer(const TRoomGrabMicAns& m) {
    // An answer that asks for no report is taken as well.
    if (m.report != 0) {
        const TRoomUser* own = Record(OwnId());
        // Reports the own mic state as stored now, or 0 without an own record.
        Notify(RN_GRAB_MIC_RESULT, own != nullptr ? own->entry.state.micState : 0);
    }
    return true;
}

bool TVChatClient::OnPrivateMicAnswer(const TRoomPrivateMicAnswer& m,
                                      std::span<const uint8_t> msg) {
    // Keeps the whole raw message next to its parsed fields.
    m_session->privateMicGrant.assign(msg.begin(), msg.end());
    m_session->privateMicFields = m;
    Notify(RN_PRIVATE_MIC_GRANTED, 0);
    return true;
}

bool TVChatClient::OnSetRoomInfoAnswer(const TRoomSetRoomInfoAns& m) {
    // A server result of 0 is reported as 1, anything else as 0.
    Notify(RN_SET_ROOM_INFO_RESULT, m.result == 0 ? 1 : 0);
    return true;
}

bool TVChatClient::OnRoomInfo(const TRoomRoomInfo& m) {
    m_session->roomInfo = m.info;
    Notify(RN_ROOM_INFO, m.changerId);
    return true;
}

bool TVChatClient::OnAccount(const TRoomAccount& m) {
    // Coins for another user, or while logged out, are not taken.
    TRoomUser* own = m_loggedIn && m.userId == OwnId() ? Record(OwnId()) : nullptr;
    if (own == nullptr) {
        return false;
    }
    own->entry.coins = m.coins;
    return true;
}

bool TVChatClient::OnRightsUpdate(const TRoomRightsUpdate& m) {
    const auto change = [this](uint32_t id, int right, bool on) {
        if (TRoomUser* user = Record(id)) {
            user->entry.rights = SetRight(user->entry.rights, right, on);
        }
    };
    // Losses are applied first, so an id that both loses and gains a right ends with it. An id not
    // in the list changes nothing.
    change(m.loses25, kRightCityLord, false);
    change(m.loses26, kRightCityQueen, false);
    if (m.gains25 != 0) {
        change(m.gains25, kRightCityLord, true);
    }
    if (m.gains26 != 0) {
        change(m.gains26, kRightCityQueen, true);
    }
    return true;
}

bool TVChatClient::OnSecondServer(const TRoomSecondServer& m) {
    // The second server shares the room server's IP; only the port comes from the message. A
    // keep-alive goes out at once so both servers hear from the client.
    m_session->secondIp = m_param.serverIp;
    m_session->secondPort = m.port;
    SendKeepAlive();
    return true;
}

bool TVChatClient::OnPermissionTable(const TRoomPermissionTable& m) {
    // The table is replaced, not merged; lines with the same level pair keep the last one.
    ClearPermissionTable();
    for (const TPermissionEntry& entry : ParsePermissionLines(m.text)) {
        m_session->permissions[PermissionKey(entry.a, entry.b)] = entry;
    }
    return true;
}

bool TVChatClient::OnKeepAliveAnswer(const TRoomKeepAliveAns& m) {
    // An answer for another user doesn't refresh activity.
    if (m.userId != OwnId()) {
        return false;
    }
    m_session->lastActivity = Now();
    return true;
}

// ---- Lookups ----

const TRoomUser* TVChatClient::FindUser(uint32_t id) const {
    // While logged out, every lookup fails.
    if (!m_loggedIn) {
        return nullptr;
    }
    // FindPtr is called through a non-const reference; the result goes back as const.
    return const_cast<THashList<TRoomUser>&>(m_session->users).FindPtr(id);
}

const TRoomUser* TVChatClient::GetOwnUser() const {
    return FindUser(OwnId());
}

TRoomUser* TVChatClient::FindUser(uint32_t id) {
    return m_loggedIn ? m_session->users.FindPtr(id) : nullptr;
}

TRoomUser* TVChatClient::GetOwnUser() {
    return FindUser(OwnId());
}

std::string TVChatClient::GetUserDisplayName(uint32_t id, bool withId) const {
    if (!m_loggedIn) {
        return {};
    }
    std::string name;
    if (const TRoomUser* user = FindUser(id)) {
        name = user->entry.nick;
    } else if (id != 0 && id == m_session->liveHolder.userId) {
        name = m_session->liveHolder.nick;
    } else {
        name = IdText(id);
    }
    if (withId) {
        name += "(" + IdText(id) + ")";
    }
    return name;
}

bool TVChatClient::HasRight(const TRoomUser* user, int n) {
    return user != nullptr && ::HasRight(user->entry.rights, n);
}

uint32_t TVChatClient::SetRightBit(uint32_t rights, int n, bool on) {
    return SetRight(rights, n, on);
}

// Owner maps to 3 and vice owner to 4; everyone else uses the group. These levels build the
// permission keys.
int32_t TVChatClient::PermissionLevel(const TRoomUser& user) {
    switch (user.entry.state.roomRole) {
        case kRoleOwner:
            return 3;
        case kRoleViceOwner:
            return 4;
        default:
            return user.entry.group;
    }
}

// Both users must be in the list and their level pair in the table. Managers and temporary
// managers use the pair's fourth field, everyone else the third, as a bit set tested for the
// action.
bool TVChatClient::CanActOn(uint32_t actor, uint32_t target, int action) const {
    const TRoomUser* a = FindUser(actor);
    const TRoomUser* t = FindUser(target);
    if (a == nullptr || t == nullptr) {
        return false;
    }
    const auto it =
        m_session->permissions.find(PermissionKey(PermissionLevel(*a), PermissionLevel(*t)));
    if (it == m_session->permissions.end()) {
        return false;
    }
    const uint8_t role = a->entry.state.roomRole;
    const int32_t actions =
        role == kRoleManager || role == kRoleTempManager ? it->second.d : it->second.c;
    return HasRightValue(static_cast<uint32_t>(actions), action);
}

// Returns a copy, so the caller keeps no pointer into the table.
std::optional<TGift> TVChatClient::GetGift(int32_t giftId) const {
    const TGift* gift = m_gifts != nullptr ? m_gifts->Find(giftId) : nullptr;
    if (gift == nullptr) {
        return std::nullopt;
    }
    return *gift;
}

void TVChatClient::RemoveUser(uint32_t id) {
    m_session->users.Remove(id);
}

void TVChatClient::ClearChannels() {
    m_session->channels.clear();
    m_session->slotCount = 0;
}

void TVChatClient::ClearPermissionTable() {
    m_session->permissions.clear();
}

bool TVChatClient::InMicOrder(uint32_t user) const {
    return std::any_of(m_session->micOrder.begin(), m_session->micOrder.end(),
                       [user](const TRoomMicOrderEntry& e) { return e.userId == user; });
}

bool TVChatClient::HoldsPublicSlot(uint32_t user) const {
    return std::any_of(m_session->channels.begin(), m_session->channels.end(),
                       [user](const TRoomChannel& c) { return c.holder == user; });
}

bool TVChatClient::SinceLess(const std::optional<uint32_t>& last, uint32_t intervalMs) const {
    // False before the first send, so the first chat, grab or gift is never held back. Example:
    // last 10000, now 12500, interval 3000: 2500 < 3000, too soon.
    return last.has_value() && Now() - *last < intervalMs;
}

// ---- Requests ----

std::string TVChatClient::GrabMic() {
    CheckThread();
    if (!m_loggedIn) {
        return std::string(kNotLoggedIn);
    }
    // A manual mic order bars grabbing, unless the own user may ignore room limits.
    if (TestBit(m_session->roomInfo.switches, kRoomManualMicOrder) &&
        !HasRight(GetOwnUser(), kRightIgnoreRoomLimits)) {
        return "房间当前设定为禁止抢麦";
    }
    const uint32_t now = Now();
    if (SinceLess(m_session->lastGrab, m_session->roomInfo.grabIntervalMs)) {
        // Example: interval 10000 and a grab 4300 ms ago leave 5700, shown as 5 seconds since the
        // division truncates.
        const uint32_t leftMs = m_session->roomInfo.grabIntervalMs - (now - *m_session->lastGrab);
        return "您" + std::to_string(leftMs / 1000) + "秒后才能再次抢麦";
    }
    Send(BuildRoomGrabMic({Head(), kMicPublic}));
    // Recorded even if Send found no route.
    m_session->lastGrab = now;
    return {};
}

std::string TVChatClient::OpenPrivateMic(uint8_t kind) {
    if (!m_loggedIn) {
        return std::string(kNotLoggedIn);
    }
    // Needs the own user's private mic right; the mic kind comes from the caller.
    if (!HasRight(GetOwnUser(), kRightOpenPrivateMic)) {
        return "您没有权限开启私麦";
    }
    Send(BuildRoomGrabMic({Head(), kind}));
    return {};
}

std::string TVChatClient::RequestHallMic() {
    if (!m_loggedIn) {
        return std::string(kNotLoggedIn);
    }
    Send(BuildRoomGrabMic({Head(), kMicLive}));
    return {};
}

bool TVChatClient::ReleaseMic() {
    return Send(BuildRoomReleaseMic(Head()));
}

std::string TVChatClient::RecvPrivateMic(uint32_t user) {
    if (!m_loggedIn) {
        return std::string(kNotLoggedIn);
    }
    const TRoomUser* owner = FindUser(user);
    // The user's mic state must lie above kMicLive.
    if (owner == nullptr || owner->entry.state.micState <= kMicLive) {
        return "该用户尚未开启私麦";
    }
    Send(BuildRoomRecvPrivateMicReq({Head(), user}));
    return {};
}

bool TVChatClient::AnswerPrivateMic(uint32_t user, bool allow) {
    const TRoomUser* own = GetOwnUser();
    // Answered only while the own mic state is at least kMicPrivateOpen; when logged out, there is
    // no own user.
    if (own == nullptr || own->entry.state.micState < kMicPrivateOpen) {
        return false;
    }
    return Send(BuildRoomPrivateMicAnswerReq({Head(), user, static_cast<uint8_t>(allow ? 1 : 0)}));
}

bool TVChatClient::DropPrivateMicUser(uint32_t user, uint8_t code) {
    return Send(BuildRoomDropPrivateMicReq({Head(), user, code}));
}

std::string TVChatClient::AnswerVideoChat(uint32_t user, uint8_t answer) {
    if (!m_loggedIn) {
        return std::string(kNotLoggedIn);
    }
    Send(BuildRoomVideoChatAnswerReq({Head(), user, answer}));
    return {};
}

std::string TVChatClient::SendChat(uint32_t target, std::string_view text, uint8_t publicFlag,
                                   uint8_t extra, uint8_t kind, const TChatFont& font) {
    CheckThread();
    if (!m_loggedIn) {
        return std::string(kNotLoggedIn);
    }
    // A logged-in user who sends nothing is told so, not that he is logged out.
    if (text.empty()) {
        return std::string(kEmptyChat);
    }
    const TRoomUser* own = GetOwnUser();
    const uint32_t now = Now();
    const bool publicLine = publicFlag != 0;
    // Room limits apply to chat lines only, and kRightIgnoreRoomLimits skips them all.
    // Announcements and system lines each need their own right instead.
    if (kind == kChatLine && !HasRight(own, kRightIgnoreRoomLimits)) {
        const bool newUser = own != nullptr && (own->entry.group == kGroupGuest ||
                                                own->entry.group == kGroupRegistered);
        // Guests and group 6 may not chat in public until kNewUserChatLockMs after login; private
        // lines pass.
        if (publicLine && newUser && now - m_session->loginTime < kNewUserChatLockMs) {
            // The recharge address is escaped because it goes into link markup.
            return "您当前不是注册用户限制2分钟发言，需要<a href=\"" + HtmlEscape(m_rechargeUrl) +
                   "\" target=\"_blank\">升级到VIP</a>才能无限制发言哦";
        }
        if (publicLine && TestBit(m_session->roomInfo.switches, kRoomNoPublicChat)) {
            return "公聊频道已被禁止";
        }
        if (!publicLine && TestBit(m_session->roomInfo.switches, kRoomNoPrivateChat)) {
            return "私聊频道已被禁止";
        }
        if (SinceLess(m_session->lastChat, m_session->roomInfo.chatIntervalMs)) {
            return "发言太快";
        }
    } else if ((kind == kChatAnnouncement && !HasRight(own, kRightAnnounce)) ||
               (kind == kChatSystem && !HasRight(own, kRightSystemAdmin))) {
        return "权限不足";
    }
    TRoomChat chat;
    chat.ticket = m_ticket;
    chat.kind = kind;
    chat.fontSize = font.size;
    chat.colour = font.color;
    chat.style = font.style;
    chat.senderId = OwnId();
    chat.loginKey = m_session->loginKey;
    // Announcements carry target 0.
    chat.target = kind == kChatAnnouncement ? 0 : target;
    chat.publicFlag = publicFlag;
    chat.extra = extra;
    chat.text = ComposeChatText(kind, font.name, own != nullptr ? own->entry.nick : "", text);
    // Set before sending, so even a line that finds no route restarts the interval.
    m_session->lastChat = now;
    Send(BuildRoomChat(chat));
    return {};
}

bool TVChatClient::SetSalutatory(std::string_view text) {
    TRoomSetSalutatory m;
    m.head = Head();
    m.text = std::string(text);
    return Send(BuildRoomSetSalutatory(m));
}

bool TVChatClient::SendManage(uint8_t sub, uint32_t target, int32_t value) {
    TRoomManage m;
    m.ticket = m_ticket;
    m.sub = sub;
    m.actor = OwnId();
    m.loginKey = m_session->loginKey;
    m.target = target;
    m.value = value;
    return Send(BuildRoomManage(m));
}

bool TVChatClient::KickUser(uint32_t user, int32_t kind) {
    if (GetOwnUser() == nullptr || FindUser(user) == nullptr) {
        return false;
    }
    // Kinds 0 to 2 map to an action checked against the table. Any other kind skips the check and
    // is sent as it is.
    int action = 0;
    switch (kind) {
        case 0:
            action = kActionKick;
            break;
        case 1:
            action = kActionKickAndBar;
            break;
        case 2:
            action = kActionBarIp;
            break;
        default:
            break; // barring the machine has no further check
    }
    if (action != 0 && !CanActOn(OwnId(), user, action)) {
        return false;
    }
    // The kind goes out as the value.
    return SendManage(kManageKick, user, kind);
}

bool TVChatClient::SetTempManager(uint32_t user) {
    const TRoomUser* target = FindUser(user);
    // Only a user with no room role can be made a temporary manager.
    if (!CanActOn(OwnId(), user, kActionTempManager) || target == nullptr ||
        target->entry.state.roomRole != kRoleNone) {
        return false;
    }
    return SendManage(kManageSetTempManager, user, 0);
}

bool TVChatClient::UnsetTempManager(uint32_t user) {
    const TRoomUser* target = FindUser(user);
    if (!CanActOn(OwnId(), user, kActionTempManager) || target == nullptr ||
        target->entry.state.roomRole != kRoleTempManager) {
        // Only a temporary manager can lose that role.
        return false;
    }
    return SendManage(kManageEndTempManager, user, 0);
}

bool TVChatClient::CancelMic(uint32_t user) {
    // A user counts as on the mic when in the order or holding the live mic; 0 never matches the
    // live holder.
    const bool onMic = InMicOrder(user) || (user != 0 && m_session->liveMic.holder == user);
    if (!CanActOn(OwnId(), user, kActionMicManage) || !onMic) {
        return false;
    }
    return SendManage(kManageCancelMic, user, 0);
}

bool TVChatClient::PrepareMic(uint32_t user) {
    // A user who already holds a public slot can't be prepared.
    if (!CanActOn(OwnId(), user, kActionMicManage) || HoldsPublicSlot(user)) {
        return false;
    }
    return SendManage(kManagePrepareMic, user, 0);
}

bool TVChatClient::AddToMicOrder(uint32_t user) {
    if (!CanActOn(OwnId(), user, kActionMicManage) || InMicOrder(user)) {
        return false;
    }
    return SendManage(kManageAddToMicOrder, user, 0);
}

bool TVChatClient::AddMicTime(uint32_t user) {
    if (!CanActOn(OwnId(), user, kActionMicManage) || !InMicOrder(user)) {
        return false;
    }
    // Adds kAddMicTimeMs for a user already in the order.
    return SendManage(kManageAddMicTime, user, kAddMicTimeMs);
}

bool TVChatClient::ForbidSpeaker(uint32_t user) {
    // Needs only both users in the list; there is no permission check here.
    if (GetOwnUser() == nullptr || FindUser(user) == nullptr) {
        return false;
    }
    return SendManage(kManageForbidSpeaker, user, 0);
}

std::string TVChatClient::SetUserFlags(uint32_t user, const std::array<uint8_t, 10>& flags) {
    if (!m_loggedIn) {
        return std::string(kFailed);
    }
    // Own flags go out unchecked. For another user, no-speak needs the forbid-speak action, and
    // hidden needs the target to hold kRightMayHide.
    if (user != OwnId()) {
        if (TestBit(flags, kUserFlagNoSpeak) && !CanActOn(OwnId(), user, kActionForbidSpeak)) {
            return std::string(kNoSuchRight);
        }
        if (TestBit(flags, kUserFlagHidden) && !HasRight(FindUser(user), kRightMayHide)) {
            return std::string(kNoSuchRight);
        }
    }
    TRoomSetUserFlags m;
    m.head = Head();
    m.target = user;
    m.flags = flags;
    Send(BuildRoomSetUserFlags(m));
    return {};
}

bool TVChatClient::SetRoomInfo(const TRoomInfo& info) {
    const TRoomUser* own = GetOwnUser();
    // Either the group 3 or the group 4 management right is enough.
    if (!m_loggedIn || !(HasRight(own, kRightManageGroup3) || HasRight(own, kRightManageGroup4))) {
        return false;
    }
    return Send(BuildRoomSetRoomInfo({Head(), info}));
}

bool TVChatClient::ChangeUserInfo(std::string_view nick, std::string_view newDigest,
                                  std::string_view sex, std::string_view age, bool locationVisible,
                                  bool hidden) {
    TRoomChangeUserInfo m;
    m.head = Head();
    m.currentDigest = m_param.passwordDigest;
    m.newDigest = std::string(newDigest);
    m.nick = std::string(nick);
    m.sex = std::string(sex);
    m.age = std::string(age);
    m.locationVisible = locationVisible ? 1 : 0;
    m.hidden = hidden ? 1 : 0;
    // The new digest holds only once the server was told.
    if (!Send(BuildRoomChangeUserInfo(m))) {
        return false;
    }
    // An empty new digest leaves the stored one.
    if (!newDigest.empty()) {
        m_param.passwordDigest = std::string(newDigest);
    }
    return true;
}

std::string TVChatClient::Acclaim(uint32_t user) {
    if (!m_loggedIn) {
        return std::string(kNotLoggedIn);
    }
    // Cheers share the gift interval and its timestamp.
    if (IsGuestId(user)) {
        return "不能对游客喝彩";
    }
    if (IsGuestId(OwnId())) {
        return "游客不能发送喝彩信息";
    }
    if (TestBit(m_session->roomInfo.switches, kRoomNoCheers)) {
        return "房间当前设置为禁止喝彩";
    }
    if (SinceLess(m_session->lastGift, m_session->roomInfo.giftIntervalMs)) {
        return std::string(kIntervalNotPassed);
    }
    Send(BuildRoomAcclaim({Head(), user}));
    m_session->lastGift = Now();
    return {};
}

std::string TVChatClient::GiveGift(uint32_t user, int32_t giftId, int32_t count,
                                   std::string_view greeting, uint8_t kind) {
    CheckThread();
    // A zero or negative count sends nothing and reports no error.
    if (count <= 0) {
        return {};
    }
    if (FindUser(user) == nullptr) {
        return std::string(kChooseGiftTarget);
    }
    if (IsGuestId(user)) {
        return std::string(kNoGiftToGuest);
    }
    if (IsGuestId(OwnId())) {
        return std::string(kGuestNoGift);
    }
    if (!GetGift(giftId)) {
        return "物品不存在";
    }
    // A single gift skips the interval check but still restarts the interval below.
    if (count > 1 && SinceLess(m_session->lastGift, m_session->roomInfo.giftIntervalMs)) {
        return std::string(kIntervalNotPassed);
    }
    TRoomGiveGift m;
    m.head = Head();
    m.receiver = user;
    m.kind = kind;
    m.giftId = static_cast<uint32_t>(giftId);
    m.count = static_cast<uint32_t>(count);
    m.greeting = std::string(greeting);
    Send(BuildRoomGiveGift(m));
    m_session->lastGift = Now();
    return {};
}

std::string TVChatClient::GiveSeal(uint32_t user, int32_t sealId, uint8_t value) {
    const TRoomUser* target = FindUser(user);
    if (target == nullptr) {
        return std::string(kChooseGiftTarget);
    }
    // A user who already has a seal must have it cleared first.
    if (target->entry.sealId != 0) {
        return "此人已经有印章，请先清除印章";
    }
    if (IsGuestId(user)) {
        return std::string(kNoGiftToGuest);
    }
    if (IsGuestId(OwnId())) {
        return std::string(kGuestNoGift);
    }
    if (m_seals == nullptr || m_seals->Find(sealId) == nullptr) {
        return std::string(kNoSuchSeal);
    }
    Send(BuildRoomGiveSeal({Head(), user, value, static_cast<uint32_t>(sealId)}));
    // Giving a seal restarts the gift interval, though GiveSeal doesn't check it.
    m_session->lastGift = Now();
    return {};
}

std::string TVChatClient::CancelSeal(uint32_t user, int32_t sealId, uint8_t value) {
    if (FindUser(user) == nullptr) {
        return "请先选择清除的玩家";
    }
    if (m_seals == nullptr || m_seals->Find(sealId) == nullptr) {
        return std::string(kNoSuchSeal);
    }
    Send(BuildRoomCancelSeal({Head(), user, value, static_cast<uint32_t>(sealId)}));
    // Clearing a seal also restarts the gift interval.
    m_session->lastGift = Now();
    return {};
}

bool TVChatClient::SetNoGiftMsg(uint32_t ownId, bool on) {
    // The own id comes from the caller, not from OwnId.
    return Send(BuildRoomNoGiftMsg({m_ticket, static_cast<uint8_t>(on ? 1 : 0), ownId}));
}

bool TVChatClient::RequestGiftBox() {
    // Guests have no gift box.
    if (!m_loggedIn || IsGuestId(OwnId())) {
        return false;
    }
    return Send(BuildRoomGetGiftBox(Head()));
}

bool TVChatClient::ExchangeGifts() {
    if (!m_loggedIn || IsGuestId(OwnId())) {
        return false;
    }
    return Send(BuildRoomExchangeGifts(Head()));
}

bool TVChatClient::ExchangeTick(int64_t points) {
    if (!m_loggedIn || IsGuestId(OwnId())) {
        return false;
    }
    return Send(BuildRoomExchangePoints({Head(), points}));
}

bool TVChatClient::AddManager(uint32_t user, uint8_t list) {
    if (!m_loggedIn || !HasRight(GetOwnUser(), kRightManageGroup3)) {
        return false;
    }
    return Send(BuildRoomAddManager({m_ticket, list, OwnId(), m_session->loginKey, user}));
}

bool TVChatClient::RemoveManager(uint32_t user, uint8_t list) {
    if (!m_loggedIn || !HasRight(GetOwnUser(), kRightManageGroup3)) {
        return false;
    }
    return Send(BuildRoomRemoveManager({m_ticket, list, OwnId(), m_session->loginKey, user}));
}

bool TVChatClient::RequestManagers(uint8_t list) {
    if (!m_loggedIn || !HasRight(GetOwnUser(), kRightManageGroup3)) {
        return false;
    }
    return Send(BuildRoomGetManagers({m_ticket, list, OwnId(), m_session->loginKey}));
}

bool TVChatClient::RequestPopularity() {
    if (!m_loggedIn || !HasRight(GetOwnUser(), kRightManageGroup3)) {
        return false;
    }
    return Send(BuildRoomGetPopularity(Head()));
}

bool TVChatClient::RequestUserIP(uint32_t user) {
    if (!m_loggedIn || !HasRight(GetOwnUser(), kRightViewLocation)) {
        return false;
    }
    return Send(BuildRoomGetUserIp({Head(), user}));
}

bool TVChatClient::LockRoom(bool lock) {
    if (!m_loggedIn || !HasRight(GetOwnUser(), kRightManageGroup2)) {
        return false;
    }
    return Send(BuildRoomLockRoom({Head(), static_cast<uint8_t>(lock ? 1 : 0)}));
}

std::string TVChatClient::ClearDropIpList() {
    if (!m_loggedIn) {
        return std::string(kNotLoggedIn);
    }
    if (!HasRight(GetOwnUser(), kRightManageGroup3)) {
        return std::string(kNoRightForThis);
    }
    Send(BuildRoomClearIpBans(Head()));
    return {};
}

std::string TVChatClient::ClearDropList() {
    if (!m_loggedIn) {
        return std::string(kNotLoggedIn);
    }
    if (!HasRight(GetOwnUser(), kRightManageGroup2)) {
        return std::string(kNoRightForThis);
    }
    Send(BuildRoomClearKicked(Head()));
    return {};
}

bool TVChatClient::RequestLocation(uint32_t valueA, uint32_t ip) {
    // Needs a hall server. The request goes there reliably, without the random prefix.
    if (!m_loggedIn || m_hallPort == 0) {
        return false;
    }
    return Send(BuildRoomHallLocate({m_ticket, valueA, ip}));
}

bool TVChatClient::ThrowDice() {
    TRoomDice m;
    m.ticket = m_ticket;
    m.ownId = OwnId();
    // Both dice are drawn locally from m_random.
    m.die1 = DrawDie(m_random);
    m.die2 = DrawDie(m_random);
    return Send(BuildRoomDice(m));
}

bool TVChatClient::RequestUserList() {
    if (!m_loggedIn) {
        return false;
    }
    return Send(BuildRoomGetUsers({m_ticket}));
}

bool TVChatClient::RequestMicOrder() {
    if (!m_loggedIn) {
        return false;
    }
    return Send(BuildRoomGetMicOrder({m_ticket}));
}

bool TVChatClient::RequestGiftBanner() {
    if (!m_loggedIn) {
        return false;
    }
    return Send(BuildRoomGetGiftBanner({m_ticket}));
}

bool TVChatClient::RequestAnnouncement() {
    if (!m_loggedIn) {
        return false;
    }
    return Send(BuildRoomGetAnnouncement({m_ticket}));
}

bool TVChatClient::QueueGiveGift(uint32_t user, int32_t giftId, int32_t count, std::string greeting,
                                 uint8_t kind, std::function<void(const std::string& text)> done) {
    // Returns what the executor returns for the queued call; the gift itself is given later.
    return GiftQueue()(user, giftId, count, std::move(greeting), kind, std::move(done));
}

TVChatClient::TGiftQueue TVChatClient::GiftQueue() const {
    // The connection has no lock: the gift is given on the user-interface thread, between its
    // other work. The value holds copies only, so it outlives the connection safely.
    return [executor = m_uiExecutor,
            alive = m_alive](uint32_t user, int32_t giftId, int32_t count, std::string greeting,
                             uint8_t kind, std::function<void(const std::string& text)> done) {
        return executor([alive, user, giftId, count, greeting = std::move(greeting), kind,
                         done = std::move(done)] {
            // Null once the client's destructor has run; the gift is then dropped without calling
            // done.
            TVChatClient* self = *alive;
            if (self == nullptr) {
                return;
            }
            // done gets the text GiveGift returns: empty when the gift went out, otherwise the
            // reason.
            const std::string text = self->GiveGift(user, giftId, count, greeting, kind);
            if (done) {
                done(text);
            }
        });
    };
}
