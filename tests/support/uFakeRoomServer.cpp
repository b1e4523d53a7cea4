/*
 * Stands in for a room server in tests, answering a client over a link of three sockets. OnMessage
 * answers two unprefixed hall requests itself; for everything else it strips a leading random
 * 32-bit value, records the message and, under m_lock, passes it to Handle, which changes the
 * shared room state (clients by user id, mic order, live holder, managers, head pictures) and
 * collects outgoing messages in a TOut list. The sends, the loudspeaker callback and the
 * room-block callback all run after the lock is released. The control methods set or read that
 * same state under m_lock, and the static builders lay out each message at fixed byte offsets.
 */
#include "support/uFakeRoomServer.h"

#include "common/uByteStream.h"
#include "common/uGbk.h"
#include "support/uFakeHallServer.h"

#include <algorithm>
#include <cstring>

namespace {

// The link's sockets: the room server, the second server (both read) and a spare one that only
// sends, for forged datagrams.
constexpr size_t kRoomSocket = 0;
// Messages arriving on this socket reach OnMessage with its second flag set, which keeps the two
// hall requests from matching them.
constexpr size_t kSecondSocket = 1;
// Only SendFromSpare writes through this socket.
constexpr size_t kSpareSocket = 2;

// Room ids, from the protocol's tables.
// The hall's entry ticket request (no random prefix in front) and its answer.
constexpr uint32_t kTicketRequest = 2003;
// The answer to kTicketRequest is built inline in OnMessage, not by one of the builders below.
constexpr uint32_t kTicketAnswer = 2004;
constexpr uint32_t kLogin = 1001;
constexpr uint32_t kLoginAns = 1002;
constexpr uint32_t kLogout = 1003;
constexpr uint32_t kKeepAlive = 1004;
constexpr uint32_t kAccount = 1008;
constexpr uint32_t kKeepAliveAns = 1009;
constexpr uint32_t kUsersIn = 1013;
constexpr uint32_t kUserOut = 1014;
constexpr uint32_t kUserState = 1015;
constexpr uint32_t kSealChange = 1017;
constexpr uint32_t kMicOrder = 1023;
constexpr uint32_t kSecondServer = 1027;
constexpr uint32_t kChat = 1042;
constexpr uint32_t kManage = 1051;
constexpr uint32_t kManageNotice = 1052;
constexpr uint32_t kRoomInfoNotice = 1063;
constexpr uint32_t kChangeUserInfo = 1005;
constexpr uint32_t kChangeUserInfoAns = 1006;
constexpr uint32_t kSetRoomInfo = 1061;
constexpr uint32_t kSetRoomInfoAns = 1062;
constexpr uint32_t kAddManager = 1065;
constexpr uint32_t kAddManagerAns = 1066;
constexpr uint32_t kRemoveManager = 1067;
constexpr uint32_t kRemoveManagerAns = 1068;
constexpr uint32_t kGetManagers = 1069;
constexpr uint32_t kManagersList = 1070;
constexpr uint32_t kAcclaim = 1090;
constexpr uint32_t kAcclaimAns = 1091;
constexpr uint32_t kAcclaimNotice = 1092;
constexpr uint32_t kSpeakerAns = 1094;
constexpr uint32_t kSetSalutatory = 3100;
constexpr uint32_t kSalutatory = 3101;
constexpr uint32_t kVoteAns = 5011;
constexpr uint32_t kVoteNotice = 5012;
// A chat kind byte (offset 8 of a chat); sending one costs m_speakerCoins from the sender's coins.
constexpr uint8_t kChatLoudspeaker = 3;
constexpr uint32_t kGetUsers = 1079;
constexpr uint32_t kGetMicOrder = 1080;
constexpr uint32_t kGetAnnouncement = 1082;
constexpr uint32_t kGrabMic = 2031;
constexpr uint32_t kGrabMicAns = 2032;
constexpr uint32_t kReleaseMic = 2033;
constexpr uint32_t kMicState = 2035;
// Sent alone to a client that asks for the live mic while another user holds it.
constexpr uint32_t kHallMicBusy = 20002;
// Mic kinds, read from byte 16 of a grab request and also stored as the user's micState.
constexpr uint8_t kMicKindPublic = 1;
constexpr uint8_t kMicKindLive = 2;
// Written as the first field, at 8, of every mic state message this server sends.
constexpr uint32_t kMicRoomValue = 0x5151;
constexpr uint32_t kAnnouncement = 3102;
constexpr uint32_t kRightsUpdate = 8002;
constexpr uint32_t kPermissionTable = 10018;
constexpr uint32_t kGiveGift = 10002;
constexpr uint32_t kGiveSeal = 10014;
constexpr uint32_t kCancelSeal = 10016;
constexpr uint32_t kGetGiftBanner = 1081;
constexpr uint32_t kNoGiftMsg = 10020;
constexpr uint32_t kGetGiftBox = 10006;
constexpr uint32_t kExchangeGifts = 10008;
constexpr uint32_t kExchangePoints = 10010;
constexpr uint32_t kDice = 1025;
constexpr uint32_t kDiceResult = 1026;
constexpr uint32_t kVolumeNotice = 1054;
constexpr uint32_t kSetUserFlags = 1064;
constexpr uint32_t kGetPopularity = 1071;
constexpr uint32_t kPopularity = 1072;
constexpr uint32_t kLockRoom = 1073;
constexpr uint32_t kLockRoomAns = 1074;
constexpr uint32_t kGetUserIp = 1077;
constexpr uint32_t kUserIp = 1078;
constexpr uint32_t kHeadBlock = 13000;
constexpr uint32_t kHeadList = 13002;
constexpr uint32_t kGetHead = 13003;
// The hall's location request (no random prefix in front); the hall fake writes its answer.
constexpr uint32_t kHallLocate = 30003;
// Manage subs that change the mic order.
constexpr uint8_t kSubCancelMic = 3;
// Sub 5 removes the target from the order and appends it again at the end with slot -1, so it gets
// no channel.
constexpr uint8_t kSubAddToMicOrder = 5;
// Head picture pieces the server streams: at most this many bytes of picture each.
constexpr size_t kHeadPieceBytes = 900;

// The room block; it sits at 37 of the login answer and from 12 of a room info notice.
constexpr size_t kRoomInfoLen = 376;
// One user entry; UsersIn lists them back to back from offset 10.
constexpr size_t kUserEntryLen = 202;
// A login request must be exactly this long, prefix removed, or it is ignored.
constexpr size_t kLoginLen = 204;
// 37 + 376 (room block) = 413 for the user entry, 413 + 202 = 615 for three channels of 14, 615 +
// 42 = 657 for the live channel, 657 + 14 = 671.
constexpr size_t kLoginAnsLen = 671;
// Relay ip 4, port 2, stream id 4 and key 4 bytes, as PutChannel writes them.
constexpr size_t kChannelLen = 14;
// The room password: s[32] at 86 of the login, at 273 of the room's block.
constexpr size_t kLoginRoomPassword = 86;
// The field runs from 273 to 305 (a length byte and 32 places), just before the interval values at
// 310.
constexpr size_t kInfoRoomPassword = 273;
constexpr size_t kRoomPasswordPlaces = 32;
// Login result byte for a room password that does not match; 1 is used for unknown accounts and
// wrong digests.
constexpr uint8_t kWrongRoomPassword = 6;

// A string field: a length byte and `places` bytes of GBK text.
void PutText(std::vector<uint8_t>& buf, size_t offset, const std::string& utf8, size_t places) {
    // The length byte counts GBK bytes, so the text must be converted before it is measured; the
    // caller must leave offset + 1 + places inside buf.
    const std::string gbk = Utf8ToGbkCut(utf8, places);
    // One byte, so the field holds at most 255 bytes of text.
    buf[offset] = static_cast<uint8_t>(gbk.size());
    std::memcpy(buf.data() + offset + 1, gbk.data(), gbk.size());
}

// Low half at p, high half at p + 4, each written by PutU32.
void PutU64(uint8_t* p, uint64_t v) {
    PutU32(p, static_cast<uint32_t>(v));
    PutU32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Fills kChannelLen (14) bytes: ip at 0, port at 4, stream id at 6, key at 10.
void PutChannel(uint8_t* p, const TFakeRoomServer::TChannel& c) {
    PutU32(p, c.relayIp);
    PutU16(p + 4, c.relayPort);
    PutU32(p + 6, c.streamId);
    PutU32(p + 10, c.key);
}

// A zeroed message of the given length with the id in its first 4 bytes; every field a builder
// does not set stays 0.
std::vector<uint8_t> Message(uint32_t id, size_t length) {
    std::vector<uint8_t> m(length, 0);
    PutU32(m.data(), id);
    return m;
}

// A string field's bytes as they travel: its length byte clamped to its places.
std::string GetRaw(const std::vector<uint8_t>& buf, size_t offset, size_t places) {
    // A length byte of 40 in a 32-place field yields only 32 bytes, so a bad length never reads
    // past the field; the bytes are returned unconverted for exact comparison.
    const size_t len = std::min<size_t>(buf[offset], places);
    return std::string(buf.begin() + long(offset) + 1, buf.begin() + long(offset + 1 + len));
}

// A string field's text: its length byte clamped to its places.
std::string GetText(const std::vector<uint8_t>& buf, size_t offset, size_t places) {
    // Same clamp as GetRaw, then converted from GBK to UTF-8.
    const size_t len = std::min<size_t>(buf[offset], places);
    return GbkToUtf8(
        std::string(buf.begin() + long(offset) + 1, buf.begin() + long(offset + 1 + len)));
}

} // namespace

uint32_t TFakeRoomServer::Loopback() {
    return TFakeServerLink::Loopback();
}

TFakeRoomServer::TFakeRoomServer(uint16_t firstPort)
    : m_link(3, 2, 90000, firstPort) {
    // Every message from any socket goes to OnMessage; only the socket's identity as the second
    // server is kept, as a flag.
    m_link.Start(
        [this](size_t socket, uint32_t ip, uint16_t port, std::vector<uint8_t> message,
               bool reliable) { OnMessage(ip, port, message, reliable, socket == kSecondSocket); });
}

TFakeRoomServer::~TFakeRoomServer() {
    // Stopping in the body, before any member is destroyed, means no callback can reach OnMessage
    // while the state it touches is being torn down.
    m_link.Stop();
}

uint16_t TFakeRoomServer::Port() const {
    // 0 stands for a link that failed to open; the other two port getters follow the same rule.
    return m_link.Ok() ? m_link.Port(kRoomSocket) : 0;
}

uint16_t TFakeRoomServer::SecondPort() const {
    return m_link.Ok() ? m_link.Port(kSecondSocket) : 0;
}

uint16_t TFakeRoomServer::SparePort() const {
    return m_link.Ok() ? m_link.Port(kSpareSocket) : 0;
}

void TFakeRoomServer::OnMessage(uint32_t ip, uint16_t port, const std::vector<uint8_t>& framed,
                                bool reliable, bool second) {
    // The hall's location request: {30003, ticket, value A, address}, 16 bytes, reliable, no
    // prefix; the value A this server hands out is the user id.
    if (reliable && !second && framed.size() == 16 && GetU32(framed.data()) == kHallLocate) {
        std::vector<uint8_t> answer;
        {
            std::lock_guard guard(m_lock);
            // A silent server drops the two hall requests before they are recorded, unlike
            // prefixed messages, which are still kept in m_received.
            if (m_silent) {
                return;
            }
            answer = HallLocateAnswer(GetU32(framed.data() + 8), m_location);
        }
        // Sent outside the lock, like every send in this class.
        m_link.Send(kRoomSocket, ip, port, answer, true);
        return;
    }
    // The hall connection's ticket request: {2003, room id}, 8 bytes, reliable, no prefix.
    if (reliable && !second && framed.size() == 8 && GetU32(framed.data()) == kTicketRequest) {
        std::vector<uint8_t> answer;
        {
            std::lock_guard guard(m_lock);
            if (m_silent) {
                return;
            }
            // {2004, text length, ticket, text, 4 bytes}
            const std::string text = "ok";
            // 4 id + 4 length + 4 ticket + text + 4 trailing zero bytes, so "ok" makes an 18-byte
            // answer.
            answer = Message(kTicketAnswer, 16 + text.size());
            PutU32(answer.data() + 4, static_cast<uint32_t>(text.size()));
            // Shares its counter with login tickets, so hall and room tickets never repeat within
            // one server.
            PutU32(answer.data() + 8, m_nextTicket++);
            std::copy(text.begin(), text.end(), answer.begin() + 12);
        }
        m_link.Send(kRoomSocket, ip, port, answer, true);
        return;
    }
    // A random 32-bit value, then the command id.
    if (framed.size() < 8) {
        return;
    }
    TMessage m;
    m.ip = ip;
    m.port = port;
    m.prefix = GetU32(framed.data());
    // Handle and Received work on the bytes after the prefix, so the command id is at data[0] and
    // all offsets there are relative to it.
    m.data.assign(framed.begin() + 4, framed.end());
    m.reliable = reliable;
    m.second = second;
    std::vector<TOut> out;
    std::vector<std::vector<uint8_t>> speakerLines;
    std::function<void(const std::vector<uint8_t>&)> onSpeaker;
    std::vector<std::vector<uint8_t>> roomInfos;
    std::function<void(const std::vector<uint8_t>&)> onRoomInfo;
    {
        std::lock_guard guard(m_lock);
        // Recorded even while silent, so a test can see what a mute server was sent.
        m_received.push_back(m);
        if (!m_silent) {
            Handle(ip, port, m.data, out);
        }
        // Pending loudspeaker lines and room blocks are taken out by swap while the lock is held,
        // and the callbacks are copied, so they can run after the lock is released.
        speakerLines.swap(m_speakerLines);
        onSpeaker = m_onSpeaker;
        roomInfos.swap(m_newRoomInfos);
        onRoomInfo = m_onRoomInfo;
    }
    // The room's new block is known around before the answer says it was taken.
    for (const std::vector<uint8_t>& info : roomInfos) {
        onRoomInfo(info);
    }
    for (const TOut& o : out) {
        m_link.Send(kRoomSocket, o.ip, o.port, o.message, o.reliable);
    }
    for (const std::vector<uint8_t>& line : speakerLines) {
        onSpeaker(line);
    }
}

// A linear search by address; Handle relies on the nullptr result to ignore every message but a
// login from an address that has not logged in.
TFakeRoomServer::TClient* TFakeRoomServer::ClientAt(uint32_t ip, uint16_t port) {
    for (auto& [id, client] : m_clients) {
        if (client.ip == ip && client.port == port) {
            return &client;
        }
    }
    return nullptr;
}

// Residents first, then logged-in clients in id order; takes no lock, as its caller in Handle
// already holds m_lock.
std::vector<TFakeRoomServer::TAccount> TFakeRoomServer::Users() const {
    std::vector<TAccount> users;
    for (const TResident& resident : m_residents) {
        users.push_back(resident.account);
    }
    for (const auto& [id, client] : m_clients) {
        users.push_back(client.account);
    }
    return users;
}

// Only a logged-in sender gets answers; target 0 matches every resident, otherwise only the
// resident with that id replies.
void TFakeRoomServer::ResidentsAnswer(uint32_t sender, uint32_t target,
                                      std::vector<TOut>& out) const {
    const auto client = m_clients.find(sender);
    if (client == m_clients.end()) {
        return;
    }
    for (const TResident& resident : m_residents) {
        if (target == 0 || target == resident.account.userId) {
            // A public line addressed to the sender: everybody sees it, he in his own pane.
            const std::vector<uint8_t> answer =
                Chat(0, resident.account.userId, sender, 1, "宋体|" + resident.reply);
            // Each reply goes to every client, unreliable, like the chat it answers.
            ToAll(answer, false, out);
        }
    }
}

// The holder's nick stays empty when nobody holds the live mic or the holder is no longer logged
// in; panel value and level are always 0 here.
std::vector<uint8_t> TFakeRoomServer::CurrentMicOrder() const {
    std::string holderNick;
    if (const auto it = m_clients.find(m_liveHolder); it != m_clients.end()) {
        holderNick = it->second.account.nick;
    }
    return MicOrder(LiveNow(), m_liveHolder, holderNick, 0, 0, m_micOrder);
}

// Without a relay these are the fixed channels from Slots; with one, all three point at the relay
// and each stream id is shifted, so an offset of 1000 turns 101, 102, 103 into 1101, 1102, 1103.
std::array<TFakeRoomServer::TChannel, 3> TFakeRoomServer::SlotsNow() const {
    std::array<TChannel, 3> slots = Slots();
    if (m_relay) {
        for (TChannel& c : slots) {
            c.relayIp = m_relay->first;
            c.relayPort = m_relay->second;
            c.streamId += m_streamOffset;
        }
    }
    return slots;
}

// Same rule as SlotsNow for the single live channel: with offset 1000, stream 201 becomes 1201.
TFakeRoomServer::TChannel TFakeRoomServer::LiveNow() const {
    TChannel live = Live();
    if (m_relay) {
        live.relayIp = m_relay->first;
        live.relayPort = m_relay->second;
        live.streamId += m_streamOffset;
    }
    return live;
}

// Only channels built after this call use the relay; messages already sent keep the old addresses.
void TFakeRoomServer::SetRelay(uint32_t ip, uint16_t port, uint32_t streamOffset) {
    std::lock_guard guard(m_lock);
    m_relay = {ip, port};
    m_streamOffset = streamOffset;
}

uint32_t TFakeRoomServer::LiveHolder() {
    std::lock_guard guard(m_lock);
    return m_liveHolder;
}

// A grant: the new order and the holder's mic state to everybody, then the channel and the
// answer that the room window reports to the grabber.
void TFakeRoomServer::GrabMic(TClient& client, uint8_t kind, std::vector<TOut>& out) {
    // A user who already holds the live mic or stands in the order gets no answer at all.
    const uint32_t self = client.account.userId;
    const bool queued = m_liveHolder == self ||
                        std::any_of(m_micOrder.begin(), m_micOrder.end(),
                                    [self](const TMicEntry& e) { return e.userId == self; });
    if (queued) {
        return;
    }
    std::optional<TChannel> channel;
    uint8_t slotByte = 0;
    if (kind == kMicKindLive) {
        // A busy live mic is answered only with HallMicBusy; the order and the user's state stay
        // as they were.
        if (m_liveHolder != 0) {
            out.push_back({client.ip, client.port, HallMicBusy(), true});
            return;
        }
        m_liveHolder = self;
        channel = LiveNow();
    } else {
        // Picks the lowest slot below publicMicCount that no entry holds: with two public mics and
        // slots 0 and 1 taken, slot stays -1.
        int32_t slot = -1;
        for (int32_t s = 0; s < m_room.publicMicCount && slot < 0; ++s) {
            const bool taken = std::any_of(m_micOrder.begin(), m_micOrder.end(),
                                           [s](const TMicEntry& e) { return e.slot == s; });
            if (!taken) {
                slot = s;
            }
        }
        // The user is queued even without a free slot; then no channel is set, so only the order
        // and the user state go out, without MicState or a grab answer.
        m_micOrder.push_back({self, slot});
        if (slot >= 0) {
            channel = SlotsNow()[static_cast<size_t>(slot)];
            slotByte = static_cast<uint8_t>(slot);
        }
    }
    // micState takes the kind, 1 or 2, and is what user entries and later user states report.
    client.account.micState = kind;
    // The order of the four messages below is kept: new order to all, channel to the grabber, user
    // state to all, then the grab answer.
    ToAll(CurrentMicOrder(), true, out);
    if (channel) {
        out.push_back(
            {client.ip, client.port, MicState(kMicRoomValue, *channel, true, slotByte), true});
    }
    ToAll(UserState(self, kind, client.account.role, std::nullopt, {}), true, out);
    if (channel) {
        out.push_back({client.ip, client.port, GrabMicAnswer(true), true});
    }
}

// Every logged-in client gets its own copy of message, except the one whose id equals except.
void TFakeRoomServer::ToAll(const std::vector<uint8_t>& message, bool reliable,
                            std::vector<TOut>& out, uint32_t except) const {
    for (const auto& [id, client] : m_clients) {
        if (id != except) {
            out.push_back({client.ip, client.port, message, reliable});
        }
    }
}

void TFakeRoomServer::Drop(uint32_t userId, std::vector<TOut>& out) {
    if (const auto it = m_clients.find(userId); it != m_clients.end()) {
        // Called while the client entry still exists, before the erase below removes it.
        Keep(it->second);
    }
    // An id that is not logged in changes nothing and sends nothing.
    if (m_clients.erase(userId) == 0) {
        return;
    }
    std::erase_if(m_micOrder, [userId](const TMicEntry& e) { return e.userId == userId; });
    if (m_liveHolder == userId) {
        m_liveHolder = 0;
    }
    // The dropped user is already erased, so only the remaining clients get the UserOut.
    ToAll(UserOut(userId), true, out);
}

void TFakeRoomServer::HandleLogin(uint32_t ip, uint16_t port, const std::vector<uint8_t>& msg,
                                  std::vector<TOut>& out) {
    if (msg.size() != kLoginLen) {
        return;
    }
    // The user id sits at 8; 0 asks for a visitor account when a visitor template is set.
    const uint32_t userId = GetU32(msg.data() + 8);
    // The password digest: s[32] at 53.
    const size_t digestLen = std::min<size_t>(msg[53], 32);
    const std::string digest(msg.begin() + 54, msg.begin() + 54 + static_cast<long>(digestLen));
    auto it = m_accounts.find(userId);
    // Each visitor login gets the next id from m_nextVisitor, which SetVisitor starts at the
    // template's id: a template id of 500 gives 500, then 501. The account stays in m_accounts
    // after the visitor leaves.
    if (userId == 0 && m_visitor) {
        TAccount visitor = *m_visitor;
        visitor.userId = m_nextVisitor++;
        it = m_accounts.insert_or_assign(visitor.userId, visitor).first;
    }
    // The block set by a client through 1061 if there is one, else one built from m_room.
    const std::vector<uint8_t> info = RoomInfoNow();
    const std::string roomPassword = GetRaw(info, kInfoRoomPassword, kRoomPasswordPlaces);
    uint8_t result = 0;
    // Checked in order, the first failure wins: unknown account 1, the account's own refusal code,
    // a wrong digest 1 (an empty stored digest accepts any), then the room password.
    if (it == m_accounts.end()) {
        result = 1;
    } else if (it->second.refusal != 0) {
        result = it->second.refusal;
    } else if (!it->second.digest.empty() && it->second.digest != digest) {
        result = 1;
    } else if (!roomPassword.empty() && it->second.userId != GetU32(info.data() + 4) &&
               GetRaw(msg, kLoginRoomPassword, kRoomPasswordPlaces) != roomPassword) {
        result = kWrongRoomPassword;
    }
    if (result != 0) {
        // The refusal carries the requested id, with zero key and ticket and an empty account.
        out.push_back({ip, port,
                       LoginAnswer(userId, 0, result, 0, m_room, TAccount{}, SlotsNow(), LiveNow()),
                       true});
        return;
    }
    TClient client;
    client.ip = ip;
    client.port = port;
    // Keys and tickets come from counters, so each login gets fresh ones.
    client.loginKey = m_nextKey++;
    client.ticket = m_nextTicket++;
    client.account = it->second;
    const uint32_t entered = client.account.userId;
    // Keyed by user id, so a second login with the same id replaces the first client and its
    // address.
    m_clients[entered] = client;
    std::vector<uint8_t> answer = LoginAnswer(entered, client.loginKey, 0, client.ticket, m_room,
                                              client.account, SlotsNow(), LiveNow());
    // Overwrites the block that LoginAnswer built from m_room with the current one, at the same
    // offset 37, so a block set through 1061 is what a new client sees.
    std::copy(info.begin(), info.end(), answer.begin() + 37);
    out.push_back({ip, port, answer, true});
    // Tells the client the port of the second socket, which OnMessage marks as second.
    out.push_back({ip, port, SecondServer(SecondPort()), true});
    if (!m_permissionTable.empty()) {
        out.push_back({ip, port, PermissionTable(m_permissionTable), true});
    }
    // The others learn of the newcomer; the newcomer itself is left out and gets the full list
    // only by asking with 1079.
    ToAll(UsersIn({client.account}), true, out, entered);
    // Lists every owner of a stored head picture, in id order, so the client can ask for each with
    // 13003.
    if (!m_heads.empty()) {
        std::vector<uint32_t> owners;
        for (const auto& [owner, head] : m_heads) {
            owners.push_back(owner);
        }
        out.push_back({ip, port, HeadList(owners), true});
    }
}

void TFakeRoomServer::Handle(uint32_t ip, uint16_t port, const std::vector<uint8_t>& msg,
                             std::vector<TOut>& out) {
    // OnMessage passes on only messages of at least 8 bytes with the 4-byte prefix removed, so the
    // id can be read.
    const uint32_t id = GetU32(msg.data());
    if (id == kLogin) {
        HandleLogin(ip, port, msg, out);
        return;
    }
    // Everything after login needs a client at the sender's address.
    TClient* client = ClientAt(ip, port);
    if (client == nullptr) {
        return;
    }
    const uint32_t self = client->account.userId;
    switch (id) {
        case kLogout:
            Drop(self, out);
            break;
        case kKeepAlive:
            // The answer goes out unreliable, and only while SetKeepAliveAnswers has it on.
            if (m_keepAliveAnswers) {
                out.push_back({ip, port, KeepAliveAnswer(self), false});
            }
            break;
        case kGetUsers:
            out.push_back({ip, port, UsersIn(Users()), true});
            break;
        case kGetMicOrder:
            out.push_back({ip, port, CurrentMicOrder(), true});
            break;
        case kGetAnnouncement:
            out.push_back({ip, port, Announcement(m_announcement), true});
            break;
        case kChat: {
            // 33 bytes of head: kind at 8, target at 23, public flag at 27, text length at 29, as
            // Chat lays them out.
            if (msg.size() < 33) {
                break;
            }
            const uint8_t kind = msg[8];
            const uint32_t target = GetU32(msg.data() + 23);
            const uint8_t publicFlag = msg[27];
            // A loudspeaker costing more than the sender's coins is refused with result 1 and his
            // coins; nothing is relayed.
            if (kind == kChatLoudspeaker && client->account.coins < m_speakerCoins) {
                out.push_back({ip, port, SpeakerAnswer(1, client->account.coins), true});
                break;
            }
            // A private line (kind 0, not public, with a target) goes to the target if logged in
            // and back to the sender; anything else goes to every client, sender included.
            if (kind == 0 && publicFlag == 0 && target != 0) {
                if (const auto it = m_clients.find(target); it != m_clients.end()) {
                    out.push_back({it->second.ip, it->second.port, msg, false});
                }
                out.push_back({ip, port, msg, false});
            } else {
                ToAll(msg, false, out);
            }
            // Residents answer only ordinary chats, loudspeakers included in nothing.
            if (kind == 0) {
                ResidentsAnswer(self, target, out);
            }
            if (kind == kChatLoudspeaker) {
                // Paid after relaying: 10 coins and a cost of 3 leave 7, reported in the answer
                // with result 0.
                client->account.coins -= m_speakerCoins;
                out.push_back({ip, port, SpeakerAnswer(0, client->account.coins), true});
                // Queued only when a callback is set; OnMessage runs it after the sends.
                if (m_onSpeaker) {
                    m_speakerLines.push_back(msg);
                }
            }
            break;
        }
        case kGrabMic:
            // The kind byte at 16 must be public or live; any other length or kind is ignored
            // without an answer.
            if (msg.size() == 17 && (msg[16] == kMicKindPublic || msg[16] == kMicKindLive)) {
                GrabMic(*client, msg[16], out);
            }
            break;
        case kReleaseMic:
            // Release always answers and notifies, even when the user held and queued nothing.
            std::erase_if(m_micOrder, [self](const TMicEntry& e) { return e.userId == self; });
            if (m_liveHolder == self) {
                m_liveHolder = 0;
            }
            client->account.micState = 0;
            ToAll(CurrentMicOrder(), true, out);
            // An off state with an empty channel goes to the releaser only.
            out.push_back({ip, port, MicState(kMicRoomValue, TChannel{}, false, 0), true});
            ToAll(UserState(self, 0, client->account.role, std::nullopt, {}), true, out);
            break;
        case kGiveGift:
        case kGiveSeal:
        case kCancelSeal:
        case kGetGiftBanner:
        case kNoGiftMsg:
        case kGetGiftBox:
        case kExchangeGifts:
        case kExchangePoints:
            (void)HandleGifts(*client, msg, out);
            break;
        case kSetRoomInfo:
            // H16, then the 376-byte block; answered 1062 {0} and told to everybody with 1063.
            if (msg.size() == 16 + kRoomInfoLen) {
                // Kept as is; later logins and RoomInfoBytes return these bytes in place of the
                // block built from m_room.
                m_roomInfo.assign(msg.begin() + 16, msg.end());
                if (m_onRoomInfo) {
                    // Queued only when a callback is set; OnMessage runs it before sending the
                    // answers below.
                    m_newRoomInfos.push_back(m_roomInfo);
                }
                // 9 bytes with the result byte at 8 left 0.
                std::vector<uint8_t> ans = Message(kSetRoomInfoAns, 9);
                out.push_back({ip, port, ans, true});
                // The changer at 8, then the whole new block from 12, to every client, sender
                // included.
                std::vector<uint8_t> notice = Message(kRoomInfoNotice, 12);
                PutU32(&notice[8], self);
                notice.insert(notice.end(), m_roomInfo.begin(), m_roomInfo.end());
                ToAll(notice, true, out);
            }
            break;
        case kAddManager:
        case kRemoveManager:
            // 8 list, 9 own id, 13 login key, 17 user; answered {list at 8, user at 9}.
            if (msg.size() == 21) {
                const uint8_t list = msg[8];
                const uint32_t user = GetU32(msg.data() + 17);
                // An unknown list byte starts an empty list here.
                std::vector<uint32_t>& ids = m_managers[list];
                // Adding ignores an id already listed; removing user 0 clears the list, and
                // removing an id not listed changes nothing, yet the answer always echoes list and
                // user.
                if (id == kAddManager) {
                    if (std::find(ids.begin(), ids.end(), user) == ids.end()) {
                        ids.push_back(user);
                    }
                } else if (user == 0) {
                    ids.clear();
                } else {
                    std::erase(ids, user);
                }
                std::vector<uint8_t> ans =
                    Message(id == kAddManager ? kAddManagerAns : kRemoveManagerAns, 13);
                ans[8] = list;
                PutU32(&ans[9], user);
                out.push_back({ip, port, ans, true});
            }
            break;
        case kGetManagers:
            if (msg.size() == 17) {
                // Names come from m_accounts, not from logged-in clients, so a nick changed
                // through 1005 does not show here.
                out.push_back({ip, port, Managers(msg[8], ManagerEntries(msg[8])), true});
            }
            break;
        case kChangeUserInfo:
            // 82 s[40] nick, 123 s[4] sex, 128 s[4] age; answered with result 0 at 12.
            if (msg.size() == 135) {
                // Only the logged-in copy changes; m_accounts keeps the old nick, so it comes back
                // at the next login. The age field is not read.
                client->account.nick = GetText(msg, 82, 40);
                client->account.sex = GetText(msg, 123, 4);
                std::vector<uint8_t> ans = Message(kChangeUserInfoAns, 13);
                out.push_back({ip, port, ans, true});
                // Everybody, sender included, gets the changed entry through UsersIn.
                ToAll(UsersIn({client->account}), true, out);
            }
            break;
        case kSetSalutatory:
            // H16, 16 length, 20 text: kept as the room's welcome texts; everybody gets 3101.
            if (msg.size() >= 20 && msg.size() - 20 == GetU32(msg.data() + 16)) {
                m_announcement = GbkToUtf8(std::string(msg.begin() + 20, msg.end()));
                // 3101 carries no text; clients get the new text by asking with 1082.
                ToAll(Message(kSalutatory, 8), true, out);
            }
            break;
        case kAcclaim:
            // H16, 16 the user cheered: 1091 {result 0, coins} to the cheerer, 1092 to all.
            if (msg.size() == 20) {
                // The coins are reported as they are; cheering costs nothing here.
                out.push_back({ip, port, AcclaimAnswer(0, client->account.coins), true});
                ToAll(AcclaimNotice(self, GetU32(msg.data() + 16)), true, out);
            }
            break;
        case kManage: {
            // 29 bytes: sub at 8, actor at 9, target at 17, value at 21.
            if (msg.size() != 29) {
                break;
            }
            const uint8_t sub = msg[8];
            const uint32_t actor = GetU32(msg.data() + 9);
            const uint32_t target = GetU32(msg.data() + 17);
            const int32_t value = static_cast<int32_t>(GetU32(msg.data() + 21));
            // The notice goes out first and carries the actor as the client wrote it, not the
            // sender's id.
            ToAll(ManageNotice(sub, actor, target, value), true, out);
            // Both subs remove the target from the order; sub 5 then appends it at the end with no
            // slot.
            if (sub == kSubCancelMic || sub == kSubAddToMicOrder) {
                std::erase_if(m_micOrder,
                              [target](const TMicEntry& e) { return e.userId == target; });
                if (sub == kSubAddToMicOrder) {
                    m_micOrder.push_back({target, -1});
                }
                ToAll(CurrentMicOrder(), true, out);
            }
            // Sub 0 drops the target like a logout; subs 1 and 2 set its role to 4 and 0 and tell
            // everybody.
            if (sub == 0) {
                Drop(target, out);
            } else if (sub == 1 || sub == 2) {
                if (const auto it = m_clients.find(target); it != m_clients.end()) {
                    TAccount& account = it->second.account;
                    account.role = sub == 1 ? 4 : 0;
                    ToAll(UserState(target, account.micState, account.role, std::nullopt, {}), true,
                          out);
                }
            }
            break;
        }
        case kSetUserFlags:
            // Target at 16 and the ten flag bytes at 20 to 29; an unknown target is ignored.
            if (msg.size() == 30) {
                const uint32_t target = GetU32(msg.data() + 16);
                if (const auto it = m_clients.find(target); it != m_clients.end()) {
                    TAccount& account = it->second.account;
                    std::copy(msg.begin() + 20, msg.begin() + 30, account.flags.begin());
                    ToAll(UserState(target, account.micState, account.role, std::nullopt,
                                    account.flags),
                          true, out);
                }
            }
            break;
        case kLockRoom:
            // The request byte at 16 sets the lock, and the answer echoes it as 0 or 1 at 12.
            if (msg.size() == 17) {
                m_locked = msg[16] != 0;
                std::vector<uint8_t> answer = Message(kLockRoomAns, 13);
                answer[12] = m_locked ? 1 : 0;
                out.push_back({ip, port, answer, true});
            }
            break;
        case kGetPopularity:
            if (msg.size() == 16) {
                // 1 at 8, the room id at 9 and the popularity set by SetPopularity at 13.
                std::vector<uint8_t> answer = Message(kPopularity, 17);
                answer[8] = 1;
                PutU32(&answer[9], m_room.roomId);
                PutU32(&answer[13], static_cast<uint32_t>(m_popularity));
                out.push_back({ip, port, answer, true});
            }
            break;
        case kGetUserIp:
            // The address returned is the one this server sees the target at; an unknown target
            // gets no answer.
            if (msg.size() == 20) {
                const uint32_t target = GetU32(msg.data() + 16);
                if (const auto it = m_clients.find(target); it != m_clients.end()) {
                    std::vector<uint8_t> answer = Message(kUserIp, 16);
                    PutU32(&answer[8], target);
                    PutU32(&answer[12], it->second.ip);
                    out.push_back({ip, port, answer, true});
                }
            }
            break;
        case kDice:
            // The two values at 12 and 16 are passed through as the result; the server rolls
            // nothing.
            if (msg.size() == 20) {
                ToAll(DiceResult(self, GetU32(msg.data() + 12), GetU32(msg.data() + 16)), true,
                      out);
            }
            break;
        case kGetHead:
            // Owner at 8; an owner with no picture gets no answer, and an empty picture sends no
            // pieces.
            if (msg.size() == 16) {
                const uint32_t owner = GetU32(msg.data() + 8);
                if (const auto it = m_heads.find(owner); it != m_heads.end()) {
                    const std::vector<uint8_t>& bytes = it->second.bytes;
                    // Every request gets a new task number, so pieces of two requests for the same
                    // picture can be told apart.
                    const uint32_t task = m_nextHeadTask++;
                    for (size_t at = 0; at < bytes.size(); at += kHeadPieceBytes) {
                        const size_t n = std::min(kHeadPieceBytes, bytes.size() - at);
                        const std::vector<uint8_t> piece(bytes.begin() + static_cast<long>(at),
                                                         bytes.begin() + static_cast<long>(at + n));
                        out.push_back({ip, port,
                                       HeadBlock(task, owner, it->second.kind,
                                                 static_cast<uint32_t>(bytes.size()),
                                                 static_cast<uint32_t>(at), piece),
                                       true});
                    }
                }
            }
            break;
        default:
            break;
    }
}

// ---- Control ----

void TFakeRoomServer::SetHeadPicture(uint32_t userId, const std::vector<uint8_t>& bytes,
                                     uint8_t kind) {
    std::lock_guard guard(m_lock);
    // Replaces any earlier picture of the user; it is announced only to clients that log in
    // afterwards.
    m_heads[userId] = {bytes, kind};
}

void TFakeRoomServer::SetLocation(const std::string& text) {
    std::lock_guard guard(m_lock);
    m_location = text;
}

void TFakeRoomServer::SetPopularity(int32_t index) {
    std::lock_guard guard(m_lock);
    m_popularity = index;
}

bool TFakeRoomServer::Locked() {
    std::lock_guard guard(m_lock);
    return m_locked;
}

void TFakeRoomServer::AddAccount(const TAccount& account) {
    std::lock_guard guard(m_lock);
    m_accounts[account.userId] = account;
}

bool TFakeRoomServer::UpdateAccount(uint32_t userId, const std::function<void(TAccount&)>& change) {
    std::lock_guard guard(m_lock);
    const auto it = m_accounts.find(userId);
    if (it == m_accounts.end()) {
        return false;
    }
    change(it->second);
    return true;
}

void TFakeRoomServer::SetVisitor(const TAccount& account) {
    std::lock_guard guard(m_lock);
    m_visitor = account;
    // Restarts the visitor ids at the template's own id.
    m_nextVisitor = account.userId;
}

void TFakeRoomServer::AddResident(const TAccount& account, const std::string& reply) {
    std::lock_guard guard(m_lock);
    // Residents are never in m_clients; they show up only in user lists and in answers to chat.
    m_residents.push_back({account, reply});
}

void TFakeRoomServer::SetRoom(const TRoom& room) {
    std::lock_guard guard(m_lock);
    m_room = room;
}

void TFakeRoomServer::SetPermissionTable(const std::string& text) {
    std::lock_guard guard(m_lock);
    m_permissionTable = text;
}

void TFakeRoomServer::SetAnnouncement(const std::string& text) {
    std::lock_guard guard(m_lock);
    m_announcement = text;
}

void TFakeRoomServer::SetSilent(bool on) {
    {
        std::lock_guard guard(m_lock);
        m_silent = on;
    }
    // The link stops acknowledging too, so reliable senders see no answer at any level.
    m_link.SetAcknowledging(!on); // a silent server does not even acknowledge
}

void TFakeRoomServer::SetKeepAliveAnswers(bool on) {
    std::lock_guard guard(m_lock);
    m_keepAliveAnswers = on;
}

void TFakeRoomServer::SendTo(uint32_t ip, uint16_t port, const std::vector<uint8_t>& message,
                             bool reliable) {
    m_link.Send(kRoomSocket, ip, port, message, reliable);
}

void TFakeRoomServer::SendToUser(uint32_t userId, const std::vector<uint8_t>& message,
                                 bool reliable) {
    // ClientOf takes the lock and returns a copy of the address, so the send itself runs unlocked;
    // a user who is not logged in gets nothing.
    if (const std::optional<TAddress> a = ClientOf(userId)) {
        SendTo(a->ip, a->port, message, reliable);
    }
}

void TFakeRoomServer::Broadcast(const std::vector<uint8_t>& message, bool reliable) {
    std::vector<TOut> out;
    {
        std::lock_guard guard(m_lock);
        // Addresses are collected under the lock and sent after it is released, as OnMessage does.
        ToAll(message, reliable, out);
    }
    for (const TOut& o : out) {
        m_link.Send(kRoomSocket, o.ip, o.port, o.message, o.reliable);
    }
}

void TFakeRoomServer::SendFromSpare(uint32_t ip, uint16_t port, const std::vector<uint8_t>& message,
                                    bool reliable) {
    // Goes out through a socket other than the room's, so the client receives a datagram from an
    // unknown port.
    m_link.Send(kSpareSocket, ip, port, message, reliable);
}

void TFakeRoomServer::SendRaw(uint32_t ip, uint16_t port, const std::vector<uint8_t>& bytes) {
    m_link.RawSend(kRoomSocket, ip, port, bytes);
}

std::optional<TFakeRoomServer::TAddress> TFakeRoomServer::ClientOf(uint32_t userId) {
    std::lock_guard guard(m_lock);
    const auto it = m_clients.find(userId);
    if (it == m_clients.end()) {
        return std::nullopt;
    }
    return TAddress{it->second.ip, it->second.port};
}

std::vector<uint32_t> TFakeRoomServer::LoggedInUsers() {
    std::lock_guard guard(m_lock);
    std::vector<uint32_t> ids;
    for (const auto& [id, client] : m_clients) {
        ids.push_back(id);
    }
    return ids;
}

std::vector<uint32_t> TFakeRoomServer::MicOrderUsers() {
    std::lock_guard guard(m_lock);
    std::vector<uint32_t> ids;
    for (const TMicEntry& entry : m_micOrder) {
        ids.push_back(entry.userId);
    }
    return ids;
}

std::vector<TFakeRoomServer::TMessage> TFakeRoomServer::Received() {
    std::lock_guard guard(m_lock);
    // Returns a copy, with prefixes removed and in arrival order.
    return m_received;
}

std::vector<TFakeRoomServer::TMessage> TFakeRoomServer::Received(uint32_t id) {
    std::lock_guard guard(m_lock);
    std::vector<TMessage> matching;
    for (const TMessage& m : m_received) {
        // Matches on the command id in the first 4 bytes of each recorded message.
        if (GetU32(m.data.data()) == id) {
            matching.push_back(m);
        }
    }
    return matching;
}

size_t TFakeRoomServer::AcksReceived() {
    return m_link.AcksReceived();
}

// ---- Messages, from the layout tables ----

std::array<TFakeRoomServer::TChannel, 3> TFakeRoomServer::Slots() {
    // The fixed public channels on loopback; SlotsNow moves them to a relay when one is set.
    const uint32_t relay = Loopback();
    return {TChannel{relay, 7000, 101, 0x1001}, TChannel{relay, 7001, 102, 0x1002},
            TChannel{relay, 7002, 103, 0x1003}};
}

TFakeRoomServer::TChannel TFakeRoomServer::Live() {
    return {Loopback(), 7100, 201, 0x2001};
}

std::vector<uint8_t> TFakeRoomServer::RoomInfo(const TRoom& room) {
    std::vector<uint8_t> b(kRoomInfoLen, 0);
    PutU32(&b[0], room.roomId);
    PutU32(&b[4], room.ownerId);
    b[9] = room.publicMicCount;
    // Bytes 20 to 24, 56 to 269 and 274 to 309 stay zero apart from the text fields written below.
    PutU16(&b[10], 200); // maximum number of users
    b[20] = room.advSwitches;
    PutText(b, 25, room.name, 30);
    b[270] = room.bitRateIndex;
    b[271] = room.videoSizeIndex;
    b[272] = room.frameRate;
    PutU32(&b[310], room.grabIntervalMs);
    PutU32(&b[314], room.giftIntervalMs);
    PutU32(&b[318], room.autoMicMs);
    PutU32(&b[322], room.chatIntervalMs);
    // Uses the same offset that HandleLogin reads the room password from.
    PutText(b, kInfoRoomPassword, room.password, kRoomPasswordPlaces);
    b[326] = room.switches[0];
    b[327] = room.switches[1];
    return b;
}

std::vector<uint8_t> TFakeRoomServer::UserEntry(const TAccount& a) {
    std::vector<uint8_t> b(kUserEntryLen, 0);
    PutU32(&b[0], a.userId);
    b[4] = a.group;
    PutText(b, 5, a.label, 30);
    PutU32(&b[36], a.rights);
    PutU32(&b[44], static_cast<uint32_t>(a.rank));
    PutText(b, 48, a.nick, 40);
    PutText(b, 89, a.sex, 4);
    // The age field is always "20".
    PutText(b, 94, "20", 4);
    PutU64(&b[103], static_cast<uint64_t>(a.coins));
    PutU64(&b[115], static_cast<uint64_t>(a.points));
    PutU32(&b[123], static_cast<uint32_t>(a.face));
    b[127] = a.weekStar;
    // State block at 174: mic state, room role, new rights, marker, ten flag bytes.
    b[174] = a.micState;
    b[175] = a.role;
    std::copy(a.flags.begin(), a.flags.end(), b.begin() + 184);
    PutU32(&b[194], a.sealId);
    return b;
}

std::vector<uint8_t> TFakeRoomServer::LoginAnswer(uint32_t userId, uint32_t loginKey,
                                                  uint8_t result, uint32_t ticket,
                                                  const TRoom& room, const TAccount& own,
                                                  const std::array<TChannel, 3>& slots,
                                                  const TChannel& live) {
    // The room block at 37, the own entry at 413, three public channels from 615 and the live
    // channel at 657, as kLoginAnsLen adds up.
    std::vector<uint8_t> m = Message(kLoginAns, kLoginAnsLen);
    PutU32(&m[8], userId);
    PutU32(&m[12], loginKey);
    m[16] = result;
    PutU32(&m[29], ticket);
    const std::vector<uint8_t> info = RoomInfo(room);
    std::copy(info.begin(), info.end(), m.begin() + 37);
    const std::vector<uint8_t> entry = UserEntry(own);
    std::copy(entry.begin(), entry.end(), m.begin() + 413);
    for (size_t i = 0; i < slots.size(); ++i) {
        PutChannel(&m[615 + kChannelLen * i], slots[i]);
    }
    PutChannel(&m[657], live);
    return m;
}

std::vector<uint8_t> TFakeRoomServer::UsersIn(const std::vector<TAccount>& users) {
    std::vector<uint8_t> m = Message(kUsersIn, 10);
    // A u16 count at 8, then 202-byte entries from 10: two users make a 414-byte message.
    PutU16(&m[8], static_cast<uint16_t>(users.size()));
    for (const TAccount& a : users) {
        const std::vector<uint8_t> entry = UserEntry(a);
        m.insert(m.end(), entry.begin(), entry.end());
    }
    return m;
}

std::vector<uint8_t> TFakeRoomServer::UserOut(uint32_t userId) {
    std::vector<uint8_t> m = Message(kUserOut, 13);
    PutU32(&m[8], userId);
    return m;
}

std::vector<uint8_t> TFakeRoomServer::UserState(uint32_t userId, uint8_t micState, uint8_t role,
                                                std::optional<uint32_t> newRights,
                                                const std::array<uint8_t, 10>& flags) {
    std::vector<uint8_t> m = Message(kUserState, 32);
    PutU32(&m[8], userId);
    m[12] = micState;
    m[13] = role;
    // Without new rights, bytes 14 to 21 stay zero; with them the builder also writes 999999 at
    // 18.
    if (newRights) {
        PutU32(&m[14], *newRights);
        PutU32(&m[18], 999999);
    }
    std::copy(flags.begin(), flags.end(), m.begin() + 22);
    return m;
}

std::vector<uint8_t> TFakeRoomServer::SealChange(uint32_t userId, uint32_t sealId) {
    std::vector<uint8_t> m = Message(kSealChange, 16);
    PutU32(&m[8], userId);
    PutU32(&m[12], sealId);
    return m;
}

std::vector<uint8_t> TFakeRoomServer::MicOrder(const TChannel& live, uint32_t liveHolder,
                                               const std::string& holderNick, int32_t panelValue,
                                               int32_t level,
                                               const std::vector<TMicEntry>& entries) {
    // 76 bytes of head and 8 per entry: two entries make 92 bytes; the count is one byte.
    std::vector<uint8_t> m = Message(kMicOrder, 76 + 8 * entries.size());
    m[8] = static_cast<uint8_t>(entries.size());
    PutChannel(&m[9], live);
    PutU32(&m[23], liveHolder);
    PutText(m, 27, holderNick, 40);
    PutU32(&m[68], static_cast<uint32_t>(panelValue));
    PutU32(&m[72], static_cast<uint32_t>(level));
    for (size_t i = 0; i < entries.size(); ++i) {
        PutU32(&m[76 + 8 * i], entries[i].userId);
        // A queued user without a slot is written as -1.
        PutU32(&m[80 + 8 * i], static_cast<uint32_t>(entries[i].slot));
    }
    return m;
}

std::vector<uint8_t> TFakeRoomServer::MicState(uint32_t roomValue, const TChannel& channel, bool on,
                                               uint8_t slot) {
    std::vector<uint8_t> m = Message(kMicState, 30);
    PutU32(&m[8], roomValue);
    PutU32(&m[12], channel.relayIp);
    PutU16(&m[16], channel.relayPort);
    // Only the low 16 bits of the stream id fit here.
    PutU16(&m[18], static_cast<uint16_t>(channel.streamId));
    m[24] = on ? 1 : 0;
    PutU32(&m[25], channel.key);
    m[29] = slot;
    return m;
}

std::vector<uint8_t> TFakeRoomServer::GrabMicAnswer(bool report) {
    std::vector<uint8_t> m = Message(kGrabMicAns, 17);
    m[9] = report ? 1 : 0;
    return m;
}

std::vector<uint8_t> TFakeRoomServer::HallMicBusy() {
    return Message(kHallMicBusy, 8);
}

std::vector<uint8_t> TFakeRoomServer::ManageNotice(uint8_t sub, uint32_t actor, uint32_t target,
                                                   int32_t value) {
    std::vector<uint8_t> m = Message(kManageNotice, 26);
    m[8] = sub;
    PutU32(&m[9], actor);
    PutU32(&m[13], target);
    PutU32(&m[17], static_cast<uint32_t>(value));
    return m;
}

std::vector<uint8_t> TFakeRoomServer::PermissionTable(const std::string& text) {
    std::vector<uint8_t> m = Message(kPermissionTable, 10);
    PutU16(&m[8], static_cast<uint16_t>(text.size()));
    m.insert(m.end(), text.begin(), text.end());
    return m;
}

std::vector<uint8_t> TFakeRoomServer::KeepAliveAnswer(uint32_t userId) {
    std::vector<uint8_t> m = Message(kKeepAliveAns, 16);
    PutU32(&m[8], userId);
    return m;
}

std::vector<uint8_t> TFakeRoomServer::SecondServer(uint16_t port) {
    std::vector<uint8_t> m = Message(kSecondServer, 12);
    // Written as a 32-bit value even though a port needs 16.
    PutU32(&m[8], port); // in a 32-bit slot
    return m;
}

std::vector<uint8_t> TFakeRoomServer::RoomInfoNotice(uint32_t changer, const TRoom& room) {
    std::vector<uint8_t> m = Message(kRoomInfoNotice, 12);
    PutU32(&m[8], changer);
    const std::vector<uint8_t> info = RoomInfo(room);
    m.insert(m.end(), info.begin(), info.end());
    return m;
}

std::vector<uint8_t> TFakeRoomServer::Announcement(const std::string& text) {
    // The length goes at 4, where other messages keep zeros, and the GBK text follows from 8.
    const std::string gbk = Utf8ToGbk(text);
    std::vector<uint8_t> m = Message(kAnnouncement, 8);
    PutU32(&m[4], static_cast<uint32_t>(gbk.size()));
    m.insert(m.end(), gbk.begin(), gbk.end());
    return m;
}

std::vector<uint8_t> TFakeRoomServer::Account(uint32_t userId, int64_t coins, int64_t points) {
    std::vector<uint8_t> m = Message(kAccount, 28);
    PutU32(&m[8], userId);
    PutU64(&m[12], static_cast<uint64_t>(coins));
    PutU64(&m[20], static_cast<uint64_t>(points));
    return m;
}

std::vector<uint8_t> TFakeRoomServer::RightsUpdate(uint32_t loses25, uint32_t loses26,
                                                   uint32_t gains25, uint32_t gains26) {
    std::vector<uint8_t> m = Message(kRightsUpdate, 20);
    // The four values start at 4 rather than 8.
    PutU32(&m[4], loses25);
    PutU32(&m[8], loses26);
    PutU32(&m[12], gains25);
    PutU32(&m[16], gains26);
    return m;
}

std::vector<uint8_t> TFakeRoomServer::Chat(uint8_t kind, uint32_t sender, uint32_t target,
                                           uint8_t publicFlag, const std::string& text) {
    const std::string gbk = Utf8ToGbk(text);
    // 33 bytes of head with the text length at 29, then the GBK text; Handle reads chats at these
    // same offsets.
    std::vector<uint8_t> m = Message(kChat, 33);
    m[8] = kind;
    m[9] = 10; // font size
    PutU32(&m[15], sender);
    PutU32(&m[23], target);
    m[27] = publicFlag;
    PutU32(&m[29], static_cast<uint32_t>(gbk.size()));
    m.insert(m.end(), gbk.begin(), gbk.end());
    return m;
}

std::vector<uint8_t> TFakeRoomServer::DiceResult(uint32_t userId, uint32_t first, uint32_t second) {
    std::vector<uint8_t> m = Message(kDiceResult, 20);
    PutU32(&m[8], userId);
    PutU32(&m[12], first);
    PutU32(&m[16], second);
    return m;
}

std::vector<uint8_t> TFakeRoomServer::VolumeNotice(uint32_t manager, uint8_t result,
                                                   int32_t change) {
    std::vector<uint8_t> m = Message(kVolumeNotice, 21);
    PutU32(&m[8], manager);
    m[12] = result;
    PutU32(&m[13], static_cast<uint32_t>(change));
    return m;
}

std::vector<uint8_t> TFakeRoomServer::HeadList(const std::vector<uint32_t>& users) {
    // Entries of 12 bytes: the user id and 8 bytes the client does not read; at least 24 bytes.
    std::vector<uint8_t> m = Message(kHeadList, std::max<size_t>(12 + 12 * users.size(), 24));
    PutU32(&m[8], static_cast<uint32_t>(users.size()));
    for (size_t i = 0; i < users.size(); ++i) {
        PutU32(&m[12 + 12 * i], users[i]);
    }
    return m;
}

// ---- Dialog messages ----

std::vector<uint8_t> TFakeRoomServer::SpeakerAnswer(uint8_t result, int64_t coins) {
    std::vector<uint8_t> m = Message(kSpeakerAns, 21);
    // Result at 12 and coins at 13 to 20; bytes 4 to 11 stay zero.
    m[12] = result;
    PutU64(&m[13], static_cast<uint64_t>(coins));
    return m;
}

std::vector<uint8_t> TFakeRoomServer::AcclaimAnswer(uint8_t result, int64_t coins) {
    std::vector<uint8_t> m = Message(kAcclaimAns, 25);
    m[16] = result;
    PutU64(&m[17], static_cast<uint64_t>(coins));
    return m;
}

std::vector<uint8_t> TFakeRoomServer::AcclaimNotice(uint32_t cheering, uint32_t cheered) {
    std::vector<uint8_t> m = Message(kAcclaimNotice, 16);
    PutU32(&m[8], cheering);
    PutU32(&m[12], cheered);
    return m;
}

std::vector<uint8_t> TFakeRoomServer::VoteAnswer(uint32_t host, uint32_t votesLeft,
                                                 uint8_t result) {
    std::vector<uint8_t> m = Message(kVoteAns, 21);
    PutU32(&m[12], host);
    PutU32(&m[16], votesLeft);
    m[20] = result;
    return m;
}

std::vector<uint8_t> TFakeRoomServer::VoteNotice(uint32_t voter, uint32_t host, uint32_t total) {
    std::vector<uint8_t> m = Message(kVoteNotice, 20);
    PutU32(&m[8], voter);
    PutU32(&m[12], host);
    PutU32(&m[16], total);
    return m;
}

std::vector<uint8_t>
TFakeRoomServer::Managers(uint8_t list,
                          const std::vector<std::pair<uint32_t, std::string>>& entries) {
    // 10 bytes of head and 46 per entry: the id at 0 and the nick field at 5 with a length byte
    // and 40 places.
    std::vector<uint8_t> m = Message(kManagersList, 10 + 46 * entries.size());
    m[8] = list;
    m[9] = static_cast<uint8_t>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at = 10 + 46 * i;
        PutU32(&m[at], entries[i].first);
        PutText(m, at + 5, entries[i].second, 40);
    }
    return m;
}

