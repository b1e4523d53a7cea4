#pragma once

#include "common/uBPTranser.h"
#include "common/uChatFont.h"
#include "common/uDataStructure.h"
#include "common/uExecutor.h"
#include "im/uChatFormMng.h"
#include "im/uDateTime.h"
#include "im/uIMProtocol.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class IUdpEndpoint;
class ITickClock;
class ITimer;
class ITimerSource;
class TDataCenter;
class TPackUdp;
struct TPackNode;
namespace im {
class TPackBuffer;
}

// Session states of TClient (3 is not used).
constexpr uint8_t kClientOffline = 0;
constexpr uint8_t kClientLoggingIn = 1;
constexpr uint8_t kClientRefused = 2;
constexpr uint8_t kClientOnline = 4;
constexpr uint8_t kClientCancelled = 5;

constexpr uint32_t kHandshakeMs = 10000;
// Every fifth handshake after a login carries 1 in its last byte.
constexpr uint32_t kHandshakeMarkEvery = 5;
// How long the login loop waits for the login answer, and the logout for the save answer.
constexpr uint32_t kLoginWaitMs = 5000;
constexpr uint32_t kSaveWaitMs = 3000;

// The windows the connection opens itself, made by the messenger main window's factories. Each
// returns the new window registered with the client (null when it cannot make one).
using TChatFormFactory = std::function<IClientForm*(uint32_t peerId)>;
using TUserFormFactory = std::function<IClientForm*(uint32_t userId)>;

// The one messenger session of the program: logs in to the chat server, keeps the session alive,
// builds every request, and turns each received packet into changes of the data store and into
// notifications of the open windows (TChatFormMng).
//
// Thread: the user-interface thread, which created it; SendToServer, SendToUser and
// SendPeerData may run on any thread (they only build and hand the bytes to TPackUdp). Packets
// are accepted only from the chat server that the last Login addressed; relayed payloads only
// when addressed to the own user; a file answer or cancel only from the peer of that transfer,
// and a file block only for a receive this user accepted with that file size. Do not destroy it
// from inside a notification.
//
// Files: the send and read task tables are guarded by the task lock, which a sending thread of
// the transfer also takes (to carry its blocks). Lock order: the transfer's read lock, then the
// task lock. Nothing that takes a transfer lock (starting, cancelling or clearing a transfer) is
// called while the task lock is held, since cancelling a send waits for its thread.
class TClient {
public:
    struct TDeps {
        TExecutor uiExecutor;           // required: hands work to the user-interface thread
        ITimerSource* timers = nullptr; // null: Qt timers
        // Optional; null: an own UDP endpoint, the system clock, local time, ZLog.
        IUdpEndpoint* endpoint = nullptr;
        ITickClock* clock = nullptr;
        std::function<TDateTime()> now;
        std::function<void(std::string_view line)> log;
        // One round of the save wait at logout; null: the connection's own network work for up
        // to 10 ms. Tests move their clock and deliver the answer here.
        std::function<void()> waitRound;
        // False: no resend thread and no delivery thread; tests run Socket().ResendPending() and
        // Queue().DoCall() themselves.
        bool runThreads = true;
    };

    explicit TClient(TDeps deps);
    // Logs out, lets every window go, then frees the rest.
    ~TClient();
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;

    TDataCenter& DataCenter() { return *m_dataCenter; }
    TChatFormMng& FormMng() { return *m_forms; }
    TPackUdp& Socket() { return *m_socket; }
    im::TPackBuffer& Queue() { return *m_queue; }
    TBPTranser& Transfer() { return *m_transfer; }

    // The windows the connection creates: one-to-one chat (mode 0, no owner), user information
    // and chat history.
    void SetChatFormFactory(TChatFormFactory factory) { m_chatFactory = std::move(factory); }
    void SetUserInfoFormFactory(TUserFormFactory factory) { m_infoFactory = std::move(factory); }
    void SetChatHistoryFormFactory(TUserFormFactory factory) {
        m_historyFactory = std::move(factory);
    }

