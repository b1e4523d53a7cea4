#pragma once

#include "brev32/uBrevTables.h"

#include <cstdint>

// The 512-bit frame: packing into the 64-byte BrevCodedBlock, sequential bit access that never
// passes bit 511, and the variable-length band symbols.

namespace brev {

inline constexpr int kBlockBytes = 64;
inline constexpr int kBlockWords = 32;

// Frame bit k is bit (15 - k mod 16) of little-endian word k div 16.
void BitsFromBlock(const uint8_t* block, uint8_t bits[kFrameBits]);
void BitsFromWords(const uint16_t words[kBlockWords], uint8_t bits[kFrameBits]);
void WordsFromBits(const uint8_t bits[kFrameBits], uint16_t words[kBlockWords]);
void BlockFromWords(const uint16_t words[kBlockWords], uint8_t* block);

// Reads frame bits in order; a read that would pass bit 511 is refused and leaves the position.
struct TBitReader {
    const uint8_t* bits = nullptr; // 512 bit values
    int pos = 0;

    bool Fits(int count) const { return count <= kFrameBits - pos; }
    // Reads `count` bits (at most 16) most significant first; false when they do not fit.
    [[nodiscard]] bool Read(int count, uint32_t* value);
    // Whether the next bits equal `code` (without consuming); the caller checked Fits.
    bool Matches(const TSymbolCode& code) const;
};

// Writes frame bits in order; bits past 511 are counted but not stored.
struct TBitWriter {
    uint8_t* bits = nullptr; // 512 bit values, zeroed by the caller
    int pos = 0;             // bits written, including those that did not fit

    void Write(uint32_t value, int count);
    void Write(const TSymbolCode& code) { Write(code.bits, code.len); }
};

// Reads one band symbol of `set` for `band` in the decoder's order of candidates. Returns the
// symbol (an escape already turned into 17 + its four bits) or -2 when a candidate would pass
// bit 511. `*bitsUsed` receives the bits taken, escape bits included.
int ReadBandSymbol(TBitReader& reader, TCodeSet set, int band, int* bitsUsed);
// Bits that `symbol` (17..32 = escape with its value) costs in `set` for `band`.
int BandSymbolBits(TCodeSet set, int band, int symbol);
void WriteBandSymbol(TBitWriter& writer, TCodeSet set, int band, int symbol);

} // namespace brev
