/*
 * Tests the encoder by running it beside a decoder on the same stream of 256-sample blocks and
 * checking transforms, quantizer choices, frame kinds and flags, exact frame bits, the unused tail
 * and reconstruction quality. TCoderPair owns one fresh encoder and one fresh decoder; each Step
 * encodes a block to 32 words, expands them to 512 bits, decodes those bits, and asserts that both
 * sides chose the same per-coefficient bit counts and codewords and walked the same number of
 * bits. Both states carry history from frame to frame, so a pair must be stepped in stream order.
 * Tests that need only one side, or several independent encoders, build their states directly.
 */
#include "brev32/uBrevDecoder.h"
#include "brev32/uBrevEncoder.h"
#include "brev32/uBrevFrame.h"
#include "brev32/uBrevTransform.h"
#include "uBrevSignals.h"
#include "uBrevTestFrames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace brev;

namespace {

// Each pair owns its own encoder and decoder, so rows and tests that build a new pair start from
// an untouched stream.
struct TCoderPair {
    TCoderPair() {
        EXPECT_EQ(EncoderInit(*enc, 256, 512, 32), 0);
        EXPECT_EQ(DecoderInit(*dec, 256, 512, 32), 0);
    }
    // Encodes one block and decodes it again; the decoder must agree with the encoder on every
    // coefficient's bits and codeword.
    int Step(const int16_t* in, int16_t* out, std::vector<uint8_t>* frameBits = nullptr) {
        // 32 words of 16 bits hold one 512-bit frame.
        uint16_t words[32];
        const int rc = EncodeFrame(in, words, *enc);
        uint8_t bits[512];
        // The decoder reads one bit per byte, so the words are expanded to 512 entries of 0 or 1
        // before decoding.
        BitsFromWords(words, bits);
        if (frameBits != nullptr) {
            frameBits->assign(bits, bits + 512);
        }
        // The decoder must accept every frame the encoder writes with result 0, even when
        // EncodeFrame itself returns a nonzero code such as kCheckLength.
        EXPECT_EQ(DecodeFrame(bits, out, *dec), 0);
        for (int j = 0; j < 256; ++j) {
            EXPECT_EQ(enc->bands.B[j], dec->bands.B[j]) << j;
            EXPECT_EQ(enc->Q[j], dec->Q[j]) << j;
        }
        // The encoder's written-bit count must equal the decoder's final read position; a
        // difference means the two sides parsed a different layout.
        EXPECT_EQ(enc->bitsWritten, dec->pos);
        return rc;
    }
    std::unique_ptr<TEncoderState> enc = std::make_unique<TEncoderState>();
    std::unique_ptr<TDecoderState> dec = std::make_unique<TDecoderState>();
};

// Renders bits [from, from + count) as '0' and '1' so a mismatch shows the differing bit pattern
// in the failure message.
std::string BitText(const std::vector<uint8_t>& bits, int from, int count) {
    std::string s;
    for (int i = from; i < from + count; ++i) {
        s += bits[i] != 0 ? '1' : '0';
    }
    return s;
}

} // namespace

TEST(BrevEncoder, RefusesOtherSizes) {
    auto enc = std::make_unique<TEncoderState>();
    EXPECT_EQ(EncoderInit(*enc, 128, 512, 32), -1);
    // A word count of 31 is refused just as a block size of 128 is; only 256, 512 and 32 are
    // accepted.
    EXPECT_EQ(EncoderInit(*enc, 256, 512, 31), -1);
}

TEST(BrevEncoder, ForwardTransformIsTheWindowedCosineTransform) {
    auto enc = std::make_unique<TEncoderState>();
    ASSERT_EQ(EncoderInit(*enc, 256, 512, 32), 0);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-30000, 30000);
    for (float& v : enc->x) {
        v = dist(rng);
    }
    float X[256];
    ForwardMdct(enc->x, X);
    // Every fifth coefficient (0, 5, ..., 255) is compared against the direct sum; the tolerance
    // is 2e-3 absolute plus 1e-5 relative to allow float rounding.
    for (int k = 0; k < 256; k += 5) {
        double sum = 0;
        for (int n = 0; n < 512; ++n) {
            const double w = std::sqrt(2.0) * std::sin((n + 0.5) * M_PI / 512);
            sum += w * enc->x[n] * std::cos(M_PI / 256 * (n + 0.5 + 128) * (k + 0.5));
        }
        EXPECT_NEAR(X[k], sum / 512, 2e-3 + std::abs(sum / 512) * 1e-5) << k;
    }
}

