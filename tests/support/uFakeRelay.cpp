/*
 * Simulates a UDP relay on loopback with one thread. Run polls a contact socket, a data socket and
 * a wake eventfd, and between polls sends any delayed datagrams that have come due. Receive
 * acknowledges and unwraps reliable-layer fragments. Handle then records each message as an event
 * and acts on it: contact-port connects map a peer to a stream id, and data-port sessions and
 * keep-alives make that peer the stream's sender or a receiver. Data and retransmission requests
 * pass through Forward and Schedule, where loss, duplication, reordering and delay are applied.
 * All state sits under m_lock, shared by the thread and the test-facing setters and queries.
 */
#include "support/uFakeRelay.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// The relay's own little-endian encoding, independent of the library's.
uint16_t Rd16(const uint8_t* p) {
    // Little-endian reads, lowest byte first.
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Rd32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// These mark the first word of a reliable-layer fragment and of its acknowledgement; any other
// first word means a plain message.
constexpr uint32_t kTagData = 0xFFFFFA00;
constexpr uint32_t kTagAck = 0xFFFFFB00;

// `port` is both input and output: 0 asks for any free port, and the chosen one is written back.
// Failure throws rather than returning a bad descriptor.
int OpenLoopbackSocket(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("fake relay: no socket");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    // A 1 MiB receive buffer gives bursts of datagrams room to queue while the thread is busy.
    const int size = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("fake relay: no port");
    }
    port = ntohs(addr.sin_port);
    return fd;
}

} // namespace

// With an explicit contact port the data port is the next one. With 0, both are picked freely and
// need not be adjacent.
TFakeRelay::TFakeRelay(uint16_t contactPort) {
    m_contactPort = contactPort;
    m_dataPort = contactPort == 0 ? 0 : static_cast<uint16_t>(contactPort + 1);
    m_contactFd = OpenLoopbackSocket(m_contactPort);
    m_dataFd = OpenLoopbackSocket(m_dataPort);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, once all three descriptors exist.
    m_thread = std::thread([this] { Run(); });
}

// m_stop is set before the wake, so the loop condition ends Run once poll returns. The eventfd is
// never drained, so poll keeps returning at once until then.
TFakeRelay::~TFakeRelay() {
    m_stop = true;
    const uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_wakeFd, &one, sizeof one);
    m_thread.join();
    ::close(m_contactFd);
    ::close(m_dataFd);
    ::close(m_wakeFd);
}

uint32_t TFakeRelay::Loopback() {
    return htonl(INADDR_LOOPBACK);
}

void TFakeRelay::SetReceiverPath(TReceiverPath path) {
    std::lock_guard guard(m_lock);
    m_path = path;
}
void TFakeRelay::SetRefuseConnect(bool refuse) {
    std::lock_guard guard(m_lock);
    m_refuse = refuse;
}
void TFakeRelay::SetSenderAcceptStatus(uint8_t status) {
    std::lock_guard guard(m_lock);
    m_acceptStatus = status;
}
void TFakeRelay::SetSessionValue(uint32_t value) {
    std::lock_guard guard(m_lock);
    m_sessionValue = value;
}
void TFakeRelay::SetRelayRtt(int32_t ms) {
    std::lock_guard guard(m_lock);
    m_relayRtt = ms;
}
void TFakeRelay::SetRecvSessionExtra(std::vector<uint8_t> extra) {
    std::lock_guard guard(m_lock);
    m_recvSessionExtra = std::move(extra);
}
void TFakeRelay::SetReliableAnswers(bool reliable) {
    std::lock_guard guard(m_lock);
    m_reliableAnswers = reliable;
}
void TFakeRelay::SetSilent(bool silent) {
    std::lock_guard guard(m_lock);
    m_silent = silent;
}
// Loss, duplicate and reorder decisions all draw from this one generator, so reseeding repeats
// them for the same traffic.
void TFakeRelay::SetLoss(double probability, uint32_t seed) {
    std::lock_guard guard(m_lock);
    m_loss = probability;
    m_random.seed(seed);
}
void TFakeRelay::SetSenderLoss(double probability) {
    std::lock_guard guard(m_lock);
    m_senderLoss = probability;
}
void TFakeRelay::SetRequestLoss(double probability) {
    std::lock_guard guard(m_lock);
    m_requestLoss = probability;
}
// Several numbers may be queued; Forward drops each one once, for all receivers.
void TFakeRelay::DropFirstForward(uint32_t seq) {
    std::lock_guard guard(m_lock);
    m_dropOnce.insert(seq);
}
void TFakeRelay::SetDuplicate(double probability) {
    std::lock_guard guard(m_lock);
    m_duplicate = probability;
}
void TFakeRelay::SetReorder(double probability) {
    std::lock_guard guard(m_lock);
    m_reorder = probability;
}
void TFakeRelay::SetDelay(uint32_t ms) {
    std::lock_guard guard(m_lock);
    m_delayMs = ms;
}
void TFakeRelay::SetEchoDelay(uint32_t ms) {
    std::lock_guard guard(m_lock);
    m_echoDelayMs = ms;
}
// Also overwrites the relay round trip that answers report; a later SetRelayRtt wins.
void TFakeRelay::SetRoundTrip(uint32_t ms) {
    std::lock_guard guard(m_lock);
    m_roundTripMs = ms;
    m_relayRtt = static_cast<int32_t>(ms);
}

