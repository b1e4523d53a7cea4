#pragma once

#include "common/uDataStructure.h"
#include "common/uExecutor.h"
#include "common/uLogSink.h"
#include "room/uGiftCatalogue.h"
#include "room/uRoomMessages.h"
#include "room/uRoomProtocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

class IUdpEndpoint;
class ITickClock;
class TPackBuffer;
class TPackUdp;
struct TChatFont;

// Codes of WM_ROOM_NOTIFY (its WParam); the connection posts 2, 7, 9, 14, 15, 18 and 21, the
// room window posts 1 to itself.
constexpr uint8_t RN_SETTINGS_CHANGED = 0;
constexpr uint8_t RN_USER_CHANGED = 1;
constexpr uint8_t RN_SET_ROOM_INFO_RESULT = 2;
constexpr uint8_t RN_ROOM_INFO = 7;
constexpr uint8_t RN_MIC_STATE = 9;
constexpr uint8_t RN_MIC_ORDER = 14;
constexpr uint8_t RN_ENTERED = 15;
constexpr uint8_t RN_GRAB_MIC_RESULT = 18;
constexpr uint8_t RN_PRIVATE_MIC_GRANTED = 21;

// Reasons of WM_ROOM_LEAVE (its WParam). The connection posts kLeaveKeepAliveTimeout; the room
// window posts kLeaveKicked; the others are for other senders.
constexpr uint8_t kLeaveKicked = 0;
constexpr uint8_t kLeaveKeepAliveTimeout = 1;
constexpr uint8_t kLeaveNoCoins = 2;
constexpr uint8_t kLeaveRoomRestarted = 3;
constexpr uint8_t kLeaveLoggedInElsewhere = 4;

// Times of the connection.
constexpr uint32_t kRoomTimerMs = 5000;
constexpr int kRoomLoginTicks = 5;          // a sixth tick without an answer ends the login
constexpr uint32_t kRoomSilenceMs = 300000; // no keep-alive answer for longer: leave
constexpr uint32_t kNewUserChatLockMs = 120000;

// The room window: where the connection's window messages go. Called on the user-interface
// thread in the middle of the connection's work; an implementation posts the message (so it is
// handled after the current packet, as a posted window message is) and does not act inline.
class IRoomNotify {
public:
    virtual ~IRoomNotify() = default;
    // WM_ROOM_NOTIFY: code in WParam, value in LParam.
    virtual void RoomNotify(uint8_t code, int64_t value) = 0;
    // WM_ROOM_LEAVE: reason in WParam.
    virtual void RoomLeave(uint8_t reason) = 0;
};

// A repeating timer on the user-interface thread.
class IRoomTimer {
public:
    virtual ~IRoomTimer() = default;
    // (Re)starts it: the first tick comes intervalMs from now.
    virtual void Start(uint32_t intervalMs) = 0;
    virtual void Stop() = 0;
    virtual bool Running() const = 0;
};
// Makes the connection's timer, which calls `onTick` on every tick.
using TRoomTimerFactory = std::function<std::unique_ptr<IRoomTimer>(std::function<void()> onTick)>;

// What the login tells the room server about this machine.
struct TRoomMachineId {
    uint32_t localIp = 0;  // network byte order
    std::string macText;   // 12 hexadecimal digits
    std::string machineId; // processor identification text
};
TRoomMachineId ThisMachineId();

enum class TRoomState : uint8_t {
    Idle = 0,
    LoggingIn = 1,
    InRoom = 2,
    Failed = 3, // refused or timed out; the room window frees the connection
};

// One public mic slot, or the live mic.
struct TRoomChannel {
    uint32_t relayIp = 0;
    uint16_t relayPort = 0;
    uint32_t streamId = 0;
    uint32_t key = 0;    // the channel key as sent; panels get MediaChannelKey(key, Ticket())
    uint32_t holder = 0; // 0 = free

    friend bool operator==(const TRoomChannel&, const TRoomChannel&) = default;
};

// The own mic from ROOM_CMD_MIC_STATE; read by the room window's mic code.
struct TOwnMicChannel {
    uint32_t streamId = 0;
    uint32_t relayIp = 0;
    uint16_t relayPort = 0;
    int32_t slotIndex = 0;
    uint32_t roomValue = 0;
    uint32_t key = 0;
    bool on = false;

    friend bool operator==(const TOwnMicChannel&, const TOwnMicChannel&) = default;
};

