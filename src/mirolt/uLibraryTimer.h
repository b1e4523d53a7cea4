#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace mirolt {

// The library's timers (the block streams' 100 ms expiry, the prober's 500 ms passes) on one
// thread of their own: a library loaded by a program without a user-interface thread cannot
// borrow one. Jobs run one at a time, outside the timer's lock, so a job may enable, disable or
// remove timers, its own included.
class TLibraryTimer {
public:
    using TJob = std::function<void()>;

    TLibraryTimer();
    // Ends the thread; jobs still registered never run again.
    ~TLibraryTimer();
    TLibraryTimer(const TLibraryTimer&) = delete;
    TLibraryTimer& operator=(const TLibraryTimer&) = delete;

    // A job every `periodMs`; an enabled job first runs one period from now. Result: its id
    // (never 0).
    uint32_t Add(uint32_t periodMs, TJob job, bool enabled = true);
    // Enabling restarts the period from now, also when the job was enabled already.
    void Enable(uint32_t id, bool on);
    bool Enabled(uint32_t id);
    // When it returns, the job is not running and never runs again (unless called from the job
    // itself, which then finishes its current run).
    void Remove(uint32_t id);

private:
    using TClock = std::chrono::steady_clock;
    struct TEntry {
        uint32_t periodMs = 0;
        std::shared_ptr<TJob> job; // shared with a run in progress, which may outlive Remove
        bool enabled = false;
        TClock::time_point due;
    };

    void Execute();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<uint32_t, TEntry> m_entries;
    uint32_t m_nextId = 1;
    uint32_t m_running = 0;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace mirolt
