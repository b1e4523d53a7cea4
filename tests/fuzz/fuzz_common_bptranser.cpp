// Feeds the block transfer's receive path with items and clock steps, in the records of
// uFuzzRecords.h: command % 3 is 0 for an item (the record's bytes), 1 for a step of the clock
// by selector x 256 ms and a tick, 2 for cancelling every receive.
// Receives are taken in memory only and at most 8 per input, so the work per input is bounded.
#include "common/uBPTranser.h"
#include "fuzz/uFuzzRecords.h"
#include "support/uFakeClock.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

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
    TFuzzRecord record;
    for (int records = 0; records < 4096 && NextFuzzRecord(data, size, pos, record); ++records) {
        switch (record.command % 3) {
            case 0:
                transfer.ReceiveData(record.datagram.data(), record.datagram.size());
                break;
            case 1:
                clock.Advance(record.selector * 256u);
                transfer.OnTimer();
                break;
            default:
                transfer.ClearReadTasks();
                break;
        }
    }
    return 0;
}
