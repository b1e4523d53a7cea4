/*
 * Constant tables for the codec, mostly built at compile time. Four code sets (A0, A1, B0, B1)
 * each hold four classes of prefix codes, with a per-band class map, the order in which the
 * decoder tries candidates, and a fallback symbol. MakeQuickTables replays that ordered search on
 * the first kQuickBits bits so that ReadBandSymbol can take a decided symbol from one lookup and
 * fall back to its loop only when len is 0. The file also holds the band edges and their inverse
 * per coefficient, the dequantisation levels per codeword, and a square-root table. SymbolCode,
 * SymbolClass, CodeSetCodes and SymbolOrder select among these by set.
 */
#include "brev32/uBrevTables.h"

#include <cstddef>
#include <utility>

namespace brev {

namespace {

// A code written as its bit string, most significant bit first.
constexpr TSymbolCode Code(const char* text) {
    // Shifts in one bit per character, 1 for '1' and 0 for anything else, so "101" gives bits 5
    // and len 3; an empty string gives {0, 0}.
    TSymbolCode c{0, 0};
    for (; *text != '\0'; ++text) {
        c.bits = (c.bits << 1) | static_cast<uint32_t>(*text == '1');
        ++c.len;
    }
    return c;
}

// Shorthand for the code tables only; it is undefined right after them.
#define C(x) Code(x)

// clang-format off
constexpr TSymbolCode kCodesA0[4][kDeltaSymbols] = {
    {C("1100110000110010"), C("110011000011000"), C("1100110000111"), C("11001100000"), C("11001101"), C("11000"), C("111"), C("0"), C("10"), C("1101"), C("110010"), C("110011001"), C("1100110001"), C("110011000010"), C("11001100001101"), C("1100110000110011"), C("1100111")},
    {C("1011111110"), C("10111110"), C("1011110"), C("101101"), C("1010"), C("1001"), C("011"), C("11"), C("00"), C("010"), C("1000"), C("101100"), C("1011101"), C("101111110"), C("10111111110"), C("10111111111"), C("1011100")},
    {C("101000101101001"), C("101000101101000"), C("10100010110101"), C("10100010111"), C("10100011"), C("101001"), C("1000"), C("11"), C("0"), C("1001"), C("10101"), C("1010000"), C("101000100"), C("1010001010"), C("101000101100"), C("1010001011011"), C("1011")},
    {C("1001000110001"), C("10010001101"), C("1001000111"), C("10010000"), C("100101"), C("1000"), C("01"), C("11"), C("00"), C("101"), C("10011"), C("1001001"), C("100100010"), C("100100011001"), C("100100011000011"), C("100100011000010"), C("10010001100000")},
};
// Classes 2 and 3 of A1 share one code.
constexpr TSymbolCode kCodesA1[4][kDeltaSymbols] = {
    {C("10110100011101"), C("101101000110"), C("1011010000"), C("10110101"), C("1011001"), C("1010"), C("11"), C("01"), C("00"), C("100"), C("10111"), C("1011011"), C("101101001"), C("10110100010"), C("1011010001111"), C("10110100011100"), C("1011000")},
    {C("01100000000000"), C("0110000000001"), C("01100000001"), C("01100001"), C("011001"), C("0111"), C("100"), C("11"), C("00"), C("101"), C("01101"), C("0110001"), C("011000001"), C("0110000001"), C("011000000001"), C("01100000000001"), C("010")},
    {C("1010101010110"), C("101010101010"), C("1010101011"), C("1010100"), C("10100"), C("1011"), C("010"), C("11"), C("00"), C("011"), C("1000"), C("101011"), C("10101011"), C("101010100"), C("10101010100"), C("1010101010111"), C("1001")},
    {C("1010101010110"), C("101010101010"), C("1010101011"), C("1010100"), C("10100"), C("1011"), C("010"), C("11"), C("00"), C("011"), C("1000"), C("101011"), C("10101011"), C("101010100"), C("10101010100"), C("1010101010111"), C("1001")},
};
// B rows have one more symbol than A rows: index 17 is kEscapeSymbol, which the frame code follows
// with four extra bits.
constexpr TSymbolCode kCodesB0[4][kIntraSymbols] = {
    {C("0010100110010011"), C("00101001100101"), C("001010011000"), C("0010100111"), C("00101000"), C("00100"), C("000"), C("1"), C("01"), C("0011"), C("0010101"), C("001010010"), C("00101001101"), C("0010100110011"), C("001010011001000"), C("00101001100100100"), C("001011"), C("00101001100100101")},
    {C("000100110111000"), C("0001001101111"), C("00010011010"), C("00010010"), C("000101"), C("0000"), C("01"), C("10"), C("11"), C("001"), C("00011"), C("0001000"), C("0001001100"), C("000100110110"), C("00010011011101"), C("0001001101110011"), C("000100111"), C("0001001101110010")},
    {C("00011110000111"), C("000111100000"), C("00011110001"), C("000111101"), C("00011111"), C("000110"), C("001"), C("1"), C("01"), C("00010"), C("0001110"), C("0001111001"), C("0001111000010"), C("000111100001101"), C("0001111000011001"), C("00011110000110000"), C("0000"), C("00011110000110001")},
    {C("0100101100000110"), C("01001011000000"), C("010010110001"), C("010010111"), C("0100100"), C("01000"), C("10"), C("11"), C("00"), C("011"), C("0101"), C("010011"), C("01001010"), C("01001011001"), C("0100101100001"), C("010010110000010"), C("0100101101"), C("0100101100000111")},
};
constexpr TSymbolCode kCodesB1[4][kIntraSymbols] = {
    {C("0101001011010"), C("01010010111"), C("0101001010"), C("01010011"), C("0101000"), C("01011"), C("11"), C("00"), C("10"), C("0100"), C("010101"), C("010100100"), C("010100101100"), C("01010010110111"), C("010100101101100"), C("0101001011011011"), C("011"), C("0101001011011010")},
    {C("00110010011"), C("00110010010"), C("0011001000"), C("001100101"), C("00110011"), C("0011000"), C("00111"), C("0100"), C("000"), C("100"), C("101"), C("111"), C("110"), C("011"), C("0101"), C("00101"), C("001101"), C("00100")},
    {C("000010010"), C("000010011"), C("0000101"), C("000011"), C("00000"), C("0011"), C("101"), C("100"), C("11"), C("011"), C("0101"), C("00101"), C("0100"), C("00100"), C("00011"), C("000101"), C("00001000"), C("000100")},
    {C("0110101100110"), C("011010110010"), C("0110101101"), C("01101010"), C("01100"), C("101"), C("100"), C("00"), C("11"), C("010"), C("0111"), C("0110100"), C("011010111"), C("01101011000"), C("01101011001111"), C("011010110011100"), C("011011"), C("011010110011101")},
};

// Each entry picks the class row of the set's codes for that band. Band 0 has class -1 in B0 and
// B1, so MakeCodeSetCodes stores nullptr for it, and no B symbol can be read for band 0.
constexpr int8_t kClassA0[kBands] = {1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2};
constexpr int8_t kClassA1[kBands] = {0, 2, 0, 3, 2, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr int8_t kClassB0[kBands] = {-1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2};
constexpr int8_t kClassB1[kBands] = {-1, 1, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The order in which ReadBandSymbol tries candidates. Every A order lists all 17 symbols, so A has
// no fallback. Each B order leaves out one of the 18 symbols, and that symbol is the fallback: 17
// for B0 and 0 for B1, matching the fallbacks passed at 565 and 585.
constexpr uint8_t kOrderA0[17] = {7, 8, 6, 9, 5, 10, 4, 11, 16, 12, 3, 13, 2, 1, 14, 0, 15};
constexpr uint8_t kOrderA1[17] = {7, 8, 6, 9, 5, 10, 16, 4, 11, 3, 12, 13, 2, 14, 1, 0, 15};
constexpr uint8_t kOrderB0[17] = {7, 8, 6, 9, 5, 10, 4, 16, 11, 3, 12, 2, 13, 1, 14, 0, 15};
constexpr uint8_t kOrderB1[17] = {8, 7, 9, 6, 10, 5, 16, 11, 4, 12, 3, 13, 2, 14, 15, 17, 1};
// clang-format on

#undef C

// Newton's iteration from x = n, run for a fixed 64 steps; n <= 0 gives 0. For n = 29 it goes 29,
// 15, 8.47, 5.95, 5.41, 5.385, already close to the root, so 64 steps is far more than the table
// needs.
constexpr long double SqrtNewton(long double n) {
    if (n <= 0) {
        return 0;
    }
    long double x = n;
    for (int i = 0; i < 64; ++i) {
        x = 0.5L * (x + n / x);
    }
    return x;
}

// Expands the index pack into one float per index, each being the square root of that index
// computed at compile time. SqrtTable uses it for 0..29.
template <int... I> constexpr auto MakeSqrtTable(std::integer_sequence<int, I...>) {
    return std::array<float, sizeof...(I)>{static_cast<float>(SqrtNewton(I))...};
}

} // namespace

// clang-format off
constexpr int16_t BandEdges[kBands + 1] = {
    0, 3, 6, 9, 12, 16, 20, 24, 29, 34, 40, 46, 53, 60, 68, 76, 84, 93, 102, 111, 121, 131, 141,
    151, 162, 173, 184, 195, 207, 219, 231, 243, 256};
// clang-format on

namespace {

// Inverts BandEdges: coefficient j gets the band b with BandEdges[b] <= j < BandEdges[b + 1]. For
// example, j = 5 falls in 3..5 and gives band 1, and j = 255 gives band 31. The edges run from 0
// to 256 without gaps, so every entry is set.
constexpr std::array<uint8_t, kSamples> MakeCoefficientBand() {
    std::array<uint8_t, kSamples> t{};
    for (int b = 0; b < kBands; ++b) {
        for (int j = BandEdges[b]; j < BandEdges[b + 1]; ++j) {
            t[j] = static_cast<uint8_t>(b);
        }
    }
    return t;
}

} // namespace

constexpr std::array<uint8_t, kSamples> CoefficientBand = MakeCoefficientBand();

// clang-format off
const float AllocOffset[6][2] = {
    {7.6f, 3.6f}, {4.4f, 3.7f}, {6.1f, 5.1f}, {2.3f, 1.6f}, {6.2f, 1.5f}, {1.8f, 1.2f}};

const float UpDecay[kBands] = {
    0.0f, 0.119595f, 0.123124f, 0.129192f, 0.099738f, 0.081923f, 0.096115f, 0.087788f,
    0.086117f, 0.090088f, 0.099166f, 0.112991f, 0.131126f, 0.152886f, 0.177292f, 0.221782f,
    0.244917f, 0.267386f, 0.306816f, 0.323046f, 0.33729f, 0.366773f, 0.392557f, 0.398076f,
    0.403302f, 0.42451f, 0.444777f, 0.449188f, 0.455445f, 0.477853f, 0.500669f, 0.510395f};

const float DownDecay[kBands - 1] = {
    0.003235f, 0.003499f, 0.003984f, 0.001981f, 0.001165f, 0.001793f, 0.001404f, 0.001333f,
    0.001505f, 0.001951f, 0.002775f, 0.004147f, 0.006278f, 0.009364f, 0.01714f, 0.022405f,
    0.028397f, 0.041169f, 0.047316f, 0.053163f, 0.066661f, 0.080082f, 0.083159f, 0.08614f,
    0.098923f, 0.112197f, 0.115227f, 0.119613f, 0.136174f, 0.15445f, 0.162685f};

// UpperReach[b] is b + 1 through band 17, jumps to 20 at band 18, and stays at 32 for the last two
// bands. LowerReach[b] is b - 1 from band 0, which gives -1, and repeats 17 at bands 18 and 19.
const int8_t UpperReach[kBands] = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22, 23, 24, 25, 26,
    27, 28, 29, 30, 31, 32, 32};

const int8_t LowerReach[kBands] = {
    -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 17, 18, 19, 20, 21, 22,
    23, 24, 25, 26, 27, 28, 29};

// Indexed by [mask flag][FixedLowBand][h + m] in MakeCodewordLevels, only for 1 to 3 bits, where h
// + m runs from 1 to 7. Entry 0 is never read.
constexpr float SmallLevels[2][2][8] = {
    { // mask flag 0
        {0.0f, 0.844312f, 0.473583f, 1.448354f, 0.270739f, 0.74449f, 1.241991f, 1.845484f},   // S00
        {0.0f, 0.868767f, 0.47659f, 1.478224f, 0.256728f, 0.755777f, 1.322985f, 2.03438f},    // S10
    },
    { // mask flag 1
        {0.0f, 0.758915f, 0.622728f, 1.271322f, 0.347904f, 0.753177f, 1.150767f, 1.628476f},  // S01
        {0.0f, 0.765257f, 0.644647f, 1.263824f, 0.345481f, 0.763849f, 1.214466f, 1.763879f},  // S11
    }};

// Positive levels for 4 bits and up, read at h - 8 + m. Offsets 0..7 serve 4 bits, 8..23 serve 5
// bits, and 24..55 serve 6 bits. There is no mask-flag dimension, so both mask flags share these
// levels.
constexpr float LargeLevels[2][56] = {
    { // L0
        0.139236f, 0.350548f, 0.595479f, 0.857724f, 1.121545f, 1.388228f, 1.695882f, 2.127081f,
        0.072221f, 0.185177f, 0.295217f, 0.412568f, 0.540686f, 0.676795f, 0.811969f, 0.947652f,
        1.078f, 1.203415f, 1.337265f, 1.481871f, 1.639982f, 1.814766f, 2.07014f, 2.449862f,
        0.037534f, 0.102722f, 0.160214f, 0.216043f, 0.272316f, 0.330254f, 0.390226f, 0.452849f,
        0.517949f, 0.585295f, 0.653956f, 0.723128f, 0.791508f, 0.85891f, 0.928141f, 0.997062f,
        1.062153f, 1.12564f, 1.189834f, 1.256122f, 1.324469f, 1.395531f, 1.468906f, 1.545084f,
        1.626473f, 1.711524f, 1.802705f, 1.91023f, 2.053399f, 2.22333f, 2.483002f, 3.253329f},
    { // L1
        0.111654f, 0.354469f, 0.642321f, 0.961288f, 1.295053f, 1.61777f, 1.989839f, 2.51107f,
        0.057722f, 0.169879f, 0.297589f, 0.438588f, 0.590399f, 0.749348f, 0.916281f, 1.087297f,
        1.262751f, 1.428832f, 1.604088f, 1.79067f, 2.000668f, 2.239467f, 2.649332f, 5.276007f,
        0.029722f, 0.087317f, 0.144452f, 0.204247f, 0.268795f, 0.337168f, 0.408811f, 0.48307f,
        0.560494f, 0.639555f, 0.720446f, 0.80428f, 0.889336f, 0.975376f, 1.062461f, 1.151043f,
        1.240236f, 1.326715f, 1.412513f, 1.500502f, 1.591749f, 1.686413f, 1.785239f, 1.891233f,
        2.005129f, 2.127681f, 2.270914f, 2.475826f, 2.721938f, 3.101985f, 4.686213f, 6.228779f}};

const int8_t EncLowerReach[kBands] = {
    1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 7, 8, 9, 10, 11, 12, 12, 13, 14, 15, 16,
    17, 18, 19, 20};

const int8_t EncUpperReach[kBands] = {
    2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 16, 17, 18,
    20, 21, 19, 7};

const float EncDecay[kBands] = {
    0.491443f, 0.494542f, 0.501009f, 0.510576f, 0.527507f, 0.548233f, 0.571608f, 0.596526f,
    0.628369f, 0.665679f, 0.700437f, 0.731777f, 0.763675f, 0.794225f, 0.819197f, 0.839489f,
    0.855956f, 0.870833f, 0.882679f, 0.893133f, 0.901432f, 0.908152f, 0.913713f, 0.918444f,
    0.922993f, 0.92708f, 0.930875f, 0.934808f, 0.938613f, 0.942318f, 0.945929f, 0.949434f};
// clang-format on

namespace {

// For each mask flag, FixedLowBand and bit count with h = 2^(bits-1), codeword h + m gets +level
// and codeword h - 1 - m gets -level, so the halves mirror and no codeword is zero. For 2 bits
// with flags 0 and 0: m = 0 reads SmallLevels 0.473583 into codeword 2 and -0.473583 into codeword
// 1. Then m = 1 reads 1.448354 into codeword 3 and -1.448354 into codeword 0.
constexpr TCodewordLevels MakeCodewordLevels() {
    TCodewordLevels t{};
    for (int mf = 0; mf < 2; ++mf) {
        for (int fl = 0; fl < 2; ++fl) {
            for (int bits = 1; bits <= kMaxBits; ++bits) {
                const int h = 1 << (bits - 1);
                for (int m = 0; m < h; ++m) {
                    const float level =
                        bits <= 3 ? SmallLevels[mf][fl][h + m] : LargeLevels[fl][h - 8 + m];
                    t.level[mf][fl][bits][h + m] = level;
                    t.level[mf][fl][bits][h - 1 - m] = -level;
                }
            }
        }
    }
    return t;
}

} // namespace

constexpr TCodewordLevels CodewordLevels = MakeCodewordLevels();

const std::array<float, 30> SqrtTable = MakeSqrtTable(std::make_integer_sequence<int, 30>{});

namespace {

// The ordered search of the decoder on kQuickBits known bits: a candidate no longer than that
// is decided by them; a longer one only when its first bits differ.
constexpr TQuickSymbol QuickSymbol(const TSymbolCode* codes, const uint8_t (&order)[17],
                                   int fallback, int ahead) {
    // A code no longer than kQuickBits is settled by the known bits: it matches when the top len
    // bits of ahead equal its bits.
    const auto decided = [ahead](const TSymbolCode& c) {
        return c.len <= kQuickBits &&
               static_cast<uint32_t>(ahead >> (kQuickBits - c.len)) == c.bits;
    };
    // A longer code whose first kQuickBits bits equal ahead might still match, so the known bits
    // cannot rule it out.
    const auto open = [ahead](const TSymbolCode& c) {
        return c.len > kQuickBits &&
               (c.bits >> (c.len - kQuickBits)) == static_cast<uint32_t>(ahead);
    };
    // Mirrors the decoder's order. The first settled match wins, but an open candidate ahead of it
    // stops the lookup, because the decoder would have to test that longer code first.
    for (const uint8_t symbol : order) {
        if (decided(codes[symbol])) {
            return {static_cast<int8_t>(symbol), codes[symbol].len};
        }
        if (open(codes[symbol])) {
            return {0, 0};
        }
    }
    // The fallback is reached only after every ordered candidate is ruled out. It is stored only
    // when it is short enough to be settled here.
    if (fallback >= 0 && decided(codes[fallback])) {
        return {static_cast<int8_t>(fallback), codes[fallback].len};
    }
    // len 0 tells ReadBandSymbol to run its full ordered search instead.
    return {0, 0};
}

using TQuickTable = std::array<TQuickSymbol, 1 << kQuickBits>;

// One table of 2^kQuickBits entries per class, one entry for each possible run of leading bits.
template <std::size_t N>
constexpr std::array<TQuickTable, 4> MakeQuickTables(const TSymbolCode (&codes)[4][N],
                                                     const uint8_t (&order)[17], int fallback) {
    std::array<TQuickTable, 4> t{};
    for (int cls = 0; cls < 4; ++cls) {
        for (int ahead = 0; ahead < (1 << kQuickBits); ++ahead) {
            t[cls][ahead] = QuickSymbol(codes[cls], order, fallback, ahead);
        }
    }
    return t;
}

// These fallbacks must equal those given to MakeCodeSetCodes below, or the quick result would
// disagree with the loop.
constexpr auto kQuickA0 = MakeQuickTables(kCodesA0, kOrderA0, -1);
constexpr auto kQuickA1 = MakeQuickTables(kCodesA1, kOrderA1, -1);
constexpr auto kQuickB0 = MakeQuickTables(kCodesB0, kOrderB0, kEscapeSymbol);
constexpr auto kQuickB1 = MakeQuickTables(kCodesB1, kOrderB1, 0);

// Points each band at its class's code row and quick table, all in static constexpr storage. Class
// -1 gives nullptr for both. count is 17, the length of every order array.
template <std::size_t N>
constexpr TCodeSetCodes
MakeCodeSetCodes(const TSymbolCode (&codes)[4][N], const std::array<TQuickTable, 4>& quick,
                 const int8_t (&classes)[kBands], const uint8_t (&order)[17], int fallback) {
    TCodeSetCodes t{};
    for (int b = 0; b < kBands; ++b) {
        t.band[b] = classes[b] < 0 ? nullptr : codes[classes[b]];
        t.quick[b] = classes[b] < 0 ? nullptr : quick[classes[b]].data();
    }
    t.order = order;
    t.count = 17;
    t.fallback = fallback;
    return t;
}

// CodeSetCodes indexes this by static_cast<int>(set), so the row order must match TCodeSet's
// numeric values. SymbolCode and SymbolClass switch on the names instead.
constexpr TCodeSetCodes kCodeSetCodes[4] = {
    MakeCodeSetCodes(kCodesA0, kQuickA0, kClassA0, kOrderA0, -1),
    MakeCodeSetCodes(kCodesA1, kQuickA1, kClassA1, kOrderA1, -1),
    MakeCodeSetCodes(kCodesB0, kQuickB0, kClassB0, kOrderB0, kEscapeSymbol),
    MakeCodeSetCodes(kCodesB1, kQuickB1, kClassB1, kOrderB1, 0),
};

} // namespace

// The writer's lookup by class rather than by band. Any set value other than the first three falls
// through to B1.
const TSymbolCode& SymbolCode(TCodeSet set, int cls, int symbol) {
    switch (set) {
        case TCodeSet::A0:
            return kCodesA0[cls][symbol];
        case TCodeSet::A1:
            return kCodesA1[cls][symbol];
        case TCodeSet::B0:
            return kCodesB0[cls][symbol];
        case TCodeSet::B1:
        default:
            return kCodesB1[cls][symbol];
    }
}

const TCodeSetCodes& CodeSetCodes(TCodeSet set) {
    return kCodeSetCodes[static_cast<int>(set)];
}

// Returns -1 for band 0 of B0 and B1.
int SymbolClass(TCodeSet set, int band) {
    switch (set) {
        case TCodeSet::A0:
            return kClassA0[band];
        case TCodeSet::A1:
            return kClassA1[band];
        case TCodeSet::B0:
            return kClassB0[band];
        case TCodeSet::B1:
        default:
            return kClassB1[band];
    }
}

// count and fallback come from the same record as the order, so they always describe it. count is
// 17 for every set.
const uint8_t* SymbolOrder(TCodeSet set, int* count, int* fallback) {
    const TCodeSetCodes& c = CodeSetCodes(set);
    *count = c.count;
    *fallback = c.fallback;
    return c.order;
}

} // namespace brev
