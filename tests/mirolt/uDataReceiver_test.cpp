/*
 * Tests the data receiver against a fake UDP endpoint and a clock moved by hand. Most tests build
 * a TReceiverRig with threads off, so the test drives PlayOutCycle itself. They feed wire messages
 * built by AnswerBytes and DataBytes through the fake endpoint, then check the callbacks, the
 * receiver's accessors and the relay messages read back through Sent(). The areas covered are
 * connecting (directly or through the contact relay's session path), keep-alives, the play-out
 * delay and clock offset, block order and dropping, repair requests, reconnects, disconnects,
 * audio and video selection, and callbacks that re-enter the receiver. A few tests run the real
 * play-out thread or a real socket instead.
 */
#include "mirolt/uDataReceiver.h"
#include "mirolt/uUdp_0319.h"
#include "support/uFakeClock.h"
#include "support/uHex.h"
#include "uRelayTestUtil.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <random>

using namespace mirolt;

namespace {

// A clock moved by hand that can run a step of the test when it is next read (one thread).
class THookClock final : public ITickClock {
public:
    explicit THookClock(uint32_t start)
        : m_now(start) {}
    // The hook is taken out with exchange before it runs, so it fires once, and it may install
    // another hook for the following read. The time is loaded after the hook, so a Set or Advance
    // made by the hook shows in this very read.
    uint32_t Now() const override {
        if (auto hook = std::exchange(m_onNextRead, nullptr)) {
            hook();
        }
        return m_now.load();
    }
    void Set(uint32_t now) { m_now.store(now); }
    void Advance(uint32_t ms) { m_now.fetch_add(ms); }
    void OnNextRead(std::function<void()> hook) { m_onNextRead = std::move(hook); }

private:
    std::atomic<uint32_t> m_now;
    // Mutable because the const Now must clear it. It is a plain function, not atomic, so hooks
    // may only be set and fired on one thread.
    mutable std::function<void()> m_onNextRead;
};

const uint32_t kContact = inet_addr("10.2.2.1");
const uint16_t kContactPort = 8000;
// The data relay address is matched against the bytes the answer carries, so incoming data must
// come from this address and kDataPort to be taken.
const uint32_t kDataRelay = inet_addr("10.2.2.2"); // 0a 02 02 02 on the wire
const uint16_t kDataPort = 8100;

// RELAY_CONNECT_ANSWER: port, extra length, session 0x5E55, relay round trip, data relay.
std::vector<uint8_t> AnswerBytes(uint16_t port, int32_t relayRtt = 0, uint32_t extraLength = 0) {
    // The eight fixed leading bytes are followed by the fields in the order they are appended. No
    // extra bytes are appended: a non-zero extraLength makes the receiver read that many bytes
    // already inside the message (see the extra-bytes test), and 15 is more than the message
    // holds.
    std::vector<uint8_t> m = Hex("18 27 00 00 00 00 00 00");
    AppendU16(m, port);
    AppendU32(m, extraLength);
    AppendU32(m, 0x5E55);
    // A negative round trip is sent as its 32-bit two's complement; the case with -5 and -9 relies
    // on it.
    AppendU32(m, static_cast<uint32_t>(relayRtt));
    const auto ip = Hex("0a 02 02 02");
    m.insert(m.end(), ip.begin(), ip.end());
    return m;
}

// RELAY_DATA carrying one piece of a block below 900 bytes: the sender's tick, then the data.
std::vector<uint8_t> DataBytes(uint32_t seq, uint16_t blockNo, uint32_t tick,
                               const std::vector<uint8_t>& data) {
    // The block is the sender's tick followed by the payload; the receiver strips the tick before
    // playing.
    std::vector<uint8_t> block;
    AppendU32(block, tick);
    block.insert(block.end(), data.begin(), data.end());
    std::vector<uint8_t> piece;
    // The piece header holds the block number, the whole block size, offset 0 and a piece length
    // equal to the block size, so one piece carries the whole block.
    AppendU16(piece, blockNo);
    AppendU16(piece, static_cast<uint16_t>(block.size()));
    AppendU16(piece, 0);
    AppendU16(piece, static_cast<uint16_t>(block.size()));
    piece.insert(piece.end(), block.begin(), block.end());
    std::vector<uint8_t> m = Hex("b8 0b 00 00");
    AppendU32(m, seq);
    // The length field counts the 8-byte piece header plus the block. The drop test appends one
    // byte so that this no longer matches the message.
    AppendU32(m, static_cast<uint32_t>(piece.size()));
    m.insert(m.end(), piece.begin(), piece.end());
    return m;
}

// Records one connect-callback call. extraNull is true when the callback got a null pointer, in
// which case the length is 0 and extra is empty.
struct TConnectCall {
    uint32_t ok;
    std::vector<uint8_t> extra;
    bool extraNull;
};

// Owns the receiver. endpoint points into the fake socket the receiver owns, so it is valid only
// while receiver lives.
struct TReceiverRig {
    // Each rig starts at 100000 ms; several tests compute due times and offsets from this start.
    THookClock clock{100000};
    TFakeUdp* endpoint = nullptr;
    std::unique_ptr<TDataReceiver> receiver;
    std::vector<TConnectCall> connects;
    std::vector<std::vector<uint8_t>> played;
    int32_t connectResult = 0;
    int32_t dataResult = 0;
    std::function<void()> whilePlaying; // runs inside the data callback

