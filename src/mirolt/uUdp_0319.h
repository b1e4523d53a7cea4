#pragma once

#include "common/uUdpEndpoint.h"
#include "mirolt/UDPSocket.h"

namespace mirolt {

// Mirolt's datagram endpoint: one TUDPSocket whose read event runs on the socket's own receive
// thread, so everything above it in Mirolt runs on that thread. The reliable message layer and
// the relay prober sit on it.
class TUDP : public IUdpEndpoint {
public:
    TUDP();
    ~TUDP() override;
    TUDP(const TUDP&) = delete;
    TUDP& operator=(const TUDP&) = delete;

    // Set before opening; the receive thread calls it.
    void SetOnRead(TReadHandler handler) override { m_onRead = std::move(handler); }
    void SetPort(uint16_t port) { m_port = port; }
    // The socket's receive buffer, applied when it opens (at once while open).
    void SetRecvBufSize(int bytes) { m_socket.SetRecvBufSize(bytes); }
    void SetIP(uint32_t ip) { m_ip = ip; }
    bool GetActive() const { return m_socket.Active(); }
    // Opening copies port and address into the socket; setting the current value does nothing.
    // Throws TUDPException when the socket cannot open.
    void SetActive(bool on);

    // IUdpEndpoint: Open never throws (false when the port cannot be had).
    bool Open(uint16_t port) override;
    void Close() override { SetActive(false); }
    bool IsOpen() const override { return GetActive(); }
    uint16_t LocalPort() const override { return GetActive() ? m_socket.Port() : 0; }
    // Every failure is swallowed: a send never fails its caller.
    bool Send(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) override;

protected:
    virtual void DoReadPack(uint32_t ip, uint16_t port, const uint8_t* buf, size_t size);

private:
    uint16_t m_port = 0;
    uint32_t m_ip = 0;
    TReadHandler m_onRead;
    TUDPSocket m_socket;
};

} // namespace mirolt
