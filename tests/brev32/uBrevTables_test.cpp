/*
 * Checks the codec's fixed tables against spot values and the rules they must keep. These cover
 * band edges, the prefix codes of each class and their reading orders, spread reaches and decays,
 * reconstruction levels and their signed codeword form, the square-root table, and the stored
 * transform tables. It also checks the transform helpers: float-to-sample rounding, the complex
 * FFT against a direct DFT and Fft128 against it bit for bit. Finally it compares the sample
 * output of the inverse MDCT with rounding its float output.
 */
#include "brev32/uBrevTables.h"
#include "brev32/uBrevTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>

using namespace brev;

namespace {

// Renders a code as its len bits, most significant first, so that codes can be compared and
// prefix-tested as strings.
std::string CodeText(const TSymbolCode& c) {
    std::string s;
    for (int i = c.len - 1; i >= 0; --i) {
        s += ((c.bits >> i) & 1) != 0 ? '1' : '0';
    }
    return s;
}

// The single-precision pi of the format, in double.
const double kPiF = static_cast<double>(3.1415927f);

// A table value computed in extended precision and stored as float may differ from the
// double-precision formula only by the final rounding.
void ExpectFloatOf(double exact, float stored) {
    // The tolerance is about one single-precision ulp relative to the value (float epsilon is
    // about 1.19e-7), with a tiny floor for values at zero.
    EXPECT_NEAR(stored, exact, std::abs(exact) * 1.2e-7 + 1e-12);
}

// The same bits, where any NaN matches any NaN (its payload depends on operand order).
bool SameBits(float a, float b) {
    // memcmp also tells +0 from -0, which == would not.
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof(float)) == 0;
}

} // namespace

TEST(BrevTables, BandEdgesCoverTheCoefficients) {
    EXPECT_EQ(BandEdges[0], 0);
    EXPECT_EQ(BandEdges[kBands], 256);
    // The 32 bands of 3 to 13 coefficients each must sum to the 256 coefficients; edges 17 and 31
    // are spot values.
    int total = 0;
    for (int b = 0; b < kBands; ++b) {
        EXPECT_GE(BandWidth(b), 3);
        EXPECT_LE(BandWidth(b), 13);
        total += BandWidth(b);
    }
    EXPECT_EQ(total, 256);
    EXPECT_EQ(BandEdges[31], 243);
    EXPECT_EQ(BandEdges[17], 93);
}

TEST(BrevTables, EachCodeClassIsACompletePrefixCode) {
    struct Set {
        TCodeSet set;
        int symbols;
    };
    for (const Set& s : {Set{TCodeSet::A0, 17}, Set{TCodeSet::A1, 17}, Set{TCodeSet::B0, 18},
                         Set{TCodeSet::B1, 18}}) {
        for (int cls = 0; cls < 4; ++cls) {
            SCOPED_TRACE(testing::Message() << "set " << int(s.set) << " class " << cls);
            // A Kraft sum of exactly 1 together with no code being a prefix of another means every
            // 17-bit string starts with exactly one code of the class.
            double kraft = 0;
            std::set<std::string> codes;
            for (int sym = 0; sym < s.symbols; ++sym) {
                const TSymbolCode& c = SymbolCode(s.set, cls, sym);
                ASSERT_GE(c.len, 1);
                ASSERT_LE(c.len, 17);
                kraft += std::ldexp(1.0, -c.len);
                codes.insert(CodeText(c));
            }
            EXPECT_DOUBLE_EQ(kraft, 1.0);
            for (const auto& a : codes) {
                for (const auto& b : codes) {
                    if (a != b) {
                        // rfind(a, 0) == 0 means b starts with a.
                        EXPECT_NE(b.rfind(a, 0), 0u) << a << " is a prefix of " << b;
                    }
                }
            }
        }
    }
}

