/*
 * Runs a loopback TCP registration server on its own thread for tests. The constructor binds and
 * starts Run, which polls a wake eventfd, the listening socket and every open connection. Bytes
 * from each connection collect in its TConnection buffer. OnBytes cuts them into length-prefixed
 * frames and decodes each 120-byte application. Answer then asks the account book for a user
 * number and result, records the application, and writes a reply shaped by the current mode.
 * Settings and results live under m_lock, and m_changed wakes the Wait functions; the connection
 * map is touched only by the server thread.
 */
#include "support/uFakeRegServer.h"

#include "common/uByteStream.h"
#include "common/uGbk.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>

namespace {

// The layout of REG_APPLY and REG_APPLY_ANS, written down here on its own.
constexpr size_t kApplyLen = 120;
// The ids sit in the first 16-bit field of each payload: one for the application, one for the
// answer.
constexpr uint16_t kApplyId = 100;
constexpr uint16_t kAnswerId = 101;
// Each *At is the offset of a length byte; the text starts right after it, and *Places caps how
// many bytes are read.
constexpr size_t kSexAt = 6, kSexPlaces = 2;
constexpr size_t kNickAt = 9, kNickPlaces = 16;
constexpr size_t kPasswordAt = 26, kPasswordPlaces = 32;
constexpr size_t kEmailAt = 59, kEmailPlaces = 60;
// A frame announcing more than this is left unparsed in the buffer.
constexpr size_t kMaxFrame = 1 << 20;
// Pause between the pieces of a Split answer.
constexpr auto kPiecePause = std::chrono::milliseconds(30);
// How long WaitForApplications and WaitForClosedConnections wait before returning false.
constexpr auto kWaitBound = std::chrono::seconds(20);

// The byte at `at` gives the length, capped at `places`, and the text follows it. For the nick
// name at 9 with a length byte of 20, only the 16 bytes from offset 10 are read; the GBK text
// comes back as UTF-8.
std::string TextField(const uint8_t* payload, size_t at, size_t places) {
    const size_t length = std::min<size_t>(payload[at], places);
    return GbkToUtf8(std::string_view(reinterpret_cast<const char*>(payload + at + 1), length));
}

// Little-endian, lowest byte first: 10001 is written as 11 27 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Loops because send may take only part of the buffer. MSG_NOSIGNAL makes a write to a vanished
// peer return an error instead of raising SIGPIPE. Any error or zero return ends the write
// silently, leaving the rest unsent.
void WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// REG_APPLY_ANS is 7 bytes: a 16-bit id, a 32-bit user number and one result byte.
std::vector<uint8_t> AnswerPayload(uint16_t id, uint32_t userId, uint8_t result) {
    std::vector<uint8_t> p;
    Put16(p, id);
    Put32(p, userId);
    p.push_back(result);
    return p;
}

// Prefixes the payload with its 32-bit little-endian length, so an answer frame is 4 + 7 = 11
// bytes.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f;
    Put32(f, static_cast<uint32_t>(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

} // namespace

// On any failure the constructor returns early without a thread. Port() then stays 0, and the
// destructor closes only what was opened.
TFakeRegServer::TFakeRegServer(uint16_t port) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_listenFd < 0 || m_wakeFd < 0) {
        return;
    }
    const int on = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listenFd, 8) != 0) {
        return;
    }
    // With port 0 the system picks a free port; getsockname reads back which one.
    socklen_t len = sizeof addr;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Started last, once every descriptor Run uses is ready.
    m_thread = std::thread([this] { Run(); });
}

// Writing to the eventfd makes Run's poll report its first entry readable, which Run takes as the
// signal to return. The connection descriptors are closed only after the join, so Run never uses a
// closed one.
TFakeRegServer::~TFakeRegServer() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
        m_thread.join();
    }
    for (const auto& [fd, connection] : m_connections) {
        ::close(fd);
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

uint32_t TFakeRegServer::Loopback() {
    return htonl(INADDR_LOOPBACK);
}

void TFakeRegServer::SetMode(TMode mode) {
    std::lock_guard guard(m_lock);
    m_mode = mode;
}

void TFakeRegServer::SetAccountBook(TAccountBook book) {
    std::lock_guard guard(m_lock);
    m_book = std::move(book);
}

void TFakeRegServer::SetNextUserId(uint32_t userId) {
    std::lock_guard guard(m_lock);
    m_nextUserId = userId;
}

void TFakeRegServer::SetResult(uint8_t result) {
    std::lock_guard guard(m_lock);
    m_result = result;
}

// Returns a copy, so the caller can read it while the server thread keeps appending.
std::vector<TFakeRegServer::TApplication> TFakeRegServer::Applications() {
    std::lock_guard guard(m_lock);
    return m_applications;
}

size_t TFakeRegServer::ClosedConnections() {
    std::lock_guard guard(m_lock);
    return m_closed;
}

// The predicate is checked under m_lock on each notify from Answer or Run. It returns false only
// when 20 seconds pass without reaching the count.
bool TFakeRegServer::WaitForApplications(size_t count) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, kWaitBound, [&] { return m_applications.size() >= count; });
}

bool TFakeRegServer::WaitForClosedConnections(size_t count) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, kWaitBound, [&] { return m_closed >= count; });
}

std::vector<uint8_t> TFakeRegServer::AnswerFrame(uint32_t userId, uint8_t result) {
    return Frame(AnswerPayload(kAnswerId, userId, result));
}

