// Datagrams into a connected receiver session, as its socket would hand them over, with its
// play-out cycles and block-stream expiry in between. Input: records of a source byte (0 the
// data relay, 1 the contact relay, 2 anyone else; bit 7 runs a play-out cycle first), a 16-bit
// little-endian length and that many datagram bytes.
#include "common/uTickClock.h"
#include "common/uUdpEndpoint.h"
#include "mirolt/uDataReceiver.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace mirolt;

namespace {

// Starts at 100000 and moves 1 tick per record and 500 more before each play-out cycle.
class TStepClock final : public ITickClock {
public:
    uint32_t Now() const override { return m_now; }
    uint32_t m_now = 100000;
};

// An endpoint with no socket. Send reports success only while open, and Inject calls whatever read
// handler the receiver set, as if the datagram came from ip:port.
class TNullEndpoint final : public IUdpEndpoint {
public:
    void SetOnRead(TReadHandler handler) override { m_handler = std::move(handler); }
    bool Open(uint16_t) override { return m_open = true; }
    void Close() override { m_open = false; }
    bool IsOpen() const override { return m_open; }
    uint16_t LocalPort() const override { return m_open ? 40000 : 0; }
    bool Send(uint32_t, uint16_t, const uint8_t*, size_t) override { return m_open; }
    void Inject(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
        if (m_handler) {
            m_handler(ip, port, data, length);
        }
    }

private:
    TReadHandler m_handler;
    bool m_open = false;
};

constexpr uint32_t kContact = 0x0100007F;
constexpr uint16_t kContactPort = 7000;
constexpr uint32_t kDataRelay = 0x0200007F;
constexpr uint16_t kDataPort = 7100;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TStepClock clock;
    // A raw pointer is kept because ownership moves into the receiver; it stays valid as long as
    // the receiver lives.
    auto owned = std::make_unique<TNullEndpoint>();
    TNullEndpoint* endpoint = owned.get();
    TSessionEnv env;
    env.clock = &clock;
    env.runThreads = false;
    env.pacePieces = false;
    TDataReceiver receiver(std::move(owned), env);
    size_t played = 0;
    // The play-out callback sums the delivered bytes into played and returns 0.
    receiver.SetConnectOptions(0, nullptr,
                               [&](uint32_t, const void* block, uint32_t length, uint32_t) {
                                   const auto* bytes = static_cast<const uint8_t*>(block);
                                   for (uint32_t i = 0; i < length; ++i) {
                                       played += bytes[i];
                                   }
                                   return 0;
                               });
    // The connect comes first so that the contact relay's answer below reaches a session that is
    // waiting for it.
    receiver.Connect(1, kContact, kContactPort, 50, 1);
    // RELAY_CONNECT_ANSWER naming the data relay.
    const uint8_t answer[26] = {0x18, 0x27, 0, 0, 0, 0, 0, 0, 0xbc, 0x1b, 0, 0, 0,
                                0,    0,    0, 0, 0, 0, 0, 0, 0,    0x7f, 0, 0, 2};
    endpoint->Inject(kContact, kContactPort, answer, sizeof answer);

    size_t pos = 0;
    // Each record needs at least its 3 header bytes; at most 3000 records run.
    for (int records = 0; records < 3000 && size - pos >= 3; ++records) {
        const uint8_t source = data[pos];
        const size_t length = static_cast<size_t>(data[pos + 1] | data[pos + 2] << 8);
        pos += 3;
        // The length is cut to what remains: a length of 500 with 20 bytes left takes 20.
        const size_t take = std::min(length, size - pos);
        // With bit 7 set, the clock moves, then a play-out cycle and a block-stream expiry run
        // before this record's datagram.
        if (source & 0x80) {
            clock.m_now += 500;
            receiver.PlayOutCycle();
            receiver.Stream().ExpireTimer();
        }
        // The copy is sized exactly, so a read past the datagram is caught. take may be 0, and the
        // pointer then goes in with length 0.
        auto datagram = std::make_unique<uint8_t[]>(take);
        if (take > 0) {
            std::memcpy(datagram.get(), data + pos, take);
        }
        // A source of 3 goes to the same unknown host as 2.
        switch (source & 3) {
            case 0:
                endpoint->Inject(kDataRelay, kDataPort, datagram.get(), take);
                break;
            case 1:
                endpoint->Inject(kContact, kContactPort, datagram.get(), take);
                break;
            default:
                endpoint->Inject(0x0300007F, 9, datagram.get(), take);
                break;
        }
        pos += take;
        clock.m_now += 1;
    }
    volatile size_t sink = played;
    (void)sink;
    return 0;
}
