/*
 * A fake chat server for tests. Every message the link hands over is recorded under m_lock and
 * then, unless the server is silent, handled: the handler edits the accounts, sessions, watcher
 * sets and offline queues, and collects its answers as TOut entries. SendOut delivers those
 * entries only after the lock is released, either to a client address over the link or to a
 * scripted user's callback. Test switches can silence the server, cut the last byte off every sent
 * message, or send from the link's second socket. The static builders write each message of the
 * protocol, byte by byte, for both the server and the tests.
 */
#include "support/uFakeIMServer.h"

#include "common/uByteStream.h"
#include "common/uGbk.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>

namespace {

// Message ids, from the protocol's table.
constexpr uint32_t kLogin = 100;
constexpr uint32_t kLoginAns = 101;
constexpr uint32_t kLogout = 102;
constexpr uint32_t kLoginReport = 103;
constexpr uint32_t kGetUserInfo = 201;
constexpr uint32_t kGetUserInfoAns = 202;
constexpr uint32_t kSetUserInfo = 203;
constexpr uint32_t kSetUserInfoAns = 204;
constexpr uint32_t kRegState = 210;
constexpr uint32_t kStateNotify = 213;
constexpr uint32_t kSetState = 216;
constexpr uint32_t kFindUser = 220;
constexpr uint32_t kFindUserAns = 221;
constexpr uint32_t kOnlineUsers = 222;
constexpr uint32_t kOnlineUsersAns = 223;
constexpr uint32_t kSearch = 224;
constexpr uint32_t kSearchAns = 225;
constexpr uint32_t kGetSetting = 230;
constexpr uint32_t kSettingNotify = 231;
constexpr uint32_t kSaveSetting = 232;
constexpr uint32_t kSaveSettingAns = 233;
constexpr uint32_t kGetOffline = 240;
constexpr uint32_t kGetFriends = 300;
constexpr uint32_t kFriendList = 301;
constexpr uint32_t kAddFriend = 302;
constexpr uint32_t kAddFriendAns = 303;
constexpr uint32_t kDeleteFriend = 304;
constexpr uint32_t kRelay = 502;
constexpr uint32_t kHandshake = 700;
constexpr uint32_t kHandshakeAns = 701;
constexpr uint32_t kChat = 5000;
constexpr uint32_t kFileOffer = 5100;
constexpr uint32_t kFileOfferAns = 5102;
constexpr uint32_t kCancelSend = 5104;
constexpr uint32_t kCancelRead = 5106;
constexpr uint32_t kFileBlock = 5150;
constexpr uint32_t kInvite = 5200;
constexpr uint32_t kNotice = 10000;

// Search and online-list answers always carry this many entries; Page pads with empty entries and
// drops any users past this count.
constexpr size_t kPageEntries = 12;
// The settings window's line with the digest of a new password.
constexpr const char* kUserPass = "UserPass";
constexpr uint8_t kOffline = 3;
constexpr uint8_t kHidden = 2;

// The cast through unsigned char keeps bytes of multibyte GBK or UTF-8 text from reaching toupper
// as negative values.
std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// The value of the first Name=Value line of that name (names without regard to case).
std::string DetailValue(const std::string& detail, const std::string& name) {
    // Lines may end in \r, \n or both; the empty piece between \r and \n has no '=' and is passed
    // over. For "NickName=A\r\nCity=B" and "city", this returns "B". A missing name and a present
    // empty value both give an empty string.
    size_t pos = 0;
    while (pos < detail.size()) {
        size_t end = detail.find_first_of("\r\n", pos);
        if (end == std::string::npos) {
            end = detail.size();
        }
        const std::string line = detail.substr(pos, end - pos);
        const size_t eq = line.find('=');
        if (eq != std::string::npos && Upper(line.substr(0, eq)) == Upper(name)) {
            return line.substr(eq + 1);
        }
        // Steps past the separator; for the last line end equals the size, so the loop stops.
        pos = end + 1;
    }
    return {};
}

// The lines of `changes` replace those of the same name; new names are appended. A UserPass
// line is not detail: it is left out.
std::string MergeDetail(const std::string& detail, const std::string& changes) {
    // Example: detail "NickName=A\r\nCity=B" merged with "city=C\r\nFaceIndex=3" gives
    // "NickName=A\r\ncity=C\r\nFaceIndex=3\r\n". A replaced line takes the change's spelling of
    // the name, empty lines are dropped, and the result always ends each line with \r\n.
    std::vector<std::string> lines;
    auto split = [](const std::string& text) {
        std::vector<std::string> out;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find_first_of("\r\n", pos);
            if (end == std::string::npos) {
                end = text.size();
            }
            if (end > pos) {
                out.push_back(text.substr(pos, end - pos));
            }
            pos = end + 1;
        }
        return out;
    };
    lines = split(detail);
    for (const std::string& change : split(changes)) {
        // A change without '=' uses its whole text as the name, because find returns npos and
        // substr then takes everything.
        const std::string name = Upper(change.substr(0, change.find('=')));
        if (name == Upper(kUserPass)) {
            continue;
        }
        auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return Upper(l.substr(0, l.find('='))) == name;
        });
        if (it != lines.end()) {
            *it = change;
        } else {
            lines.push_back(change);
        }
    }
    std::string out;
    for (const std::string& line : lines) {
        out += line + "\r\n";
    }
    return out;
}