// Sent at once as a plain 4-byte message, bypassing the delay queue and the reliable layer. An
// unknown stream sends nothing.
void TFakeRelay::SendReconnect(uint32_t streamId) {
    std::lock_guard guard(m_lock);
    auto it = m_streams.find(streamId);
    if (it == m_streams.end()) {
        return;
    }
    std::vector<uint8_t> message;
    Put32(message, 2004);
    for (const TPeer& receiver : it->second.receivers) {
        SendNow(m_dataFd, receiver, message);
    }
}

std::vector<TFakeRelay::TEvent> TFakeRelay::Events() {
    std::lock_guard guard(m_lock);
    return m_events;
}

size_t TFakeRelay::Count(uint32_t number) {
    std::lock_guard guard(m_lock);
    return static_cast<size_t>(std::count_if(m_events.begin(), m_events.end(),
                                             [&](const TEvent& e) { return e.number == number; }));
}

size_t TFakeRelay::Forwarded() {
    std::lock_guard guard(m_lock);
    return m_forwarded;
}

size_t TFakeRelay::ReceiverCount(uint32_t streamId) {
    std::lock_guard guard(m_lock);
    auto it = m_streams.find(streamId);
    return it == m_streams.end() ? 0 : it->second.receivers.size();
}

// The predicate runs with m_lock held, first and then after each new event, so it must not call
// this relay's locking methods.
bool TFakeRelay::WaitFor(const std::function<bool(const std::vector<TEvent>&)>& done,
                         std::chrono::milliseconds deadline) {
    std::unique_lock guard(m_lock);
    return m_eventsChanged.wait_for(guard, deadline, [&] { return done(m_events); });
}