    explicit TReceiverRig(bool withData = true) {
        auto owned = std::make_unique<TFakeUdp>();
        endpoint = owned.get();
        TSessionEnv env;
        env.clock = &clock;
        // With threads off nothing runs in the background: play-out happens only when the test
        // calls PlayOutCycle.
        env.runThreads = false;
        env.pacePieces = false;
        // 42 is the user value and 8 the handle that both callbacks check on every call.
        receiver = std::make_unique<TDataReceiver>(std::move(owned), env, 42);
        receiver->SetHandle(8);
        TOnData onData;
        // Leaving onData empty gives the receiver no data callback; the no-callback test checks
        // that due blocks are then dropped.
        if (withData) {
            onData = [this](uint32_t handle, const void* block, uint32_t length, uint32_t user) {
                EXPECT_EQ(handle, 8u);
                EXPECT_EQ(user, 42u);
                const auto* bytes = static_cast<const uint8_t*>(block);
                played.emplace_back(bytes, bytes + length);
                if (whilePlaying) {
                    whilePlaying();
                }
                // A negative dataResult makes the receiver offer the same block again on the next
                // cycle.
                return dataResult;
            };
        }
        // The 4 passed here shows up as the last byte of the connect request.
        receiver->SetConnectOptions(
            4,
            [this](uint32_t handle, uint32_t ok, const void* extra, uint32_t length,
                   uint32_t user) {
                EXPECT_EQ(handle, 8u);
                EXPECT_EQ(user, 42u);
                const auto* bytes = static_cast<const uint8_t*>(extra);
                connects.push_back(
                    {ok, std::vector<uint8_t>(bytes, bytes + length), extra == nullptr});
                // A negative connectResult leaves the receiver neither connected nor connecting.
                return connectResult;
            },
            onData);
    }
    // The 9 shows up in the connect request, and 0xBEEF shows up in every keep-alive. rtt feeds
    // the timing base and so the play-out delay.
    void Connect(int32_t rtt = 50) { receiver->Connect(9, kContact, kContactPort, rtt, 0xBEEF); }
    void Answer(uint16_t port = kDataPort, int32_t relayRtt = 0) {
        endpoint->Inject(kContact, kContactPort, AnswerBytes(port, relayRtt));
    }
    // ASSERT_TRUE here returns only from this helper, not from the calling test. The final
    // TakeSent drops the connect request and first keep-alive, so later Sent() calls see only what
    // follows.
    void MakeConnected(int32_t rtt = 50) {
        Connect(rtt);
        Answer();
        ASSERT_TRUE(receiver->Connected());
        endpoint->TakeSent();
    }
    // The block number is the sequence number cut to 16 bits, so every message carries a block of
    // its own.
    void Data(uint32_t seq, uint32_t tick, std::vector<uint8_t> data = {0x11}) {
        endpoint->Inject(kDataRelay, kDataPort,
                         DataBytes(seq, static_cast<uint16_t>(seq), tick, data));
    }
    void CycleAt(uint32_t now) {
        clock.Set(now);
        receiver->PlayOutCycle();
    }
    // TakeSent empties the fake's record, so each call returns only what was sent since the last
    // call.
    std::vector<TRelayMsg> Sent() { return Messages(endpoint->TakeSent()); }
};

} // namespace

TEST(DataReceiver, OpensItsEndpointAtCreationWithDelay500) {
    TReceiverRig rig;
    EXPECT_TRUE(rig.endpoint->IsOpen());
    EXPECT_EQ(rig.receiver->PlayOutDelay(), 500);
    // PlayOutCycle returns false while unconnected, which is what would end a play-out thread.
    EXPECT_FALSE(rig.receiver->PlayOutCycle()); // not connected: the thread would end
}

TEST(DataReceiver, CompletesOnAConnectAnswerAndKeepsAlive) {
    TReceiverRig rig;
    rig.Connect();
    auto sent = rig.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].reliable);
    EXPECT_EQ(sent[0].ip, kContact);
    EXPECT_EQ(sent[0].port, kContactPort);
    EXPECT_EQ(ToHex(sent[0].payload), "17 27 00 00 09 00 00 00 04");

    // Neither this answer from another port nor the one with an oversized extra length completes
    // the connect: it stays connecting.
    rig.endpoint->Inject(kContact, kContactPort + 1, AnswerBytes(kDataPort));    // not asked
    rig.endpoint->Inject(kContact, kContactPort, AnswerBytes(kDataPort, 0, 15)); // extra too long
    EXPECT_TRUE(rig.receiver->Connecting());
    rig.Answer();
    EXPECT_TRUE(rig.receiver->Connected());
    ASSERT_EQ(rig.connects.size(), 1u);
    EXPECT_EQ(rig.connects[0].ok, 1u);
    EXPECT_TRUE(rig.connects[0].extraNull);
    sent = rig.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].reliable);
    EXPECT_EQ(sent[0].ip, kDataRelay);
    EXPECT_EQ(sent[0].port, kDataPort);
    // The first keep-alive goes unreliably to the data relay the answer named. It carries the
    // Connect user value and the answer's session 0x5E55.
    EXPECT_EQ(ToHex(sent[0].payload), "e9 03 00 00 ef be 00 00 55 5e 00 00");

    // The clock is never moved here, so the keep-alive is paced in cycles. The 1499 cycles after
    // the answer send nothing, and the 1500th sends the next keep-alive.
    for (int i = 1; i < 1500; ++i) {
        rig.receiver->PlayOutCycle();
    }
    EXPECT_TRUE(rig.Sent().empty());
    rig.receiver->PlayOutCycle();
    sent = rig.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(LeU32(sent[0].payload.data()), 1001u);
}

TEST(DataReceiver, TakesTheExtraBytesThatFitTheAnswer) {
    TReceiverRig rig;
    rig.Connect();
    rig.endpoint->Inject(kContact, kContactPort, AnswerBytes(kDataPort, 0, 2));
    ASSERT_EQ(rig.connects.size(), 1u);
    // An extra length of 2 is satisfied from the answer's own bytes, so the callback gets them
    // instead of null.
    EXPECT_EQ(ToHex(rig.connects[0].extra), "00 00"); // the bytes at +12 of the answer
}

