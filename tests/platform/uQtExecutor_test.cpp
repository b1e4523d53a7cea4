/*
 * Tests TQtExecutor. It hands work from any thread to the user-interface thread's event loop
 * through TExecutor function objects that return whether they accepted the work. Work runs only
 * while that loop processes events, and in hand-over order. After Refuse, or once the TQtExecutor
 * is destroyed, copies reject new work and work already queued is dropped. The last two tests
 * drive a synchronized TPackBuffer through the executor, including destroying it while a delivery
 * is still queued.
 */
#include "common/uPackBuffer.h"
#include "platform/uQtExecutor.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the event loop of the test (user-interface) thread until `pred` holds; the deadline only
// turns a hang into a failure.
template <class TPred> bool ProcessUntil(TPred pred) {
    // The ten-second deadline only turns a hang into a failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Each pass processes events for at most 5 ms before the predicate is checked again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs several event-loop passes, so work that could run would have run; the tests use it to prove
// that dropped work did not.
void Drain() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

} // namespace

TEST(QtExecutor, WorkFromAnotherThreadRunsOnTheUserInterfaceThread) {
    TQtExecutor executor;
    TExecutor exec = executor.Executor();
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    bool accepted = false;
    std::thread worker([&] {
        accepted = exec([&] {
            ranOn = std::this_thread::get_id();
            ran = true;
        });
    });
    // Joining before any event processing means the work cannot have run on the worker thread by
    // the time of the next checks.
    worker.join();
    EXPECT_TRUE(accepted);
    EXPECT_FALSE(ran.load()); // queued, not run inline
    ASSERT_TRUE(ProcessUntil([&] { return ran.load(); }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(QtExecutor, WorkRunsInHandOverOrder) {
    TQtExecutor executor;
    TExecutor exec = executor.Executor();
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(exec([&order, i] { order.push_back(i); }));
    }
    ASSERT_TRUE(ProcessUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(QtExecutor, RefusedWorkAndWorkQueuedBeforeRefuseNeverRun) {
    TQtExecutor executor;
    TExecutor exec = executor.Executor();
    int ran = 0;
    ASSERT_TRUE(exec([&] { ++ran; }));
    // Refuse comes after the first item was accepted; that item must still never run.
    executor.Refuse();
    EXPECT_TRUE(executor.Refusing());
    EXPECT_FALSE(exec([&] { ++ran; }));
    Drain();
    EXPECT_EQ(ran, 0);
}

TEST(QtExecutor, CopiesOutliveTheExecutorAndRefuse) {
    TExecutor exec;
    int ran = 0;
    {
        TQtExecutor executor;
        exec = executor.Executor();
        ASSERT_TRUE(exec([&] { ++ran; }));
    }
    Drain();
    EXPECT_EQ(ran, 0);
    // The surviving copy stays callable but refuses, returning false.
    EXPECT_FALSE(exec([&] { ++ran; }));
}

TEST(QtExecutor, SynchronisedPacketQueueDeliversOnTheUserInterfaceThread) {
    TQtExecutor executor;
    TPackBuffer queue(executor.Executor());
    // Synchronized delivery goes through the executor, so OnPacket runs on the event loop thread.
    queue.SetSynchronized(true);
    std::vector<std::string> seen;
    bool onUiThread = true;
    const auto ui = std::this_thread::get_id();
    queue.OnPacket = [&](const uint8_t* data, size_t length, const TPackNode&) {
        // Stays true only if every delivery happens on the user-interface thread.
        onUiThread = onUiThread && std::this_thread::get_id() == ui;
        seen.emplace_back(reinterpret_cast<const char*>(data), length);
    };
    for (const char* text : {"a", "b", "c"}) {
        queue.Push(reinterpret_cast<const uint8_t*>(text), 1);
    }
    ASSERT_TRUE(ProcessUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(onUiThread);
}

TEST(QtExecutor, PacketQueueDestroyedOnTheUserInterfaceThreadWhileADeliveryWaits) {
    TQtExecutor executor;
    std::atomic<int> handedOver{0};
    // Counts each hand-over after passing the work on, so the count rises once the delivery thread
    // has given a packet to the executor.
    TExecutor counting = [&handedOver, inner = executor.Executor()](std::function<void()> work) {
        const bool accepted = inner(std::move(work));
        ++handedOver;
        return accepted;
    };
    int delivered = 0;
    {
        TPackBuffer queue(counting);
        queue.SetSynchronized(true);
        queue.OnPacket = [&](const uint8_t*, size_t, const TPackNode&) { ++delivered; };
        queue.Push(reinterpret_cast<const uint8_t*>("a"), 1);
        // The event loop does not run here, so the delivery thread stays blocked on its call.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Only yields and never processes events, so the handed-over delivery stays queued.
        while (handedOver.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_EQ(handedOver.load(), 1);
    }
    Drain();
    EXPECT_EQ(delivered, 0);
}