// The live mic holder as ROOM_CMD_MIC_ORDER names him (he need not be in the user table).
struct TLiveMicHolder {
    uint32_t userId = 0;
    std::string nick;
    int32_t panelValue = 0;
    int32_t level = 0;

    friend bool operator==(const TLiveMicHolder&, const TLiveMicHolder&) = default;
};

// One permission entry: actor level a against target level b; c the action bits for actors of
// other roles, d for managers and temporary managers.
struct TPermissionEntry {
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
    int32_t d = 0;

    friend bool operator==(const TPermissionEntry&, const TPermissionEntry&) = default;
};

// One connection to one room server: logs in, keeps the connection alive, holds the room's
// state (room information, users, mic channels, mic order, permission table) and turns the room
// window's actions into room messages after checking the user's state and rights.
//
// Thread: everything runs on the thread that created it, the user-interface thread (datagrams
// and queued packets are handed there). The one caller on another thread, the batch gift
// sender, goes through QueueGiveGift. Do not destroy it from inside OnPacket or a notification.
class TVChatClient {
public:
    struct TDeps {
        // Both required.
        TExecutor uiExecutor;    // hands work to the user-interface thread
        TRoomTimerFactory timer; // the 5000 ms timer
        // Optional; null: an own UDP endpoint over uiExecutor, the system clock, an own random
        // source, this machine's identity.
        IUdpEndpoint* endpoint = nullptr;
        ITickClock* clock = nullptr;
        IRoomRandom* random = nullptr;
        std::function<TRoomMachineId()> machineId;
        // False: no resend thread and no delivery thread; tests run Socket().ResendPending() and
        // Queue().DoCall() themselves.
        bool runThreads = true;
    };
    // A received message for the room window's dispatcher; valid only during the call.
    using TOnPacket = std::function<void(const uint8_t* data, size_t length)>;

    explicit TVChatClient(TDeps deps);
    // Logs out (when logged in), deactivates the socket, then frees the rest.
    ~TVChatClient();
    TVChatClient(const TVChatClient&) = delete;
    TVChatClient& operator=(const TVChatClient&) = delete;

    // ---- Set by the room window after creation ----

    // Every received room message after the connection's own handler (AV messages at once).
    TOnPacket OnPacket;
    void SetNotify(IRoomNotify* target) { m_notify = target; }
    // The window's catalogues; the connection only looks ids up. Null: none.
    void SetCatalogues(const TGiftTable* gifts, const TSealTable* seals);
    // The entry ticket, until the login answer brings its own.
    void SetTicket(uint32_t ticket) { m_ticket = ticket; }
    void SetAudioPresent(bool on) { m_audioPresent = on; }
    void SetVideoPresent(bool on) { m_videoPresent = on; }
    void SetLinkFlag(bool on) { m_linkFlag = on; }
    // The main window's hall server: target of ROOM_CMD_HALL_LOCATE and the one other sender
    // whose location answers count.
    void SetHallServer(uint32_t ip, uint16_t port);
    // The branding's recharge page, linked from the new-user chat refusal.
    void SetRechargeUrl(std::string url) { m_rechargeUrl = std::move(url); }

    // ---- Life and login ----

    // Ignored unless the state is idle. Starts a new session: nothing of the last one stays.
    void RoomLogin(const TLoginParam& param);
    // Only when logged in. Ends the session: its state goes, its servers but the room server
    // are no longer heard.
    void RoomLogout();
    // Frames the payload (command id first) and sends it to the room server; nothing for empty
    // data or while no server is known.
    void SendPacket(const uint8_t* data, size_t length, bool reliable);
    void SendPacketToSecondServer(const uint8_t* data, size_t length, bool reliable);
    void SendKeepAlive();

    // ---- State ----

