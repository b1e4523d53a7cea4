#include "mirolt/uLibraryTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

using namespace mirolt;

namespace {

// Counts runs of a job and lets the test wait for a count (real time).
struct TRuns {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;

    void Hit() {
        std::lock_guard guard(lock);
        ++count;
        changed.notify_all();
    }
    bool WaitFor(int n) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return count >= n; });
    }
};

} // namespace

TEST(LibraryTimer, RunsEnabledJobsRepeatedlyOnItsOwnThread) {
    TLibraryTimer timer;
    TRuns runs;
    std::thread::id jobThread;
    timer.Add(1, [&] {
        jobThread = std::this_thread::get_id();
        runs.Hit();
    });
    EXPECT_TRUE(runs.WaitFor(3));
    EXPECT_NE(jobThread, std::this_thread::get_id());
}

TEST(LibraryTimer, ADisabledJobWaitsUntilEnabled) {
    TLibraryTimer timer;
    TRuns idle;
    TRuns busy;
    const uint32_t idleId = timer.Add(
        1, [&] { idle.Hit(); }, false);
    timer.Add(1, [&] { busy.Hit(); });
    ASSERT_TRUE(busy.WaitFor(5));
    EXPECT_EQ(idle.count, 0);
    EXPECT_FALSE(timer.Enabled(idleId));
    timer.Enable(idleId, true);
    EXPECT_TRUE(idle.WaitFor(1));
}

TEST(LibraryTimer, AJobCanSwitchItselfOff) {
    TLibraryTimer timer;
    TRuns runs;
    TRuns other;
    uint32_t id = 0;
    std::atomic<bool> added{false};
    id = timer.Add(1, [&] {
        while (!added) {
        }
        runs.Hit();
        timer.Enable(id, false);
    });
    added = true;
    timer.Add(1, [&] { other.Hit(); });
    ASSERT_TRUE(other.WaitFor(10));
    EXPECT_EQ(runs.count, 1);
}

TEST(LibraryTimer, RemoveWaitsForARunningJob) {
    TLibraryTimer timer;
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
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
    timer.Remove(id);
    EXPECT_TRUE(finished);
    releaser.join();
}
