#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Quality measures for the media round-trip tests.

// Peak signal-to-noise ratio of two equally long 8-bit pictures, in dB (99 for equal ones).
inline double PsnrDb(std::span<const uint8_t> want, std::span<const uint8_t> got) {
    if (want.size() != got.size() || want.empty()) {
        return 0;
    }
    double err = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        const double d = double(want[i]) - double(got[i]);
        err += d * d;
    }
    if (err == 0) {
        return 99;
    }
    return 10 * std::log10(255.0 * 255.0 * want.size() / err);
}

// Signal-to-noise ratio of `got` against `want`, in dB, at the delay (in samples, 0 to
// maxDelay) that fits best, over the samples from `skip` on. 16-bit samples, one channel or
// interleaved alike.
inline double SnrAtBestDelayDb(const std::vector<int16_t>& want, const std::vector<int16_t>& got,
                               size_t maxDelay, size_t skip, size_t* delayOut = nullptr) {
    double best = -99;
    for (size_t delay = 0; delay <= maxDelay; ++delay) {
        double sig = 0;
        double err = 0;
        for (size_t i = skip + delay; i < got.size() && i - delay < want.size(); ++i) {
            const double w = want[i - delay];
            const double d = got[i] - w;
            sig += w * w;
            err += d * d;
        }
        if (sig == 0) {
            continue;
        }
        const double snr = err == 0 ? 99 : 10 * std::log10(sig / err);
        if (snr > best) {
            best = snr;
            if (delayOut != nullptr) {
                *delayOut = delay;
            }
        }
    }
    return best;
}
