/*
 * Checks a stream that cuts blocks into pieces and puts pieces back together into blocks.
 * SendBlock passes each piece to OnPiece: an 8-byte header of four little-endian 16-bit fields
 * (block number, total length, offset, piece length), then at most 900 data bytes. ReceivePiece
 * stores pieces per block and passes each finished block to OnBlock. The tests drive the stream by
 * hand with a fake clock, and only one test uses the timer thread. They cover header bytes,
 * numbering and wraparound, duplicates, interleaving, overlaps, bad pieces, expiry, the cap on
 * partial blocks, Clear and reentrant handlers.
 */
#include "common/uBPStream.h"
#include "support/uFakeClock.h"
#include "support/uHex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// Byte i is i*7 + seed modulo 256. 7 is odd, so 256 consecutive bytes are all different, and a
// byte copied to the wrong offset shows.
TBytes Pattern(size_t length, uint8_t seed = 0) {
    TBytes out(length);
    for (size_t i = 0; i < length; ++i) {
        out[i] = static_cast<uint8_t>(i * 7 + seed);
    }
    return out;
}

// A stream without its timer thread and without the pause after each piece, with its output
// collected.
struct TStreamFixture {
    TFakeClock clock;
    TBPStream stream{clock, false, 0};
    std::vector<TBytes> pieces;
    std::vector<TBytes> blocks;

    TStreamFixture() {
        // Each piece and block is copied into its own vector, so tests can compare contents after
        // the call returns.
        stream.OnPiece = [this](const uint8_t* p, size_t n) { pieces.emplace_back(p, p + n); };
        stream.OnBlock = [this](const uint8_t* p, size_t n) { blocks.emplace_back(p, p + n); };
    }
    void Receive(const TBytes& piece) {
        // An exactly sized copy, so that a read past the piece shows under the sanitizers.
        auto copy = std::make_unique<uint8_t[]>(piece.size());
        std::copy(piece.begin(), piece.end(), copy.get());
        stream.ReceivePiece(copy.get(), piece.size());
    }
};

// Writes the header into the first 8 bytes, taking the piece length from `data`. Total and offset
// are passed freely, so tests can build pieces that disagree with each other.
TBytes Piece(uint16_t block, uint16_t total, uint16_t offset, const TBytes& data) {
    TBytes out(8);
    BPPieceHeader h{block, total, offset, static_cast<uint16_t>(data.size())};
    WriteBPPieceHeader(out.data(), h);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The block number is the first header field: bytes 0 and 1, little-endian.
uint16_t BlockNumberOf(const TBytes& piece) {
    return static_cast<uint16_t>(piece[0] | (piece[1] << 8));
}

} // namespace

TEST(BPStream, Block901GivesTwoPiecesWithGoldenHeaders) {
    TStreamFixture f;
    const TBytes block = Pattern(901);
    ASSERT_TRUE(f.stream.SendBlock(block.data(), block.size()));
    ASSERT_EQ(f.pieces.size(), 2u);
    // block 0, total 901 (0x385), offset 0, length 900 (0x384)
    EXPECT_EQ(ToHex(std::span(f.pieces[0]).first(8)), "00 00 85 03 00 00 84 03");
    EXPECT_EQ(f.pieces[0].size(), 908u);
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + 900, f.pieces[0].begin() + 8));
    // block 0, total 901, offset 900, length 1
    EXPECT_EQ(ToHex(f.pieces[1]), "00 00 85 03 84 03 01 00 " + ToHex(std::span(&block[900], 1)));

    // The same 900 bytes sent again fit in one piece and get the next block number, 1.
    ASSERT_TRUE(f.stream.SendBlock(block.data(), 900));
    ASSERT_EQ(f.pieces.size(), 3u);
    // the next block number, one piece of 900
    EXPECT_EQ(ToHex(std::span(f.pieces[2]).first(8)), "01 00 84 03 00 00 84 03");
}

TEST(BPStream, OnePieceBlockIsDeliveredAtOnce) {
    TStreamFixture f;
    const TBytes data = Hex("de ad be ef");
    f.Receive(Hex("05 00 04 00 00 00 04 00 de ad be ef"));
    ASSERT_EQ(f.blocks.size(), 1u);
    EXPECT_EQ(f.blocks[0], data);
    EXPECT_EQ(f.stream.PartialCount(), 0u);
}