TEST(DataReceiver, CompletesOnTheSessionPathThroughTheContactRelay) {
    TReceiverRig rig;
    rig.Connect();
    rig.endpoint->TakeSent();
    const auto session = Hex("d3 07 00 00 77 00 00 00 02 00 00 00 aa bb");
    // The session message is taken only from the contact relay's address and port; from any other
    // source it draws no reply.
    rig.endpoint->Inject(kDataRelay, kContactPort, session); // not from the relay asked
    EXPECT_TRUE(rig.Sent().empty());
    rig.endpoint->Inject(kContact, kContactPort, session);
    auto sent = rig.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].reliable);
    EXPECT_EQ(sent[0].ip, kContact);
    EXPECT_EQ(sent[0].port, kContactPort);
    // The session message is answered reliably to the contact relay before any connected message
    // arrives.
    EXPECT_EQ(ToHex(sent[0].payload), "d5 07 00 00");

    const auto connected = Hex("d6 07 00 00 28 23 64 00 00 00"); // port 9000, relay 100 ms
    // The connected message is likewise ignored from another port of the contact relay.
    rig.endpoint->Inject(kContact, kContactPort + 5, connected);
    EXPECT_FALSE(rig.receiver->Connected());
    rig.endpoint->Inject(kContact, kContactPort, connected);
    EXPECT_TRUE(rig.receiver->Connected());
    ASSERT_EQ(rig.connects.size(), 1u);
    // The extra bytes come from the earlier session message (its trailing aa bb), not from the
    // connected message.
    EXPECT_EQ(ToHex(rig.connects[0].extra), "aa bb");
    EXPECT_EQ(rig.receiver->TimingBase(), 100);
    // The timing base is the relay's 100 ms because it beats the 50 ms given to Connect, which
    // gives the same 2160 as the case table.
    EXPECT_EQ(rig.receiver->PlayOutDelay(), 2160);
    sent = rig.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ip, kContact);
    EXPECT_EQ(sent[0].port, 9000);
    // In this path the keep-alive goes to the contact relay's address at the port from the
    // connected message, and it carries the session word from the session message.
    EXPECT_EQ(ToHex(sent[0].payload), "e9 03 00 00 ef be 00 00 77 00 00 00");

    rig.receiver->DisableAVTrans(1, 0); // reaches the data relay's port in this path
    sent = rig.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].port, 9000);
}

TEST(DataReceiver, PlayOutDelayGrowsWithTheRoundTripUpTo4Seconds) {
    struct {
        int32_t rtt;
        int32_t relayRtt;
        int32_t timingBase;
        int32_t delay;
    } cases[] = {
        {0, 0, 0, 1260},     {50, 0, 50, 1560},      {50, 100, 100, 2160}, {10, 187, 187, 3987},
        {188, 0, 188, 4000}, {1000, 20, 1000, 4000}, {-5, -9, -5, 1260},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rtt);
        TReceiverRig rig;
        rig.Connect(c.rtt);
        rig.Answer(kDataPort, c.relayRtt);
        EXPECT_EQ(rig.receiver->TimingBase(), c.timingBase);
        EXPECT_EQ(rig.receiver->PlayOutDelay(), c.delay);
    }
}

TEST(DataReceiver, RefusalReachesTheCallbackAndLeavesItIdle) {
    TReceiverRig rig;
    rig.Connect();
    // Port 0 in the answer is a refusal: the callback gets ok 0 and no extra, and the receiver
    // stays idle with its socket open.
    rig.Answer(0);
    ASSERT_EQ(rig.connects.size(), 1u);
    EXPECT_EQ(rig.connects[0].ok, 0u);
    EXPECT_TRUE(rig.connects[0].extraNull);
    EXPECT_FALSE(rig.receiver->Connecting());
    EXPECT_FALSE(rig.receiver->Connected());
    EXPECT_TRUE(rig.endpoint->IsOpen());
}

TEST(DataReceiver, AFailingConnectCallbackLeavesItUnconnected) {
    TReceiverRig rig;
    rig.connectResult = -1;
    rig.Connect();
    rig.Answer();
    EXPECT_FALSE(rig.receiver->Connected());
    EXPECT_FALSE(rig.receiver->Connecting());
}

TEST(DataReceiver, PlaysBlocksInTickOrderAPlayOutDelayAfterArrival) {
    TReceiverRig rig;
    rig.MakeConnected(50); // delay 1560
    rig.Data(1, 5000, {0xa1});
    // The first block sets the offset to its tick minus the arrival time: 5000 - 100000.
    EXPECT_EQ(rig.receiver->ClockOffset(), 5000 - 100000);
    rig.clock.Set(100020);
    rig.Data(3, 5040, {0xa3}); // overtook the next one
    rig.Data(2, 5020, {0xa2});
    EXPECT_EQ(rig.receiver->PlayListLength(), 3u);
    // Samples -95000, -94980, -95000: offset -94990, then -94995.
    EXPECT_EQ(rig.receiver->ClockOffset(), -94995);

    rig.CycleAt(101554);
    EXPECT_TRUE(rig.played.empty());
    // A block is due at tick - offset + delay. For the first block that is 5000 + 94995 + 1560 =
    // 101555, so 101554 plays nothing.
    rig.CycleAt(101555); // 5000 + 94995 + 1560
    rig.CycleAt(101570);
    // 5020 + 94995 + 1560 = 101575, so the cycle at 101570 plays only the first block even though
    // the others are queued.
    ASSERT_EQ(rig.played.size(), 1u); // 5020 is not due before 101575
    rig.CycleAt(101600);
    rig.CycleAt(101600);
    // Two cycles at the same time play two blocks, because each cycle plays at most one. Blocks
    // play in tick order, not arrival order.
    ASSERT_EQ(rig.played.size(), 3u); // one per cycle
    EXPECT_EQ(rig.played[0], std::vector<uint8_t>{0xa1});
    EXPECT_EQ(rig.played[1], std::vector<uint8_t>{0xa2});
    EXPECT_EQ(rig.played[2], std::vector<uint8_t>{0xa3});
    EXPECT_EQ(rig.receiver->LastPlayedTick(), 5040u);
}

