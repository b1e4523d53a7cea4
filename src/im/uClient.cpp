/*
 * Runs the messenger's connection to its chat server over reliable UDP. Datagrams pass the sender
 * check, wait in the packet queue and reach DispatchPacket, which picks a Do handler from
 * kHandlers by the first four bytes; handlers parse the message, update the data center under its
 * guard and tell the forms. Requests are built into messages and sent to the server, and messages
 * for another user go inside a relay envelope. File transfers live in two task tables under
 * m_taskLock while TBPTranser moves the blocks and calls back. Login, online, the settings save
 * and logout follow the order kept by m_state.
 */
#include "im/uClient.h"

#include "common/uByteStream.h"
#include "common/uIMPackBuffer.h"
#include "common/uLogSink.h"
#include "common/uPackUdp.h"
#include "common/uProgramFolder.h"
#include "common/uSettingFiles.h"
#include "common/uTickClock.h"
#include "common/uUDP.h"
#include "im/uDataCenter.h"
#include "platform/uTimerSource.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>

// The connection's own network work (datagrams of its endpoint, deliveries of its packet queue)
// goes through this inbox on its way to the user-interface thread. Normally each piece is also
// posted to the event loop and runs there; the save wait at logout runs the pieces itself and
// nothing else, so no window or timer code runs while the connection is going away.
class TClient::TInbox {
public:
    // The shared part is held by pointer so the executors handed out keep it alive after the inbox
    // itself is gone.
    explicit TInbox(TExecutor ui)
        : m_ui(std::move(ui))
        , m_shared(std::make_shared<TShared>()) {}

    // Each piece is queued here and also posted to the user-interface executor; whichever of
    // RunPending or the posted copy reaches it first runs it. The result is false when the inbox
    // refuses or the executor does not take the post, and then the piece never runs.
    TExecutor Executor() {
        return [ui = m_ui, shared = m_shared](std::function<void()> work) {
            auto item = std::make_shared<TItem>();
            item->work = std::move(work);
            {
                std::lock_guard guard(shared->lock);
                if (shared->refusing) {
                    return false;
                }
                shared->items.push_back(item);
            }
            // Wakes a WaitFor of the save wait so it can run the piece without waiting for the
            // event loop.
            shared->arrived.notify_all();
            // The posted copy takes the piece out of the queue before running it; when RunPending
            // already ran it, Run does nothing.
            const bool posted = ui([shared, item] {
                {
                    std::lock_guard guard(shared->lock);
                    std::erase(shared->items, item);
                }
                Run(*item);
            });
            // A post the executor turned down is taken back out, so RunPending cannot run work the
            // caller was told had failed.
            if (!posted) {
                std::lock_guard guard(shared->lock);
                std::erase(shared->items, item);
            }
            return posted;
        };
    }

    // Runs what has arrived so far; how many pieces ran.
    size_t RunPending() {
        std::deque<std::shared_ptr<TItem>> items;
        {
            std::lock_guard guard(m_shared->lock);
            // The queue is swapped out under the lock and run without it, since a piece may hand
            // new work to this inbox.
            items.swap(m_shared->items);
        }
        size_t ran = 0;
        for (const auto& item : items) {
            // Pieces already run by the event loop are skipped and not counted, so a zero tells
            // the wait round to block.
            ran += Run(*item) ? 1 : 0;
        }
        return ran;
    }

    // Blocks until work arrives or `ms` of real time have passed.
    void WaitFor(uint32_t ms) {
        std::unique_lock guard(m_shared->lock);
        // The predicate also ends the wait on refusing and guards against spurious wakeups; a
        // timeout just returns with nothing run.
        m_shared->arrived.wait_for(guard, std::chrono::milliseconds(ms), [this] {
            return !m_shared->items.empty() || m_shared->refusing;
        });
    }

    // From now on work is refused and what is queued never runs.
    void Refuse() {
        std::lock_guard guard(m_shared->lock);
        m_shared->refusing = true;
        // Marking the queued pieces taken makes the copies already posted to the event loop do
        // nothing when they run.
        for (const auto& item : m_shared->items) {
            item->taken = true;
        }
        m_shared->items.clear();
    }

private:
    struct TItem {
        std::function<void()> work;
        // Set by the first Run or by Refuse; the exchange in Run lets only one caller run the
        // work.
        std::atomic<bool> taken{false};
    };
    struct TShared {
        std::mutex lock;
        std::condition_variable arrived;
        std::deque<std::shared_ptr<TItem>> items;
        bool refusing = false;
    };

    // Each piece runs once, by whichever road reaches it first.
    static bool Run(TItem& item) {
        if (item.taken.exchange(true)) {
            return false;
        }
        item.work();
        return true;
    }

    TExecutor m_ui;
    std::shared_ptr<TShared> m_shared;
};

namespace {

std::string Num(uint32_t v) {
    return std::to_string(v);
}

// The platform printed these fields with a signed format.
std::string Signed(uint32_t v) {
    return std::to_string(static_cast<int32_t>(v));
}

} // namespace

// clang-format off
const TClient::THandlerEntry TClient::kHandlers[] = {
    {IM_CMD_LOGIN_ANS,            &TClient::DoLoginAns},
    {IM_CMD_GET_USER_INFO_ANS,    &TClient::DoGetUserInfoAns},
    {IM_CMD_SET_USER_INFO_ANS,    &TClient::DoSetUserInfoAns},
    {IM_CMD_USER_STATE_NOTIFY,    &TClient::DoUserStateNotify},
    {IM_CMD_FIND_USER_ANS,        &TClient::DoFindUserAns},
    {IM_CMD_GET_ONLINE_USERS_ANS, &TClient::DoOnlineUsersAns},
    {IM_CMD_SEARCH_ANS,           &TClient::DoSearchAns},
    {IM_CMD_SETTING_NOTIFY,       &TClient::DoUserSettingNotify},
    {IM_CMD_SAVE_SETTING_ANS,     &TClient::DoSaveUserSettingAns},
    {IM_CMD_FRIEND_LIST,          &TClient::DoFriendListNotify},
    {IM_CMD_ADD_FRIEND,           &TClient::DoAddFriend},
    {IM_CMD_ADD_FRIEND_ANS,       &TClient::DoAddFriendValidate},
    {IM_CMD_HANDSHAKE_ANS,        &TClient::DoShakeHands},
    {IM_CMD_CHAT,                 &TClient::DoChatMessage},
    {IM_CMD_FILE_OFFER,           &TClient::DoSendFileReq},
    {IM_CMD_FILE_OFFER_ANS,       &TClient::DoSendFileAns},
    {IM_CMD_CANCEL_SEND,          &TClient::DoCancelSendNotify},
    {IM_CMD_CANCEL_READ,          &TClient::DoCancelReadNotify},
    {IM_CMD_FILE_BLOCK,           &TClient::DoFileBlock},
    {IM_CMD_INVITE,               &TClient::DoInvite},
    {IM_CMD_INVITE_ANS,           &TClient::DoInviteAns},
    {IM_CMD_END_AV,               &TClient::DoEndAVChatNotify},
    {IM_CMD_PEER_DATA,            &TClient::DoPeerData},
    {IM_CMD_SERVER_NOTICE,        &TClient::DoServerNotice},
};
// clang-format on

