#include "common/uLogSink.h"

#include <mutex>

namespace {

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
