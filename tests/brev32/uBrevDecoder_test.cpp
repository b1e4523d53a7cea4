#include "brev32/uBrevDecoder.h"
#include "brev32/uBrevFrame.h"
#include "brev32/uBrevTransform.h"
#include "support/uHex.h"
#include "uBrevTestFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace brev;
using brevtest::TFrameBits;

namespace {

class BrevDecoder : public testing::Test {
protected:
    void SetUp() override {
        m_state = std::make_unique<TDecoderState>();
        ASSERT_EQ(DecoderInit(*m_state, 256, 512, 32), 0);
    }

    // Decodes into a buffer whose guard samples around the 256 must stay untouched.
    int Decode(const std::vector<uint8_t>& bits, std::vector<int16_t>& out) {
        std::vector<int16_t> guarded(260, 0x5A5A);
        const int rc = DecodeFrame(bits.data(), guarded.data() + 2, *m_state);
        EXPECT_EQ(guarded[0], 0x5A5A);
        EXPECT_EQ(guarded[1], 0x5A5A);
        EXPECT_EQ(guarded[258], 0x5A5A);
        EXPECT_EQ(guarded[259], 0x5A5A);
        out.assign(guarded.begin() + 2, guarded.begin() + 258);
        return rc;
    }

    static bool AllZero(const std::vector<int16_t>& s) {
        return std::all_of(s.begin(), s.end(), [](int16_t v) { return v == 0; });
    }

    std::unique_ptr<TDecoderState> m_state;
};

std::vector<uint8_t> BitsOfBlock(const std::vector<uint8_t>& block) {
    std::vector<uint8_t> bits(512);
    BitsFromBlock(block.data(), bits.data());
    return bits;
}

float Pow10(double e) {
    return static_cast<float>(std::pow(10.0, e));
}

} // namespace

TEST_F(BrevDecoder, RefusesOtherSizes) {
    TDecoderState other{};
    EXPECT_EQ(DecoderInit(other, 512, 512, 32), -1);
    EXPECT_EQ(DecoderInit(other, 256, 1024, 32), -1);
    EXPECT_EQ(DecoderInit(other, 256, 512, 16), -1);
}

TEST_F(BrevDecoder, SyncFailureGivesZerosAndTheSyncError) {
    struct Row {
        const char* name;
        std::vector<uint8_t> bits;
    };
    TFrameBits flipped3;
    flipped3.Add("000000001 1 0 0 0");
    TFrameBits flipped8;
    flipped8.Add("000100000 1 0 0 0");
    const Row rows[] = {
        {"zero block", std::vector<uint8_t>(512, 0)},
        {"all ones", std::vector<uint8_t>(512, 1)},
        {"bit 3 clear", flipped3.Frame(1)},
        {"bit 8 clear", flipped8.Frame(2)},
    };
    // A good frame first, so that there is an overlap and gains a bad frame could disturb.
    std::vector<int16_t> out;
    ASSERT_EQ(Decode(brevtest::IntraStep0Frame(40).Frame(7), out), 0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Decode(r.bits, out), kErrSync);
        EXPECT_TRUE(AllZero(out));
        for (int b = 0; b < kBands; ++b) {
            EXPECT_EQ(m_state->bands.prevGain[b], 1.0f);
        }
    }
}

TEST_F(BrevDecoder, FreshDecoderIsSilentUntilTheFirstIntraFrame) {
    std::vector<int16_t> out;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        EXPECT_EQ(Decode(brevtest::DeltaStep0Frame().Frame(seed), out), 0);
        EXPECT_TRUE(AllZero(out));
        EXPECT_EQ(m_state->firstFrame, 1);
    }
    EXPECT_EQ(Decode(brevtest::IntraStep0Frame(40).Frame(11), out), 0);
    EXPECT_FALSE(AllZero(out));
    EXPECT_EQ(m_state->firstFrame, 0);
    EXPECT_EQ(Decode(brevtest::DeltaStep0Frame().Frame(12), out), 0);
    EXPECT_FALSE(AllZero(out));
}

