#include "brev32/uBrevDecoder.h"

#include "brev32/uBrevFrame.h"
#include "brev32/uBrevTransform.h"

#include <cstring>

namespace brev {

namespace {

constexpr uint32_t kSync = 0b000100001;

int ReadHeader(TPackedReader& reader, TDecoderState& st) {
    TBrevBands& s = st.bands;
    if (reader.Peek(9) != kSync) {
        return kErrSync;
    }
    const uint32_t flags = reader.Peek(kHeaderBits);
    s.intraFrame = static_cast<int32_t>((flags >> 3) & 1);
    s.fixedLowBand = static_cast<int32_t>((flags >> 2) & 1);
    s.flatSpectrum = static_cast<int32_t>((flags >> 1) & 1);
    s.column = static_cast<int32_t>(flags & 1);
    reader.pos = kHeaderBits;
    if (s.intraFrame != 0) {
        st.firstFrame = 0;
    }
    return 0;
}

int ReadBandLevels(TPackedReader& reader, TBrevBands& s) {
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

// The pair code of two position flags: 0 = both left out, 11 = the second, 10x = the first
// when x is 0, neither when x is 1.
int ReadPairCode(TPackedReader& reader, int16_t* flags) {
    uint32_t bit = 0;
    if (!reader.Read(1, &bit)) {
        return kErrBitsExhausted;
    }
    if (bit == 0) {
        flags[0] = flags[1] = 1;
        return 0;
    }
    if (!reader.Read(1, &bit)) {
        return kErrBitsExhausted;
    }
    if (bit == 1) {
        flags[1] = 1;
        return 0;
    }
    if (!reader.Read(1, &bit)) {
        return kErrBitsExhausted;
    }
    flags[0] = static_cast<int16_t>(bit == 0 ? 1 : 0);
    return 0;
}

int ReadBandPositions(TPackedReader& reader, TBrevBands& s, int b) {
    const int end = BandEdges[b + 1];
    int j = BandEdges[b];
    if (s.pairMode[b] != 0) {
        for (; j + 1 < end; j += 2) {
            if (ReadPairCode(reader, s.P + j) != 0) {
                return kErrBitsExhausted;
            }
        }
    }
    for (; j < end; ++j) {
        uint32_t bit = 0;
        if (!reader.Read(1, &bit)) {
            return kErrBitsExhausted;
        }
        s.P[j] = static_cast<int16_t>(bit);
    }
    return 0;
}

int ReadPositions(TPackedReader& reader, TBrevBands& s) {
    TPackedReader r = reader; // a copy that can live in registers
    int rc = 0;
    for (int b = 0; b < kBands && rc == 0; ++b) {
        if (s.maskFlag[b] == 0 || s.w[b] == 0) {
            continue;
        }
        const int start = r.pos;
        rc = ReadBandPositions(r, s, b);
        s.posBits[b] = static_cast<int16_t>(rc == 0 ? r.pos - start : 0);
    }
    reader = r;
    return rc;
}

// The codewords as a stream: a 64-bit window over the packed bits, topped up 32 bits at a time,
// for reads of 0 to 32 bits that the caller made sure fit in the frame.
class TBitStream {
public:
    TBitStream(const TPackedBits& packed, int pos)
        : m_packed(packed)
        , m_chunk(pos >> 5) {
        TopUp();
        TopUp();
        m_window <<= pos & 31;
        m_valid -= pos & 31;
    }

    uint32_t Take(int count) {
        if (m_valid < count) {
            TopUp();
        }
        const auto value = static_cast<uint32_t>((m_window >> 1) >> (63 - count));
        m_window <<= count;
        m_valid -= count;
        return value;
    }

private:
    // Needs m_valid <= 32. Chunk k is the high (even k) or low half of word k / 2; the chunks
    // past the frame are the zero words after it.
    void TopUp() {
        const uint64_t word = m_packed.words[m_chunk >> 1];
        const uint64_t chunk = (m_chunk & 1) != 0 ? word & 0xFFFFFFFFu : word >> 32;
        m_window |= chunk << (32 - m_valid);
        m_valid += 32;
        ++m_chunk;
    }

    const TPackedBits& m_packed;
    int m_chunk;
    uint64_t m_window = 0; // the next bits, first in the top bit
    int m_valid = 0;       // how many of them are read from the frame
};

// Codeword lengths: 0 for a coefficient that is not coded (its band has no weight, it was left
// out, or it has no bits), which reads as the 0 that Q already holds.
void CodewordLengths(const TBrevBands& s, int16_t lengths[kSamples]) {
    for (int j = 0; j < kSamples; ++j) {
        const bool coded = (s.P[j] == 0) & (s.B[j] > 0); // no branch: this pass vectorises
        lengths[j] = coded ? s.B[j] : int16_t{0};
    }
    for (int b = 0; b < kBands; ++b) {
        if (s.w[b] == 0) {
            std::memset(lengths + BandEdges[b], 0, sizeof(int16_t) * BandWidth(b));
        }
    }
}

// Reads the codewords and turns them into coefficients. Running out of bits is the error a frame
// reports before a bad codeword.
int ReadCoefficients(TPackedReader& reader, TDecoderState& st) {
    const TBrevBands& s = st.bands;
    int16_t lengths[kSamples];
    CodewordLengths(s, lengths);
    int total = 0;
    int longest = 0;
    for (int j = 0; j < kSamples; ++j) {
        total += lengths[j];
        longest = lengths[j] > longest ? lengths[j] : longest;
    }
    st.codewordStart = reader.pos;
    if (!reader.Fits(total)) {
        // The frame ends inside the codewords: read up to the first that does not fit.
        for (int j = 0; j < kSamples; ++j) {
            uint32_t q = 0;
            if (!reader.Read(lengths[j], &q)) {
                break;
            }
            st.Q[j] = static_cast<uint16_t>(q);
        }
        return kErrBitsExhausted;
    }
    if (longest > kMaxBits) {
        // The allocation never gives a coefficient more bits than the level tables have; this
        // guards the tables all the same.
        return kErrBadCodeword;
    }
    // Per band: its row of levels, and the factors for a coefficient without a codeword (1:
    // its level is row 0's zero, which stays +0 whatever the band's gain) and with one.
    const int fixedLow = s.fixedLowBand != 0 ? 1 : 0;
    const TCodewordLevels::TRows* rows[kBands];
    float factors[kBands][2];
    for (int b = 0; b < kBands; ++b) {
        rows[b] = &CodewordLevels.level[s.maskFlag[b] != 0 ? 1 : 0][fixedLow];
        factors[b][0] = 1.0f;
        factors[b][1] = s.g2[b];
    }
    // One pass without a branch on the data: which coefficients are coded follows the signal.
    TBitStream stream(*reader.packed, reader.pos);
    for (int j = 0; j < kSamples; ++j) {
        const int bits = lengths[j];
        const uint32_t q = stream.Take(bits);
        const int b = CoefficientBand[j];
        st.Q[j] = static_cast<uint16_t>(q);
        st.X[j] = (*rows[b])[bits][q] * factors[b][bits != 0 ? 1 : 0];
    }
    reader.pos += total;
    return 0;
}

// Steps 1 to 9 of a frame; stops at the first error.
int DecodeSteps(TPackedReader& reader, TDecoderState& st) {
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
    return ReadCoefficients(reader, st);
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
    // X needs no clearing: a frame either writes every coefficient or ends below with zeros.
    std::memset(state.Q, 0, sizeof(state.Q));
    state.codewordStart = 0;
    TPackedBits packed;
    PackBits(bits, packed);
    TPackedReader reader{&packed, 0};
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

} // namespace brev
