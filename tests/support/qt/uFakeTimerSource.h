/*
 * Simulates timers against a millisecond clock that only Advance moves. Each created timer shares
 * a state record with the source: the timer object sets the interval, due time and active flag,
 * and the source keeps every record in a list. Advance repeatedly picks the earliest active record
 * due by the target time, moves the clock there, reschedules and fires it. At the end it drops
 * records whose timer object is gone.
 */
#pragma once

#include "platform/uTimerSource.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Timers on a clock moved by hand: Advance fires every timer that falls due, in the order of
// their due times, as often as their intervals fit.
class TFakeTimerSource final : public ITimerSource {
public:
    std::unique_ptr<ITimer> CreateTimer(std::function<void()> onTimer) override {
        auto state = std::make_shared<TState>();
        state->fire = std::move(onTimer);
        m_states.push_back(state);
        return std::make_unique<TTimer>(*this, state);
    }

    void Advance(uint64_t ms) {
        const uint64_t end = m_now + ms;
        for (;;) {
            std::shared_ptr<TState> next;
            for (const std::shared_ptr<TState>& s : m_states) {
                // Ties go to the record earlier in the list, because only a strictly earlier due
                // time replaces the current pick. Timers started or stopped inside a callback are
                // seen on the next pass.
                if (s->active && s->due <= end && (next == nullptr || s->due < next->due)) {
                    next = s;
                }
            }
            if (next == nullptr) {
                break;
            }
            m_now = next->due;
            // Rescheduling comes before firing, so a callback that stops or restarts the timer
            // overrides it. A zero interval counts as 1 ms: an interval-0 timer started at 0 fires
            // at 0, 1, 2 and 3 during Advance(3) instead of looping without end.
            next->due = m_now + std::max<uint64_t>(next->interval, 1);
            next->fire();
        }
        m_now = end;
        // A use count of 1 means only this list still holds the record, so its timer object has
        // been destroyed.
        std::erase_if(m_states,
                      [](const std::shared_ptr<TState>& s) { return s.use_count() == 1; });
    }

    uint64_t Now() const { return m_now; }
    // Timers running now.
    size_t ActiveCount() const {
        return static_cast<size_t>(
            std::count_if(m_states.begin(), m_states.end(), [](const std::shared_ptr<TState>& s) {
                // A record counts only while its timer object still exists, as well as being
                // active.
                return s->active && s.use_count() > 1;
            }));
    }

private:
    struct TState {
        std::function<void()> fire;
        uint32_t interval = 0;
        uint64_t due = 0;
        bool active = false;
    };

    class TTimer final : public ITimer {
    public:
        TTimer(TFakeTimerSource& source, std::shared_ptr<TState> state)
            : m_source(source)
            , m_state(std::move(state)) {}
        // Destroying a timer clears active, so Advance never runs its callback afterwards.
        ~TTimer() override { m_state->active = false; }
        void Start(uint32_t intervalMs) override {
            m_state->interval = intervalMs;
            // The first firing comes one full interval after the current fake time; restarting a
            // running timer pushes it back.
            m_state->due = m_source.m_now + intervalMs;
            m_state->active = true;
        }
        void Stop() override { m_state->active = false; }
        bool IsActive() const override { return m_state->active; }
        uint32_t IntervalMs() const override { return m_state->interval; }

    private:
        TFakeTimerSource& m_source;
        std::shared_ptr<TState> m_state;
    };

    std::vector<std::shared_ptr<TState>> m_states;
    uint64_t m_now = 0;
};