TEST_F(BrevDecoder, FlatFrameGoldenBlock) {
    // Sync, IntraFrame 1, FixedLowBand 0, FlatSpectrum 1, column 0; reference band 5 (00101),
    // level 3 (0000011), band 0 attenuation 15 (1111), band 1 attenuation 0, the rest zero.
    // Bits 0..15 = 0001 0000 1101 0001 -> word 10D1; bits 16..31 = 0100 0001 1111 1000 -> 41F8.
    std::vector<uint8_t> block = Hex("d1 10 f8 41");
    block.resize(64, 0);
    std::vector<int16_t> out;
    ASSERT_EQ(Decode(BitsOfBlock(block), out), 0);
    const TBrevBands& s = m_state->bands;
    EXPECT_EQ(s.intraFrame, 1);
    EXPECT_EQ(s.fixedLowBand, 0);
    EXPECT_EQ(s.flatSpectrum, 1);
    EXPECT_EQ(s.column, 0);
    EXPECT_EQ(s.symbolBits, 136);
    EXPECT_EQ(s.T, 13 + 136);
    EXPECT_EQ(s.budget, 512 - 149);
    const float ref = 20000.0f * Pow10(-0.05703125 * 3);
    EXPECT_FLOAT_EQ(s.gain[5], ref);
    EXPECT_FLOAT_EQ(s.gain[0], ref * Pow10(-0.4375 * 15));
    EXPECT_FLOAT_EQ(s.gain[1], ref);
    EXPECT_FLOAT_EQ(s.gain[31], ref);
    EXPECT_NEAR(s.lg[0], std::log2(ref) - 15 * std::log2(10.0) * 0.4375, 1e-4);
    for (int b = 0; b < kBands; ++b) {
        EXPECT_EQ(s.silent[b], 0);
        EXPECT_EQ(s.mask[b], 1.0f);
        EXPECT_EQ(s.prevGain[b], s.gain[b]);
    }
    // Every coefficient of bands 0..30 is coded in the flat form; band 31 never is.
    int coded = 0;
    for (int j = 0; j < 256; ++j) {
        coded += m_state->bands.B[j];
    }
    EXPECT_EQ(coded, 512 - 149);
    EXPECT_EQ(m_state->pos, 512);
}

TEST_F(BrevDecoder, IntraStepsFollowTheLastBandThatWasNotSilent) {
    // Band 0 level 40; bands 1..4 step 0; band 5 silent (B0 class 1 symbol 16 = 000100111);
    // band 6 step +2 (symbol 9 = 001); bands 7..31 step 0.
    TFrameBits f;
    f.Add(brevtest::kSync).Add("1 0 0 0").Value(40, 7);
    for (int b = 1; b <= 4; ++b) {
        f.Add("10");
    }
    f.Add("000100111").Add("001");
    for (int b = 7; b < 32; ++b) {
        f.Add(brevtest::kB0Step0[brevtest::kB0Class[b]]);
    }
    f.Repeat("0", 30); // no flag for the silent band 5
    std::vector<int16_t> out;
    ASSERT_EQ(Decode(f.Frame(5), out), 0);
    const TBrevBands& s = m_state->bands;
    const float g0 = 20000.0f * Pow10(-0.05703125 * 40);
    EXPECT_FLOAT_EQ(s.gain[4], g0);
    EXPECT_EQ(s.gain[5], 1.0f);
    EXPECT_EQ(s.lg[5], 0.0f);
    EXPECT_EQ(s.silent[5], 1);
    EXPECT_EQ(s.w[5], 0);
    EXPECT_FLOAT_EQ(s.gain[6], g0 * Pow10(0.5));
    EXPECT_NEAR(s.lg[6], std::log2(g0) + 2 * std::log2(10.0) / 4, 1e-4);
    for (int j = BandEdges[5]; j < BandEdges[6]; ++j) {
        EXPECT_EQ(s.B[j], 0) << j;
    }
}