// Only plain decimal digits count: any other character, a sign included, gives 0, and so does
// empty text.
uint32_t Number(const std::string& text) {
    uint32_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    return v;
}

} // namespace

// Exposes the file-local parser so tests can read values from a detail text the same way the
// server does.
std::string TFakeIMServer::DetailValue(const std::string& detail, const std::string& name) {
    return ::DetailValue(detail, name);
}

uint32_t TFakeIMServer::Loopback() {
    return TFakeServerLink::Loopback();
}

// Every message the link receives is passed to OnMessage, which both records it and answers it.
TFakeIMServer::TFakeIMServer(uint16_t firstPort)
    : m_link(2, 1, 110000, firstPort) {
    m_link.Start(
        [this](size_t socket, uint32_t ip, uint16_t port, std::vector<uint8_t> message,
               bool reliable) { OnMessage(socket, ip, port, std::move(message), reliable); });
}

TFakeIMServer::~TFakeIMServer() {
    m_link.Stop();
}

uint16_t TFakeIMServer::Port() const {
    // 0 when the link could not open its sockets.
    return m_link.Ok() ? m_link.Port(0) : 0;
}

void TFakeIMServer::AddAccount(const TAccount& account) {
    std::lock_guard guard(m_lock);
    m_accounts[account.userId] = account;
}

std::optional<TFakeIMServer::TAccount> TFakeIMServer::Account(uint32_t userId) {
    std::lock_guard guard(m_lock);
    const auto it = m_accounts.find(userId);
    if (it == m_accounts.end()) {
        return std::nullopt;
    }
    return it->second;
}

void TFakeIMServer::SetOnlineCount(std::optional<uint32_t> count) {
    std::lock_guard guard(m_lock);
    m_onlineCount = count;
}

void TFakeIMServer::SetSaveAnswer(int32_t answer) {
    std::lock_guard guard(m_lock);
    m_saveAnswer = answer;
}

// Besides dropping answers (Handle and SendOut both check the flag), a silent server also stops
// the link's acknowledgements, so a client sees no sign of life at all. The flag is set under the
// lock and the link is called outside it.
void TFakeIMServer::SetSilent(bool on) {
    {
        std::lock_guard guard(m_lock);
        m_silent = on;
    }
    m_link.SetAcknowledging(!on);
}

void TFakeIMServer::SetMalformed(bool on) {
    std::lock_guard guard(m_lock);
    m_malformed = on;
}

void TFakeIMServer::SetForeignPort(bool on) {
    std::lock_guard guard(m_lock);
    m_foreign = on;
}

// A resident has a session with address 0:0. He therefore shows in online lists and state notices,
// but SendOut skips port 0, so anything sent to him is dropped. Because his session exists,
// Deliver never queues it offline either.
void TFakeIMServer::SetResident(uint32_t userId, uint8_t state) {
    std::vector<TOut> out;
    {
        std::lock_guard guard(m_lock);
        TSession& session = m_sessions[userId];
        session.ip = 0;
        session.port = 0;
        session.session = m_nextSession++;
        session.state.fill(0);
        session.state[0] = state;
        // Notices are only collected under the lock; SendOut takes m_lock itself, so it must run
        // after the guard is released.
        TellWatchers(userId, out);
    }
    SendOut(out);
}

void TFakeIMServer::SendNotice(uint32_t userId, const std::string& text) {
    // A user with no session and no script gets nothing, and the notice is not queued.
    SendOut({{userId, 0, 0, Notice(text), true}});
}

void TFakeIMServer::SendStateNotice(uint32_t userId, uint32_t aboutId, uint8_t state) {
    // Only the first byte of the state block is set; the other twenty stay zero.
    std::array<uint8_t, 21> block{};
    block[0] = state;
    SendOut({{userId, 0, 0, StateNotice(aboutId, block), true}});
}

bool TFakeIMServer::SendToUser(uint32_t userId, const std::vector<uint8_t>& message,
                               bool reliable) {
    // True whenever a session exists, even for a resident, whose message SendOut then drops.
    if (!ClientOf(userId)) {
        return false;
    }
    SendOut({{userId, 0, 0, message, reliable}});
    return true;
}

// Any earlier session is replaced by a fresh online one at address 0:0. SendOut checks scripts
// before sessions, so everything addressed to this user goes to the script instead of the link.
void TFakeIMServer::AddScriptedUser(uint32_t userId, TScript script) {
    std::vector<TOut> out;
    {
        std::lock_guard guard(m_lock);
        m_scripts[userId] = std::move(script);
        TSession& session = m_sessions[userId];
        session = TSession{};
        session.session = m_nextSession++;
        session.state[0] = 0; // online
        TellWatchers(userId, out);
    }
    SendOut(out);
}

