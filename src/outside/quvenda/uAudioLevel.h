#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace quvenda {

// The peak magnitude of 16-bit little-endian samples.
inline int PeakOf(const uint8_t* pcm, size_t length) {
    int peak = 0;
    for (size_t i = 0; i + 1 < length; i += 2) {
        const auto v = static_cast<int16_t>(pcm[i] | (pcm[i + 1] << 8));
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    return peak;
}

} // namespace quvenda
