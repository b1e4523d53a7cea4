/*
 * A UDP socket with its own receive thread. Opening binds the socket, applies the stored buffer
 * sizes and starts a TUDPRecvThread; that thread polls the socket together with an eventfd and
 * hands each datagram, or each wait that ends empty, to handlers copied at opening. Sends from any
 * thread hold the fd lock shared, and closing first joins the receive thread, then closes the
 * descriptor under the exclusive lock. Every failure passes through OnSocketError, which may clear
 * the code and so turn a throw into a quiet false or a socket left closed.
 */
#include "mirolt/UDPSocket.h"

#include "mirolt/SocketTools.h"
#include "mirolt/uErrorReport.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace mirolt {

namespace {

std::string WithCode(const char* text, int code) {
    return std::string(text) + std::to_string(code);
}

} // namespace

TUDPRecvThread::TUDPRecvThread(int socket, int waitForMs, TUDPReadEvent onDataRead,
                               std::function<void()> onTimeOut)
    : m_socket(socket)
    , m_waitForMs(waitForMs)
    , m_onDataRead(std::move(onDataRead))
    , m_onTimeOut(std::move(onTimeOut)) {
    // The eventfd only wakes poll when the thread must stop. It is non-blocking so the
    // destructor's write never waits.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        throw TUDPException(WithCode("创建套接字事件句柄出错..，错误代码是", errno));
    }
    // If the thread cannot start, the eventfd is closed before the exception leaves, because no
    // destructor runs for a half-built object.
    try {
        m_thread = std::thread([this] { Execute(); });
    } catch (...) {
        ::close(m_wakeFd);
        throw;
    }
}

TUDPRecvThread::~TUDPRecvThread() {
    // The flag is set before the wake-up, so the woken poll finds it set and the loop returns.
    m_terminated = true;
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
    if (m_thread.joinable()) {
        m_thread.join();
    }
    ::close(m_wakeFd);
}

void TUDPRecvThread::Execute() {
    while (!m_terminated.load()) {
        pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, m_waitForMs);
        if (m_terminated.load()) {
            return;
        }
        // A failed poll, such as one cut short by a signal, simply waits again.
        if (ready < 0) {
            continue;
        }
        if (ready == 0) {
            if (m_onTimeOut) {
                try {
                    m_onTimeOut();
                } catch (...) {
                    ReportError("socket time-out handler failed");
                }
            }
            continue;
        }
        // Either only the wake-up fd fired or the socket signalled neither data nor an error, so
        // there is nothing to read.
        if ((fds[0].revents & (POLLIN | POLLERR)) == 0) {
            continue;
        }
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        // MSG_TRUNC gives the real length, so a datagram longer than the buffer is seen and
        // dropped instead of being handed on cut.
        const ssize_t got =
            ::recvfrom(m_socket, m_buffer.data(), m_buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&from), &fromLen);
        // Failed reads, empty datagrams, oversized ones (whose real length beyond 2048 MSG_TRUNC
        // reports) and a missing handler all skip delivery.
        if (got <= 0 || static_cast<size_t>(got) > m_buffer.size() || !m_onDataRead) {
            continue;
        }
        // A throwing handler is reported and the loop goes on, so one datagram cannot end the
        // receive thread.
        try {
            m_onDataRead(from.sin_addr.s_addr, ntohs(from.sin_port), m_buffer.data(),
                         static_cast<size_t>(got));
        } catch (...) {
            ReportError("socket read handler failed");
        }
    }
}

TUDPSocket::~TUDPSocket() {
    Close();
}

void TUDPSocket::SetSendBufSize(int bytes) {
    // The shared fd lock keeps Close from closing the descriptor mid-call; the size is stored only
    // when applying it did not throw.
    std::shared_lock guard(m_fdLock);
    if (m_active.load() && !SetSendBufferSize(m_socket, bytes)) {
        throw TUDPException(WithCode("设置发送缓冲区出错，错误代码是", errno));
    }
    m_sendBufSize = bytes;
}

void TUDPSocket::SetRecvBufSize(int bytes) {
    std::shared_lock guard(m_fdLock);
    if (m_active.load() && !SetRecvBufferSize(m_socket, bytes)) {
        throw TUDPException(WithCode("设置接受缓冲区出错，错误代码是", errno));
    }
    m_recvBufSize = bytes;
}

void TUDPSocket::SetActive(bool on) {
    if (on) {
        Open();
    } else {
        Close();
    }
}

bool TUDPSocket::ErrorStands(TUDPErrorClass errorClass, int& code) {
    if (OnSocketError) {
        OnSocketError(*this, errorClass, code);
    }
    return code != 0;
}

void TUDPSocket::Open() {
    std::lock_guard state(m_stateLock);
    if (m_active.load()) {
        return;
    }
    uint16_t port = m_port.load();
    int socket = -1;
    const bool made =
        m_ip != 0 ? CreateUdpSocketAt(port, m_ip, socket) : CreateUdpSocket(port, socket);
    if (!made) {
        int code = errno;
        if (ErrorStands(TUDPErrorClass::usInit, code)) {
            throw TUDPException(WithCode("初始化套接字发生错误，错误代码是", code));
        }
        return;
    }
    SetSendBufferSize(socket, m_sendBufSize);
    SetRecvBufferSize(socket, m_recvBufSize);
    try {
        // The handlers are copied into the thread here, so a later change to OnDataRead or
        // OnTimeOut takes effect only at the next opening.
        m_recvThread = std::make_unique<TUDPRecvThread>(socket, m_waitForMs, OnDataRead, OnTimeOut);
    } catch (const TUDPException&) {
        CloseUdpSocket(socket);
        throw;
    } catch (...) {
        CloseUdpSocket(socket);
        throw TUDPException("建立监听线程发生错误...");
    }
    {
        std::unique_lock guard(m_fdLock);
        m_socket = socket;
    }
    m_port = port;
    m_active = true;
}

void TUDPSocket::Close() {
    std::lock_guard state(m_stateLock);
    if (!m_active.load()) {
        return;
    }
    // A thread cannot join itself, so a close from the receive thread is refused here.
    if (m_recvThread->Id() == std::this_thread::get_id()) {
        throw TUDPException("a socket cannot be closed from its own receive thread");
    }
    // The thread is joined before the socket closes and before its buffer goes, and without the
    // fd lock, so a read handler that is sending right now can finish.
    m_recvThread.reset();
    {
        // Taking the fd lock alone waits for every send still in progress before the descriptor
        // closes.
        std::unique_lock guard(m_fdLock);
        m_active = false;
        CloseUdpSocket(m_socket);
    }
}

bool TUDPSocket::SendTo(const uint8_t* buf, size_t length, uint16_t port, uint32_t ip) {
    if (ip == 0xFFFFFFFFu) {
        throw TUDPException("无效的远程IP地址...");
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = ip;
    int code = 0;
    {
        std::shared_lock guard(m_fdLock);
        const ssize_t sent = ::sendto(m_socket, buf, length, MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (sent >= 0) {
            return true;
        }
        code = errno;
    }
    // A full send buffer is not treated as an error: the caller gets false and no error handler
    // runs.
    if (code == EAGAIN || code == EWOULDBLOCK) {
        return false;
    }
    if (ErrorStands(TUDPErrorClass::usSend, code)) {
        throw TUDPException(WithCode("发送数据发生错误，错误代码是", code));
    }
    return false;
}

} // namespace mirolt
