#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace mirolt {

// Handles the caller holds for sessions: table indices, never 0, never handed out twice while
// the library is loaded (one counter serves every table, so a handle names one session).
class THandleCounter {
public:
    uint32_t Next() {
        const uint32_t handle = m_last.fetch_add(1) + 1;
        if (handle == 0) {
            m_last = 0xFFFFFFFFu;
            throw std::runtime_error("no session handles left");
        }
        return handle;
    }

private:
    std::atomic<uint32_t> m_last{0};
};

// Sessions by handle. A session in use by an export stays alive until that export returns,
// even when another thread frees it meanwhile.
template <class T> class THandleTable {
public:
    void Add(uint32_t handle, std::shared_ptr<T> session) {
        std::lock_guard guard(m_lock);
        if (m_closed) {
            throw std::runtime_error("the library is unloading");
        }
        m_sessions[handle] = std::move(session);
    }
    std::shared_ptr<T> Find(uint32_t handle) const {
        std::lock_guard guard(m_lock);
        auto it = m_sessions.find(handle);
        return it == m_sessions.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> Take(uint32_t handle) {
        std::lock_guard guard(m_lock);
        auto it = m_sessions.find(handle);
        if (it == m_sessions.end()) {
            return nullptr;
        }
        auto session = std::move(it->second);
        m_sessions.erase(it);
        return session;
    }
    // Every session, and no more from now on.
    std::vector<std::shared_ptr<T>> Close() {
        std::lock_guard guard(m_lock);
        m_closed = true;
        std::vector<std::shared_ptr<T>> all;
        for (auto& [handle, session] : m_sessions) {
            all.push_back(std::move(session));
        }
        m_sessions.clear();
        return all;
    }

private:
    mutable std::mutex m_lock;
    std::map<uint32_t, std::shared_ptr<T>> m_sessions;
    bool m_closed = false;
};

// Destroys a session taken out of its table on the calling thread, once the exports still
// running on it (on other threads) have returned: never on one of the session's own threads.
template <class T> void ReleaseSession(std::shared_ptr<T> session) {
    while (session.use_count() > 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    session.reset();
}

} // namespace mirolt
