/*
 * Exercises TBPTranser, which sends files block by block with acknowledgements, resends, timeouts
 * and timed reports. TBackToBack joins a sender A and a receiver B through two queues on one fake
 * clock. A's send-block event fills toB and B's acknowledgements fill toA. Pump runs A's send
 * passes and carries both queues until they stay empty, and Ticks advances the clock and runs both
 * timers, which is when done and progress reports arrive. Hand-built items check the wire layout,
 * splitting, refusals, duplicate and overlapping blocks, temporary files, progress windows and the
 * pacing of an owner's timer.
 */
#include "common/uBPTranser.h"
#include "common/uByteStream.h"
#include "support/uFakeClock.h"
#include "support/uHex.h"
#include "support/uTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

constexpr uint32_t kPeerA = 1001; // the sender
constexpr uint32_t kPeerB = 2002; // the receiver

// Adding i >> 8 shifts each 256-byte run, so bytes a multiple of 256 apart differ: out[0] is 1 and
// out[256] is (3328 + 1 + 1) mod 256 = 2 with seed 1. A block written at a wrong offset therefore
// shows up in the comparison.
TBytes Pattern(size_t length, uint8_t seed = 1) {
    TBytes out(length);
    for (size_t i = 0; i < length; ++i) {
        out[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 8));
    }
    return out;
}

// Truncates first, so the file ends up holding exactly these bytes. It makes the source files and
// also occupies names in the temporary folder.
void WriteFile(const std::filesystem::path& file, const TBytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The state is kept as an int so one record type serves both the send and the read enums. The
// bytes stay empty for sends.
struct TDone {
    uint32_t taskId;
    int state;
    TBytes bytes; // a finished receive's contents
};

// The fields follow the order of the progress callbacks' arguments, so each event is stored as it
// arrives.
struct TProgressEvent {
    uint32_t taskId;
    uint32_t peer;
    uint32_t fileSize;
    uint32_t bytesDone;
    uint32_t bytesPerSecond;
};

// Two transfers back to back on a fake clock, without threads: A sends, B receives. What each
// sends waits on its side of the link until Pump carries it.
struct TBackToBack {
    // Holds the source files and is also B's temporary folder, set in the constructor.
    TTempFolder folder{"bptranser"};
    TFakeClock clock{5000};
    std::deque<TBytes> toB; // A's blocks
    std::deque<TBytes> toA; // B's acknowledgements
    // Unlike the queues, these are never drained, so they keep every item each side ever sent.
    std::vector<TBytes> sentByA;
    std::vector<TBytes> sentByB;
    std::vector<uint32_t> ackPeers; // the peer B acknowledged to
    std::vector<TDone> sendDone;
    std::vector<TDone> readDone;
    std::vector<TProgressEvent> sendProgress;
    std::vector<TProgressEvent> readProgress;
    // Each (task id, file size) pair that B offered to its owner as a new receive.
    std::vector<std::pair<uint32_t, uint32_t>> newReads;
    // Returning a peer accepts the receive and names where its acknowledgements go; returning
    // nullopt refuses it. The default accepts every task with kPeerA.
    std::function<std::optional<uint32_t>(uint32_t, uint32_t)> acceptRead = [](uint32_t, uint32_t) {
        return std::optional<uint32_t>(kPeerA);
    };

    // a and b are declared after every container their events write to. Those containers are
    // therefore built before the transferers and destroyed after them.
    TBPTranser a{SenderEvents(), &clock, false};
    TBPTranser b{ReceiverEvents(), &clock, false};

    // B keeps receives larger than kTransferMemoryMax in this folder, and without a folder it
    // drops them.
    TBackToBack() { b.SetTempFolder(folder.Path()); }

    TBPTranser::TEvents SenderEvents() {
        TBPTranser::TEvents e;
        // Each block is copied twice: into sentByA as history, and into toB where Pump delivers
        // it.
        e.sendBlock = [this](uint32_t, uint32_t peer, const uint8_t* data, size_t length) {
            EXPECT_EQ(peer, kPeerB);
            sentByA.emplace_back(data, data + length);
            toB.emplace_back(data, data + length);
        };
        e.sendProgress = [this](uint32_t id, uint32_t peer, uint32_t size, uint32_t done,
                                uint32_t bps) {
            sendProgress.push_back({id, peer, size, done, bps});
        };
        e.sendDone = [this](uint32_t id, TSendTaskState state) {
            sendDone.push_back({id, static_cast<int>(state), {}});
        };
        return e;
    }
    TBPTranser::TEvents ReceiverEvents() {
        TBPTranser::TEvents e;
        // B's only outgoing items are acknowledgements. The peer is recorded to check it against
        // the one acceptRead chose.
        e.sendBlock = [this](uint32_t, uint32_t peer, const uint8_t* data, size_t length) {
            ackPeers.push_back(peer);
            sentByB.emplace_back(data, data + length);
            toA.emplace_back(data, data + length);
        };
        e.readProgress = [this](uint32_t id, uint32_t peer, uint32_t size, uint32_t done,
                                uint32_t bps) {
            readProgress.push_back({id, peer, size, done, bps});
        };
        // Copies the contents at report time. A stream whose ReadAll yields nothing gives empty
        // bytes.
        e.readDone = [this](uint32_t id, TReadTaskState state, const TTransferStream& stream) {
            readDone.push_back({id, static_cast<int>(state), stream.ReadAll().value_or(TBytes{})});
        };
        // Records the offer, then lets acceptRead decide whether B takes the receive and whom it
        // acknowledges.
        e.newRead = [this](uint32_t id, uint32_t size) {
            newReads.emplace_back(id, size);
            return acceptRead(id, size);
        };
        return e;
    }

    // Source files share the folder B uses for temporary files.
    std::filesystem::path File(const std::string& name, const TBytes& bytes) {
        const auto path = folder.Path() / name;
        WriteFile(path, bytes);
        return path;
    }

    // Carries everything both ways until nothing moves.
    void Pump() {
        // Each round first lets A send new or resent blocks. It then delivers toB before toA, so
        // acknowledgements B makes in a round reach A in that same round. The cap stops a transfer
        // that never goes quiet.
        for (int round = 0; round < 100000; ++round) {
            a.RunSendPasses();
            if (toB.empty() && toA.empty()) {
                return;
            }
            while (!toB.empty()) {
                const TBytes item = std::move(toB.front());
                toB.pop_front();
                b.ReceiveData(item.data(), item.size());
            }
            while (!toA.empty()) {
                const TBytes item = std::move(toA.front());
                toA.pop_front();
                a.ReceiveData(item.data(), item.size());
            }
        }
        // FAIL returns only from Pump. The calling test goes on but is already marked failed.
        FAIL() << "the transfer did not settle";
    }

    // `count` ticks of both sides, the clock moving 100 ms before each.
    void Ticks(int count) {
        for (int i = 0; i < count; ++i) {
            // The clock moves before the timers run, so each tick sees the new time.
            clock.Advance(kTransferTickMs);
            a.OnTimer();
            b.OnTimer();
        }
    }

    // Lays out a block by hand in the golden order: id, file size and offset as 32 bits each, a
    // 16-bit length, then the data. This bypasses BuildTransferBlock's limits, so malformed or
    // out-of-range items can be fed to B.
    static TBytes Block(uint32_t id, uint32_t size, uint32_t offset, const TBytes& data) {
        TByteWriter w;
        w.U32(id);
        w.U32(size);
        w.U32(offset);
        w.U16(static_cast<uint16_t>(data.size()));
        w.Bytes(data);
        return w.Take();
    }
};

} // namespace

