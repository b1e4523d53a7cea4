#include "brev32/uBrevAllocation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace brev;

namespace {

// A frame state with only the listed bands carrying a level (gain 100, mask 1); the others
// silent, as MaskingCurve leaves them.
TBrevBands BandsWith(std::vector<int> active, int budget) {
    TBrevBands s{};
    BandsInit(s);
    BeginFrame(s);
    for (int b = 0; b < kBands; ++b) {
        s.gain[b] = 1.0f;
        s.A[b] = -30000.0f;
        s.mask[b] = 1.0f;
    }
    for (int b : active) {
        s.w[b] = static_cast<int16_t>(BandWidth(b));
        s.gain[b] = 100.0f;
        s.A[b] = 2.0f * std::log2(100.0f);
    }
    s.budget = budget;
    return s;
}

std::vector<int> Bits(const TBrevBands& s, int from, int to) {
    return std::vector<int>(s.B + from, s.B + to);
}

int Total(const TBrevBands& s) {
    int sum = 0;
    for (int j = 0; j < kSamples; ++j) {
        sum += s.B[j];
    }
    return sum;
}

} // namespace

TEST(BrevAllocation, EqualKeysGiveAndTakeAtTheLowerBandFirst) {
    struct Row {
        int budget;
        std::vector<int> bits; // coefficients 0..5 (bands 0 and 1)
    };
    // Both bands fill to 2 bits (12 used); the remaining difference goes to band 0 first.
    const Row rows[] = {
        {10, {1, 1, 2, 2, 2, 2}},
        {14, {3, 3, 2, 2, 2, 2}},
        {12, {2, 2, 2, 2, 2, 2}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.budget);
        TBrevBands s = BandsWith({0, 1}, r.budget);
        ASSERT_EQ(BitAllocation(s), 0);
        EXPECT_EQ(Bits(s, 0, 6), r.bits);
        EXPECT_EQ(s.used, r.budget);
        EXPECT_EQ(Total(s), r.budget);
    }
}

