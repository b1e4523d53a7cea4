#include "common/uPackBuffer.h"

#include "common/uLogSink.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <string>

// State that a handed-over delivery shares with the thread that waits for it; it outlives the
// thread and the queue, so a call that runs after their end only sees `owner` null.
struct TCallThread::TShared {
    // Held while a handed-over delivery runs; recursive so that the handler may destroy the queue.
    std::recursive_mutex callLock;
    TPackBuffer* owner = nullptr;

    std::mutex waitLock;
    std::condition_variable wake;
    bool stop = false;
    bool pushed = true; // a message may be queued: the thread looks
    uint64_t posted = 0;
    uint64_t done = 0;
};

TCallThread::TCallThread(TPackBuffer& owner, uint32_t roundMs)
    : m_owner(owner)
    , m_roundMs(roundMs)
    , m_shared(std::make_shared<TShared>()) {
    m_shared->owner = &owner;
    m_thread = std::thread([this] { Execute(); });
}

TCallThread::~TCallThread() {
    {
        // Waits for a handed-over delivery running on another thread; on the user-interface
        // thread itself none can be running unless we are inside it (recursive lock).
        std::lock_guard call(m_shared->callLock);
        m_shared->owner = nullptr;
    }
    {
        std::lock_guard guard(m_shared->waitLock);
        m_shared->stop = true;
    }
    m_shared->wake.notify_all();
    m_thread.join();
}

void TCallThread::Pushed() {
    {
        std::lock_guard guard(m_shared->waitLock);
        m_shared->pushed = true;
    }
    m_shared->wake.notify_all();
}

void TCallThread::Execute() {
    TShared& shared = *m_shared;
    for (;;) {
        {
            // An empty queue sleeps until a push: an idle connection wakes nobody.
            std::unique_lock lock(shared.waitLock);
            shared.wake.wait(lock, [&] { return shared.stop || shared.pushed; });
            if (shared.stop) {
                return;
            }
            shared.pushed = false;
        }
        // m_owner stays valid until the destructor has joined this thread. One message per
        // round while there are any.
        while (m_owner.Count() > 0) {
            try {
                if (m_owner.Synchronized()) {
                    DoCallSynchronized();
                } else {
                    m_owner.DoCall();
                }
            } catch (...) {
                ZLog("TCallThread: delivery round failed");
            }
            std::unique_lock lock(shared.waitLock);
            if (shared.wake.wait_for(lock, std::chrono::milliseconds(m_roundMs),
                                     [&] { return shared.stop; })) {
                return;
            }
        }
    }
}

void TCallThread::DoCallSynchronized() {
    std::shared_ptr<TShared> shared = m_shared;
    uint64_t round;
    {
        std::lock_guard guard(shared->waitLock);
        round = ++shared->posted;
    }
    const bool accepted = m_owner.m_uiExecutor([shared, round] {
        {
            std::lock_guard call(shared->callLock);
            if (shared->owner != nullptr) {
                shared->owner->DoCall();
            }
        }
        {
            std::lock_guard guard(shared->waitLock);
            shared->done = round;
        }
        shared->wake.notify_all();
    });
    if (!accepted) {
        return; // shutting down: nothing is delivered, the next round asks again
    }
    std::unique_lock lock(shared->waitLock);
    shared->wake.wait(lock, [&] { return shared->stop || shared->done >= round; });
}

TPackBuffer::TPackBuffer(TExecutor uiExecutor, bool runThread)
    : TPackBuffer(std::move(uiExecutor), kRoomPackRoundMs, false, runThread) {
}

TPackBuffer::TPackBuffer(TExecutor uiExecutor, uint32_t roundMs, bool synchronized, bool runThread)
    : m_uiExecutor(std::move(uiExecutor))
    , m_synchronized(synchronized) {
    if (runThread) {
        m_thread = std::make_unique<TCallThread>(*this, roundMs);
    }
}

TPackBuffer::~TPackBuffer() {
    m_thread.reset();
    Clear();
}

bool TPackBuffer::Push(const uint8_t* data, size_t length, uint32_t ip, uint16_t port,
                       int32_t value) {
    auto node = std::make_unique<TPackNode>();
    node->ip = ip;
    node->port = port;
    node->value = value;
    if (length > 0) {
        node->data.assign(data, data + length);
    }
    bool logOverflow = false;
    bool queued = false;
    {
        std::lock_guard guard(m_lock);
        if (m_queue.size() >= kMaxQueuedPackets || length > kMaxQueuedBytes - m_queuedBytes) {
            logOverflow = !m_overflowLogged;
            m_overflowLogged = true;
        } else {
            m_overflowLogged = false;
            m_queuedBytes += length;
            m_queue.push_back(std::move(node));
            queued = true;
        }
    }
    if (queued) {
        if (m_thread) {
            m_thread->Pushed();
        }
        return true;
    }
    if (logOverflow) {
        ZLog("TPackBuffer: queue full, received messages are dropped");
    }
    return false;
}

std::unique_ptr<TPackNode> TPackBuffer::Pop() {
    std::lock_guard guard(m_lock);
    if (m_queue.empty()) {
        return nullptr;
    }
    std::unique_ptr<TPackNode> node = std::move(m_queue.front());
    m_queue.pop_front();
    m_queuedBytes -= node->data.size();
    return node;
}

void TPackBuffer::Clear() {
    std::deque<std::unique_ptr<TPackNode>> dropped;
    {
        std::lock_guard guard(m_lock);
        dropped.swap(m_queue);
        m_queuedBytes = 0;
    }
}

size_t TPackBuffer::Count() {
    std::lock_guard guard(m_lock);
    return m_queue.size();
}

bool TPackBuffer::DoCall() {
    std::unique_ptr<TPackNode> node = Pop();
    if (!node) {
        return false;
    }
    // A copy, so that nothing of the queue is used after the handler: the handler may destroy
    // the queue when it runs on the user-interface thread.
    TOnPacket handler = OnPacket;
    if (handler) {
        try {
            handler(node->data.data(), node->data.size(), *node);
        } catch (const std::exception& e) {
            ZLog(std::string("TPackBuffer: packet handler failed: ") + e.what());
        } catch (...) {
            ZLog("TPackBuffer: packet handler failed");
        }
    }
    return true;
}

uint32_t GetLocalIPv4() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return 0;
    }
    uint32_t result = 0;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const unsigned flags = it->ifa_flags;
        if ((flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0 || (flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        sockaddr_in addr;
        std::memcpy(&addr, it->ifa_addr, sizeof(addr));
        if (addr.sin_addr.s_addr == 0) {
            continue;
        }
        result = addr.sin_addr.s_addr;
        break;
    }
    freeifaddrs(list);
    return result;
}