void TFakeIMServer::RemoveScriptedUser(uint32_t userId) {
    std::vector<TOut> out;
    {
        std::unique_lock guard(m_lock);
        m_scripts.erase(userId);
        m_sessions.erase(userId);
        TellWatchers(userId, out);
        // Waits until every script call already collected by SendOut has finished. After this
        // returns, the script is never called again. Calling this from inside a script never
        // returns, since that call itself is counted in m_scriptCalls.
        m_scriptsIdle.wait(guard, [this] { return m_scriptCalls == 0; });
    }
    SendOut(out);
}

bool TFakeIMServer::SendFromSpare(uint32_t userId, const std::vector<uint8_t>& message) {
    // Goes straight through the link's socket 1, bypassing the silent, malformed and foreign
    // switches; nothing is recorded.
    const auto to = ClientOf(userId);
    if (!to) {
        return false;
    }
    m_link.Send(1, to->ip, to->port, message, true);
    return true;
}

std::optional<TFakeIMServer::TAddress> TFakeIMServer::ClientOf(uint32_t userId) {
    std::lock_guard guard(m_lock);
    const auto it = m_sessions.find(userId);
    if (it == m_sessions.end()) {
        return std::nullopt;
    }
    return TAddress{it->second.ip, it->second.port};
}

std::vector<TFakeIMServer::TMessage> TFakeIMServer::Received() {
    std::lock_guard guard(m_lock);
    return m_received;
}

std::vector<TFakeIMServer::TMessage> TFakeIMServer::Received(uint32_t id) {
    std::lock_guard guard(m_lock);
    std::vector<TMessage> out;
    for (const TMessage& m : m_received) {
        // The first four bytes of a message are its id; shorter messages match no id.
        if (m.data.size() >= 4 && GetU32(m.data.data()) == id) {
            out.push_back(m);
        }
    }
    return out;
}

bool TFakeIMServer::WaitForReceived(uint32_t id, size_t count) {
    std::unique_lock guard(m_lock);
    // OnMessage notifies after each recorded message; the wait gives up after 20 seconds.
    return m_arrived.wait_for(guard, std::chrono::seconds(20), [&] {
        return static_cast<size_t>(
                   std::count_if(m_received.begin(), m_received.end(), [id](const TMessage& m) {
                       return m.data.size() >= 4 && GetU32(m.data.data()) == id;
                   })) >= count;
    });
}

size_t TFakeIMServer::AcksReceived() const {
    return m_link.AcksReceived();
}

// ---- receiving ----

void TFakeIMServer::OnMessage(size_t, uint32_t ip, uint16_t port, std::vector<uint8_t> message,
                              bool reliable) {
    // Messages are recorded even when silent, so tests can still see what the client sent.
    std::vector<TOut> out;
    std::vector<TAccount> changed;
    std::function<void(const TAccount&)> onChanged;
    {
        std::lock_guard guard(m_lock);
        m_received.push_back({ip, port, message, reliable});
        if (!m_silent) {
            Handle(ip, port, message, out);
        }
        // The changed accounts are taken out under the lock and the hook runs outside it, so the
        // hook may call back into the server.
        changed.swap(m_changedAccounts);
        onChanged = m_onAccountChanged;
    }
    // The hook first: whoever the answer reaches finds the change everywhere.
    for (const TAccount& account : changed) {
        // Entries are only queued while a hook is set, so onChanged is never empty here.
        onChanged(account);
    }
    m_arrived.notify_all();
    SendOut(out);
}

void TFakeIMServer::SetOnAccountChanged(std::function<void(const TAccount&)> onChanged) {
    std::lock_guard guard(m_lock);
    m_onAccountChanged = std::move(onChanged);
}

uint32_t TFakeIMServer::UserAt(uint32_t ip, uint16_t port) const {
    // Linear scan under the caller's lock; 0 means the address has no session, so its requests,
    // other than login, are ignored.
    for (const auto& [user, session] : m_sessions) {
        if (session.ip == ip && session.port == port) {
            return user;
        }
    }
    return 0;
}

uint32_t TFakeIMServer::OnlineCountLocked() const {
    // The count set by SetOnlineCount, or otherwise every session, residents and scripted users
    // included.
    return m_onlineCount.value_or(static_cast<uint32_t>(m_sessions.size()));
}

