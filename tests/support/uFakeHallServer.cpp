/*
 * A fake hall server for tests that answers hall requests over a TFakeServerLink. The link's
 * receive thread calls OnMessage, which records every message in m_received and picks an answer by
 * id and exact length from the configured state. It then sends that answer back to the sender. The
 * setters change that state under the same m_lock, and m_silent mutes chosen request ids.
 * WaitForReceived sleeps on m_arrived until enough messages are recorded. The static builders
 * write each answer's bytes, so tests can also send them by hand through SendTo.
 */
#include "support/uFakeHallServer.h"

#include "common/uByteStream.h"
#include "common/uGbk.h"

#include <algorithm>
#include <chrono>

namespace {

// Hall ids, from the protocol's table.
constexpr uint32_t kRoomTicket = 2003;
constexpr uint32_t kRoomTicketAns = 2004;
constexpr uint32_t kNotice = 2006;
constexpr uint32_t kEnterRoom = 2009;
constexpr uint32_t kRoomAddress = 2010;
constexpr uint32_t kOnlineCount = 2011;
constexpr uint32_t kValue = 3001;
constexpr uint32_t kGetRelays = 3002;
constexpr uint32_t kRelayList = 3003;
// A room connection's location request and its answer.
constexpr uint32_t kLocate = 30003;
constexpr uint32_t kLocateAns = 30004;
// The location request must be exactly this long; the asking user's id is read from offset 8.
constexpr size_t kLocateLen = 16;
constexpr size_t kLocateAnsLen = 93;
// Byte limit for the place text: a 13-byte head plus 80 place bytes gives the 93 bytes of
// kLocateAnsLen.
constexpr size_t kPlacePlaces = 80;

} // namespace

uint32_t TFakeHallServer::Loopback() {
    return TFakeServerLink::Loopback();
}

TFakeHallServer::TFakeHallServer(uint16_t port)
    : m_link(1, 1, 70000, port) {
    // The link's first callback argument is ignored; every message, reliable or not, goes to
    // OnMessage.
    m_link.Start([this](size_t, uint32_t ip, uint16_t port, std::vector<uint8_t> message,
                        bool reliable) { OnMessage(ip, port, std::move(message), reliable); });
}

TFakeHallServer::~TFakeHallServer() {
    m_link.Stop();
}

void TFakeHallServer::OnMessage(uint32_t ip, uint16_t port, std::vector<uint8_t> message,
                                bool reliable) {
    // A message shorter than 4 or 8 bytes reads its id or argument as 0, so it is still recorded
    // but matches no answer below.
    const uint32_t id = message.size() >= 4 ? GetU32(message.data()) : 0;
    const uint32_t arg = message.size() >= 8 ? GetU32(message.data() + 4) : 0;
    std::vector<uint8_t> answer;
    bool reliableAnswer = true;
    {
        std::lock_guard guard(m_lock);
        // Recorded before the silence and length checks, so Received also shows muted and
        // malformed requests.
        m_received.push_back({ip, port, message, reliable});
        // Copied under the lock so the send after unlocking uses the setting in force when the
        // request arrived.
        reliableAnswer = m_reliableAnswers;
        if (m_silent.count(id) == 0) {
            // Each request must have exactly its expected length: here 4 bytes of id plus 4 of
            // room id. A room never set gets a default TRoom, whose server 0 means not open.
            if (id == kEnterRoom && message.size() == 8) {
                auto it = m_rooms.find(arg);
                answer = RoomAddress(arg, it == m_rooms.end() ? TRoom{} : it->second);
            } else if (id == kRoomAddress && message.size() == 4) {
                answer = OnlineCount(m_onlineCount);
            } else if (id == kRoomTicket && message.size() == 8) {
                answer = TicketAnswer(m_ticket, m_ticketText);
            } else if (id == kGetRelays && message.size() == 4) {
                answer = RelayList(m_relays);
            } else if (id == kLocate && message.size() == kLocateLen) {
                // The user id at offset 8 of the request is echoed back as the answer's user.
                answer = LocateAnswer(GetU32(message.data() + 8), m_location);
            }
        }
    }
    // Notified after the lock is released; WaitForReceived re-checks the count itself.
    m_arrived.notify_all();
    if (!answer.empty()) {
        // Sent outside m_lock, so the link's send never runs while the server state is locked.
        SendTo(ip, port, answer, reliableAnswer);
    }
}

void TFakeHallServer::SendTo(uint32_t ip, uint16_t port, const std::vector<uint8_t>& message,
                             bool reliable) {
    m_link.Send(0, ip, port, message, reliable);
}