    bool LoggedIn() const { return m_loggedIn; }
    TRoomState State() const { return m_state; }
    const std::string& ErrorText() const { return m_errorText; }
    const TLoginParam& LoginParam() const { return m_param; }
    uint32_t OwnId() const { return static_cast<uint32_t>(m_param.userId); }
    uint32_t LoginKey() const { return m_session->loginKey; }
    uint32_t Ticket() const { return m_ticket; }
    uint32_t SecondServerIp() const { return m_session->secondIp; }
    uint16_t SecondServerPort() const { return m_session->secondPort; }
    const TRoomInfo& RoomInfo() const { return m_session->roomInfo; }
    int32_t SlotCount() const { return m_session->slotCount; }
    const std::vector<TRoomChannel>& Channels() const { return m_session->channels; }
    const TRoomChannel& LiveMicChannel() const { return m_session->liveMic; }
    const TLiveMicHolder& LiveMicHolder() const { return m_session->liveHolder; }
    const TOwnMicChannel& OwnMicChannel() const { return m_session->ownMic; }
    const std::vector<TRoomMicOrderEntry>& MicOrder() const { return m_session->micOrder; }
    // The last ROOM_CMD_PRIVATE_MIC_ANSWER received, whole (35 bytes), and its fields.
    const std::vector<uint8_t>& PrivateMicGrant() const { return m_session->privateMicGrant; }
    const TRoomPrivateMicAnswer& PrivateMicGrantFields() const {
        return m_session->privateMicFields;
    }
    // Mic state of the user whose state changed last, before the change.
    uint8_t PreviousMicState() const { return m_session->previousMicState; }
    uint32_t LastActivity() const { return m_session->lastActivity; }
    uint32_t LastKeepAliveTime() const { return m_session->lastKeepAlive; }
    uint32_t LoginTime() const { return m_session->loginTime; }
    // Zero until the first of each was sent.
    uint32_t LastChatTime() const { return m_session->lastChat.value_or(0); }
    uint32_t LastGiftTime() const { return m_session->lastGift.value_or(0); }
    uint32_t LastGrabTime() const { return m_session->lastGrab.value_or(0); }
    bool AudioPresent() const { return m_audioPresent; }
    bool VideoPresent() const { return m_videoPresent; }
    bool LinkFlag() const { return m_linkFlag; }
    // The user table in arrival order (records owned by the connection).
    const THashList<TRoomUser>& Users() const { return m_session->users; }
    const std::unordered_map<std::string, TPermissionEntry>& Permissions() const {
        return m_session->permissions;
    }

    // ---- Lookups (nothing while not logged in) ----

    const TRoomUser* FindUser(uint32_t id) const;
    const TRoomUser* GetOwnUser() const;
    // The same for the room window's changes to a record's local fields.
    TRoomUser* FindUser(uint32_t id);
    TRoomUser* GetOwnUser();
    std::string GetUserDisplayName(uint32_t id, bool withId) const;
    // Right n of a user; false for no user.
    static bool HasRight(const TRoomUser* user, int n);
    static uint32_t SetRightBit(uint32_t rights, int n, bool on);
    // Whether the actor may do action 1..9 to the target, by the permission table.
    bool CanActOn(uint32_t actor, uint32_t target, int action) const;
    std::optional<TGift> GetGift(int32_t giftId) const;
    // The level of a user in the permission table's keys.
    static int32_t PermissionLevel(const TRoomUser& user);

    void RemoveUser(uint32_t id);
    void ClearChannels();
    void ClearPermissionTable();

    // ---- Requests ----
    // Texts: empty when the message was sent, otherwise why not, for the user. Booleans: true
    // when the message was sent.

