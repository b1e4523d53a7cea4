/*
 * Tests a block stream that cuts blocks of up to 65535 bytes into pieces and puts them back
 * together on receipt. Each piece carries at most 900 data bytes behind an 8-byte little-endian
 * header: block number, total, offset and length. A TStreamRig pairs a stream with a fake clock
 * and collects what its OnPiece and OnBlock handlers emit, so one rig can act as sender (Cut) and
 * another as receiver (Feed). The tests cover the wire layout, block-number wraparound, size
 * limits, arrival order, duplicates, header checks, expiry, the cap on open partial blocks, Clear
 * and delivery.
 */
#include "mirolt/uBPStream.h"
#include "support/uFakeClock.h"
#include "support/uHex.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace mirolt;

namespace {

// Byte i is seed + 7 * i cut to 8 bits, so neighbouring bytes differ and a piece placed at the
// wrong offset changes the rebuilt block; seed 1 gives 01 08 0f 16 and so on.
std::vector<uint8_t> Pattern(size_t length, uint8_t seed = 1) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return bytes;
}

// A stream whose pieces and blocks are collected.
struct TStreamRig {
    TFakeClock clock;
    TBPStream stream{clock, nullptr, false};
    std::vector<std::vector<uint8_t>> pieces;
    std::vector<std::vector<uint8_t>> blocks;

    TStreamRig() {
        // Both handlers copy the bytes into vectors of their own, so tests can inspect pieces and
        // blocks after the call returns.
        stream.OnPiece = [this](const uint8_t* p, size_t n) { pieces.emplace_back(p, p + n); };
        stream.OnBlock = [this](const uint8_t* b, size_t n) { blocks.emplace_back(b, b + n); };
    }
    void Feed(const std::vector<uint8_t>& piece) {
        stream.ReceivePiece(piece.data(), piece.size());
    }
};

// A throwaway rig acts as the sender and returns its pieces in sending order; the check is
// EXPECT_TRUE because ASSERT cannot be used in a function that returns a value.
std::vector<std::vector<uint8_t>> Cut(const std::vector<uint8_t>& block) {
    TStreamRig sender;
    EXPECT_TRUE(sender.stream.SendBlock(block.data(), block.size()));
    return sender.pieces;
}

} // namespace

TEST(MiroltBPStream, CutsA1801ByteBlockInto900900And1) {
    TStreamRig rig;
    const auto block = Pattern(1801);
    ASSERT_TRUE(rig.stream.SendBlock(block.data(), block.size()));
    ASSERT_EQ(rig.pieces.size(), 3u);
    // Header: block 0, total 1801 (0x0709), offset, length.
    EXPECT_EQ(ToHex(std::span(rig.pieces[0]).first(8)), "00 00 09 07 00 00 84 03");
    EXPECT_EQ(ToHex(std::span(rig.pieces[1]).first(8)), "00 00 09 07 84 03 84 03");
    EXPECT_EQ(ToHex(std::span(rig.pieces[2]).first(8)), "00 00 09 07 08 07 01 00");
    // Each piece is its 8 header bytes plus its data: 8 + 900 = 908, and the last is 8 + 1 = 9,
    // with block[1800] at index 8.
    EXPECT_EQ(rig.pieces[0].size(), 908u);
    EXPECT_EQ(rig.pieces[2].size(), 9u);
    EXPECT_EQ(rig.pieces[2][8], block[1800]);
}

TEST(MiroltBPStream, BlockNumbersRunFrom0To65000) {
    TStreamRig rig;
    const uint8_t byte = 0x55;
    // 65001 one-byte blocks take the numbers 0 to 65000; the last one reads e8 fd, and the next
    // number wraps to 0 rather than going on to 65001.
    for (int i = 0; i <= 65000; ++i) {
        rig.stream.SendBlock(&byte, 1);
    }
    EXPECT_EQ(ToHex(std::span(rig.pieces.back()).first(2)), "e8 fd"); // 65000
    rig.stream.SendBlock(&byte, 1);
    EXPECT_EQ(ToHex(std::span(rig.pieces.back()).first(2)), "00 00");
}

TEST(MiroltBPStream, RefusesBlocksOver65535Bytes) {
    TStreamRig rig;
    const auto largest = Pattern(65535);
    EXPECT_TRUE(rig.stream.SendBlock(largest.data(), largest.size()));
    // 65535 bytes make 72 full pieces of 900 (64800 bytes) plus one of 735, so 73 pieces.
    EXPECT_EQ(rig.pieces.size(), 73u);
    rig.pieces.clear();
    const auto tooLong = Pattern(65536);
    EXPECT_FALSE(rig.stream.SendBlock(tooLong.data(), tooLong.size()));
    EXPECT_TRUE(rig.pieces.empty());
    // The accepted block took number 0 and the refused one took none, so the counter reads 1.
    EXPECT_EQ(rig.stream.BlockCounter(), 1); // no number used
}

