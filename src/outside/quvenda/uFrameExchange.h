#pragma once

#include "outside/quvenda/Quvenda.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

// Frames from the camera to the client's frame thread through three buffers: the newest
// finished frame, the one handed out last (never written until the next Take) and the one being
// written. Counter, pointer and length are handed out together under the lock.

namespace quvenda {

class TFrameExchange {
public:
    // Forgets every frame; the counter starts again at 0. Not while a frame is being written.
    void Reset(int width, int height);
    int Width() const;
    int Height() const;

    // The producer: a buffer to fill, then Publish makes it the newest frame.
    uint8_t* BeginWrite();
    void Publish();

    TVideoFrame Take();
    // The newest frame for showing, copied (empty before the first); its counter.
    uint32_t CopyNewest(std::vector<uint8_t>& out) const;

private:
    mutable std::mutex m_lock;
    std::array<std::vector<uint8_t>, 3> m_buffers;
    int m_width = 0;
    int m_height = 0;
    size_t m_frameBytes = 0;
    int m_newest = -1;
    int m_handed = -1;
    int m_writing = -1;
    uint32_t m_counter = 0;
};

} // namespace quvenda
