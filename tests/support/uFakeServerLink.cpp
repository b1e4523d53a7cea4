/*
 * Carries fake server traffic over UDP loopback sockets. A poll thread reads the first m_receiving
 * sockets and an eventfd that Stop signals. Datagrams tagged as data are acknowledged when
 * m_acknowledging is set, deduplicated by sender and packet id, and reassembled by sender and
 * message number before reaching the callback as reliable. Ack datagrams are only counted, and any
 * other datagram is passed on unchanged as unreliable. Send splits reliable messages into numbered
 * fragments of up to 800 bytes. Start must be called to receive anything, and the destructor stops
 * the thread before closing the descriptors.
 */
#include "support/uFakeServerLink.h"

#include "common/uByteStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Each data fragment has a 16-byte head: the tag, packet id, message number, total length, offset
// and fragment length. An ack is the ack tag followed by the packet id.
constexpr uint32_t kTagData = 0xFFFFFA00;
constexpr uint32_t kTagAck = 0xFFFFFB00;
constexpr size_t kHeadLen = 16;
constexpr size_t kAckLen = 8;
constexpr size_t kMaxFragment = 800;
// Message numbers run up to this value and then wrap back to 1.
constexpr uint16_t kMaxMessageNo = 65530;

// `port` 0 takes any free port; the bound one comes back in it.
int BindLoopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // The bound port is read back so that a request for port 0 learns the port the system chose.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

} // namespace

// Returned in network byte order, the same form the callback receives and RawSend expects.
uint32_t TFakeServerLink::Loopback() {
    return htonl(INADDR_LOOPBACK);
}

TFakeServerLink::TFakeServerLink(size_t socketCount, size_t receivingCount, uint32_t firstPacketId,
                                 uint16_t firstPort)
    : m_receiving(std::min(receivingCount, socketCount))
    , m_nextPacketId(firstPacketId) {
    for (size_t i = 0; i < socketCount; ++i) {
        // A nonzero firstPort binds consecutive ports, firstPort + i.
        uint16_t port = firstPort == 0 ? 0 : static_cast<uint16_t>(firstPort + i);
        const int fd = BindLoopback(port);
        // A failed socket keeps its slot as fd -1 and port 0 so that indices stay aligned, and it
        // clears m_ok so that Start starts no thread.
        m_ok = m_ok && fd >= 0;
        m_fds.push_back(fd);
        m_ports.push_back(fd >= 0 ? port : 0);
    }
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_ok = m_ok && m_wakeFd >= 0;
}