std::vector<uint8_t> TFakeRoomServer::HeadBlock(uint32_t task, uint32_t userId, uint8_t kind,
                                                uint32_t total, uint32_t offset,
                                                const std::vector<uint8_t>& data) {
    // 12 and 16 the two head values, 20 the kind; from 21 the piece head (task, user, total,
    // offset, u16 length) and the piece.
    std::vector<uint8_t> m = Message(kHeadBlock, 39);
    PutU32(&m[12], 0x484541);
    PutU32(&m[16], total);
    m[20] = kind;
    PutU32(&m[21], task);
    PutU32(&m[25], userId);
    PutU32(&m[29], total);
    PutU32(&m[33], offset);
    // The piece length is 16 bits; Handle keeps pieces at 900 bytes or fewer.
    PutU16(&m[37], static_cast<uint16_t>(data.size()));
    m.insert(m.end(), data.begin(), data.end());
    return m;
}

std::vector<uint8_t> TFakeRoomServer::HallLocateAnswer(uint32_t userId, const std::string& place) {
    // Uses the hall fake's layout, so both fakes answer a location request alike.
    return TFakeHallServer::LocateAnswer(userId, place);
}

std::vector<std::pair<uint32_t, std::string>> TFakeRoomServer::ManagerEntries(uint8_t list) const {
    std::vector<std::pair<uint32_t, std::string>> entries;
    const auto it = m_managers.find(list);
    // A list byte nobody has touched gives an empty list.
    if (it == m_managers.end()) {
        return entries;
    }
    for (const uint32_t id : it->second) {
        const auto account = m_accounts.find(id);
        entries.emplace_back(id, account != m_accounts.end() ? account->second.nick : "");
    }
    return entries;
}

