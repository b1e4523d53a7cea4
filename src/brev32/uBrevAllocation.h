#pragma once

#include "brev32/uBrevTables.h"

#include <cstdint>

// What the encoder and the decoder both compute from the band symbols: band gains, the masking
// curve, the bit budget and allocation, pair modes, left-out coefficients and the adjustment.
// Both sides run this same code on the same values, so they agree bit for bit on how many bits
// every coefficient has. All arithmetic on levels, masks and keys is single precision.

namespace brev {

// Error results inside the codec.
inline constexpr int kErrBadCodeword = -1;
inline constexpr int kErrBitsExhausted = -2;
inline constexpr int kErrBandKind = -4; // also: a budget no band can give bits back to
inline constexpr int kErrSync = -9;

// The band and allocation part of a coder's state. Plain data, zero-initialised, no pointers.
struct TBrevBands {
    // Carried from frame to frame.
    float prevGain[kBands]; // band gains of the previous frame; 1.0 at start
    float lg[kBands];       // log2 band levels; the relative form adds to them
    int16_t bits[kBands];   // per-band bits; reused when the water-filling stops at once

    // Per frame, from here to the end of the struct (BeginFrame clears them in one go).
    int32_t intraFrame;
    int32_t fixedLowBand;
    int32_t flatSpectrum;
    int32_t column;        // allocation column bit
    int16_t t[kBands + 1]; // band level values in reading order
    int32_t symbolBits;    // bits of the band level fields, escape bits included
    float gain[kBands];
    float A[kBands];
    float a[kBands]; // allocation keys
    float mask[kBands];
    float g2[kBands]; // dequantisation gains
    int16_t silent[kBands];
    int16_t w[kBands];       // allocation weights
    int16_t B[kSamples];     // bits per coefficient
    int16_t P[kSamples];     // position flags: 1 = coefficient left out
    int16_t ones[kBands];    // left-out coefficients per band
    int16_t bandSum[kBands]; // coefficient bits per band after the allocation
    int16_t maskFlag[kBands];
    int16_t pairMode[kBands];
    int16_t posBits[kBands]; // position-code length per band
    int32_t T;               // header and side bits as counted for the budget
    int32_t presetBits;      // coefficient bits preset by FixedLowBand (part of T)
    int32_t budget;
    int32_t used; // bits the allocation gave out (0 with nothing to allocate)
};

// prevGain := 1.0, lg := 0, per-band bits := 0.
void BandsInit(TBrevBands& s);
// Clears the per-frame fields; the carried ones stay.
void BeginFrame(TBrevBands& s);

// The code set for the frame's form and FixedLowBand.
TCodeSet DeltaSet(const TBrevBands& s);
TCodeSet IntraSet(const TBrevBands& s);

// gain, lg and the silent marks from t and the frame flags; then prevGain := gain.
void BandGains(TBrevBands& s);
// One step of d quarter-decades on a gain and on a log2 level.
float StepGain(float gain, int d);
float StepLg(float lg, int d);
// The absolute level L (7 bits) as a gain.
float LevelGain(int level);

// Allocation weights from t (flat form: every band's width).
void BandWeights(TBrevBands& s);
// Band mask and A (flat form: mask 1.0, A = 2 lg).
void MaskingCurve(TBrevBands& s);
// Header and side bits as the budget counts them (T), from t and the frame flags.
int CountedSideBits(const TBrevBands& s);
// T, the budget and the FixedLowBand preset.
void ComputeBudget(TBrevBands& s);
// Per-band and per-coefficient bits within the budget: 0, or kErrBandKind.
[[nodiscard]] int BitAllocation(TBrevBands& s);
// Band bit sums and pair modes from the mask flags (relative and intra forms).
void PairModes(TBrevBands& s);
// Left-out coefficients (P, posBits filled in): ones, dequantisation gains, freed bits and
// AdjustAllocation. With FlatSpectrum: g2 = gain.
void ApplyPositions(TBrevBands& s);
void AdjustAllocation(TBrevBands& s, int freed);

// Whether band b may carry a mask flag (band 0 always, bands 1..30 when not silent).
bool HasMaskFlag(const TBrevBands& s, int band);
// Length of the pair code for the position flags of a band.
int PairCodeBits(const int16_t* flags, int width);

// round() with halves away from zero, clamped to lo..hi; NaN gives lo.
int ClampRound(float v, int lo, int hi);

} // namespace brev
