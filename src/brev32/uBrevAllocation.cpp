#include "brev32/uBrevAllocation.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace brev {

namespace {

constexpr float kLog2Of10 = 3.32192809f;
constexpr float kNoKeyLow = -1e20f;
constexpr float kNoKeyHigh = 1e20f;
constexpr float kSilentA = -30000.0f;

// 10^(d / 4) for d = -15..16, and 10^(-0.4375 v) for v = 0..15: correctly rounded, which is what
// pow gives for these arguments; a table, because every band of every frame needs one.
// clang-format off
constexpr int kFirstQuarterDecade = -15;
constexpr float kQuarterDecades[32] = {
    0.00017782794f, 0.00031622776f, 0.0005623413f, 0.001f, 0.0017782794f, 0.0031622776f,
    0.0056234132f, 0.01f, 0.017782794f, 0.031622775f, 0.056234132f, 0.1f,
    0.17782794f, 0.31622776f, 0.56234133f, 1.0f, 1.7782794f, 3.1622777f,
    5.623413f, 10.0f, 17.782795f, 31.622776f, 56.23413f, 100.0f,
    177.82794f, 316.22775f, 562.3413f, 1000.0f, 1778.2794f, 3162.2776f,
    5623.413f, 10000.0f};
constexpr float kFlatSteps[16] = {
    1.0f, 0.3651741f, 0.13335215f, 0.048696753f, 0.017782794f, 0.006493816f,
    0.0023713738f, 0.00086596434f, 0.00031622776f, 0.0001154782f, 4.216965e-05f, 1.5399266e-05f,
    5.6234135e-06f, 2.0535251e-06f, 7.498942e-07f, 2.7384198e-07f};
// clang-format on

int FirstAllocatedBand(const TBrevBands& s) {
    return s.fixedLowBand != 0 ? 4 : 0;
}

// v clamped to lo..hi (NaN to lo) and truncated; hi and lo must fit an int.
inline int ClampedInt(float v, float lo, float hi) {
    float c = v >= lo ? v : lo;
    c = c < hi ? c : hi;
    return static_cast<int>(c);
}

// A band takes part in the allocation loops only when it is allocated and carries a level:
// bands of weight 0 (silent bands and band 31) never receive bits, so the decoder never reads a
// codeword the budget did not count.
bool Receives(const TBrevBands& s, int band) {
    return band >= FirstAllocatedBand(s) && s.w[band] != 0;
}

// Every coefficient of bands `first` to 31 takes its band's bits. Each band but the last writes
// a fixed run of kBandRun from its start, which the compiler turns into two vector stores, and
// the next band overwrites what ran past this one; the last band, which a run would overrun the
// array from, is written out.
constexpr int kBandRun = 16; // the widest band has 13 coefficients

void FillBandCoefficients(TBrevBands& s, int first) {
    for (int b = first; b < kBands - 1; ++b) {
        int16_t* run = s.B + BandEdges[b];
        const int16_t value = s.bits[b];
        for (int k = 0; k < kBandRun; ++k) {
            run[k] = value;
        }
    }
    for (int j = BandEdges[kBands - 1]; j < kSamples; ++j) {
        s.B[j] = s.bits[kBands - 1];
    }
}

void SetBandCoefficients(TBrevBands& s, int band, int value) {
    const int end = BandEdges[band + 1];
    for (int j = BandEdges[band]; j < end; ++j) {
        s.B[j] = static_cast<int16_t>(value);
    }
}

} // namespace

int ClampRound(float v, int lo, int hi) {
    // With c = v clamped (NaN to lo), trunc(2c) - trunc(c) is c rounded half away from zero:
    // doubling is exact, and the truncation of twice the fraction is -1, 0 or 1 exactly when
    // std::round steps. Clamping 2v to the doubled range is doubling the clamped v. Only selects
    // and conversions, so that the allocation's loop over the bands vectorises.
    const float l = static_cast<float>(lo);
    const float h = static_cast<float>(hi);
    return ClampedInt(2.0f * v, 2.0f * l, 2.0f * h) - ClampedInt(v, l, h);
}

