/*
 * Runs periodic jobs on one worker thread that the constructor starts. Add, Enable and Remove edit
 * the entry map under one lock and wake the worker through m_changed. On each pass the worker
 * picks the enabled entry due first, waits until it is due, and runs its job with the lock
 * released. m_running names the job in progress so that Remove can wait for that run to end.
 */
#include "mirolt/uLibraryTimer.h"

#include "mirolt/uErrorReport.h"

namespace mirolt {

TLibraryTimer::TLibraryTimer()
    : m_thread([this] { Execute(); }) {
}

TLibraryTimer::~TLibraryTimer() {
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

uint32_t TLibraryTimer::Add(uint32_t periodMs, TJob job, bool enabled) {
    std::lock_guard guard(m_lock);
    // Ids start at 1 and only grow, so 0 never names an entry and m_running == 0 means no job is
    // running.
    const uint32_t id = m_nextId++;
    TEntry& entry = m_entries[id];
    entry.periodMs = periodMs;
    entry.job = std::make_shared<TJob>(std::move(job));
    entry.enabled = enabled;
    entry.due = TClock::now() + std::chrono::milliseconds(periodMs);
    // Wakes Execute to rescan, since the new entry may fall due before the one it is waiting for.
    m_changed.notify_all();
    return id;
}

void TLibraryTimer::Enable(uint32_t id, bool on) {
    std::lock_guard guard(m_lock);
    auto it = m_entries.find(id);
    if (it == m_entries.end()) {
        return;
    }
    it->second.enabled = on;
    if (on) {
        it->second.due = TClock::now() + std::chrono::milliseconds(it->second.periodMs);
    }
    m_changed.notify_all();
}

bool TLibraryTimer::Enabled(uint32_t id) {
    std::lock_guard guard(m_lock);
    auto it = m_entries.find(id);
    return it != m_entries.end() && it->second.enabled;
}

void TLibraryTimer::Remove(uint32_t id) {
    std::unique_lock guard(m_lock);
    m_entries.erase(id);
    if (std::this_thread::get_id() != m_thread.get_id()) {
        // Waits for a run of this id to finish. This is skipped on the worker thread itself, where
        // a job removing itself would otherwise wait on its own end forever.
        m_changed.wait(guard, [&] { return m_running != id; });
    }
    m_changed.notify_all();
}

void TLibraryTimer::Execute() {
    std::unique_lock guard(m_lock);
    while (!m_stop) {
        auto next = m_entries.end();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->second.enabled &&
                (next == m_entries.end() || it->second.due < next->second.due)) {
                next = it;
            }
        }
        if (next == m_entries.end()) {
            m_changed.wait(guard);
            continue;
        }
        const TClock::time_point due = next->second.due; // the entry may go while we wait
        if (TClock::now() < due) {
            m_changed.wait_until(guard, due);
            continue; // the table may have changed meanwhile
        }
        const uint32_t id = next->first;
        // The next run counts from now, so a late run never causes a burst of catch-up runs.
        next->second.due = TClock::now() + std::chrono::milliseconds(next->second.periodMs);
        std::shared_ptr<TJob> job = next->second.job;
        // Set before unlocking, so a Remove of this id on another thread waits until the run
        // returns.
        m_running = id;
        guard.unlock();
        try {
            (*job)();
        } catch (...) {
            ReportError("timer job failed");
        }
        // The local copy may be the last owner once the entry is erased, so the job's function is
        // destroyed here, outside the lock.
        job.reset();
        guard.lock();
        m_running = 0;
        // Wakes any Remove callers waiting for m_running to leave their id.
        m_changed.notify_all();
    }
}

} // namespace mirolt