void TFakeIMServer::Handle(uint32_t ip, uint16_t port, const std::vector<uint8_t>& msg,
                           std::vector<TOut>& out) {
    // Requests that fail a size or session check are dropped without any answer, just as for
    // unknown senders.
    if (msg.size() < 4) {
        return;
    }
    const uint32_t id = GetU32(msg.data());
    if (id == kLogin) {
        HandleLogin(ip, port, msg, out);
        return;
    }
    // Login is the only request taken from an address that has no session.
    const uint32_t user = UserAt(ip, port);
    if (user == 0) {
        return;
    }
    TSession& session = m_sessions[user];
    TAccount& account = m_accounts[user];
    const auto toSender = [&](std::vector<uint8_t> answer) {
        out.push_back({0, ip, port, std::move(answer), true});
    };
    // Where a request carries the session, it must be this login's.
    const auto sessionAt = [&](size_t offset) {
        return msg.size() >= offset + 4 && GetU32(msg.data() + offset) == session.session;
    };
    switch (id) {
        case kLogout:
            if (msg.size() == 12 && sessionAt(8)) {
                m_sessions.erase(user);
                TellWatchers(user, out);
            }
            break;
        case kLoginReport:
            break;
        case kHandshake:
            // Only the length is checked; the handshake needs no session.
            if (msg.size() == 43) {
                toSender(HandshakeAnswer(user, OnlineCountLocked()));
            }
            break;
        case kGetUserInfo:
            // The user asked about is at offset 8 and the session at 12; an unknown user gets no
            // answer.
            if (msg.size() == 20 && sessionAt(12)) {
                const auto it = m_accounts.find(GetU32(msg.data() + 8));
                if (it != m_accounts.end()) {
                    toSender(UserInfoAnswer(it->first, it->second.version, it->second.level,
                                            it->second.detail));
                }
            }
            break;
        case kSetUserInfo:
            // The 16-bit length at offset 12 must match exactly the GBK text that follows. The
            // version goes up on every accepted change, even one that alters nothing.
            if (msg.size() >= 14 && sessionAt(8) && msg.size() == 14u + GetU16(msg.data() + 12)) {
                const std::string changes = GbkToUtf8(std::string(msg.begin() + 14, msg.end()));
                account.detail = MergeDetail(account.detail, changes);
                // The password digest from the UserPass line becomes the one logins are checked
                // against; MergeDetail keeps that line out of the detail.
                if (const std::string digest = DetailValue(changes, kUserPass); !digest.empty()) {
                    account.digest = digest;
                }
                ++account.version;
                toSender(SetInfoAnswer(account.version));
                if (m_onAccountChanged) {
                    m_changedAccounts.push_back(account);
                }
            }
            break;
        case kRegState:
            // A 16-bit count at offset 8 followed by that many 4-byte ids; a count of 2 needs
            // exactly 18 bytes. Watches are recorded even for ids with no account.
            if (msg.size() >= 10 && msg.size() == 10u + 4u * GetU16(msg.data() + 8)) {
                const uint16_t count = GetU16(msg.data() + 8);
                for (uint16_t i = 0; i < count; ++i) {
                    const uint32_t watched = GetU32(msg.data() + 10 + 4 * i);
                    m_watchers[watched].insert(user);
                    const auto it = m_sessions.find(watched);
                    // Each watched user who is online and not hidden is reported at once; the rest
                    // are reported later through TellWatchers.
                    if (it != m_sessions.end() && it->second.state[0] != kHidden) {
                        toSender(StateNotice(watched, it->second.state));
                    }
                }
            }
            break;
        case kSetState:
            if (msg.size() == 33 && sessionAt(8)) {
                // The 21-byte state block at offset 12 replaces the session's state; TellWatchers
                // shows a hidden state as offline.
                std::copy_n(msg.begin() + 12, 21, session.state.begin());
                TellWatchers(user, out);
            }
            break;
        case kFindUser:
            if (msg.size() == 16 && sessionAt(8)) {
                TByteWriter w;
                w.U32(kFindUserAns);
                w.Bytes(EntryOf(GetU32(msg.data() + 12)));
                toSender(w.Take());
            }
            break;
        case kOnlineUsers:
            // No session field here: the sender gets the other sessions that are not hidden, at
            // most one page.
            if (msg.size() == 8) {
                std::vector<uint32_t> users;
                for (const auto& [other, s] : m_sessions) {
                    if (other != user && s.state[0] != kHidden) {
                        users.push_back(other);
                    }
                }
                toSender(Page(kOnlineUsersAns, users));
            }
            break;
        case kSearch:
            // The session is at offset 4 and the sex byte at 13; the province field is read and
            // ignored, then the city field follows. Sex 1 only matches "男", sex 2 only "女", any
            // other value matches all; an empty city matches every city.
            if (msg.size() == 37 && sessionAt(4)) {
                const uint8_t sex = msg[13];
                TByteReader fields(msg);
                fields.Skip(14);
                fields.GbkField(10); // province: every account here is in one
                const std::string city = fields.GbkField(10);
                std::vector<uint32_t> users;
                for (const auto& [other, a] : m_accounts) {
                    const std::string otherSex = DetailValue(a.detail, "Sex");
                    if (other == user || (sex == 1 && otherSex != "男") ||
                        (sex == 2 && otherSex != "女") ||
                        (!city.empty() && DetailValue(a.detail, "City") != city)) {
                        continue;
                    }
                    users.push_back(other);
                }
                toSender(Page(kSearchAns, users));
            }
            break;
        case kGetSetting:
            if (msg.size() == 12 && sessionAt(8)) {
                toSender(SettingNotice(account.setting));
            }
            break;
        case kSaveSetting:
            if (msg.size() >= 14 && sessionAt(8) && msg.size() == 14u + GetU16(msg.data() + 12)) {
                account.setting = GbkToUtf8(std::string(msg.begin() + 14, msg.end()));
                // The answer code is whatever SetSaveAnswer last set.
                toSender(SaveAnswer(m_saveAnswer));
            }
            break;
        case kGetOffline:
            if (msg.size() == 12 && sessionAt(8)) {
                // Queued payloads go to the asking address in the order they were stored; the
                // queue is then emptied.
                for (auto& [payload, reliable] : m_offline[user]) {
                    out.push_back({0, ip, port, std::move(payload), reliable});
                }
                m_offline.erase(user);
            }
            break;
        case kGetFriends:
            if (msg.size() == 12 && sessionAt(8)) {
                // The list is sent first and then the state of each friend who is online and not
                // hidden.
                toSender(FriendList(account.friends));
                // Then where each of them is, as the client has no other way to know yet.
                for (const uint32_t friendId : account.friends) {
                    const auto it = m_sessions.find(friendId);
                    if (it != m_sessions.end() && it->second.state[0] != kHidden) {
                        toSender(StateNotice(friendId, it->second.state));
                    }
                }
            }
            break;
        case kAddFriend:
            if (msg.size() == 117 && sessionAt(8)) {
                HandleAddFriend(user, msg, out);
            }
            break;
        case kAddFriendAns:
            if (msg.size() == 118 && sessionAt(8)) {
                HandleAddFriendAnswer(user, msg, out);
            }
            break;
        case kDeleteFriend:
            // The friend id is at offset 8 and the session at 12. Only the sender's own list is
            // changed; the other side keeps him as a friend.
            if (msg.size() == 16 && sessionAt(12)) {
                std::erase(account.friends, GetU32(msg.data() + 8));
            }
            break;
        case kRelay:
            // There is no session check: any logged-in address may relay.
            HandleRelay(user, msg, out);
            break;
        default:
            break;
    }
}