TEST(DataReceiver, DropsBlocksOlderThanTheLastPlayed) {
    TReceiverRig rig;
    rig.MakeConnected(50);
    rig.Data(1, 5000);
    rig.Data(2, 5040);
    rig.CycleAt(200000);
    rig.CycleAt(200000);
    ASSERT_EQ(rig.played.size(), 2u);
    rig.Data(3, 5030);
    // Once 5040 has played, 5030 is older and is dropped at arrival rather than queued.
    EXPECT_EQ(rig.receiver->PlayListLength(), 0u);
    rig.Data(4, 5040); // the same tick still plays
    EXPECT_EQ(rig.receiver->PlayListLength(), 1u);
}

TEST(DataReceiver, TheFirstTenBlocksSetTheClockOffset) {
    TReceiverRig rig;
    rig.MakeConnected(50);
    // Samples (tick - now): -1000, -1003, -995, then -998 seven times, then 0.
    const int32_t samples[] = {-1000, -1003, -995, -998, -998, -998, -998, -998, -998, -998, 0};
    // Each new sample is averaged with the current offset, halved toward zero. For example, (-1000
    // + -1003) / 2 gives -1001 and (-1001 + -995) / 2 gives -998. After ten samples the count
    // stops at 10 and the eleventh sample, 0, leaves the offset alone.
    const int32_t offsets[] = {-1000, -1001, -998, -998, -998, -998, -998, -998, -998, -998, -998};
    for (uint32_t i = 0; i < 11; ++i) {
        SCOPED_TRACE(i);
        // The tick is computed from the clock before injecting, so each sample is exactly
        // samples[i]; the clock then moves 1 ms per block.
        rig.Data(i + 1, static_cast<uint32_t>(static_cast<int32_t>(rig.clock.Now()) + samples[i]));
        EXPECT_EQ(rig.receiver->ClockOffset(), offsets[i]); // halved toward zero
        EXPECT_EQ(rig.receiver->OffsetSamples(), std::min<int>(i + 1, 10));
        rig.clock.Advance(1);
    }
}

TEST(DataReceiver, ABlockMoreThan15SecondsAwayRestartsTheClock) {
    TReceiverRig rig;
    rig.MakeConnected(50);
    rig.Data(1, 5000);
    rig.CycleAt(200000);
    ASSERT_EQ(rig.played.size(), 1u);
    const int32_t before = rig.receiver->ClockOffset();
    rig.Data(2, 20000); // exactly 15000 later: no restart
    // A block exactly 15000 ms after the last played tick is an ordinary sample, averaged into the
    // offset.
    EXPECT_EQ(rig.receiver->ClockOffset(), (before + (20000 - 200000)) / 2);
    rig.clock.Set(300000);
    // 20011 is 15011 after the last played 5000, which is past 15000. The offset restarts from
    // this block alone, and the last played tick jumps to the block's own tick.
    rig.Data(3, 5000 + 15001 + 10); // ... 15011 ms after the last played
    EXPECT_EQ(rig.receiver->OffsetSamples(), 1);
    EXPECT_EQ(rig.receiver->ClockOffset(), 20011 - 300000);
    EXPECT_EQ(rig.receiver->LastPlayedTick(), 20011u);
    rig.clock.Set(300000 - 10000);
    // 4011 is 16000 behind the last played 20011. This also restarts the clock, and the block is
    // queued instead of being dropped as old, which leaves blocks 2, 3 and 4 in the list.
    rig.Data(4, 20011 - 16000); // far behind: restarts too, and plays
    EXPECT_EQ(rig.receiver->OffsetSamples(), 1);
    EXPECT_EQ(rig.receiver->PlayListLength(), 3u);
}

TEST(DataReceiver, AFailingDataCallbackGetsTheSameBlockAgain) {
    TReceiverRig rig;
    rig.MakeConnected(50);
    rig.Data(1, 5000, {0x01});
    rig.Data(2, 5001, {0x02});
    rig.dataResult = -1;
    rig.CycleAt(200000);
    rig.dataResult = 0;
    rig.CycleAt(200000);
    rig.CycleAt(200000);
    ASSERT_EQ(rig.played.size(), 3u);
    EXPECT_EQ(rig.played[0], std::vector<uint8_t>{0x01});
    // The block refused by the callback stays at the head and is offered again, so 0x01 is played
    // twice before 0x02.
    EXPECT_EQ(rig.played[1], std::vector<uint8_t>{0x01});
    EXPECT_EQ(rig.played[2], std::vector<uint8_t>{0x02});
}

TEST(DataReceiver, WithoutADataCallbackBlocksAreDropped) {
    TReceiverRig rig(false);
    rig.MakeConnected(50);
    rig.Data(1, 5000);
    rig.CycleAt(200000);
    EXPECT_EQ(rig.receiver->PlayListLength(), 0u);
    // A due block with no callback is removed, and the last played tick still advances to it.
    EXPECT_EQ(rig.receiver->LastPlayedTick(), 5000u);
}

TEST(DataReceiver, DropsDataThatDoesNotFit) {
    TReceiverRig rig;
    // Data before any connection is ignored; the buffer check below shows it left nothing behind.
    rig.Data(1, 5000); // not connected yet
    rig.MakeConnected(50);
    auto wrongLength = DataBytes(2, 2, 5000, {1});
    wrongLength.push_back(0);
    rig.endpoint->Inject(kDataRelay, kDataPort, wrongLength);
    rig.endpoint->Inject(kContact, kDataPort, DataBytes(3, 3, 5000, {1})); // not the data relay
    rig.endpoint->Inject(kDataRelay, kContactPort, DataBytes(4, 4, 5000, {1})); // nor its port
    // A block of three bytes cannot even hold the sender's tick.
    rig.endpoint->Inject(kDataRelay, kDataPort,
                         Hex("b8 0b 00 00 05 00 00 00 0b 00 00 00 "
                             "05 00 03 00 00 00 03 00 01 02 03"));
    EXPECT_EQ(rig.receiver->PlayListLength(), 0u);
    for (uint32_t seq : {2u, 3u, 4u}) {
        // A message with the wrong length, source address or port never reaches the buffer, so its
        // slot stays empty.
        EXPECT_EQ(rig.receiver->BufferSlot(seq).state, TDataPackBuffer::TSlotState::Empty);
    }
    // The too-short block does reach the buffer, but it never reaches the play list.
    EXPECT_EQ(rig.receiver->BufferSlot(5).state, TDataPackBuffer::TSlotState::Held);
    rig.Data(6, 5000);
    // The second copy of sequence 6 is refused by the buffer, so only one block is queued.
    rig.Data(6, 5000); // a duplicate stops at the buffer
    EXPECT_EQ(rig.receiver->PlayListLength(), 1u);
}