TEST(BrevTables, CodesAsWrittenInTheTables) {
    struct Row {
        TCodeSet set;
        int cls;
        int symbol;
        const char* code;
    };
    const Row rows[] = {
        {TCodeSet::A0, 0, 15, "1100110000110011"},
        {TCodeSet::A0, 1, 16, "1011100"},
        {TCodeSet::A0, 2, 8, "0"},
        {TCodeSet::A0, 3, 16, "10010001100000"},
        {TCodeSet::A1, 0, 0, "10110100011101"},
        {TCodeSet::A1, 1, 16, "010"},
        {TCodeSet::A1, 2, 15, "1010101010111"},
        {TCodeSet::A1, 3, 15, "1010101010111"},
        {TCodeSet::B0, 0, 17, "00101001100100101"},
        {TCodeSet::B0, 1, 16, "000100111"},
        {TCodeSet::B0, 2, 15, "00011110000110000"},
        {TCodeSet::B0, 3, 0, "0100101100000110"},
        {TCodeSet::B1, 0, 15, "0101001011011011"},
        {TCodeSet::B1, 1, 17, "00100"},
        {TCodeSet::B1, 2, 16, "00001000"},
        {TCodeSet::B1, 3, 17, "011010110011101"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        // Spot codes, most significant bit first; e.g. in A0 class 2, symbol 8 is the single bit
        // 0.
        EXPECT_EQ(CodeText(SymbolCode(r.set, r.cls, r.symbol)), r.code);
    }
}

TEST(BrevTables, ClassesByBand) {
    // SymbolClass maps a band to a class 0 to 3 of the set, or to -1 where the set has no class
    // for that band, as for band 0 of B0.
    EXPECT_EQ(SymbolClass(TCodeSet::A0, 0), 1);
    EXPECT_EQ(SymbolClass(TCodeSet::A0, 13), 3);
    EXPECT_EQ(SymbolClass(TCodeSet::A0, 14), 0);
    EXPECT_EQ(SymbolClass(TCodeSet::A0, 31), 2);
    EXPECT_EQ(SymbolClass(TCodeSet::A1, 3), 3);
    EXPECT_EQ(SymbolClass(TCodeSet::A1, 17), 2);
    EXPECT_EQ(SymbolClass(TCodeSet::A1, 21), 1);
    EXPECT_EQ(SymbolClass(TCodeSet::B0, 0), -1);
    EXPECT_EQ(SymbolClass(TCodeSet::B0, 7), 3);
    EXPECT_EQ(SymbolClass(TCodeSet::B0, 27), 0);
    EXPECT_EQ(SymbolClass(TCodeSet::B0, 28), 2);
    EXPECT_EQ(SymbolClass(TCodeSet::B1, 2), 2);
    EXPECT_EQ(SymbolClass(TCodeSet::B1, 19), 3);
    EXPECT_EQ(SymbolClass(TCodeSet::B1, 20), 0);
}

TEST(BrevTables, ReadingOrdersCoverEverySymbolOnce) {
    for (TCodeSet set : {TCodeSet::A0, TCodeSet::A1, TCodeSet::B0, TCodeSet::B1}) {
        SCOPED_TRACE(int(set));
        int count = 0;
        int fallback = -1;
        const uint8_t* order = SymbolOrder(set, &count, &fallback);
        // The reading order must list distinct symbols. Together with the fallback, which must not
        // appear in it, they cover the 17 symbols of A0 and A1 or the 18 of B0 and B1.
        std::set<int> seen(order, order + count);
        EXPECT_EQ(int(seen.size()), count);
        if (fallback >= 0) {
            EXPECT_EQ(seen.count(fallback), 0u);
            seen.insert(fallback);
        }
        const bool absolute = set == TCodeSet::B0 || set == TCodeSet::B1;
        EXPECT_EQ(int(seen.size()), absolute ? 18 : 17);
    }
}

TEST(BrevTables, SpreadReachesFollowTheirRule) {
    for (int b = 0; b < kBands; ++b) {
        SCOPED_TRACE(b);
        // e.g. UpperReach[20] is 22 and UpperReach[31] is 32; LowerReach[0] is -1 and
        // LowerReach[25] is 23.
        EXPECT_EQ(UpperReach[b], (b <= 17 || b == 31) ? b + 1 : b + 2);
        EXPECT_EQ(LowerReach[b], b <= 18 ? b - 1 : b - 2);
    }
    EXPECT_FLOAT_EQ(UpDecay[1], 0.119595f);
    EXPECT_FLOAT_EQ(UpDecay[31], 0.510395f);
    EXPECT_FLOAT_EQ(DownDecay[0], 0.003235f);
    EXPECT_FLOAT_EQ(DownDecay[30], 0.162685f);
}

TEST(BrevTables, ReconstructionLevelsByFlags) {
    // [mask flag][FixedLowBand]: S00, S10, S01, S11 of the level table.
    EXPECT_FLOAT_EQ(SmallLevels[0][0][1], 0.844312f);
    EXPECT_FLOAT_EQ(SmallLevels[0][1][1], 0.868767f);
    EXPECT_FLOAT_EQ(SmallLevels[1][0][1], 0.758915f);
    EXPECT_FLOAT_EQ(SmallLevels[1][1][7], 1.763879f);
    EXPECT_FLOAT_EQ(LargeLevels[0][0], 0.139236f);
    EXPECT_FLOAT_EQ(LargeLevels[0][55], 3.253329f);
    EXPECT_FLOAT_EQ(LargeLevels[1][23], 5.276007f);
    EXPECT_FLOAT_EQ(LargeLevels[1][55], 6.228779f);
    // Within each codeword size the magnitudes rise, so the quantiser's midpoints are ordered.
    for (int f = 0; f < 2; ++f) {
        for (int m = 0; m < 2; ++m) {
            EXPECT_LT(SmallLevels[m][f][2], SmallLevels[m][f][3]);
            for (int i = 4; i < 7; ++i) {
                EXPECT_LT(SmallLevels[m][f][i], SmallLevels[m][f][i + 1]);
            }
        }
        for (const auto& [lo, hi] : {std::pair{0, 8}, std::pair{8, 24}, std::pair{24, 56}}) {
            for (int i = lo; i + 1 < hi; ++i) {
                EXPECT_LT(LargeLevels[f][i], LargeLevels[f][i + 1]) << f << " " << i;
            }
        }
    }
}

TEST(BrevTables, SquareRootTable) {
    for (int n = 0; n < 30; ++n) {
        // Each entry must be the float rounding of the root computed in long double.
        EXPECT_EQ(SqrtTable[n], static_cast<float>(std::sqrt(static_cast<long double>(n)))) << n;
    }
}

TEST(BrevTables, ComputedTablesMatchTheirFormulas) {
    float window[512];
    // The window is sqrt(2) sin((i + 0.5) pi / 512) with the single-precision pi.
    FillWindow(window, 512);
    for (int i = 0; i < 512; ++i) {
        ExpectFloatOf(std::sqrt(2.0) * std::sin((i + 0.5) * kPiF / 512), window[i]);
    }
    float c[128];
    float s[128];
    // Fills 128 entries of cos and sin of 2 pi j / N, first for N = 128, then for N = 512.
    FillCosSin(c, s, 128, 128);
    // The 6e-8 bound is about one float ulp for values just below 1.
    for (int j = 0; j < 128; ++j) {
        EXPECT_NEAR(c[j], std::cos(2 * kPiF * j / 128), 6e-8);
        EXPECT_NEAR(s[j], std::sin(2 * kPiF * j / 128), 6e-8);
    }
    FillCosSin(c, s, 128, 512);
    for (int j = 0; j < 128; ++j) {
        EXPECT_NEAR(c[j], std::cos(2 * kPiF * j / 512), 6e-8);
        EXPECT_NEAR(s[j], std::sin(2 * kPiF * j / 512), 6e-8);
    }
    float t1[128];
    float t2[128];
    FillInverseTwiddles(t1, t2);
    float e1[128];
    float e2[128];
    FillForwardTwiddles(e1, e2);
    // With a = pi (4j + 1) / 1024 and a sign that alternates with j, T1 = -sign sqrt(2)(sin a +
    // cos a) and T2 = sign sqrt(2)(sin a - cos a). E1 is T1 / 1024 and E2 is -T2 / 1024. For j =
    // 0, T1 is about -1.41855 and E1 about -0.0013853.
    for (int j = 0; j < 128; ++j) {
        SCOPED_TRACE(j);
        const double a = kPiF * (4 * j + 1) / 1024;
        const double sum = std::sqrt(2.0) * (std::sin(a) + std::cos(a));
        const double diff = std::sqrt(2.0) * (std::sin(a) - std::cos(a));
        const double sign = j % 2 == 0 ? 1 : -1;
        ExpectFloatOf(-sign * sum, t1[j]);
        ExpectFloatOf(sign * diff, t2[j]);
        ExpectFloatOf(-sign * sum / 1024, e1[j]);
        ExpectFloatOf(-sign * diff / 1024, e2[j]);
    }
}

TEST(BrevTransform, FloatToSampleRoundsAndSaturates) {
    struct Row {
        float in;
        int16_t out;
    };
    // Rounding is half away from zero (2.5 to 3, -2.5 to -3, -1.5 to -2). Results saturate at
    // -32768 and 32767, infinities included, and NaN gives 0.
    const Row rows[] = {
        {0.0f, 0},         {0.49f, 0},        {-0.49f, 0},         {2.5f, 3},
        {-2.5f, -3},       {2.49f, 2},        {-1.5f, -2},         {32766.4f, 32766},
        {32767.6f, 32767}, {1e9f, 32767},     {-32767.4f, -32767}, {-32768.4f, -32768},
        {-1e9f, -32768},   {INFINITY, 32767}, {-INFINITY, -32768}, {NAN, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(FloatToSample(r.in), r.out);
    }
}

TEST(BrevTransform, FftMatchesTheDiscreteTransform) {
    float c[128];
    float s[128];
    FillCosSin(c, s, 128, 128);
    float re[128];
    float im[128];
    for (int i = 0; i < 128; ++i) {
        // Deterministic integer inputs: re lies in -8 to 8 and im in -6 to 6.
        re[i] = static_cast<float>((i * 37) % 17) - 8.0f;
        im[i] = static_cast<float>((i * 11) % 13) - 6.0f;
    }
    float fre[128];
    float fim[128];
    std::copy(re, re + 128, fre);
    std::copy(im, im + 128, fim);
    // Direction +1 is the forward transform, the sum of x[n] e^(-2 pi i n k / 128), checked
    // against a direct double-precision sum at every seventh bin.
    ComplexFft(fre, fim, c, s, 128, +1);
    for (int k = 0; k < 128; k += 7) {
        double sr = 0;
        double si = 0;
        for (int n = 0; n < 128; ++n) {
            const double ph = -2 * M_PI * n * k / 128;
            sr += re[n] * std::cos(ph) - im[n] * std::sin(ph);
            si += re[n] * std::sin(ph) + im[n] * std::cos(ph);
        }
        EXPECT_NEAR(fre[k], sr, 1e-3) << k;
        EXPECT_NEAR(fim[k], si, 1e-3) << k;
    }
    // Direction -1 is the inverse without scaling.
    ComplexFft(fre, fim, c, s, 128, -1);
    for (int i = 0; i < 128; ++i) {
        // Forward followed by the unscaled inverse gives 128 times the input, hence the division.
        EXPECT_NEAR(fre[i] / 128, re[i], 1e-4);
        EXPECT_NEAR(fim[i] / 128, im[i], 1e-4);
    }
}

TEST(BrevTables, CoefficientLevelsAreTheSignedReconstructionLevels) {
    // Codeword q of b bits: h = 2^(b - 1); q = h + m is level m, q = h - 1 - m its negation.
    struct Row {
        int maskFlag;
        int fixedLow;
        int bits;
        int q;
        float level;
    };
    const Row rows[] = {
        {0, 0, 1, 1, 0.844312f},  {0, 0, 1, 0, -0.844312f}, {1, 1, 2, 3, 1.263824f},
        {1, 1, 2, 0, -1.263824f}, {0, 1, 3, 4, 0.256728f},  {1, 0, 3, 0, -1.628476f},
        {0, 0, 4, 8, 0.139236f},  {0, 0, 4, 7, -0.139236f}, {0, 0, 4, 15, 2.127081f},
        {1, 1, 5, 31, 5.276007f}, {0, 0, 5, 16, 0.072221f}, {0, 0, 6, 63, 3.253329f},
        {1, 1, 6, 0, -6.228779f}, {0, 1, 6, 32, 0.029722f}, {1, 0, 6, 32, 0.037534f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.bits << " bits, codeword " << r.q);
        // Worked: with 3 bits, q = 0 has h = 4, so m = 3 and the value is minus the last 3-bit
        // level, SmallLevels index 7. With 6 bits, q = 63 has h = 32 and m = 31, which is
        // LargeLevels index 24 + 31 = 55.
        EXPECT_EQ(CodewordLevels.level[r.maskFlag][r.fixedLow][r.bits][r.q], r.level);
    }
    // Row 0, the coefficients without a codeword, holds +0.
    for (int q = 0; q < 64; ++q) {
        // +0 rather than -0 is checked through signbit, since 0.0f == -0.0f.
        EXPECT_EQ(std::signbit(CodewordLevels.level[1][1][0][q]), false);
        EXPECT_EQ(CodewordLevels.level[1][1][0][q], 0.0f);
    }
}

TEST(BrevTables, CoefficientBandFollowsTheBandEdges) {
    // Bands start at 0, 3, 6, 9, 12, 16, ..., 84, 93, ..., 231, 243 and end at 256.
    const std::pair<int, int> rows[] = {{0, 0},   {2, 0},    {3, 1},    {11, 3},
                                        {12, 4},  {15, 4},   {16, 5},   {92, 16},
                                        {93, 17}, {242, 30}, {243, 31}, {255, 31}};
    // Coefficient j is in band b when BandEdges[b] <= j < BandEdges[b + 1], e.g. 92 is the last of
    // band 16 and 93 opens band 17.
    for (const auto& [j, band] : rows) {
        EXPECT_EQ(int{CoefficientBand[j]}, band) << j;
    }
}

TEST(BrevTables, StoredTransformTablesAreWhatTheFormulasGive) {
    // Bit for bit: the decoder's output follows from every value.
    struct Tables {
        float window[512];
        float c128[128];
        float s128[128];
        float c512[128];
        float s512[128];
        float t1[128];
        float t2[128];
        float e1[128];
        float e2[128];
    };
    // The nine arrays hold 1536 floats, 6144 bytes, and are allocated on the heap.
    auto want = std::make_unique<Tables>();
    FillWindow(want->window, 512);
    FillCosSin(want->c128, want->s128, 128, 128);
    FillCosSin(want->c512, want->s512, 128, 512);
    FillInverseTwiddles(want->t1, want->t2);
    FillForwardTwiddles(want->e1, want->e2);
    const TTransformTables& t = TransformTables;
    const auto same = [](const float* a, const float* b, int n) {
        return std::memcmp(a, b, sizeof(float) * n) == 0;
    };
    // memcmp requires identical bits, not merely near values.
    EXPECT_TRUE(same(t.window, want->window, 512));
    EXPECT_TRUE(same(t.c128, want->c128, 128));
    EXPECT_TRUE(same(t.s128, want->s128, 128));
    EXPECT_TRUE(same(t.c512, want->c512, 128));
    EXPECT_TRUE(same(t.s512, want->s512, 128));
    EXPECT_TRUE(same(t.T1, want->t1, 128));
    EXPECT_TRUE(same(t.T2, want->t2, 128));
    EXPECT_TRUE(same(t.E1, want->e1, 128));
    EXPECT_TRUE(same(t.E2, want->e2, 128));
}

TEST(BrevTransform, Fft128IsComplexFftToTheBit) {
    // Ordinary values, values large enough to overflow inside the transform, and infinities and
    // NaNs among them; results equal bit for bit (any NaN matches any NaN).
    std::mt19937 rng(128);
    std::uniform_real_distribution<float> ordinary(-40000.0f, 40000.0f);
    for (int round = 0; round < 40; ++round) {
        TComplex128 in;
        for (int i = 0; i < 128; ++i) {
            // Every fourth round scales by 1e36, which makes most inputs infinite (any magnitude
            // above about 340 overflows). Every fifth round plants an infinity and a NaN. Both
            // directions start from the same input.
            const float scale = round % 4 == 3 ? 1e36f : 1.0f;
            in.re[i] = ordinary(rng) * scale;
            in.im[i] = ordinary(rng) * scale;
        }
        if (round % 5 == 4) {
            in.re[rng() % 128] = INFINITY;
            in.im[rng() % 128] = NAN;
        }
        for (int direction : {+1, -1}) {
            SCOPED_TRACE(testing::Message() << "round " << round << " direction " << direction);
            TComplex128 plain = in;
            ComplexFft(plain.re, plain.im, TransformTables.c128, TransformTables.s128, 128,
                       direction);
            TComplex128 fast;
            Fft128(in, fast, direction);
            for (int k = 0; k < 128; ++k) {
                ASSERT_TRUE(SameBits(fast.re[k], plain.re[k])) << k;
                ASSERT_TRUE(SameBits(fast.im[k], plain.im[k])) << k;
            }
        }
    }
}

TEST(BrevTransform, SamplesOfTheInverseTransformAreItsRoundedValues) {
    // Coefficients from quiet to far past full scale, and a NaN, through two overlapped frames.
    std::mt19937 rng(256);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    float overlapA[128] = {};
    float overlapB[128] = {};
    // overlapA and overlapB carry the 128 overlap values from one scale to the next, so each later
    // frame also checks that both paths update the overlap alike.
    for (const float scale : {3.0f, 300.0f, 30000.0f, 3e6f}) {
        SCOPED_TRACE(scale);
        float X[256];
        for (float& x : X) {
            x = unit(rng) * scale;
        }
        if (scale > 1e6f) {
            // At the largest scale a NaN joins the coefficients, and both paths must still agree
            // sample for sample.
            X[17] = NAN;
        }
        float values[256];
        int16_t samples[256];
        InverseMdct(X, overlapA, values);
        InverseMdctSamples(X, overlapB, samples);
        for (int i = 0; i < 256; ++i) {
            // Each sample of the integer path must equal FloatToSample of the float path's value
            // at the same index.
            ASSERT_EQ(samples[i], FloatToSample(values[i])) << i;
        }
        for (int i = 0; i < 128; ++i) {
            ASSERT_TRUE(SameBits(overlapA[i], overlapB[i])) << i;
        }
    }
}
