/*
 * Encodes one block of 256 new samples into a 512-bit frame of 32 words, the counterpart of the
 * decoder. EncodeFrame slides the samples into a 512-sample window and transforms it. It then
 * picks the flat or masked form from a smoothed flatness level, measures band levels against its
 * own masking threshold and picks relative or absolute level symbols. It runs the shared
 * allocation steps, quantises the coded coefficients and writes header, side information, mask
 * flags, positions and codewords in the order the decoder reads them. Across frames it carries the
 * sample window, the tracked flatness, the count of relative frames, the last IntraFrame bit and a
 * frame counter.
 */
#include "brev32/uBrevEncoder.h"

#include "brev32/uBrevFrame.h"
#include "brev32/uBrevTransform.h"

#include <cmath>
#include <cstring>

namespace brev {

namespace {

constexpr float kLog2Of10 = 3.32192809f;
constexpr float kStepLog = kLog2Of10 / 4.0f;         // one quarter-decade step in log2
constexpr float kLevelLog = kLog2Of10 * 0.05703125f; // one step of the 7-bit level
constexpr float kFlatLog = kLog2Of10 * 0.4375f;      // one step of the flat attenuation
constexpr float kLog2Of20000 = 14.28771f;
// A run of relative frames is cut here: once 51 have gone by in a row, the next masked-form frame
// is forced to be absolute.
constexpr int kMaxDeltaFrames = 51;

// Four ranges of 76, 45, 74 and 61 coefficients: a range's product of frexp mantissas, each in
// 0.5..1, stays at or above 2^-76, where a product over all 256 could underflow.
constexpr int kRanges[5] = {0, 76, 121, 195, 256};

// 10 x log10 of geometric over arithmetic mean power of the coefficients, in whole dB.
int FlatnessLevel(const float* X) {
    float energySum = 0.0f;
    float logSum = 0.0f;
    for (int r = 0; r < 4; ++r) {
        float energy = 0.0f;
        float product = 1.0f;
        int exponents = 0;
        for (int j = kRanges[r]; j < kRanges[r + 1]; ++j) {
            energy += X[j] * X[j];
            int e = 0;
            const float m = std::frexp(std::fabs(X[j]), &e);
            product *= m;
            exponents += e;
        }
        // A range with no energy adds -32767, which drives the result down to the -63 clamp.
        float g = -32767.0f;
        if (energy != 0.0f) {
            // A zero coefficient makes its mantissa, and so the product, 0; the log is floored at
            // -30 for that case.
            const float lp = product < 1.0e-30f ? -30.0f : std::log10(product);
            g = 20.0f * (lp + static_cast<float>(exponents) * 0.30103f);
        }
        energySum += energy;
        logSum += g;
    }
    const float am = energySum / 256.0f;
    if (am == 0.0f) {
        return 0;
    }
    const float gm = logSum / 256.0f;
    // Sums of 20 log10 |X| over the ranges equal sums of 10 log10 X^2, so gm is the log of the
    // geometric mean power; equal magnitudes everywhere give 0, and a peaky spectrum gives a
    // negative level.
    return ClampRound(gm - 10.0f * std::log10(am), -63, 1000);
}

// The encoder's own masking threshold per coefficient; marks the coefficients below it and
// gives each band its weight (0 when every coefficient is masked).
void MaskCoefficients(TEncoderState& st, const float* X, int16_t* weight) {
    for (int j = 0; j < kSamples; ++j) {
        st.P[j] = X[j] * X[j];
    }
    std::memset(st.C1, 0, sizeof(st.C1));
    std::memset(st.C2, 0, sizeof(st.C2));
    std::memset(st.M, 0, sizeof(st.M));
    // Each coefficient adds 1% of its power to M from its lower to its upper reach, skipping
    // itself and its two neighbours on each side; C1 and C2 store the same share at the reach's
    // ends to seed the decaying tails below.
    for (int b = 0; b < kBands; ++b) {
        for (int j = BandEdges[b]; j < BandEdges[b + 1]; ++j) {
            const float h = 0.01f * st.P[j];
            const int lo = j - EncLowerReach[b] < 0 ? 0 : j - EncLowerReach[b];
            const int hi = j + EncUpperReach[b] > 255 ? 255 : j + EncUpperReach[b];
            // Coefficients 0 to 3 spread upward only.
            if (j >= 4) {
                for (int i = lo; i <= j - 3; ++i) {
                    st.M[i] += h;
                }
            }
            for (int i = j + 3; i <= hi; ++i) {
                st.M[i] += h;
            }
            st.C1[hi] += h;
            st.C2[lo] += h;
        }
    }
    float c = 0.0f;
    for (int b = 0; b < kBands; ++b) {
        const int start = BandEdges[b] < 1 ? 1 : BandEdges[b];
        for (int j = start; j < BandEdges[b + 1]; ++j) {
            // The tail past an upper reach starts at the next coefficient and shrinks by the
            // band's decay factor per coefficient; the pass starts at 1 because it reads C1[j -
            // 1].
            c = (st.C1[j - 1] + c) * EncDecay[b];
            st.M[j] += c;
        }
    }
    c = 0.0f;
    for (int b = kBands - 1; b >= 0; --b) {
        // The downward tail decays by the cube of the band's factor per coefficient and stops at
        // 254 because it reads C2[j + 1].
        const float decay = EncDecay[b] * EncDecay[b] * EncDecay[b];
        const int last = BandEdges[b + 1] - 1 > 254 ? 254 : BandEdges[b + 1] - 1;
        for (int j = last; j >= BandEdges[b]; --j) {
            c = (st.C2[j + 1] + c) * decay;
            st.M[j] += c;
        }
    }
    st.silentCount = 0;
    for (int b = 0; b < kBands; ++b) {
        bool all = true;
        for (int j = BandEdges[b]; j < BandEdges[b + 1]; ++j) {
            // Coefficient 0 is never marked, so band 0 always keeps its weight.
            st.masked[j] = static_cast<int16_t>(j >= 1 && st.M[j] > st.P[j]);
            all = all && st.masked[j] != 0;
        }
        weight[b] = static_cast<int16_t>(all ? 0 : BandWidth(b));
        st.silentCount = static_cast<int16_t>(st.silentCount + (all ? 1 : 0));
    }
}

// A loud, low-pitched block: strong lag-one correlation and few sign changes.
int ChooseFixedLowBand(const float* x) {
    double power = 0;
    for (int n = 0; n < 2 * kSamples; ++n) {
        power += static_cast<double>(x[n]) * x[n];
    }
    power /= 2 * kSamples;
    // A silent window has no correlation to measure; this also keeps the division by power below
    // from being a division by zero.
    if (!(power > 0)) {
        return 0;
    }
    double corr = 0;
    int changes = 0;
    for (int n = 0; n + 1 < 2 * kSamples; ++n) {
        const double prod = static_cast<double>(x[n]) * x[n + 1];
        corr += prod;
        changes += prod < 0 ? 1 : 0;
    }
    corr /= 2 * kSamples;
    // Example: a window with RMS 100 has power 10000, just enough; it also needs normalised
    // lag-one correlation of at least 0.6 and at most 100 sign changes between neighbours over the
    // 512 samples.
    return (power >= 10000.0 && corr / power >= 0.6 && changes <= 100) ? 1 : 0;
}

// log2 of the RMS of each band's coefficients over its weight (-12 for a silent band).
void BandLevels(const float* X, const int16_t* weight, float* lv) {
    for (int b = 0; b < kBands; ++b) {
        lv[b] = -12.0f;
        if (weight[b] != 0) {
            float energy = 0.0f;
            for (int j = BandEdges[b]; j < BandEdges[b + 1]; ++j) {
                energy += X[j] * X[j];
            }
            // The small term keeps the log finite for an all-zero band: it then gives about -39.9.
            lv[b] = 0.5f * std::log2(energy / static_cast<float>(weight[b]) + 1.0e-24f);
        }
    }
}

int LevelOf(float lv) {
    // Larger levels are quieter: lv equal to log2 20000 gives 0, and one level step is about 0.189
    // in log2, so an lv 1.89 lower gives level 10.
    return ClampRound((kLog2Of20000 - lv) / kLevelLog, 0, 127);
}

// Steps -7..8 map to 0..15, steps -15..-8 to 17..24 and steps 9..16 to 25..32.
int IntraSymbol(int step) {
    if (step >= -7 && step <= 8) {
        return step + 7;
    }
    return step < -7 ? step + 32 : step + 16;
}

// Band levels in the flat form; t and symbolBits of s.
void FlatSymbols(TBrevBands& s, const float* lv) {
    int r = 0;
    for (int b = 1; b < kBands; ++b) {
        // Strict comparison keeps the lowest-numbered band among equally loud ones as the
        // reference.
        if (lv[b] > lv[r]) {
            r = b;
        }
    }
    const int level = LevelOf(lv[r]);
    // The attenuations are measured from the level as quantised, which is what the decoder
    // rebuilds, not from lv[r].
    const float refLg = std::log2(LevelGain(level));
    s.t[0] = static_cast<int16_t>(r);
    s.t[1] = static_cast<int16_t>(level);
    int k = 2;
    for (int b = 0; b < kBands; ++b) {
        if (b != r) {
            s.t[k++] = static_cast<int16_t>(ClampRound((refLg - lv[b]) / kFlatLog, 0, 15));
        }
    }
    // 5 + 7 + 4 x 31 = 136 bits.
    s.symbolBits = 5 + 7 + 4 * (kBands - 1);
}

// Symbols of the relative form into t; returns their bits.
int DeltaSymbols(const TBrevBands& s, const float* lv, const int16_t* weight, int16_t* t) {
    const TCodeSet set = DeltaSet(s);
    int bits = 0;
    for (int b = 0; b < kBands; ++b) {
        int symbol = kSilentSymbol;
        if (weight[b] != 0) {
            // The step is taken from lg, the levels carried from the previous frame, so a step of
            // 0 keeps the band's level; it maps to symbol 7.
            symbol = ClampRound((lv[b] - s.lg[b]) / kStepLog, -7, 8) + 7;
        }
        t[b] = static_cast<int16_t>(symbol);
        bits += BandSymbolBits(set, b, symbol);
    }
    return bits;
}

// Symbols of the absolute form into t, following the running level as the decoder rebuilds
// it; returns their bits.
int IntraSymbols(const TBrevBands& s, const float* lv, const int16_t* weight, int16_t* t) {
    const TCodeSet set = IntraSet(s);
    const int level = LevelOf(lv[0]);
    t[0] = static_cast<int16_t>(level);
    float d = std::log2(LevelGain(level));
    int bits = 7;
    for (int b = 1; b < kBands; ++b) {
        int symbol = kSilentSymbol;
        if (weight[b] != 0) {
            const int step = ClampRound((lv[b] - d) / kStepLog, -15, 16);
            // The next band is stepped from the quantised running level, so rounding errors do not
            // add up along the bands; silent bands leave it unchanged.
            d = StepLg(d, step);
            symbol = IntraSymbol(step);
        }
        t[b] = static_cast<int16_t>(symbol);
        bits += BandSymbolBits(set, b, symbol);
    }
    return bits;
}

// Mask flags and position flags: a band leaves out its masked coefficients only when that
// saves at least the bits of its position code.
void ChooseMaskFlags(TEncoderState& st) {
    TBrevBands& s = st.bands;
    for (int b = 0; b < kBands; ++b) {
        if (!HasMaskFlag(s, b) || s.w[b] == 0) {
            continue;
        }
        const int width = BandWidth(b);
        int bandBits = 0;
        int saved = 0;
        for (int j = BandEdges[b]; j < BandEdges[b + 1]; ++j) {
            bandBits += s.B[j];
            saved += st.masked[j] != 0 ? s.B[j] : 0;
        }
        // Example: width 8 with 12 or more bits codes one flag per coefficient, 8 bits; with 1 to
        // 11 bits it takes the pair code length; a band without bits never gets a flag.
        const int limit = (3 * width) / 2;
        int codeBits = 0;
        if (bandBits >= limit) {
            codeBits = width;
        } else if (bandBits > 0) {
            codeBits = PairCodeBits(st.masked + BandEdges[b], width);
        } else {
            continue;
        }
        // The flag is set only if the bits of the masked coefficients at least pay for the
        // position code.
        if (saved < codeBits) {
            continue;
        }
        s.maskFlag[b] = 1;
        s.posBits[b] = static_cast<int16_t>(codeBits);
        for (int j = BandEdges[b]; j < BandEdges[b + 1]; ++j) {
            s.P[j] = st.masked[j];
        }
    }
}

bool Coded(const TBrevBands& s, int band, int j) {
    // The same test as the decoder's codeword lengths, so both sides agree on which coefficients
    // have codewords.
    return s.w[band] != 0 && s.P[j] == 0 && s.B[j] > 0;
}

void EncodeSideInfo(TBitWriter& writer, const TBrevBands& s) {
    if (s.flatSpectrum != 0) {
        writer.Write(static_cast<uint32_t>(s.t[0]), 5);
        writer.Write(static_cast<uint32_t>(s.t[1]), 7);
        for (int k = 2; k <= kBands; ++k) {
            writer.Write(static_cast<uint32_t>(s.t[k]), 4);
        }
        return;
    }
    int first = 0;
    TCodeSet set = DeltaSet(s);
    if (s.intraFrame != 0) {
        writer.Write(static_cast<uint32_t>(s.t[0]), 7);
        first = 1;
        set = IntraSet(s);
    }
    for (int b = first; b < kBands; ++b) {
        WriteBandSymbol(writer, set, b, s.t[b]);
    }
}

void WritePositions(TBitWriter& writer, const TBrevBands& s) {
    for (int b = 0; b < kBands; ++b) {
        if (s.maskFlag[b] == 0 || s.w[b] == 0) {
            continue;
        }
        const int end = BandEdges[b + 1];
        int j = BandEdges[b];
        // Pair codes as the decoder reads them: 0 when both are left out, 11 for the second alone,
        // 100 for the first alone and 101 for neither; an odd last coefficient gets one plain bit.
        if (s.pairMode[b] != 0) {
            for (; j + 1 < end; j += 2) {
                const int first = s.P[j];
                const int second = s.P[j + 1];
                if (first != 0 && second != 0) {
                    writer.Write(0b0, 1);
                } else if (first == 0 && second != 0) {
                    writer.Write(0b11, 2);
                } else if (first != 0) {
                    writer.Write(0b100, 3);
                } else {
                    writer.Write(0b101, 3);
                }
            }
        }
        for (; j < end; ++j) {
            writer.Write(static_cast<uint32_t>(s.P[j]), 1);
        }
    }
}

} // namespace

int EncoderInit(TEncoderState& state, int samples, int frameBits, int bands) {
    if (samples != kSamples || frameBits != kFrameBits || bands != kBands) {
        return -1;
    }
    std::memset(&state, 0, sizeof(state));
    BandsInit(state.bands);
    state.samples = samples;
    state.frameBits = frameBits;
    state.bandCount = bands;
    state.twoN = 2 * samples;
    state.half = samples / 2;
    // A flat frame repeats the last IntraFrame bit; starting from 1 makes even a flat first
    // frame end the decoder's silent start.
    state.lastIntra = 1;
    return 0;
}

uint16_t QuantizeCoeff(float X, int bits, float g2, int maskFlag, int fixedLowBand) {
    // With one bit only the sign is sent: 1 for a non-negative value.
    if (bits <= 1) {
        return X >= 0.0f ? 1 : 0;
    }
    const int h = 1 << (bits - 1);
    const int mf = maskFlag != 0 ? 1 : 0;
    const int fl = fixedLowBand != 0 ? 1 : 0;
    // Each sign has h magnitudes; the small tables serve 2 and 3 bits from index h, the large ones
    // 4 bits and up from index h - 8.
    const float* levels = bits <= 3 ? &SmallLevels[mf][fl][h] : &LargeLevels[fl][h - 8];
    const float magnitude = std::fabs(X);
    // A magnitude beyond every midpoint takes the largest level.
    int m = h - 1;
    for (int k = 0; k + 1 < h; ++k) {
        // A value exactly on a midpoint takes the smaller magnitude.
        if (0.5f * (levels[k] + levels[k + 1]) * g2 >= magnitude) {
            m = k;
            break;
        }
    }
    // Non-negative values use the upper half of the codes and negative ones mirror below h; with 3
    // bits, h is 4, so the smallest magnitude codes as 4 or as 3.
    return static_cast<uint16_t>(X >= 0.0f ? h + m : h - 1 - m);
}

int EncodeFrame(const int16_t samples[kSamples], uint16_t words[32], TEncoderState& state) {
    TBrevBands& s = state.bands;
    BeginFrame(s);
    std::memset(state.masked, 0, sizeof(state.masked));
    std::memset(state.Q, 0, sizeof(state.Q));
    const bool firstFrame = state.frameCounter == 0;

    // The window keeps the previous 256 samples in its lower half and the new ones in its upper
    // half for the transform.
    std::memmove(state.x, state.x + kSamples, kSamples * sizeof(float));
    for (int i = 0; i < kSamples; ++i) {
        state.x[kSamples + i] = static_cast<float>(samples[i]);
    }
    float* X = state.work;
    ForwardMdct(state.x, X);

    state.level = FlatnessLevel(X);
    // Since FlatnessLevel never returns below -63, only the first frame or a level of -50 and
    // above resets the tracked value; levels from -63 to -51 are smoothed. Example: tracked -50,
    // then levels of -63 give -53, -55, -57, -58, -59, -60, -61, and only at -61 is the flat form
    // chosen.
    if (firstFrame || state.level < -64 || state.level >= -50) {
        state.tracked = static_cast<int16_t>(state.level);
    } else {
        state.tracked = static_cast<int16_t>(ClampRound(
            0.8f * state.tracked + 0.2f * static_cast<float>(state.level), -32768, 32767));
    }
    s.flatSpectrum = state.tracked < -60 ? 1 : 0;
    state.allocOffset = s.flatSpectrum != 0 ? -63 : (state.level < -19 ? -30 : -10);
    // The column bit is 1 only when the offset is -10: not flat and a level of -19 or above.
    s.column = state.allocOffset >= -19 ? 1 : 0;

    int16_t weight[kBands];
    if (s.flatSpectrum == 0) {
        MaskCoefficients(state, X, weight);
    } else {
        for (int b = 0; b < kBands; ++b) {
            weight[b] = static_cast<int16_t>(BandWidth(b));
        }
        state.silentCount = 0;
    }
    s.fixedLowBand = ChooseFixedLowBand(state.x);

    float lv[kBands];
    BandLevels(X, weight, lv);

    if (s.flatSpectrum == 0) {
        int16_t deltaT[kBands];
        int16_t intraT[kBands];
        const int deltaBits = DeltaSymbols(s, lv, weight, deltaT);
        const int intraBits = IntraSymbols(s, lv, weight, intraT);
        // The first frame of a stream is always absolute, so a decoder never stays silent.
        bool intra = firstFrame || intraBits <= deltaBits;
        if (!intra && state.deltaCount >= kMaxDeltaFrames) {
            intra = true;
        }
        // The count is of relative frames in a row: any absolute frame starts it again.
        if (intra) {
            state.deltaCount = 0;
        } else {
            ++state.deltaCount;
        }
        s.intraFrame = intra ? 1 : 0;
        // Only the first 32 entries of t are set here; the flat form uses all 33.
        std::memcpy(s.t, intra ? intraT : deltaT, sizeof(deltaT));
        s.symbolBits = intra ? intraBits : deltaBits;
        if (CountedSideBits(s) > kFrameBits) {
            // Side information this large would leave no room for its own frame: the flat
            // form always fits.
            s.flatSpectrum = 1;
            // The flat form leaves out nothing and gives every band its width, so its levels are
            // measured again.
            std::memset(state.masked, 0, sizeof(state.masked));
            for (int b = 0; b < kBands; ++b) {
                weight[b] = static_cast<int16_t>(BandWidth(b));
            }
            BandLevels(X, weight, lv);
        }
    }
    if (s.flatSpectrum != 0) {
        s.intraFrame = state.lastIntra;
        FlatSymbols(s, lv);
    }
    state.lastIntra = s.intraFrame;

    // The shared steps, which the decoder also runs, come before the mask flags because
    // ChooseMaskFlags needs the bits per coefficient.
    BandGains(s);
    BandWeights(s);
    MaskingCurve(s);
    ComputeBudget(s);
    int rc = 0;
    // The allocation has to give out exactly the budget for the frame to come out at 512 bits.
    if (BitAllocation(s) != 0 || s.used != s.budget) {
        rc = kCheckBudget;
    }
    if (s.flatSpectrum == 0) {
        ChooseMaskFlags(state);
        PairModes(s);
    }
    ApplyPositions(s);

    int coded = 0;
    for (int b = 0; b < kBands; ++b) {
        for (int j = BandEdges[b]; j < BandEdges[b + 1]; ++j) {
            if (Coded(s, b, j)) {
                state.Q[j] = QuantizeCoeff(X[j], s.B[j], s.g2[b], s.maskFlag[b], s.fixedLowBand);
                coded += s.B[j];
            }
        }
    }

    uint8_t bits[kFrameBits] = {};
    TBitWriter writer{bits, 0};
    // The sync word and then the four flag bits, in the order ReadHeader takes them from its
    // header bits.
    writer.Write(0b000100001, 9);
    writer.Write(static_cast<uint32_t>(s.intraFrame), 1);
    writer.Write(static_cast<uint32_t>(s.fixedLowBand), 1);
    writer.Write(static_cast<uint32_t>(s.flatSpectrum), 1);
    writer.Write(static_cast<uint32_t>(s.column), 1);
    EncodeSideInfo(writer, s);
    int positionBits = 0;
    if (s.flatSpectrum == 0) {
        for (int b = 0; b < kBands; ++b) {
            if (HasMaskFlag(s, b)) {
                writer.Write(static_cast<uint32_t>(s.maskFlag[b]), 1);
            }
            positionBits += s.posBits[b];
        }
        WritePositions(writer, s);
    }
    for (int b = 0; b < kBands; ++b) {
        for (int j = BandEdges[b]; j < BandEdges[b + 1]; ++j) {
            if (Coded(s, b, j)) {
                writer.Write(state.Q[j], s.B[j]);
            }
        }
    }
    state.bitsWritten = writer.pos;
    // presetBits are coefficient bits that T already holds and coded counts again, so they are
    // taken out once; the parts must add up to exactly 512.
    if (s.T - s.presetBits + positionBits + coded != kFrameBits) {
        rc = kCheckLength;
    }
    // Written last, so an overflow is the code reported even when the length check failed too.
    if (writer.pos > kFrameBits) {
        rc = kCheckOverflow;
    }
    WordsFromBits(bits, words);
    ++state.frameCounter;
    return rc;
}

} // namespace brev