TEST(DataReceiver, AsksForAMissingMessage2cPlus20AfterTheGap) {
    TReceiverRig rig;
    rig.MakeConnected(50);
    rig.Data(1, 5000);
    rig.Data(3, 5002);
    // Sequence 2 went missing when 3 arrived at 100000. With a round trip of 50, the first request
    // is due 2 * 50 + 20 = 120 ms later, at 100120.
    rig.CycleAt(100119);
    EXPECT_TRUE(rig.Sent().empty());
    rig.CycleAt(100120);
    const auto sent = rig.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].reliable);
    EXPECT_EQ(sent[0].ip, kDataRelay);
    EXPECT_EQ(sent[0].port, kDataPort);
    // The repair request goes unreliably to the data relay and carries the missing sequence number
    // in its second word.
    EXPECT_EQ(ToHex(sent[0].payload), "b9 0b 00 00 02 00 00 00");
}

TEST(DataReceiver, ReconnectsWhenTheDataRelayAsks) {
    TReceiverRig rig;
    rig.MakeConnected(50);
    rig.Data(1, 5000);
    rig.endpoint->Inject(kContact, kContactPort, Hex("d4 07 00 00")); // not the data relay
    EXPECT_TRUE(rig.receiver->Connected());
    // The reconnect request must come from the data relay and be exactly four bytes long; with a
    // trailing byte it is ignored.
    rig.endpoint->Inject(kDataRelay, kDataPort, Hex("d4 07 00 00 00"));
    EXPECT_TRUE(rig.receiver->Connected());
    EXPECT_TRUE(rig.Sent().empty());

    rig.endpoint->Inject(kDataRelay, kDataPort, Hex("d4 07 00 00"));
    EXPECT_TRUE(rig.receiver->Connecting());
    EXPECT_EQ(rig.receiver->PlayListLength(), 0u);
    auto sent = rig.Sent();
    // On a valid reconnect request the receiver first sends the leave to the data relay, then a
    // fresh connect request to the contact relay, and it empties the play list.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].reliable);
    EXPECT_EQ(sent[0].ip, kDataRelay);
    EXPECT_EQ(ToHex(sent[0].payload), "ea 03 00 00");
    EXPECT_EQ(sent[1].ip, kContact);
    EXPECT_EQ(sent[1].port, kContactPort);
    EXPECT_EQ(ToHex(sent[1].payload), "17 27 00 00 09 00 00 00 04");

    rig.Answer();
    EXPECT_TRUE(rig.receiver->Connected());
    // Sequence 1 is taken again only because the new connection starts an empty buffer.
    rig.Data(1, 9000); // the new connection has a new buffer
    rig.CycleAt(300000);
    EXPECT_EQ(rig.played.size(), 1u);
}

TEST(DataReceiver, DisconnectLeavesOnlyWhenConnected) {
    TReceiverRig rig;
    rig.Connect();
    rig.endpoint->TakeSent();
    // While only connecting, Disconnect sends nothing but still ends the connect attempt.
    rig.receiver->Disconnect();
    EXPECT_TRUE(rig.Sent().empty());
    EXPECT_FALSE(rig.receiver->Connecting());

    rig.MakeConnected();
    rig.Data(1, 5000);
    rig.receiver->Disconnect();
    const auto sent = rig.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].reliable);
    EXPECT_EQ(ToHex(sent[0].payload), "ea 03 00 00");
    EXPECT_FALSE(rig.receiver->Connected());
    EXPECT_EQ(rig.receiver->PlayListLength(), 0u);
    // Disconnecting clears the play list, the clock offset and the last played tick; later data is
    // ignored.
    EXPECT_EQ(rig.receiver->ClockOffset(), 0);
    EXPECT_EQ(rig.receiver->LastPlayedTick(), 0u);
    EXPECT_TRUE(rig.endpoint->IsOpen()); // the leave message is still resent
    rig.Data(2, 5000);
    EXPECT_EQ(rig.receiver->PlayListLength(), 0u);
}

