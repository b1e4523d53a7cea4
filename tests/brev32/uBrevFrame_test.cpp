/*
 * Checks the frame layer of the codec. It tests how a 64-byte block maps to 32 little-endian
 * 16-bit words and to 512 one-byte bits, and how the bounded bit reader and writer behave at bit
 * 511. It tests how band symbols of each code set are read, written and escaped. It also tests
 * that the packed 64-bit form and its reader agree with the plain bit reader. The random inputs
 * use fixed seeds, so a failure repeats on every run.
 */
#include "brev32/uBrevFrame.h"
#include "support/uHex.h"
#include "uBrevTestFrames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace brev;

// Worked layout: bits 0 and 15 set bits 15 and 0 of word 0, giving 0x8001, which is stored low
// byte first as 01 80. Bits 16 and 27 give word 1 = 0x8010, stored as bytes 10 80. Bit 511 gives
// word 31 = 0x0001, the last two bytes 01 00.
TEST(BrevFrame, FrameBitKIsBit15MinusKOfLittleEndianWordKDiv16) {
    std::vector<uint8_t> bits(512, 0);
    bits[0] = 1;   // word 0 bit 15
    bits[15] = 1;  // word 0 bit 0
    bits[16] = 1;  // word 1 bit 15
    bits[27] = 1;  // word 1 bit 4
    bits[511] = 1; // word 31 bit 0
    uint16_t words[32];
    WordsFromBits(bits.data(), words);
    uint8_t block[64];
    BlockFromWords(words, block);
    const std::vector<uint8_t> expected = Hex("01 80 10 80 00 00 00 00 00 00 00 00 00 00 00 00"
                                              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                                              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                                              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00");
    EXPECT_EQ(ToHex(std::vector<uint8_t>(block, block + 64)), ToHex(expected));

    // Unpacking the block must give back exactly the 0/1 bytes that built it.
    uint8_t back[512];
    BitsFromBlock(block, back);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 512), bits);
}

TEST(BrevFrame, ReaderNeverPassesBit511) {
    std::vector<uint8_t> bits(512, 1);
    // Reading 12 bits from 500 ends exactly at 512 and yields all ones, 0xFFF; any further read is
    // refused. A refused read leaves the position unchanged: from 508, reading 5 bits would need
    // bit 512, and pos stays 508.
    TBitReader r{bits.data(), 500};
    uint32_t v = 0;
    ASSERT_TRUE(r.Read(12, &v));
    EXPECT_EQ(v, 0xFFFu);
    EXPECT_FALSE(r.Read(1, &v));
    EXPECT_EQ(r.pos, 512);
    r.pos = 508;
    EXPECT_FALSE(r.Read(5, &v));
    EXPECT_EQ(r.pos, 508);
}

TEST(BrevFrame, WriterCountsBitsThatDoNotFit) {
    std::vector<uint8_t> bits(512, 0);
    // The bits 1, 0, 1 are written most significant first from position 510, so only the first two
    // land in the frame. The position still advances by 3 to 513, so a pos above 512 records that
    // bits were dropped.
    TBitWriter w{bits.data(), 510};
    w.Write(0b101, 3);
    EXPECT_EQ(w.pos, 513);
    EXPECT_EQ(bits[510], 1);
    EXPECT_EQ(bits[511], 0);
}

