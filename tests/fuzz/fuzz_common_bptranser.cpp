// Feeds the block transfer's receive path with items and clock steps.
// Input: a sequence of records; the first byte picks the action:
//   0..0xEF  an item: two bytes little-endian length (cut to what is left), then the item bytes
//   0xF0..   a step of the clock by the next two bytes x 16 ms, then a tick; 0xFF cancels every
//            receive.
// Receives are taken in memory only and at most 8 per input, so the work per input is bounded.
#include "common/uBPTranser.h"
#include "support/uFakeClock.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFakeClock clock;
    int reads = 0;
    TBPTranser::TEvents events;
    events.sendBlock = [](uint32_t, uint32_t, const uint8_t* item, size_t length) {
        if (length != kTransferAckLen) {
            std::abort(); // a receive sends acknowledgements only
        }
        volatile uint8_t sink = item[0] ^ item[length - 1];
        (void)sink;
    };
    // Called under the transfer's read lock: it must not call back into the transfer.
    events.newRead = [&reads](uint32_t, uint32_t fileSize) -> std::optional<uint32_t> {
        if (fileSize > kTransferMemoryMax || reads >= 8) {
            return std::nullopt;
        }
        ++reads;
        return 7;
    };
    events.readDone = [](uint32_t, TReadTaskState state, const TTransferStream& stream) {
        if (state == TReadTaskState::Done) {
            const auto bytes = stream.ReadAll();
            if (!bytes || bytes->size() != stream.Size()) {
                std::abort();
            }
        }
    };
    TBPTranser transfer(events, &clock, false);
    size_t pos = 0;
    int records = 0;
    while (pos < size && records++ < 4096) {
        const uint8_t op = data[pos++];
        if (op >= 0xF0) {
            if (op == 0xFF) {
                transfer.ClearReadTasks();
                continue;
            }
            uint32_t step = 0;
            if (size - pos >= 2) {
                step = (data[pos] | (data[pos + 1] << 8)) * 16u;
                pos += 2;
            }
            clock.Advance(step);
            transfer.OnTimer();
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
        // An exactly sized copy, so that a read past the item is caught.
        auto item = std::make_unique<uint8_t[]>(length == 0 ? 1 : length);
        if (length > 0) {
            std::memcpy(item.get(), data + pos, length);
        }
        transfer.ReceiveData(item.get(), length);
        pos += length;
    }
    return 0;
}