TEST(DataReceiver, OnlyItsRelaysGetTheirMessagesAcknowledged) {
    TReceiverRig rig;
    uint32_t packetId = 700;
    // A message number no handler knows: only the reliable layer acts on it.
    const auto acknowledged = [&](uint32_t ip, uint16_t port) {
        rig.endpoint->TakeSent();
        rig.endpoint->Inject(ip, port, OneFragment(packetId++, Hex("99 99 00 00")));
        const auto sent = rig.endpoint->TakeSent();
        return sent.size() == 1 && LeU32(sent[0].data.data()) == 0xFFFFFB00u;
    };
    const uint32_t stranger = inet_addr("10.9.9.9");
    // Before Connect the contact relay is not heard, so its reliable messages are not
    // acknowledged.
    EXPECT_FALSE(acknowledged(kContact, kContactPort)); // nobody asked yet
    rig.Connect();
    EXPECT_TRUE(acknowledged(kContact, kContactPort));
    EXPECT_FALSE(acknowledged(kContact, kContactPort + 1));
    EXPECT_FALSE(acknowledged(kDataRelay, kDataPort)); // not connected to it yet
    EXPECT_FALSE(acknowledged(stranger, kDataPort));
    rig.Answer();
    ASSERT_TRUE(rig.receiver->Connected());
    EXPECT_TRUE(acknowledged(kDataRelay, kDataPort));
    EXPECT_FALSE(acknowledged(kDataRelay, kDataPort + 1));

    // After a disconnect neither relay is heard, but the leave message's acknowledgement counts.
    rig.endpoint->TakeSent();
    rig.receiver->Disconnect();
    const auto leave = rig.endpoint->TakeSent();
    ASSERT_EQ(leave.size(), 1u);
    // The leave is still pending, so the reliable layer keeps it for resending after the
    // disconnect.
    const size_t pending = rig.receiver->Endpoint().PendingCount(); // the leave and the connect
    EXPECT_FALSE(acknowledged(kContact, kContactPort));
    EXPECT_FALSE(acknowledged(kDataRelay, kDataPort));
    std::vector<uint8_t> ack = Hex("00 fb ff ff");
    // The acknowledgement is built from its fixed prefix and bytes 4 to 8 of the leave datagram.
    ack.insert(ack.end(), leave[0].data.begin() + 4, leave[0].data.begin() + 8);
    rig.endpoint->Inject(kDataRelay, kDataPort, ack);
    // Though the data relay is no longer heard, this acknowledgement still removes the leave from
    // the pending messages.
    EXPECT_EQ(rig.receiver->Endpoint().PendingCount(), pending - 1);
}

TEST(DataReceiver, FreeingAConnectedReceiverSendsTheLeaveMessage) {
    TReceiverRig rig;
    rig.MakeConnected();
    std::vector<TFakeUdp::TDatagram> sent;
    // The fake endpoint is destroyed with the receiver, so what is sent has to be captured as it
    // goes rather than read back through TakeSent afterwards.
    rig.endpoint->onSend = [&](const TFakeUdp::TDatagram& s) { sent.push_back(s); };
    rig.receiver.reset();
    const auto messages = Messages(sent);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].ip, kDataRelay);
    EXPECT_EQ(ToHex(messages[0].payload), "ea 03 00 00");
}

TEST(DataReceiver, SelectsAudioAndVideoAtTheContactRelaysDataPort) {
    TReceiverRig fresh;
    fresh.receiver->DisableAVTrans(1, 1);
    auto sent = fresh.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ip, 0u); // no relay yet: nothing can arrive
    EXPECT_EQ(sent[0].port, 0);

    TReceiverRig rig;
    rig.MakeConnected();
    rig.receiver->DisableAVTrans(1, 0);
    rig.receiver->DisableAVTrans(0, 1);
    sent = rig.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].reliable);
    EXPECT_EQ(sent[0].ip, kContact);
    // Once connected directly, the selection goes reliably to the contact relay's address at the
    // data relay's port. Its last two bytes are the two arguments given to DisableAVTrans.
    EXPECT_EQ(sent[0].port, kDataPort);
    EXPECT_EQ(ToHex(sent[0].payload), "1b 27 00 00 01 00");
    EXPECT_EQ(ToHex(sent[1].payload), "1b 27 00 00 00 01");
}

TEST(DataReceiver, ReassemblesLargeBlocksFromTheirPieces) {
    TReceiverRig rig;
    rig.MakeConnected();
    std::vector<uint8_t> block;
    AppendU32(block, 5000);
    for (int i = 0; i < 1797; ++i) {
        block.push_back(static_cast<uint8_t>(i));
    }
    for (uint16_t p = 0; p < 3; ++p) {
        const uint16_t offset = static_cast<uint16_t>(p * 900);
        // The 1801-byte block (a 4-byte tick plus 1797 bytes) is split into pieces at offsets 0,
        // 900 and 1800, of 900, 900 and 1 bytes. All three pieces carry block number 7 but have
        // their own sequence numbers, 10 to 12.
        const auto length = static_cast<uint16_t>(std::min<size_t>(900, block.size() - offset));
        std::vector<uint8_t> m = Hex("b8 0b 00 00");
        AppendU32(m, 10u + p);
        AppendU32(m, 8u + length);
        AppendU16(m, 7);
        AppendU16(m, static_cast<uint16_t>(block.size()));
        AppendU16(m, offset);
        AppendU16(m, length);
        m.insert(m.end(), block.begin() + offset, block.begin() + offset + length);
        rig.endpoint->Inject(kDataRelay, kDataPort, m);
    }
    rig.CycleAt(300000);
    ASSERT_EQ(rig.played.size(), 1u);
    // The reassembled block is played without its leading tick.
    EXPECT_EQ(rig.played[0], std::vector<uint8_t>(block.begin() + 4, block.end()));
}

TEST(DataReceiver, ThePlayOutThreadStartsWithTheFirstBlockAndEndsWithTheConnection) {
    TFakeClock clock{100000};
    auto owned = std::make_unique<TFakeUdp>();
    TFakeUdp* endpoint = owned.get();
    TSessionEnv env;
    env.clock = &clock;
    // This env leaves runThreads at its default, so a real play-out thread runs here.
    TDataReceiver receiver(std::move(owned), env);
    std::mutex lock;
    std::condition_variable changed;
    std::thread::id playedOn;
    receiver.SetConnectOptions(0, nullptr, [&](uint32_t, const void*, uint32_t, uint32_t) {
        std::lock_guard guard(lock);
        playedOn = std::this_thread::get_id();
        changed.notify_all();
        return 0;
    });
    receiver.Connect(9, kContact, kContactPort, 0, 1);
    endpoint->Inject(kContact, kContactPort, AnswerBytes(kDataPort));
    ASSERT_TRUE(receiver.Connected());
    // Connecting alone does not start the thread; the first data block does.
    EXPECT_FALSE(receiver.PlayThreadStarted());
    endpoint->Inject(kDataRelay, kDataPort, DataBytes(1, 1, 5000, {1}));
    EXPECT_TRUE(receiver.PlayThreadStarted());
    // Moving the clock to 200000 makes the block due on the thread.
    clock.Set(200000);
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10),
                                     [&] { return playedOn != std::thread::id(); }));
        EXPECT_NE(playedOn, std::this_thread::get_id());
    }
    receiver.Disconnect();
    // Disconnect stops the play-out thread before it returns.
    EXPECT_FALSE(receiver.PlayThreadStarted());
}

