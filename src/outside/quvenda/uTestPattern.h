#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// The test camera's picture: DIB pixels (BGR, bottom row first). Colour waves that drift with
// the frame number, a bright square that moves across them, and across the top kStripRows image
// rows the frame number as kStripBits cells, black for 0 and white for 1, most significant bit
// on the left, so that a frame can be recognised after lossy coding.

namespace quvenda {

inline constexpr int kStripRows = 16;
inline constexpr int kStripBits = 16;

inline void PaintTestFrame(uint8_t* dib, int width, int height, uint32_t number) {
    const double phase = number * 0.05;
    std::vector<uint8_t> red(static_cast<size_t>(width));
    std::vector<uint8_t> green(static_cast<size_t>(height));
    for (int x = 0; x < width; ++x) {
        red[x] = static_cast<uint8_t>(128 + 100 * std::sin(6.2832 * x / width + phase));
    }
    for (int y = 0; y < height; ++y) {
        green[y] = static_cast<uint8_t>(128 + 100 * std::cos(6.2832 * y / height + 0.7 * phase));
    }
    const int side = std::max(8, height / 4);
    const int travelX = std::max(1, width - side);
    const int travelY = std::max(1, height - kStripRows - side);
    const int sx = static_cast<int>((number * 4) % static_cast<uint32_t>(2 * travelX));
    const int sy = static_cast<int>((number * 3) % static_cast<uint32_t>(2 * travelY));
    const int squareX = sx < travelX ? sx : 2 * travelX - sx;
    const int squareY = kStripRows + (sy < travelY ? sy : 2 * travelY - sy);
    const int cell = width / kStripBits;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = dib + static_cast<size_t>(height - 1 - y) * width * 3;
        for (int x = 0; x < width; ++x) {
            uint8_t* px = row + 3 * x;
            if (y < kStripRows) {
                const int bit = std::min(x / std::max(1, cell), kStripBits - 1);
                const bool on = (number >> (kStripBits - 1 - bit)) & 1;
                px[0] = px[1] = px[2] = on ? 255 : 0;
                continue;
            }
            const bool inSquare =
                x >= squareX && x < squareX + side && y >= squareY && y < squareY + side;
            px[0] = inSquare ? 240 : static_cast<uint8_t>((x + y) * 255 / (width + height));
            px[1] = inSquare ? 240 : green[y];
            px[2] = inSquare ? 240 : red[x];
        }
    }
}

// The frame number of the strip: each cell's middle, white above mid-grey.
inline uint32_t ReadFrameNumber(const uint8_t* dib, int width, int height) {
    const int cell = width / kStripBits;
    const int y = kStripRows / 2;
    const uint8_t* row = dib + static_cast<size_t>(height - 1 - y) * width * 3;
    uint32_t number = 0;
    for (int bit = 0; bit < kStripBits; ++bit) {
        const uint8_t* px = row + 3 * (bit * cell + cell / 2);
        const int grey = (px[0] + px[1] + px[2]) / 3;
        number = (number << 1) | (grey > 128 ? 1u : 0u);
    }
    return number;
}

} // namespace quvenda