TEST_F(BrevDecoder, EscapeStepsReachMinus15AndPlus16) {
    // Band 1: escape + 0000 (step -15); band 2: escape + 1111 (step +16); both B0 class 1.
    TFrameBits f;
    f.Add(brevtest::kSync).Add("1 0 0 0").Value(20, 7);
    f.Add("0001001101110010 0000").Add("0001001101110010 1111");
    for (int b = 3; b < 32; ++b) {
        f.Add(brevtest::kB0Step0[brevtest::kB0Class[b]]);
    }
    f.Repeat("0", 31);
    std::vector<int16_t> out;
    ASSERT_EQ(Decode(f.Frame(9), out), 0);
    const TBrevBands& s = m_state->bands;
    EXPECT_EQ(s.t[1], 17);
    EXPECT_EQ(s.t[2], 32);
    const float g0 = 20000.0f * Pow10(-0.05703125 * 20);
    EXPECT_FLOAT_EQ(s.gain[1], g0 * Pow10(-15.0 / 4));
    EXPECT_FLOAT_EQ(s.gain[2], s.gain[1] * Pow10(16.0 / 4));
    EXPECT_EQ(s.symbolBits, 7 + 2 * 20 + 4 * 2 + 14 * 2 + 7 * 1 + 4 * 1);
}

TEST_F(BrevDecoder, FixedLowBandPresetsBandsZeroToThree) {
    // FixedLowBand 1 (code set B1): band 1 step 0 (class 1: 0100), band 2 silent (class 2
    // symbol 16: 00001000), bands 3..19 step 0 (class 3: 00), bands 20..31 step 0 (class 0: 00).
    TFrameBits f;
    f.Add(brevtest::kSync).Add("1 1 0 1").Value(30, 7);
    f.Add("0100").Add("00001000").Repeat("00", 17).Repeat("00", 12);
    f.Repeat("0", 30);
    std::vector<int16_t> out;
    ASSERT_EQ(Decode(f.Frame(3), out), 0);
    const TBrevBands& s = m_state->bands;
    EXPECT_EQ(s.fixedLowBand, 1);
    EXPECT_EQ(s.column, 1);
    for (int j = 0; j < 12; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(s.B[j], (j >= 6 && j <= 8) ? 0 : 5);
    }
    EXPECT_EQ(s.presetBits, 15 + 5 * 6);
    const int symbolBits = 7 + 4 + 8 + 2 * 29;
    EXPECT_EQ(s.symbolBits, symbolBits);
    EXPECT_EQ(s.T, 13 + symbolBits + (32 - 1) + 45);
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(s.a[b], -1e20f);
    }
}

TEST_F(BrevDecoder, BandThirtyOneIsNeverCoded) {
    std::vector<int16_t> out;
    ASSERT_EQ(Decode(brevtest::IntraStep0Frame(30).Frame(4), out), 0);
    const TBrevBands& s = m_state->bands;
    EXPECT_EQ(s.silent[31], 0);
    EXPECT_EQ(s.w[31], 0);
    for (int j = 243; j < 256; ++j) {
        EXPECT_EQ(s.B[j], 0) << j;
    }
    // The budget counts a mask flag for band 31 that is never read: one bit stays spare.
    EXPECT_EQ(s.used, s.budget);
    EXPECT_EQ(m_state->pos, 511);
}

TEST_F(BrevDecoder, ReconstructionLevelsOfOneAndFourBitCodewords) {
    // Random codewords over frames of many levels; every 1-bit and 4-bit coefficient must come
    // out as the table level times the band's dequantisation gain, with the codeword's sign.
    int seen1 = 0;
    int seen4 = 0;
    std::vector<int16_t> out;
    for (int level = 0; level < 120; level += 3) {
        // Bands 1..6 rise by 3 steps each (B0 class 1 symbol 10: 00011), the rest fall by one
        // (symbol 6: class 3 10, class 0 000, class 2 001), so the low bands get most bits.
        TFrameBits f;
        f.Add(brevtest::kSync).Add("1 0 0 0").Value(static_cast<uint32_t>(level), 7);
        f.Repeat("00011", 6).Repeat("10", 14).Repeat("000", 7).Repeat("001", 4);
        f.Repeat("0", 31);
        ASSERT_EQ(Decode(f.Frame(100 + level), out), 0);
        const TBrevBands& s = m_state->bands;
        for (int b = 0; b < kBands; ++b) {
            for (int j = BandEdges[b]; j < BandEdges[b + 1]; ++j) {
                const uint16_t q = m_state->Q[j];
                if (s.B[j] == 1) {
                    ++seen1;
                    EXPECT_EQ(m_state->X[j], (q == 1 ? 0.844312f : -0.844312f) * s.g2[b]);
                } else if (s.B[j] == 4 && (q == 7 || q == 8)) {
                    ++seen4;
                    EXPECT_EQ(m_state->X[j], (q == 8 ? 0.139236f : -0.139236f) * s.g2[b]);
                }
            }
        }
    }
    EXPECT_GT(seen1, 0);
    EXPECT_GT(seen4, 0);
}