std::vector<uint8_t> TFakeRoomServer::RoomInfoBytes() {
    // The locked form of RoomInfoNow for tests.
    std::lock_guard guard(m_lock);
    return RoomInfoNow();
}

std::vector<uint8_t> TFakeRoomServer::RoomInfoNow() const {
    // Takes no lock; callers hold m_lock.
    return m_roomInfo.empty() ? RoomInfo(m_room) : m_roomInfo;
}

std::vector<uint32_t> TFakeRoomServer::ManagerIds(uint8_t list) {
    std::lock_guard guard(m_lock);
    const auto it = m_managers.find(list);
    // A copy, so a test can keep it after the lock is released.
    return it != m_managers.end() ? it->second : std::vector<uint32_t>{};
}

std::string TFakeRoomServer::AnnouncementText() {
    std::lock_guard guard(m_lock);
    return m_announcement;
}

void TFakeRoomServer::SetOnSpeaker(std::function<void(const std::vector<uint8_t>&)> onSpeaker) {
    std::lock_guard guard(m_lock);
    // The callback runs in OnMessage outside the lock, once per paid loudspeaker line.
    m_onSpeaker = std::move(onSpeaker);
}

void TFakeRoomServer::SetSpeakerCoins(int64_t coins) {
    std::lock_guard guard(m_lock);
    m_speakerCoins = coins;
}

void TFakeRoomServer::SetOnRoomInfo(std::function<void(const std::vector<uint8_t>&)> onRoomInfo) {
    std::lock_guard guard(m_lock);
    // The callback runs in OnMessage outside the lock, once per accepted 1061 block.
    m_onRoomInfo = std::move(onRoomInfo);
}
