#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

// One datagram to send: `head`, then `body` (either may be empty), so a head built on the stack
// and a payload of the caller's go out without being joined first.
struct TUdpDatagram {
    uint32_t ip = 0;
    uint16_t port = 0;
    std::span<const uint8_t> head;
    std::span<const uint8_t> body;
};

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
    // Sets a handler that runs, on the read handler's thread, after a batch of datagrams received
    // together has been through the read handler. `more` true: more datagrams are already
    // waiting, so work that gathers over batches (such as acknowledgements) may wait for the next
    // call; once the endpoint has caught up, a call with `more` false follows (after a batch, or
    // on its own). False (the result) when this endpoint hands datagrams over one at a time and
    // never calls it (the default). Set before Open.
    virtual bool SetOnBatchEnd(std::function<void(bool more)> handler);
    // Binds the local port (0 = any) and starts receiving. False when the port cannot be had.
    virtual bool Open(uint16_t port) = 0;
    // Stops receiving and releases the port; when it returns, the handler is no longer running.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // The bound local port, 0 when closed.
    virtual uint16_t LocalPort() const = 0;
    // One datagram; any thread. A failed send is silent (false).
    virtual bool Send(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) = 0;
    // Several datagrams in order, in as few system calls as the endpoint can; any thread.
    // Result: how many went out. The default sends them one by one through Send.
    virtual size_t SendBatch(std::span<const TUdpDatagram> datagrams);
};