TEST_F(BrevDecoder, ComplementedCodewordsNegateEveryOutputSample) {
    TDecoderState other{};
    ASSERT_EQ(DecoderInit(other, 256, 512, 32), 0);
    std::vector<std::vector<uint8_t>> frames;
    frames.push_back(brevtest::IntraStep0Frame(60).Frame(21));
    for (uint32_t seed = 22; seed < 30; ++seed) {
        frames.push_back(brevtest::DeltaStep0Frame().Frame(seed));
    }
    std::vector<int16_t> out(256);
    std::vector<int16_t> negated(256);
    int nonZero = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE(f);
        ASSERT_EQ(Decode(frames[f], out), 0);
        std::vector<uint8_t> flipped = frames[f];
        for (int k = m_state->codewordStart; k < m_state->pos; ++k) {
            flipped[k] ^= 1;
        }
        ASSERT_EQ(DecodeFrame(flipped.data(), negated.data(), other), 0);
        EXPECT_EQ(other.codewordStart, m_state->codewordStart);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(negated[i], -out[i]) << i;
            nonZero += out[i] != 0 ? 1 : 0;
        }
    }
    EXPECT_GT(nonZero, 1000);
}

TEST_F(BrevDecoder, BadFrameResetsGainsSoTheNextRelativeFrameStartsFromOne) {
    std::vector<int16_t> out;
    ASSERT_EQ(Decode(brevtest::IntraStep0Frame(10).Frame(1), out), 0);
    EXPECT_NE(m_state->bands.prevGain[0], 1.0f);
    EXPECT_EQ(Decode(std::vector<uint8_t>(512, 0), out), kErrSync);
    ASSERT_EQ(Decode(brevtest::DeltaStep0Frame().Frame(2), out), 0);
    for (int b = 0; b < kBands; ++b) {
        EXPECT_EQ(m_state->bands.gain[b], 1.0f) << b;
    }
}

TEST_F(BrevDecoder, InverseTransformReconstructsAnMdctSignal) {
    // Coefficients from the textbook windowed transform of 512 samples,
    // X[k] = 1/512 sum w[n] x[n] cos(pi/256 (n + 1/2 + 128)(k + 1/2)), w the sine window
    // scaled by sqrt 2; overlap-adding the inverse gives the input back one block later.
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> dist(-20000, 20000);
    const int blocks = 6;
    std::vector<double> x(256 * (blocks + 1), 0.0);
    for (size_t i = 256; i < x.size(); ++i) {
        x[i] = dist(rng);
    }
    double err = 0;
    double sig = 0;
    for (int blk = 0; blk < blocks; ++blk) {
        const double* in = &x[256 * blk];
        for (int k = 0; k < 256; ++k) {
            double sum = 0;
            for (int n = 0; n < 512; ++n) {
                const double w = std::sqrt(2.0) * std::sin((n + 0.5) * M_PI / 512);
                sum += w * in[n] * std::cos(M_PI / 256 * (n + 0.5 + 128) * (k + 0.5));
            }
            m_state->X[k] = static_cast<float>(sum / 512);
        }
        float y[256];
        InverseMdct(m_state->X, m_state->overlap, y);
        if (blk == 0) {
            continue; // the first output still overlaps the zero start
        }
        for (int i = 0; i < 256; ++i) {
            const double want = x[256 * blk + i];
            err += (y[i] - want) * (y[i] - want);
            sig += want * want;
        }
    }
    EXPECT_LT(std::sqrt(err / sig), 1e-5);
}

