// Feeds the block stream's receive path with pieces and clock steps.
// Input: a sequence of records; the first byte picks the action:
//   0..0xEF  a piece: two bytes little-endian length (cut to what is left), then the piece bytes
//   0xF0..   a step of the clock by the next two bytes x 16 ms, then an expiry round; 0xFF clears.
#include "common/uBPStream.h"
#include "support/uFakeClock.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFakeClock clock;
    TBPStream stream(clock, false, 0);
    stream.OnBlock = [](const uint8_t* block, size_t length) {
        if (length == 0 || length > kBPMaxBlockLen) {
            std::abort();
        }
        volatile uint8_t sink = block[0] ^ block[length - 1];
        (void)sink;
    };
    size_t pos = 0;
    int records = 0;
    while (pos < size && records++ < 4096) {
        const uint8_t op = data[pos++];
        if (op >= 0xF0) {
            if (op == 0xFF) {
                stream.Clear();
                continue;
            }
            uint32_t step = 0;
            if (size - pos >= 2) {
                step = (data[pos] | (data[pos + 1] << 8)) * 16u;
                pos += 2;
            }
            clock.Advance(step);
            stream.ExpireTimer();
            continue;
        }
        size_t length = 0;
        if (size - pos >= 2) {
            length = data[pos] | (data[pos + 1] << 8);
            pos += 2;
        }
        if (length > size - pos) {
            length = size - pos;
        }
        // An exactly sized copy, so that a read past the piece is caught.
        auto piece = std::make_unique<uint8_t[]>(length == 0 ? 1 : length);
        if (length > 0) {
            std::memcpy(piece.get(), data + pos, length);
        }
        stream.ReceivePiece(piece.get(), length);
        pos += length;
    }
    return 0;
}