TEST(MiroltBPStream, DeliversSmallBlocksAtOnceAndLargeOnesWhenComplete) {
    // The lengths bracket the 900-byte piece size: 899 and 900 fit one piece, 901 needs two, 1801
    // three, and 65535 is the largest block allowed.
    for (size_t length : {1u, 899u, 900u, 901u, 1801u, 65535u}) {
        SCOPED_TRACE(length);
        TStreamRig rig;
        const auto block = Pattern(length);
        auto pieces = Cut(block);
        std::reverse(pieces.begin(), pieces.end()); // arrival order does not matter
        for (const auto& piece : pieces) {
            rig.Feed(piece);
        }
        ASSERT_EQ(rig.blocks.size(), 1u);
        EXPECT_EQ(rig.blocks[0], block);
        EXPECT_EQ(rig.stream.PartialCount(), 0u);
    }
}

TEST(MiroltBPStream, APieceReceivedTwiceIsDeliveredOnce) {
    TStreamRig sender;
    const auto smallBlock = Pattern(10);
    const auto largeBlock = Pattern(1801);
    sender.stream.SendBlock(smallBlock.data(), smallBlock.size());
    sender.stream.SendBlock(largeBlock.data(), largeBlock.size());
    const auto& small = sender.pieces[0];
    // The 10-byte block fits one piece; the 1801-byte block is the remaining three pieces.
    const std::vector<std::vector<uint8_t>> large(sender.pieces.begin() + 1, sender.pieces.end());

    TStreamRig rig;
    rig.Feed(small);
    rig.Feed(small);
    EXPECT_EQ(rig.blocks.size(), 1u);

    rig.Feed(large[0]);
    rig.Feed(large[0]);
    rig.Feed(large[1]);
    EXPECT_EQ(rig.blocks.size(), 1u); // 900 + 900 of 1801: still waiting
    rig.Feed(large[2]);
    rig.Feed(large[2]);
    EXPECT_EQ(rig.blocks.size(), 2u);
}

