/*
 * Generates deterministic 16-bit test input from the arguments alone, so repeated calls give
 * identical signals. Tone rounds a plain sine. SpeechLike drives two two-pole resonators with
 * noise plus a pulse once per pitch period, then shapes the sum with a slow loudness envelope and
 * clamps it to the sample range.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

// Test signals for the codec: a tone and a speech-like noise (voiced pulses and noise through
// two moving formant resonators, syllable-like loudness), 16-bit mono, fixed seeds.

namespace brevtest {

inline std::vector<int16_t> Tone(int rate, double hz, double amplitude, size_t count) {
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    }
    return out;
}

inline std::vector<int16_t> SpeechLike(int rate, size_t count, uint32_t seed = 1) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<int16_t> out(count);
    // Two-pole resonators; coefficients follow slowly moving formants.
    double y1[2] = {0, 0};
    double y2[2] = {0, 0};
    double pitchPhase = 0;
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Pitch swings between 100 and 180 Hz at 0.7 Hz; the phase accumulator wraps once per
        // period and adds a pulse of 6.0 on that sample.
        const double pitch = 140 + 40 * std::sin(2 * M_PI * 0.7 * t);
        pitchPhase += pitch / rate;
        double excitation = 0.3 * noise(rng);
        if (pitchPhase >= 1.0) {
            pitchPhase -= 1.0;
            excitation += 6.0;
        }
        const double formant[2] = {500 + 300 * std::sin(2 * M_PI * 1.3 * t),
                                   1500 + 700 * std::sin(2 * M_PI * 0.9 * t + 1.0)};
        const double bandwidth[2] = {90, 150};
        double sum = 0;
        for (int k = 0; k < 2; ++k) {
            // Formants are capped at 0.45 of the rate, keeping each resonance below half the
            // sample rate.
            const double f = std::min(formant[k], 0.45 * rate);
            // Pole radius from the bandwidth, e.g. 90 Hz at 8000 Hz gives r ≈ exp(-0.0353) ≈
            // 0.965; the input is scaled by 1 - r.
            const double r = std::exp(-M_PI * bandwidth[k] / rate);
            const double a1 = 2 * r * std::cos(2 * M_PI * f / rate);
            const double a2 = -r * r;
            const double y = excitation * (1 - r) + a1 * y1[k] + a2 * y2[k];
            y2[k] = y1[k];
            y1[k] = y;
            sum += y;
        }
        // The envelope rises from 0.15 to 1.0 and back 3.1 times a second.
        const double envelope = 0.15 + 0.85 * std::pow(0.5 + 0.5 * std::sin(2 * M_PI * 3.1 * t), 2);
        const double v = 15000.0 * envelope * sum;
        // Clamping keeps the rounded value within int16 before the cast.
        out[i] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
    return out;
}

} // namespace brevtest