void TFakeRelay::Run() {
    while (!m_stop.load()) {
        int timeoutMs = -1;
        {
            std::lock_guard guard(m_lock);
            // Due datagrams go out first; the poll timeout then aims at the earliest one still
            // queued.
            FlushDue();
            if (!m_outgoing.empty()) {
                const auto next = std::min_element(
                    m_outgoing.begin(), m_outgoing.end(),
                    [](const TOutgoing& a, const TOutgoing& b) { return a.due < b.due; });
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                    next->due - std::chrono::steady_clock::now());
                // Adding one keeps millisecond truncation from waking poll just before the due
                // time. For example, 4.7 ms left truncates to 4, giving 5, and an overdue entry
                // gives 1. With nothing queued, poll waits without limit (-1).
                timeoutMs = static_cast<int>(std::max<int64_t>(wait.count(), 0)) + 1;
            }
        }
        pollfd fds[3] = {{m_contactFd, POLLIN, 0}, {m_dataFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        // A timeout or error goes round again so FlushDue runs.
        if (::poll(fds, 3, timeoutMs) <= 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            Receive(m_contactFd, false);
        }
        if (fds[1].revents & POLLIN) {
            Receive(m_dataFd, true);
        }
    }
}

void TFakeRelay::Receive(int socket, bool dataPort) {
    // Larger than any IPv4 UDP datagram, so none is truncated.
    uint8_t buffer[70000];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t got = ::recvfrom(socket, buffer, sizeof buffer, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLen);
    // A datagram shorter than one 32-bit word has no message number and is dropped.
    if (got < 4) {
        return;
    }
    const TPeer peer{from.sin_addr.s_addr, ntohs(from.sin_port)};
    const size_t length = static_cast<size_t>(got);
    std::lock_guard guard(m_lock);
    const uint32_t first = Rd32(buffer);
    // Acknowledgements from clients are ignored; Answer never resends.
    if (first == kTagAck) {
        return;
    }
    if (first == kTagData) {
        // A fragment has a 16-byte head whose 16-bit field at 14 is the payload length, and the
        // datagram must match it exactly.
        if (length < 16 || length != 16u + Rd16(buffer + 14)) {
            return;
        }
        const uint32_t packetId = Rd32(buffer + 4);
        std::vector<uint8_t> ack;
        Put32(ack, kTagAck);
        Put32(ack, packetId);
        // The acknowledgement goes out before the duplicate check. A fragment resent because its
        // acknowledgement was lost is acknowledged again but handled only once.
        SendNow(socket, peer, ack);
        // One-fragment messages only: every relay message the library sends is short.
        if (!m_seenFragments.insert({peer, packetId}).second ||
            Rd16(buffer + 10) != Rd16(buffer + 14)) {
            return;
        }
        // Reached only for a fragment not yet seen from this peer whose 16-bit fields at 10 and 14
        // agree, as in Answer's own fragments.
        Handle(socket, dataPort, peer, buffer + 16, length - 16, true);
        return;
    }
    Handle(socket, dataPort, peer, buffer, length, false);
}

// Every message of at least 4 bytes is recorded as an event before its checks, so tests also see
// malformed or ignored ones.
void TFakeRelay::Handle(int socket, bool dataPort, TPeer from, const uint8_t* data, size_t length,
                        bool reliable) {
    if (length < 4) {
        return;
    }
    const uint32_t number = Rd32(data);
    m_events.push_back({number, from.ip, from.port, dataPort, reliable,
                        std::vector<uint8_t>(data, data + length),
                        std::chrono::steady_clock::now()});
    m_eventsChanged.notify_all();

    switch (number) {
        case 10007: { // RELAY_CONNECT {number, stream id, flag}
            // Only a 9-byte message on the contact port counts.
            if (length != 9 || dataPort) {
                return;
            }
            // Remembered even when silent, replacing any earlier stream id. Data-port messages
            // find their stream by the same source address and port.
            m_connections[from] = Rd32(data + 4);
            if (m_silent) {
                return;
            }
            // A refused connect always takes the connect-answer path, so the refusal shows as data
            // port 0.
            if (m_path == TReceiverPath::SessionThenConnected && !m_refuse) {
                std::vector<uint8_t> session;
                Put32(session, 2003);
                Put32(session, m_sessionValue);
                Put32(session, static_cast<uint32_t>(m_recvSessionExtra.size()));
                session.insert(session.end(), m_recvSessionExtra.begin(), m_recvSessionExtra.end());
                Answer(m_contactFd, from, session);
                return;
            }
            // The 26-byte answer holds the number, a zero word, the data port (0 when refused), a
            // zero extra length, the session value, the relay round trip and the relay's IPv4
            // address in network order.
            std::vector<uint8_t> answer;
            Put32(answer, 10008);
            Put32(answer, 0);
            Put16(answer, m_refuse ? 0 : m_dataPort);
            Put32(answer, 0); // extra length
            Put32(answer, m_sessionValue);
            Put32(answer, static_cast<uint32_t>(m_relayRtt));
            const uint32_t ip = Loopback();
            const auto* ipBytes = reinterpret_cast<const uint8_t*>(&ip);
            answer.insert(answer.end(), ipBytes, ipBytes + 4);
            Answer(m_contactFd, from, answer);
            return;
        }
        case 2005: { // RELAY_RECV_SESSION_ACK
            // Only on the session path does the session acknowledgement get "connected", naming
            // the data port and the round trip.
            if (m_silent || m_path != TReceiverPath::SessionThenConnected) {
                return;
            }
            std::vector<uint8_t> connected;
            Put32(connected, 2006);
            Put16(connected, m_dataPort);
            Put32(connected, static_cast<uint32_t>(m_relayRtt));
            Answer(m_contactFd, from, connected);
            return;
        }
        case 10009: { // RELAY_PROBE: echo the tick
            // Only an 808-byte probe is echoed. The 8-byte echo returns its tick on the socket it
            // came in on, after the echo delay plus the round trip.
            if (length != 808) {
                return;
            }
            std::vector<uint8_t> echo;
            Put32(echo, 10010);
            Put32(echo, Rd32(data + 4));
            Schedule(socket, from, std::move(echo), m_echoDelayMs + m_roundTripMs);
            return;
        }
        case 2000: { // RELAY_SENDER_SESSION
            // The session length must be 16 plus the 32-bit extra length at offset 12.
            if (!dataPort || length < 16 || length != 16u + Rd32(data + 12)) {
                return;
            }
            auto connection = m_connections.find(from);
            if (connection == m_connections.end()) {
                return;
            }
            // Creates the stream on first use, and a new session replaces its sender. The sender
            // is dropped from the receivers so its own data is never sent back to it.
            TStream& stream = m_streams[connection->second];
            stream.sender = from;
            stream.hasSender = true;
            stream.receivers.erase(from);
            if (m_silent) {
                return;
            }
            std::vector<uint8_t> accept;
            Put32(accept, 2001);
            // The stream is set up whatever status this 5-byte accept carries.
            accept.push_back(m_acceptStatus);
            Answer(m_dataFd, from, accept);
            return;
        }
        case 1001: { // RELAY_KEEPALIVE: a receiver of the stream it connected to
            auto connection = m_connections.find(from);
            // A 12-byte keep-alive on the data port from a connected peer makes it a receiver of
            // its stream. Repeats change nothing, since receivers is a set.
            if (!dataPort || length != 12 || connection == m_connections.end()) {
                return;
            }
            m_streams[connection->second].receivers.insert(from);
            return;
        }
        case 1002: { // RELAY_LEAVE
            // Removes the peer from every stream, whatever the port or length. Its connection
            // entry stays, so a later keep-alive makes it a receiver again.
            for (auto& [id, stream] : m_streams) {
                stream.receivers.erase(from);
            }
            return;
        }
        case 3000: { // RELAY_DATA from a sender: on to its receivers
            TStream* stream = StreamOf(from);
            // Forwarded only from the stream's current sender on the data port. Sender-leg loss
            // drops a message before any forwarding or counting.
            if (dataPort && stream != nullptr && stream->hasSender && stream->sender == from &&
                !Lose(m_senderLoss)) {
                Forward(*stream, data, length);
            }
            return;
        }
        case 3001: { // RELAY_RESEND from a receiver: on to the sender
            // Request loss is drawn once for the leg into the relay and again for each stream on
            // the leg out, so at 0.5 a request reaches a sender with chance 0.25. The delay is the
            // round trip only, without SetDelay.
            if (!dataPort || length != 8 || Lose(m_requestLoss)) {
                return;
            }
            for (auto& [id, stream] : m_streams) {
                if (stream.receivers.count(from) != 0 && stream.hasSender &&
                    !Lose(m_requestLoss)) {
                    Schedule(m_dataFd, stream.sender, std::vector<uint8_t>(data, data + length),
                             m_roundTripMs);
                }
            }
            return;
        }
        default:
            return; // RELAY_DISABLE_AV and the rest are only recorded
    }
}

// Follows peer to stream id to stream. Returns null when the peer never connected or no session or
// keep-alive has created its stream.
TFakeRelay::TStream* TFakeRelay::StreamOf(TPeer peer) {
    auto connection = m_connections.find(peer);
    if (connection == m_connections.end()) {
        return nullptr;
    }
    auto it = m_streams.find(connection->second);
    return it == m_streams.end() ? nullptr : &it->second;
}

// A zero probability draws nothing, so faults that are off leave the random sequence for the
// others unchanged.
bool TFakeRelay::Lose(double probability) {
    return probability > 0 && std::uniform_real_distribution<double>(0.0, 1.0)(m_random) <
                                  probability;
}

void TFakeRelay::Forward(const TStream& stream, const uint8_t* data, size_t length) {
    // The sequence number is the 32-bit word at offset 4; a message shorter than 8 bytes counts as
    // 0.
    const uint32_t seq = length >= 8 ? Rd32(data + 4) : 0;
    // erase both tests and consumes the entry. The first forward of that number is dropped for
    // every receiver, and a resend of it goes through.
    if (m_dropOnce.erase(seq) != 0) {
        return;
    }
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    for (const TPeer& receiver : stream.receivers) {
        if (Lose(m_loss)) {
            continue;
        }
        std::vector<uint8_t> bytes(data, data + length);
        // Example: delay 10 and round trip 20 give 30 ms, or 35 ms when picked for reordering.
        uint32_t delay = m_delayMs + m_roundTripMs;
        if (m_reorder > 0 && chance(m_random) < m_reorder) {
            delay += 5;
        }
        // A duplicate is a second copy with the same delay. m_forwarded counts every copy sent on,
        // after loss.
        const int copies = m_duplicate > 0 && chance(m_random) < m_duplicate ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            ++m_forwarded;
            Schedule(m_dataFd, receiver, bytes, delay);
        }
    }
}