TEST(BrevEncoder, TransformPairReconstructsItsInput) {
    auto enc = std::make_unique<TEncoderState>();
    auto dec = std::make_unique<TDecoderState>();
    ASSERT_EQ(EncoderInit(*enc, 256, 512, 32), 0);
    ASSERT_EQ(DecoderInit(*dec, 256, 512, 32), 0);
    const auto in = brevtest::SpeechLike(16000, 256 * 8, 9);
    double err = 0;
    double sig = 0;
    for (int blk = 0; blk < 8; ++blk) {
        // Shifts the newest half of the 512-sample window down and appends the next block, so the
        // window always holds the last two input blocks.
        std::copy(enc->x + 256, enc->x + 512, enc->x);
        for (int i = 0; i < 256; ++i) {
            enc->x[256 + i] = in[256 * blk + i];
        }
        ForwardMdct(enc->x, dec->X);
        float y[256];
        InverseMdct(dec->X, dec->overlap, y);
        for (int i = 0; blk > 0 && i < 256; ++i) {
            // Overlap-add completes a block only one step later, so output of block blk is
            // compared with input block blk - 1; block 0 is skipped because its overlap starts
            // from zeros.
            const double want = in[256 * (blk - 1) + i]; // one block later
            err += (y[i] - want) * (y[i] - want);
            sig += want * want;
        }
    }
    EXPECT_LT(std::sqrt(err / sig), 1e-5);
}

TEST(BrevEncoder, QuantizerPicksTheNearestLevelAndTheSmallerOnATie) {
    // Two bits, no mask flag, FixedLowBand 0: magnitudes 0.473583 and 1.448354.
    const float mid = 0.5f * (0.473583f + 1.448354f);
    struct Row {
        float x;
        int bits;
        float g2;
        uint16_t q;
    };
    const Row rows[] = {
        {0.0f, 2, 1.0f, 2},
        {mid, 2, 1.0f, 2},
        {std::nextafter(mid, 2.0f), 2, 1.0f, 3},
        {-mid, 2, 1.0f, 1},
        {-std::nextafter(mid, 2.0f), 2, 1.0f, 0},
        {9.0f, 2, 10.0f, 2},
        {100.0f, 2, 10.0f, 3},
        {5.0f, 1, 1.0f, 1},
        {-5.0f, 1, 1.0f, 0},
        {0.0f, 1, 1.0f, 1},
        // Four bits: levels 0.139236 .. 2.127081; far above the last level takes the last.
        {1e9f, 4, 1.0f, 15},
        {-1e9f, 4, 1.0f, 0},
        {0.14f, 4, 1.0f, 8},
        {-0.14f, 4, 1.0f, 7},
        // Six bits take the 6-bit levels (index 24..55): 0.037534 is the smallest.
        {0.03f, 6, 1.0f, 32},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.x << " with " << r.bits << " bits");
        // The input is scaled by g2 before the nearest level is chosen: 9 / 10 = 0.9 lies below
        // mid (about 0.961) and gives codeword 2, while 100 / 10 = 10 gives 3.
        EXPECT_EQ(QuantizeCoeff(r.x, r.bits, r.g2, 0, 0), r.q);
    }
}

TEST(BrevEncoder, SilenceStartsWithAnAbsoluteFrameWrittenByTheRules) {
    TCoderPair p;
    const std::vector<int16_t> zeros(256, 0);
    std::vector<int16_t> out(256);
    std::vector<uint8_t> bits;
    EXPECT_EQ(p.Step(zeros.data(), out.data(), &bits), 0);
    // Every coefficient is 0: level 0, so not flat, allocation offset -10 (column 1); no
    // coefficient above its threshold of 0, so nothing masked; band levels 2^-39.86, far below
    // band 0's lowest level 127: steps -15 (escape + 0000), -15, -6 (symbol 1), then 0.
    brevtest::TFrameBits want;
    // After the sync: IntraFrame 1, FixedLowBand 0, FlatSpectrum 0, column 1, then the 7-bit level
    // 127.
    want.Add(brevtest::kSync).Add("1 0 0 1").Add("1111111");
    // Bands 1 and 2 use the escape with step -15 each; band 3 takes symbol 1 (step -6).
    want.Add("0001001101110010 0000").Add("0001001101110010 0000").Add("0001001101111");
    // Step 0 for bands 4..31 grouped by the code length of their class (3, 14, 7 and 4 bands),
    // then 31 mask flags of 0.
    want.Repeat("10", 3).Repeat("11", 14).Repeat("1", 7).Repeat("1", 4);
    want.Repeat("0", 31);
    // Only the first Size() bits are compared; the rest of the frame is not specified here.
    const std::vector<uint8_t> prefix = want.ZeroPadded();
    EXPECT_EQ(BitText(bits, 0, want.Size()), BitText(prefix, 0, want.Size()));
    for (int16_t v : out) {
        ASSERT_EQ(v, 0);
    }
    EXPECT_EQ(p.enc->level, 0);
    // Forty further silent frames must keep decoding to all-zero samples.
    for (int i = 0; i < 40; ++i) {
        p.Step(zeros.data(), out.data());
        for (int16_t v : out) {
            ASSERT_EQ(v, 0);
        }
    }
}