void BandsInit(TBrevBands& s) {
    std::memset(&s, 0, sizeof(s));
    for (int b = 0; b < kBands; ++b) {
        s.prevGain[b] = 1.0f;
    }
}

void BeginFrame(TBrevBands& s) {
    // The per-frame fields run from intraFrame to the end of the struct.
    constexpr size_t kFirst = offsetof(TBrevBands, intraFrame);
    std::memset(reinterpret_cast<char*>(&s) + kFirst, 0, sizeof(TBrevBands) - kFirst);
}

TCodeSet DeltaSet(const TBrevBands& s) {
    return s.fixedLowBand != 0 ? TCodeSet::A1 : TCodeSet::A0;
}

TCodeSet IntraSet(const TBrevBands& s) {
    return s.fixedLowBand != 0 ? TCodeSet::B1 : TCodeSet::B0;
}

float StepGain(float gain, int d) {
    const int index = d - kFirstQuarterDecade;
    if (index >= 0 && index < 32) {
        return gain * kQuarterDecades[index];
    }
    return gain * std::pow(10.0f, static_cast<float>(d) / 4.0f);
}

float StepLg(float lg, int d) {
    return lg + static_cast<float>(d) * kLog2Of10 / 4.0f;
}

float LevelGain(int level) {
    return 20000.0f * std::pow(10.0f, -0.05703125f * static_cast<float>(level));
}

void BandGains(TBrevBands& s) {
    if (s.flatSpectrum != 0) {
        const int r = s.t[0];
        const float ref = LevelGain(s.t[1]);
        const float refLg = std::log2(ref);
        int k = 2;
        for (int b = 0; b < kBands; ++b) {
            if (b == r) {
                s.gain[b] = ref;
                s.lg[b] = refLg;
                continue;
            }
            const int step = s.t[k++];
            const float v = static_cast<float>(step);
            const bool stored = step >= 0 && step < 16;
            s.gain[b] = ref * (stored ? kFlatSteps[step] : std::pow(10.0f, -0.4375f * v));
            s.lg[b] = refLg - v * kLog2Of10 * 0.4375f;
        }
    } else if (s.intraFrame != 0) {
        s.gain[0] = LevelGain(s.t[0]);
        s.lg[0] = std::log2(s.gain[0]);
        int p = 0;
        for (int b = 1; b < kBands; ++b) {
            const int sym = s.t[b];
            if (sym == kSilentSymbol) {
                s.gain[b] = 1.0f;
                s.lg[b] = 0.0f;
                s.silent[b] = 1;
                continue;
            }
            const int d = sym <= 15 ? sym - 7 : (sym <= 24 ? sym - 32 : sym - 16);
            s.gain[b] = StepGain(s.gain[p], d);
            s.lg[b] = StepLg(s.lg[p], d);
            p = b;
        }
    } else {
        for (int b = 0; b < kBands; ++b) {
            const int sym = s.t[b];
            if (sym == kSilentSymbol) {
                s.gain[b] = s.prevGain[b];
                s.silent[b] = 1;
                continue;
            }
            s.gain[b] = StepGain(s.prevGain[b], sym - 7);
            s.lg[b] = StepLg(s.lg[b], sym - 7);
        }
    }
    std::memcpy(s.prevGain, s.gain, sizeof(s.gain));
}

void BandWeights(TBrevBands& s) {
    for (int b = 0; b < kBands; ++b) {
        if (s.flatSpectrum != 0 || b == 0) {
            s.w[b] = static_cast<int16_t>(BandWidth(b));
        } else {
            s.w[b] = static_cast<int16_t>(s.t[b] == kSilentSymbol ? 0 : BandWidth(b));
        }
    }
}

bool HasMaskFlag(const TBrevBands& s, int band) {
    return band == 0 || (band < kBands - 1 && s.t[band] != kSilentSymbol);
}

