#pragma once

#include "outside/quvenda/Quvenda.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

class QAudioDevice;
class QAudioFormat;

// What the capture objects and the players share about the PCM they handle.

namespace quvenda {

// 16-bit PCM of one or two channels at a sensible rate: all the devices take.
inline bool IsPcm16(const TWaveFormat& f) {
    return f.formatTag == kWaveFormatPcm && f.bitsPerSample == 16 &&
           (f.channels == 1 || f.channels == 2) && f.samplesPerSec >= 1000 &&
           f.samplesPerSec <= 192000;
}

// The peak magnitude of 16-bit little-endian samples.
inline int PeakOf(const uint8_t* pcm, size_t length) {
    int peak = 0;
    for (size_t i = 0; i + 1 < length; i += 2) {
        const auto v = static_cast<int16_t>(pcm[i] | (pcm[i + 1] << 8));
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    return peak;
}

// The Qt form of a 16-bit PCM format; false when `device` is missing or cannot take it.
bool QtFormatFor(const QAudioDevice& device, const TWaveFormat& pcm, QAudioFormat& out);

} // namespace quvenda