TClient::TClient(TDeps deps)
    : m_uiExecutor(std::move(deps.uiExecutor))
    , m_inbox(std::make_unique<TInbox>(m_uiExecutor))
    , m_ownTimers(deps.timers != nullptr ? nullptr : std::make_unique<TQtTimerSource>())
    , m_timers(deps.timers != nullptr ? *deps.timers : *m_ownTimers)
    , m_clock(deps.clock != nullptr ? *deps.clock : SystemTickClock())
    , m_now(deps.now ? std::move(deps.now) : DateTimeNow)
    , m_log(std::move(deps.log))
    , m_waitRound(std::move(deps.waitRound))
    , m_owner(std::this_thread::get_id())
    , m_alive(std::make_shared<TClient*>(this)) {
    // Every network piece reaches the user-interface thread through this executor, so a client
    // without one is refused at once.
    if (!m_uiExecutor) {
        throw std::invalid_argument("TClient needs an executor");
    }
    if (!m_waitRound) {
        // The default wait round of SaveUserSetting runs what the inbox holds and, when nothing
        // ran, sleeps up to 10 ms for new work instead of spinning.
        m_waitRound = [this] {
            if (m_inbox->RunPending() == 0) {
                m_inbox->WaitFor(10);
            }
        };
    }
    m_dataCenter = std::make_unique<TDataCenter>();
    IUdpEndpoint* endpoint = deps.endpoint;
    // Without a given endpoint the client makes its own UDP endpoint, whose datagrams come through
    // the inbox.
    if (endpoint == nullptr) {
        m_ownEndpoint = std::make_unique<TUDP>(m_inbox->Executor());
        endpoint = m_ownEndpoint.get();
    }
    // The reliable layer asks AcceptSender before it acknowledges or keeps a datagram; OnRead
    // hands each received one to OnUdpReceive.
    m_socket = std::make_unique<TPackUdp>(
        *endpoint, [this](uint32_t ip, uint16_t port) { return AcceptSender(ip, port); }, m_clock,
        deps.runThreads);
    m_socket->OnRead = [this](TPackUdp&, uint32_t ip, uint16_t port, const uint8_t* data,
                              size_t length) { OnUdpReceive(ip, port, data, length); };
    // The packet queue also delivers through the inbox, so its packets can still run during the
    // save wait.
    m_queue = std::make_unique<im::TPackBuffer>(m_inbox->Executor(), deps.runThreads);
    m_queue->OnPacket = [this](const uint8_t* data, size_t length, const TPackNode& node) {
        OnPacket(data, length, node);
    };
    m_forms = std::make_unique<TChatFormMng>([this](std::string_view line) { Log(line); });
    // A form going away takes its file transfers with it.
    m_forms->SetOnDropped([this](IClientForm& form) { DropFileTasks(&form); });
    m_autoAcceptMax = kDefaultAutoAcceptMax;
    TBPTranser::TEvents events;
    // The transfer engine calls back for every block to send, progress step, finished task and new
    // receive; each callback below consults the task tables under m_taskLock.
    events.sendBlock = [this](uint32_t id, uint32_t peer, const uint8_t* data, size_t length) {
        OnSendBlock(id, peer, data, length);
    };
    events.sendProgress = [this](uint32_t id, uint32_t, uint32_t, uint32_t done, uint32_t bps) {
        OnSendProgress(id, done, bps);
    };
    events.readProgress = [this](uint32_t id, uint32_t, uint32_t, uint32_t done, uint32_t bps) {
        OnReadProgress(id, done, bps);
    };
    events.sendDone = [this](uint32_t id, TSendTaskState state) { OnSendComplete(id, state); };
    events.readDone = [this](uint32_t id, TReadTaskState state, const TTransferStream& stream) {
        OnReadBP(id, state, stream);
    };
    events.newRead = [this](uint32_t id, uint32_t size) { return OnNewBP(id, size); };
    m_transfer = std::make_unique<TBPTranser>(std::move(events), &m_clock, deps.runThreads);
    m_transferTimer = m_timers.CreateTimer([this] { OnTransferTimer(); });
    m_handshakeTimer = m_timers.CreateTimer([this] { OnHandshakeTimer(); });
    m_loginTimer = m_timers.CreateTimer([this] {
        // Stopped first so the timeout fires once; FinishLoginWait then reports whatever state the
        // client has, still logging in when the server never answered.
        m_loginTimer->Stop();
        FinishLoginWait();
    });
}

// Clears the alive cell first so a FinishLoginWait posted by SetState and not yet run finds no
// client. Teardown then goes logout, forms, transfer engine, timers and the packet path, with the
// endpoint after the socket built on it and the forms and data center last, as the earlier steps
// still use them.
TClient::~TClient() {
    *m_alive = nullptr;
    // Logout can throw out of the save wait; a destructor must not, so the error is only logged.
    try {
        Logout();
    } catch (const std::exception& e) {
        Log(std::string("关闭出错: ") + e.what());
    } catch (...) {
        Log("关闭出错");
    }
    m_forms->ReleaseAll();
    // Its sending threads use the task tables and the endpoint.
    m_transferTimer.reset();
    m_transfer.reset();
    // Dropped without being called: a login waiter hears nothing once the client is destroyed.
    m_loginDone = nullptr;
    m_handshakeTimer.reset();
    m_loginTimer.reset();
    // The socket stops receiving before the queue it feeds goes away.
    m_socket->SetActive(false);
    // A delivery handed over but not yet run is dropped; then nothing else can arrive.
    m_queue.reset();
    m_inbox->Refuse();
    // The socket goes before the endpoint it was built on.
    m_socket.reset();
    m_ownEndpoint.reset();
    m_forms.reset();
    m_dataCenter.reset();
}

// Only an assert, so builds with NDEBUG check nothing.
void TClient::CheckThread() const {
    assert(std::this_thread::get_id() == m_owner &&
           "TClient is used on the user-interface thread only");
}

void TClient::Log(std::string_view line) const {
    if (m_log) {
        m_log(line);
    } else {
        ZLog(line);
    }
}

// Only the first drop of each command id is logged, so a flood of one message writes one line; the
// name comes from FindIMCmd, else the bare number.
void TClient::LogDrop(uint32_t id) {
    if (!m_dropsLogged.insert(id).second) {
        return;
    }
    const TIMCmdInfo* info = FindIMCmd(id);
    Log("Dropped " + (info != nullptr ? std::string(info->name) : "message " + Num(id)) + ".");
}

uint32_t TClient::OwnId() const {
    return m_ownId.load();
}

uint32_t TClient::Session() const {
    return m_session.load();
}

// Any state but logging in completes a pending WaitLogin; the completion is posted to the executor
// and checks the alive cell, because the client may be destroyed before it runs.
void TClient::SetState(uint8_t state) {
    m_state = state;
    if (state != kClientLoggingIn && m_loginDone) {
        // The waiting loop goes on from the event loop, not from inside a packet handler.
        m_uiExecutor([alive = m_alive] {
            if (*alive != nullptr) {
                (*alive)->FinishLoginWait();
            }
        });
    }
}

// The callback is taken out before it is called, so it may start a new WaitLogin; it gets the
// state at this moment.
void TClient::FinishLoginWait() {
    if (!m_loginDone) {
        return;
    }
    m_loginTimer->Stop();
    auto done = std::exchange(m_loginDone, nullptr);
    done(m_state);
}

// Also empties the packet queue, so nothing received for the old session is dispatched after it.
void TClient::StopEndpoint() {
    m_socket->SetActive(false);
    m_queue->Clear();
}

// ---- Session ----

void TClient::Login(bool hidden) {
    CheckThread();
    // Only from offline or refused: after CancelLogin the state is cancelled, so Logout has to
    // bring it to offline before Login works again.
    if (m_state != kClientOffline && m_state != kClientRefused) {
        return;
    }
    Log("#Call Login.");
    // From the refused state this still drops file tasks, stops the endpoint and sets offline;
    // from offline it returns at once.
    Logout();
    m_hidden = hidden;
    // The auto-accept limit for chat pictures is read again from the settings file at each login.
    m_autoAcceptMax = ReadAutoAcceptMax(TIniFile(ProgramPath(kClientSettingFile)));
    // The server address is fixed before the socket opens, as FromChatServer compares every
    // datagram against it.
    m_serverIp = m_dataCenter->SysInfo().ChatServer;
    m_serverPort = m_dataCenter->SysInfo().ChatServerPort;
    m_ownId = m_dataCenter->UserID();
    m_socket->SetPort(0);
    // A failed open is only logged: the state still becomes logging in, so a waiter ends by its
    // timeout.
    if (!m_socket->SetActive(true)) {
        Log("TClient: no local UDP port");
    }
    // Set before the login is sent, because DoLoginAns drops answers in any other state.
    SetState(kClientLoggingIn);
    TIMLogin login;
    login.userId = OwnId();
    login.passwordMd5 = m_dataCenter->PasswordMD5();
    Send(BuildIMLogin(login));
}

// One waiter at a time; false when one is already waiting or no callback is given. When the login
// has already ended, SetState with the same state posts the completion at once, else the timer
// gives up after kLoginWaitMs.
bool TClient::WaitLogin(std::function<void(uint8_t state)> done) {
    CheckThread();
    if (m_loginDone || !done) {
        return false;
    }
    m_loginDone = std::move(done);
    if (m_state == kClientLoggingIn) {
        m_loginTimer->Start(kLoginWaitMs);
    } else {
        SetState(m_state);
    }
    return true;
}

