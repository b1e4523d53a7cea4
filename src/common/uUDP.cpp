#include "common/uUDP.h"

#include "common/uLogSink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// What one segmented send may hold on every kernel that segments.
constexpr size_t kMaxSegments = 64;
constexpr size_t kMaxSegmentedBytes = 60000;
// Datagrams up to this size may be segmented: below the usual path MTU with room for the heads.
constexpr size_t kMaxSegmentBytes = 1400;
// Segmented sends the kernel refused before the endpoint stops trying them.
constexpr uint32_t kSegmentRefusalsToStop = 4;
// A lone datagram up to this size is joined on the stack rather than sent from two parts.
constexpr size_t kJoinBytes = 2048;

// ip in network order, port in host order.
sockaddr_in AddressOf(uint32_t ip, uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ip;
    addr.sin_port = htons(port);
    return addr;
}

size_t SizeOf(const TUdpDatagram& d) {
    return d.head.size() + d.body.size();
}

// How many datagrams from `first` on can go as one segmented send: one destination, one size,
// the last of them possibly shorter.
size_t SegmentRun(std::span<const TUdpDatagram> datagrams, size_t first) {
    const TUdpDatagram& head = datagrams[first];
    const size_t size = SizeOf(head);
    size_t n = 1;
    while (size > 0 && size <= kMaxSegmentBytes && first + n < datagrams.size() &&
           n < kMaxSegments && (n + 1) * size <= kMaxSegmentedBytes) {
        const TUdpDatagram& d = datagrams[first + n];
        const size_t dSize = SizeOf(d);
        if (d.ip != head.ip || d.port != head.port || dSize == 0 || dSize > size) {
            break;
        }
        ++n;
        if (dSize < size) {
            break; // only the last may be shorter
        }
    }
    return n;
}

} // namespace

// State shared by the listener and the work it hands over; outlives both.
struct TUDP::TShared {
    std::mutex lock;
    std::condition_variable done;
    // Set under `lock` (the listener waits on it); read without it between datagrams of a batch.
    std::atomic<bool> stopping{false};
    uint64_t handed = 0;
    uint64_t handled = 0;
};

// The datagrams of one hand-over: the receive buffers themselves, one slot of the largest
// receive per message (pages that no datagram reaches are never backed), and where each datagram
// lies in them. The listener receives into a batch again once nothing else holds it.
struct TUDP::TBatch {
    static constexpr size_t kSlot = 65536;
    struct TItem {
        uint32_t ip;
        uint16_t port;
        size_t offset;
        size_t length;
    };
    std::unique_ptr<uint8_t[]> slots{new uint8_t[kUdpReceiveBatch * kSlot]};
    std::vector<TItem> items;
    bool more = false; // the listener goes on taking without waiting
};

TUDP::TUDP(TExecutor executor)
    : m_executor(std::move(executor)) {
}

TUDP::~TUDP() {
    Close();
}

bool TUDP::SetOnBatchEnd(std::function<void(bool more)> handler) {
    m_onBatchEnd = std::move(handler);
    return true;
}

bool TUDP::IsOpen() const {
    std::shared_lock guard(m_socketLock);
    return m_fd >= 0;
}

bool TUDP::Open(uint16_t port) {
    Close();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // Bursts of fragments (82 for one 64 KB message) need room beyond the default buffer;
    // the kernel caps the request at its own limit.
    const int bufBytes = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufBytes, sizeof bufBytes);
    // Runs of equal datagrams from one peer may arrive as one receive (Listen cuts them apart);
    // a kernel without it delivers them one by one.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_UDP, UDP_GRO, &on, sizeof on);
    // A kernel that does not know segmented sends never gets one.
    int segment = 0;
    socklen_t segmentLen = sizeof segment;
    m_segmenting = ::getsockopt(fd, IPPROTO_UDP, UDP_SEGMENT, &segment, &segmentLen) == 0;
    m_segmentRefusals = 0;
    sockaddr_in addr = AddressOf(htonl(INADDR_ANY), port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    {
        std::unique_lock guard(m_socketLock);
        m_fd = fd;
    }
    m_localPort = ntohs(addr.sin_port);
    m_shared = std::make_shared<TShared>();
    m_listener = std::thread([this, shared = m_shared] { Listen(shared); });
    return true;
}

