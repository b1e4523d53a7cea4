#pragma once

#include <cstdint>

// Millisecond tick counter in the manner of GetTickCount: 32 bits, wraps after 49.7 days.
// Everything that waits or times out reads time through this interface so tests can move it.
class ITickClock {
public:
    virtual ~ITickClock() = default;
    virtual uint32_t Now() const = 0;
};

// Milliseconds of the monotonic system clock, cut to 32 bits. Thread-safe.
ITickClock& SystemTickClock();
uint32_t GetTickCount();

// Wrap-safe comparison of two ticks (or sequence numbers of the same width).
inline bool TickBefore(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) < 0;
}
inline bool SeqBefore16(uint16_t a, uint16_t b) {
    return static_cast<int16_t>(static_cast<uint16_t>(a - b)) < 0;
}