TFakeServerLink::~TFakeServerLink() {
    Stop();
    for (int fd : m_fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

void TFakeServerLink::Start(TOnMessage onMessage) {
    m_onMessage = std::move(onMessage);
    if (m_ok) {
        m_thread = std::thread([this] { Run(); });
    }
}

void TFakeServerLink::Stop() {
    // Stop does nothing when no thread is running, so calling it twice, or from the destructor
    // after an explicit call, is harmless.
    if (!m_thread.joinable()) {
        return;
    }
    const uint64_t one = 1;
    // Writing to the eventfd makes it readable, which wakes the blocking poll so that Run can
    // return before the join.
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    m_thread.join();
}

void TFakeServerLink::Run() {
    // The buffer is large enough for any UDP datagram, so none is truncated.
    std::vector<uint8_t> buf(65536);
    std::vector<pollfd> fds;
    for (size_t i = 0; i < m_receiving; ++i) {
        fds.push_back({m_fds[i], POLLIN, 0});
    }
    fds.push_back({m_wakeFd, POLLIN, 0});
    for (;;) {
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        // The wake descriptor is checked first, so a stop request wins over pending datagrams.
        if ((fds.back().revents & POLLIN) != 0) {
            return;
        }
        for (size_t i = 0; i < m_receiving; ++i) {
            if ((fds[i].revents & POLLIN) == 0) {
                continue;
            }
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            // MSG_DONTWAIT keeps a spurious readiness report from blocking the thread.
            const ssize_t n = ::recvfrom(fds[i].fd, buf.data(), buf.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n >= 0) {
                OnDatagram(i, from.sin_addr.s_addr, ntohs(from.sin_port), buf.data(),
                           static_cast<size_t>(n));
            }
        }
    }
}

void TFakeServerLink::OnDatagram(size_t socket, uint32_t ip, uint16_t port, const uint8_t* data,
                                 size_t length) {
    // Datagrams shorter than 4 bytes get tag 0 and are passed on as unreliable.
    const uint32_t tag = length >= 4 ? GetU32(data) : 0;
    if (tag == kTagAck) {
        if (length == kAckLen) {
            ++m_acks;
        }
        return;
    }
    if (tag != kTagData) {
        m_onMessage(socket, ip, port, std::vector<uint8_t>(data, data + length), false);
        return;
    }
    if (length < kHeadLen) {
        return;
    }
    const uint32_t packetId = GetU32(data + 4);
    const uint16_t messageNo = GetU16(data + 8);
    const uint16_t totalLen = GetU16(data + 10);
    const uint16_t offset = GetU16(data + 12);
    const uint16_t fragLen = GetU16(data + 14);
    // Checking fragLen against totalLen first keeps the subtraction from wrapping. For example,
    // with totalLen 1000 and fragLen 200, offset 800 is accepted and offset 801 is rejected.
    if (length != kHeadLen + fragLen || fragLen > totalLen || offset > totalLen - fragLen) {
        return;
    }
    // The ack is sent before the duplicate check, so a retransmitted fragment is acknowledged
    // again.
    if (m_acknowledging) {
        std::vector<uint8_t> ack(kAckLen);
        PutU32(ack.data(), kTagAck);
        PutU32(ack.data() + 4, packetId);
        RawSend(socket, ip, port, ack);
    }
    if (!m_seen.insert({ip, port, packetId}).second) {
        return;
    }
    const auto key = std::make_tuple(ip, port, messageNo);
    // The first fragment of a message sets its total length and buffers; a later fragment that
    // gives a different total is dropped.
    TPartial& partial = m_partials[key];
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
        // Overlapping or repeated bytes are counted only once, so received reaches totalLen only
        // when every byte has arrived.
        if (!partial.arrived[offset + i]) {
            partial.arrived[offset + i] = true;
            ++partial.received;
        }
    }
    // A zero-length message is complete as soon as its first fragment arrives.
    if (partial.received < partial.totalLen) {
        return;
    }
    std::vector<uint8_t> message = std::move(partial.bytes);
    m_partials.erase(key);
    m_onMessage(socket, ip, port, std::move(message), true);
}

void TFakeServerLink::Send(size_t socket, uint32_t ip, uint16_t port,
                           const std::vector<uint8_t>& message, bool reliable) {
    if (!reliable) {
        RawSend(socket, ip, port, message);
        return;
    }
    std::vector<std::vector<uint8_t>> fragments;
    {
        std::lock_guard guard(m_sendLock);
        // The lock makes the message number and packet ids unique and consecutive per message when
        // several threads send at once; the datagrams themselves are sent after the lock is
        // released.
        m_nextMessageNo = m_nextMessageNo >= kMaxMessageNo ? 1 : m_nextMessageNo + 1;
        size_t offset = 0;
        // The do-while loop gives an empty message exactly one fragment of length 0. A 1700-byte
        // message becomes fragments of 800, 800 and 100 bytes at offsets 0, 800 and 1600.
        do {
            const size_t chunk = std::min(message.size() - offset, kMaxFragment);
            std::vector<uint8_t> fragment(kHeadLen + chunk);
            PutU32(fragment.data(), kTagData);
            PutU32(fragment.data() + 4, m_nextPacketId++);
            PutU16(fragment.data() + 8, m_nextMessageNo);
            // The total length and the offset are stored as 16 bits.
            PutU16(fragment.data() + 10, static_cast<uint16_t>(message.size()));
            PutU16(fragment.data() + 12, static_cast<uint16_t>(offset));
            PutU16(fragment.data() + 14, static_cast<uint16_t>(chunk));
            std::copy_n(message.begin() + static_cast<std::ptrdiff_t>(offset), chunk,
                        fragment.begin() + kHeadLen);
            fragments.push_back(std::move(fragment));
            offset += chunk;
        } while (offset < message.size());
    }
    for (const auto& fragment : fragments) {
        RawSend(socket, ip, port, fragment);
    }
}

void TFakeServerLink::RawSend(size_t socket, uint32_t ip, uint16_t port,
                              const std::vector<uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // ip is already in network byte order, while port is converted here. at() throws for a socket
    // index that does not exist.
    to.sin_addr.s_addr = ip;
    to.sin_port = htons(port);
    ::sendto(m_fds.at(socket), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
}