void TUDP::Close() {
    if (!m_listener.joinable()) {
        return;
    }
    // Stop flag first, so handed-over work is dropped and a waiting listener is released; then
    // wake the listener, join it, and only then close the socket.
    {
        std::lock_guard guard(m_shared->lock);
        m_shared->stopping = true;
    }
    m_shared->done.notify_all();
    // Ends a receive the listener is waiting in, and any it starts later (on an unconnected
    // socket the call reports "not connected", but the reading side is shut all the same).
    ::shutdown(m_fd, SHUT_RD);
    if (m_listener.get_id() == std::this_thread::get_id()) {
        // Closed from its own handler (inline delivery): the listener ends after the handler.
        m_listener.detach();
    } else {
        m_listener.join();
    }
    std::unique_lock guard(m_socketLock);
    ::close(m_fd);
    m_fd = -1;
    m_localPort = 0;
}

bool TUDP::Send(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
    // Address 0 is an address that could not be resolved: it goes nowhere (here it would reach
    // this machine).
    if (ip == 0) {
        return false;
    }
    std::shared_lock guard(m_socketLock);
    if (m_fd < 0) {
        return false;
    }
    const sockaddr_in addr = AddressOf(ip, port);
    const ssize_t sent = ::sendto(m_fd, data, length, MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (sent != static_cast<ssize_t>(length)) {
        return false;
    }
    m_sent.fetch_add(1, std::memory_order_relaxed);
    m_kernelSent.fetch_add(1, std::memory_order_relaxed);
    return true;
}

size_t TUDP::SendBatch(std::span<const TUdpDatagram> datagrams) {
    constexpr size_t kMessages = 64; // per system call
    constexpr size_t kParts = 512;   // head and body of each datagram
    if (datagrams.size() == 1 && SizeOf(datagrams[0]) <= kJoinBytes) {
        // One small datagram: joined on the stack, it goes out through the plain call, which
        // costs the kernel less than a message header.
        const TUdpDatagram& d = datagrams[0];
        std::array<uint8_t, kJoinBytes> joined;
        std::copy(d.head.begin(), d.head.end(), joined.begin());
        std::copy(d.body.begin(), d.body.end(), joined.begin() + d.head.size());
        return Send(d.ip, d.port, joined.data(), SizeOf(d)) ? 1 : 0;
    }
    std::shared_lock guard(m_socketLock);
    if (m_fd < 0) {
        return 0;
    }
    struct TPlan {
        size_t first;
        size_t count;
    };
    std::array<mmsghdr, kMessages> msgs;
    std::array<iovec, kParts> parts;
    std::array<sockaddr_in, kMessages> to;
    std::array<TPlan, kMessages> plan;
    alignas(cmsghdr) std::array<std::array<char, CMSG_SPACE(sizeof(uint16_t))>, kMessages> control;
    size_t sent = 0;
    size_t next = 0;
    size_t plainUntil = 0; // a run the kernel would not segment goes datagram by datagram
    while (next < datagrams.size()) {
        size_t m = 0;
        size_t used = 0;
        size_t at = next;
        while (m < kMessages && at < datagrams.size()) {
            if (datagrams[at].ip == 0) {
                ++at; // as in Send: address 0 goes nowhere
                continue;
            }
            const bool segment = m_segmenting.load(std::memory_order_relaxed) && at >= plainUntil;
            const size_t run = segment ? SegmentRun(datagrams, at) : 1;
            if (used + 2 * run > kParts) {
                break;
            }
            const TUdpDatagram& first = datagrams[at];
            to[m] = AddressOf(first.ip, first.port);
            msgs[m] = mmsghdr{};
            msgs[m].msg_hdr.msg_name = &to[m];
            msgs[m].msg_hdr.msg_namelen = sizeof to[m];
            msgs[m].msg_hdr.msg_iov = &parts[used];
            for (size_t i = at; i < at + run; ++i) {
                for (std::span<const uint8_t> part : {datagrams[i].head, datagrams[i].body}) {
                    if (!part.empty()) {
                        parts[used++] = {const_cast<uint8_t*>(part.data()), part.size()};
                    }
                }
            }
            msgs[m].msg_hdr.msg_iovlen =
                static_cast<size_t>(&parts[used] - msgs[m].msg_hdr.msg_iov);
            if (run > 1) {
                // One send of equal datagrams: the kernel cuts it at the segment size.
                msgs[m].msg_hdr.msg_control = control[m].data();
                msgs[m].msg_hdr.msg_controllen = control[m].size();
                cmsghdr* c = CMSG_FIRSTHDR(&msgs[m].msg_hdr);
                c->cmsg_level = SOL_UDP;
                c->cmsg_type = UDP_SEGMENT;
                c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
                const auto size = static_cast<uint16_t>(first.head.size() + first.body.size());
                std::memcpy(CMSG_DATA(c), &size, sizeof size);
            }
            plan[m] = {at, run};
            at += run;
            ++m;
        }
        if (m == 0) {
            next = at;
            continue;
        }
        // One message goes through the plain call, which costs the kernel a little less.
        const int done =
            m == 1 ? (::sendmsg(m_fd, &msgs[0].msg_hdr, MSG_NOSIGNAL) < 0 ? -1 : 1)
                   : ::sendmmsg(m_fd, msgs.data(), static_cast<unsigned>(m), MSG_NOSIGNAL);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            const TPlan failed = plan[0];
            if (failed.count > 1) {
                // The kernel would not segment this run (a device without checksum offload, a
                // small MTU, ...): it goes again datagram by datagram. After a few refusals,
                // later sends do not segment either.
                if (m_segmentRefusals.fetch_add(1) + 1 == kSegmentRefusalsToStop &&
                    m_segmenting.exchange(false)) {
                    ZLog("UDP: segmented sends refused; sending datagram by datagram");
                }
                plainUntil = failed.first + failed.count;
                continue;
            }
            next = failed.first + 1; // this one cannot go; the rest still may
            continue;
        }
        for (size_t i = 0; i < static_cast<size_t>(done); ++i) {
            sent += plan[i].count;
        }
        m_kernelSent.fetch_add(static_cast<uint64_t>(done), std::memory_order_relaxed);
        const auto sentMessages = static_cast<size_t>(done);
        next = sentMessages == m ? at : plan[sentMessages - 1].first + plan[sentMessages - 1].count;
    }
    m_sent.fetch_add(sent, std::memory_order_relaxed);
    return sent;
}