void TClient::CancelLogin() {
    CheckThread();
    // Only while logging in; DoLoginAns then drops the late answer, as the state is cancelled.
    if (m_state != kClientLoggingIn) {
        return;
    }
    StopEndpoint();
    SetState(kClientCancelled);
}

void TClient::Logout() {
    CheckThread();
    // m_loggingOut makes a Logout started while this one runs return at once.
    if (m_state == kClientOffline || m_loggingOut) {
        return;
    }
    m_loggingOut = true;
    Log("#call Logout.");
    m_handshakeTimer->Stop();
    m_forms->CloseAllForms();
    // Only an online session saves its settings, waiting up to kSaveWaitMs for the answer, and
    // tells the server it leaves; the logout goes out before StopEndpoint closes the socket.
    if (m_state == kClientOnline) {
        SaveUserSetting();
        m_dataCenter->SaveSetting();
        Send(BuildIMLogout({OwnId(), Session()}));
    }
    // Every file task is dropped, whatever form owns it.
    DropFileTasks(nullptr);
    StopEndpoint();
    SetState(kClientOffline);
    m_loggingOut = false;
}

void TClient::OnHandshakeTimer() {
    if (m_state == kClientOnline) {
        ShakeHands();
    }
}

void TClient::ShakeHands() {
    if (!Online()) {
        return;
    }
    Log("#Call ShakeHands");
    TIMHandshake shake;
    shake.userId = OwnId();
    shake.passwordMd5 = m_dataCenter->PasswordMD5();
    // The counter runs from 1 to kHandshakeMarkEvery; the handshake that reaches it is sent with
    // fifth = 1 and the count starts over.
    if (++m_handshakeCount % kHandshakeMarkEvery == 0) {
        m_handshakeCount = 0;
        shake.fifth = 1;
    }
    Send(BuildIMHandshake(shake));
}

// ---- Sending ----

uint16_t TClient::SendToServer(const uint8_t* data, size_t length, bool reliable) {
    // A port of 0 means no server has been chosen; then nothing is sent and 0 is returned.
    const uint16_t port = m_serverPort.load();
    if (data == nullptr || length == 0 || port == 0) {
        return 0;
    }
    return m_socket->SendTo(m_serverIp.load(), port, data, length, reliable, true);
}

void TClient::SendToUser(uint32_t targetId, const uint8_t* payload, size_t length, bool store,
                         bool reliable) {
    if (payload == nullptr || length == 0) {
        return;
    }
    // The server forwards the payload to targetId inside this relay envelope; store and reliable
    // travel as 0 or 1.
    TIMRelay relay;
    relay.targetId = targetId;
    relay.store = store ? 1 : 0;
    relay.reliable = reliable ? 1 : 0;
    relay.payload.assign(payload, payload + length);
    const std::vector<uint8_t> envelope = BuildIMRelay(relay);
    // An envelope the builder left empty is not sent.
    if (!envelope.empty()) {
        SendToServer(envelope.data(), envelope.size(), reliable);
    }
}

void TClient::Send(const std::vector<uint8_t>& message) {
    // Server messages always go reliably.
    SendToServer(message.data(), message.size(), true);
}

void TClient::SendPayload(uint32_t targetId, const std::vector<uint8_t>& payload) {
    if (payload.empty()) {
        return;
    }
    // The relay is made here only for the store and reliable flags MakeIMRelay picks for this
    // payload; SendToUser builds the envelope again.
    const TIMRelay relay = MakeIMRelay(targetId, payload);
    SendToUser(targetId, payload.data(), payload.size(), relay.store != 0, relay.reliable != 0);
}

// ---- Requests ----

void TClient::GetUserInfo(uint32_t userId) {
    if (!Online()) {
        return;
    }
    Log("#Call GetUserInfo.  UserID=" + Num(userId));
    TIMGetUserInfo request;
    request.userId = OwnId();
    request.targetId = userId;
    request.session = Session();
    {
        // The cached version of the record, or 0 for a user not in the cache, goes with the
        // request.
        auto guard = m_dataCenter->Guard();
        const TUserRecord* record = m_dataCenter->PeekUser(userId);
        request.version = record != nullptr ? record->version : 0;
    }
    Send(BuildIMGetUserInfo(request));
}

void TClient::SetUserInfo(std::string_view detailLines) {
    if (!Online()) {
        return;
    }
    // The lines may carry a new password's digest: they are not logged.
    Log("#Call SetUserInfo.");
    Send(BuildIMSetUserInfo({OwnId(), Session(), std::string(detailLines)}));
}

void TClient::SetOnlineState(uint8_t state) {
    if (!Online()) {
        return;
    }
    {
        // The cache changes under the guard, and sending and notifying happen after it is let go;
        // no message goes out when the own record is missing or already has this state.
        auto guard = m_dataCenter->Guard();
        TUserRecord* own = m_dataCenter->PeekUser(OwnId());
        if (own == nullptr || own->state[0] == state) {
            return;
        }
        own->state[0] = state;
    }
    SendUserState();
    m_forms->NotifyUserChanged(OwnId(), kUserChangedState);
}

void TClient::SendUserState() {
    if (!Online()) {
        return;
    }
    Log("#Call SendUserState.");
    TIMSetState message;
    message.userId = OwnId();
    message.session = Session();
    {
        auto guard = m_dataCenter->Guard();
        // Without an own record the message carries the default state.
        if (const TUserRecord* own = m_dataCenter->PeekUser(OwnId())) {
            message.state = own->state;
        }
    }
    Send(BuildIMSetState(message));
}

void TClient::RegStateNotify(std::span<const uint32_t> userIds) {
    if (!Online() || userIds.empty()) {
        return;
    }
    {
        auto guard = m_dataCenter->Guard();
        // Each known record is marked registered, so CheckStranger does not register it again;
        // unknown ids are still logged and sent.
        for (const uint32_t id : userIds) {
            if (TUserRecord* record = m_dataCenter->PeekUser(id)) {
                record->registered = true;
            }
            Log("RegStateNotify  UserID=" + Signed(id));
        }
    }
    // A cache larger than one message goes in several.
    for (size_t first = 0; first < userIds.size(); first += kIMRegStateMaxUsers) {
        // Parts of kIMRegStateMaxUsers ids each, the last holding what is left; an empty list
        // sends nothing.
        const auto part =
            userIds.subspan(first, std::min(kIMRegStateMaxUsers, userIds.size() - first));
        Send(BuildIMRegState({OwnId(), std::vector<uint32_t>(part.begin(), part.end())}));
    }
}

void TClient::RegStateNotifyUser(uint32_t userId) {
    const uint32_t one[] = {userId};
    RegStateNotify(one);
}

void TClient::RegStateNotifyAll() {
    // Registers every user the data center holds.
    RegStateNotify(m_dataCenter->UserIds());
}

// A user in no group is put among the strangers and registered for state notices when not
// registered yet; both the registration and the form notice happen after the guard is let go, as
// RegStateNotify takes the guard itself.
void TClient::CheckStranger(uint32_t userId) {
    bool registered = false;
    bool placed = false;
    {
        auto guard = m_dataCenter->Guard();
        registered = m_dataCenter->GetUser(userId)->registered;
        if (m_dataCenter->GetUserGroup(userId) == -1) {
            placed = m_dataCenter->MoveUserToGroup(userId, kGroupStrangers);
        }
    }
    if (!registered) {
        RegStateNotifyUser(userId);
    }
    if (placed) {
        m_forms->NotifyUserChanged(userId, kUserChangedInfo);
    }
}

bool TClient::IsBlocked(uint32_t userId) {
    auto guard = m_dataCenter->Guard();
    // Any listing counts: a setting text may name a user in two groups.
    const TUserGroup* blocked = m_dataCenter->FindGroup(kGroupBlocked);
    return blocked != nullptr && std::find(blocked->members.begin(), blocked->members.end(),
                                           userId) != blocked->members.end();
}

void TClient::FindUser(uint32_t userNumber) {
    if (!Online()) {
        return;
    }
    Log("#Call FindUser.  UserID=" + Num(userNumber));
    Send(BuildIMFindUser({OwnId(), Session(), userNumber}));
}

void TClient::GetOnlineUsers() {
    if (!Online()) {
        return;
    }
    Log("#Call GetOnlineUsers.");
    Send(BuildIMGetOnlineUsers({OwnId()}));
}

