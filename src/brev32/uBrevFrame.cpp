#include "brev32/uBrevFrame.h"

#include <cstring>

namespace brev {

namespace {

// The eight bit values of each byte, most significant first.
struct TByteBits {
    uint8_t bits[256][8];
};

constexpr TByteBits MakeByteBits() {
    TByteBits t{};
    for (int byte = 0; byte < 256; ++byte) {
        for (int i = 0; i < 8; ++i) {
            t.bits[byte][i] = static_cast<uint8_t>((byte >> (7 - i)) & 1);
        }
    }
    return t;
}

constexpr TByteBits kByteBits = MakeByteBits();

// Word k holds frame bits 16k .. 16k + 15 from its high byte down.
void WordBits(unsigned high, unsigned low, uint8_t* bits) {
    std::memcpy(bits, kByteBits.bits[high], 8);
    std::memcpy(bits + 8, kByteBits.bits[low], 8);
}

// Eight bit values (0 or 1) as one byte, the first value in the top bit: each value lands on
// its own bit of the product's top byte, and no two partial products meet.
uint64_t PackEight(const uint8_t* b) {
    // Written out so that the compiler makes it one load.
    const uint64_t x = uint64_t{b[0]} | uint64_t{b[1]} << 8 | uint64_t{b[2]} << 16 |
                       uint64_t{b[3]} << 24 | uint64_t{b[4]} << 32 | uint64_t{b[5]} << 40 |
                       uint64_t{b[6]} << 48 | uint64_t{b[7]} << 56;
    return ((x & 0x0101010101010101u) * 0x8040201008040201u) >> 56;
}

} // namespace

void BitsFromBlock(const uint8_t* block, uint8_t bits[kFrameBits]) {
    for (int i = 0; i < kBlockWords; ++i) {
        WordBits(block[2 * i + 1], block[2 * i], bits + 16 * i);
    }
}

void BitsFromWords(const uint16_t words[kBlockWords], uint8_t bits[kFrameBits]) {
    for (int i = 0; i < kBlockWords; ++i) {
        WordBits(words[i] >> 8, words[i] & 0xFFu, bits + 16 * i);
    }
}

void PackBits(const uint8_t bits[kFrameBits], TPackedBits& packed) {
    for (int w = 0; w < kFrameBits / 64; ++w) {
        uint64_t word = 0;
        for (int i = 0; i < 8; ++i) {
            word = (word << 8) | PackEight(bits + 64 * w + 8 * i);
        }
        packed.words[w] = word;
    }
    packed.words[kFrameBits / 64] = 0;
    packed.words[kFrameBits / 64 + 1] = 0;
}

void WordsFromBits(const uint8_t bits[kFrameBits], uint16_t words[kBlockWords]) {
    for (int i = 0; i < kBlockWords; ++i) {
        uint16_t word = 0;
        for (int k = 0; k < 16; ++k) {
            word = static_cast<uint16_t>((word << 1) | (bits[16 * i + k] & 1));
        }
        words[i] = word;
    }
}

void BlockFromWords(const uint16_t words[kBlockWords], uint8_t* block) {
    for (int i = 0; i < kBlockWords; ++i) {
        block[2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
        block[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
}

bool TBitReader::Read(int count, uint32_t* value) {
    if (!Fits(count)) {
        return false;
    }
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
        v = (v << 1) | bits[pos + i];
    }
    pos += count;
    *value = v;
    return true;
}

uint32_t TBitReader::Peek(int count) const {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
        v = (v << 1) | (pos + i < kFrameBits ? bits[pos + i] : 0u);
    }
    return v;
}

void TBitWriter::Write(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        if (pos < kFrameBits) {
            bits[pos] = static_cast<uint8_t>((value >> i) & 1);
        }
        ++pos;
    }
}

template <class TReader>
int ReadBandSymbol(TReader& reader, TCodeSet set, int band, int* bitsUsed) {
    const TCodeSetCodes& table = CodeSetCodes(set);
    const TSymbolCode* codes = table.band[band];
    const uint8_t* order = table.order;
    const int count = table.count;
    const int fallback = table.fallback;
    // Every candidate is compared with the same bits ahead, cut to its length.
    const uint32_t ahead = reader.Peek(kLongestCode);
    const auto matches = [ahead](const TSymbolCode& code) {
        return (ahead >> (kLongestCode - code.len)) == code.bits;
    };
    int symbol = -1;
    if (reader.Fits(kLongestCode)) {
        // Every candidate fits, so the search below would find what the quick table holds.
        const TQuickSymbol& quick = table.quick[band][ahead >> (kLongestCode - kQuickBits)];
        symbol = quick.len != 0 ? quick.symbol : -1;
    }
    // Every candidate is tested for room before it is compared, in the fixed order: a long
    // candidate that does not fit ends the frame even when a later, shorter one would match.
    for (int i = 0; i < count && symbol < 0; ++i) {
        const TSymbolCode& code = codes[order[i]];
        if (!reader.Fits(code.len)) {
            return -2;
        }
        if (matches(code)) {
            symbol = order[i];
        }
    }
    if (symbol < 0) {
        // Each class is a complete prefix code, so the remaining symbol's code is next; like
        // every candidate it must fit in the frame (and match), or the frame ends.
        if (fallback < 0) {
            return -2;
        }
        const TSymbolCode& code = codes[fallback];
        if (!reader.Fits(code.len) || !matches(code)) {
            return -2;
        }
        symbol = fallback;
    }
    const int len = codes[symbol].len;
    reader.pos += len;
    *bitsUsed = len;
    if (symbol == kEscapeSymbol && (set == TCodeSet::B0 || set == TCodeSet::B1)) {
        uint32_t e = 0;
        if (!reader.Read(4, &e)) {
            return -2;
        }
        *bitsUsed += 4;
        symbol = kEscapeSymbol + static_cast<int>(e);
    }
    return symbol;
}

template int ReadBandSymbol(TBitReader&, TCodeSet, int, int*);
template int ReadBandSymbol(TPackedReader&, TCodeSet, int, int*);

int BandSymbolBits(TCodeSet set, int band, int symbol) {
    const int cls = SymbolClass(set, band);
    if (symbol >= kEscapeSymbol) {
        return SymbolCode(set, cls, kEscapeSymbol).len + 4;
    }
    return SymbolCode(set, cls, symbol).len;
}

void WriteBandSymbol(TBitWriter& writer, TCodeSet set, int band, int symbol) {
    const int cls = SymbolClass(set, band);
    if (symbol >= kEscapeSymbol) {
        writer.Write(SymbolCode(set, cls, kEscapeSymbol));
        writer.Write(static_cast<uint32_t>(symbol - kEscapeSymbol), 4);
        return;
    }
    writer.Write(SymbolCode(set, cls, symbol));
}

} // namespace brev
