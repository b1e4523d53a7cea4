/*
 * Serves HTTP/1.1 on a loopback TCP port. An accept thread polls the listening socket and a wake
 * pipe and starts one serving thread per connection. Each serving thread parses requests out of a
 * byte buffer, logs each one under the lock and notifies waiters, then answers from the route for
 * its path, from the fallback handler, or with 404. The destructor raises the stop flag, writes
 * the wake pipe so every poll returns, shuts down open connections and joins all threads before
 * closing descriptors.
 */
#include "support/uFakeWebServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

namespace {

// A head that grows past this without its blank line ends the connection, as does a Content-Length
// above kMaxBody; kWaitBound limits WaitForRequest.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 16 * 1024 * 1024;
constexpr auto kWaitBound = std::chrono::seconds(30);

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Strips only blanks and tabs; an all-blank string gives an empty one.
std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) {
        return {};
    }
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// Any status not listed gets the generic phrase "Status".
const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        default:
            return "Status";
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// '+' becomes a blank, and '%' followed by two hex digits becomes that byte ("a%2Bb" gives "a+b");
// a '%' without two hex digits after it is kept as it is.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 &&
                   HexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// "bytes=a-b", "bytes=a-" or "bytes=-n" of a body of `total` bytes: [first, last], or nullopt
// when unsatisfiable. A header that is not a single byte range is ignored (`ignored`).
std::optional<std::pair<size_t, size_t>> ParseRange(const std::string& header, size_t total,
                                                    bool& ignored) {
    ignored = false;
    const std::string h = Trim(header);
    // rfind at position 0 is a prefix test; a comma means several ranges, which are ignored rather
    // than refused.
    if (h.rfind("bytes=", 0) != 0 || h.find(',') != std::string::npos) {
        ignored = true;
        return std::nullopt;
    }
    const std::string bytes = h.substr(6);
    const size_t dash = bytes.find('-');
    if (dash == std::string::npos) {
        ignored = true;
        return std::nullopt;
    }
    const std::string a = bytes.substr(0, dash);
    const std::string b = bytes.substr(dash + 1);
    // Non-numeric numbers make stoul throw, which counts as ignored and gives a plain 200; only
    // numeric but impossible ranges give nullopt with `ignored` false, which becomes 416.
    try {
        if (a.empty()) {
            const size_t n = std::stoul(b);
            if (n == 0 || total == 0) {
                return std::nullopt;
            }
            // Suffix form, total 10: "bytes=-3" gives [7, 9], and "bytes=-20" is clamped to [0,
            // 9].
            return std::make_pair(total - std::min(n, total), total - 1);
        }
        const size_t first = std::stoul(a);
        size_t last = b.empty() ? total - 1 : std::stoul(b);
        // Total 10: "bytes=10-" is unsatisfiable, "bytes=5-100" is clamped below to [5, 9], and
        // "bytes=2-" runs to [2, 9].
        if (first >= total || last < first) {
            return std::nullopt;
        }
        last = std::min(last, total - 1);
        return std::make_pair(first, last);
    } catch (...) {
        ignored = true;
        return std::nullopt;
    }
}

} // namespace

TFakeWebServer::TFakeWebServer(uint16_t port) {
    // Every failure returns early, leaving m_port at 0 and no accept thread.
    if (::pipe2(m_wake, O_CLOEXEC) != 0) {
        return;
    }
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) {
        return;
    }
    int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listenFd, 64) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        return;
    }
    // With port 0 the kernel picks the port, so the real one is read back through getsockname.
    m_port = ntohs(addr.sin_port);
    m_acceptor = std::thread([this] { Accept(); });
}