void TUDP::Listen(std::shared_ptr<TShared> shared) {
    pthread_setname_np(pthread_self(), "udp listener");
    int fd = -1;
    {
        std::shared_lock guard(m_socketLock);
        fd = m_fd;
    }
    std::array<mmsghdr, kUdpReceiveBatch> msgs;
    std::array<iovec, kUdpReceiveBatch> iov;
    std::array<sockaddr_in, kUdpReceiveBatch> from;
    alignas(cmsghdr) std::array<std::array<char, CMSG_SPACE(sizeof(int))>, kUdpReceiveBatch>
        control;
    std::shared_ptr<TBatch> batch;
    const auto useBatch = [&] {
        // A batch still held by the executor's copy of the work is left to it.
        if (batch && batch.use_count() == 1) {
            batch->items.clear();
            return;
        }
        batch = std::make_shared<TBatch>();
        batch->items.reserve(kUdpReceiveBatch);
        for (size_t i = 0; i < kUdpReceiveBatch; ++i) {
            iov[i] = {batch->slots.get() + i * TBatch::kSlot, TBatch::kSlot};
        }
    };
    for (size_t i = 0; i < kUdpReceiveBatch; ++i) {
        msgs[i] = mmsghdr{};
        msgs[i].msg_hdr.msg_name = &from[i];
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_control = control[i].data();
    }
    size_t used = kUdpReceiveBatch; // headers the last receive wrote into
    // A batch that filled the receive told the handler that more was waiting; the next receive
    // then only looks, and once it finds nothing, the handler hears that this was all.
    bool owed = false;
    for (;;) {
        useBatch();
        for (size_t i = 0; i < used; ++i) {
            msgs[i].msg_hdr.msg_namelen = sizeof from[i];
            msgs[i].msg_hdr.msg_controllen = control[i].size();
        }
        // Sleeps until the first datagram unless owing; takes what else is there.
        const int n = ::recvmmsg(fd, msgs.data(), kUdpReceiveBatch,
                                 owed ? MSG_DONTWAIT : MSG_WAITFORONE, nullptr);
        if (shared->stopping.load()) {
            return; // Close shut the reading side
        }
        if (n <= 0) {
            used = 1; // a failed receive writes back no header, but cheap to be sure
            if (owed) {
                owed = false;
                batch->more = false; // no datagrams: the batch end alone
                if (!Deliver(shared, batch)) {
                    return;
                }
            }
            continue; // an ICMP error report or an interruption: nothing to deliver
        }
        const auto count = static_cast<size_t>(n);
        used = count;
        batch->more = owed = count == kUdpReceiveBatch;
        for (size_t i = 0; i < count; ++i) {
            const size_t length = msgs[i].msg_len;
            // A coalesced run is cut at its segment size; the last datagram may be shorter.
            size_t segment = length;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c != nullptr;
                 c = CMSG_NXTHDR(&msgs[i].msg_hdr, c)) {
                if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
                    // The kernel reports the segment size as an int.
                    int size = 0;
                    std::memcpy(&size, CMSG_DATA(c), sizeof size);
                    segment = size > 0 ? static_cast<size_t>(size) : length;
                }
            }
            const uint32_t ip = from[i].sin_addr.s_addr;
            const uint16_t port = ntohs(from[i].sin_port);
            const size_t base = i * TBatch::kSlot;
            size_t at = 0;
            do {
                const size_t part = std::min(segment, length - at);
                batch->items.push_back({ip, port, base + at, part});
                at += part;
            } while (at < length);
        }
        m_received.fetch_add(batch->items.size(), std::memory_order_relaxed);
        m_kernelReceived.fetch_add(count, std::memory_order_relaxed);
        if (!Deliver(shared, batch)) {
            return;
        }
    }
}