// Unlike most requests this one is sent without an Online check.
void TClient::Search(uint8_t sex, uint8_t age, std::string_view province, std::string_view city) {
    Log("#Call Search.");
    TIMSearch search;
    search.session = Session();
    search.sex = sex;
    search.province = std::string(province);
    search.city = std::string(city);
    search.age = age;
    Send(BuildIMSearch(search));
}

// No Online check here; DoLoginAns sends it once the session is stored.
void TClient::GetUserSetting() {
    Log("Call GetUserSetting");
    Send(BuildIMGetSetting({OwnId(), Session()}));
}

// Sent from DoUserSettingNotify, so the friend list is asked for after the setting is applied.
void TClient::GetFriendList() {
    Log("Call GetFriendList");
    Send(BuildIMGetFriendList({OwnId(), Session()}));
}

void TClient::GetOfflinePack() {
    Log("Call GetOfflinePack");
    Send(BuildIMGetOffline({OwnId(), Session()}));
}

// Blocks the caller, pumping wait rounds, until the save answer comes or kSaveWaitMs pass. Returns
// 0 when not online, -1 when a save is already running or no answer came in time, else the
// server's answer.
int32_t TClient::SaveUserSetting() {
    CheckThread();
    if (!Online()) {
        return 0;
    }
    if (m_saving) {
        return -1;
    }
    Log("#Call SaveUserSetting.");
    // -1 marks no answer yet; DoSaveUserSettingAns overwrites it and so ends the loop below.
    m_saveAnswer = -1;
    Send(BuildIMSaveSetting({OwnId(), Session(), m_dataCenter->BuildSettingText()}));
    // From here DispatchPacket drops every message but the save answer.
    m_saving = true;
    const uint32_t deadline = m_clock.Now() + kSaveWaitMs;
    try {
        while (m_saveAnswer == -1 && TickBefore(m_clock.Now(), deadline)) {
            m_waitRound();
        }
    } catch (...) {
        // The flag is reset before rethrowing, or every later message would be dropped.
        m_saving = false;
        throw;
    }
    m_saving = false;
    return m_saveAnswer;
}

void TClient::AddFriend(uint32_t userId, std::string_view message) {
    if (!Online() || userId == OwnId()) {
        return;
    }
    const int group = m_dataCenter->GetUserGroup(userId);
    // Only users outside every group, strangers and blocked users can be asked; anyone in another
    // group, and the own id, return without a message.
    if (group != -1 && group != kGroupStrangers && group != kGroupBlocked) {
        return;
    }
    Log("Call AddFriend.  UserID=" + Num(userId) + " ");
    Send(BuildIMAddFriend({OwnId(), Session(), userId, std::string(message)}));
}

void TClient::AddFriendValidate(uint32_t requesterId, bool accepted, std::string_view reply) {
    if (!Online()) {
        return;
    }
    Log("Call AddFriendValidate.  UserID=" + Num(requesterId) +
        " Accepted=" + std::to_string(accepted ? 1 : 0));
    TIMAddFriendAns answer;
    answer.userId = OwnId();
    answer.session = Session();
    answer.requesterId = requesterId;
    answer.result = accepted ? 1 : 0;
    answer.reply = std::string(reply);
    Send(BuildIMAddFriendAns(answer));
}

void TClient::DeleteFriend(uint32_t userId) {
    if (!Online()) {
        return;
    }
    Log("#Call DeleteFriend.  UserID=" + Num(userId));
    Send(BuildIMDeleteFriend({OwnId(), userId, Session()}));
}

void TClient::SendChat(uint32_t peerId, std::string_view message, const TChatFont& font) {
    if (!Online()) {
        return;
    }
    Log("#Call Chat.");
    // The whole message text is written to the log.
    Log("   Message=" + std::string(message));
    TIMChat chat;
    chat.fromId = OwnId();
    chat.toId = peerId;
    // The send time comes from the injected m_now.
    chat.sendTime = m_now();
    chat.fontSize = font.size;
    chat.fontColor = font.color;
    chat.fontStyle = font.style;
    chat.fontName = font.name;
    chat.message = std::string(message);
    SendPayload(peerId, BuildIMChat(chat));
}

// Sent without an Online check, as are AnsInvite, EndAVChat and SendPeerData.
void TClient::Invite(uint32_t peerId, uint8_t type, const std::array<uint8_t, 8>& params) {
    Log("#Call Invite.  UserID=" + Num(peerId) + " Type=" + std::to_string(type));
    SendPayload(peerId, BuildIMInvite({OwnId(), peerId, type, params}));
}

void TClient::AnsInvite(uint32_t peerId, uint8_t type, bool accepted) {
    Log("#Call AnsInvite.  UserID=" + Num(peerId) + " Type=" + std::to_string(type) +
        " Accepted=" + std::to_string(accepted ? 1 : 0));
    SendPayload(peerId,
                BuildIMInviteAns({OwnId(), peerId, type, static_cast<uint8_t>(accepted ? 1 : 0)}));
}

void TClient::EndAVChat(uint32_t peerId) {
    Log("#Call EndAVChat.  UserID=" + Num(peerId));
    SendPayload(peerId, BuildIMEndAV({OwnId()}));
}

void TClient::SendPeerData(uint32_t peerId, const uint8_t* data, size_t length) {
    if (data == nullptr || length == 0) {
        return;
    }
    TIMPeerData message;
    message.fromId = OwnId();
    message.data.assign(data, data + length);
    SendPayload(peerId, BuildIMPeerData(message));
}

void TClient::SendLoginReport(uint32_t cusId, std::string_view mac, std::string_view localIp) {
    if (!Online()) {
        return;
    }
    Log("#Call SendLoginReport.  CusID=" + Num(cusId));
    Send(BuildIMLoginReport({Session(), OwnId(), cusId, std::string(mac), std::string(localIp)}));
}

// Removes the form from the form manager and cancels every file task it owns.
void TClient::ClearChatFormData(IClientForm* form) {
    Log("#Call ClearChatFormData.");
    m_forms->RemoveForm(form);
    DropFileTasks(form);
}

void TClient::ShowUserInfo(uint32_t userId) {
    if (!m_infoFactory) {
        return;
    }
    // The factory may return null, and then nothing is shown; the form loads its user data under
    // the data center's guard.
    IClientForm* form = m_infoFactory(userId);
    if (form == nullptr) {
        return;
    }
    {
        auto guard = m_dataCenter->Guard();
        form->LoadUserInfo();
    }
    form->ShowForm(true);
}

void TClient::ShowChatHistory(uint32_t userId) {
    if (!m_historyFactory) {
        return;
    }
    if (IClientForm* form = m_historyFactory(userId)) {
        form->ShowForm(false);
    }
}

// ---- Receiving ----

bool TClient::FromChatServer(uint32_t ip, uint16_t port) const {
    // A port of 0 matches nothing, so before Login every datagram is foreign.
    const uint16_t serverPort = m_serverPort.load();
    return serverPort != 0 && ip == m_serverIp.load() && port == serverPort;
}

// The reliable layer asks before it acknowledges or keeps anything; the receive handler asks
// again for plain datagrams. Both run on the user-interface thread.
bool TClient::AcceptSender(uint32_t ip, uint16_t port) {
    if (FromChatServer(ip, port)) {
        return true;
    }
    // Only the first foreign datagram of the client's life is logged.
    if (!m_foreignLogged.exchange(true)) {
        Log("TClient: datagram from an unknown sender dropped");
    }
    return false;
}

void TClient::OnUdpReceive(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
    // Anything of 3 bytes or less cannot hold a command id and is dropped.
    if (length <= 3) {
        return;
    }
    if (!AcceptSender(ip, port)) {
        return;
    }
    // Accepted datagrams wait in the packet queue and come back through OnPacket.
    m_queue->Push(data, length, ip, port);
}

void TClient::OnPacket(const uint8_t* data, size_t length, const TPackNode& node) {
    // The server may have changed since the packet was queued.
    if (!FromChatServer(node.ip, node.port)) {
        return;
    }
    DispatchPacket(data, length);
}