// Every field is little-endian. A block is a 14-byte header plus its data, and an acknowledgement
// is 8 bytes of task id and offset.
TEST(TransferItems, GoldenBlockAndAcknowledgement) {
    // clang-format off
    const TBytes block = Hex(
        "78 56 34 12"  // task id 0x12345678
        "e8 03 00 00"  // file size 1000
        "0a 00 00 00"  // offset 10
        "03 00"        // data length 3
        "aa bb cc");
    const TBytes ack = Hex(
        "78 56 34 12"  // task id
        "0a 00 00 00"); // offset
    // clang-format on
    EXPECT_EQ(BuildTransferBlock({0x12345678, 1000, 10, {0xAA, 0xBB, 0xCC}}), block);
    EXPECT_EQ(BuildTransferAck({0x12345678, 10}), ack);
    const auto parsed = ParseTransferBlock(block);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->taskId, 0x12345678u);
    EXPECT_EQ(parsed->fileSize, 1000u);
    EXPECT_EQ(parsed->offset, 10u);
    EXPECT_EQ(parsed->data, (TBytes{0xAA, 0xBB, 0xCC}));
    const auto parsedAck = ParseTransferAck(ack);
    ASSERT_TRUE(parsedAck.has_value());
    EXPECT_EQ(parsedAck->offset, 10u);
    // A block with no data is not built, and neither is one with 987 data bytes, one more than a
    // block carries.
    EXPECT_TRUE(BuildTransferBlock({1, 1, 0, {}}).empty());
    EXPECT_TRUE(BuildTransferBlock({1, 1000, 0, TBytes(987)}).empty());
}