    // ---- State ----
    [[nodiscard]] uint8_t State() const { return m_state; }
    [[nodiscard]] bool Online() const { return m_state == kClientOnline; }
    [[nodiscard]] uint8_t UserLevel() const { return m_userLevel; }
    [[nodiscard]] bool ExperienceAccount() const { return m_experience != 0; }
    [[nodiscard]] TDateTime ExpiryDate() const { return m_expiry; }
    [[nodiscard]] uint32_t OnlineCount() const { return m_onlineCount; }
    [[nodiscard]] bool HiddenLogin() const { return m_hidden; }
    // The chat server the last Login addressed (IPv4 in network byte order).
    [[nodiscard]] uint32_t ServerIp() const { return m_serverIp.load(); }
    [[nodiscard]] uint16_t ServerPort() const { return m_serverPort.load(); }

    // ---- Session ----

    // Only while offline or refused: logs in with the data store's user id and digest.
    void Login(bool hidden);
    // Calls `done` once, from the event loop, with the state when the login is no longer under
    // way, or with State 1 when kLoginWaitMs passed first. False (and `done` is dropped) while
    // another wait is running.
    bool WaitLogin(std::function<void(uint8_t state)> done);
    // Only while logging in: State 5, the endpoint stops.
    void CancelLogin();
    // Closes every other window; online, saves the setting text on the server (a wait of at most
    // kSaveWaitMs that handles nothing but the save answer) and locally, and says goodbye.
    void Logout();
    void ShakeHands();

    // ---- Requests (online only unless said) ----

    void GetUserInfo(uint32_t userId);
    void SetUserInfo(std::string_view detailLines);
    // 0 online, 1 away, 2 hidden: stored in the own record, sent, and told to the windows.
    void SetOnlineState(uint8_t state);
    void SendUserState();
    void RegStateNotify(std::span<const uint32_t> userIds);
    void RegStateNotifyUser(uint32_t userId);
    void RegStateNotifyAll();
    // Caches the user, registers his state and puts him into the stranger group when he is in
    // no group.
    void CheckStranger(uint32_t userId);
    [[nodiscard]] bool IsBlocked(uint32_t userId);
    void FindUser(uint32_t userNumber);
    void GetOnlineUsers();
    // Any state.
    void Search(uint8_t sex, uint8_t age, std::string_view province, std::string_view city);
    void GetUserSetting(); // any state
    void GetFriendList();  // any state
    void GetOfflinePack(); // any state
    // The server's answer value, -1 when none came within kSaveWaitMs, 0 when not online.
    int32_t SaveUserSetting();
    // Only for a user who is not the own one and is in no group, a stranger or blocked.
    void AddFriend(uint32_t userId, std::string_view message);
    void AddFriendValidate(uint32_t requesterId, bool accepted, std::string_view reply);
    void DeleteFriend(uint32_t userId);
    void SendChat(uint32_t peerId, std::string_view message, const TChatFont& font);

    // ---- Files (online only) ----