TEST(BrevEncoder, EveryStreamStartsWithAnAbsoluteFrame) {
    struct Row {
        const char* name;
        std::vector<int16_t> signal;
    };
    const Row rows[] = {
        {"silence", std::vector<int16_t>(256, 0)},
        {"tone", brevtest::Tone(16000, 1000, 10000, 256)},
        {"speech", brevtest::SpeechLike(16000, 256)},
        {"steady noise after start", brevtest::SpeechLike(8000, 256, 4)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TCoderPair p;
        std::vector<int16_t> out(256);
        std::vector<uint8_t> bits;
        p.Step(r.signal.data(), out.data(), &bits);
        // Bit 9 is the first bit after the 9-bit sync word, the IntraFrame flag; after it the
        // decoder clears firstFrame and stops muting.
        EXPECT_EQ(bits[9], 1); // IntraFrame
        EXPECT_EQ(p.dec->firstFrame, 0);
    }
}

TEST(BrevEncoder, AfterFiftyOneRelativeFramesTheNextIsAbsolute) {
    // A steady low-passed noise: relative levels are cheaper than absolute ones every frame.
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, 3000);
    std::vector<int16_t> in(256 * 120);
    double y = 0;
    for (auto& v : in) {
        // A first-order low-pass (y = 0.9 y + noise) clamped to the 16-bit range, steady enough
        // that relative frames win on cost.
        y = 0.9 * y + noise(rng);
        v = static_cast<int16_t>(std::clamp(y, -32000.0, 32000.0));
    }
    TCoderPair p;
    std::vector<int16_t> out(256);
    std::string kinds;
    for (size_t k = 0; k < in.size() / 256; ++k) {
        p.Step(&in[256 * k], out.data());
        ASSERT_EQ(p.enc->bands.flatSpectrum, 0);
        kinds += p.enc->bands.intraFrame != 0 ? 'I' : 'd';
    }
    // Frame 0 is absolute, frames 1..51 relative, and frame 52 absolute again.
    EXPECT_EQ(kinds.substr(0, 53), "I" + std::string(51, 'd') + "I");
    // An absolute frame may come earlier when it is cheaper, never later.
    EXPECT_EQ(kinds.find(std::string(52, 'd')), std::string::npos) << kinds;
}

