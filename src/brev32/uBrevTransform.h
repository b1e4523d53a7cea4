#pragma once

#include "brev32/uBrevTables.h"

#include <cstdint>

// The transform pair: the radix-2 complex FFT in its fixed operation order, the tables both
// transforms use, the inverse and forward transforms built on them, and the rounding of output
// values to samples. The decoder's output depends on every operation's order here.

namespace brev {

// The tables of both transforms, stored as the Fill functions below compute them, so that they
// are constant data shared by every stream and the same in every build.
struct TTransformTables {
    float window[2 * kSamples]; // FillWindow
    float c128[kHalf];          // FillCosSin, period 128
    float s128[kHalf];
    float c512[kHalf]; // FillCosSin, period 512
    float s512[kHalf];
    float T1[kHalf]; // FillInverseTwiddles
    float T2[kHalf];
    float E1[kHalf]; // FillForwardTwiddles
    float E2[kHalf];
};
extern const TTransformTables TransformTables;

// The 128 complex points of the transform.
struct TComplex128 {
    float re[kHalf];
    float im[kHalf];
};

// In-place FFT of n points (a power of two): bit-reversal permutation, then butterflies with
// twiddle cos[k n / 2len] and -direction x sin[...]. direction +1 is the forward transform
// X[k] = sum x[n] e^(-2 pi i nk / n). No scaling. The plain form, which Fft128 must match.
void ComplexFft(float* re, float* im, const float* cosTable, const float* sinTable, int n,
                int direction);
// ComplexFft of `in` with the stored 128-point tables, into `out` (another object): the same
// operations on the same values, so the same results to the bit, arranged so that the compiler
// can vectorise them.
void Fft128(const TComplex128& in, TComplex128& out, int direction);

// The decoder's inverse transform: 256 coefficients to 256 output values, overlap-added with
// the previous frame's second half, which `overlap` carries (128 values).
void InverseMdct(const float X[kSamples], float overlap[kHalf], float out[kSamples]);
// InverseMdct with every output value rounded by FloatToSample.
void InverseMdctSamples(const float X[kSamples], float overlap[kHalf], int16_t out[kSamples]);
// The encoder's forward transform: the 512 buffered samples (previous block, then current) to
// 256 coefficients.
void ForwardMdct(const float x[2 * kSamples], float X[kSamples]);

// cos and sin of 2 pi j / period for j = 0..count-1 (single-precision pi, extended-precision
// arithmetic, stored as float).
void FillCosSin(float* cosTable, float* sinTable, int count, int period);
// sqrt(2) x sin((i + 0.5) pi / 512), i = 0..count-1.
void FillWindow(float* window, int count);
// Pre-twiddles of the inverse transform (scale sqrt 2) and of the forward transform (scale
// -sqrt 2 / 1024), 128 each; see InverseMdct and ForwardMdct for the signs.
void FillInverseTwiddles(float* t1, float* t2);
void FillForwardTwiddles(float* e1, float* e2);

// Rounds half away from zero and saturates to 16 bits; NaN gives 0.
int16_t FloatToSample(float v);

} // namespace brev