    // Offers the file to the peer under the task id; the window follows the transfer. `out` is
    // the new send task, or has task id 0 when nothing was offered: not online, no such file, a
    // file of 4 GiB or more, or the id offers already. Flag 0 asks the peer, 1 is taken at once
    // (the pictures of a chat line).
    bool SendFile(IClientForm* window, uint32_t taskId, uint32_t peerId,
                  const std::filesystem::path& file, uint8_t flag, TSendFileTask& out);
    // Answers an offer once; a refused offer is forgotten, an accepted one of 0 bytes is
    // received at once.
    void AnsSendFile(uint32_t taskId, bool accepted);
    // Stops the transfer and tells the peer; false when there is no such task.
    bool CancelSendFile(uint32_t taskId);
    bool CancelReadFile(uint32_t taskId);
    // A copy of the task as the table holds it now.
    [[nodiscard]] std::optional<TSendFileTask> FindSendTask(uint32_t taskId);
    [[nodiscard]] std::optional<TReadFileTask> FindReadTask(uint32_t taskId);
    // The largest file a peer may send without asking ([Messenger] AutoAcceptMax, read at each
    // login).
    void SetAutoAcceptMax(uint32_t bytes) { m_autoAcceptMax = bytes; }
    [[nodiscard]] uint32_t AutoAcceptMax() const { return m_autoAcceptMax; }
    // Any state.
    void Invite(uint32_t peerId, uint8_t type, const std::array<uint8_t, 8>& params);
    void AnsInvite(uint32_t peerId, uint8_t type, bool accepted);
    void EndAVChat(uint32_t peerId);
    // Any state and any thread.
    void SendPeerData(uint32_t peerId, const uint8_t* data, size_t length);
    void SendLoginReport(uint32_t cusId, std::string_view mac, std::string_view localIp);
    // A window is going: it leaves the registry and every file task it follows is dropped (no
    // word to the peers).
    void ClearChatFormData(IClientForm* form);
    // Open a window through its factory; information is shown modally.
    void ShowUserInfo(uint32_t userId);
    void ShowChatHistory(uint32_t userId);

    // ---- Sending (any thread) ----

    // To the chat server, with the tag check on. The message number of a reliable message,
    // else 0.
    uint16_t SendToServer(const uint8_t* data, size_t length, bool reliable);
    // Wraps the payload in IM_CMD_RELAY to the target.
    void SendToUser(uint32_t targetId, const uint8_t* payload, size_t length, bool store,
                    bool reliable);

    // ---- Receiving ----

    // One received packet: dispatched by its id to its handler after the table's length rule;
    // a packet no handler takes is dropped (logged once per message name).
    void DispatchPacket(const uint8_t* data, size_t length);

private:
    using THandler = bool (TClient::*)(TIMBytes in);
    // A file task with what only the connection needs: whether the offer was answered, and for
    // a receive whether it was accepted.
    struct TTaskEntry {
        TFileTask task;
        bool answered = false;
        bool accepted = false;
    };
    struct THandlerEntry {
        uint32_t id;
        THandler handler;
    };
    static const THandlerEntry kHandlers[];
    class TInbox;

    void OnUdpReceive(uint32_t ip, uint16_t port, const uint8_t* data, size_t length);
    void OnPacket(const uint8_t* data, size_t length, const TPackNode& node);
    [[nodiscard]] bool FromChatServer(uint32_t ip, uint16_t port) const;
    // FromChatServer, logging the first stranger.
    bool AcceptSender(uint32_t ip, uint16_t port);
    void Log(std::string_view line) const;
    void LogDrop(uint32_t id);
    void SetState(uint8_t state);
    void FinishLoginWait();
    void OnHandshakeTimer();
    // The 100 ms rounds of the file transfers run while a transfer is under way.
    void WakeTransferTimer();
    void OnTransferTimer();
    void StopEndpoint();
    void Send(const std::vector<uint8_t>& message);
    void SendPayload(uint32_t targetId, const std::vector<uint8_t>& payload);
    [[nodiscard]] uint32_t OwnId() const;
    [[nodiscard]] uint32_t Session() const;
    [[nodiscard]] bool AddressedToMe(uint32_t toId) const { return toId == OwnId(); }
    void CheckThread() const;