void TFakeIMServer::HandleLogin(uint32_t ip, uint16_t port, const std::vector<uint8_t>& msg,
                                std::vector<TOut>& out) {
    // Layout: id, user at 4, digest length at 8, a 32-byte digest field at 9. The length is capped
    // at 32. Digests are compared without regard to case, and an account with an empty digest
    // accepts any.
    if (msg.size() != 42) {
        return;
    }
    TByteReader r(msg);
    r.Skip(4);
    const uint32_t user = r.U32();
    const uint8_t digestLen = std::min<uint8_t>(r.U8(), 32);
    const std::string digest = r.String(32).substr(0, digestLen);
    const auto it = m_accounts.find(user);
    uint8_t result = 0;
    if (it == m_accounts.end() ||
        (!it->second.digest.empty() && Upper(it->second.digest) != Upper(digest))) {
        // Result 1 means an unknown user or a wrong digest; otherwise the account's refusal code,
        // when non-zero, is sent back instead.
        result = 1;
    } else if (it->second.refusal != 0) {
        result = it->second.refusal;
    }
    if (result != 0) {
        out.push_back({0, ip, port, LoginAnswer(user, 0, 0, 0, 0, result), true});
        return;
    }
    const TAccount& account = it->second;
    // A second login of the same user replaces the first.
    TSession& session = m_sessions[user];
    session.ip = ip;
    session.port = port;
    session.session = m_nextSession++;
    session.state = account.state;
    out.push_back({0, ip, port,
                   LoginAnswer(user, session.session, OnlineCountLocked(), account.experience,
                               account.expiry, 0),
                   true});
    TellWatchers(user, out);
}

void TFakeIMServer::HandleRelay(uint32_t, const std::vector<uint8_t>& msg, std::vector<TOut>& out) {
    // Layout: target at 4, store flag at 8, reliable flag at 9, 16-bit payload length at 10,
    // payload from 12. Only the payload is forwarded, so the target receives the inner message as
    // is.
    if (msg.size() < 12 || msg.size() != 12u + GetU16(msg.data() + 10)) {
        return;
    }
    const uint32_t target = GetU32(msg.data() + 4);
    const bool store = msg[8] != 0;
    const bool reliable = msg[9] != 0;
    Deliver(target, std::vector<uint8_t>(msg.begin() + 12, msg.end()), reliable, store, out);
}

