#pragma once

#include <cstdint>

// The transform pair's building blocks: the radix-2 complex FFT in its fixed operation order,
// the tables both transforms use, and the rounding of output values to samples.

namespace brev {

// In-place FFT of n points (a power of two): bit-reversal permutation, then butterflies with
// twiddle cos[k n / 2len] and -direction x sin[...]. direction +1 is the forward transform
// X[k] = sum x[n] e^(-2 pi i nk / n). No scaling.
void ComplexFft(float* re, float* im, const float* cosTable, const float* sinTable, int n,
                int direction);

// cos and sin of 2 pi j / period for j = 0..count-1 (single-precision pi, extended-precision
// arithmetic, stored as float).
void FillCosSin(float* cosTable, float* sinTable, int count, int period);
// sqrt(2) x sin((i + 0.5) pi / 512), i = 0..count-1.
void FillWindow(float* window, int count);
// Pre-twiddles of the inverse transform (scale sqrt 2) and of the forward transform (scale
// -sqrt 2 / 1024), 128 each; see the decoder and the encoder for the signs.
void FillInverseTwiddles(float* t1, float* t2);
void FillForwardTwiddles(float* e1, float* e2);

// Rounds half away from zero and saturates to 16 bits; NaN gives 0.
int16_t FloatToSample(float v);

} // namespace brev
