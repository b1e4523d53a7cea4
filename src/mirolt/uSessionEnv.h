#pragma once

#include "common/uTickClock.h"

#include <cstdint>
#include <functional>

namespace mirolt {

class TLibraryTimer;

// What a sender or receiver session is built with. The library passes the system clock, its
// timer thread and real threads; tests pass a fake clock, no timer and no threads, and run each
// thread body (resend rounds, send-queue cycles, play-out cycles, block-stream expiry) by hand.
struct TSessionEnv {
    ITickClock* clock = &SystemTickClock();
    TLibraryTimer* timer = nullptr;
    bool runThreads = true;
    bool pacePieces = true; // 1 ms after each piece of a block
};

// Callbacks into the caller; a negative result counts as a failure of the call.
// (session handle, ok 0 or 1, user data)
using TOnSenderConnect = std::function<int32_t(uint32_t handle, uint32_t ok, uint32_t userData)>;
// (session handle, ok, the relay's extra data or null, its length, user data)
using TOnReceiverConnect = std::function<int32_t(uint32_t handle, uint32_t ok, const void* extra,
                                                 uint32_t extraLength, uint32_t userData)>;
// (session handle, one block without its tick, its length, user data)
using TOnData =
    std::function<int32_t(uint32_t handle, const void* block, uint32_t length, uint32_t userData)>;

// Marks the calling thread as working for an object while a scope runs; each Tag keeps marks
// of its own kind.
template <class Tag> class TThreadMark {
public:
    explicit TThreadMark(const void* object)
        : m_previous(t_current) {
        t_current = object;
    }
    ~TThreadMark() { t_current = m_previous; }
    TThreadMark(const TThreadMark&) = delete;
    TThreadMark& operator=(const TThreadMark&) = delete;

    static bool IsCurrent(const void* object) { return object != nullptr && t_current == object; }

private:
    static inline thread_local const void* t_current = nullptr;
    const void* m_previous;
};

// A thread running a session's handlers, thread cycles or callbacks, so that the exports can
// refuse to free a session from its own thread.
using TSessionThreadMark = TThreadMark<struct TSessionThreadTag>;

} // namespace mirolt
