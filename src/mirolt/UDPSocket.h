#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace mirolt {

enum class TUDPErrorClass { usInit, usSend, usRecv, usClose };

// The failure of this socket layer.
class TUDPException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr int kWaitInfinite = -1;
constexpr size_t kRecvBufferLen = 2048;

// (sender IPv4 in network order, sender port, the received bytes, their number). The bytes are
// valid only during the call: the buffer is reused by the next receive.
using TUDPReadEvent =
    std::function<void(uint32_t ip, uint16_t port, const uint8_t* buf, size_t size)>;

class TUDPSocket;
// (socket, error class, error code); a handler that sets the code to 0 suppresses the exception.
using TUDPErrorEvent =
    std::function<void(TUDPSocket& sender, TUDPErrorClass errorClass, int& errorCode)>;

// The receive thread of one open socket: waits for a datagram, reads it into its own 2048-byte
// buffer and hands it to the read event captured when the socket opened, on this thread.
// Longer datagrams are dropped, as are empty ones.
class TUDPRecvThread {
public:
    // Throws TUDPException when its wake-up event cannot be made.
    TUDPRecvThread(int socket, int waitForMs, TUDPReadEvent onDataRead,
                   std::function<void()> onTimeOut);
    // Tells the thread to end, wakes it and waits for it.
    ~TUDPRecvThread();
    TUDPRecvThread(const TUDPRecvThread&) = delete;
    TUDPRecvThread& operator=(const TUDPRecvThread&) = delete;

    std::thread::id Id() const { return m_thread.get_id(); }

private:
    void Execute();

    const int m_socket;
    const int m_waitForMs;
    const TUDPReadEvent m_onDataRead;
    const std::function<void()> m_onTimeOut;
    int m_wakeFd = -1;
    std::atomic<bool> m_terminated{false};
    std::array<uint8_t, kRecvBufferLen> m_buffer{};
    std::thread m_thread;
};

// One IPv4 UDP socket with a receive thread. Sends come from any thread: each uses its own
// target address, and the socket is closed only after every send in progress has finished.
// A POSIX send completes (or fails) at once, so there is no separate send-completion thread.
class TUDPSocket {
public:
    TUDPSocket() = default;
    ~TUDPSocket();
    TUDPSocket(const TUDPSocket&) = delete;
    TUDPSocket& operator=(const TUDPSocket&) = delete;

    int SendBufSize() const { return m_sendBufSize; }
    // Applied at once while open (TUDPException on failure), else at the next opening.
    void SetSendBufSize(int bytes);
    int RecvBufSize() const { return m_recvBufSize; }
    void SetRecvBufSize(int bytes);
    // The local port: 0 = any; while open, the port actually bound.
    uint16_t Port() const { return m_port.load(); }
    void SetPort(uint16_t port) { m_port = port; }
    // The local address to bind (network order); 0 = any.
    uint32_t IP() const { return m_ip; }
    void SetIP(uint32_t ip) { m_ip = ip; }
    int WaitForTime() const { return m_waitForMs; }
    void SetWaitForTime(int ms) { m_waitForMs = ms; }

    bool Active() const { return m_active.load(); }
    // Opens or closes. Opening throws TUDPException unless OnSocketError clears the code; then
    // the socket stays closed. Closing ends and joins the receive thread first: never call it
    // from a read event of this socket.
    void SetActive(bool on);

    // True when sent; false when the send could not complete now or its error was suppressed.
    // Throws TUDPException for address 0xFFFFFFFF and for unsuppressed errors.
    bool SendTo(const uint8_t* buf, size_t length, uint16_t port, uint32_t ip);

    // Taken by the receive thread when the socket opens.
    TUDPReadEvent OnDataRead;
    TUDPErrorEvent OnSocketError;
    // Called on the receive thread when a wait of WaitForTime ends without a datagram.
    std::function<void()> OnTimeOut;

private:
    void Open();
    void Close();
    // Runs OnSocketError; true when the error still stands.
    bool ErrorStands(TUDPErrorClass errorClass, int& code);

    int m_sendBufSize = 8192;
    int m_recvBufSize = 8192;
    std::atomic<uint16_t> m_port{0};
    uint32_t m_ip = 0;
    int m_waitForMs = kWaitInfinite;
    std::atomic<bool> m_active{false};

    std::mutex m_stateLock;             // opening and closing
    mutable std::shared_mutex m_fdLock; // sends share it; the close takes it alone
    int m_socket = -1;
    std::unique_ptr<TUDPRecvThread> m_recvThread;
};

} // namespace mirolt
