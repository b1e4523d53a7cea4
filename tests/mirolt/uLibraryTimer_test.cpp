/*
 * Runs TLibraryTimer in real time and watches its jobs through TRuns, which counts runs under a
 * mutex and wakes waiters on each run. The tests check four things: enabled jobs repeat on the
 * timer's own thread; a job added disabled stays idle until Enable; a job may disable itself from
 * inside its own run; and Remove blocks until a running job returns. Everything a job touches is
 * declared before the timer, so it is destroyed after the timer.
 */
#include "mirolt/uLibraryTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

using namespace mirolt;

namespace {

// Counts runs of a job and lets the test wait for a count (real time). What a job touches is
// declared before the timer, so that the timer's thread stops before it goes.
struct TRuns {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
    std::thread::id thread; // of the last run

    void Hit() {
        std::lock_guard guard(lock);
        ++count;
        thread = std::this_thread::get_id();
        changed.notify_all();
    }
    int Count() {
        std::lock_guard guard(lock);
        return count;
    }
    bool WaitFor(int n) {
        std::unique_lock guard(lock);
        // Gives false after ten seconds without reaching n, so a stalled timer fails the test
        // instead of hanging it.
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return count >= n; });
    }
};

} // namespace

TEST(LibraryTimer, RunsEnabledJobsRepeatedlyOnItsOwnThread) {
    TRuns runs;
    TLibraryTimer timer;
    timer.Add(1, [&] { runs.Hit(); });
    EXPECT_TRUE(runs.WaitFor(3));
    // The lock is held because the timer thread writes the thread id under it.
    std::lock_guard guard(runs.lock);
    EXPECT_NE(runs.thread, std::this_thread::get_id());
}

TEST(LibraryTimer, ADisabledJobWaitsUntilEnabled) {
    TRuns idle;
    TRuns busy;
    TLibraryTimer timer;
    const uint32_t idleId = timer.Add(
        1, [&] { idle.Hit(); }, false);
    timer.Add(1, [&] { busy.Hit(); });
    ASSERT_TRUE(busy.WaitFor(5));
    EXPECT_EQ(idle.Count(), 0);
    EXPECT_FALSE(timer.Enabled(idleId));
    timer.Enable(idleId, true);
    EXPECT_TRUE(idle.WaitFor(1));
}

TEST(LibraryTimer, AJobCanSwitchItselfOff) {
    TRuns runs;
    TRuns other;
    std::atomic<uint32_t> id{0};
    std::atomic<bool> added{false};
    TLibraryTimer timer;
    id = timer.Add(1, [&] {
        // Add can start the job before it returns the id, so the job spins until the id is stored.
        while (!added) {
        }
        runs.Hit();
        timer.Enable(id, false);
    });
    added = true;
    timer.Add(1, [&] { other.Hit(); });
    ASSERT_TRUE(other.WaitFor(10));
    // The other job ran ten times while this one stayed at a single run.
    EXPECT_EQ(runs.Count(), 1);
}

TEST(LibraryTimer, RemoveWaitsForARunningJob) {
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    TLibraryTimer timer;
    const uint32_t id = timer.Add(1, [&] {
        inside = true;
        while (!release) {
            std::this_thread::yield();
        }
        finished = true;
    });
    while (!inside) {
        std::this_thread::yield();
    }
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release = true;
    });
    // Called while the job spins. The releaser frees the job after 20 ms, and Remove must not
    // return before the job has finished.
    timer.Remove(id);
    EXPECT_TRUE(finished);
    releaser.join();
}
