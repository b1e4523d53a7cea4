#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// A timer of the user-interface thread: once started it calls its handler each time the
// interval has passed, until it is stopped (a handler that stops it makes it one-shot).
// Windows take their timers from an ITimerSource, so tests move time by hand.
class ITimer {
public:
    virtual ~ITimer() = default;
    // Starts, or starts again from now, with the interval.
    virtual void Start(uint32_t intervalMs) = 0;
    virtual void Stop() = 0;
    [[nodiscard]] virtual bool IsActive() const = 0;
    [[nodiscard]] virtual uint32_t IntervalMs() const = 0;
};

class ITimerSource {
public:
    virtual ~ITimerSource() = default;
    // A stopped timer. The handler never runs after the timer is destroyed.
    virtual std::unique_ptr<ITimer> CreateTimer(std::function<void()> onTimer) = 0;
};

// Timers on QTimer, for the running program.
class TQtTimerSource final : public ITimerSource {
public:
    std::unique_ptr<ITimer> CreateTimer(std::function<void()> onTimer) override;
};
