// The reliable layer's receive path: fragments, acknowledgements and plain datagrams from several
// peers, one of which the owner's rule refuses, with resend and expiry rounds in between.
// Input: records of a command byte and its bytes.
//   command & 7 = 0: raw datagram: u16 length, then that many bytes;
//                 1: fragment: u32 packet id, u16 message number, u16 total, u16 offset,
//                    u16 length, then the data (as much of it as the input has; the datagram's
//                    length field is kept, so short data makes a malformed fragment);
//                 2: acknowledgement of the n-th packet id we sent (u8 n);
//                 3: a reliable message of u16 length to the peer;
//                 4: the clock moves by u16 * 16 ms, then a resend and an expiry round.
//   command >> 3 & 3 chooses the peer: 0 and 1 two ports of one accepted host, 2 another accepted
//   host, 3 a host the rule refuses.
// Checked: nothing from the refused host is acknowledged or delivered, no delivered message is
// longer than a reliable message can be, and the partial table stays within its caps.
#include "common/uPackUdp.h"
#include "fuzz/uFuzzRecords.h"
#include "support/uFakeClock.h"
#include "support/uFakeUdp.h"
#include "support/uReliableFragment.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t kRefusedIp = 0x0400007F;

struct TPeer {
    uint32_t ip;
    uint16_t port;
};
constexpr TPeer kPeers[] = {
    {0x0100007F, 5000}, {0x0100007F, 5001}, {0x0200007F, 6000}, {kRefusedIp, 7000}};

class TReader {
public:
    TReader(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size) {}
    bool Done() const { return m_pos >= m_size; }
    uint8_t U8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t U16() {
        const uint8_t low = U8();
        return static_cast<uint16_t>(low | U8() << 8);
    }
    uint32_t U32() {
        const uint16_t low = U16();
        return low | static_cast<uint32_t>(U16()) << 16;
    }
    // Up to n bytes, as many as remain.
    const uint8_t* Take(size_t n, size_t& got) {
        got = n < m_size - m_pos ? n : m_size - m_pos;
        const uint8_t* p = m_data + m_pos;
        m_pos += got;
        return p;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFakeClock clock(0xFFFF0000); // close to the wrap
    TFakeUdp endpoint;
    std::vector<uint32_t> sentIds; // of the fragments we sent, for acknowledgements to name
    endpoint.onSend = [&sentIds](const TFakeUdp::TDatagram& d) {
        const bool tagged =
            d.data.size() >= 8 && d.data[0] == 0x00 && d.data[2] == 0xff && d.data[3] == 0xff;
        FuzzCheck(!(tagged && d.data[1] == 0xfb && d.ip == kRefusedIp));
        if (tagged && d.data[1] == 0xfa) {
            sentIds.push_back(static_cast<uint32_t>(d.data[4] | d.data[5] << 8 | d.data[6] << 16 |
                                                    static_cast<uint32_t>(d.data[7]) << 24));
        }
    };
    TPackUdp pack(
        endpoint, [](uint32_t ip, uint16_t) { return ip != kRefusedIp; }, clock, false);
    size_t delivered = 0;
    pack.OnRead = [&](TPackUdp&, uint32_t ip, uint16_t, const uint8_t* bytes, size_t length) {
        FuzzCheck(ip != kRefusedIp);
        FuzzCheck(length <= kMaxReliableLen);
        for (size_t i = 0; i < length; ++i) {
            delivered += bytes[i];
        }
    };
    pack.SetActive(true);

    TReader in(data, size);
    for (int records = 0; records < 4000 && !in.Done(); ++records) {
        const uint8_t command = in.U8();
        const TPeer& peer = kPeers[(command >> 3) & 3];
        switch (command & 7) {
            case 0: {
                size_t got = 0;
                const uint8_t* bytes = in.Take(in.U16(), got);
                endpoint.Inject(peer.ip, peer.port, std::vector<uint8_t>(bytes, bytes + got));
                break;
            }
            case 1: {
                const uint32_t packetId = in.U32();
                const uint16_t messageNo = in.U16();
                const uint16_t total = in.U16();
                const uint16_t offset = in.U16();
                const uint16_t length = in.U16();
                size_t got = 0;
                const uint8_t* bytes = in.Take(length, got);
                auto fragment = ReliableFragment(packetId, messageNo, total, offset,
                                                 std::vector<uint8_t>(bytes, bytes + got));
                // The input's length field stands, whatever data followed it.
                fragment[14] = static_cast<uint8_t>(length);
                fragment[15] = static_cast<uint8_t>(length >> 8);
                endpoint.Inject(peer.ip, peer.port, fragment);
                break;
            }
            case 2: {
                const uint8_t n = in.U8();
                std::vector<uint8_t> ack = {0x00, 0xfb, 0xff, 0xff, 0, 0, 0, 0};
                if (!sentIds.empty()) {
                    const uint32_t id = sentIds[n % sentIds.size()];
                    for (int i = 0; i < 4; ++i) {
                        ack[4 + i] = static_cast<uint8_t>(id >> (8 * i));
                    }
                }
                endpoint.Inject(peer.ip, peer.port, ack);
                break;
            }
            case 3: {
                const std::vector<uint8_t> message(in.U16() % 4000, 0x5A);
                pack.SendTo(peer.ip, peer.port, message.data(), message.size(), true, false);
                break;
            }
            case 4:
                clock.Advance(static_cast<uint32_t>(in.U16()) * 16);
                pack.ResendPending();
                pack.ExpirePartials();
                break;
            default:
                break;
        }
        endpoint.TakeSent();
        FuzzCheck(pack.PartialBytes() <= kMaxPartialBytesTotal);
        FuzzCheck(pack.PartialCount() <= kMaxPartialsTotal);
    }
    volatile size_t sink = delivered;
    (void)sink;
    return 0;
}