TEST(DataReceiver, TheDataCallbackMayCallBackIntoTheReceiver) {
    struct TCase {
        const char* name;
        std::function<void(TDataReceiver&)> call;
        bool connectedAfter;
        std::vector<std::string> sent;
        size_t playedAfterTwoCycles;
    };
    const TCase cases[] = {
        {"audio and video selection",
         [](TDataReceiver& r) { r.DisableAVTrans(1, 0); },
         true,
         {"1b 27 00 00 01 00"},
         2},
        {"disconnect", [](TDataReceiver& r) { r.Disconnect(); }, false, {"ea 03 00 00"}, 1},
        {"new options",
         [](TDataReceiver& r) { r.SetConnectOptions(4, nullptr, nullptr); },
         true,
         {},
         1},
        // A connect would wait for the very thread it runs on: refused, nothing changes.
        {"connect",
         [](TDataReceiver& r) { EXPECT_THROW(r.Connect(9, 1, 2, 0, 3), std::logic_error); },
         true,
         {},
         2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TReceiverRig rig;
        rig.MakeConnected(50);
        rig.Data(1, 5000, {0x01});
        rig.Data(2, 5001, {0x02});
        bool called = false;
        rig.whilePlaying = [&] {
            // The exchange makes the call run only on the first block played, never on the second.
            if (!std::exchange(called, true)) {
                c.call(*rig.receiver);
            }
        };
        rig.CycleAt(200000);
        ASSERT_TRUE(called);
        EXPECT_EQ(rig.receiver->Connected(), c.connectedAfter);
        std::vector<std::string> sent;
        for (const auto& m : rig.Sent()) {
            sent.push_back(ToHex(m.payload));
        }
        EXPECT_EQ(sent, c.sent);
        rig.CycleAt(200000);
        // After a disconnect from inside the callback the second block never plays; in every other
        // case both blocks play.
        EXPECT_EQ(rig.played.size(), c.playedAfterTwoCycles);
    }
}

TEST(DataReceiver, ABlockCompletedWhileReconnectingIsNotPlayedInTheNextConnection) {
    TReceiverRig rig;
    rig.MakeConnected(50);
    // The receiver reads the clock as it queues a completed block: the caller reconnects right
    // then, on its own thread as far as the receiver can tell.
    rig.clock.OnNextRead([&] { rig.Connect(); });
    rig.Data(1, 5000, {0xa1});
    EXPECT_TRUE(rig.receiver->Connecting());
    EXPECT_EQ(rig.receiver->PlayListLength(), 0u);
    // The block completed across the reconnect is neither queued nor counted as a clock sample.
    EXPECT_EQ(rig.receiver->OffsetSamples(), 0);

    rig.Answer();
    ASSERT_TRUE(rig.receiver->Connected());
    rig.Data(1, 9000, {0xb1});
    rig.CycleAt(300000);
    rig.CycleAt(300000);
    // Only the new connection's block plays; the earlier 0xa1 does not come back in it.
    EXPECT_EQ(rig.played, (std::vector<std::vector<uint8_t>>{{0xb1}}));
}

// A stream of 300 data messages a second losing 5 % of them at random asks for 15 repairs a
// second on average, and its busier seconds reach the limit of 20 requests in any one second.
// A gap held back by the limit asks again on its next try, as soon as the oldest of the twenty
// is a second old. Every block plays, in order: with repairs that come back 30 ms after they are
// asked for, and with repairs that take two round trips of 80 ms (relay and sender) and are
// themselves lost 5 % of the time, so that a gap must be asked for again, but not before its
// first answer could have come.
TEST(DataReceiver, RepairKeepsUpWithFivePercentLossAtTheRequestLimit) {
    struct TCase {
        const char* name;
        int32_t rtt;
        uint32_t answerMs;
        uint32_t answerLossPercent;
        size_t busiest; // most requests in any one second
    };
    const TCase cases[] = {
        {"answers in 30 ms", 50, 30, 0, 20},
        {"answers in 165 ms, 5 % of them lost", 80, 165, 5, 20},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TReceiverRig rig;
        rig.MakeConnected(c.rtt); // c = 50: first request 120 ms after a gap, play-out 1560 ms
        const uint32_t seed = 20240611;
        std::mt19937 random(seed);
        // A separate generator for answer loss keeps the pattern of lost originals the same in
        // both cases.
        std::mt19937 answerRandom(seed + 1);
        const uint32_t start = rig.clock.Now();
        constexpr uint32_t kMessages = 6000;               // 20 s
        std::map<uint32_t, std::vector<uint32_t>> answers; // due time -> sequence numbers
        std::vector<uint32_t> requestTimes;
        uint32_t next = 1;
        uint32_t dropped = 0;
        auto blockOf = [](uint32_t seq) {
            return std::vector<uint8_t>{static_cast<uint8_t>(seq), static_cast<uint8_t>(seq >> 8)};
        };
        auto send = [&](uint32_t seq) {
            rig.endpoint->Inject(
                kDataRelay, kDataPort,
                DataBytes(seq, static_cast<uint16_t>(seq), start + seq * 10 / 3, blockOf(seq)));
        };
        // The run goes on 3000 ms past the last message, enough for late repairs to arrive and for
        // the delay to play out the last blocks.
        for (uint32_t ms = 0; ms < kMessages * 10 / 3 + 3000; ++ms) {
            rig.clock.Set(start + ms);
            for (; next <= kMessages && next * 10 / 3 <= ms; ++next) {
                if (random() % 100 < 5) {
                    ++dropped;
                } else {
                    send(next);
                }
            }
            if (auto due = answers.find(ms); due != answers.end()) {
                for (uint32_t seq : due->second) {
                    if (answerRandom() % 100 < c.answerLossPercent) {
                        ++dropped;
                    } else {
                        send(seq);
                    }
                }
                answers.erase(due);
            }
            rig.receiver->PlayOutCycle();
            for (const TRelayMsg& m : rig.Sent()) {
                // The loop picks out repair requests as 8-byte payloads whose first word is 3001.
                // It schedules the asked sequence, taken from the second word, to arrive answerMs
                // later.
                if (m.payload.size() == 8 && LeU32(m.payload.data()) == 3001) {
                    requestTimes.push_back(ms);
                    answers[ms + c.answerMs].push_back(LeU32(m.payload.data() + 4));
                }
            }
        }
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << dropped << " dropped");
        // Every one of the 6000 blocks must play exactly once and in sequence order, whatever was
        // lost.
        ASSERT_EQ(rig.played.size(), kMessages);
        for (uint32_t seq = 1; seq <= kMessages; ++seq) {
            ASSERT_EQ(rig.played[seq - 1], blockOf(seq)) << seq;
        }
        size_t busiest = 0;
        // requestTimes is filled in time order, so this window counts the requests within 1000 ms
        // of each request and keeps the largest count.
        for (size_t i = 0; i < requestTimes.size(); ++i) {
            size_t inSecond = 0;
            while (i + inSecond < requestTimes.size() &&
                   requestTimes[i + inSecond] < requestTimes[i] + 1000) {
                ++inSecond;
            }
            busiest = std::max(busiest, inSecond);
        }
        EXPECT_EQ(busiest, c.busiest); // the limit was reached, and held
    }
}