TFakeWebServer::~TFakeWebServer() {
    {
        // The flag is set under the lock so that a stalled Answer, whose wait predicate reads it
        // under the same lock, cannot miss the notify that follows.
        std::lock_guard guard(m_lock); // a stalled answer checks the flag under the lock
        m_stopping = true;
    }
    if (m_wake[1] >= 0) {
        const char c = 0;
        // The byte is never read, so the pipe stays readable and wakes Accept and every ReadMore
        // poll, now and later.
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &c, 1);
    }
    m_changed.notify_all();
    // The acceptor is joined before m_connections is taken, so no connection thread can be added
    // after the swap.
    if (m_acceptor.joinable()) {
        m_acceptor.join();
    }
    std::vector<std::thread> connections;
    {
        std::lock_guard guard(m_lock);
        connections.swap(m_connections);
        for (int fd : m_connectionFds) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    // Joined outside the lock, because each Serve takes the lock as it ends.
    for (auto& t : connections) {
        t.join();
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
    }
    for (int fd : m_wake) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

std::string TFakeWebServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void TFakeWebServer::SetRoute(const std::string& path, TRoute route) {
    std::lock_guard guard(m_lock);
    m_routes[path] = std::move(route);
}

void TFakeWebServer::SetHandler(THandler handler) {
    std::lock_guard guard(m_lock);
    m_handler = std::move(handler);
}

void TFakeWebServer::ReleaseStalls() {
    {
        std::lock_guard guard(m_lock);
        // Each stalled Answer waits for the generation to differ from the one it read, so one call
        // frees every stall begun before it; a later stall waits for the next call.
        ++m_stallGeneration;
    }
    m_changed.notify_all();
}

std::vector<TFakeWebServer::TRequest> TFakeWebServer::Requests() {
    std::lock_guard guard(m_lock);
    return m_requests;
}

bool TFakeWebServer::WaitForRequest(const std::function<bool(const TRequest&)>& match) {
    std::unique_lock guard(m_lock);
    // The predicate runs again on each notify, which Serve sends after logging each request, and
    // it scans the whole log, so a request that came before the call also matches.
    return m_changed.wait_for(guard, kWaitBound, [&] {
        return std::any_of(m_requests.begin(), m_requests.end(), match);
    });
}

std::map<std::string, std::string> TFakeWebServer::ParseQuery(const std::string& query) {
    std::map<std::string, std::string> out;
    size_t start = 0;
    // The `<=` lets the text after the last '&' be read; empty pairs ("a&&b") are skipped, a key
    // without '=' maps to an empty value, and a repeated key keeps its last value.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        const std::string pair = query.substr(start, end - start);
        if (!pair.empty()) {
            const size_t eq = pair.find('=');
            out[Unescape(pair.substr(0, eq))] =
                eq == std::string::npos ? std::string() : Unescape(pair.substr(eq + 1));
        }
        start = end + 1;
    }
    return out;
}

void TFakeWebServer::Accept() {
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // After an interrupted poll every revents stays 0, so the loop just polls again.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (m_stopping || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // The head and the body go out in two writes: without this the second waits for the
        // client's delayed acknowledgement of the first (40 ms per answer on a kept connection).
        const int noDelay = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        // Registered under the lock so that the destructor's shutdown pass sees every connection.
        std::lock_guard guard(m_lock);
        m_connectionFds.push_back(fd);
        m_connections.emplace_back([this, fd] { Serve(fd); });
    }
}

void TFakeWebServer::Serve(int fd) {
    // The buffer carries bytes past one request over to the next, so pipelined requests on a kept
    // connection are read in order.
    std::string buffer;
    bool open = true;
    while (open && !m_stopping) {
        // One request: the head up to the blank line, then Content-Length bytes of body.
        size_t headEnd = std::string::npos;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > kMaxHead || !ReadMore(fd, buffer)) {
                open = false;
                break;
            }
        }
        if (!open) {
            break;
        }
        TRequest request;
        const std::string head = buffer.substr(0, headEnd);
        buffer.erase(0, headEnd + 4);
        size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        const size_t s1 = first.find(' ');
        const size_t s2 = first.find(' ', s1 + 1);
        // A request line without two blanks ends the connection without an answer.
        if (s1 == std::string::npos || s2 == std::string::npos) {
            break;
        }
        request.method = first.substr(0, s1);
        request.target = first.substr(s1 + 1, s2 - s1 - 1);
        const size_t q = request.target.find('?');
        request.path = request.target.substr(0, q);
        request.query = q == std::string::npos ? std::string() : request.target.substr(q + 1);
        // Each following head line is split at its first colon; lines without one are skipped, and
        // a repeated header name keeps its last value.
        while (lineEnd != std::string::npos) {
            const size_t next = head.find("\r\n", lineEnd + 2);
            const std::string line = head.substr(
                lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                request.headers[Lower(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
            }
            lineEnd = next;
        }
        size_t bodyLen = 0;
        if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
            try {
                bodyLen = std::stoul(it->second);
            } catch (...) {
                // An unreadable Content-Length ends the connection without an answer.
                break;
            }
        }
        if (bodyLen > kMaxBody) {
            break;
        }
        while (buffer.size() < bodyLen && open) {
            open = ReadMore(fd, buffer);
        }
        if (!open) {
            break;
        }
        request.body = buffer.substr(0, bodyLen);
        buffer.erase(0, bodyLen);
        {
            // Logged before the answer, so WaitForRequest sees a request whose answer stalls.
            std::lock_guard guard(m_lock);
            m_requests.push_back(request);
        }
        m_changed.notify_all();
        const auto connection = request.headers.find("connection");
        const bool keepAlive =
            connection == request.headers.end() || Lower(connection->second) != "close";
        open = Answer(fd, request) && keepAlive;
    }
    ::shutdown(fd, SHUT_RDWR);
    // Erasing and closing under the lock keeps the destructor from shutting down a descriptor
    // number after it has been closed and possibly reused.
    std::lock_guard guard(m_lock);
    std::erase(m_connectionFds, fd);
    ::close(fd);
}