void MaskingCurve(TBrevBands& s) {
    if (s.flatSpectrum != 0) {
        for (int b = 0; b < kBands; ++b) {
            s.mask[b] = 1.0f;
            s.A[b] = 2.0f * s.lg[b];
        }
        return;
    }
    float S[kBands];
    for (int b = 0; b < kBands; ++b) {
        float e = 0.0f;
        if (s.w[b] != 0) {
            e = s.gain[b] * s.gain[b];
            s.A[b] = 2.0f * s.lg[b];
        } else {
            s.A[b] = kSilentA;
        }
        S[b] = static_cast<float>(s.w[b]) * e * 0.01f;
        if (S[b] < 1.0e-30f) {
            S[b] = 0.0f;
        }
    }
    float carry[kBands + 1] = {};
    for (int b = 0; b < kBands; ++b) {
        s.mask[b] = 0.0f;
    }
    for (int b = 0; b < kBands; ++b) {
        for (int j = b; j < UpperReach[b]; ++j) {
            s.mask[j] += S[b];
        }
        carry[UpperReach[b]] += S[b];
    }
    float acc = 0.0f;
    for (int k = 1; k < kBands; ++k) {
        acc = (carry[k] + acc) * UpDecay[k];
        s.mask[k] += acc;
    }
    float carry2[kBands + 2] = {};
    for (int b = 0; b < kBands; ++b) {
        for (int j = b - 1; j > LowerReach[b]; --j) {
            s.mask[j] += S[b];
        }
        carry2[LowerReach[b] + 2] += S[b];
    }
    acc = 0.0f;
    for (int k = kBands - 2; k >= 0; --k) {
        acc = (carry2[k + 2] + acc) * DownDecay[k];
        s.mask[k] += acc;
        if (s.mask[k] == 0.0f) {
            s.mask[k] = 1.0f;
        }
    }
}

int CountedSideBits(const TBrevBands& s) {
    int t = kHeaderBits + s.symbolBits;
    if (s.flatSpectrum == 0) {
        int silent = 0;
        for (int b = 1; b < kBands; ++b) {
            silent += s.t[b] == kSilentSymbol ? 1 : 0;
        }
        // One flag more than is read when band 31 is not silent; the budget counts it so.
        t += kBands - silent;
    }
    if (s.fixedLowBand != 0) {
        // In the flat form t[1..3] are not the bands' own values; the test is on t all the same.
        t += 5 * BandWidth(0);
        for (int b = 1; b <= 3; ++b) {
            t += s.t[b] == kSilentSymbol ? 0 : 5 * BandWidth(b);
        }
    }
    return t;
}

void ComputeBudget(TBrevBands& s) {
    s.presetBits = 0;
    if (s.fixedLowBand != 0) {
        s.bits[0] = 5;
        SetBandCoefficients(s, 0, 5);
        s.presetBits = 5 * BandWidth(0);
        for (int b = 1; b <= 3; ++b) {
            const int v = s.t[b] == kSilentSymbol ? 0 : 5;
            s.bits[b] = static_cast<int16_t>(v);
            SetBandCoefficients(s, b, v);
            s.presetBits += v * BandWidth(b);
        }
    }
    s.T = CountedSideBits(s);
    s.budget = kFrameBits - s.T;
}