TEST(MiroltBPStream, DropsPiecesWhoseHeaderDisagreesWithTheirBytes) {
    // Each case below breaks one of these rules: the length must equal the bytes after the header,
    // offset + length may not pass the total (999 + 2 > 1000), and a total of 900 or less must
    // arrive whole in one piece at offset 0.
    const auto good = Hex("07 00 e8 03 84 03 02 00 aa bb"); // block 7, total 1000, at 900, 2 bytes
    struct {
        const char* name;
        std::vector<uint8_t> piece;
    } cases[] = {
        {"header only, 7 bytes", Hex("07 00 e8 03 84 03 02")},
        {"length above bytes carried", Hex("07 00 e8 03 84 03 03 00 aa bb")},
        {"length below bytes carried", Hex("07 00 e8 03 84 03 01 00 aa bb")},
        {"offset + length past total", Hex("07 00 e8 03 e7 03 02 00 aa bb")},
        {"length above total", Hex("07 00 01 00 00 00 02 00 aa bb")},
        {"empty piece", Hex("07 00 e8 03 84 03 00 00")},
        {"small block not starting at 0", Hex("07 00 04 00 02 00 02 00 aa bb")},
        {"small block in two pieces", Hex("07 00 04 00 00 00 02 00 aa bb")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TStreamRig rig;
        rig.Feed(c.piece);
        EXPECT_TRUE(rig.blocks.empty());
        EXPECT_EQ(rig.stream.PartialCount(), 0u);
        // A bad piece takes no key in the filter: the good piece with the same key still counts.
        rig.Feed(good);
        // A total of 1000 needs two pieces, so the good piece opens exactly one partial block.
        EXPECT_EQ(rig.stream.PartialCount(), 1u);
    }
}

TEST(MiroltBPStream, TotalsMustAgreeWithinABlock) {
    TStreamRig rig;
    rig.Feed(Hex("07 00 e8 03 00 00 02 00 aa bb"));              // total 1000
    // Same block 7 but total 1001 (e9 03), offset 2, 998 bytes (e6 03): it is dropped, so the
    // block does not complete.
    std::vector<uint8_t> other = Hex("07 00 e9 03 02 00 e6 03"); // total 1001
    other.resize(8 + 998, 1);
    rig.Feed(other);
    EXPECT_TRUE(rig.blocks.empty());
    // Same offset and length with the matching total 1000: 2 + 998 completes the block.
    std::vector<uint8_t> rest = Hex("07 00 e8 03 02 00 e6 03");
    rest.resize(8 + 998, 2);
    rig.Feed(rest);
    ASSERT_EQ(rig.blocks.size(), 1u);
    EXPECT_EQ(rig.blocks[0].size(), 1000u);
}

TEST(MiroltBPStream, RepeatedBytesNeverCompleteABlockWithHoles) {
    TStreamRig rig;
    const auto block = Pattern(1801);
    const auto pieces = Cut(block);
    rig.Feed(pieces[0]);
    // Push the first key out of the duplicate filter, then send the same piece again.
    for (uint16_t n = 0; n < 250; ++n) {
        std::vector<uint8_t> other = Hex("00 00 01 00 00 00 01 00 00");
        other[0] = static_cast<uint8_t>(n);
        other[1] = static_cast<uint8_t>(100 + (n >> 8));
        rig.Feed(other);
    }
    // The 250 fillers were each delivered as blocks; discard them so that only block 0 counts
    // below.
    rig.blocks.clear();
    rig.Feed(pieces[0]);
    rig.Feed(pieces[2]); // 900 + 900 + 1 bytes fed, but offset 900 never came
    EXPECT_TRUE(rig.blocks.empty());
    // Completion depends on which offsets have arrived, not on how many bytes were fed, so only
    // the missing offset finishes the block.
    rig.Feed(pieces[1]);
    ASSERT_EQ(rig.blocks.size(), 1u);
    EXPECT_EQ(rig.blocks[0], block);
}

TEST(MiroltBPStream, ExpiresIncompleteBlocks180SecondsAfterTheirLastPiece) {
    TStreamRig rig;
    // 2000 bytes give three pieces (900, 900, 200), so two fed pieces leave one partial block.
    const auto pieces = Cut(Pattern(2000));
    rig.Feed(pieces[0]);
    rig.clock.Advance(100000);
    rig.Feed(pieces[1]);
    // The clock is 180000 ms past the last piece, not the first; at exactly 180000 ms the block is
    // kept, and one more millisecond drops it.
    rig.clock.Advance(180000);
    rig.stream.ExpireTimer();
    EXPECT_EQ(rig.stream.PartialCount(), 1u);
    rig.clock.Advance(1);
    rig.stream.ExpireTimer();
    EXPECT_EQ(rig.stream.PartialCount(), 0u);
    rig.Feed(pieces[2]); // a new partial block: the old pieces are gone
    EXPECT_TRUE(rig.blocks.empty());
}

TEST(MiroltBPStream, CapsPartialBlocksAPeerCanOpen) {
    TStreamRig rig;
    for (uint16_t n = 0; n < kBPMaxPartialBlocks + 10; ++n) {
        // Each piece opens a different block of total 1000 that stays incomplete, so every feed
        // tries to add one more partial block.
        std::vector<uint8_t> piece = Hex("00 00 e8 03 00 00 01 00 00"); // 1 byte of 1000
        piece[0] = static_cast<uint8_t>(n);
        piece[1] = static_cast<uint8_t>(n >> 8);
        rig.Feed(piece);
        rig.clock.Advance(1);
    }
    EXPECT_EQ(rig.stream.PartialCount(), kBPMaxPartialBlocks);
}

TEST(MiroltBPStream, ClearDropsPartialsButKeepsTheCounter) {
    TStreamRig rig;
    const auto block = Pattern(2000);
    rig.stream.SendBlock(block.data(), block.size());
    rig.Feed(rig.pieces[0]);
    rig.stream.Clear();
    EXPECT_EQ(rig.stream.PartialCount(), 0u);
    // Clear leaves the counter at 1 from the single block sent.
    EXPECT_EQ(rig.stream.BlockCounter(), 1);
    rig.Feed(rig.pieces[0]); // the filter was emptied too
    EXPECT_EQ(rig.stream.PartialCount(), 1u);
}

TEST(MiroltBPStream, DeliversOutsideItsLock) {
    TStreamRig rig;
    size_t seenInside = 99;
    // The handler reads PartialCount from inside the delivery: the call returns, and it reports 0
    // because the completed block is already gone from the partials.
    rig.stream.OnBlock = [&](const uint8_t*, size_t) { seenInside = rig.stream.PartialCount(); };
    for (const auto& piece : Cut(Pattern(1000))) {
        rig.Feed(piece);
    }
    EXPECT_EQ(seenInside, 0u);
}