TEST(BrevFrame, SymbolsAreReadInTheFixedOrder) {
    // A symbol of -2 marks a read that cannot finish inside the frame; used and the position are
    // then not checked.
    struct Row {
        const char* name;
        TCodeSet set;
        int band;
        const char* bits;
        int start; // bit position of the symbol
        int symbol;
        int used;
    };
    const Row rows[] = {
        // A0 class 0 (band 20): symbol 16 = 1100111.
        {"silent", TCodeSet::A0, 20, "1100111", 0, 16, 7},
        // B0 class 1 (band 1): the escape and its 4 bits.
        {"escape 0000", TCodeSet::B0, 1, "0001001101110010 0000", 0, 17, 20},
        {"escape 1111", TCodeSet::B0, 1, "0001001101110010 1111", 0, 32, 20},
        // B1 class 2 (band 2): 0 is taken when nothing in the order matched: 000010010.
        {"B1 fallback", TCodeSet::B1, 2, "000010010", 0, 0, 9},
        // A0 class 2 (band 28) with one bit left: candidate 7 (11) does not fit, so the frame
        // ends although candidate 8 (0) would have matched.
        {"long candidate past the end", TCodeSet::A0, 28, "0", 511, -2, 0},
        // The escape's value bits must fit too.
        {"escape bits past the end", TCodeSet::B0, 1, "0001001101110010 11", 494, -2, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row's bits follow start zeros and are padded with zeros to the full frame, so rows
        // starting near bit 511 test codes that run off the end.
        brevtest::TFrameBits f;
        f.Repeat("0", r.start).Add(r.bits);
        std::vector<uint8_t> bits = f.ZeroPadded();
        TBitReader reader{bits.data(), r.start};
        int used = 0;
        EXPECT_EQ(ReadBandSymbol(reader, r.set, r.band, &used), r.symbol);
        if (r.symbol >= 0) {
            EXPECT_EQ(used, r.used);
            EXPECT_EQ(reader.pos, r.start + r.used);
            // The writer's length for the symbol must equal the bits the reader consumed, e.g. 20
            // for an escape: a 16-bit code plus 4 value bits.
            EXPECT_EQ(BandSymbolBits(r.set, r.band, r.symbol), r.used);
        }
    }
}

TEST(BrevFrame, WrittenSymbolsReadBack) {
    for (TCodeSet set : {TCodeSet::A0, TCodeSet::A1, TCodeSet::B0, TCodeSet::B1}) {
        const bool absolute = set == TCodeSet::B0 || set == TCodeSet::B1;
        // B0 and B1 skip band 0, for which SymbolClass gives -1 in B0, and carry symbols 0 to 32,
        // where 17 to 32 go through the escape. A0 and A1 carry 0 to 16.
        for (int band = absolute ? 1 : 0; band < kBands; ++band) {
            for (int symbol = 0; symbol <= (absolute ? 32 : 16); ++symbol) {
                SCOPED_TRACE(testing::Message() << int(set) << " " << band << " " << symbol);
                uint8_t bits[512] = {};
                TBitWriter w{bits, 0};
                WriteBandSymbol(w, set, band, symbol);
                TBitReader r{bits, 0};
                int used = 0;
                ASSERT_EQ(ReadBandSymbol(r, set, band, &used), symbol);
                // The reader must consume exactly as many bits as the writer produced.
                EXPECT_EQ(used, w.pos);
            }
        }
    }
}

TEST(BrevFrame, BlocksUnpackToBitsThatPackBackToThem) {
    // Each of 50 random blocks must survive block to bits to words to block, and the bits rebuilt
    // from the words must equal those unpacked from the block.
    std::mt19937 rng(64);
    for (int n = 0; n < 50; ++n) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> block(64);
        for (auto& byte : block) {
            byte = static_cast<uint8_t>(rng());
        }
        uint8_t bits[512];
        BitsFromBlock(block.data(), bits);
        uint16_t words[32];
        WordsFromBits(bits, words);
        uint8_t fromWords[512];
        BitsFromWords(words, fromWords);
        EXPECT_EQ(std::memcmp(bits, fromWords, 512), 0);
        std::vector<uint8_t> back(64);
        BlockFromWords(words, back.data());
        EXPECT_EQ(back, block);
    }
}

TEST(BrevFrame, PackedBitsHoldTheFrameMostSignificantFirst) {
    std::vector<uint8_t> bits(512, 0);
    for (int k : {0, 63, 64, 66, 200, 448, 511}) {
        bits[k] = 1;
    }
    TPackedBits packed;
    PackBits(bits.data(), packed);
    // Bit k goes to word k/64 at bit 63 - k%64. Bits 0 and 63 are the top and bottom of word 0,
    // and 64 and 66 give 0xA0... in word 1. Bit 200 is bit 55 of word 3, and 448 and 511 fill word
    // 7. Words 8 and 9 lie past the frame and stay zero.
    const uint64_t want[10] = {0x8000000000000001u,
                               0xA000000000000000u,
                               0,
                               0x0080000000000000u,
                               0,
                               0,
                               0,
                               0x8000000000000001u,
                               0,
                               0};
    for (int w = 0; w < 10; ++w) {
        EXPECT_EQ(packed.words[w], want[w]) << w;
    }
}