int BitAllocation(TBrevBands& s) {
    const int first = FirstAllocatedBand(s);
    // Loudness is judged against the largest gain among the bands that carry a level in this
    // frame (weight not 0, band 31 included); silent bands hold stale or placeholder gains.
    float largest = 0.0f;
    for (int b = 0; b < kBands; ++b) {
        if (s.w[b] != 0 && s.gain[b] > largest) {
            largest = s.gain[b];
        }
    }
    for (int b = 0; b < kBands; ++b) {
        const int width = BandWidth(b);
        if (s.w[b] > width || s.w[b] < 0) {
            return kErrBandKind;
        }
        const int kind = s.w[b] == width ? 0 : (s.w[b] > width / 2 ? 1 : 2);
        const bool quiet = !(s.gain[b] > 0.25f * largest);
        const float base = b == kBands - 1 ? kNoKeyLow : s.A[b] - std::log2(s.mask[b]);
        s.a[b] = base + AllocOffset[2 * kind + (quiet ? 1 : 0)][s.column != 0 ? 1 : 0];
    }
    if (s.fixedLowBand != 0) {
        for (int b = 0; b < 4; ++b) {
            s.a[b] = kNoKeyLow;
        }
    }
    s.w[kBands - 1] = 0;

    int W = 0;
    float weighted = 0.0f;
    for (int b = first; b < kBands; ++b) {
        W += s.w[b];
        weighted += static_cast<float>(s.w[b]) * s.a[b];
    }
    int used = 0;
    if (W == 0) {
        // Nothing to fill (only possible with FixedLowBand and every band from 4 up silent).
        for (int b = first; b < kBands; ++b) {
            s.bits[b] = 0;
        }
    } else {
        float c = (0.5f * weighted - static_cast<float>(s.budget)) / static_cast<float>(W);
        int changes = 0;
        int lastDirection = 0;
        bool stoppedAtOnce = true;
        // A pass runs over all 32 bands, those before `first` with weight 0 and their bits
        // thrown away, so that the compiler can vectorise it.
        int16_t weight[kBands];
        for (int b = 0; b < kBands; ++b) {
            weight[b] = b >= first ? s.w[b] : int16_t{0};
        }
        int16_t passBits[kBands];
        for (int pass = 0; pass < 16; ++pass) {
            if (std::abs(used - s.budget) <= 8) {
                break;
            }
            stoppedAtOnce = false;
            int nz = 0;
            used = 0;
            for (int b = 0; b < kBands; ++b) {
                const int bits = ClampRound(0.5f * s.a[b] - c, 0, kMaxBits);
                passBits[b] = static_cast<int16_t>(bits);
                used += weight[b] * bits;
                nz += bits > 0 ? weight[b] : 0;
            }
            const int direction = used <= s.budget ? 1 : -1;
            if (pass > 0 && direction != lastDirection) {
                ++changes;
            }
            lastDirection = direction;
            // With no band above 0 bits the step is spread over all weights instead.
            const int divisor = (changes + 1) * (nz > 0 ? nz : W);
            c += static_cast<float>(used - s.budget) / static_cast<float>(divisor);
        }
        if (stoppedAtOnce) {
            // The previous frame's per-band bits stay; what they use is counted so that the
            // steps below still meet the budget.
            used = 0;
            for (int b = first; b < kBands; ++b) {
                used += s.w[b] * s.bits[b];
            }
        } else {
            std::memcpy(s.bits + first, passBits + first, sizeof(int16_t) * (kBands - first));
        }
    }
    for (int b = first; b < kBands; ++b) {
        if (s.w[b] == 0) {
            s.bits[b] = 0;
        }
    }
    FillBandCoefficients(s, first);

    float key[kBands];
    if (used < s.budget) {
        for (int b = 0; b < kBands; ++b) {
            key[b] = (!Receives(s, b) || s.bits[b] >= kMaxBits)
                         ? kNoKeyLow
                         : s.a[b] - 2.0f * static_cast<float>(s.bits[b]) - 0.415f;
        }
        while (used < s.budget) {
            int best = -1;
            float bestKey = kNoKeyLow;
            for (int b = 0; b < kBands; ++b) {
                if (key[b] > bestKey) {
                    bestKey = key[b];
                    best = b;
                }
            }
            if (best < 0) {
                break;
            }
            key[best] -= 2.0f;
            if (++s.bits[best] >= kMaxBits) {
                key[best] = kNoKeyLow;
            }
            for (int j = BandEdges[best]; j < BandEdges[best + 1] && used < s.budget; ++j) {
                ++s.B[j];
                ++used;
            }
        }
    } else if (used > s.budget) {
        for (int b = 0; b < kBands; ++b) {
            key[b] = (!Receives(s, b) || s.bits[b] == 0)
                         ? kNoKeyHigh
                         : s.a[b] - 2.0f * static_cast<float>(s.bits[b]) + 1.585f;
        }
        while (used > s.budget) {
            int best = -1;
            float bestKey = 1e10f;
            for (int b = 0; b < kBands; ++b) {
                if (key[b] < bestKey) {
                    bestKey = key[b];
                    best = b;
                }
            }
            if (best < 0) {
                // A corrupt frame whose side information leaves no room for its own bits.
                return kErrBandKind;
            }
            key[best] += 2.0f;
            if (--s.bits[best] <= 0) {
                s.bits[best] = 0;
                key[best] = kNoKeyHigh;
            }
            for (int j = BandEdges[best]; j < BandEdges[best + 1] && used > s.budget; ++j) {
                if (s.B[j] > 0) {
                    --s.B[j];
                    --used;
                }
            }
        }
    }
    s.used = used;
    return 0;
}