TEST(BrevEncoder, LoudLowPitchedSignalSetsFixedLowBand) {
    struct Row {
        const char* name;
        std::vector<int16_t> signal;
        int fixedLowBand;
    };
    std::mt19937 rng(8);
    std::uniform_int_distribution<int> white(-20000, 20000);
    std::vector<int16_t> noise(256 * 4);
    for (auto& v : noise) {
        v = static_cast<int16_t>(white(rng));
    }
    const Row rows[] = {
        {"100 Hz loud", brevtest::Tone(16000, 100, 20000, 256 * 4), 1},
        {"100 Hz quiet (power below 10000)", brevtest::Tone(16000, 100, 100, 256 * 4), 0},
        {"3 kHz (too many sign changes)", brevtest::Tone(16000, 3000, 20000, 256 * 4), 0},
        {"white noise", noise, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TCoderPair p;
        std::vector<int16_t> out(256);
        // Four blocks are encoded before the flag is read, so the decision reflects a settled
        // signal.
        for (int k = 0; k < 4; ++k) {
            p.Step(&r.signal[256 * k], out.data());
        }
        EXPECT_EQ(p.enc->bands.fixedLowBand, r.fixedLowBand);
    }
}

TEST(BrevEncoder, CoefficientZeroIsNeverMaskedSoBandZeroIsNeverSilent) {
    TCoderPair p;
    const auto in = brevtest::SpeechLike(8000, 256 * 40, 6);
    std::vector<int16_t> out(256);
    for (size_t k = 0; k < in.size() / 256; ++k) {
        p.Step(&in[256 * k], out.data());
        // Checked on each of 40 frames of an 8 kHz speech-like signal, not only at the start.
        EXPECT_EQ(p.enc->masked[0], 0);
        EXPECT_NE(p.enc->bands.w[0], 0);
        EXPECT_NE(p.enc->bands.t[0], 16);
    }
}

TEST(BrevEncoder, SteadyToneTurnsToFlatFrames) {
    TCoderPair p;
    const auto in = brevtest::Tone(16000, 440, 8000, 256 * 40);
    std::vector<int16_t> out(256);
    std::string kinds;
    for (size_t k = 0; k < in.size() / 256; ++k) {
        EXPECT_EQ(p.Step(&in[256 * k], out.data()), 0);
        kinds += p.enc->bands.flatSpectrum != 0 ? 'F' : '-';
        if (p.enc->bands.flatSpectrum != 0) {
            // A flat frame is chosen only when the tracked level is below -60, and it always uses
            // column 0.
            EXPECT_LT(p.enc->tracked, -60);
            EXPECT_EQ(p.enc->bands.column, 0);
        }
    }
    // The tracked level needs a few frames to fall below -60; from then on it stays flat.
    EXPECT_EQ(kinds.substr(20), std::string(20, 'F')) << kinds;
}

TEST(BrevEncoder, StreamsShareNoState) {
    const auto a = brevtest::SpeechLike(16000, 256 * 10, 1);
    const auto b = brevtest::Tone(16000, 700, 9000, 256 * 10);
    auto alone = std::make_unique<TEncoderState>();
    auto first = std::make_unique<TEncoderState>();
    auto second = std::make_unique<TEncoderState>();
    ASSERT_EQ(EncoderInit(*alone, 256, 512, 32), 0);
    ASSERT_EQ(EncoderInit(*first, 256, 512, 32), 0);
    // alone and first receive identical input; second starts at frame 4 with a different signal,
    // and first's words must still match alone's frame by frame.
    for (int k = 0; k < 10; ++k) {
        if (k == 4) {
            ASSERT_EQ(EncoderInit(*second, 256, 512, 32), 0); // a second stream opens
        }
        uint16_t w1[32];
        uint16_t w2[32];
        uint16_t w3[32];
        EncodeFrame(&a[256 * k], w1, *alone);
        EncodeFrame(&a[256 * k], w2, *first);
        if (k >= 4) {
            EncodeFrame(&b[256 * k], w3, *second);
        }
        ASSERT_EQ(std::vector<uint16_t>(w1, w1 + 32), std::vector<uint16_t>(w2, w2 + 32)) << k;
    }
}

TEST(BrevEncoder, RoundTripKeepsTheSignal) {
    struct Row {
        const char* name;
        std::vector<int16_t> signal;
        double minSnrDb;
    };
    const Row rows[] = {
        {"tone 440 Hz at 16 kHz", brevtest::Tone(16000, 440, 8000, 32000), 25.0},
        {"speech-like at 16 kHz", brevtest::SpeechLike(16000, 32000), 17.0},
        {"speech-like at 8 kHz", brevtest::SpeechLike(8000, 16000), 11.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TCoderPair p;
        std::vector<int16_t> out(r.signal.size());
        for (size_t k = 0; k < r.signal.size() / 256; ++k) {
            p.Step(&r.signal[256 * k], &out[256 * k]);
        }
        double err = 0;
        double sig = 0;
        // Starts at sample 512, skipping the first two output blocks, and compares each sample
        // with the input one block earlier (i - 256).
        for (size_t i = 512; i < out.size(); ++i) {
            const double want = r.signal[i - 256];
            err += (out[i] - want) * (out[i] - want);
            sig += want * want;
        }
        // The minimum SNR in decibels differs by row: 25 for the tone, 17 and 11 for the
        // speech-like signals.
        EXPECT_GT(10 * std::log10(sig / err), r.minSnrDb);
    }
}

TEST(BrevEncoder, UnusedTailBitsAreZero) {
    TCoderPair p;
    const auto in = brevtest::Tone(8000, 1000, 10000, 256 * 30);
    std::vector<int16_t> out(256);
    std::vector<uint8_t> bits;
    int shortFrames = 0;
    for (size_t k = 0; k < in.size() / 256; ++k) {
        const int rc = p.Step(&in[256 * k], out.data(), &bits);
        ASSERT_LE(p.enc->bitsWritten, 512);
        // Every bit past the last one written must be 0.
        for (int i = p.enc->bitsWritten; i < 512; ++i) {
            ASSERT_EQ(bits[i], 0) << i;
        }
        // A frame ending at bit 511 is not counted as short, since one bit may stay spare; below
        // that the encoder must report kCheckLength.
        if (p.enc->bitsWritten < 511) {
            ++shortFrames;
            EXPECT_EQ(rc, kCheckLength);
        }
    }
    // The tone must produce at least one short frame, so the check above actually runs.
    EXPECT_GT(shortFrames, 0);
}