// While the receive thread is busy with one datagram, a burst of 100 data messages of 920 bytes
// (almost half a second of a video stream) waits in the receiver's socket instead of being
// dropped. (The socket layer's default buffer of 8192 bytes holds fewer than ten.)
TEST(DataReceiver, ItsSocketHoldsABurstWhileTheReceiveThreadIsBusy) {
    auto endpoint = MakeReceiverEndpoint();
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    size_t received = 0;
    // Only 920-byte datagrams are counted. The callback then blocks the receive thread until
    // released is set.
    endpoint->SetOnRead([&](uint32_t, uint16_t, const uint8_t*, size_t length) {
        std::unique_lock guard(lock);
        received += length == 920 ? 1 : 0;
        changed.notify_all();
        changed.wait(guard, [&] { return released; });
    });
    // Port 0 opens the endpoint on a port of the system's choosing, read back through LocalPort().
    ASSERT_TRUE(endpoint->Open(0));
    TUDP sender;
    ASSERT_TRUE(sender.Open(0));
    const uint32_t loopback = inet_addr("127.0.0.1");
    const std::vector<uint8_t> message(920, 0x5a);
    const auto waitReceived = [&](size_t count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return received >= count; });
    };
    sender.Send(loopback, endpoint->LocalPort(), message.data(), message.size());
    // With the first datagram held in the callback, the next 100 must wait in the socket itself.
    ASSERT_TRUE(waitReceived(1)); // the receive thread is held from here
    for (int i = 0; i < 100; ++i) {
        sender.Send(loopback, endpoint->LocalPort(), message.data(), message.size());
    }
    {
        std::lock_guard guard(lock);
        released = true;
    }
    changed.notify_all();
    // All 101 must arrive after the release; any dropped in the burst would keep the count short.
    EXPECT_TRUE(waitReceived(101));
    endpoint->Close();
}

TEST(DataReceiver, ThePlayOutThreadMayDisconnectItsReceiverAndConnectionsGoOn) {
    TFakeClock clock{100000};
    auto owned = std::make_unique<TFakeUdp>();
    TFakeUdp* endpoint = owned.get();
    TSessionEnv env;
    env.clock = &clock;
    // Held in a unique_ptr so that the callback can reach the receiver by reference, and so that
    // it can be destroyed before the final check.
    auto receiver = std::make_unique<TDataReceiver>(std::move(owned), env);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint8_t> played;
    receiver->SetConnectOptions(0, nullptr,
                                [&](uint32_t, const void* block, uint32_t length, uint32_t) {
                                    // Twice: the second finds this thread put aside already.
                                    receiver->Disconnect();
                                    receiver->Disconnect();
                                    std::lock_guard guard(lock);
                                    played.push_back(*static_cast<const uint8_t*>(block));
                                    EXPECT_EQ(length, 1u);
                                    changed.notify_all();
                                    return 0;
                                });
    auto waitPlayed = [&](size_t count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10),
                                [&] { return played.size() >= count; });
    };
    for (uint8_t round = 1; round <= 3; ++round) {
        SCOPED_TRACE(static_cast<int>(round));
        receiver->Connect(9, kContact, kContactPort, 0, 1);
        endpoint->Inject(kContact, kContactPort, AnswerBytes(kDataPort));
        ASSERT_TRUE(receiver->Connected());
        // Each round's first block carries the round number; the second block, 0xEE, follows 1 ms
        // later and should never play.
        endpoint->Inject(kDataRelay, kDataPort, DataBytes(1, 1, 5000u * round, {round}));
        endpoint->Inject(kDataRelay, kDataPort, DataBytes(2, 2, 5000u * round + 1, {0xEE}));
        // Advancing 10000 ms makes the round's blocks due on the play-out thread.
        clock.Advance(10000);
        ASSERT_TRUE(waitPlayed(round));
        // The callback's Disconnect on the play-out thread leaves the receiver unconnected, so
        // 0xEE never plays, and the next round's Connect still works.
        EXPECT_FALSE(receiver->Connected());
    }
    receiver.reset(); // joins the thread that disconnected last
    // Exactly one block played per round, each from its own connection.
    EXPECT_EQ(played, (std::vector<uint8_t>{1, 2, 3}));
}