bool TFakeWebServer::ReadMore(int fd, std::string& buffer) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    // No timeout: only data, the peer closing, an error or the stop byte in the wake pipe ends the
    // wait.
    if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
        return false; // stopping
    }
    char chunk[8192];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // Zero means the peer closed; both that and an error end the connection.
    if (n <= 0) {
        return false;
    }
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
}

std::optional<TFakeWebServer::TRoute> TFakeWebServer::Find(const TRequest& request) {
    THandler handler;
    {
        std::lock_guard guard(m_lock);
        // An exact path match wins and is copied out under the lock; the handler is copied and
        // called outside it, so a handler may call SetRoute or SetHandler without blocking on the
        // lock.
        if (auto it = m_routes.find(request.path); it != m_routes.end()) {
            return it->second;
        }
        handler = m_handler;
    }
    if (handler) {
        return handler(request);
    }
    return std::nullopt;
}

bool TFakeWebServer::SendAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer fail here instead of raising SIGPIPE; partial
        // sends loop until all bytes are out.
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool TFakeWebServer::Answer(int fd, const TRequest& request) {
    std::optional<TRoute> found = Find(request);
    TRoute route = found ? std::move(*found) : TRoute{404,  "text/plain", "not found", {},
                                                      true, std::nullopt, std::nullopt};
    std::string body = route.body;
    int status = route.status;
    std::vector<std::pair<std::string, std::string>> headers = route.headers;
    const auto range = request.headers.find("range");
    if (status == 200 && route.honourRanges && range != request.headers.end()) {
        bool ignored = false;
        const auto part = ParseRange(range->second, body.size(), ignored);
        if (part) {
            status = 206;
            headers.emplace_back("Content-Range", "bytes " + std::to_string(part->first) + "-" +
                                                      std::to_string(part->second) + "/" +
                                                      std::to_string(body.size()));
            body = body.substr(part->first, part->second - part->first + 1);
        } else if (!ignored) {
            status = 416;
            headers.emplace_back("Content-Range", "bytes */" + std::to_string(body.size()));
            body.clear();
        }
    }
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    head += "Content-Type: " + route.contentType + "\r\n";
    // Content-Length is the whole (or ranged) body even when closeAfter cuts it, so the client
    // sees a short body.
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (route.honourRanges) {
        head += "Accept-Ranges: bytes\r\n";
    }
    head += "Cache-Control: no-cache\r\n";
    for (const auto& [name, value] : headers) {
        head += name + ": " + value + "\r\n";
    }
    head += "\r\n";
    if (!SendAll(fd, head.data(), head.size())) {
        return false;
    }
    // HEAD gets the same head, including the body's length, and no body.
    if (request.method == "HEAD") {
        return true;
    }
    size_t sent = 0;
    size_t limit = body.size();
    if (route.closeAfter) {
        limit = std::min(limit, *route.closeAfter);
    }
    // A stall at or past the limit is skipped. Body 100, stallAfter 40, closeAfter 60: 40 bytes go
    // out, the thread waits, 20 more go out, and false closes the connection.
    if (route.stallAfter && *route.stallAfter < limit) {
        // Taken before the bytes go out: a release that follows them is never missed.
        uint64_t generation = 0;
        {
            std::lock_guard guard(m_lock);
            generation = m_stallGeneration;
        }
        if (!SendAll(fd, body.data(), *route.stallAfter)) {
            return false;
        }
        sent = *route.stallAfter;
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [&] { return m_stopping || m_stallGeneration != generation; });
        if (m_stopping) {
            return false;
        }
    }
    if (!SendAll(fd, body.data() + sent, limit - sent)) {
        return false;
    }
    return limit == body.size(); // an early close ends the connection
}
