#pragma once

#include "common/uExecutor.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The room connection's packet queue: the network side pushes copies of received messages, a
// delivery thread hands them to OnPacket one per round in push order. The messenger's variant
// is im::TPackBuffer (uIMPackBuffer).

constexpr uint32_t kRoomPackRoundMs = 1;
// A flood from the server must not grow the queue without end; pushes beyond either cap are
// dropped (and logged once per overflow).
constexpr size_t kMaxQueuedPackets = 100000;
constexpr size_t kMaxQueuedBytes = 64 * 1024 * 1024;

// One queued message with its sender (IPv4 in network byte order, host-order port) and the
// caller's value.
struct TPackNode {
    uint32_t ip = 0;
    uint16_t port = 0;
    int32_t value = 0;
    std::vector<uint8_t> data;
};

class TPackBuffer;

// The delivery thread of one queue: runs from construction to destruction; each round delivers
// at most one message (on itself, or through the user-interface executor while the queue is
// synchronised, waiting until that call has run), then sleeps the round time. With the queue
// empty it sleeps until the next push, so that an idle connection wakes no thread.
class TCallThread {
public:
    TCallThread(TPackBuffer& owner, uint32_t roundMs);
    // Stops the thread and waits for it. Safe on the user-interface thread while the thread waits
    // for a handed-over delivery: that delivery is cancelled and never touches the queue.
    ~TCallThread();
    TCallThread(const TCallThread&) = delete;
    TCallThread& operator=(const TCallThread&) = delete;

    // A message was queued; any thread.
    void Pushed();

private:
    struct TShared;

    void Execute();
    void DoCallSynchronized();

    TPackBuffer& m_owner;
    const uint32_t m_roundMs;
    std::shared_ptr<TShared> m_shared;
    std::thread m_thread;
};

class TPackBuffer {
public:
    // data and node are valid only during the call; runs on the delivery thread or, while
    // synchronised, on the user-interface thread.
    using TOnPacket =
        std::function<void(const uint8_t* data, size_t length, const TPackNode& node)>;

    // `uiExecutor` hands deliveries to the user-interface thread. `runThread` false leaves the
    // rounds to the caller (tests call DoCall).
    explicit TPackBuffer(TExecutor uiExecutor, bool runThread = true);
    // Stops the delivery thread, then drops what is still queued. From inside OnPacket only while
    // the delivery runs through the user-interface thread (the delivery thread cannot join itself).
    ~TPackBuffer();
    TPackBuffer(const TPackBuffer&) = delete;
    TPackBuffer& operator=(const TPackBuffer&) = delete;

    // Queues a copy of the message; any thread. False when the queue is full (message dropped).
    bool Push(const uint8_t* data, size_t length, uint32_t ip = 0, uint16_t port = 0,
              int32_t value = 0);
    // The oldest message, or null when the queue is empty.
    std::unique_ptr<TPackNode> Pop();
    // Drops every queued message.
    void Clear();
    size_t Count();

    // 1 = deliver through the user-interface thread, 0 = on the delivery thread (the default).
    void SetSynchronized(bool on) { m_synchronized.store(on); }
    bool Synchronized() const { return m_synchronized.load(); }

    // One delivery on the calling thread: the oldest message to OnPacket (exceptions swallowed),
    // then it is freed; a message without a handler is dropped. False when the queue was empty.
    bool DoCall();

    // Set before messages arrive.
    TOnPacket OnPacket;

protected:
    TPackBuffer(TExecutor uiExecutor, uint32_t roundMs, bool synchronized, bool runThread);

private:
    friend class TCallThread;

    TExecutor m_uiExecutor;
    std::atomic<bool> m_synchronized;
    std::mutex m_lock;
    std::deque<std::unique_ptr<TPackNode>> m_queue;
    size_t m_queuedBytes = 0;
    bool m_overflowLogged = false;
    std::unique_ptr<TCallThread> m_thread;
};

// This host's IPv4 address (network byte order): the first interface that is up, running and
// not loopback; 0 when there is none.
uint32_t GetLocalIPv4();
