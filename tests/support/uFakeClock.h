#pragma once

#include "common/uTickClock.h"

#include <atomic>

// A clock moved by hand; readable from any thread.
class TFakeClock final : public ITickClock {
public:
    explicit TFakeClock(uint32_t start = 1000)
        : m_now(start) {}
    uint32_t Now() const override { return m_now.load(); }
    void Set(uint32_t now) { m_now.store(now); }
    void Advance(uint32_t ms) { m_now.fetch_add(ms); }

private:
    std::atomic<uint32_t> m_now;
};
