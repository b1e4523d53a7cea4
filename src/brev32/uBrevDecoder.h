#pragma once

#include "brev32/uBrevAllocation.h"
#include "brev32/uBrevTables.h"

#include <cstdint>

// The decoder: one 512-bit frame (as 512 bit values) to 256 samples, with the state that carries
// from frame to frame. One zero-initialised TDecoderState per stream; no pointers inside.

namespace brev {

struct TDecoderState {
    TBrevBands bands;
    float X[kSamples];
    int32_t samples;   // 256
    int32_t frameBits; // 512
    int32_t bandCount; // 32
    int32_t half;      // 128
    float overlap[kHalf];
    uint16_t Q[kSamples];  // codewords
    int32_t pos;           // bit position
    int32_t codewordStart; // bit position of the first codeword of the last frame
    int32_t firstFrame;    // 1 until an intra frame arrives
};

// Sizes must be 256 samples, 512 bits, 32 bands (the only frame layout); -1 otherwise.
[[nodiscard]] int DecoderInit(TDecoderState& state, int samples, int frameBits, int bands);
// Decodes one frame; the 256 samples are always written (zeros for a bad frame and before the
// first intra frame). Returns 0 or the first error: kErrSync, kErrBitsExhausted, kErrBandKind,
// kErrBadCodeword.
int DecodeFrame(const uint8_t bits[kFrameBits], int16_t out[kSamples], TDecoderState& state);

} // namespace brev