void TFakeIMServer::HandleAddFriend(uint32_t from, const std::vector<uint8_t>& msg,
                                    std::vector<TOut>& out) {
    // The target's ValidateType decides. With 0 both become friends at once and the requester gets
    // result 2; with 2 the request is refused with result 0. Any other value forwards the request
    // to the target, and it is stored if he is offline.
    const uint32_t target = GetU32(msg.data() + 12);
    const auto it = m_accounts.find(target);
    if (it == m_accounts.end() || target == from) {
        return;
    }
    const uint32_t validate = Number(DetailValue(it->second.detail, "ValidateType"));
    if (validate == 0) {
        MakeFriends(from, target);
        Deliver(from, AddFriendAnswer(target, 0, from, 2, ""), true, true, out);
    } else if (validate == 2) {
        Deliver(from, AddFriendAnswer(target, 0, from, 0, ""), true, true, out);
    } else {
        Deliver(target, msg, true, true, out);
    }
}

void TFakeIMServer::HandleAddFriendAnswer(uint32_t from, const std::vector<uint8_t>& msg,
                                          std::vector<TOut>& out) {
    const uint32_t requester = GetU32(msg.data() + 12);
    // The answering id at offset 4 must be the sender's own id; the requester is at 12, and byte
    // 16 equal to 1 accepts the request.
    if (GetU32(msg.data() + 4) != from || m_accounts.count(requester) == 0) {
        return;
    }
    if (msg[16] == 1) {
        MakeFriends(from, requester);
    }
    Deliver(requester, msg, true, true, out);
}

// With a session, the message is routed by user id in SendOut (script, address, or dropped for a
// resident). Without one it is queued only when keep is set, and is otherwise lost.
void TFakeIMServer::Deliver(uint32_t userId, std::vector<uint8_t> message, bool reliable, bool keep,
                            std::vector<TOut>& out) {
    if (m_sessions.count(userId) != 0) {
        out.push_back({userId, 0, 0, std::move(message), reliable});
    } else if (keep) {
        m_offline[userId].emplace_back(std::move(message), reliable);
    }
}

void TFakeIMServer::TellWatchers(uint32_t userId, std::vector<TOut>& out) {
    // A user with no session is reported as offline with the rest of the block zeroed; a hidden
    // user is also shown as offline.
    std::array<uint8_t, 21> state{};
    state[0] = kOffline;
    const auto it = m_sessions.find(userId);
    if (it != m_sessions.end()) {
        state = it->second.state;
        if (state[0] == kHidden) {
            state[0] = kOffline;
        }
    }
    // Those who asked, and those who have him as a friend.
    std::set<uint32_t> watchers = m_watchers[userId];
    for (const auto& [owner, account] : m_accounts) {
        if (std::find(account.friends.begin(), account.friends.end(), userId) !=
            account.friends.end()) {
            watchers.insert(owner);
        }
    }
    for (const uint32_t watcher : watchers) {
        // Only watchers with a session are told, and never the user about himself.
        if (m_sessions.count(watcher) != 0 && watcher != userId) {
            out.push_back({watcher, 0, 0, StateNotice(userId, state), true});
        }
    }
}

void TFakeIMServer::MakeFriends(uint32_t a, uint32_t b) {
    // Each side is added to the other's list at most once; operator[] creates an empty account for
    // an unknown id.
    auto add = [this](uint32_t owner, uint32_t other) {
        auto& list = m_accounts[owner].friends;
        if (std::find(list.begin(), list.end(), other) == list.end()) {
            list.push_back(other);
        }
    };
    add(a, b);
    add(b, a);
}

// An unknown id gives the same empty entry that pads a page.
std::vector<uint8_t> TFakeIMServer::EntryOf(uint32_t userId) const {
    const auto it = m_accounts.find(userId);
    if (it == m_accounts.end()) {
        return UserEntry(0, "", "", "", 0, 0);
    }
    const std::string& d = it->second.detail;
    return UserEntry(userId, DetailValue(d, "NickName"), DetailValue(d, "Sex"),
                     DetailValue(d, "City"),
                     static_cast<uint8_t>(Number(DetailValue(d, "ValidateType"))),
                     Number(DetailValue(d, "FaceIndex")));
}

std::vector<uint8_t> TFakeIMServer::Page(uint32_t answerId,
                                         const std::vector<uint32_t>& users) const {
    TByteWriter w;
    w.U32(answerId);
    for (size_t i = 0; i < kPageEntries; ++i) {
        w.Bytes(i < users.size() ? EntryOf(users[i]) : UserEntry(0, "", "", "", 0, 0));
    }
    return w.Take();
}