// An item is the 14-byte header plus up to 986 data bytes, at most 1000 in all. For example, 987
// bytes go as 986 + 1, giving items of 1000 and 15, and 3 * 986 + 10 gives three of 1000 and one
// of 14 + 10 = 24.
TEST(BPTranser, FilesGoInBlocksOfAtMost986DataBytes) {
    struct Row {
        size_t size;
        std::vector<size_t> blocks; // item lengths A sends
    };
    const Row rows[] = {
        {1, {15}},
        {986, {1000}},
        {987, {1000, 15}},
        {3 * 986 + 10, {1000, 1000, 1000, 24}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        TBackToBack t;
        const TBytes bytes = Pattern(row.size);
        const uint32_t id = t.a.SendFile(700, kPeerB, t.File("f.bin", bytes));
        ASSERT_EQ(id, 700u);
        t.Pump();
        std::vector<size_t> lengths;
        for (const TBytes& item : t.sentByA) {
            lengths.push_back(item.size());
        }
        EXPECT_EQ(lengths, row.blocks);
        EXPECT_EQ(t.sentByB.size(), row.blocks.size()); // one acknowledgement each
        // B asks its owner once per task and is given the whole file size in the first block.
        EXPECT_EQ(t.newReads, (std::vector<std::pair<uint32_t, uint32_t>>{
                                  {700, static_cast<uint32_t>(row.size)}}));
        // Done reports come only from a timer tick, never during Pump.
        t.Ticks(1);
        ASSERT_EQ(t.sendDone.size(), 1u);
        EXPECT_EQ(t.sendDone[0].state, static_cast<int>(TSendTaskState::Done));
        ASSERT_EQ(t.readDone.size(), 1u);
        EXPECT_EQ(t.readDone[0].taskId, 700u);
        EXPECT_EQ(t.readDone[0].state, static_cast<int>(TReadTaskState::Done));
        EXPECT_EQ(t.readDone[0].bytes, bytes);
        // Every acknowledgement went to the peer that acceptRead returned.
        EXPECT_EQ(std::count(t.ackPeers.begin(), t.ackPeers.end(), kPeerA),
                  static_cast<long>(t.ackPeers.size()));
    }
}

TEST(BPTranser, EmptyFileIsDoneAtOnceWithoutABlock) {
    TBackToBack t;
    // An id of 0 asks SendFile to pick one. A nonzero return means the send was taken.
    ASSERT_NE(t.a.SendFile(0, kPeerB, t.File("empty", {})), 0u);
    t.Pump();
    EXPECT_TRUE(t.sentByA.empty());
    t.Ticks(1);
    ASSERT_EQ(t.sendDone.size(), 1u);
    EXPECT_EQ(t.sendDone[0].state, static_cast<int>(TSendTaskState::Done));
    // After its report the finished send is freed.
    EXPECT_EQ(t.a.SendTaskCount(), 0u);
}

TEST(BPTranser, SendFileRefusals) {
    TBackToBack t;
    const auto file = t.File("f", Pattern(10));
    // A refused send returns 0.
    EXPECT_EQ(t.a.SendFile(5, kPeerB, t.folder.Path() / "missing"), 0u);
    EXPECT_EQ(t.a.SendFile(5, kPeerB, t.folder.Path()), 0u); // a folder
    EXPECT_EQ(t.a.SendFile(5, kPeerB, file), 5u);
    EXPECT_EQ(t.a.SendFile(5, kPeerB, file), 0u); // the id sends already
    // A transferer with no send-block event cannot send, so it refuses.
    TBPTranser silent({}, &t.clock, false);       // no send-block event
    EXPECT_EQ(silent.SendFile(6, kPeerB, file), 0u);
    // The id it picks is never 0 and never one already sending.
    const uint32_t fresh = t.a.SendFile(0, kPeerB, file);
    EXPECT_NE(fresh, 0u);
    EXPECT_NE(fresh, 5u);
}

// Duplicates are acknowledged again because an earlier acknowledgement may have been lost. The
// bytes first written at an offset stay, so {7, 7} never shows in the result.
TEST(BPTranser, RepeatedBlockIsAcknowledgedAgainAndWrittenOnce) {
    TBackToBack t;
    const TBytes first = TBackToBack::Block(9, 4, 0, {1, 2});
    t.b.ReceiveData(first.data(), first.size());
    t.b.ReceiveData(first.data(), first.size());
    const TBytes changed = TBackToBack::Block(9, 4, 0, {7, 7});
    t.b.ReceiveData(changed.data(), changed.size());
    EXPECT_EQ(t.sentByB.size(), 3u);
    for (const TBytes& ack : t.sentByB) {
        // Each of the three is the acknowledgement of task 9 at offset 0.
        EXPECT_EQ(ack, Hex("09 00 00 00 00 00 00 00"));
    }
    const TBytes second = TBackToBack::Block(9, 4, 2, {3, 4});
    t.b.ReceiveData(second.data(), second.size());
    t.Ticks(1);
    ASSERT_EQ(t.readDone.size(), 1u);
    EXPECT_EQ(t.readDone[0].bytes, (TBytes{1, 2, 3, 4}));
}

// A task is done when every byte is covered, not when the received byte count reaches the file
// size. Task 3's ranges [0,3) and [1,4) cover all 4 bytes, while task 4's [0,3) and [1,3) leave
// byte 3 missing.
TEST(BPTranser, OverlappingBlocksCompleteOnlyWhenEveryByteArrived) {
    TBackToBack t;
    // Two blocks of 3 bytes over a 4-byte file: 6 bytes, but the last byte is still missing.
    for (const TBytes& item :
         {TBackToBack::Block(3, 4, 0, {1, 2, 3}), TBackToBack::Block(3, 4, 1, {2, 3, 4})}) {
        t.b.ReceiveData(item.data(), item.size());
    }
    // ReadState changes on receipt. The report still waits for a tick.
    EXPECT_EQ(t.b.ReadState(3), TReadTaskState::Done);
    const TBytes none = TBackToBack::Block(4, 4, 0, {1, 2, 3});
    t.b.ReceiveData(none.data(), none.size());
    const TBytes overlap = TBackToBack::Block(4, 4, 1, {2, 3});
    t.b.ReceiveData(overlap.data(), overlap.size());
    EXPECT_EQ(t.b.ReadState(4), TReadTaskState::Receiving);
    const TBytes last = TBackToBack::Block(4, 4, 3, {9});
    t.b.ReceiveData(last.data(), last.size());
    EXPECT_EQ(t.b.ReadState(4), TReadTaskState::Done);
}

// Seven and nine bytes fit neither the 8-byte acknowledgement nor the 14-byte block header, and 13
// is one short of that header. For the 4 GiB row, offset plus length wraps to 1 in 32 bits, below
// the file size of 10, yet the item must still be dropped.
TEST(BPTranser, MalformedAndUnwantedItemsAreDroppedUnacknowledged) {
    struct Row {
        const char* name;
        TBytes item;
    };
    const Row rows[] = {
        {"7 bytes", Hex("01 00 00 00 00 00 00")},
        {"9 bytes", Hex("01 00 00 00 00 00 00 00 00")},
        {"13 bytes", Hex("01 00 00 00 0a 00 00 00 00 00 00 00 01")},
        {"data length 0", Hex("01 00 00 00 0a 00 00 00 00 00 00 00 00 00")},
        {"data length past the item", Hex("01 00 00 00 0a 00 00 00 00 00 00 00 03 00 aa bb")},
        {"data length 987", TBackToBack::Block(1, 2000, 0, TBytes(987))},
        {"offset past the file", TBackToBack::Block(1, 10, 11, {1})},
        {"data past the file", TBackToBack::Block(1, 10, 8, {1, 2, 3})},
        {"offset near 4 GiB", TBackToBack::Block(1, 10, 0xFFFFFFFF, {1, 2})},
        {"empty file", TBackToBack::Block(1, 0, 0, {1})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TBackToBack t;
        t.b.ReceiveData(row.item.data(), row.item.size());
        // Checks run before the owner is asked: no acknowledgement, no task and no newRead offer.
        EXPECT_TRUE(t.sentByB.empty());
        EXPECT_EQ(t.b.ReadTaskCount(), 0u);
        EXPECT_TRUE(t.newReads.empty());
    }
}

TEST(BPTranser, BlocksOfAReceiveTheOwnerDoesNotWantGetNoAcknowledgement) {
    TBackToBack t;
    // Only task 5 is accepted.
    t.acceptRead = [](uint32_t id, uint32_t) {
        return id == 5 ? std::optional<uint32_t>(kPeerA) : std::nullopt;
    };
    const TBytes refused = TBackToBack::Block(6, 4, 0, {1});
    t.b.ReceiveData(refused.data(), refused.size());
    EXPECT_TRUE(t.sentByB.empty());
    EXPECT_EQ(t.b.ReadTaskCount(), 0u);
    const TBytes taken = TBackToBack::Block(5, 4, 0, {1});
    t.b.ReceiveData(taken.data(), taken.size());
    EXPECT_EQ(t.sentByB.size(), 1u);
    // A block of the same task with another file size is not its.
    const TBytes otherSize = TBackToBack::Block(5, 8, 1, {2});
    t.b.ReceiveData(otherSize.data(), otherSize.size());
    EXPECT_EQ(t.sentByB.size(), 1u);
    EXPECT_EQ(t.newReads.size(), 2u);
}

// 2000 bytes go as three blocks at offsets 0, 986 and 1972. An acknowledgement counts only when it
// names a task that is sending and the offset of a block still out. Offset 5, the unknown id + 1
// and offset 1000 all fail that test.
TEST(BPTranser, AcknowledgementOfNoBusySlotChangesNothing) {
    TBackToBack t;
    const uint32_t id = t.a.SendFile(11, kPeerB, t.File("f", Pattern(2000)));
    t.a.RunSendPasses();
    ASSERT_EQ(t.sentByA.size(), 3u);
    for (const TBytes& ack :
         {BuildTransferAck({id, 5}), BuildTransferAck({id + 1, 0}), BuildTransferAck({id, 1000})}) {
        t.a.ReceiveData(ack.data(), ack.size());
    }
    // After 1100 ms of clock with no progress report, the stray acknowledgements counted for
    // nothing.
    t.clock.Advance(1000);
    t.Ticks(1);
    EXPECT_TRUE(t.sendProgress.empty());
    EXPECT_EQ(t.a.SendState(id), TSendTaskState::Sending);
    // The real acknowledgements finish it.
    t.toB.clear();
    for (const uint32_t offset : {0u, 986u, 1972u}) {
        const TBytes ack = BuildTransferAck({id, offset});
        t.a.ReceiveData(ack.data(), ack.size());
    }
    t.a.RunSendPasses();
    EXPECT_EQ(t.a.SendState(id), TSendTaskState::Done);
}

TEST(BPTranser, ShortTransferReportsOnlyItsCompletion) {
    TBackToBack t;
    // All 50 blocks go in one Pump at a single clock instant, so no window lasts past 500 ms and
    // only completions are reported.
    t.a.SendFile(0, kPeerB, t.File("f", Pattern(50 * 986)));
    t.Pump();
    t.Ticks(2);
    EXPECT_TRUE(t.sendProgress.empty());
    EXPECT_TRUE(t.readProgress.empty());
    EXPECT_EQ(t.sendDone.size(), 1u);
    EXPECT_EQ(t.readDone.size(), 1u);
    EXPECT_EQ(t.a.ProgressRecordsOut(), 0u);
}

TEST(BPTranser, ProgressWindowsOfHalfAndWholeSeconds) {
    TBackToBack t;
    const uint32_t id = t.a.SendFile(0, kPeerB, t.File("f", Pattern(200 * 986)));
    // Ten blocks go and come back every 100 ms of the clock. A window opens with the first
    // acknowledgement; each one more than 500 ms after its start reports; the first one more
    // than 1000 ms after it measures the speed and opens a new, empty window.
    for (int step = 0; step < 20; ++step) {
        // Blocks are sent, delivered and acknowledged within one clock instant before the clock
        // moves 100 ms. Blocks 1 to 10 therefore land at 0 ms and block 61 at 600 ms, the first
        // more than 500 ms after the window opened.
        t.a.RunSendPasses();
        while (!t.toB.empty()) {
            t.b.ReceiveData(t.toB.front().data(), t.toB.front().size());
            t.toB.pop_front();
        }
        while (!t.toA.empty()) {
            t.a.ReceiveData(t.toA.front().data(), t.toA.front().size());
            t.toA.pop_front();
        }
        t.clock.Advance(100);
        t.a.OnTimer();
        t.b.OnTimer();
    }
    const auto firstWith = [](const std::vector<TProgressEvent>& events, uint32_t done) {
        const auto it = std::find_if(events.begin(), events.end(), [done](const TProgressEvent& e) {
            return e.bytesDone == done;
        });
        return it == events.end() ? TProgressEvent{} : *it;
    };
    // Sender and receiver count the same bytes, so both report the same numbers.
    for (const auto* events : {&t.sendProgress, &t.readProgress}) {
        ASSERT_FALSE(events->empty());
        // 600 ms: the 61st block reports the 60 blocks of the window so far, no speed known.
        const TProgressEvent& first = events->front();
        EXPECT_EQ(first.taskId, id);
        EXPECT_EQ(first.fileSize, 200u * 986);
        EXPECT_EQ(first.bytesDone, 61u * 986);
        EXPECT_EQ(first.bytesPerSecond, 60u * 986);
        // 1100 ms: the 111th block reports the 110 blocks of the window, then the speed is
        // 110 blocks in 1100 ms.
        EXPECT_EQ(firstWith(*events, 111 * 986).bytesPerSecond, 110u * 986);
        // 1700 ms: the new window reports that speed.
        EXPECT_EQ(firstWith(*events, 171 * 986).bytesPerSecond, 98600u);
    }
    // Each side reports the peer at the other end.
    EXPECT_EQ(t.sendProgress.front().peer, kPeerB);
    EXPECT_EQ(t.readProgress.front().peer, kPeerA);
    EXPECT_EQ(t.a.ProgressRecordsOut(), 0u);
    EXPECT_EQ(t.b.ProgressRecordsOut(), 0u);
}

TEST(BPTranser, TwoTransfersFinishingTogetherAreReportedInConsecutiveTicks) {
    TBackToBack t;
    t.a.SendFile(21, kPeerB, t.File("one", Pattern(100)));
    t.a.SendFile(22, kPeerB, t.File("two", Pattern(200)));
    t.Pump();
    // Both tasks finish in this pass. Each tick reports only one of them, in the order they were
    // sent.
    t.a.RunSendPasses(); // both see their last acknowledgement
    t.Ticks(1);
    ASSERT_EQ(t.sendDone.size(), 1u);
    ASSERT_EQ(t.readDone.size(), 1u);
    EXPECT_EQ(t.sendDone[0].taskId, 21u);
    EXPECT_EQ(t.readDone[0].taskId, 21u);
    t.Ticks(1);
    ASSERT_EQ(t.sendDone.size(), 2u);
    ASSERT_EQ(t.readDone.size(), 2u);
    EXPECT_EQ(t.sendDone[1].taskId, 22u);
    EXPECT_EQ(t.readDone[1].taskId, 22u);
}

TEST(BPTranser, LargeReceivesGoToATemporaryFileThatGoesWithTheTask) {
    struct Row {
        uint32_t size;
        bool inFile;
    };
    // Rows at the limit and one byte past it. Only the larger receive goes to a temporary file
    // named "~<id>.tmp" in B's folder.
    for (const Row row : {Row{kTransferMemoryMax, false}, Row{kTransferMemoryMax + 1, true}}) {
        SCOPED_TRACE(row.size);
        TBackToBack t;
        const TBytes bytes = Pattern(row.size, 7);
        const uint32_t id = t.a.SendFile(0, kPeerB, t.File("big.bin", bytes));
        t.a.RunSendPasses();
        const auto temp = t.folder.Path() / ("~" + std::to_string(id) + ".tmp");
        t.Pump();
        EXPECT_EQ(std::filesystem::exists(temp), row.inFile);
        if (row.inFile) {
            EXPECT_EQ(std::filesystem::file_size(temp), row.size);
        }
        t.Ticks(1);
        ASSERT_EQ(t.readDone.size(), 1u);
        EXPECT_EQ(t.readDone[0].bytes, bytes);
        // Kept for a minute after its report, then freed with its file.
        t.Ticks(600);
        EXPECT_EQ(t.b.ReadTaskCount(), 1u);
        t.Ticks(2);
        EXPECT_EQ(t.b.ReadTaskCount(), 0u);
        EXPECT_FALSE(std::filesystem::exists(temp));
    }
}

// The "~77.tmp" name is taken, so B uses "~77-1.tmp" and leaves the existing file untouched.
// Cancelling deletes only the file B made.
TEST(BPTranser, TemporaryFileNeverTakesTheNameOfAnExistingOne) {
    TBackToBack t;
    const auto taken = t.folder.Path() / "~77.tmp";
    WriteFile(taken, {1, 2, 3});
    const TBytes block = TBackToBack::Block(77, kTransferMemoryMax + 1, 0, {5});
    t.b.ReceiveData(block.data(), block.size());
    EXPECT_EQ(t.b.ReadTaskCount(), 1u);
    EXPECT_EQ(std::filesystem::file_size(taken), 3u);
    EXPECT_TRUE(std::filesystem::exists(t.folder.Path() / "~77-1.tmp"));
    EXPECT_TRUE(t.b.CancelRead(77));
    EXPECT_FALSE(std::filesystem::exists(t.folder.Path() / "~77-1.tmp"));
    EXPECT_TRUE(std::filesystem::exists(taken));
}

TEST(BPTranser, LargeReceiveWithoutAFolderIsDropped) {
    TBackToBack t;
    // With no folder, a receive larger than kTransferMemoryMax has nowhere to go, so it is neither
    // taken nor acknowledged.
    t.b.SetTempFolder({});
    const TBytes block = TBackToBack::Block(78, kTransferMemoryMax + 1, 0, {5});
    t.b.ReceiveData(block.data(), block.size());
    EXPECT_EQ(t.b.ReadTaskCount(), 0u);
    EXPECT_TRUE(t.sentByB.empty());
}

TEST(BPTranser, UnansweredBlockFailsTheSendAfterItsTenthResend) {
    TBackToBack t;
    const uint32_t id = t.a.SendFile(0, kPeerB, t.File("f", Pattern(10)));
    t.a.RunSendPasses(); // first send
    t.toB.clear();
    for (int resend = 1; resend <= 10; ++resend) {
        // A resend is due only once more than kTransferResendMs has passed since the last send. At
        // exactly that time nothing goes, and 1 ms later the block goes again. Ten such waits make
        // the 30010 ms below, so each wait is 3001 ms.
        t.clock.Advance(kTransferResendMs);
        t.a.RunSendPasses();
        EXPECT_EQ(t.sentByA.size(), static_cast<size_t>(resend)) << "not yet due";
        t.clock.Advance(1);
        t.a.RunSendPasses();
        EXPECT_EQ(t.sentByA.size(), static_cast<size_t>(resend + 1));
        EXPECT_EQ(t.a.SendState(id), TSendTaskState::Sending);
    }
    // 30010 ms after the first send: the next pass gives up without waiting for an answer.
    t.a.RunSendPasses();
    EXPECT_EQ(t.a.SendState(id), TSendTaskState::Failed);
    EXPECT_EQ(t.sentByA.size(), 11u);
    // Every resend is byte for byte the first block.
    for (const TBytes& item : t.sentByA) {
        EXPECT_EQ(item, t.sentByA.front());
    }
    t.Ticks(1);
    ASSERT_EQ(t.sendDone.size(), 1u);
    EXPECT_EQ(t.sendDone[0].state, static_cast<int>(TSendTaskState::Failed));
}

TEST(BPTranser, ReceiveFailsAfter31SecondsWithoutABlock) {
    TBackToBack t;
    const TBytes block = TBackToBack::Block(31, 100, 0, {1, 2});
    t.b.ReceiveData(block.data(), block.size());
    // At 31000 ms the task still waits. The 311th tick, at 31100 ms, fails it.
    t.Ticks(310); // 31000 ms
    EXPECT_TRUE(t.readDone.empty());
    EXPECT_EQ(t.b.ReadState(31), TReadTaskState::Receiving);
    t.Ticks(1);
    ASSERT_EQ(t.readDone.size(), 1u);
    EXPECT_EQ(t.readDone[0].state, static_cast<int>(TReadTaskState::Failed));
    EXPECT_EQ(t.b.ReadState(31), TReadTaskState::Reported);
    // A late block is still acknowledged, but changes nothing.
    const TBytes late = TBackToBack::Block(31, 100, 2, {3});
    t.b.ReceiveData(late.data(), late.size());
    EXPECT_EQ(t.sentByB.size(), 2u);
    t.Ticks(1);
    EXPECT_EQ(t.readDone.size(), 1u);
}

TEST(BPTranser, CancelsFreeTheTasks) {
    TBackToBack t;
    const uint32_t id = t.a.SendFile(0, kPeerB, t.File("f", Pattern(5000)));
    t.a.RunSendPasses();
    const TBytes first = t.toB.front();
    t.b.ReceiveData(first.data(), first.size());
    // Each cancel returns true once, and the second call finds no task.
    EXPECT_TRUE(t.a.CancelSend(id));
    EXPECT_FALSE(t.a.CancelSend(id));
    EXPECT_TRUE(t.b.CancelRead(id));
    EXPECT_FALSE(t.b.CancelRead(id));
    EXPECT_EQ(t.a.SendTaskCount(), 0u);
    EXPECT_EQ(t.b.ReadTaskCount(), 0u);
    // A cancelled task is never reported.
    t.Ticks(2);
    EXPECT_TRUE(t.sendDone.empty());
    EXPECT_TRUE(t.readDone.empty());
}

TEST(BPTranser, FileThatShrankFailsTheSend) {
    TBackToBack t;
    const auto file = t.File("f", Pattern(3000));
    const uint32_t id = t.a.SendFile(0, kPeerB, file);
    // The file shrinks after SendFile took it, and the first send pass finds that and fails the
    // task.
    std::filesystem::resize_file(file, 1500);
    t.a.RunSendPasses();
    EXPECT_EQ(t.a.SendState(id), TSendTaskState::Failed);
}

TEST(BPTranser, ThreadsCarryAFileBackToBack) {
    // The real thing: a thread per file and the system clock, the owner's thread ticking.
    TTempFolder folder("bptranser-threads");
    const TBytes bytes = Pattern(300 * 1024 + 17, 3);
    WriteFile(folder.Path() / "f", bytes);
    std::mutex lock;
    std::deque<TBytes> toB; // filled by the send thread
    std::deque<TBytes> toA;
    bool sent = false;
    TBytes got;
    TBPTranser::TEvents ae;
    // This event runs on the send thread, so toB is locked. toA is only touched on this thread.
    ae.sendBlock = [&](uint32_t, uint32_t, const uint8_t* d, size_t n) {
        std::lock_guard guard(lock);
        toB.emplace_back(d, d + n);
    };
    ae.sendDone = [&](uint32_t, TSendTaskState s) { sent = s == TSendTaskState::Done; };
    TBPTranser::TEvents be;
    be.sendBlock = [&](uint32_t, uint32_t, const uint8_t* d, size_t n) {
        toA.emplace_back(d, d + n);
    };
    be.readDone = [&](uint32_t, TReadTaskState, const TTransferStream& s) {
        got = s.ReadAll().value_or(TBytes{});
    };
    TBPTranser a(ae);
    TBPTranser b(be);
    b.SetTempFolder(folder.Path());
    ASSERT_NE(a.SendFile(0, kPeerB, folder.Path() / "f"), 0u);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Runs until the send is done and the receiver has its bytes, or until 60 seconds pass.
    while ((!sent || got.empty()) && std::chrono::steady_clock::now() < until) {
        std::deque<TBytes> items;
        {
            std::lock_guard guard(lock);
            // Swapping empties toB under the lock, so B is fed without holding it.
            items.swap(toB);
        }
        for (const TBytes& item : items) {
            b.ReceiveData(item.data(), item.size());
        }
        while (!toA.empty()) {
            a.ReceiveData(toA.front().data(), toA.front().size());
            toA.pop_front();
        }
        // This thread drives both timers, as an owner would.
        a.OnTimer();
        b.OnTimer();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(sent);
    EXPECT_EQ(got, bytes);
}

// A timer as the owners keep one: what it was last started with.
struct TPacedTimer {
    bool active = false;
    uint32_t interval = 0;
    int starts = 0;
    void Start(uint32_t ms) {
        active = true;
        interval = ms;
        ++starts;
    }
    void Stop() { active = false; }
    [[nodiscard]] bool IsActive() const { return active; }
    [[nodiscard]] uint32_t IntervalMs() const { return interval; }
};

TEST(BPTranser, OwnersTimerTicksWhileWorkIsUnderWayAndOnceMoreToFreeAReport) {
    TBackToBack t;
    TPacedTimer timer;
    // With no tasks there is nothing to wake for, so the timer stays off.
    EXPECT_EQ(t.b.NextTickMs(), std::nullopt);
    PaceTransferTimer(t.b, timer);
    EXPECT_FALSE(timer.active);

    // Receiving, then done and not yet reported: every tick.
    const TBytes first = TBackToBack::Block(7, 4, 0, {1, 2});
    t.b.ReceiveData(first.data(), first.size());
    PaceTransferTimer(t.b, timer);
    EXPECT_TRUE(timer.active);
    EXPECT_EQ(timer.interval, kTransferTickMs);
    const TBytes second = TBackToBack::Block(7, 4, 2, {3, 4});
    t.b.ReceiveData(second.data(), second.size());
    EXPECT_EQ(t.b.NextTickMs(), kTransferTickMs);
    PaceTransferTimer(t.b, timer);
    // Interval unchanged, so PaceTransferTimer leaves the running timer alone.
    EXPECT_EQ(timer.starts, 1); // running at the right pace already: not restarted

    // Reported: one wake-up when its bytes are to go, not 600.
    t.clock.Advance(kTransferTickMs);
    t.b.OnTimer();
    ASSERT_EQ(t.readDone.size(), 1u);
    PaceTransferTimer(t.b, timer);
    // A reported task only waits to be freed. That needs one wake-up after kTransferReportKeepMs +
    // 1 ms, instead of 600 ticks.
    EXPECT_EQ(timer.interval, kTransferReportKeepMs + 1);
    t.clock.Advance(20000);
    // The wait left shrinks as the clock moves.
    EXPECT_EQ(t.b.NextTickMs(), kTransferReportKeepMs + 1 - 20000);
    t.clock.Advance(kTransferReportKeepMs + 1 - 20000);
    t.b.OnTimer();
    EXPECT_EQ(t.b.ReadTaskCount(), 0u);
    PaceTransferTimer(t.b, timer);
    EXPECT_FALSE(timer.active);

    // A send keeps the ticks coming, whatever waits to be freed.
    t.a.SendFile(0, kPeerB, t.File("f", Pattern(3000)));
    // A sending task needs every tick, whatever else is waiting.
    EXPECT_EQ(t.a.NextTickMs(), kTransferTickMs);
}