void TClient::DispatchPacket(const uint8_t* data, size_t length) {
    CheckThread();
    // Four bytes at least: the command id that picks the handler.
    if (data == nullptr || length < 4) {
        return;
    }
    const uint32_t id = GetU32(data);
    // A linear search of kHandlers; an id not in it is logged once and dropped.
    const auto* entry = std::find_if(std::begin(kHandlers), std::end(kHandlers),
                                     [id](const THandlerEntry& e) { return e.id == id; });
    if (entry == std::end(kHandlers)) {
        LogDrop(id);
        return;
    }
    if (m_saving && id != IM_CMD_SAVE_SETTING_ANS) {
        return; // the session is ending: only the save answer counts now
    }
    bool taken = false;
    // A throwing handler counts as taken, so it is logged with its reason, not as a drop.
    try {
        taken = (this->*entry->handler)(TIMBytes(data, length));
    } catch (const std::exception& e) {
        Log("TClient: handler of " + std::string(FindIMCmd(id)->name) + " failed: " + e.what());
        taken = true;
    } catch (...) {
        Log("TClient: handler of " + std::string(FindIMCmd(id)->name) + " failed");
        taken = true;
    }
    // A handler returns false when the message does not parse or is not for this client in its
    // present state.
    if (!taken) {
        LogDrop(id);
    }
}

bool TClient::DoLoginAns(TIMBytes in) {
    const auto answer = ParseIMLoginAns(in);
    if (!answer) {
        return false;
    }
    Log("DoLoginAns. UserID=" + Num(answer->userId) + " Session=" + Signed(answer->session) +
        " result=" + std::to_string(answer->result));
    // An answer outside a login, such as after CancelLogin or a second copy, is a drop.
    if (m_state != kClientLoggingIn) {
        return false;
    }
    const uint32_t own = OwnId();
    // A non-zero result is a refusal: the endpoint stops, the own record shows offline and the
    // state turns refused, which ends WaitLogin.
    if (answer->result != 0) {
        StopEndpoint();
        {
            auto guard = m_dataCenter->Guard();
            if (TUserRecord* record = m_dataCenter->PeekUser(own)) {
                record->state[0] = kIMStateOffline;
            }
        }
        SetState(kClientRefused);
        return true;
    }
    m_onlineCount = answer->onlineCount;
    m_dataCenter->OpenUser();
    m_transfer->SetTempFolder(m_dataCenter->SysInfo().Path.tempFilesFolder);
    m_forms->NotifyUserChanged(own, kUserChangedInfo);
    {
        auto guard = m_dataCenter->Guard();
        if (TUserRecord* record = m_dataCenter->FindUser(own)) {
            // A hidden login shows as hidden in the cache and to the forms.
            record->state[0] = m_hidden ? kIMStateHidden : kIMStateOnline;
        }
    }
    m_forms->NotifyUserChanged(own, kUserChangedState);
    m_experience = answer->experience;
    m_expiry = answer->expiry;
    m_handshakeCount = 0;
    // Online comes before GetUserInfo, ShakeHands and RegStateNotifyAll, which return at once
    // while Online() is false.
    SetState(kClientOnline);
    m_dataCenter->SetSessionID(answer->session);
    m_session = answer->session;
    // The setting answer in turn asks for the friend list and the offline pack.
    GetUserSetting();
    GetUserInfo(own);
    ShakeHands();
    // Handshakes repeat every kHandshakeMs while online.
    m_handshakeTimer->Start(kHandshakeMs);
    RegStateNotifyAll();
    return true;
}

bool TClient::DoGetUserInfoAns(TIMBytes in) {
    const auto answer = ParseIMGetUserInfoAns(in);
    if (!answer) {
        return false;
    }
    // Through the detail text first: a password line never reaches the log or the cache.
    const TUserDetail detail(answer->detail);
    Log("Get UserInfo Ans. UserID=" + Num(answer->userId));
    Log(detail.Text());
    {
        auto guard = m_dataCenter->Guard();
        TUserRecord* record = m_dataCenter->GetUser(answer->userId);
        record->version = answer->version;
        record->detail = detail;
        if (answer->userId == OwnId()) {
            m_userLevel = answer->userLevel;
        }
    }
    // Saved outside the guard, after the cache holds the new detail.
    m_dataCenter->SaveUser(answer->userId);
    m_forms->NotifyUserChanged(answer->userId, kUserChangedInfo);
    return true;
}

bool TClient::DoSetUserInfoAns(TIMBytes in) {
    const auto answer = ParseIMSetUserInfoAns(in);
    if (!answer) {
        return false;
    }
    Log("DoSetUserInfoAns.  Version=" + Num(answer->version));
    // A version of 0 leaves the cached version as it is; the forms hear of the answer either way.
    if (answer->version != 0) {
        auto guard = m_dataCenter->Guard();
        if (TUserRecord* own = m_dataCenter->PeekUser(OwnId())) {
            own->version = answer->version;
        }
    }
    m_forms->NotifySetUserInfoResult(answer->version);
    return true;
}

bool TClient::DoUserStateNotify(TIMBytes in) {
    const auto notice = ParseIMUserStateNotify(in);
    if (!notice) {
        return false;
    }
    Log("User State Notify  ID=" + Signed(notice->userId) +
        " State=" + std::to_string(notice->state[0]));
    {
        auto guard = m_dataCenter->Guard();
        // FindUser only: a state notice for a user not in the cache adds no record, yet the forms
        // are told.
        if (TUserRecord* record = m_dataCenter->FindUser(notice->userId)) {
            record->state = notice->state;
        }
    }
    m_forms->NotifyUserChanged(notice->userId, kUserChangedState);
    return true;
}

bool TClient::DoFindUserAns(TIMBytes in) {
    const auto answer = ParseIMFindUserAns(in);
    if (!answer) {
        return false;
    }
    Log("DoFindUserAns.  UserID=" + Num(answer->entry.userId));
    m_forms->NotifyFindUserResult(*answer);
    return true;
}

bool TClient::DoOnlineUsersAns(TIMBytes in) {
    const auto page = ParseIMGetOnlineUsersAns(in);
    if (!page) {
        return false;
    }
    Log("DoOnlineUsersAns.");
    m_forms->NotifyOnlineUsersResult(*page);
    return true;
}

bool TClient::DoSearchAns(TIMBytes in) {
    const auto page = ParseIMSearchAns(in);
    if (!page) {
        return false;
    }
    Log("DoSearchAns.");
    m_forms->NotifySearchResult(*page);
    return true;
}

bool TClient::DoUserSettingNotify(TIMBytes in) {
    const auto notice = ParseIMSettingNotify(in);
    if (!notice) {
        return false;
    }
    Log("User Setting Notify.\r\n" + notice->setting);
    {
        auto guard = m_dataCenter->Guard();
        // The setting is applied and saved under one guard, then the friend list and offline pack
        // are asked for.
        m_dataCenter->ApplySettingText(notice->setting);
        m_dataCenter->SaveSetting();
    }
    GetFriendList();
    GetOfflinePack();
    m_forms->NotifyUserSettingChanged();
    return true;
}

bool TClient::DoSaveUserSettingAns(TIMBytes in) {
    const auto answer = ParseIMSaveSettingAns(in);
    if (!answer) {
        return false;
    }
    Log("DoSaveUserSettingAns.  Answer=" + std::to_string(answer->answer));
    // Ends the wait loop of SaveUserSetting; an answer arriving outside a save only sets the
    // value.
    m_saveAnswer = answer->answer;
    return true;
}

bool TClient::DoFriendListNotify(TIMBytes in) {
    const auto list = ParseIMFriendList(in);
    if (!list) {
        return false;
    }
    Log("Friend List Notify:");
    {
        auto guard = m_dataCenter->Guard();
        for (const uint32_t id : list->users) {
            Log("    UserID=" + Num(id) + " ");
            m_dataCenter->GetUser(id);
        }
    }
    m_dataCenter->SetFriendList(list->users);
    // The forms are told of every listed user first, then one info request goes out per user.
    for (const uint32_t id : list->users) {
        m_forms->NotifyUserChanged(id, kUserChangedInfo);
    }
    for (const uint32_t id : list->users) {
        GetUserInfo(id);
    }
    return true;
}

bool TClient::DoAddFriend(TIMBytes in) {
    const auto request = ParseIMAddFriend(in);
    if (!request) {
        return false;
    }
    Log("DoAddFriend.  UserID=" + Num(request->userId) + " ");
    // Requests reach the forms only while online and only from users not blocked.
    if (m_state != kClientOnline || IsBlocked(request->userId)) {
        return false;
    }
    m_forms->NotifyAddFriendRequest(*request);
    return true;
}

