/*
 * Passes frames from one producer to readers through three buffers under one mutex. BeginWrite
 * picks a buffer that is neither the newest nor the one handed out, and Publish makes it the
 * newest and advances the counter. Take hands out the newest buffer and protects it from writing
 * until the next Take. CopyNewest copies the newest frame for display without changing which
 * buffer is handed out.
 */
#include "outside/quvenda/uFrameExchange.h"

namespace quvenda {

void TFrameExchange::Reset(int width, int height) {
    std::lock_guard guard(m_lock);
    // Three bytes per pixel, so 176x144 gives 76032 bytes in each buffer.
    const size_t frameBytes = static_cast<size_t>(width) * height * 3;
    m_width = width;
    m_height = height;
    for (auto& b : m_buffers) {
        b.assign(frameBytes, 0);
    }
    m_frameBytes = frameBytes;
    m_newest = m_handed = m_writing = -1;
    m_counter = 0;
}

int TFrameExchange::Width() const {
    std::lock_guard guard(m_lock);
    return m_width;
}

int TFrameExchange::Height() const {
    std::lock_guard guard(m_lock);
    return m_height;
}

uint8_t* TFrameExchange::BeginWrite() {
    std::lock_guard guard(m_lock);
    for (int i = 0; i < 3; ++i) {
        // At most two indexes are excluded, so with three buffers one is always free.
        if (i != m_newest && i != m_handed) {
            m_writing = i;
            return m_buffers[i].data();
        }
    }
    return nullptr; // cannot happen with three buffers
}

void TFrameExchange::Publish() {
    std::lock_guard guard(m_lock);
    if (m_writing < 0) {
        return;
    }
    m_newest = m_writing;
    m_writing = -1;
    // After the maximum, the counter goes to 1, skipping 0.
    m_counter = m_counter == 0xFFFFFFFFu ? 1 : m_counter + 1; // 0 means "no frame yet"
}

TVideoFrame TFrameExchange::Take() {
    std::lock_guard guard(m_lock);
    if (m_newest < 0) {
        return {};
    }
    // The handed buffer is not reused by BeginWrite until a later Take moves the mark.
    m_handed = m_newest;
    return {m_counter, m_buffers[m_handed].data(), static_cast<uint32_t>(m_frameBytes)};
}

uint32_t TFrameExchange::CopyNewest(std::vector<uint8_t>& out) const {
    std::lock_guard guard(m_lock);
    if (m_newest < 0) {
        out.clear();
        return 0;
    }
    // The whole frame is copied, so the caller keeps it after the lock is released.
    out = m_buffers[m_newest];
    return m_counter;
}

} // namespace quvenda
