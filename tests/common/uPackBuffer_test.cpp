/*
 * Tests two queues that hand pushed byte messages, with the ip, port and value given to Push, to
 * an OnPacket handler. A TPackBuffer built with false is driven from the test by DoCall, one
 * message per call. Built without it, a delivery thread delivers, either directly or, after
 * SetSynchronized(true), through one executor call at a time. TManualExecutor runs those calls
 * only on RunPending. im::TPackBuffer always delivers through the executor. The tests cover order,
 * the count and byte caps, handler exceptions, and destruction while a handed-over call waits.
 */
#include "common/uIMPackBuffer.h"
#include "common/uPackBuffer.h"
#include "support/uManualExecutor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Waits for something a running delivery thread does; the deadline only turns a hang into a
// failure.
template <class TPred> bool WaitUntil(TPred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// One recorded delivery, including the thread that ran the handler, so tests can tell the delivery
// thread from the thread that called RunPending.
struct TDelivery {
    std::string text;
    uint32_t ip = 0;
    uint16_t port = 0;
    int32_t value = 0;
    std::thread::id thread;
};

// Records deliveries from whatever thread they come.
class TRecorder {
public:
    // Works for both queue types through their OnPacket member. The lambda keeps this, so the
    // recorder must outlive any delivery. The lock is needed because deliveries may come from the
    // delivery thread while the test reads.
    template <class TQueue> void Attach(TQueue& queue) {
        queue.OnPacket = [this](const uint8_t* data, size_t length, const TPackNode& node) {
            std::lock_guard guard(m_lock);
            m_seen.push_back({std::string(reinterpret_cast<const char*>(data), length), node.ip,
                              node.port, node.value, std::this_thread::get_id()});
        };
    }
    // Returns a copy, so callers inspect it without holding the lock.
    std::vector<TDelivery> Seen() {
        std::lock_guard guard(m_lock);
        return m_seen;
    }
    size_t Count() {
        std::lock_guard guard(m_lock);
        return m_seen.size();
    }

private:
    std::mutex m_lock;
    std::vector<TDelivery> m_seen;
};

// Returns Push's result, which is false when a cap refuses the message.
bool PushText(TPackBuffer& queue, const std::string& text, uint32_t ip = 0, uint16_t port = 0,
              int32_t value = 0) {
    return queue.Push(reinterpret_cast<const uint8_t*>(text.data()), text.size(), ip, port, value);
}

} // namespace

// Each DoCall delivers exactly the next message in push order and returns true; on an empty queue
// it returns false. The ip, port and value reach the handler unchanged in TPackNode.
TEST(PackBuffer, BurstIsDeliveredInPushOrderOneMessagePerRound) {
    TManualExecutor ui;
    TPackBuffer queue(ui.Executor(), false);
    TRecorder rec;
    rec.Attach(queue);
    ASSERT_TRUE(PushText(queue, "one", 0x0100007F, 8000, 7));
    ASSERT_TRUE(PushText(queue, "two"));
    ASSERT_TRUE(PushText(queue, "three"));

    const char* expected[] = {"one", "two", "three"};
    for (size_t round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(queue.DoCall());
        const auto seen = rec.Seen();
        ASSERT_EQ(seen.size(), round + 1);
        EXPECT_EQ(seen.back().text, expected[round]);
    }
    EXPECT_FALSE(queue.DoCall());
    const auto first = rec.Seen().front();
    EXPECT_EQ(first.ip, 0x0100007Fu);
    EXPECT_EQ(first.port, 8000);
    EXPECT_EQ(first.value, 7);
}

// Without OnPacket, DoCall still takes the message and returns true, so a handler attached
// afterwards finds nothing left.
TEST(PackBuffer, MessagesWithoutAHandlerAreConsumedAndLost) {
    TManualExecutor ui;
    TPackBuffer queue(ui.Executor(), false);
    PushText(queue, "a");
    PushText(queue, "b");
    EXPECT_TRUE(queue.DoCall());
    EXPECT_TRUE(queue.DoCall());
    EXPECT_EQ(queue.Count(), 0u);

    TRecorder rec;
    rec.Attach(queue);
    EXPECT_FALSE(queue.DoCall());
    EXPECT_EQ(rec.Count(), 0u);
}