bool TUDP::Deliver(const std::shared_ptr<TShared>& sharedPtr, std::shared_ptr<const TBatch> batch) {
    TShared& shared = *sharedPtr;
    uint64_t ticket = 0;
    {
        std::lock_guard guard(shared.lock);
        if (shared.stopping) {
            return false;
        }
        ticket = ++shared.handed;
    }
    auto work = [this, sharedRef = sharedPtr, batch = std::move(batch), ticket]() mutable {
        TShared& state = *sharedRef;
        if (state.stopping.load()) {
            return;
        }
        Handle(state, *batch);
        batch.reset(); // before the listener is told, so that it can receive into it again
        std::lock_guard guard(state.lock);
        state.handled = ticket;
        state.done.notify_all();
    };
    if (!m_executor(std::move(work))) {
        return false;
    }
    std::unique_lock guard(shared.lock);
    shared.done.wait(guard, [&] { return shared.stopping || shared.handled >= ticket; });
    return !shared.stopping;
}

void TUDP::Handle(TShared& state, const TBatch& batch) {
    for (const TBatch::TItem& item : batch.items) {
        // A handler that closed the endpoint drops the rest of the batch.
        if (state.stopping.load()) {
            return;
        }
        try {
            if (m_onRead) {
                m_onRead(item.ip, item.port, batch.slots.get() + item.offset, item.length);
            }
        } catch (...) {
            ZLog("UDP: a datagram handler failed");
        }
    }
    if (state.stopping.load()) {
        return;
    }
    try {
        if (m_onBatchEnd) {
            m_onBatchEnd(batch.more);
        }
    } catch (...) {
        ZLog("UDP: a batch-end handler failed");
    }
}

uint32_t IPv4FromText(const char* text) {
    in_addr addr{};
    if (::inet_pton(AF_INET, text, &addr) != 1) {
        return 0;
    }
    return addr.s_addr;
}
