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

// The test microphone's tone (1 kHz, amplitude 10000) at 16000 Hz, long enough to compare
// `samples` samples at any delay below one period.
inline std::vector<int16_t> TestMicrophoneTone(size_t samples) {
    std::vector<int16_t> tone(samples + 16);
    for (size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<int16_t>(
            std::lround(10000 * std::sin(2 * M_PI * 1000 * double(i) / 16000)));
    }
    return tone;
}

// 16-bit little-endian samples of PCM bytes.
inline std::vector<int16_t> PcmSamples(const std::vector<uint8_t>& data) {
    std::vector<int16_t> samples(data.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(data[2 * i] | data[2 * i + 1] << 8);
    }
    return samples;
}

// The SNR of 16 kHz PCM bytes against the test microphone's tone, in dB, from the second block
// (2560 samples) on, at the best delay up to 16 samples.
inline double ToneSnrDb(const std::vector<uint8_t>& pcm) {
    const std::vector<int16_t> got = PcmSamples(pcm);
    return SnrAtBestDelayDb(TestMicrophoneTone(got.size()), got, 16, 2560);
}
