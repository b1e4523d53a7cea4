#pragma once

#include "brev32/uBrevAllocation.h"
#include "brev32/uBrevTables.h"

#include <cstdint>

// The encoder: 256 new samples to one 512-bit frame, as 32 words (first frame bit in bit 15 of
// word 0). One zero-initialised TEncoderState per stream; nothing is shared between streams.

namespace brev {

// Check codes of a frame that was written anyway.
inline constexpr int kCheckBudget = -6;   // the allocation did not use the budget
inline constexpr int kCheckLength = -7;   // the frame's counted length is not 512
inline constexpr int kCheckOverflow = -8; // more than 512 bits were written

struct TEncoderState {
    TBrevBands bands;         // prevGain and lg (the previous frame's log levels) carry over
    float work[kSamples];     // coefficients X of the current frame
    float x[2 * kSamples];    // previous block, then the current block
    int32_t samples;          // 256
    int32_t frameBits;        // 512
    int32_t bandCount;        // 32
    float P[kSamples];        // coefficient power
    float C1[kSamples];       // upward spread carries
    float C2[kSamples];       // downward spread carries
    float M[kSamples];        // masking threshold
    int32_t twoN;             // 512
    int32_t half;             // 128
    int16_t tracked;          // tracked flatness level
    int32_t deltaCount;       // relative frames since the last absolute one
    int32_t level;            // flatness level of the current frame
    int32_t allocOffset;      // -63, -30 or -10; decides the allocation column
    int32_t lastIntra;        // IntraFrame bit that a flat frame repeats
    int16_t masked[kSamples]; // coefficients under the masking threshold
    int16_t silentCount;      // bands whose every coefficient is masked
    uint16_t Q[kSamples];     // codewords
    int32_t bitsWritten;
    uint32_t frameCounter; // frames of this stream; 0 = the first frame
};

// Sizes must be 256 samples, 512 bits, 32 bands; -1 otherwise.
[[nodiscard]] int EncoderInit(TEncoderState& state, int samples, int frameBits, int bands);
// Encodes 256 samples into 32 words; the words are always written. Returns 0 or a check code.
int EncodeFrame(const int16_t samples[kSamples], uint16_t words[32], TEncoderState& state);
// The codeword of X for `bits` bits, a band of dequantisation gain g2, and the level table the
// decoder will use (by mask flag and FixedLowBand).
uint16_t QuantizeCoeff(float X, int bits, float g2, int maskFlag, int fixedLowBand);

} // namespace brev
