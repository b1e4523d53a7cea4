#pragma once

#include <algorithm>
#include <cstdint>

namespace mirolt {

// Settings of one retransmission buffer, in the order the sessions give them.
struct TReceiverSetting {
    int32_t slots = 200;
    int32_t slotSize = 1200;  // largest message, bytes
    int32_t historySlots = 0; // 0 = no history ring
    int32_t firstDelayMs = 0; // from finding a gap to its first request
    int32_t intervalMs = 0;   // between further tries, and before giving up
    int32_t tries = 0;
};

// The sender keeps its last 400 data messages; it never runs the gap timing.
constexpr TReceiverSetting kSenderBufferSetting{200, 1200, 200, 100, 300, 5};

// A relay may report any 32-bit round trip; the timing base is kept where the formulas below
// can neither overflow nor go negative.
constexpr int32_t kMaxTimingBaseMs = 60000;
constexpr int32_t ClampTimingBase(int32_t c) {
    return std::clamp<int32_t>(c, 0, kMaxTimingBaseMs);
}

// The receiver's buffer for timing base c (ms): a request 2c + 20 ms after a gap is found,
// further tries every max(c, 80) ms, given up after 4 tries.
constexpr TReceiverSetting ReceiverBufferSetting(int32_t c) {
    c = ClampTimingBase(c);
    return TReceiverSetting{200, 1200, 0, 2 * c + 20, std::max<int32_t>(c, 80), 4};
}

// Play-out delay for timing base c: 15 * max(c, 80) + 3 * (2c + 20) ms, held at 4000 ms for
// longer round trips so that the delay never shrinks as the round trip grows.
constexpr int32_t kMaxPlayOutDelayMs = 4000;
constexpr int32_t PlayOutDelay(int32_t c) {
    c = ClampTimingBase(c);
    return std::min<int32_t>(15 * std::max<int32_t>(c, 80) + 3 * (2 * c + 20), kMaxPlayOutDelayMs);
}

} // namespace mirolt
