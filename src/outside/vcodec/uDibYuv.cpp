/*
 * Converts between bottom-up 24-bit BGR DIB pixels and planar 4:2:0 YUV using fixed-point
 * coefficients scaled by 256. DibToI420 walks 2×2 pixel blocks, writing four luma samples and one
 * averaged chroma pair per block. I420ToDib walks every pixel, sharing each chroma pair among its
 * 2×2 block. Both flip rows, because image row 0 is the last row of the DIB buffer.
 */
#include "outside/vcodec/uDibYuv.h"

#include <algorithm>

namespace vcodec {

namespace {

uint8_t Clip(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

int LumaOf(int r, int g, int b) {
    // White (255, 255, 255) gives ((220 × 255 + 128) >> 8) + 16 = 219 + 16 = 235, and black gives
    // 16.
    return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
}

// The image row `row` (0 = top) of a bottom-up DIB.
const uint8_t* DibRow(const uint8_t* dib, int width, int height, int row) {
    // For height 4, image row 0 is the fourth row of the buffer, 3 × width × 3 bytes in.
    return dib + static_cast<size_t>(height - 1 - row) * width * 3;
}

} // namespace

void DibToI420(const uint8_t* dib, int width, int height, const TPlanes& out) {
    // Two rows at a time: with an odd height, row + 1 would fall outside the DIB.
    for (int row = 0; row < height; row += 2) {
        const uint8_t* top = DibRow(dib, width, height, row);
        const uint8_t* bottom = DibRow(dib, width, height, row + 1);
        uint8_t* yTop = out.y + static_cast<size_t>(row) * out.yStride;
        uint8_t* yBottom = yTop + out.yStride;
        uint8_t* u = out.u + static_cast<size_t>(row / 2) * out.uStride;
        uint8_t* v = out.v + static_cast<size_t>(row / 2) * out.vStride;
        for (int col = 0; col < width; col += 2) {
            int sumR = 0;
            int sumG = 0;
            int sumB = 0;
            for (int dy = 0; dy < 2; ++dy) {
                const uint8_t* src = (dy == 0 ? top : bottom) + col * 3;
                uint8_t* dst = (dy == 0 ? yTop : yBottom) + col;
                for (int dx = 0; dx < 2; ++dx) {
                    const int b = src[3 * dx];
                    const int g = src[3 * dx + 1];
                    const int r = src[3 * dx + 2];
                    dst[dx] = Clip(LumaOf(r, g, b));
                    sumR += r;
                    sumG += g;
                    sumB += b;
                }
            }
            // The sum of four samples plus 2, divided by 4, is their rounded average: the sum 1022
            // gives 256 rather than 255.
            const int r = (sumR + 2) / 4;
            const int g = (sumG + 2) / 4;
            const int b = (sumB + 2) / 4;
            u[col / 2] = Clip(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            v[col / 2] = Clip(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
}

void I420ToDib(const TPlanes& in, int width, int height, uint8_t* dib) {
    for (int row = 0; row < height; ++row) {
        uint8_t* dst = dib + static_cast<size_t>(height - 1 - row) * width * 3;
        const uint8_t* y = in.y + static_cast<size_t>(row) * in.yStride;
        const uint8_t* u = in.u + static_cast<size_t>(row / 2) * in.uStride;
        const uint8_t* v = in.v + static_cast<size_t>(row / 2) * in.vStride;
        for (int col = 0; col < width; ++col) {
            // Y 16 with U and V at 128 gives c = d = e = 0 and so black. Y 235 gives c = 65262,
            // and (65262 + 128) >> 8 = 255 for all three channels.
            const int c = 298 * (y[col] - 16);
            const int d = u[col / 2] - 128;
            const int e = v[col / 2] - 128;
            dst[3 * col] = Clip((c + 516 * d + 128) >> 8);
            dst[3 * col + 1] = Clip((c - 100 * d - 208 * e + 128) >> 8);
            dst[3 * col + 2] = Clip((c + 409 * e + 128) >> 8);
        }
    }
}

} // namespace vcodec
