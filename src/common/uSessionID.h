#pragma once

#include "common/uTickClock.h"

#include <atomic>
#include <cstdint>

// Ids that are unique for the life of a process: the tick count when it is past the last id
// handed out, else the last id + 1. Strictly increasing until the 32-bit counter wraps.
// Thread-safe, although the client only asks on the user-interface thread.
class TUniqueIdGenerator {
public:
    // The counter starts at the clock's current tick.
    explicit TUniqueIdGenerator(const ITickClock& clock);

    [[nodiscard]] uint32_t Next();

private:
    const ITickClock& m_clock;
    std::atomic<uint32_t> m_last;
};

// The process-wide generator on the system tick clock (picture numbers, task ids).
[[nodiscard]] uint32_t GetUniqueID();