// The handler throws on its first call, yet DoCall returns true and the next round delivers
// normally.
TEST(PackBuffer, HandlerExceptionIsSwallowedAndTheNextRoundContinues) {
    TManualExecutor ui;
    TPackBuffer queue(ui.Executor(), false);
    std::vector<std::string> seen;
    queue.OnPacket = [&](const uint8_t* data, size_t length, const TPackNode&) {
        seen.emplace_back(reinterpret_cast<const char*>(data), length);
        if (seen.size() == 1) {
            throw std::runtime_error("handler fault");
        }
    };
    PushText(queue, "bad");
    PushText(queue, "good");
    EXPECT_TRUE(queue.DoCall());
    EXPECT_EQ(queue.Count(), 1u); // the failed message is gone all the same
    EXPECT_TRUE(queue.DoCall());
    EXPECT_EQ(seen, (std::vector<std::string>{"bad", "good"}));
}

// Pop returns nullptr on an empty queue. Otherwise it returns the oldest node with its bytes and
// push arguments, and Clear drops the rest.
TEST(PackBuffer, PopAndClear) {
    TManualExecutor ui;
    TPackBuffer queue(ui.Executor(), false);
    EXPECT_EQ(queue.Pop(), nullptr);
    PushText(queue, "xy", 1, 2, -3);
    PushText(queue, "z");
    auto node = queue.Pop();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->data, (std::vector<uint8_t>{'x', 'y'}));
    EXPECT_EQ(node->ip, 1u);
    EXPECT_EQ(node->port, 2);
    EXPECT_EQ(node->value, -3);
    queue.Clear();
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_EQ(queue.Pop(), nullptr);
}

// Count cap: kMaxQueuedPackets empty pushes fit, the next is refused, and one Pop makes room. Byte
// cap: after kMaxQueuedBytes - 10 bytes, 11 more is one byte over and refused, while 10 fills the
// cap exactly.
TEST(PackBuffer, QueueIsCappedByCountAndBytes) {
    TManualExecutor ui;
    {
        TPackBuffer queue(ui.Executor(), false);
        for (size_t i = 0; i < kMaxQueuedPackets; ++i) {
            ASSERT_TRUE(queue.Push(nullptr, 0));
        }
        EXPECT_FALSE(queue.Push(nullptr, 0));
        queue.Pop();
        EXPECT_TRUE(queue.Push(nullptr, 0));
    }
    {
        TPackBuffer queue(ui.Executor(), false);
        const std::vector<uint8_t> big(kMaxQueuedBytes);
        ASSERT_TRUE(queue.Push(big.data(), kMaxQueuedBytes - 10));
        EXPECT_FALSE(queue.Push(big.data(), 11));
        EXPECT_TRUE(queue.Push(big.data(), 10));
        queue.Clear();
        EXPECT_TRUE(queue.Push(big.data(), 11)); // Clear gives the bytes back
    }
}

// Without SetSynchronized, the delivery thread calls the handler itself, in push order.
TEST(PackBuffer, UnsynchronisedDeliveryRunsOnTheDeliveryThread) {
    TManualExecutor ui;
    TPackBuffer queue(ui.Executor());
    TRecorder rec;
    rec.Attach(queue);
    PushText(queue, "a");
    PushText(queue, "b");
    ASSERT_TRUE(WaitUntil([&] { return rec.Count() == 2; }));
    const auto seen = rec.Seen();
    EXPECT_EQ(seen[0].text, "a");
    EXPECT_EQ(seen[1].text, "b");
    EXPECT_NE(seen[0].thread, std::this_thread::get_id());
    EXPECT_EQ(ui.Pending(), 0u); // the executor was never asked
}

TEST(PackBuffer, SynchronisedDeliveryRunsOnTheUserInterfaceThreadOnePerRound) {
    TManualExecutor ui;
    TPackBuffer queue(ui.Executor());
    queue.SetSynchronized(true);
    TRecorder rec;
    rec.Attach(queue);
    PushText(queue, "one");
    PushText(queue, "two");
    PushText(queue, "three");

    const char* expected[] = {"one", "two", "three"};
    for (size_t round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The delivery thread waits for its handed-over call, so one is queued at a time.
        ASSERT_TRUE(WaitUntil([&] { return ui.Pending() == 1; }));
        EXPECT_EQ(ui.RunPending(), 1u);
        const auto seen = rec.Seen();
        ASSERT_EQ(seen.size(), round + 1);
        EXPECT_EQ(seen.back().text, expected[round]);
        // The handler ran on the test thread, the one that called RunPending.
        EXPECT_EQ(seen.back().thread, std::this_thread::get_id());
    }
}

