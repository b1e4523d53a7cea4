// Operations on a receiver's retransmission buffer. Input: a series of 7-byte records:
// operation byte, 32-bit little-endian sequence number, 16-bit length or time step.
#include "common/uTickClock.h"
#include "mirolt/uDataPackBuffer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace mirolt;

namespace {

// A clock that moves only when the loop adds to m_now, so every timeout the buffer sees follows
// from the input alone.
class TStepClock final : public ITickClock {
public:
    uint32_t Now() const override { return m_now; }
    uint32_t m_now = 1000;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TStepClock clock;
    if (size == 0) {
        return 0;
    }
    // Bit 0 of the first byte picks the sender setting. Otherwise the whole byte times 4 goes to
    // ReceiverBufferSetting; the byte is then even, so the argument is one of 0, 8, …, 1016 (a
    // byte of 6 gives 24).
    const bool sender = (data[0] & 1) != 0;
    TDataPackBuffer buffer(sender ? kSenderBufferSetting : ReceiverBufferSetting(data[0] * 4),
                           clock);
    size_t events = 0;
    buffer.OnRequest = [&](TDataPackBuffer&, uint32_t, uint32_t) { ++events; };
    buffer.OnLost = [&](TDataPackBuffer&, uint32_t) { ++events; };
    std::vector<uint8_t> message(1300, 0x5a);
    std::vector<uint8_t> out;
    // Records start after the setting byte and are read only while 7 whole bytes remain. pos takes
    // the values 1, 8, 15, … below 35000, so at most 5000 records run.
    for (size_t pos = 1; size - pos >= 7 && pos < 7 * 5000; pos += 7) {
        const uint8_t op = data[pos];
        const uint32_t seq =
            static_cast<uint32_t>(data[pos + 1]) | static_cast<uint32_t>(data[pos + 2]) << 8 |
            static_cast<uint32_t>(data[pos + 3]) << 16 | static_cast<uint32_t>(data[pos + 4]) << 24;
        const uint16_t arg = static_cast<uint16_t>(data[pos + 5] | data[pos + 6] << 8);
        switch (op % 4) {
            case 0:
                // The length is arg modulo 1300, so it is 0 to 1299; an arg of 1300 puts an empty
                // entry.
                buffer.Put(seq, message.data(), arg % message.size());
                break;
            case 1:
                if (buffer.Get(seq, out)) {
                    // Bytes got and callbacks are counted only to end in the volatile sink, so the
                    // calls are not optimized away.
                    events += out.size();
                }
                break;
            case 2:
                // One step moves the clock by up to 65535 ticks before the buffer checks its
                // timers.
                clock.m_now += arg;
                buffer.Check();
                break;
            default:
                buffer.Clear();
                break;
        }
    }
    volatile size_t sink = events;
    (void)sink;
    return 0;
}