TEST(BrevFrame, PackedReaderReadsWhatTheBitReaderReads) {
    std::mt19937 rng(512);
    // One random frame, fixed by the seed, serves all rows.
    std::vector<uint8_t> bits(512);
    for (auto& b : bits) {
        b = static_cast<uint8_t>(rng() & 1);
    }
    TPackedBits packed;
    PackBits(bits.data(), packed);
    struct Row {
        int pos;
        int count;
    };
    // Across word boundaries, up to the last bit, and past it (refused, position kept).
    const Row rows[] = {{0, 1},    {0, 16},   {55, 9},  {60, 8},  {63, 2},  {127, 16}, {200, 0},
                        {496, 16}, {500, 12}, {511, 1}, {512, 0}, {505, 8}, {511, 2},  {512, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.pos << " + " << r.count);
        TBitReader plain{bits.data(), r.pos};
        TPackedReader fast{&packed, r.pos};
        // The two outputs start different so that a read that writes nothing cannot pass by
        // chance; they are compared only when the plain reader accepts the read.
        uint32_t want = 0xDEAD;
        uint32_t got = 0xBEEF;
        const bool fits = plain.Read(r.count, &want);
        ASSERT_EQ(fast.Read(r.count, &got), fits);
        EXPECT_EQ(fast.pos, plain.pos);
        if (fits) {
            EXPECT_EQ(got, want);
        }
    }
}

TEST(BrevFrame, SymbolsReadAsTheOrderedSearchOfCandidatesFindsThem) {
    // Every 17-bit pattern in every class of every set, with room for the longest code: the
    // symbol must be the first candidate, in the reading order, whose code the pattern starts
    // with (else the set's fallback, else none); an escape takes the 4 bits after its code.
    for (TCodeSet set : {TCodeSet::A0, TCodeSet::A1, TCodeSet::B0, TCodeSet::B1}) {
        const bool absolute = set == TCodeSet::B0 || set == TCodeSet::B1;
        int count = 0;
        int fallback = -1;
        const uint8_t* order = SymbolOrder(set, &count, &fallback);
        bool seen[4] = {};
        for (int band = 0; band < kBands; ++band) {
            const int cls = SymbolClass(set, band);
            // Each class is tested once, through the first band that maps to it; bands without a
            // class (-1) are skipped.
            if (cls < 0 || seen[cls]) {
                continue;
            }
            seen[cls] = true;
            SCOPED_TRACE(testing::Message() << "set " << int(set) << " class " << cls);
            std::vector<uint8_t> bits(512, 0);
            // The 17-bit pattern fills bits 0 to 16, its first bit most significant; the rest of
            // the frame stays zero, which the escape expectation below relies on.
            for (uint32_t pattern = 0; pattern < (1u << 17); ++pattern) {
                for (int i = 0; i < 17; ++i) {
                    bits[i] = static_cast<uint8_t>((pattern >> (16 - i)) & 1);
                }
                const auto starts = [pattern](const TSymbolCode& c) {
                    // A code of len bits matches when the pattern's top len bits equal it, e.g. a
                    // 7-bit code is compared with pattern >> 10.
                    return (pattern >> (17 - c.len)) == c.bits;
                };
                int want = -2;
                for (int i = 0; i < count && want < 0; ++i) {
                    want = starts(SymbolCode(set, cls, order[i])) ? order[i] : -2;
                }
                if (want < 0 && fallback >= 0 && starts(SymbolCode(set, cls, fallback))) {
                    want = fallback;
                }
                if (absolute && want == kEscapeSymbol) {
                    const int len = SymbolCode(set, cls, want).len;
                    const uint32_t wide = pattern << 4; // the bits after the pattern are 0
                    // wide is the pattern followed by four zero bits, 21 bits in all, and shifting
                    // by 21 - len - 4 brings the 4 bits right after the code to the bottom. With a
                    // 16-bit code the value is the pattern's last bit followed by three zeros, so
                    // 0 or 8.
                    want += static_cast<int>((wide >> (21 - len - 4)) & 15);
                }
                TBitReader reader{bits.data(), 0};
                int used = 0;
                ASSERT_EQ(ReadBandSymbol(reader, set, band, &used), want) << pattern;
            }
        }
    }
}