TEST(BPStream, LargestBlockSurvivesShuffledPiecesAndLongerBlocksAreRefused) {
    TStreamFixture f;
    const TBytes block = Pattern(kBPMaxBlockLen, 3);
    ASSERT_TRUE(f.stream.SendBlock(block.data(), block.size()));
    // The largest block is 65535 bytes: 72 pieces of 900 bytes, then one of 735.
    ASSERT_EQ(f.pieces.size(), 73u); // 72 x 900 + 735

    // A fixed seed makes the shuffled order repeatable, and SCOPED_TRACE reports it on failure.
    const uint32_t seed = 4711;
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pieces = f.pieces;
    std::shuffle(pieces.begin(), pieces.end(), rng);
    TStreamFixture receiver;
    for (const auto& p : pieces) {
        receiver.Receive(p);
    }
    ASSERT_EQ(receiver.blocks.size(), 1u);
    EXPECT_EQ(receiver.blocks[0], block);

    const TBytes tooLong(kBPMaxBlockLen + 1);
    f.pieces.clear();
    // One byte over the limit: no piece goes out and no block number is used.
    EXPECT_FALSE(f.stream.SendBlock(tooLong.data(), tooLong.size()));
    EXPECT_TRUE(f.pieces.empty());
    ASSERT_TRUE(f.stream.SendBlock(block.data(), 1));
    EXPECT_EQ(BlockNumberOf(f.pieces[0]), 1); // the refused block used no number
}

// SendBlock returns false while OnPiece is unset, and the first successful send still gets number
// 0.
TEST(BPStream, WithoutPieceHandlerNothingIsSentAndNoNumberIsUsed) {
    TFakeClock clock;
    TBPStream stream(clock, false, 0);
    const TBytes block = Pattern(10);
    EXPECT_FALSE(stream.SendBlock(block.data(), block.size()));
    std::vector<TBytes> pieces;
    stream.OnPiece = [&](const uint8_t* p, size_t n) { pieces.emplace_back(p, p + n); };
    ASSERT_TRUE(stream.SendBlock(block.data(), block.size()));
    EXPECT_EQ(BlockNumberOf(pieces[0]), 0);
}

TEST(BPStream, BlockNumbersRunFrom0To65000AndStartAgain) {
    TFakeClock clock;
    TBPStream stream(clock, false, 0);
    uint16_t last = 0xFFFF;
    std::vector<uint16_t> numbers;
    stream.OnPiece = [&](const uint8_t* p, size_t) {
        last = static_cast<uint16_t>(p[0] | (p[1] << 8));
    };
    const uint8_t byte = 1;
    // Sends 1, 65001 and 65002 get numbers 0, 65000 and 0: the counter wraps after 65000, not at
    // 65535.
    for (int i = 1; i <= 65002; ++i) {
        ASSERT_TRUE(stream.SendBlock(&byte, 1));
        if (i == 1 || i == 65001 || i == 65002) {
            numbers.push_back(last);
        }
    }
    EXPECT_EQ(numbers, (std::vector<uint16_t>{0, 65000, 0}));
}

// 4000 sends stay below the wrap at 65001, so 4000 distinct numbers prove no number was handed out
// twice.
TEST(BPStream, BlockNumbersStayDistinctWhenTwoThreadsSend) {
    TFakeClock clock;
    TBPStream stream(clock, false, 0);
    std::mutex lock;
    std::set<uint16_t> numbers;
    size_t pieces = 0;
    stream.OnPiece = [&](const uint8_t* p, size_t) {
        std::lock_guard guard(lock);
        numbers.insert(static_cast<uint16_t>(p[0] | (p[1] << 8)));
        ++pieces;
    };
    auto sender = [&] {
        const uint8_t byte = 0;
        for (int i = 0; i < 2000; ++i) {
            EXPECT_TRUE(stream.SendBlock(&byte, 1));
        }
    };
    std::thread a(sender), b(sender);
    a.join();
    b.join();
    EXPECT_EQ(pieces, 4000u);
    EXPECT_EQ(numbers.size(), 4000u);
}