// The reset must return while the delivery thread waits on a call that has not run yet. Running
// that call afterwards must deliver nothing.
TEST(PackBuffer, DestroyingOnTheUserInterfaceThreadWhileADeliveryWaitsDoesNotDeadlock) {
    TManualExecutor ui;
    TRecorder rec;
    auto queue = std::make_unique<TPackBuffer>(ui.Executor());
    queue->SetSynchronized(true);
    rec.Attach(*queue);
    PushText(*queue, "a");
    PushText(*queue, "b");
    ASSERT_TRUE(WaitUntil([&] { return ui.Pending() == 1; }));

    queue.reset(); // the delivery thread is blocked on the call we have not run
    ui.RunPending();
    EXPECT_EQ(rec.Count(), 0u); // queued messages are freed without delivery
}

// The handler resets the unique_ptr that owns the queue during its own delivery, and "b" is never
// delivered.
TEST(PackBuffer, HandlerMayDestroyTheQueueWhenSynchronised) {
    TManualExecutor ui;
    auto queue = std::make_unique<TPackBuffer>(ui.Executor());
    queue->SetSynchronized(true);
    int calls = 0;
    queue->OnPacket = [&](const uint8_t*, size_t, const TPackNode&) {
        ++calls;
        queue.reset();
    };
    PushText(*queue, "a");
    PushText(*queue, "b");
    ASSERT_TRUE(WaitUntil([&] { return ui.Pending() == 1; }));
    ui.RunPending();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(queue, nullptr);
}

// Refuse makes the executor decline hand-overs. The message stays queued (Count is 1), nothing is
// delivered, and leaving the scope still destroys the queue.
TEST(PackBuffer, RefusedHandOverDeliversNothingAndStopsCleanly) {
    TManualExecutor ui;
    ui.Refuse();
    TRecorder rec;
    {
        TPackBuffer queue(ui.Executor());
        queue.SetSynchronized(true);
        rec.Attach(queue);
        PushText(queue, "a");
        ASSERT_TRUE(WaitUntil([&] { return queue.Count() == 1; }));
    }
    EXPECT_EQ(rec.Count(), 0u);
}

// No SetSynchronized is needed: each message arrives through one executor call run on the test
// thread, "a" before "b", with its ip and port kept.
TEST(IMPackBuffer, AlwaysDeliversThroughTheUserInterfaceThreadInOrder) {
    TManualExecutor ui;
    im::TPackBuffer queue(ui.Executor());
    TRecorder rec;
    rec.Attach(queue);
    const std::string a = "a", b = "b";
    queue.Push(reinterpret_cast<const uint8_t*>(a.data()), 1, 0x0200000A, 9000);
    queue.Push(reinterpret_cast<const uint8_t*>(b.data()), 1, 0x0300000A, 9001);
    for (const char* text : {"a", "b"}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(WaitUntil([&] { return ui.Pending() == 1; }));
        ui.RunPending();
        const auto seen = rec.Seen();
        EXPECT_EQ(seen.back().text, text);
        EXPECT_EQ(seen.back().thread, std::this_thread::get_id());
    }
    const auto seen = rec.Seen();
    EXPECT_EQ(seen[0].ip, 0x0200000Au);
    EXPECT_EQ(seen[1].port, 9001);
}

// The queue is destroyed with one call handed over and one message still queued. Running the call
// afterwards delivers neither.
TEST(IMPackBuffer, DestroyedWithQueuedMessagesDeliversNone) {
    TManualExecutor ui;
    TRecorder rec;
    {
        im::TPackBuffer queue(ui.Executor());
        rec.Attach(queue);
        queue.Push(reinterpret_cast<const uint8_t*>("x"), 1);
        queue.Push(reinterpret_cast<const uint8_t*>("y"), 1);
        ASSERT_TRUE(WaitUntil([&] { return ui.Pending() == 1; }));
    }
    ui.RunPending();
    EXPECT_EQ(rec.Count(), 0u);
}

// GetLocalIPv4 gives network order, and ntohl moves the first octet to the top byte, which must
// not be 127. A zero result is not checked.
TEST(LocalIPv4, IsNeverALoopbackAddress) {
    const uint32_t ip = GetLocalIPv4();
    if (ip != 0) {
        EXPECT_NE(ntohl(ip) >> 24, 127u);
    }
}
