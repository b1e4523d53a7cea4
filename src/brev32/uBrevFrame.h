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
    // The next `count` bits (at most 32) without consuming them; bits past 511 read as 0.
    uint32_t Peek(int count) const;
};

// The 512 frame bits packed most significant first into 64-bit words, with zero words after
// them, so that a read of any length at any position up to 512 is a shift, not a loop over bits.
struct TPackedBits {
    uint64_t words[kFrameBits / 64 + 2];
};
// Bit values are taken modulo 2.
void PackBits(const uint8_t bits[kFrameBits], TPackedBits& packed);

// TBitReader's reads on packed bits; the decoder's reader. Inline: it runs once per field.
struct TPackedReader {
    const TPackedBits* packed = nullptr;
    int pos = 0;

    bool Fits(int count) const { return count <= kFrameBits - pos; }
    // The next `count` bits (0 to 32) without consuming them; bits past 511 read as 0.
    uint32_t Peek(int count) const {
        const uint64_t* w = packed->words + (pos >> 6);
        const int shift = pos & 63;
        // (w[1] >> 1) >> (63 - shift) is w[1] >> (64 - shift), and 0 for shift 0.
        const uint64_t head = (w[0] << shift) | ((w[1] >> 1) >> (63 - shift));
        return static_cast<uint32_t>((head >> 1) >> (63 - count));
    }
    [[nodiscard]] bool Read(int count, uint32_t* value) {
        if (!Fits(count)) {
            return false;
        }
        *value = Peek(count);
        pos += count;
        return true;
    }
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
// bit 511. `*bitsUsed` receives the bits taken, escape bits included. For TBitReader and
// TPackedReader.
template <class TReader> int ReadBandSymbol(TReader& reader, TCodeSet set, int band, int* bitsUsed);
// Bits that `symbol` (17..32 = escape with its value) costs in `set` for `band`.
int BandSymbolBits(TCodeSet set, int band, int symbol);
void WriteBandSymbol(TBitWriter& writer, TCodeSet set, int band, int symbol);

} // namespace brev
