#pragma once

#include <array>
#include <cstdint>

// Constant tables of the wideband codec: band layout, side-information codes, allocation
// offsets, masking spreads and the coefficient reconstruction levels. Shared by the encoder and
// the decoder; every value here is part of the frame format.

namespace brev {

inline constexpr int kSamples = 256;   // new samples per frame, coefficients per frame
inline constexpr int kFrameBits = 512; // bits per frame
inline constexpr int kBands = 32;
inline constexpr int kHalf = 128;      // complex points of the transform
inline constexpr int kMaxBits = 6;     // bits of the largest codeword
inline constexpr int kHeaderBits = 13; // sync, three flags, allocation column

// Band b holds coefficients BandEdges[b] .. BandEdges[b + 1] - 1.
extern const int16_t BandEdges[kBands + 1];

inline int BandWidth(int band) {
    return BandEdges[band + 1] - BandEdges[band];
}

// The band of each coefficient.
extern const std::array<uint8_t, kSamples> CoefficientBand;

// One variable-length code: `len` bits, most significant first, in the low bits of `bits`.
struct TSymbolCode {
    uint32_t bits;
    uint8_t len;
};

// The four code sets: A0/A1 for levels relative to the previous frame, B0/B1 for absolute levels
// (index 1 of each pair when FixedLowBand is set).
enum class TCodeSet : uint8_t { A0, A1, B0, B1 };

inline constexpr int kDeltaSymbols = 17; // 0..16
inline constexpr int kIntraSymbols = 18; // 0..17, 17 = escape
inline constexpr int kEscapeSymbol = 17;
inline constexpr int kSilentSymbol = 16;
inline constexpr int kLongestCode = 17; // bits

// Code of `symbol` in class `cls` of `set`; symbol 17 only exists in the B sets.
const TSymbolCode& SymbolCode(TCodeSet set, int cls, int symbol);
// A band symbol as the next kQuickBits bits alone decide it, when every candidate fits: the
// symbol the ordered search finds and its code length, or length 0 when those bits leave it open
// (or match nothing).
struct TQuickSymbol {
    int8_t symbol;
    uint8_t len;
};
inline constexpr int kQuickBits = 8;

// What reading a band symbol of `set` needs, in one look-up: each band's codes indexed by symbol
// and its quick table indexed by the next kQuickBits bits (none for band 0 of the B sets), and
// what SymbolOrder gives.
struct TCodeSetCodes {
    const TSymbolCode* band[kBands];
    const TQuickSymbol* quick[kBands];
    const uint8_t* order;
    int count;
    int fallback;
};
const TCodeSetCodes& CodeSetCodes(TCodeSet set);
// Class of band `band` in `set` (the B sets have none for band 0: -1).
int SymbolClass(TCodeSet set, int band);
// The order in which the decoder tries the symbols; `count` receives the number of entries. For
// the B sets the symbol that is taken when none of these matched is `fallback`.
const uint8_t* SymbolOrder(TCodeSet set, int* count, int* fallback);

// Allocation offsets: row 2 x kind + (quiet ? 1 : 0), column = the frame's allocation column.
extern const float AllocOffset[6][2];

// Band masking spread of the allocation: up-decay (index 1..31), down-decay (0..30), reaches.
extern const float UpDecay[kBands];
extern const float DownDecay[kBands - 1];
extern const int8_t UpperReach[kBands];
extern const int8_t LowerReach[kBands];

// Small reconstruction levels (1 to 3 bits), index 1..7; chosen by mask flag and FixedLowBand.
extern const float SmallLevels[2][2][8]; // [maskFlag][fixedLowBand][index]
// Large reconstruction levels (4 to 6 bits), index 0..55; chosen by FixedLowBand.
extern const float LargeLevels[2][56]; // [fixedLowBand][index]
// The value of codeword q of a coefficient of b bits (1..6) before the band gain: the level of
// magnitude index m from the tables above, positive for q = h + m and negative for q = h - 1 - m
// (h = 2^(b - 1)). Row b = 0 holds zeros, the value of a coefficient without a codeword.
struct TCodewordLevels {
    using TRows = float[kMaxBits + 1][1 << kMaxBits]; // [b][q]
    TRows level[2][2];                                // [maskFlag][fixedLowBand]
};
extern const TCodewordLevels CodewordLevels;

// Encoder masking threshold spread per band.
extern const int8_t EncLowerReach[kBands];
extern const int8_t EncUpperReach[kBands];
extern const float EncDecay[kBands];

// sqrt(n) for n = 0..29, used for the gain rescale of bands with left-out coefficients.
extern const std::array<float, 30> SqrtTable;

// The constant pi as single precision; the computed tables use this value.
inline constexpr float kPi = 3.1415927f;

} // namespace brev
