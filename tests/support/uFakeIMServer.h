#pragma once

#include "support/uFakeServerLink.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A messenger (chat) server on 127.0.0.1 for tests and for the local service. It writes and
// reads the messenger messages from the protocol's layout tables on its own (never through the
// client's codec) over TFakeServerLink, which does the reliable framing. Texts are UTF-8 here and
// GBK on the wire.
//
// What it does with a request from a client:
//   100 login         -> 101 (refused with the account's refusal, or 1 for an unknown user or a
//                        wrong digest); on success the watchers of the user get 213 (online)
//   102 logout        -> the watchers get 213 (offline)
//   103 login report  -> recorded
//   700 handshake     -> 701 with the online count
//   201 user info     -> 202 with the account's version, level and detail text (known users)
//   203 set info      -> the lines are merged into the detail text, 204 with the new version; a
//                        UserPass line becomes the account's digest instead (nobody is shown
//                        it), and the account as it now stands goes to the account hook
//   210 reg state     -> the sender watches those users; 213 at once for each of them online
//   216 set state     -> the watchers get 213 (a hidden user shows as offline)
//   220 find user     -> 221 with his entry (an empty entry for an unknown number)
//   222 online users  -> 223, one page of online users
//   224 search        -> 225, one page of users of that sex and city
//   230 get setting   -> 231 with the account's setting text
//   232 save setting  -> the text is kept, 233 with the save answer
//   240 get offline   -> every payload kept for the user while he was offline, in order
//   300 friend list   -> 301, then 213 for each friend online
//   302 add friend    -> by the target's ValidateType: 0 both become friends and the requester
//                        gets 303 result 2; 2 the requester gets 303 result 0; else the request
//                        goes on to the target (kept until he logs in when he is offline)
// State notices (213) go to the users who registered for a user and to those who have him as a
// friend.
//   303 add answer    -> accepted: both become friends; the answer goes on to the requester
//   304 delete friend -> the friend leaves the sender's list
//   502 relay         -> the payload goes to the target when he is online, or is kept for his
//                        240 when the store flag is set
// Requests other than a login from an address that is not logged in, or with another session,
// are recorded and otherwise ignored. Answers go out as reliable messages, relayed payloads as
// their envelope says.
//
// Its own receive thread; every public operation may be called from any thread.
class TFakeIMServer {
public:
    struct TAccount {
        uint32_t userId = 0;
        std::string digest;  // the login must carry it (32 hexadecimal digits); empty: any
        uint8_t refusal = 0; // non-zero: the login is refused with this result
        std::string detail;  // Name=Value lines (NickName, FaceIndex, ValidateType, Sex, City...)
        uint32_t version = 1;
        uint8_t level = 0;
        // The state block a login starts with; byte 0 is the online state.
        std::array<uint8_t, 21> state{};
        std::string setting; // the user setting text
        std::vector<uint32_t> friends;
        uint8_t experience = 0;
        double expiry = 0; // date-time
    };
    struct TMessage {
        uint32_t ip = 0;
        uint16_t port = 0;
        std::vector<uint8_t> data;
        bool reliable = false;
    };
    struct TAddress {
        uint32_t ip = 0;
        uint16_t port = 0;
    };

    // Any free ports, or `firstPort` and the next one.
    explicit TFakeIMServer(uint16_t firstPort = 0);
    ~TFakeIMServer();
    TFakeIMServer(const TFakeIMServer&) = delete;
    TFakeIMServer& operator=(const TFakeIMServer&) = delete;

    // 127.0.0.1 in network byte order; the bound port (0 when binding failed).
    static uint32_t Loopback();
    uint16_t Port() const;

    void AddAccount(const TAccount& account);
    // The account as it stands now (setting and friends change as clients act).
    std::optional<TAccount> Account(uint32_t userId);
    // The online count of logins and handshakes; by default the number of users logged in.
    void SetOnlineCount(std::optional<uint32_t> count);
    // The value the save answer carries (default 1).
    void SetSaveAnswer(int32_t answer);
    // Silent: requests are still recorded, but nothing goes out, not even acknowledgements.
    void SetSilent(bool on);
    // Called (on the server's thread, outside its lock) with the account after every change of
    // its information by its user.
    void SetOnAccountChanged(std::function<void(const TAccount&)> onChanged);
    // Malformed: every answer and notice goes out one byte short.
    void SetMalformed(bool on);
    // Foreign port: answers and notices go out from another port of this host.
    void SetForeignPort(bool on);

