#include "brev32/uBrevAllocation.h"

#include <cmath>
#include <cstring>

namespace brev {

namespace {

constexpr float kLog2Of10 = 3.32192809f;
constexpr float kNoKeyLow = -1e20f;
constexpr float kNoKeyHigh = 1e20f;
constexpr float kSilentA = -30000.0f;

int FirstAllocatedBand(const TBrevBands& s) {
    return s.fixedLowBand != 0 ? 4 : 0;
}

// A band takes part in the allocation loops only when it is allocated and carries a level:
// bands of weight 0 (silent bands and band 31) never receive bits, so the decoder never reads a
// codeword the budget did not count.
bool Receives(const TBrevBands& s, int band) {
    return band >= FirstAllocatedBand(s) && s.w[band] != 0;
}

void SetBandCoefficients(TBrevBands& s, int band, int value) {
    for (int j = BandEdges[band]; j < BandEdges[band + 1]; ++j) {
        s.B[j] = static_cast<int16_t>(value);
    }
}

} // namespace

int ClampRound(float v, int lo, int hi) {
    if (!(v >= static_cast<float>(lo))) {
        return lo;
    }
    if (v >= static_cast<float>(hi)) {
        return hi;
    }
    return static_cast<int>(std::round(v));
}

void BandsInit(TBrevBands& s) {
    std::memset(&s, 0, sizeof(s));
    for (int b = 0; b < kBands; ++b) {
        s.prevGain[b] = 1.0f;
    }
}

void BeginFrame(TBrevBands& s) {
    s.intraFrame = s.fixedLowBand = s.flatSpectrum = s.column = 0;
    std::memset(s.t, 0, sizeof(s.t));
    s.symbolBits = 0;
    std::memset(s.gain, 0, sizeof(s.gain));
    std::memset(s.A, 0, sizeof(s.A));
    std::memset(s.a, 0, sizeof(s.a));
    std::memset(s.mask, 0, sizeof(s.mask));
    std::memset(s.g2, 0, sizeof(s.g2));
    std::memset(s.silent, 0, sizeof(s.silent));
    std::memset(s.w, 0, sizeof(s.w));
    std::memset(s.B, 0, sizeof(s.B));
    std::memset(s.P, 0, sizeof(s.P));
    std::memset(s.ones, 0, sizeof(s.ones));
    std::memset(s.bandSum, 0, sizeof(s.bandSum));
    std::memset(s.maskFlag, 0, sizeof(s.maskFlag));
    std::memset(s.pairMode, 0, sizeof(s.pairMode));
    std::memset(s.posBits, 0, sizeof(s.posBits));
    s.T = s.presetBits = s.budget = s.used = 0;
}

TCodeSet DeltaSet(const TBrevBands& s) {
    return s.fixedLowBand != 0 ? TCodeSet::A1 : TCodeSet::A0;
}

TCodeSet IntraSet(const TBrevBands& s) {
    return s.fixedLowBand != 0 ? TCodeSet::B1 : TCodeSet::B0;
}

float StepGain(float gain, int d) {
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
            const float v = static_cast<float>(s.t[k++]);
            s.gain[b] = ref * std::pow(10.0f, -0.4375f * v);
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
        for (int pass = 0; pass < 16; ++pass) {
            if (std::abs(used - s.budget) <= 8) {
                break;
            }
            stoppedAtOnce = false;
            int nz = 0;
            used = 0;
            for (int b = first; b < kBands; ++b) {
                s.bits[b] = static_cast<int16_t>(ClampRound(0.5f * s.a[b] - c, 0, kMaxBits));
                used += s.w[b] * s.bits[b];
                nz += s.bits[b] > 0 ? s.w[b] : 0;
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
        }
    }
    for (int b = first; b < kBands; ++b) {
        if (s.w[b] == 0) {
            s.bits[b] = 0;
        }
        SetBandCoefficients(s, b, s.bits[b]);
    }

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
        int sum = 0;
        for (int j = BandEdges[b]; j < BandEdges[b + 1]; ++j) {
            sum += s.B[j];
        }
        s.bandSum[b] = static_cast<int16_t>(sum);
        const int limit = (3 * BandWidth(b)) / 2;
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
        int ones = 0;
        for (int j = BandEdges[b]; j < BandEdges[b + 1]; ++j) {
            if (s.P[j] != 0) {
                ++ones;
                freed += s.B[j];
                s.B[j] = 0;
            }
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