// The poll set is rebuilt every pass because connections come and go. Entry 0 is the wake eventfd,
// entry 1 the listening socket, and connections start at index 2.
void TFakeRegServer::Run() {
    std::vector<uint8_t> buf(65536);
    for (;;) {
        std::vector<pollfd> fds{{m_wakeFd, POLLIN, 0}, {m_listenFd, POLLIN, 0}};
        for (const auto& [fd, connection] : m_connections) {
            fds.push_back({fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        // The wake signal is checked before anything else, so shutdown ends the loop even with
        // data pending.
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                // Creates an empty buffer for the new connection; it joins the poll set on the
                // next pass.
                m_connections[fd];
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            const int fd = fds[i].fd;
            // Any event, hang-up and error included, leads to a recv; MSG_DONTWAIT keeps a wake
            // with nothing to read from blocking the thread.
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n > 0) {
                TConnection& c = m_connections[fd];
                c.in.insert(c.in.end(), buf.begin(), buf.begin() + n);
                OnBytes(fd, c);
                continue;
            }
            // EAGAIN and EINTR only mean nothing is readable now, so the connection stays.
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            ::close(fd);
            // Zero bytes means the peer closed, and any other error also ends the connection. Each
            // such close is counted and announced for WaitForClosedConnections.
            m_connections.erase(fd);
            std::lock_guard guard(m_lock);
            ++m_closed;
            m_changed.notify_all();
        }
    }
}

// Takes every complete frame from the buffer in turn, while a partial frame waits for the next
// recv. Example: 130 buffered bytes starting with head 120 give one application and leave 6 bytes
// waiting.
void TFakeRegServer::OnBytes(int fd, TConnection& connection) {
    std::vector<uint8_t>& in = connection.in;
    while (in.size() >= 4) {
        const uint32_t length = GetU32(in.data());
        if (length > kMaxFrame || in.size() - 4 < length) {
            return;
        }
        // The payload is copied out before the erase, which would otherwise invalidate the range
        // it came from.
        const std::vector<uint8_t> payload(in.begin() + 4, in.begin() + 4 + length);
        in.erase(in.begin(), in.begin() + 4 + length);
        if (payload.size() != kApplyLen || GetU16(payload.data()) != kApplyId) {
            continue; // not an application: this server ignores it
        }
        TApplication a;
        // Kept exactly as received, in network byte order.
        a.localIp = GetU32(payload.data() + 2);
        a.sex = TextField(payload.data(), kSexAt, kSexPlaces);
        a.nickName = TextField(payload.data(), kNickAt, kNickPlaces);
        a.passwordMD5 = TextField(payload.data(), kPasswordAt, kPasswordPlaces);
        a.email = TextField(payload.data(), kEmailAt, kEmailPlaces);
        a.payload = payload;
        Answer(fd, a);
    }
}

// Hands out consecutive numbers only while the result is 0: from 10001 the answers are 10001,
// 10002 and so on. With a nonzero result every answer repeats the same number.
TFakeRegServer::TAnswer TFakeRegServer::DefaultBook(const TApplication&) {
    // Under m_lock.
    TAnswer answer{m_nextUserId, m_result};
    if (m_result == 0) {
        ++m_nextUserId;
    }
    return answer;
}

// The mode and the default book's answer are read under one lock, so a setter called meanwhile
// affects the next application rather than half of this one.
void TFakeRegServer::Answer(int fd, const TApplication& application) {
    TMode mode;
    TAnswer answer;
    {
        std::lock_guard guard(m_lock);
        mode = m_mode;
        answer = m_book ? TAnswer{} : DefaultBook(application);
    }
    // A custom book runs without m_lock held, so it may call this server's setters without
    // deadlocking on the non-recursive mutex.
    if (m_book) {
        answer = m_book(application);
    }
    {
        // Recorded before the answer goes out, so a test that sees the answer sees this too.
        std::lock_guard guard(m_lock);
        m_applications.push_back(application);
        m_changed.notify_all();
    }
    const std::vector<uint8_t> good = AnswerFrame(answer.userId, answer.result);
    switch (mode) {
        case TMode::Answer:
            WriteAll(fd, good.data(), good.size());
            break;
        case TMode::Silent:
            break;
        case TMode::Split: {
            // The cut points in the 11-byte frame give pieces of 2, 2, 2, 2 and 3 bytes, so even
            // the length head arrives split.
            const size_t cuts[] = {0, 2, 4, 6, 8, good.size()};
            for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
                if (i > 0) {
                    std::this_thread::sleep_for(kPiecePause);
                }
                WriteAll(fd, good.data() + cuts[i], cuts[i + 1] - cuts[i]);
            }
            break;
        }
        // One extra zero byte makes the payload 8 bytes, and the head announces 8.
        case TMode::WrongLength: {
            std::vector<uint8_t> p = AnswerPayload(kAnswerId, answer.userId, answer.result);
            p.push_back(0);
            const std::vector<uint8_t> f = Frame(p);
            WriteAll(fd, f.data(), f.size());
            break;
        }
        // Carries the application's id where the answer id belongs.
        case TMode::WrongId: {
            const std::vector<uint8_t> f =
                Frame(AnswerPayload(kApplyId, answer.userId, answer.result));
            WriteAll(fd, f.data(), f.size());
            break;
        }
        // The head announces 70000 bytes, but only 1004 are written in all (4 of head and 1000 of
        // filler), so the frame never completes.
        case TMode::Oversize: {
            std::vector<uint8_t> f;
            Put32(f, 70000);
            f.resize(4 + 1000, 0x5A);
            WriteAll(fd, f.data(), f.size());
            break;
        }
    }
}