    bool DoLoginAns(TIMBytes in);
    bool DoGetUserInfoAns(TIMBytes in);
    bool DoSetUserInfoAns(TIMBytes in);
    bool DoUserStateNotify(TIMBytes in);
    bool DoFindUserAns(TIMBytes in);
    bool DoOnlineUsersAns(TIMBytes in);
    bool DoSearchAns(TIMBytes in);
    bool DoUserSettingNotify(TIMBytes in);
    bool DoSaveUserSettingAns(TIMBytes in);
    bool DoFriendListNotify(TIMBytes in);
    bool DoAddFriend(TIMBytes in);
    bool DoAddFriendValidate(TIMBytes in);
    bool DoShakeHands(TIMBytes in);
    bool DoChatMessage(TIMBytes in);
    bool DoSendFileReq(TIMBytes in);
    bool DoSendFileAns(TIMBytes in);
    bool DoCancelSendNotify(TIMBytes in);
    bool DoCancelReadNotify(TIMBytes in);
    bool DoFileBlock(TIMBytes in);
    // The transfer's events.
    void OnSendBlock(uint32_t taskId, uint32_t peer, const uint8_t* data, size_t length);
    void OnSendProgress(uint32_t taskId, uint32_t bytesDone, uint32_t bytesPerSecond);
    void OnReadProgress(uint32_t taskId, uint32_t bytesDone, uint32_t bytesPerSecond);
    void OnSendComplete(uint32_t taskId, TSendTaskState state);
    std::optional<uint32_t> OnNewBP(uint32_t taskId, uint32_t fileSize);
    void OnReadBP(uint32_t taskId, TReadTaskState state, const TTransferStream& stream);
    // A finished receive: saved into RecvFiles (or dispatched, for flag 5) and told.
    void FinishRead(TFileTask task, const TTransferStream& stream);
    // Every file task the window follows (null: every task) leaves its table, then its transfer
    // stops; no word to the peers.
    void DropFileTasks(const IClientForm* window);
    bool DoInvite(TIMBytes in);
    bool DoInviteAns(TIMBytes in);
    bool DoEndAVChatNotify(TIMBytes in);
    bool DoPeerData(TIMBytes in);
    bool DoServerNotice(TIMBytes in);

    TExecutor m_uiExecutor;
    std::unique_ptr<TInbox> m_inbox;
    std::unique_ptr<ITimerSource> m_ownTimers;
    ITimerSource& m_timers;
    ITickClock& m_clock;
    std::function<TDateTime()> m_now;
    std::function<void(std::string_view)> m_log;
    std::function<void()> m_waitRound;
    const std::thread::id m_owner;

    std::unique_ptr<TDataCenter> m_dataCenter;
    std::unique_ptr<IUdpEndpoint> m_ownEndpoint;
    std::unique_ptr<TPackUdp> m_socket;
    std::unique_ptr<im::TPackBuffer> m_queue;
    std::unique_ptr<TChatFormMng> m_forms;
    std::unique_ptr<ITimer> m_handshakeTimer;
    std::unique_ptr<ITimer> m_loginTimer;
    // Freed before the endpoint: its sending threads carry their blocks through it.
    std::unique_ptr<TBPTranser> m_transfer;
    std::unique_ptr<ITimer> m_transferTimer;
    // Guards both task tables. Lock order: the transfer's read lock, then this one; never a
    // transfer lock while this one is held. Re-entrant: a window told under it may ask the
    // connection again.
    std::recursive_mutex m_taskLock;
    THashList<TTaskEntry> m_sendTasks{256};
    THashList<TTaskEntry> m_readTasks{256};
    uint32_t m_autoAcceptMax = 0;

    TChatFormFactory m_chatFactory;
    TUserFormFactory m_infoFactory;
    TUserFormFactory m_historyFactory;

    uint8_t m_state = kClientOffline;
    uint32_t m_handshakeCount = 0;
    int32_t m_saveAnswer = 0;
    bool m_hidden = false;
    bool m_loggingOut = false;
    bool m_saving = false;
    uint8_t m_userLevel = 0;
    uint8_t m_experience = 0;
    TDateTime m_expiry = 0;
    uint32_t m_onlineCount = 0;
    std::function<void(uint8_t)> m_loginDone;
    // Read by the senders on any thread; set by Login.
    std::atomic<uint32_t> m_serverIp{0};
    std::atomic<uint16_t> m_serverPort{0};
    std::atomic<uint32_t> m_ownId{0};
    std::atomic<uint32_t> m_session{0};
    std::set<uint32_t> m_dropsLogged;
    std::atomic<bool> m_foreignLogged{false}; // the accept rule may run on a receive thread
    std::shared_ptr<TClient*> m_alive;        // posted work checks it
};
