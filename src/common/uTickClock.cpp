/*
 * Provides one process-wide tick clock whose Now returns steady_clock milliseconds cut to 32 bits.
 */
#include "common/uTickClock.h"

#include <chrono>

namespace {

class TSystemTickClock final : public ITickClock {
public:
    uint32_t Now() const override { return GetTickCount(); }
};

} // namespace

ITickClock& SystemTickClock() {
    // Static local initialization runs once, even when several threads call this at the same time.
    static TSystemTickClock clock;
    return clock;
}

uint32_t GetTickCount() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(ms.count());
}
