#include "brev32/uBrevDecoder.h"

#include "brev32/uBrevFrame.h"
#include "brev32/uBrevTransform.h"

#include <cstring>

namespace brev {

namespace {

constexpr uint8_t kSync[9] = {0, 0, 0, 1, 0, 0, 0, 0, 1};

int ReadHeader(TBitReader& reader, TDecoderState& st) {
    TBrevBands& s = st.bands;
    for (int i = 0; i < 9; ++i) {
        if (reader.bits[i] != kSync[i]) {
            return kErrSync;
        }
    }
    s.intraFrame = reader.bits[9];
    s.fixedLowBand = reader.bits[10];
    s.flatSpectrum = reader.bits[11];
    s.column = reader.bits[12];
    reader.pos = kHeaderBits;
    if (s.intraFrame != 0) {
        st.firstFrame = 0;
    }
    return 0;
}

int ReadBandLevels(TBitReader& reader, TBrevBands& s) {
    uint32_t v = 0;
    if (s.flatSpectrum != 0) {
        if (!reader.Read(5, &v)) {
            return kErrBitsExhausted;
        }
        s.t[0] = static_cast<int16_t>(v);
        if (!reader.Read(7, &v)) {
            return kErrBitsExhausted;
        }
        s.t[1] = static_cast<int16_t>(v);
        for (int k = 2; k <= kBands; ++k) {
            if (!reader.Read(4, &v)) {
                return kErrBitsExhausted;
            }
            s.t[k] = static_cast<int16_t>(v);
        }
        s.symbolBits = 5 + 7 + 4 * (kBands - 1);
        return 0;
    }
    int first = 0;
    TCodeSet set = DeltaSet(s);
    if (s.intraFrame != 0) {
        if (!reader.Read(7, &v)) {
            return kErrBitsExhausted;
        }
        s.t[0] = static_cast<int16_t>(v);
        s.symbolBits = 7;
        first = 1;
        set = IntraSet(s);
    }
    for (int b = first; b < kBands; ++b) {
        int used = 0;
        const int symbol = ReadBandSymbol(reader, set, b, &used);
        if (symbol < 0) {
            return symbol;
        }
        s.t[b] = static_cast<int16_t>(symbol);
        s.symbolBits += used;
    }
    return 0;
}

int ReadPositions(TBitReader& reader, TBrevBands& s) {
    for (int b = 0; b < kBands; ++b) {
        if (s.maskFlag[b] == 0 || s.w[b] == 0) {
            continue;
        }
        const int start = reader.pos;
        const int end = BandEdges[b + 1];
        int j = BandEdges[b];
        uint32_t bit = 0;
        if (s.pairMode[b] != 0) {
            for (; j + 1 < end; j += 2) {
                if (!reader.Read(1, &bit)) {
                    return kErrBitsExhausted;
                }
                if (bit == 0) {
                    s.P[j] = s.P[j + 1] = 1;
                    continue;
                }
                if (!reader.Read(1, &bit)) {
                    return kErrBitsExhausted;
                }
                if (bit == 1) {
                    s.P[j + 1] = 1;
                    continue;
                }
                if (!reader.Read(1, &bit)) {
                    return kErrBitsExhausted;
                }
                s.P[j] = static_cast<int16_t>(bit == 0 ? 1 : 0);
            }
        }
        for (; j < end; ++j) {
            if (!reader.Read(1, &bit)) {
                return kErrBitsExhausted;
            }
            s.P[j] = static_cast<int16_t>(bit);
        }
        s.posBits[b] = static_cast<int16_t>(reader.pos - start);
    }
    return 0;
}

bool Coded(const TBrevBands& s, int band, int j) {
    return s.w[band] != 0 && s.P[j] == 0 && s.B[j] > 0;
}

int ReadCodewords(TBitReader& reader, TDecoderState& st) {
    const TBrevBands& s = st.bands;
    st.codewordStart = reader.pos;
    for (int b = 0; b < kBands; ++b) {
        for (int j = BandEdges[b]; j < BandEdges[b + 1]; ++j) {
            if (!Coded(s, b, j)) {
                continue;
            }
            uint32_t q = 0;
            if (!reader.Read(s.B[j], &q)) {
                return kErrBitsExhausted;
            }
            st.Q[j] = static_cast<uint16_t>(q);
        }
    }
    return 0;
}

int Dequantise(TDecoderState& st) {
    const TBrevBands& s = st.bands;
    const int fixedLow = s.fixedLowBand != 0 ? 1 : 0;
    for (int b = 0; b < kBands; ++b) {
        const int maskFlag = s.maskFlag[b] != 0 ? 1 : 0;
        for (int j = BandEdges[b]; j < BandEdges[b + 1]; ++j) {
            if (!Coded(s, b, j)) {
                continue;
            }
            const int bits = s.B[j];
            const int q = st.Q[j];
            if (bits > kMaxBits || q >= (1 << bits)) {
                return kErrBadCodeword;
            }
            const int h = 1 << (bits - 1);
            const bool positive = q >= h;
            const int m = positive ? q - h : h - 1 - q;
            const float magnitude = bits <= 3 ? SmallLevels[maskFlag][fixedLow][h + m]
                                              : LargeLevels[fixedLow][h - 8 + m];
            st.X[j] = (positive ? magnitude : -magnitude) * s.g2[b];
        }
    }
    return 0;
}

// Steps 1 to 9 of a frame; stops at the first error.
int DecodeSteps(TBitReader& reader, TDecoderState& st) {
    TBrevBands& s = st.bands;
    int rc = ReadHeader(reader, st);
    if (rc == 0) {
        rc = ReadBandLevels(reader, s);
    }
    if (rc != 0) {
        return rc;
    }
    BandGains(s);
    BandWeights(s);
    if (s.flatSpectrum == 0) {
        uint32_t bit = 0;
        for (int b = 0; b < kBands; ++b) {
            if (!HasMaskFlag(s, b)) {
                continue;
            }
            if (!reader.Read(1, &bit)) {
                return kErrBitsExhausted;
            }
            s.maskFlag[b] = static_cast<int16_t>(bit);
        }
    }
    MaskingCurve(s);
    ComputeBudget(s);
    rc = BitAllocation(s);
    if (rc != 0) {
        return rc;
    }
    if (s.flatSpectrum == 0) {
        PairModes(s);
        rc = ReadPositions(reader, s);
        if (rc != 0) {
            return rc;
        }
    }
    ApplyPositions(s);
    rc = ReadCodewords(reader, st);
    if (rc == 0) {
        rc = Dequantise(st);
    }
    return rc;
}

} // namespace

int DecoderInit(TDecoderState& state, int samples, int frameBits, int bands) {
    if (samples != kSamples || frameBits != kFrameBits || bands != kBands) {
        return -1;
    }
    std::memset(&state, 0, sizeof(state));
    BandsInit(state.bands);
    state.samples = samples;
    state.frameBits = frameBits;
    state.bandCount = bands;
    state.half = samples / 2;
    state.firstFrame = 1;
    return 0;
}

int DecodeFrame(const uint8_t bits[kFrameBits], int16_t out[kSamples], TDecoderState& state) {
    TBrevBands& s = state.bands;
    BeginFrame(s);
    std::memset(state.X, 0, sizeof(state.X));
    std::memset(state.Q, 0, sizeof(state.Q));
    state.codewordStart = 0;
    TBitReader reader{bits, 0};
    const int rc = DecodeSteps(reader, state);
    state.pos = reader.pos;
    std::memset(s.P, 0, sizeof(s.P));

    if (rc != 0 || state.firstFrame != 0) {
        // The overlap stays as it was; the next good frame continues from it.
        for (int b = 0; b < kBands; ++b) {
            s.prevGain[b] = 1.0f;
        }
        std::memset(state.X, 0, sizeof(state.X));
        std::memset(out, 0, sizeof(int16_t) * kSamples);
    } else {
        InverseMdctSamples(state.X, state.overlap, out);
    }
    return rc;
}

void InverseTransform(TDecoderState& state, float out[kSamples]) {
    InverseMdct(state.X, state.overlap, out);
}

} // namespace brev