    // The user counts as logged in with this online state without a client of his own (a
    // resident of the local service): he shows in state notices, friend lists and pages, and
    // what is sent to him is dropped. A real login of his replaces it.
    void SetResident(uint32_t userId, uint8_t state);

    // Notices to a logged-in user: a server notice, a state notice about `aboutId`.
    void SendNotice(uint32_t userId, const std::string& text);
    void SendStateNotice(uint32_t userId, uint32_t aboutId, uint8_t state);
    // Any message to a logged-in user, as a reliable message or a plain datagram; false when he
    // is not logged in.
    bool SendToUser(uint32_t userId, const std::vector<uint8_t>& message, bool reliable = true);

    // A user played by a script instead of a client: online from now on (his watchers and
    // friends are told), and every payload relayed to him goes to the script, on the server's
    // receive thread and outside its lock. The script answers through SendToUser.
    using TScript = std::function<void(const std::vector<uint8_t>& payload)>;
    void AddScriptedUser(uint32_t userId, TScript script);
    // Offline again; no call of the script starts after this returns.
    void RemoveScriptedUser(uint32_t userId);
    // The same from another port of this host: what a forger would send.
    bool SendFromSpare(uint32_t userId, const std::vector<uint8_t>& message);

    std::optional<TAddress> ClientOf(uint32_t userId);
    std::vector<TMessage> Received();
    // Received messages with this id.
    std::vector<TMessage> Received(uint32_t id);
    // Waits until at least `count` messages with this id arrived; false after a generous bound.
    bool WaitForReceived(uint32_t id, size_t count);
    size_t AcksReceived() const;

    // The value of a Name=Value line of a detail text (names without regard to case); empty
    // when there is none.
    static std::string DetailValue(const std::string& detail, const std::string& name);

    // The messages as this server writes them (also for tests that inject them by hand).
    static std::vector<uint8_t> LoginAnswer(uint32_t userId, uint32_t session, uint32_t online,
                                            uint8_t experience, double expiry, uint8_t result);
    static std::vector<uint8_t> HandshakeAnswer(uint32_t userId, uint32_t online);
    static std::vector<uint8_t> UserInfoAnswer(uint32_t userId, uint32_t version, uint8_t level,
                                               const std::string& detail);
    static std::vector<uint8_t> SetInfoAnswer(uint32_t version);
    static std::vector<uint8_t> StateNotice(uint32_t userId, const std::array<uint8_t, 21>& state);
    static std::vector<uint8_t> SettingNotice(const std::string& setting);
    static std::vector<uint8_t> SaveAnswer(int32_t answer);
    static std::vector<uint8_t> FriendList(const std::vector<uint32_t>& ids);
    static std::vector<uint8_t> AddFriendRequest(uint32_t from, uint32_t session, uint32_t to,
                                                 const std::string& message);
    static std::vector<uint8_t> AddFriendAnswer(uint32_t answering, uint32_t session,
                                                uint32_t requester, uint8_t result,
                                                const std::string& reply);
    static std::vector<uint8_t> Notice(const std::string& text);
    // A user entry of the search answers, 49 bytes (id 0: an empty place).
    static std::vector<uint8_t> UserEntry(uint32_t userId, const std::string& nick,
                                          const std::string& sex, const std::string& city,
                                          uint8_t validateType, uint32_t face);
    // Relayed payloads as a peer's client writes them.
    static std::vector<uint8_t> Chat(uint32_t from, uint32_t to, double sendTime, uint8_t size,
                                     uint32_t color, uint8_t style, const std::string& fontName,
                                     const std::string& message);
    static std::vector<uint8_t> Invite(uint32_t from, uint32_t to, uint8_t type,
                                       const std::array<uint8_t, 8>& params);
    static std::vector<uint8_t> Relay(uint32_t target, uint8_t store, uint8_t reliable,
                                      const std::vector<uint8_t>& payload);
    // File transfer payloads: the offer (5100), its answer (5102), the cancels of the sender
    // (5104) and of the receiver (5106), and the block message (5150) with a data block {task
    // id, file size, offset, data length, data} or an acknowledgement {task id, offset}.
    static std::vector<uint8_t> FileOffer(uint32_t from, uint32_t to, uint32_t taskId,
                                          const std::string& fileName, uint32_t fileSize,
                                          uint8_t flag);
    static std::vector<uint8_t> FileOfferAnswer(uint32_t offerer, uint32_t answerer,
                                                uint32_t taskId, uint8_t accepted);
    static std::vector<uint8_t> CancelSend(uint32_t sender, uint32_t receiver, uint32_t taskId);
    static std::vector<uint8_t> CancelRead(uint32_t sender, uint32_t receiver, uint32_t taskId);
    static std::vector<uint8_t> FileData(uint32_t taskId, uint32_t fileSize, uint32_t offset,
                                         const std::vector<uint8_t>& data);
    static std::vector<uint8_t> FileAck(uint32_t taskId, uint32_t offset);

private:
    struct TSession {
        uint32_t ip = 0;
        uint16_t port = 0;
        uint32_t session = 0;
        std::array<uint8_t, 21> state{};
    };
    struct TOut {
        uint32_t userId = 0; // 0: to ip:port
        uint32_t ip = 0;
        uint16_t port = 0;
        std::vector<uint8_t> message;
        bool reliable = true;
    };