TEST_F(BrevDecoder, RandomFramesEndWithAKnownResult) {
    std::mt19937 rng(20240601);
    std::vector<int16_t> out;
    int good = 0;
    for (int n = 0; n < 3000; ++n) {
        std::vector<uint8_t> bits(512);
        for (auto& b : bits) {
            b = static_cast<uint8_t>(rng() & 1);
        }
        const std::vector<uint8_t> sync = {0, 0, 0, 1, 0, 0, 0, 0, 1};
        std::copy(sync.begin(), sync.end(), bits.begin());
        const int rc = Decode(bits, out);
        SCOPED_TRACE(n);
        ASSERT_TRUE(rc == 0 || rc == kErrBitsExhausted || rc == kErrBandKind ||
                    rc == kErrBadCodeword);
        good += rc == 0 ? 1 : 0;
        if (rc != 0) {
            EXPECT_TRUE(AllZero(out));
        }
    }
    EXPECT_GT(good, 0);
}

namespace {

// FNV-1a over every frame's result code and samples (low byte first), decoded by one decoder.
uint64_t DecodeDigest(const std::vector<std::vector<uint8_t>>& frames) {
    auto state = std::make_unique<TDecoderState>();
    EXPECT_EQ(DecoderInit(*state, 256, 512, 32), 0);
    uint64_t h = 14695981039346656037u;
    const auto add = [&h](unsigned byte) { h = (h ^ (byte & 0xFFu)) * 1099511628211u; };
    for (const auto& frame : frames) {
        int16_t out[256];
        add(static_cast<unsigned>(DecodeFrame(frame.data(), out, *state)));
        for (const int16_t v : out) {
            add(static_cast<uint16_t>(v));
            add(static_cast<uint16_t>(v) >> 8);
        }
    }
    return h;
}

} // namespace

TEST(BrevDecoderReference, OutputIsTheRecordedReference) {
    // The digests were recorded from the decoder as it stood before it was rearranged for
    // speed: every sample it decodes must stay the same to the bit. Three streams: relative
    // frames with random codewords; random frames (most with the sync word) that take every
    // form, flag and error path; and gains rising two quarter-decades a frame until they pass
    // the float range.
    std::vector<std::vector<uint8_t>> relative{brevtest::IntraStep0Frame(40).Frame(1)};
    for (uint32_t i = 1; i < 200; ++i) {
        relative.push_back(brevtest::DeltaStep0Frame().Frame(1 + i));
    }
    std::mt19937 rng(7);
    std::vector<std::vector<uint8_t>> random;
    for (int n = 0; n < 2000; ++n) {
        std::vector<uint8_t> bits(512);
        for (auto& b : bits) {
            b = static_cast<uint8_t>(rng() & 1);
        }
        if (n % 17 != 0) {
            const std::vector<uint8_t> sync = {0, 0, 0, 1, 0, 0, 0, 0, 1};
            std::copy(sync.begin(), sync.end(), bits.begin());
        }
        random.push_back(bits);
    }
    std::vector<std::vector<uint8_t>> rising{brevtest::IntraStep0Frame(0).Frame(3)};
    const char* stepUp2[4] = {"1101", "010", "1001", "101"}; // A0 symbol 9 by class
    for (uint32_t i = 0; i < 150; ++i) {
        TFrameBits f;
        f.Add(brevtest::kSync).Add(i % 2 != 0 ? "0 0 0 1" : "0 0 0 0");
        for (int b = 0; b < 32; ++b) {
            f.Add(stepUp2[brevtest::kA0Class[b]]);
        }
        f.Repeat("0", 31);
        rising.push_back(f.Frame(300 + i));
    }
    for (uint32_t i = 0; i < 10; ++i) {
        rising.push_back(brevtest::DeltaStep0Frame().Frame(400 + i));
    }
    rising.push_back(brevtest::IntraStep0Frame(20).Frame(5));
    for (uint32_t i = 0; i < 10; ++i) {
        rising.push_back(brevtest::DeltaStep0Frame().Frame(450 + i));
    }
    struct Row {
        const char* name;
        const std::vector<std::vector<uint8_t>>& frames;
        uint64_t digest;
    };
    const Row rows[] = {
        {"relative frames", relative, 0x47bfb389376b97d3u},
        {"random frames", random, 0x90c771c5f35c52f1u},
        {"rising gains", rising, 0xa62543006c74ed3cu},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(DecodeDigest(r.frames), r.digest);
    }
}