int PairCodeBits(const int16_t* flags, int width) {
    int bits = 0;
    int j = 0;
    for (; j + 1 < width; j += 2) {
        if (flags[j] != 0 && flags[j + 1] != 0) {
            bits += 1;
        } else if (flags[j] == 0 && flags[j + 1] != 0) {
            bits += 2;
        } else {
            bits += 3;
        }
    }
    return bits + (j < width ? 1 : 0);
}

void PairModes(TBrevBands& s) {
    for (int b = 0; b < kBands; ++b) {
        const int width = BandWidth(b);
        const int16_t* run = s.B + BandEdges[b];
        int sum = 0;
        if (b < kBands - 1) {
            // The band's run of kBandRun as in FillBandCoefficients, the places past the band
            // masked: a fixed length the compiler vectorises, instead of a loop that ends with
            // the band, a branch mispredicted band after band.
            for (int k = 0; k < kBandRun; ++k) {
                sum += run[k] & -static_cast<int>(k < width);
            }
        } else {
            for (int k = 0; k < width; ++k) {
                sum += run[k];
            }
        }
        s.bandSum[b] = static_cast<int16_t>(sum);
        const int limit = (3 * width) / 2;
        s.pairMode[b] = static_cast<int16_t>(s.maskFlag[b] != 0 && sum > 0 && sum < limit);
    }
}

void ApplyPositions(TBrevBands& s) {
    if (s.flatSpectrum != 0) {
        for (int b = 0; b < kBands; ++b) {
            s.g2[b] = s.gain[b];
        }
        return;
    }
    int freed = 0;
    for (int b = 0; b < kBands; ++b) {
        s.g2[b] = s.gain[b];
        s.ones[b] = 0;
        if (s.maskFlag[b] == 0) {
            continue;
        }
        const int width = BandWidth(b);
        const int end = BandEdges[b + 1];
        int ones = 0;
        for (int j = BandEdges[b]; j < end; ++j) {
            // Selects rather than a branch: the flags follow the signal.
            const bool out = s.P[j] != 0;
            ones += out ? 1 : 0;
            freed += out ? s.B[j] : 0;
            s.B[j] = out ? int16_t{0} : s.B[j];
        }
        s.ones[b] = static_cast<int16_t>(ones);
        if (ones != width) {
            s.g2[b] = s.gain[b] * (SqrtTable[width] / SqrtTable[width - ones]);
        }
        freed -= s.posBits[b];
    }
    AdjustAllocation(s, freed);
}

void AdjustAllocation(TBrevBands& s, int freed) {
    float key[kBands];
    for (int b = 0; b < kBands; ++b) {
        key[b] = (!Receives(s, b) || s.bits[b] >= kMaxBits)
                     ? kNoKeyLow
                     : s.a[b] - 2.0f * static_cast<float>(s.bits[b]) - 0.415f;
    }
    int added = 0;
    while (added < freed) {
        int best = -1;
        float bestKey = kNoKeyLow;
        for (int b = 0; b < kBands; ++b) {
            if (key[b] > bestKey) {
                bestKey = key[b];
                best = b;
            }
        }
        if (best < 0) {
            break;
        }
        key[best] -= 2.0f;
        if (++s.bits[best] >= kMaxBits) {
            key[best] = kNoKeyLow;
        }
        for (int j = BandEdges[best]; j < BandEdges[best + 1] && added < freed; ++j) {
            if (s.P[j] == 0 && s.B[j] < kMaxBits) {
                ++s.B[j];
                ++added;
            }
        }
    }
}

} // namespace brev