void TFakeHallServer::SetRoom(uint32_t roomId, const TRoom& room) {
    std::lock_guard guard(m_lock);
    m_rooms[roomId] = room;
}

void TFakeHallServer::SetTicket(uint32_t ticket, const std::string& text) {
    std::lock_guard guard(m_lock);
    m_ticket = ticket;
    m_ticketText = text;
}

void TFakeHallServer::SetRelays(const std::vector<TRelay>& relays) {
    std::lock_guard guard(m_lock);
    m_relays = relays;
}

void TFakeHallServer::SetOnlineCount(uint16_t count) {
    std::lock_guard guard(m_lock);
    m_onlineCount = count;
}

void TFakeHallServer::SetLocation(const std::string& text) {
    std::lock_guard guard(m_lock);
    m_location = text;
}

void TFakeHallServer::SetReliableAnswers(bool on) {
    std::lock_guard guard(m_lock);
    m_reliableAnswers = on;
}

void TFakeHallServer::SetAnswering(uint32_t requestId, bool on) {
    std::lock_guard guard(m_lock);
    if (on) {
        // Erasing an id that is not muted, or inserting one twice, changes nothing, so repeated
        // calls are harmless.
        m_silent.erase(requestId);
    } else {
        m_silent.insert(requestId);
    }
}

std::vector<TFakeHallServer::TMessage> TFakeHallServer::Received() {
    std::lock_guard guard(m_lock);
    // Returns a copy, so the caller can read it while new messages keep arriving.
    return m_received;
}

size_t TFakeHallServer::AcksReceived() {
    return m_link.AcksReceived();
}

bool TFakeHallServer::WaitForReceived(size_t count) {
    std::unique_lock guard(m_lock);
    // Returns the predicate's value, so false means fewer than `count` messages after 20 seconds.
    return m_arrived.wait_for(guard, std::chrono::seconds(20),
                              [&] { return m_received.size() >= count; });
}

// Layout 4 + 4 + 4 + 2 + 4 + 1 = 19 bytes: id, room id, IPv4, port, price, password flag.
std::vector<uint8_t> TFakeHallServer::RoomAddress(uint32_t roomId, const TRoom& room) {
    TByteWriter w;
    w.U32(kRoomAddress);
    w.U32(roomId);
    w.U32(room.serverIp);
    w.U16(room.serverPort);
    w.I32(room.price);
    w.U8(room.passwordFlag);
    return w.Take();
}

std::vector<uint8_t> TFakeHallServer::TicketAnswer(uint32_t ticket, const std::string& text) {
    TByteWriter w;
    w.U32(kRoomTicketAns);
    // The length comes before the ticket, and the text bytes are written as given, with no
    // encoding change.
    w.U32(static_cast<uint32_t>(text.size()));
    w.U32(ticket);
    w.Bytes(text);
    w.U32(0); // four bytes the client does not interpret
    return w.Take();
}

std::vector<uint8_t> TFakeHallServer::OnlineCount(uint16_t count) {
    TByteWriter w;
    w.U32(kOnlineCount);
    w.U16(count);
    return w.Take();
}

std::vector<uint8_t> TFakeHallServer::RelayList(const std::vector<TRelay>& relays) {
    TByteWriter w;
    w.U32(kRelayList);
    // A count, then 6 bytes per relay; two relays give 4 + 4 + 12 = 20 bytes.
    w.U32(static_cast<uint32_t>(relays.size()));
    for (const auto& relay : relays) {
        w.U32(relay.ip);
        w.U16(relay.port);
    }
    return w.Take();
}

std::vector<uint8_t> TFakeHallServer::Notice(const std::string& text) {
    TByteWriter w;
    w.U32(kNotice);
    w.U32(static_cast<uint32_t>(text.size()));
    w.Bytes(text);
    return w.Take();
}

std::vector<uint8_t> TFakeHallServer::Value(uint32_t value) {
    TByteWriter w;
    w.U32(kValue);
    w.U32(value);
    return w.Take();
}

std::vector<uint8_t> TFakeHallServer::LocateAnswer(uint32_t userId, const std::string& place) {
    // Starts all zero, so bytes 4 to 7 and any place bytes past the text stay zero.
    std::vector<uint8_t> m(kLocateAnsLen, 0);
    PutU32(m.data(), kLocateAns);
    PutU32(m.data() + 8, userId);
    const std::string gbk = Utf8ToGbkCut(place, kPlacePlaces);
    // One length byte at 12, then the GBK text from byte 13.
    m[12] = static_cast<uint8_t>(gbk.size());
    std::copy(gbk.begin(), gbk.end(), m.begin() + 13);
    return m;
}
