#include "support/uFakeHallServer.h"

#include "common/uByteStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {

// Reliable framing: a 16-byte fragment head (tag, packet id, message number, message length,
// offset, fragment length) before at most 800 bytes; an 8-byte acknowledgement (tag, packet id).
constexpr uint32_t kTagData = 0xFFFFFA00;
constexpr uint32_t kTagAck = 0xFFFFFB00;
constexpr size_t kHeadLen = 16;
constexpr size_t kAckLen = 8;
constexpr size_t kMaxFragment = 800;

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

} // namespace

uint32_t TFakeHallServer::Loopback() {
    return htonl(INADDR_LOOPBACK);
}

TFakeHallServer::TFakeHallServer() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_fd < 0 || m_wakeFd < 0) {
        return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return;
    }
    socklen_t len = sizeof addr;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { Run(); });
}

TFakeHallServer::~TFakeHallServer() {
    m_stop = true;
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

void TFakeHallServer::Run() {
    std::vector<uint8_t> buf(65536);
    while (!m_stop) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        if (m_stop || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, buf.data(), buf.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            continue;
        }
        OnDatagram(from.sin_addr.s_addr, ntohs(from.sin_port), buf.data(), static_cast<size_t>(n));
    }
}

void TFakeHallServer::RawSend(uint32_t ip, uint16_t port, const std::vector<uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip;
    to.sin_port = htons(port);
    ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

void TFakeHallServer::OnDatagram(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
    const uint32_t tag = length >= 4 ? GetU32(data) : 0;
    if (tag == kTagAck) {
        if (length == kAckLen) {
            std::lock_guard guard(m_lock);
            ++m_acks;
        }
        return;
    }
    if (tag == kTagData) {
        OnFragment(ip, port, data, length);
        return;
    }
    OnMessage(ip, port, std::vector<uint8_t>(data, data + length), false);
}

void TFakeHallServer::OnFragment(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
    if (length < kHeadLen) {
        return;
    }
    TByteReader r(data, length);
    r.Skip(4);
    const uint32_t packetId = r.U32();
    const uint16_t messageNo = r.U16();
    const uint16_t totalLen = r.U16();
    const uint16_t offset = r.U16();
    const uint16_t fragLen = r.U16();
    if (length != kHeadLen + fragLen || fragLen > totalLen || offset > totalLen - fragLen) {
        return;
    }
    TByteWriter ack;
    ack.U32(kTagAck);
    ack.U32(packetId);
    RawSend(ip, port, ack.Data());
    if (!m_seen.insert({ip, port, packetId}).second) {
        return;
    }
    const auto key = std::make_tuple(ip, port, messageNo);
    auto& partial = m_partials[key];
    if (partial.bytes.empty()) {
        partial.totalLen = totalLen;
        partial.bytes.assign(totalLen, 0);
        partial.arrived.assign(totalLen, false);
    }
    if (partial.totalLen != totalLen) {
        return;
    }
    for (size_t i = 0; i < fragLen; ++i) {
        partial.bytes[offset + i] = data[kHeadLen + i];
        if (!partial.arrived[offset + i]) {
            partial.arrived[offset + i] = true;
            ++partial.received;
        }
    }
    if (partial.received < partial.totalLen) {
        return;
    }
    std::vector<uint8_t> message = std::move(partial.bytes);
    m_partials.erase(key);
    OnMessage(ip, port, std::move(message), true);
}

void TFakeHallServer::OnMessage(uint32_t ip, uint16_t port, std::vector<uint8_t> message,
                                bool reliable) {
    const uint32_t id = message.size() >= 4 ? GetU32(message.data()) : 0;
    const uint32_t arg = message.size() >= 8 ? GetU32(message.data() + 4) : 0;
    std::vector<uint8_t> answer;
    bool reliableAnswer = true;
    {
        std::lock_guard guard(m_lock);
        m_received.push_back({ip, port, message, reliable});
        reliableAnswer = m_reliableAnswers;
        if (m_silent.count(id) == 0) {
            if (id == kEnterRoom && message.size() == 8) {
                auto it = m_rooms.find(arg);
                answer = RoomAddress(arg, it == m_rooms.end() ? TRoom{} : it->second);
            } else if (id == kRoomAddress && message.size() == 4) {
                answer = OnlineCount(m_onlineCount);
            } else if (id == kRoomTicket && message.size() == 8) {
                answer = TicketAnswer(m_ticket, m_ticketText);
            } else if (id == kGetRelays && message.size() == 4) {
                answer = RelayList(m_relays);
            }
        }
    }
    m_arrived.notify_all();
    if (!answer.empty()) {
        SendTo(ip, port, answer, reliableAnswer);
    }
}

void TFakeHallServer::SendTo(uint32_t ip, uint16_t port, const std::vector<uint8_t>& message,
                             bool reliable) {
    if (!reliable) {
        RawSend(ip, port, message);
        return;
    }
    uint16_t messageNo = 0;
    {
        std::lock_guard guard(m_lock);
        m_nextMessageNo = m_nextMessageNo >= 65530 ? 1 : m_nextMessageNo + 1;
        messageNo = m_nextMessageNo;
    }
    size_t offset = 0;
    do {
        const size_t chunk = std::min(message.size() - offset, kMaxFragment);
        uint32_t packetId = 0;
        {
            std::lock_guard guard(m_lock);
            packetId = m_nextPacketId++;
        }
        TByteWriter w;
        w.U32(kTagData);
        w.U32(packetId);
        w.U16(messageNo);
        w.U16(static_cast<uint16_t>(message.size()));
        w.U16(static_cast<uint16_t>(offset));
        w.U16(static_cast<uint16_t>(chunk));
        w.Bytes(std::span<const uint8_t>(message.data() + offset, chunk));
        RawSend(ip, port, w.Data());
        offset += chunk;
    } while (offset < message.size());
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

void TFakeHallServer::SetReliableAnswers(bool on) {
    std::lock_guard guard(m_lock);
    m_reliableAnswers = on;
}

void TFakeHallServer::SetAnswering(uint32_t requestId, bool on) {
    std::lock_guard guard(m_lock);
    if (on) {
        m_silent.erase(requestId);
    } else {
        m_silent.insert(requestId);
    }
}

std::vector<TFakeHallServer::TMessage> TFakeHallServer::Received() {
    std::lock_guard guard(m_lock);
    return m_received;
}

size_t TFakeHallServer::AcksReceived() {
    std::lock_guard guard(m_lock);
    return m_acks;
}

bool TFakeHallServer::WaitForReceived(size_t count) {
    std::unique_lock guard(m_lock);
    return m_arrived.wait_for(guard, std::chrono::seconds(20),
                              [&] { return m_received.size() >= count; });
}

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
