#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

// The server side of the client's UDP link, for fake servers: loopback sockets with one receive
// thread, and the reliable framing written from its wire tables on its own (not through the
// client's code): 16-byte fragment heads {tag 0xFFFFFA00, packet id, message number, message
// length, offset, fragment length} before at most 800 bytes, 8-byte acknowledgements
// {0xFFFFFB00, packet id}. Fragments are acknowledged, duplicates dropped, messages reassembled.
class TFakeServerLink {
public:
    // One whole message: plain datagram or reassembled reliable message. Runs on the receive
    // thread.
    using TOnMessage = std::function<void(size_t socket, uint32_t ip, uint16_t port,
                                          std::vector<uint8_t> message, bool reliable)>;

    // Binds `socketCount` loopback ports; the first `receivingCount` of them are read. With a
    // `firstPort`, socket i binds firstPort + i; else any free ports.
    TFakeServerLink(size_t socketCount, size_t receivingCount, uint32_t firstPacketId,
                    uint16_t firstPort = 0);
    ~TFakeServerLink();
    TFakeServerLink(const TFakeServerLink&) = delete;
    TFakeServerLink& operator=(const TFakeServerLink&) = delete;

    static uint32_t Loopback();

    // False when a port could not be had.
    bool Ok() const { return m_ok; }
    uint16_t Port(size_t socket) const { return m_ports.at(socket); }
    // Starts the receive thread; Stop joins it (call it first in the owner's destructor).
    void Start(TOnMessage onMessage);
    void Stop();

    // Off: fragments are neither acknowledged (a silent server) nor lost.
    void SetAcknowledging(bool on) { m_acknowledging = on; }
    size_t AcksReceived() const { return m_acks; }

    // A message framed as a reliable message or as one plain datagram.
    void Send(size_t socket, uint32_t ip, uint16_t port, const std::vector<uint8_t>& message,
              bool reliable);
    void RawSend(size_t socket, uint32_t ip, uint16_t port, const std::vector<uint8_t>& bytes);

private:
    struct TPartial {
        uint16_t totalLen = 0;
        std::vector<uint8_t> bytes;
        std::vector<bool> arrived;
        size_t received = 0;
    };

    void Run();
    void OnDatagram(size_t socket, uint32_t ip, uint16_t port, const uint8_t* data, size_t length);

    std::vector<int> m_fds;
    std::vector<uint16_t> m_ports;
    const size_t m_receiving;
    int m_wakeFd = -1;
    bool m_ok = true;
    std::atomic<bool> m_acknowledging{true};
    std::atomic<size_t> m_acks{0};
    TOnMessage m_onMessage;

    std::mutex m_sendLock;
    uint32_t m_nextPacketId;
    uint16_t m_nextMessageNo = 0;

    // Touched by the receive thread only.
    std::set<std::tuple<uint32_t, uint16_t, uint32_t>> m_seen;
    std::map<std::tuple<uint32_t, uint16_t, uint16_t>, TPartial> m_partials;

    std::thread m_thread;
};
