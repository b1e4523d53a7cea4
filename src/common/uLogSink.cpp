/*
 * Holds the process-wide log sink behind a mutex and limits repeated drop lines. ZLog calls the
 * sink while holding the lock, so lines never interleave. A sink must not call ZLog or SetLogSink,
 * because the mutex is not recursive.
 */
#include "common/uLogSink.h"

#include <mutex>

namespace {

// Function-local statics are built on first use, so ZLog works even during static initialisation
// elsewhere.
std::mutex& SinkLock() {
    static std::mutex lock;
    return lock;
}

std::function<void(std::string_view)>& Sink() {
    static std::function<void(std::string_view)> sink;
    return sink;
}

} // namespace

void ZLog(std::string_view line) {
    std::lock_guard guard(SinkLock());
    if (Sink()) {
        Sink()(line);
    }
}

void SetLogSink(std::function<void(std::string_view)> sink) {
    std::lock_guard guard(SinkLock());
    Sink() = std::move(sink);
}

void TDropLog::Drop(std::string_view name, std::string_view why, size_t length) {
    auto it = m_counts.find(name);
    if (it == m_counts.end()) {
        it = m_counts.emplace(std::string(name), 0).first;
    }
    const uint32_t count = ++it->second;
    // count & (count - 1) is zero only for powers of two: 3 gives 2 and is skipped, 4 gives 0 and
    // is logged.
    if ((count & (count - 1)) != 0) {
        return;
    }
    ZLog(m_owner + ": " + std::string(name) + " dropped (" + std::string(why) + ", " +
         std::to_string(length) + " bytes, " + std::to_string(count) + " so far)");
}