// The TOut pointers stay valid because out outlives this call. A silent server sends nothing,
// scripts included.
void TFakeIMServer::SendOut(const std::vector<TOut>& out) {
    bool malformed = false;
    bool foreign = false;
    std::vector<std::pair<TAddress, const TOut*>> targets;
    std::vector<std::pair<TScript, const TOut*>> scripted;
    {
        std::lock_guard guard(m_lock);
        if (m_silent) {
            return;
        }
        malformed = m_malformed;
        foreign = m_foreign;
        for (const TOut& o : out) {
            if (o.userId == 0) {
                targets.push_back({{o.ip, o.port}, &o});
                continue;
            }
            if (const auto script = m_scripts.find(o.userId); script != m_scripts.end()) {
                scripted.push_back({script->second, &o});
                ++m_scriptCalls;
                continue;
            }
            const auto it = m_sessions.find(o.userId);
            // A session with port 0, such as a resident's, is never sent to.
            if (it != m_sessions.end() && it->second.port != 0) {
                targets.push_back({{it->second.ip, it->second.port}, &o});
            }
        }
    }
    for (const auto& [to, o] : targets) {
        std::vector<uint8_t> message = o->message;
        // The malformed switch cuts one byte only from link messages; scripts always get the
        // message whole.
        if (malformed && !message.empty()) {
            message.pop_back();
        }
        m_link.Send(foreign ? 1 : 0, to.ip, to.port, message, o->reliable);
    }
    // Scripts run outside the lock, so they may call back into the server. Each finished call
    // lowers the count and wakes RemoveScriptedUser.
    for (const auto& [script, o] : scripted) {
        script(o->message);
        {
            std::lock_guard guard(m_lock);
            --m_scriptCalls;
        }
        m_scriptsIdle.notify_all();
    }
}

// ---- the messages ----

std::vector<uint8_t> TFakeIMServer::LoginAnswer(uint32_t userId, uint32_t session, uint32_t online,
                                                uint8_t experience, double expiry, uint8_t result) {
    TByteWriter w;
    w.U32(kLoginAns);
    w.U32(userId);
    w.U32(session);
    w.U8(0); // offset 12, not read by the client
    w.U32(online);
    w.U8(experience);
    // The double is stored bit for bit as a 64-bit value.
    w.U64(std::bit_cast<uint64_t>(expiry));
    w.U8(result);
    return w.Take();
}

std::vector<uint8_t> TFakeIMServer::HandshakeAnswer(uint32_t userId, uint32_t online) {
    TByteWriter w;
    w.U32(kHandshakeAns);
    w.U32(userId);
    w.U32(online);
    return w.Take();
}

std::vector<uint8_t> TFakeIMServer::UserInfoAnswer(uint32_t userId, uint32_t version, uint8_t level,
                                                   const std::string& detail) {
    // The length field is the GBK byte count, kept to its low 16 bits.
    const std::string gbk = Utf8ToGbk(detail);
    TByteWriter w;
    w.U32(kGetUserInfoAns);
    w.U32(0);
    w.U32(userId);
    w.U32(version);
    w.U16(static_cast<uint16_t>(gbk.size()));
    w.U8(level);
    w.Bytes(gbk);
    return w.Take();
}

std::vector<uint8_t> TFakeIMServer::SetInfoAnswer(uint32_t version) {
    TByteWriter w;
    w.U32(kSetUserInfoAns);
    w.U32(version);
    return w.Take();
}

std::vector<uint8_t> TFakeIMServer::StateNotice(uint32_t userId,
                                                const std::array<uint8_t, 21>& state) {
    TByteWriter w;
    w.U32(kStateNotify);
    w.U32(userId);
    // The full 21-byte state block follows the user id.
    w.Bytes(state);
    return w.Take();
}

std::vector<uint8_t> TFakeIMServer::SettingNotice(const std::string& setting) {
    const std::string gbk = Utf8ToGbk(setting);
    TByteWriter w;
    w.U32(kSettingNotify);
    w.U32(0);
    w.U16(static_cast<uint16_t>(gbk.size()));
    w.Bytes(gbk);
    return w.Take();
}

std::vector<uint8_t> TFakeIMServer::SaveAnswer(int32_t answer) {
    TByteWriter w;
    w.U32(kSaveSettingAns);
    w.U32(0);
    w.I32(answer);
    return w.Take();
}

std::vector<uint8_t> TFakeIMServer::FriendList(const std::vector<uint32_t>& ids) {
    TByteWriter w;
    w.U32(kFriendList);
    // The count is kept to 16 bits; every id is written regardless.
    w.U16(static_cast<uint16_t>(ids.size()));
    for (const uint32_t id : ids) {
        w.U32(id);
    }
    return w.Take();
}

std::vector<uint8_t> TFakeIMServer::AddFriendRequest(uint32_t from, uint32_t session, uint32_t to,
                                                     const std::string& message) {
    TByteWriter w;
    w.U32(kAddFriend);
    w.U32(from);
    w.U32(session);
    w.U32(to);
    // The message is written as a GBK field 100 bytes wide.
    w.GbkField(message, 100);
    return w.Take();
}

std::vector<uint8_t> TFakeIMServer::AddFriendAnswer(uint32_t answering, uint32_t session,
                                                    uint32_t requester, uint8_t result,
                                                    const std::string& reply) {
    TByteWriter w;
    w.U32(kAddFriendAns);
    w.U32(answering);
    w.U32(session);
    w.U32(requester);
    w.U8(result);
    w.GbkField(reply, 100);
    return w.Take();
}