    void OnMessage(size_t socket, uint32_t ip, uint16_t port, std::vector<uint8_t> message,
                   bool reliable);
    // Works out the answers under the lock; they are sent after it.
    void Handle(uint32_t ip, uint16_t port, const std::vector<uint8_t>& msg,
                std::vector<TOut>& out);
    void HandleLogin(uint32_t ip, uint16_t port, const std::vector<uint8_t>& msg,
                     std::vector<TOut>& out);
    void HandleRelay(uint32_t from, const std::vector<uint8_t>& msg, std::vector<TOut>& out);
    void HandleAddFriend(uint32_t from, const std::vector<uint8_t>& msg, std::vector<TOut>& out);
    void HandleAddFriendAnswer(uint32_t from, const std::vector<uint8_t>& msg,
                               std::vector<TOut>& out);
    // Sends to a user online now, or keeps it for his next 240.
    void Deliver(uint32_t userId, std::vector<uint8_t> message, bool reliable, bool keep,
                 std::vector<TOut>& out);
    void TellWatchers(uint32_t userId, std::vector<TOut>& out);
    void MakeFriends(uint32_t a, uint32_t b);
    uint32_t UserAt(uint32_t ip, uint16_t port) const;
    uint32_t OnlineCountLocked() const;
    std::vector<uint8_t> EntryOf(uint32_t userId) const;
    std::vector<uint8_t> Page(uint32_t answerId, const std::vector<uint32_t>& users) const;
    void SendOut(const std::vector<TOut>& out);

    mutable std::mutex m_lock;
    std::condition_variable m_arrived;
    std::map<uint32_t, TAccount> m_accounts;
    std::map<uint32_t, TSession> m_sessions;           // by user id
    std::map<uint32_t, std::set<uint32_t>> m_watchers; // watched user -> watching users
    std::map<uint32_t, std::vector<std::pair<std::vector<uint8_t>, bool>>> m_offline;
    std::optional<uint32_t> m_onlineCount;
    int32_t m_saveAnswer = 1;
    bool m_silent = false;
    bool m_malformed = false;
    bool m_foreign = false;
    uint32_t m_nextSession = 0x53000001;
    std::vector<TMessage> m_received;
    std::map<uint32_t, TScript> m_scripts;
    std::function<void(const TAccount&)> m_onAccountChanged;
    std::vector<TAccount> m_changedAccounts; // for the hook, after the lock
    // Calls of scripts under way (RemoveScriptedUser waits for them).
    size_t m_scriptCalls = 0;
    std::condition_variable m_scriptsIdle;

    TFakeServerLink m_link;
};