bool TClient::DoAddFriendValidate(TIMBytes in) {
    const auto answer = ParseIMAddFriendAns(in);
    // Only answers to this client's own requests count.
    if (!answer || answer->requesterId != OwnId()) {
        return false;
    }
    const uint32_t user = answer->userId;
    Log("DoAddFriendValidate.  UserID=" + Num(user) +
        " Accepted=" + std::to_string(answer->result));
    // Accepting would move him out of the block list: a blocked user cannot unblock himself.
    if (IsBlocked(user)) {
        return false;
    }
    // An accepted request moves the user into the friends, and info is asked for only when the
    // move happened; CheckStranger then only registers state notices, as the user now has a group.
    if (answer->result != 0) {
        bool moved = false;
        {
            auto guard = m_dataCenter->Guard();
            m_dataCenter->GetUser(user);
            moved = m_dataCenter->MoveUserToGroup(user, kGroupFriends);
        }
        if (moved) {
            GetUserInfo(user);
            m_forms->NotifyUserChanged(user, kUserChangedInfo);
        }
        CheckStranger(user);
    }
    m_forms->NotifyAddFriendAnswer(*answer);
    return true;
}

bool TClient::DoShakeHands(TIMBytes in) {
    const auto answer = ParseIMHandshakeAns(in);
    if (!answer) {
        return false;
    }
    Log("DoShakeHands.  UserID=" + Num(answer->userId) + " ");
    if (m_state != kClientOnline) {
        return false;
    }
    // A count of 0 leaves the last known count.
    if (answer->onlineCount != 0) {
        m_onlineCount = answer->onlineCount;
    }
    return true;
}

bool TClient::DoChatMessage(TIMBytes in) {
    const auto chat = ParseIMChat(in);
    if (!chat) {
        return false;
    }
    Log("Chat Message.  From=" + Num(chat->fromId) + " To=" + Num(chat->toId) +
        " Len=" + std::to_string(GetU16(in.data() + 26)));
    // Messages for another user or from a blocked one are drops; a sender in no group becomes a
    // stranger.
    if (!AddressedToMe(chat->toId) || IsBlocked(chat->fromId)) {
        return false;
    }
    CheckStranger(chat->fromId);
    TChatFont font;
    font.name = chat->fontName;
    font.size = chat->fontSize;
    font.color = chat->fontColor;
    font.style = chat->fontStyle;
    // The local receive time, not the sender's sendTime, goes to the forms.
    m_forms->NotifyChatMessage(chat->fromId, chat->message, font, m_now());
    return true;
}

bool TClient::DoInvite(TIMBytes in) {
    const auto invite = ParseIMInvite(in);
    if (!invite) {
        return false;
    }
    Log("Invite.  From=" + Num(invite->fromId) + " To=" + Num(invite->toId) +
        " Type=" + std::to_string(invite->type));
    if (!AddressedToMe(invite->toId) || IsBlocked(invite->fromId)) {
        return false;
    }
    CheckStranger(invite->fromId);
    m_forms->NotifyInvite(*invite);
    return true;
}

bool TClient::DoInviteAns(TIMBytes in) {
    const auto answer = ParseIMInviteAns(in);
    if (!answer) {
        return false;
    }
    Log("InviteAns.  From=" + Num(answer->fromId) + " To=" + Num(answer->toId) +
        " Type=" + std::to_string(answer->type));
    if (!AddressedToMe(answer->toId)) {
        return false;
    }
    CheckStranger(answer->fromId);
    m_forms->NotifyInviteAnswer(*answer);
    return true;
}

bool TClient::DoEndAVChatNotify(TIMBytes in) {
    const auto end = ParseIMEndAV(in);
    if (!end) {
        return false;
    }
    Log("EndAVChatNotify.  From=" + Num(end->fromId) + " ");
    CheckStranger(end->fromId);
    m_forms->NotifyAVChatEnd(*end);
    return true;
}

bool TClient::DoPeerData(TIMBytes in) {
    const auto data = ParseIMPeerData(in);
    if (!data) {
        return false;
    }
    m_forms->NotifyPeerData(*data);
    return true;
}

bool TClient::DoServerNotice(TIMBytes in) {
    const auto notice = ParseIMServerNotice(in);
    if (!notice) {
        return false;
    }
    Log("DoServerNotice.");
    m_forms->NotifyServerNotice(*notice);
    return true;
}

// ---- Files ----

namespace {

// Null when the task has no window or the window has no processor; every window callback below is
// skipped then.
IProcessorForm* ProcessorOf(const TFileTask& task) {
    return task.window != nullptr ? task.window->Processor() : nullptr;
}

// An offered name as a file name of the RecvFiles folder: no folder part, no control
// characters; "file" + the task id when nothing is left.
std::string ReceivedFileName(std::string_view offered, uint32_t taskId) {
    // Control characters turn into "_", so "a\tb.txt" becomes "a_b.txt"; an empty name for task 42
    // becomes "file42".
    std::string name = PlainFileName(offered);
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '_';
        }
    }
    return name.empty() ? "file" + std::to_string(taskId) : name;
}

// Saves the bytes in the folder under the name and never over another file: a file of that name
// with the same bytes is taken as it is, else the first free "name (n).ext". The path, or
// nothing when it could not be written.
std::optional<std::filesystem::path> SaveReceived(const TTransferStream& stream,
                                                  const std::filesystem::path& folder,
                                                  const std::string& name) {
    std::error_code ec;
    // A failure to make the folder is not checked here; the first SaveAs then fails, the name is
    // still free, and the save ends.
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path plain(name);
    const std::string stem = plain.stem().string();
    const std::string ext = plain.extension().string();
    // Tries the name, then "name (1).ext" up to "(9999)": when "photo.jpg" holds other bytes and
    // "photo (1).jpg" is free, the file becomes "photo (1).jpg"; when all are taken the save
    // fails.
    for (int n = 0; n < 10000; ++n) {
        const std::filesystem::path candidate =
            folder / (n == 0 ? name : stem + " (" + std::to_string(n) + ")" + ext);
        if (std::filesystem::exists(candidate, ec)) {
            if (stream.SameAs(candidate)) {
                return candidate;
            }
            continue;
        }
        if (stream.SaveAs(candidate)) {
            return candidate;
        }
        if (!std::filesystem::exists(candidate, ec)) {
            return std::nullopt; // not a name taken meanwhile: the folder refuses
        }
    }
    return std::nullopt;
}

} // namespace

bool TClient::SendFile(IClientForm* window, uint32_t taskId, uint32_t peerId,
                       const std::filesystem::path& file, uint8_t flag, TSendFileTask& out) {
    CheckThread();
    // A failed call leaves taskId 0 in out.
    out.taskId = 0;
    if (!Online()) {
        return false;
    }
    Log("#Call SendFile.  UserID=" + Num(peerId) + " FileName=" + file.string());
    std::error_code ec;
    // Folders and missing files are refused.
    const bool regular = std::filesystem::is_regular_file(file, ec);
    const uintmax_t size = regular ? std::filesystem::file_size(file, ec) : 0;
    // The offer carries the size in 32 bits.
    if (!regular || ec || size > UINT32_MAX) {
        return false;
    }
    TTaskEntry entry;
    entry.task = {window, peerId, taskId, file.string(), static_cast<uint32_t>(size), flag, 0};
    {
        std::lock_guard guard(m_taskLock);
        // A task id already sending is refused.
        if (m_sendTasks.FindPtr(taskId) != nullptr) {
            return false;
        }
        // The task is in the table before the offer goes out, so DoSendFileAns can find it.
        m_sendTasks.Add(taskId, entry);
    }
    TIMFileOffer offer;
    offer.fromId = OwnId();
    offer.toId = peerId;
    offer.taskId = taskId;
    // Only the file name part is offered; the task keeps the full path for the transfer.
    offer.fileName = file.filename().string();
    offer.fileSize = static_cast<uint32_t>(size);
    offer.flag = flag;
    SendPayload(peerId, BuildIMFileOffer(offer));
    out = entry.task;
    return true;
}

