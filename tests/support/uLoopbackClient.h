#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

// A plain TCP client of a fake server on 127.0.0.1: connects, sends bytes, reads until the server
// closes or a given number of bytes came. Blocking; the servers answer or close by themselves.
class TLoopbackClient {
public:
    explicit TLoopbackClient(uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        m_ok = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~TLoopbackClient() { ::close(m_fd); }
    TLoopbackClient(const TLoopbackClient&) = delete;
    TLoopbackClient& operator=(const TLoopbackClient&) = delete;

    bool Ok() const { return m_ok; }
    void Send(const std::string& bytes) {
        ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    // Everything until the server closes.
    std::string ReadAll() {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(m_fd, buf, sizeof buf, 0)) > 0) {
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    // Exactly `count` bytes (or fewer when the server closes).
    std::string Read(size_t count) {
        std::string out;
        char buf[4096];
        while (out.size() < count) {
            const ssize_t n = ::recv(m_fd, buf, std::min(sizeof buf, count - out.size()), 0);
            if (n <= 0) {
                break;
            }
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

private:
    int m_fd = -1;
    bool m_ok = false;
};
