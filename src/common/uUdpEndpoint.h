#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// One local UDP port. The client's TUDP delivers datagrams on the user-interface thread;
// Mirolt's endpoint delivers them on its own receive thread. Addresses are IPv4 values in
// network byte order (as inet_addr gives them); ports are host-order numbers.
class IUdpEndpoint {
public:
    using TReadHandler =
        std::function<void(uint32_t ip, uint16_t port, const uint8_t* data, size_t length)>;

    virtual ~IUdpEndpoint() = default;

    // Sets the handler of received datagrams; set before Open.
    virtual void SetOnRead(TReadHandler handler) = 0;
    // Binds the local port (0 = any) and starts receiving. False when the port cannot be had.
    virtual bool Open(uint16_t port) = 0;
    // Stops receiving and releases the port; when it returns, the handler is no longer running.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // The bound local port, 0 when closed.
    virtual uint16_t LocalPort() const = 0;
    // One datagram; any thread. A failed send is silent (false).
    virtual bool Send(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) = 0;
};