TEST(BPStream, RepeatedPieceIsStoredOrDeliveredOnce) {
    TStreamFixture f;
    const auto single = Hex("07 00 02 00 00 00 02 00 aa bb");
    f.Receive(single);
    f.Receive(single);
    EXPECT_EQ(f.blocks.size(), 1u);

    // Block 8 needs both halves. Receiving the first half twice must not complete it, so the
    // repeat is counted once.
    const auto first = Piece(8, 4, 0, Hex("01 02"));
    const auto second = Piece(8, 4, 2, Hex("03 04"));
    f.Receive(first);
    f.Receive(first);
    EXPECT_EQ(f.blocks.size(), 1u);
    f.Receive(second);
    ASSERT_EQ(f.blocks.size(), 2u);
    EXPECT_EQ(f.blocks[1], Hex("01 02 03 04"));
    f.Receive(second); // after completion: filtered, no new partial block
    EXPECT_EQ(f.stream.PartialCount(), 0u);
    EXPECT_EQ(f.blocks.size(), 2u);
}

// Blocks come out in the order they complete, so block 2 comes before block 1.
TEST(BPStream, InterleavedBlocksAreReassembledSeparately) {
    TStreamFixture f;
    f.Receive(Piece(1, 4, 0, Hex("11 12")));
    f.Receive(Piece(2, 6, 0, Hex("21 22 23")));
    f.Receive(Piece(2, 6, 3, Hex("24 25 26")));
    f.Receive(Piece(1, 4, 2, Hex("13 14")));
    ASSERT_EQ(f.blocks.size(), 2u);
    EXPECT_EQ(f.blocks[0], Hex("21 22 23 24 25 26"));
    EXPECT_EQ(f.blocks[1], Hex("11 12 13 14"));
}

// The first two pieces bring 10 bytes by length but cover only offsets 0 to 5. The block must wait
// for offsets 6 to 9, so completion depends on the bytes covered, not on the summed lengths.
TEST(BPStream, OverlappingPiecesNeverCompleteABlockWithHoles) {
    TStreamFixture f;
    f.Receive(Piece(3, 10, 0, Hex("00 01 02 03 04")));
    f.Receive(Piece(3, 10, 1, Hex("01 02 03 04 05"))); // 10 bytes received, 4 of them missing
    EXPECT_TRUE(f.blocks.empty());
    f.Receive(Piece(3, 10, 6, Hex("06 07 08 09")));
    ASSERT_EQ(f.blocks.size(), 1u);
    EXPECT_EQ(f.blocks[0], Hex("00 01 02 03 04 05 06 07 08 09"));
}