    [[nodiscard]] std::string GrabMic();
    [[nodiscard]] std::string OpenPrivateMic(uint8_t kind);
    [[nodiscard]] std::string RequestHallMic();
    [[nodiscard]] bool ReleaseMic();
    [[nodiscard]] std::string RecvPrivateMic(uint32_t user);
    [[nodiscard]] bool AnswerPrivateMic(uint32_t user, bool allow);
    [[nodiscard]] bool DropPrivateMicUser(uint32_t user, uint8_t code);
    [[nodiscard]] std::string AnswerVideoChat(uint32_t user, uint8_t answer);
    // publicFlag: 1 public line, 0 whisper to the target (kind 3: the large-loudspeaker flag).
    [[nodiscard]] std::string SendChat(uint32_t target, std::string_view text, uint8_t publicFlag,
                                       uint8_t extra, uint8_t kind, const TChatFont& font);
    [[nodiscard]] bool SetSalutatory(std::string_view text);
    [[nodiscard]] bool KickUser(uint32_t user, int32_t kind);
    [[nodiscard]] bool SetTempManager(uint32_t user);
    [[nodiscard]] bool UnsetTempManager(uint32_t user);
    [[nodiscard]] bool CancelMic(uint32_t user);
    [[nodiscard]] bool PrepareMic(uint32_t user);
    [[nodiscard]] bool AddToMicOrder(uint32_t user);
    [[nodiscard]] bool AddMicTime(uint32_t user);
    [[nodiscard]] bool ForbidSpeaker(uint32_t user);
    [[nodiscard]] std::string SetUserFlags(uint32_t user, const std::array<uint8_t, 10>& flags);
    [[nodiscard]] bool SetRoomInfo(const TRoomInfo& info);
    // An empty new digest leaves the password unchanged; a new one becomes the login
    // parameters' digest once the message went out.
    [[nodiscard]] bool ChangeUserInfo(std::string_view nick, std::string_view newDigest,
                                      std::string_view sex, std::string_view age,
                                      bool locationVisible, bool hidden);
    [[nodiscard]] std::string Acclaim(uint32_t user);
    // Sends nothing and answers no text for a count of 0 or less.
    [[nodiscard]] std::string GiveGift(uint32_t user, int32_t giftId, int32_t count,
                                       std::string_view greeting, uint8_t kind);
    [[nodiscard]] std::string GiveSeal(uint32_t user, int32_t sealId, uint8_t value);
    [[nodiscard]] std::string CancelSeal(uint32_t user, int32_t sealId, uint8_t value);
    [[nodiscard]] bool SetNoGiftMsg(uint32_t ownId, bool on);
    [[nodiscard]] bool RequestGiftBox();
    [[nodiscard]] bool ExchangeGifts();
    [[nodiscard]] bool ExchangeTick(int64_t points);
    [[nodiscard]] bool AddManager(uint32_t user, uint8_t list);
    [[nodiscard]] bool RemoveManager(uint32_t user, uint8_t list);
    [[nodiscard]] bool RequestManagers(uint8_t list);
    [[nodiscard]] bool RequestPopularity();
    [[nodiscard]] bool RequestUserIP(uint32_t user);
    [[nodiscard]] bool LockRoom(bool lock);
    [[nodiscard]] std::string ClearDropIpList();
    [[nodiscard]] std::string ClearDropList();
    [[nodiscard]] bool RequestLocation(uint32_t valueA, uint32_t ip);
    [[nodiscard]] bool ThrowDice();
    [[nodiscard]] bool RequestUserList();
    [[nodiscard]] bool RequestMicOrder();
    [[nodiscard]] bool RequestGiftBanner();
    [[nodiscard]] bool RequestAnnouncement();

    // GiveGift from any thread: runs on the user-interface thread, which then gets the text
    // through `done`. False when the hand-over was refused; `done` does not run when the
    // connection is gone by then.
    [[nodiscard]] bool QueueGiveGift(uint32_t user, int32_t giftId, int32_t count,
                                     std::string greeting, uint8_t kind,
                                     std::function<void(const std::string& text)> done);
    // QueueGiveGift as a value that another thread may keep and call, also after this
    // connection is gone (then it gives nothing and `done` does not run).
    using TGiftQueue =
        std::function<bool(uint32_t user, int32_t giftId, int32_t count, std::string greeting,
                           uint8_t kind, std::function<void(const std::string& text)> done)>;
    [[nodiscard]] TGiftQueue GiftQueue() const;

    // ---- The pieces underneath (tests step them by hand) ----

    TPackUdp& Socket() { return *m_socket; }
    TPackBuffer& Queue() { return *m_queue; }
    uint16_t LocalPort() const;

private:
    // What one login holds. A login and a logout start it afresh, so nothing of the last session
    // (its second server, mics, permissions, users) outlives it.
    struct TSession {
        uint32_t loginKey = 0;
        uint32_t secondIp = 0;
        uint16_t secondPort = 0; // 0 until ROOM_CMD_SECOND_SERVER
        uint32_t lastActivity = 0;
        int tickCount = 0;
        int32_t slotCount = 0;
        std::vector<TRoomChannel> channels;
        TRoomChannel liveMic;
        TRoomInfo roomInfo;
        TOwnMicChannel ownMic;
        std::optional<uint32_t> lastChat;
        std::optional<uint32_t> lastGift;
        std::optional<uint32_t> lastGrab;
        THashList<TRoomUser> users{256};
        // Keyed by the decimal text "1" a "00" b.
        std::unordered_map<std::string, TPermissionEntry> permissions;
        std::vector<uint8_t> privateMicGrant;
        TRoomPrivateMicAnswer privateMicFields;
        TLiveMicHolder liveHolder;
        uint8_t previousMicState = 0;
        uint32_t lastKeepAlive = 0;
        uint32_t loginTime = 0;
        std::vector<TRoomMicOrderEntry> micOrder;
    };

    void OnTimer();
    void OnDatagram(uint32_t ip, uint16_t port, const uint8_t* data, size_t length);
    // The socket's accept rule: the room server, the second server and the hall server.
    bool FromOurServers(uint32_t ip, uint16_t port) const;
    // What counts of a datagram from them: the hall server answers only the location request.
    bool Counts(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) const;
    void Dispatch(const uint8_t* data, size_t length);
    void PassToWindow(const uint8_t* data, size_t length);
    void Notify(uint8_t code, int64_t value);