void TClient::AnsSendFile(uint32_t taskId, bool accepted) {
    CheckThread();
    if (!Online()) {
        return;
    }
    Log("#Call AnsSendFile.  Accepted=" + std::to_string(accepted ? 1 : 0));
    std::optional<TFileTask> empty;
    uint32_t peer = 0;
    {
        std::lock_guard guard(m_taskLock);
        TTaskEntry* entry = m_readTasks.FindPtr(taskId);
        // Only the first answer to a known offer counts.
        if (entry == nullptr || entry->answered) {
            return;
        }
        entry->answered = true;
        entry->accepted = accepted;
        peer = entry->task.peer;
        // A refused offer leaves the table at once.
        if (!accepted) {
            m_readTasks.Remove(taskId);
        } else if (entry->task.fileSize == 0) {
            // No block will ever come for it.
            empty = entry->task;
            m_readTasks.Remove(taskId);
        }
    }
    // The answer goes to the peer before a zero-byte file is finished with an empty stream,
    // outside the lock.
    SendPayload(
        peer, BuildIMFileOfferAns({peer, OwnId(), taskId, static_cast<uint8_t>(accepted ? 1 : 0)}));
    if (empty) {
        FinishRead(*empty, TMemoryTransferStream({}));
    }
}

bool TClient::CancelSendFile(uint32_t taskId) {
    CheckThread();
    Log("#Call CancelSendFile.  SessionID=" + Signed(taskId));
    m_transfer->CancelSend(taskId); // before the task lock: it waits for the sending thread
    uint32_t peer = 0;
    {
        std::lock_guard guard(m_taskLock);
        const TTaskEntry* entry = m_sendTasks.FindPtr(taskId);
        // False for an unknown task; the peer is told only while online.
        if (entry == nullptr) {
            return false;
        }
        peer = entry->task.peer;
        m_sendTasks.Remove(taskId);
    }
    if (Online()) {
        SendPayload(peer, BuildIMCancelSend({OwnId(), peer, taskId}));
    }
    return true;
}

bool TClient::CancelReadFile(uint32_t taskId) {
    CheckThread();
    Log("#Call CancelReadFile.  SessionID=" + Signed(taskId));
    // The transfer is cancelled before the lock is taken, as in CancelSendFile.
    m_transfer->CancelRead(taskId);
    uint32_t peer = 0;
    {
        std::lock_guard guard(m_taskLock);
        const TTaskEntry* entry = m_readTasks.FindPtr(taskId);
        if (entry == nullptr) {
            return false;
        }
        peer = entry->task.peer;
        m_readTasks.Remove(taskId);
    }
    if (Online()) {
        SendPayload(peer, BuildIMCancelRead({peer, OwnId(), taskId}));
    }
    return true;
}

std::optional<TSendFileTask> TClient::FindSendTask(uint32_t taskId) {
    std::lock_guard guard(m_taskLock);
    const TTaskEntry* entry = m_sendTasks.FindPtr(taskId);
    // A copy taken under the lock.
    return entry != nullptr ? std::optional<TSendFileTask>(entry->task) : std::nullopt;
}

std::optional<TReadFileTask> TClient::FindReadTask(uint32_t taskId) {
    std::lock_guard guard(m_taskLock);
    const TTaskEntry* entry = m_readTasks.FindPtr(taskId);
    return entry != nullptr ? std::optional<TReadFileTask>(entry->task) : std::nullopt;
}

// A null window drops every task. Ids are gathered first and removed after, so the walk never
// follows a removed item; the transfer is cancelled after the lock is let go, since CancelSend
// waits for the sending thread, whose OnSendBlock takes this lock. No peer is told.
void TClient::DropFileTasks(const IClientForm* window) {
    std::vector<uint32_t> sends;
    std::vector<uint32_t> reads;
    {
        std::lock_guard guard(m_taskLock);
        const auto take = [window](THashList<TTaskEntry>& table, std::vector<uint32_t>& ids) {
            for (auto* item = table.First(); item != nullptr; item = item->next) {
                if (window == nullptr || item->value.task.window == window) {
                    ids.push_back(item->key);
                }
            }
            for (const uint32_t id : ids) {
                table.Remove(id);
            }
        };
        take(m_sendTasks, sends);
        take(m_readTasks, reads);
    }
    for (const uint32_t id : sends) {
        m_transfer->CancelSend(id);
    }
    for (const uint32_t id : reads) {
        m_transfer->CancelRead(id);
    }
}

bool TClient::DoSendFileReq(TIMBytes in) {
    const auto offer = ParseIMFileOffer(in);
    if (!offer) {
        return false;
    }
    Log("DoSendFileReq.  SessionID=" + Signed(offer->taskId) + " From=" + Num(offer->fromId) +
        " To=" + Num(offer->toId) + " FileName=" + offer->fileName);
    // Offers for another user, from this user or from a blocked one are drops.
    if (!AddressedToMe(offer->toId) || offer->fromId == OwnId() || IsBlocked(offer->fromId)) {
        return false;
    }
    CheckStranger(offer->fromId);
    // A chat form is opened for the sender when none exists and a factory is set.
    if (m_forms->FindChatForm(offer->fromId) == nullptr && m_chatFactory) {
        if (IClientForm* form = m_chatFactory(offer->fromId)) {
            form->ShowForm(false);
        }
    }
    bool known = false;
    {
        std::lock_guard guard(m_taskLock);
        known = m_readTasks.FindPtr(offer->taskId) != nullptr;
    }
    // A repeated offer of a task already known is taken without a second task.
    if (known) {
        return true;
    }
    // The finished receive of an earlier offer under this id may still keep its bytes; this
    // offer starts afresh.
    m_transfer->CancelRead(offer->taskId);
    {
        std::lock_guard guard(m_taskLock);
        // Checked again, because the lock was let go around CancelRead.
        if (m_readTasks.FindPtr(offer->taskId) != nullptr) {
            return true;
        }
        TTaskEntry entry;
        entry.task = {nullptr,
                      offer->fromId,
                      offer->taskId,
                      ReceivedFileName(offer->fileName, offer->taskId),
                      offer->fileSize,
                      offer->flag,
                      0};
        m_readTasks.Add(offer->taskId, entry);
        // The forms hear of the offer while the lock is held, with the task as stored.
        m_forms->NotifyFileOffer(m_readTasks.FindPtr(offer->taskId)->task);
    }
    // A picture larger than m_autoAcceptMax is refused with the same answer a user's refusal
    // sends.
    if (offer->flag == 1) {
        // Pictures of a chat line come without asking, up to a size.
        AnsSendFile(offer->taskId, offer->fileSize <= m_autoAcceptMax);
    }
    return true;
}

bool TClient::DoSendFileAns(TIMBytes in) {
    const auto answer = ParseIMFileOfferAns(in);
    if (!answer) {
        return false;
    }
    Log("DoSendFileAns.  SessionID=" + Signed(answer->taskId) + " From=" + Num(answer->offererId) +
        " To=" + Num(answer->answererId) + " Accepted=" + std::to_string(answer->accepted));
    if (answer->offererId != OwnId()) {
        return false;
    }
    TFileTask task;
    {
        std::lock_guard guard(m_taskLock);
        TTaskEntry* entry = m_sendTasks.FindPtr(answer->taskId);
        // Only the first answer, from the peer the offer went to, counts; a refusal leaves the
        // task in the table, marked answered.
        if (entry == nullptr || entry->task.peer != answer->answererId || entry->answered) {
            return false;
        }
        entry->answered = true;
        task = entry->task;
    }
    IProcessorForm* window = ProcessorOf(task);
    if (answer->accepted != 1) {
        if (window != nullptr) {
            window->OnSendFileRefused(task);
        }
        return true;
    }
    // 0 means the transfer could not start the file.
    const uint32_t sent = m_transfer->SendFile(task.taskId, task.peer, task.fileName);
    WakeTransferTimer();
    if (sent == 0) {
        // The file went away since it was offered: the send fails on both sides at once.
        {
            std::lock_guard guard(m_taskLock);
            m_sendTasks.Remove(task.taskId);
        }
        SendPayload(task.peer, BuildIMCancelSend({OwnId(), task.peer, task.taskId}));
        if (window != nullptr) {
            window->OnSendFileFailed(task);
        }
        return true;
    }
    if (window != nullptr) {
        window->OnSendFileAccepted(task);
    }
    return true;
}