// Each case runs on a fresh fixture and must leave no block and no partial. For example "01 00 0a
// 00 08 00 03 00" is block 1, total 10, offset 8, length 3, and 8 + 3 exceeds 10.
TEST(BPStream, BadPiecesAreRefused) {
    struct TCase {
        const char* name;
        const char* hex;
    };
    const TCase cases[] = {
        {"shorter than a header", "01 00 04 00 00 00"},
        {"header alone, no data", "01 00 04 00 00 00 00 00"},
        {"fewer bytes than the piece length", "01 00 04 00 00 00 03 00 aa bb"},
        {"more bytes than the piece length", "01 00 04 00 00 00 01 00 aa bb"},
        {"offset plus length beyond the total", "01 00 0a 00 08 00 03 00 aa bb cc"},
        {"offset beyond the total", "01 00 0a 00 0c 00 01 00 aa"},
        {"piece longer than its one-piece total", "01 00 01 00 00 00 02 00 aa bb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TStreamFixture f;
        f.Receive(Hex(c.hex));
        EXPECT_TRUE(f.blocks.empty());
        EXPECT_EQ(f.stream.PartialCount(), 0u);
    }
}

// The piece with total 1000 disagrees with block 4's total of 6 and is refused. Its key was not
// recorded, so the real piece at offset 3 is still accepted.
TEST(BPStream, PieceOfAnotherTotalDoesNotJoinTheBlockNorBlockItsKey) {
    TStreamFixture f;
    f.Receive(Piece(4, 6, 0, Hex("01 02 03")));
    f.Receive(Piece(4, 1000, 3, Hex("ee ee ee ee ee ee ee ee ee ee")));
    EXPECT_TRUE(f.blocks.empty());
    f.Receive(Piece(4, 6, 3, Hex("04 05 06"))); // same key as the refused piece
    ASSERT_EQ(f.blocks.size(), 1u);
    EXPECT_EQ(f.blocks[0], Hex("01 02 03 04 05 06"));
}

// Expiry counts from the last piece, at 1000 ms. Exactly 180000 ms later the block is still kept;
// 1 ms more removes it.
TEST(BPStream, IncompleteBlockExpires180000MsAfterItsLastPiece) {
    TStreamFixture f;
    f.Receive(Piece(5, 6, 0, Hex("01 02")));
    f.clock.Advance(1000);
    f.Receive(Piece(5, 6, 2, Hex("03 04")));
    f.clock.Advance(180000);
    f.stream.ExpireTimer();
    EXPECT_EQ(f.stream.PartialCount(), 1u);
    f.clock.Advance(1);
    f.stream.ExpireTimer();
    EXPECT_EQ(f.stream.PartialCount(), 0u);
    // This piece starts a new partial block, and it alone never completes the block.
    f.Receive(Piece(5, 6, 4, Hex("05 06")));
    EXPECT_TRUE(f.blocks.empty()); // the rest of the block is gone
}

TEST(BPStream, ExpiryTimerThreadDropsOldBlocks) {
    TFakeClock clock;
    TBPStream stream(clock, true, 0);
    const auto piece = Piece(6, 4, 0, Hex("01 02"));
    stream.ReceivePiece(piece.data(), piece.size());
    ASSERT_EQ(stream.PartialCount(), 1u);
    // The timer thread checks the fake clock, so the test waits in real time, up to 10 seconds,
    // for the thread to remove the block.
    clock.Advance(kBPPartialExpiryMs + 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stream.PartialCount() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(stream.PartialCount(), 0u);
}

TEST(BPStream, PartialBlocksAreCappedDroppingTheOldest) {
    TStreamFixture f;
    // One more partial block than the cap, each 1 ms younger than the one before, so block 0 is
    // the oldest.
    for (uint16_t n = 0; n <= kBPMaxPartialBlocks; ++n) {
        f.Receive(Piece(n, 4, 0, Hex("01 02")));
        f.clock.Advance(1);
    }
    EXPECT_EQ(f.stream.PartialCount(), kBPMaxPartialBlocks);
    f.Receive(Piece(1, 4, 2, Hex("03 04")));
    EXPECT_EQ(f.blocks.size(), 1u);
    // Block 0 was dropped, so its second half only starts a new partial block.
    f.Receive(Piece(0, 4, 2, Hex("03 04"))); // block 0 was the oldest and is gone
    EXPECT_EQ(f.blocks.size(), 1u);
}

// Clear empties the partial blocks and the duplicate filter, so the same piece is accepted again,
// but sending goes on with block number 1.
TEST(BPStream, ClearDropsPartialsAndFilterButKeepsTheCounter) {
    TStreamFixture f;
    const TBytes one = Pattern(1);
    ASSERT_TRUE(f.stream.SendBlock(one.data(), 1));
    const auto piece = Piece(9, 4, 0, Hex("01 02"));
    f.Receive(piece);
    f.stream.Clear();
    EXPECT_EQ(f.stream.PartialCount(), 0u);
    f.Receive(piece); // no longer a duplicate
    EXPECT_EQ(f.stream.PartialCount(), 1u);
    ASSERT_TRUE(f.stream.SendBlock(one.data(), 1));
    EXPECT_EQ(BlockNumberOf(f.pieces.back()), 1);
}

// OnBlock calls Clear while a block is being delivered; the stream must get through the call and
// deliver the block exactly once.
TEST(BPStream, BlockHandlerMayCallBackIntoTheStream) {
    TStreamFixture f;
    f.stream.OnBlock = [&](const uint8_t* p, size_t n) {
        f.blocks.emplace_back(p, p + n);
        f.stream.Clear();
    };
    f.Receive(Piece(2, 4, 0, Hex("01 02")));
    f.Receive(Piece(2, 4, 2, Hex("03 04")));
    EXPECT_EQ(f.blocks.size(), 1u);
}