TEST(BrevAllocation, BudgetWithinEightBitsKeepsThePreviousPerBandBits) {
    // Budget 5: the water-filling stops before its first pass. Band 4 keeps the one bit it had
    // in the previous frame (4 used); the last bit goes to the best key, band 0 (lowest index).
    TBrevBands s = BandsWith({0, 1, 2, 3, 4}, 5);
    s.bits[4] = 1;
    ASSERT_EQ(BitAllocation(s), 0);
    EXPECT_EQ(s.bits[4], 1);
    EXPECT_EQ(Bits(s, 12, 16), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(Bits(s, 0, 12), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(s.used, 5);

    // With a budget the water-filling works on, the old bits play no part.
    TBrevBands t = BandsWith({0, 1, 2, 3, 4}, 40);
    t.bits[4] = 6;
    ASSERT_EQ(BitAllocation(t), 0);
    EXPECT_EQ(t.used, 40);
    EXPECT_LT(t.bits[4], 6);
}

TEST(BrevAllocation, NoBitToTakeBackEndsTheFrameAsBad) {
    // Side information that leaves a negative budget and nothing allocated to remove.
    TBrevBands s = BandsWith({0}, -20);
    EXPECT_EQ(BitAllocation(s), kErrBandKind);
    TBrevBands t = BandsWith({0}, -3); // within 8: stops at once, previous bits are all 0
    EXPECT_EQ(BitAllocation(t), kErrBandKind);
}

TEST(BrevAllocation, NoWeightToFillAllocatesNothing) {
    // FixedLowBand with every band from 4 up silent: the water-filling has no weight to divide.
    TBrevBands s = BandsWith({0, 1, 2, 3}, 100);
    s.fixedLowBand = 1;
    ASSERT_EQ(BitAllocation(s), 0);
    EXPECT_EQ(s.used, 0);
    for (int j = BandEdges[4]; j < kSamples; ++j) {
        EXPECT_EQ(s.B[j], 0) << j;
    }
}

TEST(BrevAllocation, SilentBandsNeverReceiveBits) {
    // Band 0 alone can take at most 18 bits; the silent band 1 and band 31 get none even though
    // the budget is larger.
    TBrevBands s = BandsWith({0, 31}, 60);
    s.A[1] = 80.0f; // a loud key on a silent band must not matter
    ASSERT_EQ(BitAllocation(s), 0);
    EXPECT_EQ(Bits(s, 0, 3), (std::vector<int>{6, 6, 6}));
    EXPECT_EQ(Total(s), 18);
    EXPECT_EQ(s.used, 18);
    EXPECT_EQ(s.w[31], 0);
}

TEST(BrevAllocation, BandWiderThanItsWidthIsRefused) {
    TBrevBands s = BandsWith({0}, 100);
    s.w[5] = static_cast<int16_t>(BandWidth(5) + 1);
    EXPECT_EQ(BitAllocation(s), kErrBandKind);
}

TEST(BrevAllocation, MeetsTheBudgetExactly) {
    for (int budget = 20; budget <= 420; budget += 7) {
        SCOPED_TRACE(budget);
        std::vector<int> active;
        for (int b = 0; b < 31; ++b) {
            active.push_back(b);
        }
        TBrevBands s = BandsWith(active, budget);
        for (int b = 0; b < 31; ++b) {
            s.gain[b] = std::pow(10.0f, 4.0f - 0.1f * b);
            s.A[b] = 2.0f * std::log2(s.gain[b]);
        }
        ASSERT_EQ(BitAllocation(s), 0);
        EXPECT_EQ(s.used, budget);
        EXPECT_EQ(Total(s), budget);
        for (int j = 0; j < kSamples; ++j) {
            ASSERT_LE(s.B[j], 6);
            ASSERT_GE(s.B[j], 0);
        }
    }
}

TEST(BrevAllocation, MaskingCurveSpreadsUpAndDown) {
    TBrevBands s{};
    BandsInit(s);
    BeginFrame(s);
    s.w[20] = static_cast<int16_t>(BandWidth(20)); // 10
    s.gain[20] = 10.0f;
    s.lg[20] = std::log2(10.0f);
    MaskingCurve(s);
    const float S = 10.0f * 100.0f * 0.01f; // width x gain^2 x 0.01
    EXPECT_FLOAT_EQ(s.mask[19], S);
    EXPECT_FLOAT_EQ(s.mask[20], S);
    EXPECT_FLOAT_EQ(s.mask[21], S);
    EXPECT_FLOAT_EQ(s.mask[22], S * 0.392557f);
    EXPECT_FLOAT_EQ(s.mask[23], S * 0.392557f * 0.398076f);
    EXPECT_FLOAT_EQ(s.mask[18], S * 0.047316f);
    EXPECT_FLOAT_EQ(s.mask[17], S * 0.047316f * 0.041169f);
    EXPECT_FLOAT_EQ(s.A[20], 2.0f * std::log2(10.0f));
    EXPECT_EQ(s.A[3], -30000.0f);

    // With every band silent nothing spreads: an exact 0 counts as 1.0 (bands 0..30).
    TBrevBands silent{};
    BandsInit(silent);
    BeginFrame(silent);
    MaskingCurve(silent);
    for (int b = 0; b < kBands - 1; ++b) {
        EXPECT_EQ(silent.mask[b], 1.0f) << b;
    }
}

TEST(BrevAllocation, PairCodeLengths) {
    struct Row {
        std::vector<int16_t> flags;
        int bits;
    };
    const Row rows[] = {
        {{1, 1}, 1}, {{0, 1}, 2}, {{1, 0}, 3}, {{0, 0}, 3}, {{1, 1, 1}, 2}, {{0, 0, 0, 1, 1}, 6},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(PairCodeBits(r.flags.data(), static_cast<int>(r.flags.size())), r.bits);
    }
}

TEST(BrevAllocation, LeftOutCoefficientsRescaleTheGainAndFreeTheirBits) {
    TBrevBands s = BandsWith({0, 1, 2, 3, 4, 5, 6, 7}, 150);
    ASSERT_EQ(BitAllocation(s), 0);
    // Band 4 (coefficients 12..15) leaves out two coefficients, coded with 4 plain flag bits.
    s.maskFlag[4] = 1;
    PairModes(s);
    const int before = s.B[12] + s.B[13];
    ASSERT_GT(before, 0);
    s.P[12] = s.P[13] = 1;
    s.posBits[4] = 4;
    ApplyPositions(s);
    EXPECT_EQ(s.ones[4], 2);
    EXPECT_EQ(s.B[12], 0);
    EXPECT_EQ(s.B[13], 0);
    EXPECT_FLOAT_EQ(s.g2[4], 100.0f * (2.0f / std::sqrt(2.0f)));
    EXPECT_EQ(s.g2[3], 100.0f);
    // The freed bits less the flag bits went back to coefficients that are still coded.
    EXPECT_EQ(Total(s), 150 - 4);
}

TEST(BrevAllocation, ClampRoundRoundsHalvesAwayFromZeroWithinItsRange) {
    struct Row {
        float v;
        int lo;
        int hi;
        int want;
    };
    const Row rows[] = {
        {0.0f, 0, 6, 0},
        {0.49999997f, 0, 6, 0},
        {0.5f, 0, 6, 1},
        {2.5f, 0, 6, 3},
        {5.4999995f, 0, 6, 5},
        {5.5f, 0, 6, 6},
        {6.0f, 0, 6, 6},
        {1e30f, 0, 6, 6},
        {-0.1f, 0, 6, 0},
        {-1e30f, 0, 6, 0},
        {-0.5f, -7, 8, -1},
        {-0.49999997f, -7, 8, 0},
        {-2.5f, -7, 8, -3},
        {-6.5f, -7, 8, -7},
        {-7.6f, -7, 8, -7},
        {7.5f, -7, 8, 8},
        {-32767.5f, -32768, 32767, -32768},
        {32766.5f, -32768, 32767, 32767},
        {32766.49f, -32768, 32767, 32766},
        {INFINITY, -63, 1000, 1000},
        {-INFINITY, -63, 1000, -63},
        {NAN, -63, 1000, -63},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.v << " in " << r.lo << ".." << r.hi);
        EXPECT_EQ(ClampRound(r.v, r.lo, r.hi), r.want);
    }
}

TEST(BrevAllocation, GainStepsAreCorrectlyRoundedPowersOfTen) {
    // Quarter-decade steps -15..16 (and one past them), and the flat form's attenuation of
    // 0.4375 decades per step 0..15, each the float nearest the exact power.
    for (int d = -15; d <= 17; ++d) {
        SCOPED_TRACE(d);
        EXPECT_EQ(StepGain(1.0f, d), static_cast<float>(std::pow(10.0L, d / 4.0L)));
    }
    TBrevBands s{};
    BandsInit(s);
    BeginFrame(s);
    s.flatSpectrum = 1;
    s.t[0] = 31; // the reference band: the last, so that bands 0..15 take steps 0..15
    s.t[1] = 0;  // level 0: a reference gain of 20000
    for (int k = 2; k <= kBands; ++k) {
        s.t[k] = static_cast<int16_t>((k - 2) % 16);
    }
    BandGains(s);
    for (int b = 0; b < 16; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(s.gain[b], 20000.0f * static_cast<float>(std::pow(10.0L, -0.4375L * b)));
    }
}