// Without reliable answers the payload goes out bare.
void TFakeRelay::Answer(int socket, TPeer to, const std::vector<uint8_t>& payload) {
    if (!m_reliableAnswers) {
        SendNow(socket, to, payload);
        return;
    }
    // One fragment of the reliable layer, sent once; its acknowledgement is ignored.
    std::vector<uint8_t> fragment;
    // The 16-byte head holds the tag, a packet id counting from 100, a message number counting
    // from 1, the payload size, zero and the payload size again; equal sizes are what Receive
    // accepts as one fragment.
    Put32(fragment, kTagData);
    Put32(fragment, m_nextPacketId++);
    Put16(fragment, ++m_nextMessageNo);
    Put16(fragment, static_cast<uint16_t>(payload.size()));
    Put16(fragment, 0);
    Put16(fragment, static_cast<uint16_t>(payload.size()));
    fragment.insert(fragment.end(), payload.begin(), payload.end());
    SendNow(socket, to, fragment);
}

// Zero delay sends at once, ahead of anything still queued. Otherwise the datagram waits in
// m_outgoing until FlushDue finds it due.
void TFakeRelay::Schedule(int socket, TPeer to, std::vector<uint8_t> bytes, uint32_t delayMs) {
    if (delayMs == 0) {
        SendNow(socket, to, bytes);
        return;
    }
    m_outgoing.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs),
                          socket, to, std::move(bytes)});
}

void TFakeRelay::FlushDue() {
    const auto now = std::chrono::steady_clock::now();
    // stable_sort keeps datagrams with equal due times in the order they were scheduled, so
    // duplicate copies and equally delayed messages leave in order.
    std::stable_sort(m_outgoing.begin(), m_outgoing.end(),
                     [](const TOutgoing& a, const TOutgoing& b) { return a.due < b.due; });
    auto it = m_outgoing.begin();
    for (; it != m_outgoing.end() && it->due <= now; ++it) {
        SendNow(it->socket, it->to, it->bytes);
    }
    // Only the sent prefix is removed; later entries stay queued.
    m_outgoing.erase(m_outgoing.begin(), it);
}

// `to.ip` is already in network order, so only the port is converted; send failures are ignored.
void TFakeRelay::SendNow(int socket, TPeer to, const std::vector<uint8_t>& bytes) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(to.port);
    addr.sin_addr.s_addr = to.ip;
    ::sendto(socket, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr),
             sizeof addr);
}
