#pragma once

#include "outside/quvenda/Quvenda.h"

#include <algorithm>
#include <iterator>

// Wave formats written out from the audio type table, for the engine tests.

namespace testformats {

using quvenda::TWaveFormat;

inline TWaveFormat PcmMono(uint32_t rate) {
    TWaveFormat f;
    f.formatTag = 1;
    f.channels = 1;
    f.samplesPerSec = rate;
    f.avgBytesPerSec = 2 * rate;
    f.blockAlign = 2;
    f.bitsPerSample = 16;
    return f;
}

inline TWaveFormat Brev(uint32_t rate) {
    TWaveFormat f;
    f.formatTag = 1025;
    f.channels = 1;
    f.samplesPerSec = rate;
    f.avgBytesPerSec = rate / 4;
    f.blockAlign = 64;
    f.bitsPerSample = 2;
    return f;
}

inline TWaveFormat Pcm(uint16_t channels, uint32_t rate) {
    TWaveFormat f;
    f.formatTag = 1;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.blockAlign = static_cast<uint16_t>(2 * channels);
    f.avgBytesPerSec = f.blockAlign * rate;
    f.bitsPerSample = 16;
    return f;
}

inline TWaveFormat Vorbis(uint16_t channels, uint32_t rate, uint32_t avg) {
    TWaveFormat f;
    f.formatTag = 0x6771;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.avgBytesPerSec = avg;
    f.blockAlign = 1;
    f.bitsPerSample = 16;
    f.extraSize = 8;
    const uint8_t extra[] = {0x01, 0x02, 0x02, 0x20, 0x31, 0x12, 0x01, 0x20};
    std::copy(std::begin(extra), std::end(extra), f.extra);
    return f;
}

} // namespace testformats
