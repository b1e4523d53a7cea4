// Pieces into the transport library's block stream. Input: a series of records, each a 16-bit
// little-endian length followed by that many piece bytes; a length of 0xFFFF moves the clock
// by three minutes and runs the expiry instead.
#include "common/uTickClock.h"
#include "mirolt/uBPStream.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace mirolt;

namespace {

class TStepClock final : public ITickClock {
public:
    uint32_t Now() const override { return m_now; }
    uint32_t m_now = 1000;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TStepClock clock;
    TBPStream stream(clock, nullptr, false);
    size_t delivered = 0;
    stream.OnBlock = [&](const uint8_t* block, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            delivered += block[i];
        }
    };
    size_t pos = 0;
    for (int records = 0; records < 2000 && size - pos >= 2; ++records) {
        const size_t length = static_cast<size_t>(data[pos] | data[pos + 1] << 8);
        pos += 2;
        if (length == 0xFFFF) {
            clock.m_now += 180001;
            stream.ExpireTimer();
            continue;
        }
        const size_t take = std::min(length, size - pos);
        auto piece = std::make_unique<uint8_t[]>(take);
        if (take > 0) {
            std::memcpy(piece.get(), data + pos, take);
        }
        stream.ReceivePiece(piece.get(), take);
        pos += take;
        clock.m_now += 1;
    }
    volatile size_t sink = delivered;
    (void)sink;
    return 0;
}