    // The handler of a message that passed the table; why it was dropped, or empty when taken.
    std::string_view Take(uint32_t id, std::span<const uint8_t> msg);
    // Parses a message that passed the table and hands it to `handler`, which tells whether it
    // took it: why the message was dropped, or empty when taken.
    template <class T, class F> std::string_view TakeWith(std::span<const uint8_t> msg, F handler);
    template <class T>
    std::string_view Take(std::span<const uint8_t> msg, bool (TVChatClient::*handler)(const T&));

    // Handlers: true when they took the message, false when it does not apply (an answer no
    // request waits for, a user not in the room, another user's account).
    bool OnLoginAnswer(const TRoomLoginAns& ans);
    bool OnUsersIn(const TRoomUsersIn& in);
    bool OnUserState(const TRoomUserState& m);
    bool OnSealChange(const TRoomSealChange& m);
    bool OnMicOrder(const TRoomMicOrder& m);
    bool OnMicState(const TRoomMicState& m);
    bool OnGrabMicAnswer(const TRoomGrabMicAns& m);
    bool OnPrivateMicAnswer(const TRoomPrivateMicAnswer& m, std::span<const uint8_t> msg);
    bool OnSetRoomInfoAnswer(const TRoomSetRoomInfoAns& m);
    bool OnRoomInfo(const TRoomRoomInfo& m);
    bool OnAccount(const TRoomAccount& m);
    bool OnRightsUpdate(const TRoomRightsUpdate& m);
    bool OnSecondServer(const TRoomSecondServer& m);
    bool OnPermissionTable(const TRoomPermissionTable& m);
    bool OnKeepAliveAnswer(const TRoomKeepAliveAns& m);

    // Sends a built message (command id first) the way the command table says. False when it
    // did not go out (no server known, the socket refused it).
    bool Send(const std::vector<uint8_t>& payload);
    bool SendFramed(uint32_t ip, uint16_t port, const uint8_t* data, size_t length, bool reliable);
    TRoomHead Head() const;
    TRoomUser* Record(uint32_t id);
    bool InMicOrder(uint32_t user) const;
    bool HoldsPublicSlot(uint32_t user) const;
    bool SendManage(uint8_t sub, uint32_t target, int32_t value);
    bool SinceLess(const std::optional<uint32_t>& last, uint32_t intervalMs) const;
    uint32_t Now() const;
    void CheckThread() const;

    TExecutor m_uiExecutor;
    ITickClock& m_clock;
    std::unique_ptr<IRoomRandom> m_ownRandom;
    IRoomRandom& m_random;
    std::function<TRoomMachineId()> m_machineId;
    const std::thread::id m_owner;

    // Declared in this order so that the socket goes before its endpoint and the queue first.
    std::unique_ptr<IUdpEndpoint> m_ownEndpoint;
    std::unique_ptr<TPackUdp> m_socket;
    std::unique_ptr<TPackBuffer> m_queue;
    std::unique_ptr<IRoomTimer> m_timer;

    bool m_loggedIn = false;
    TLoginParam m_param;
    TRoomState m_state = TRoomState::Idle;
    std::string m_errorText;
    std::unique_ptr<TSession> m_session; // never null
    // Set by the room window; they outlive sessions.
    uint32_t m_hallIp = 0;
    uint16_t m_hallPort = 0;
    const TGiftTable* m_gifts = nullptr;
    const TSealTable* m_seals = nullptr;
    IRoomNotify* m_notify = nullptr;
    uint32_t m_ticket = 0;
    bool m_audioPresent = false;
    bool m_videoPresent = false;
    bool m_linkFlag = false;
    std::string m_rechargeUrl;
    uint32_t m_droppedDatagrams = 0;
    TDropLog m_drops{"TVChatClient"}; // messages no handler took

    // Cleared by the destructor, so that hand-overs still queued find the connection gone.
    std::shared_ptr<TVChatClient*> m_alive;
};

// The permission table's key text of actor level a and target level b: "1" a "00" b.
std::string PermissionKey(int32_t actorLevel, int32_t targetLevel);
// The lines of a permission table, each "a|b|c|d" in decimal, with or without a "|" after the last
// field and with blanks around the numbers. Blank lines are skipped; a line that is not four
// decimal integers is dropped alone.
std::vector<TPermissionEntry> ParsePermissionLines(std::string_view text);