bool TClient::DoCancelSendNotify(TIMBytes in) {
    const auto cancel = ParseIMCancelSend(in);
    if (!cancel) {
        return false;
    }
    Log("CancelSendNotify.  SessionID=" + Signed(cancel->taskId) +
        " From=" + Num(cancel->senderId) + " To=" + Num(cancel->receiverId));
    {
        std::lock_guard guard(m_taskLock);
        const TTaskEntry* entry = m_readTasks.FindPtr(cancel->taskId);
        if (!AddressedToMe(cancel->receiverId) || entry == nullptr ||
            entry->task.peer != cancel->senderId) {
            return false;
        }
    }
    // The receive is cancelled outside the lock, then the task is looked up again, since it may be
    // gone by then.
    m_transfer->CancelRead(cancel->taskId);
    TFileTask task;
    {
        std::lock_guard guard(m_taskLock);
        const TTaskEntry* entry = m_readTasks.FindPtr(cancel->taskId);
        // Already gone: the notice still counts as taken.
        if (entry == nullptr) {
            return true;
        }
        task = entry->task;
        m_readTasks.Remove(cancel->taskId);
    }
    if (IProcessorForm* window = ProcessorOf(task)) {
        window->OnPeerCancelSend(task);
    }
    return true;
}

bool TClient::DoCancelReadNotify(TIMBytes in) {
    const auto cancel = ParseIMCancelRead(in);
    if (!cancel) {
        return false;
    }
    Log("CancelReadNotify.  SessionID=" + Signed(cancel->taskId) +
        " From=" + Num(cancel->senderId) + " To=" + Num(cancel->receiverId));
    {
        std::lock_guard guard(m_taskLock);
        const TTaskEntry* entry = m_sendTasks.FindPtr(cancel->taskId);
        // Only a cancel of this user's own send, coming from the peer it went to.
        if (cancel->senderId != OwnId() || entry == nullptr ||
            entry->task.peer != cancel->receiverId) {
            return false;
        }
    }
    m_transfer->CancelSend(cancel->taskId);
    TFileTask task;
    {
        std::lock_guard guard(m_taskLock);
        const TTaskEntry* entry = m_sendTasks.FindPtr(cancel->taskId);
        if (entry == nullptr) {
            return true;
        }
        task = entry->task;
        m_sendTasks.Remove(cancel->taskId);
    }
    if (IProcessorForm* window = ProcessorOf(task)) {
        window->OnPeerCancelRead(task);
    }
    return true;
}

bool TClient::DoFileBlock(TIMBytes in) {
    const auto block = ParseIMFileBlock(in);
    if (!block) {
        return false;
    }
    // The block goes to the transfer engine, which asks OnNewBP before it keeps a new receive.
    m_transfer->ReceiveData(block->item.data(), block->item.size());
    WakeTransferTimer();
    return true;
}

void TClient::WakeTransferTimer() {
    PaceTransferTimer(*m_transfer, *m_transferTimer);
}

void TClient::OnTransferTimer() {
    m_transfer->OnTimer();
    PaceTransferTimer(*m_transfer, *m_transferTimer);
}

void TClient::OnSendBlock(uint32_t taskId, uint32_t peer, const uint8_t* data, size_t length) {
    {
        std::lock_guard guard(m_taskLock);
        const TTaskEntry* send = m_sendTasks.FindPtr(taskId);
        const TTaskEntry* read = m_readTasks.FindPtr(taskId);
        // A block goes out only for a known task and its own peer: a send task, or a receive the
        // user accepted under the same task id.
        const bool known = (send != nullptr && send->task.peer == peer) ||
                           (read != nullptr && read->accepted && read->task.peer == peer);
        // A task cancelled meanwhile sends nothing.
        if (!known) {
            return;
        }
    }
    TIMFileBlock block;
    block.item.assign(data, data + length);
    // Sent after the lock is let go, as this can run on a sending thread.
    SendPayload(peer, BuildIMFileBlock(block));
}

void TClient::OnSendProgress(uint32_t taskId, uint32_t bytesDone, uint32_t bytesPerSecond) {
    std::lock_guard guard(m_taskLock);
    if (TTaskEntry* entry = m_sendTasks.FindPtr(taskId)) {
        // The window hears of progress with the task lock held.
        entry->task.bytesDone = bytesDone;
        if (IProcessorForm* window = ProcessorOf(entry->task)) {
            window->OnSendFileProgress(entry->task, bytesPerSecond);
        }
    }
}

void TClient::OnReadProgress(uint32_t taskId, uint32_t bytesDone, uint32_t bytesPerSecond) {
    std::lock_guard guard(m_taskLock);
    if (TTaskEntry* entry = m_readTasks.FindPtr(taskId)) {
        entry->task.bytesDone = bytesDone;
        if (IProcessorForm* window = ProcessorOf(entry->task)) {
            window->OnReadFileProgress(entry->task, bytesPerSecond);
        }
    }
}

void TClient::OnSendComplete(uint32_t taskId, TSendTaskState state) {
    Log("DoSendComplete.  TaskID=" + Signed(taskId) +
        " AState=" + std::to_string(static_cast<int>(state)));
    TFileTask task;
    {
        std::lock_guard guard(m_taskLock);
        const TTaskEntry* entry = m_sendTasks.FindPtr(taskId);
        if (entry == nullptr) {
            return;
        }
        task = entry->task;
        // A finished send shows its whole size; either way the task leaves the table.
        if (state == TSendTaskState::Done) {
            task.bytesDone = task.fileSize;
        }
        m_sendTasks.Remove(taskId);
    }
    if (IProcessorForm* window = ProcessorOf(task)) {
        if (state == TSendTaskState::Done) {
            window->OnSendFileDone(task);
        } else {
            window->OnSendFileFailed(task);
        }
    }
}

std::optional<uint32_t> TClient::OnNewBP(uint32_t taskId, uint32_t fileSize) {
    Log("OnNewBP.  TaskID=" + Num(taskId) + " TaskSize=" + Signed(fileSize));
    std::lock_guard guard(m_taskLock);
    const TTaskEntry* entry = m_readTasks.FindPtr(taskId);
    // Only a receive this user accepted, of the size that was offered.
    if (entry == nullptr || !entry->accepted || entry->task.fileSize != fileSize) {
        return std::nullopt;
    }
    if (IProcessorForm* window = ProcessorOf(entry->task)) {
        window->OnReadFileStarted(entry->task);
    }
    // The peer returned lets the receive go on; nullopt refuses it.
    return entry->task.peer;
}

void TClient::OnReadBP(uint32_t taskId, TReadTaskState state, const TTransferStream& stream) {
    Log("OnReadBP.  TaskID=" + Num(taskId) + " TaskSize=" + Signed(stream.Size()) +
        " State=" + std::to_string(static_cast<int>(state)));
    TFileTask task;
    {
        std::lock_guard guard(m_taskLock);
        const TTaskEntry* entry = m_readTasks.FindPtr(taskId);
        if (entry == nullptr) {
            return;
        }
        task = entry->task;
        // The task leaves the table whatever the outcome.
        m_readTasks.Remove(taskId);
    }
    if (state != TReadTaskState::Done) {
        if (IProcessorForm* window = ProcessorOf(task)) {
            window->OnReadFileFailed(task);
        }
        return;
    }
    FinishRead(std::move(task), stream);
}

void TClient::FinishRead(TFileTask task, const TTransferStream& stream) {
    task.bytesDone = task.fileSize;
    IProcessorForm* window = ProcessorOf(task);
    if (task.flag == 5) {
        // The bytes are a messenger packet of the peer's: only a payload one user may relay to
        // another, of a size one message can carry, that speaks for the peer who sent it.
        if (stream.Size() < 4 || stream.Size() > kIMMaxPacket) {
            return;
        }
        const auto bytes = stream.ReadAll();
        // A packet naming another sender, or one that cannot be read, is dropped without a log; a
        // good one runs through the same handlers as one from the server.
        if (bytes && IMPayloadSender(*bytes) == task.peer) {
            DispatchPacket(bytes->data(), bytes->size());
        }
        return;
    }
    const std::filesystem::path& folder = m_dataCenter->SysInfo().Path.recvFilesFolder;
    // With no receive folder set, the save fails.
    const auto saved = folder.empty() ? std::nullopt : SaveReceived(stream, folder, task.fileName);
    if (!saved) {
        Log("TClient: a received file could not be saved: " + task.fileName);
        if (window != nullptr) {
            window->OnReadFileFailed(task);
        }
        return;
    }
    // The window gets the path the file was saved under, which may carry a " (n)" suffix.
    task.fileName = saved->string();
    if (window != nullptr) {
        window->OnReadFileDone(task);
    }
}
