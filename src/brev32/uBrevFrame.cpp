#include "brev32/uBrevFrame.h"

namespace brev {

void BitsFromBlock(const uint8_t* block, uint8_t bits[kFrameBits]) {
    uint16_t words[kBlockWords];
    for (int i = 0; i < kBlockWords; ++i) {
        words[i] = static_cast<uint16_t>(block[2 * i] | (block[2 * i + 1] << 8));
    }
    BitsFromWords(words, bits);
}

void BitsFromWords(const uint16_t words[kBlockWords], uint8_t bits[kFrameBits]) {
    for (int k = 0; k < kFrameBits; ++k) {
        bits[k] = static_cast<uint8_t>((words[k >> 4] >> (15 - (k & 15))) & 1);
    }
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

bool TBitReader::Matches(const TSymbolCode& code) const {
    for (int i = 0; i < code.len; ++i) {
        const uint32_t want = (code.bits >> (code.len - 1 - i)) & 1;
        if (bits[pos + i] != want) {
            return false;
        }
    }
    return true;
}

void TBitWriter::Write(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        if (pos < kFrameBits) {
            bits[pos] = static_cast<uint8_t>((value >> i) & 1);
        }
        ++pos;
    }
}

int ReadBandSymbol(TBitReader& reader, TCodeSet set, int band, int* bitsUsed) {
    const int cls = SymbolClass(set, band);
    int count = 0;
    int fallback = -1;
    const uint8_t* order = SymbolOrder(set, &count, &fallback);
    int symbol = -1;
    // Every candidate is tested for room before it is compared, in the fixed order: a long
    // candidate that does not fit ends the frame even when a later, shorter one would match.
    for (int i = 0; i < count && symbol < 0; ++i) {
        const TSymbolCode& code = SymbolCode(set, cls, order[i]);
        if (!reader.Fits(code.len)) {
            return -2;
        }
        if (reader.Matches(code)) {
            symbol = order[i];
        }
    }
    if (symbol < 0) {
        // Each class is a complete prefix code, so the remaining symbol's code is next; like
        // every candidate it must fit in the frame (and match), or the frame ends.
        if (fallback < 0) {
            return -2;
        }
        const TSymbolCode& code = SymbolCode(set, cls, fallback);
        if (!reader.Fits(code.len) || !reader.Matches(code)) {
            return -2;
        }
        symbol = fallback;
    }
    const int len = SymbolCode(set, cls, symbol).len;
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
