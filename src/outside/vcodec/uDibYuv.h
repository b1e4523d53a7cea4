#pragma once

#include <cstdint>

// Conversions between DIB pixels (24-bit BGR, bottom row first, rows of width × 3 bytes) and the
// planar 4:2:0 YUV of the codec (studio range). Width and height are even.

namespace vcodec {

struct TPlanes {
    uint8_t* y;
    int yStride;
    uint8_t* u;
    int uStride;
    uint8_t* v;
    int vStride;
};

void DibToI420(const uint8_t* dib, int width, int height, const TPlanes& out);
void I420ToDib(const TPlanes& in, int width, int height, uint8_t* dib);

} // namespace vcodec
