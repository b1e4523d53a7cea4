#pragma once

#include <cstdint>
#include <map>
#include <mutex>

// The objects that the transport library's callbacks name by their 32-bit user data: indices
// from 1, never handed out twice while the program runs, so a late callback of an object that is
// gone finds nothing. An object removes itself before it dies; a callback reaches it only
// through With, which holds the table's lock, so the object cannot die during the call. The
// function given to With must be short and must not call the transport library.
template <class T> class TUserDataTable {
public:
    uint32_t Add(T& object) {
        std::lock_guard guard(m_lock);
        const uint32_t index = ++m_last;
        m_objects[index] = &object;
        return index;
    }
    void Remove(uint32_t index) {
        std::lock_guard guard(m_lock);
        m_objects.erase(index);
    }
    // Runs `fn` with the object of `index`; false when there is none.
    template <class F> bool With(uint32_t index, F&& fn) {
        std::lock_guard guard(m_lock);
        const auto it = m_objects.find(index);
        if (it == m_objects.end()) {
            return false;
        }
        fn(*it->second);
        return true;
    }

private:
    std::mutex m_lock;
    std::map<uint32_t, T*> m_objects;
    uint32_t m_last = 0;
};
