#include "common/uUDP.h"

#include "common/uLogSink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

// State shared by the listener and the work it hands over; outlives both.
struct TUDP::TShared {
    std::mutex lock;
    std::condition_variable done;
    bool stopping = false;
    uint64_t handed = 0;
    uint64_t handled = 0;
};

TUDP::TUDP(TExecutor executor)
    : m_executor(std::move(executor)) {
}

TUDP::~TUDP() {
    Close();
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
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        ::close(fd);
        return false;
    }
    {
        std::unique_lock guard(m_socketLock);
        m_fd = fd;
        m_wakeFd = wakeFd;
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
    const uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(m_wakeFd, &one, sizeof one);
    if (m_listener.get_id() == std::this_thread::get_id()) {
        // Closed from its own handler (inline delivery): the listener ends after the handler.
        m_listener.detach();
    } else {
        m_listener.join();
    }
    std::unique_lock guard(m_socketLock);
    ::close(m_fd);
    ::close(m_wakeFd);
    m_fd = -1;
    m_wakeFd = -1;
    m_localPort = 0;
}

bool TUDP::Send(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
    std::shared_lock guard(m_socketLock);
    if (m_fd < 0) {
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ip;
    addr.sin_port = htons(port);
    const ssize_t sent =
        ::sendto(m_fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (sent != static_cast<ssize_t>(length)) {
        return false;
    }
    m_sent.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void TUDP::Listen(std::shared_ptr<TShared> shared) {
    int fd = -1;
    int wakeFd = -1;
    {
        std::shared_lock guard(m_socketLock);
        fd = m_fd;
        wakeFd = m_wakeFd;
    }
    std::vector<uint8_t> buf(65536);
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[1].revents != 0) {
            return;
        }
        // Drain what has arrived before polling again.
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    break;
                }
                continue; // an ICMP error report: nothing to deliver
            }
            m_received.fetch_add(1, std::memory_order_relaxed);
            if (!Deliver(shared, buf.data(), static_cast<size_t>(n), from.sin_addr.s_addr,
                         ntohs(from.sin_port))) {
                return;
            }
        }
    }
}

bool TUDP::Deliver(const std::shared_ptr<TShared>& sharedPtr, const uint8_t* data, size_t length,
                   uint32_t ip, uint16_t port) {
    TShared& shared = *sharedPtr;
    uint64_t ticket = 0;
    {
        std::lock_guard guard(shared.lock);
        if (shared.stopping) {
            return false;
        }
        ticket = ++shared.handed;
    }
    auto packet = std::make_shared<std::vector<uint8_t>>(data, data + length);
    auto work = [this, sharedRef = sharedPtr, packet, ip, port, ticket] {
        TShared& state = *sharedRef;
        {
            std::lock_guard guard(state.lock);
            if (state.stopping) {
                return;
            }
        }
        try {
            if (m_onRead) {
                m_onRead(ip, port, packet->data(), packet->size());
            }
        } catch (...) {
            ZLog("UDP: a datagram handler failed");
        }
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

uint32_t IPv4FromText(const char* text) {
    in_addr addr{};
    if (::inet_pton(AF_INET, text, &addr) != 1) {
        return 0;
    }
    return addr.s_addr;
}