std::vector<uint8_t> TFakeIMServer::Notice(const std::string& text) {
    const std::string gbk = Utf8ToGbk(text);
    TByteWriter w;
    w.U32(kNotice);
    // Unlike most texts here, the notice's length field is 32 bits.
    w.U32(static_cast<uint32_t>(gbk.size()));
    w.Bytes(gbk);
    return w.Take();
}

std::vector<uint8_t> TFakeIMServer::UserEntry(uint32_t userId, const std::string& nick,
                                              const std::string& sex, const std::string& city,
                                              uint8_t validateType, uint32_t face) {
    TByteWriter w;
    w.U32(userId);
    // Fixed-width GBK fields, padded by GbkField, followed by nine zero bytes, so every entry has
    // the same size.
    w.GbkField(nick, 16);
    w.GbkField(sex, 2);
    w.GbkField(city, 10);
    w.U8(validateType);
    w.U32(face);
    w.Zeros(9);
    return w.Take();
}

std::vector<uint8_t> TFakeIMServer::Chat(uint32_t from, uint32_t to, double sendTime, uint8_t size,
                                         uint32_t color, uint8_t style, const std::string& fontName,
                                         const std::string& message) {
    // The font name and the message travel as one GBK text joined by "?", and the length covers
    // both.
    const std::string text = Utf8ToGbk(fontName) + "?" + Utf8ToGbk(message);
    TByteWriter w;
    w.U32(kChat);
    w.U32(from);
    w.U32(to);
    w.U64(std::bit_cast<uint64_t>(sendTime));
    w.U8(size);
    w.U32(color);
    w.U8(style);
    w.U16(static_cast<uint16_t>(text.size()));
    w.Bytes(text);
    return w.Take();
}

std::vector<uint8_t> TFakeIMServer::Invite(uint32_t from, uint32_t to, uint8_t type,
                                           const std::array<uint8_t, 8>& params) {
    TByteWriter w;
    w.U32(kInvite);
    w.U32(from);
    w.U32(to);
    w.U8(type);
    w.Bytes(params);
    return w.Take();
}

std::vector<uint8_t> TFakeIMServer::Relay(uint32_t target, uint8_t store, uint8_t reliable,
                                          const std::vector<uint8_t>& payload) {
    TByteWriter w;
    w.U32(kRelay);
    w.U32(target);
    w.U8(store);
    w.U8(reliable);
    // The length is the payload's size kept to 16 bits, matching what HandleRelay checks.
    w.U16(static_cast<uint16_t>(payload.size()));
    w.Bytes(payload);
    return w.Take();
}

std::vector<uint8_t> TFakeIMServer::FileOffer(uint32_t from, uint32_t to, uint32_t taskId,
                                              const std::string& fileName, uint32_t fileSize,
                                              uint8_t flag) {
    TByteWriter w;
    w.U32(kFileOffer);
    w.U32(from);
    w.U32(to);
    w.U32(taskId);
    w.GbkField(fileName, 100);
    // The file size follows the 100-byte name field, and the flag comes last.
    w.U32(fileSize);
    w.U8(flag);
    return w.Take();
}

std::vector<uint8_t> TFakeIMServer::FileOfferAnswer(uint32_t offerer, uint32_t answerer,
                                                    uint32_t taskId, uint8_t accepted) {
    TByteWriter w;
    w.U32(kFileOfferAns);
    w.U32(offerer);
    w.U32(answerer);
    w.U32(taskId);
    w.U8(accepted);
    return w.Take();
}

namespace {

// The cancels of both sides share one layout: id, sender, receiver, task id.
std::vector<uint8_t> FileCancel(uint32_t id, uint32_t sender, uint32_t receiver, uint32_t taskId) {
    TByteWriter w;
    w.U32(id);
    w.U32(sender);
    w.U32(receiver);
    w.U32(taskId);
    return w.Take();
}

} // namespace

std::vector<uint8_t> TFakeIMServer::CancelSend(uint32_t sender, uint32_t receiver,
                                               uint32_t taskId) {
    return FileCancel(kCancelSend, sender, receiver, taskId);
}

std::vector<uint8_t> TFakeIMServer::CancelRead(uint32_t sender, uint32_t receiver,
                                               uint32_t taskId) {
    return FileCancel(kCancelRead, sender, receiver, taskId);
}

std::vector<uint8_t> TFakeIMServer::FileData(uint32_t taskId, uint32_t fileSize, uint32_t offset,
                                             const std::vector<uint8_t>& data) {
    TByteWriter w;
    // Data blocks and their acknowledgements share this id; only their layouts differ.
    w.U32(kFileBlock);
    w.U32(taskId);
    w.U32(fileSize);
    w.U32(offset);
    w.U16(static_cast<uint16_t>(data.size()));
    w.Bytes(data);
    return w.Take();
}

std::vector<uint8_t> TFakeIMServer::FileAck(uint32_t taskId, uint32_t offset) {
    // An acknowledgement names just the task and the offset taken, with no length or data.
    TByteWriter w;
    w.U32(kFileBlock);
    w.U32(taskId);
    w.U32(offset);
    return w.Take();
}
