#pragma once

#include "common/uExecutor.h"

#include <deque>
#include <functional>
#include <mutex>

// Collects handed-over work from any thread; the test runs it on request, on its own thread.
class TManualExecutor {
public:
    TExecutor Executor() {
        return [this](std::function<void()> work) {
            std::lock_guard guard(m_lock);
            if (m_refuse) {
                return false;
            }
            m_work.push_back(std::move(work));
            return true;
        };
    }

    // Runs everything queued so far (and what that queues); returns how many ran.
    size_t RunPending() {
        size_t ran = 0;
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard guard(m_lock);
                if (m_work.empty()) {
                    return ran;
                }
                work = std::move(m_work.front());
                m_work.pop_front();
            }
            work();
            ++ran;
        }
    }

    size_t Pending() {
        std::lock_guard guard(m_lock);
        return m_work.size();
    }

    void Refuse() {
        std::lock_guard guard(m_lock);
        m_refuse = true;
        m_work.clear();
    }

private:
    std::mutex m_lock;
    std::deque<std::function<void()>> m_work;
    bool m_refuse = false;
};
