#include "mirolt/uDataPackBuffer.h"
#include "support/uFakeClock.h"

#include <gtest/gtest.h>

#include <thread>

using namespace mirolt;
using TState = TDataPackBuffer::TSlotState;

namespace {

std::vector<uint8_t> Message(uint32_t seq, size_t length = 20) {
    std::vector<uint8_t> bytes(length, static_cast<uint8_t>(seq));
    return bytes;
}

struct TRequest {
    uint32_t seq;
    uint32_t tryNo;
    bool operator==(const TRequest&) const = default;
};

// A receiver's buffer for timing base c, with its requests and losses collected.
struct TBufferRig {
    TFakeClock clock;
    TDataPackBuffer buffer;
    std::vector<TRequest> requests;
    std::vector<uint32_t> lost;

    explicit TBufferRig(const TReceiverSetting& setting)
        : buffer(setting, clock) {
        buffer.OnRequest = [this](TDataPackBuffer&, uint32_t seq, uint32_t tryNo) {
            requests.push_back({seq, tryNo});
        };
        buffer.OnLost = [this](TDataPackBuffer&, uint32_t seq) { lost.push_back(seq); };
    }
    bool Put(uint32_t seq) {
        const auto m = Message(seq);
        return buffer.Put(seq, m.data(), m.size());
    }
    void CheckAfter(uint32_t ms) {
        clock.Advance(ms);
        buffer.Check();
    }
};

} // namespace

TEST(DataPackBuffer, ReceiverSettingsFollowTheTimingBase) {
    const auto s = ReceiverBufferSetting(50);
    EXPECT_EQ(s.slots, 200);
    EXPECT_EQ(s.slotSize, 1200);
    EXPECT_EQ(s.historySlots, 0);
    EXPECT_EQ(s.firstDelayMs, 120);
    EXPECT_EQ(s.intervalMs, 80);
    EXPECT_EQ(s.tries, 4);
    EXPECT_EQ(ReceiverBufferSetting(200).intervalMs, 200);
    EXPECT_EQ(ReceiverBufferSetting(-30).firstDelayMs, 20); // no negative waits
}

TEST(DataPackBuffer, TakesFirstMessagesAndRefusesDuplicatesAndOlderOnes) {
    for (uint32_t first : {0u, 1u}) {
        SCOPED_TRACE(first);
        TBufferRig rig(ReceiverBufferSetting(50));
        EXPECT_TRUE(rig.Put(first));
        EXPECT_FALSE(rig.Put(first));
        EXPECT_TRUE(rig.Put(first + 1));
    }
    TBufferRig rig(ReceiverBufferSetting(50));
    EXPECT_TRUE(rig.Put(205));
    EXPECT_FALSE(rig.Put(5)); // slot 5 holds 205
    const auto big = Message(7, 1201);
    EXPECT_FALSE(rig.buffer.Put(7, big.data(), big.size()));
    EXPECT_FALSE(rig.buffer.Put(7, nullptr, 0));
}

TEST(DataPackBuffer, FindsGapsAndKeepsTheirTiming) {
    TBufferRig rig(ReceiverBufferSetting(50));
    rig.Put(5);
    rig.clock.Advance(10);
    rig.Put(9);
    for (uint32_t m : {6u, 7u, 8u}) {
        const auto slot = rig.buffer.Slot(m);
        EXPECT_EQ(slot.seq, m);
        EXPECT_EQ(slot.state, TState::Missing);
        EXPECT_EQ(slot.tick, 1010u);
    }
    rig.clock.Advance(30);
    EXPECT_TRUE(rig.Put(7));
    EXPECT_EQ(rig.buffer.Slot(7).state, TState::Held);
    EXPECT_EQ(rig.buffer.Slot(6).state, TState::Missing);
    EXPECT_EQ(rig.buffer.Slot(6).tick, 1010u);
    EXPECT_EQ(rig.buffer.Slot(4).state, TState::Empty); // below the first message
}

TEST(DataPackBuffer, AJumpOfMoreThanTheRingMarks199Missing) {
    TBufferRig rig(ReceiverBufferSetting(50));
    for (uint32_t n = 10; n <= 20; ++n) {
        rig.Put(n);
    }
    rig.Put(300);
    int missing = 0;
    for (uint32_t m = 101; m <= 299; ++m) {
        missing += rig.buffer.Slot(m).seq == m && rig.buffer.Slot(m).state == TState::Missing;
    }
    EXPECT_EQ(missing, 199);
    EXPECT_EQ(rig.buffer.Slot(100).seq, 300u); // the walk stopped at the new message's slot
    std::vector<uint8_t> out;
    EXPECT_FALSE(rig.buffer.Get(15, out)); // overwritten by the mark for 215
}

// Tries are at least 2c + 20 ms apart, the time an answer takes (a round trip to the relay and
// one on to the sender): below c = 30 that is the interval max(c, 80), above it 2c + 20.
TEST(DataPackBuffer, AsksAfter2cPlus20AgainOnceAnAnswerIsOverdueThenGivesUp) {
    struct TCase {
        int32_t c;
        std::vector<uint32_t> askedAt; // ms after the gap was found
        uint32_t lostAt;
    };
    const TCase cases[] = {
        {0, {20, 100, 180, 260}, 340},       // first delay 20, interval 80
        {50, {120, 240, 360, 480}, 600},     // first delay 120, interval 80
        {80, {180, 360, 540, 720}, 900},     // first delay 180, interval 80
        {200, {420, 840, 1260, 1680}, 2100}, // first delay 420, interval 200
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.c);
        TBufferRig rig(ReceiverBufferSetting(c.c));
        const uint32_t t0 = rig.clock.Now();
        std::vector<uint32_t> askedAt;
        uint32_t lostAt = 0;
        rig.Put(1);
        rig.Put(3); // 2 is missing from t0
        for (uint32_t ms = 1; ms <= 3000; ++ms) {
            rig.CheckAfter(1);
            for (const TRequest& r : rig.requests) {
                EXPECT_EQ(r.seq, 2u);
                EXPECT_EQ(r.tryNo, askedAt.size() + 1);
                askedAt.push_back(ms);
            }
            rig.requests.clear();
            if (!rig.lost.empty() && lostAt == 0) {
                lostAt = rig.clock.Now() - t0;
            }
        }
        EXPECT_EQ(askedAt, c.askedAt);
        EXPECT_EQ(lostAt, c.lostAt);
        EXPECT_EQ(rig.lost, std::vector<uint32_t>{2});
        EXPECT_EQ(rig.buffer.Slot(2).state, TState::Lost);
        EXPECT_EQ(rig.buffer.Slot(2).asks, 4);
    }
}

TEST(DataPackBuffer, AMessageThatArrivesStopsItsRequests) {
    TBufferRig rig(ReceiverBufferSetting(50));
    rig.Put(1);
    rig.Put(3);
    rig.CheckAfter(120);
    EXPECT_TRUE(rig.Put(2));
    rig.CheckAfter(500);
    EXPECT_EQ(rig.requests.size(), 1u);
    EXPECT_TRUE(rig.lost.empty());
}

TEST(DataPackBuffer, NoMoreThan20RequestsInAnyOneSecond) {
    TBufferRig rig(ReceiverBufferSetting(0)); // first delay 20, interval 80, 4 tries
    rig.Put(1);
    rig.Put(27); // 25 gaps, found at t0
    rig.CheckAfter(20);
    EXPECT_EQ(rig.requests.size(), 20u);
    EXPECT_EQ(rig.requests.back(), (TRequest{21, 1}));
    for (uint32_t n = 2; n <= 21; ++n) {
        rig.Put(n); // answered
    }
    // The other five keep trying, but every try falls within the second of the twenty.
    for (int i = 0; i < 4; ++i) {
        rig.CheckAfter(80);
    }
    EXPECT_EQ(rig.requests.size(), 20u);
    EXPECT_EQ(rig.lost, (std::vector<uint32_t>{22, 23, 24, 25, 26}));
    rig.requests.clear();

    rig.clock.Advance(260); // t0 + 600
    rig.Put(29);            // 28 is missing
    for (int i = 0; i < 5; ++i) {
        rig.CheckAfter(i == 0 ? 20 : 80); // tries at t0 + 620, 700, 780, 860; lost at 940
    }
    EXPECT_TRUE(rig.requests.empty());
    EXPECT_EQ(rig.lost.back(), 28u);

    // 1000 ms after the twenty, requests flow again at once.
    rig.clock.Advance(60); // t0 + 1000
    rig.Put(31);           // 30 is missing
    rig.CheckAfter(19);
    rig.CheckAfter(1); // t0 + 1020
    EXPECT_EQ(rig.requests, (std::vector<TRequest>{{30, 1}}));
}

// A try that the limit holds back is not lost: its request goes out at the first pass that the
// limit allows. The next try then asks only once that request's answer is overdue.
TEST(DataPackBuffer, ARequestTheLimitHeldBackGoesOutOnceItMay) {
    TBufferRig rig(ReceiverBufferSetting(0)); // first delay 20, interval 80, 4 tries
    const uint32_t t0 = rig.clock.Now();
    rig.Put(1);
    rig.Put(22); // 20 gaps
    rig.CheckAfter(20);
    ASSERT_EQ(rig.requests.size(), 20u); // the limit, until t0 + 1020
    for (uint32_t n = 2; n <= 21; ++n) {
        rig.Put(n);
    }
    rig.requests.clear();

    rig.clock.Set(t0 + 900);
    rig.Put(24); // 23 is missing from t0 + 900: tries at 920 and 1000 are held back
    std::vector<uint32_t> askedAt;
    for (uint32_t ms = 901; ms <= 1400; ++ms) {
        rig.clock.Set(t0 + ms);
        rig.buffer.Check();
        for (const TRequest& r : rig.requests) {
            EXPECT_EQ(r.seq, 23u);
            askedAt.push_back(ms);
        }
        rig.requests.clear();
    }
    // Asked at 1020 on its second try; its third, at 1080, finds that request only 60 ms old and
    // waits; the fourth, at 1160, asks again; given up at 1240.
    EXPECT_EQ(askedAt, (std::vector<uint32_t>{1020, 1160}));
    EXPECT_EQ(rig.lost, std::vector<uint32_t>{23});
}

// At one number a millisecond, 80 numbers arrive while an answer is on its way (c = 0: 80 ms).
// A gap is asked for while its slot will still be its own when the answer comes, that is while
// fewer than 200 - 80 numbers are above it: not at its third try, 180 numbers behind, since
// number gap + 200 takes the slot 20 ms later.
TEST(DataPackBuffer, AGapWhoseSlotIsTakenBeforeItsAnswerComesIsNotAskedFor) {
    TBufferRig rig(ReceiverBufferSetting(0)); // first delay 20, interval 80
    constexpr uint32_t kGap = 600;
    uint32_t foundAt = 0;
    std::vector<uint32_t> askedAfter;
    for (uint32_t n = 1; n <= 1000; ++n) {
        if (n != kGap) {
            rig.Put(n);
        }
        if (n == kGap + 1) {
            foundAt = rig.clock.Now();
        }
        rig.CheckAfter(1);
        for (const TRequest& r : rig.requests) {
            EXPECT_EQ(r.seq, kGap);
            askedAfter.push_back(rig.clock.Now() - foundAt);
        }
        rig.requests.clear();
    }
    EXPECT_EQ(askedAfter, (std::vector<uint32_t>{20, 100}));
    EXPECT_EQ(rig.lost, std::vector<uint32_t>{kGap}); // its slot taken by 800
}

TEST(DataPackBuffer, RequestsSpreadOverASecondNeverSilenceTheNext) {
    // One gap every 50 ms is exactly the limit: every one of them is asked for, second after
    // second, and each request comes 20 ms after its gap was found.
    TBufferRig rig(ReceiverBufferSetting(0));
    const uint32_t t0 = rig.clock.Now();
    std::vector<uint32_t> askedAt;
    rig.buffer.OnRequest = [&](TDataPackBuffer&, uint32_t seq, uint32_t tryNo) {
        rig.requests.push_back({seq, tryNo});
        askedAt.push_back(rig.clock.Now() - t0);
    };
    rig.Put(1);
    uint32_t seq = 1;
    for (uint32_t ms = 0; ms < 3000; ms += 10) {
        if (ms % 50 == 0) {
            seq += 2; // the one before is missing
            rig.Put(seq);
        }
        rig.CheckAfter(10);
        for (const TRequest& r : rig.requests) {
            rig.Put(r.seq); // answered at once
        }
        rig.requests.clear();
    }
    ASSERT_EQ(askedAt.size(), 60u);
    for (size_t i = 0; i < askedAt.size(); ++i) {
        EXPECT_EQ(askedAt[i], 50 * i + 20) << i;
    }
    EXPECT_TRUE(rig.lost.empty());
}

TEST(DataPackBuffer, CheckDoesNothingWithoutARequestHandler) {
    TFakeClock clock;
    TDataPackBuffer buffer(ReceiverBufferSetting(50), clock);
    const auto m = Message(1);
    buffer.Put(1, m.data(), m.size());
    buffer.Put(3, m.data(), m.size());
    clock.Advance(10000);
    buffer.Check();
    EXPECT_EQ(buffer.Slot(2).state, TState::Missing);
    EXPECT_EQ(buffer.Slot(2).tries, 0);
}

TEST(DataPackBuffer, SenderHistoryKeepsMessageNUntilNPlus400) {
    TFakeClock clock;
    TDataPackBuffer buffer(kSenderBufferSetting, clock);
    for (uint32_t n = 0; n < 400; ++n) {
        const auto m = Message(n);
        ASSERT_TRUE(buffer.Put(n, m.data(), m.size()));
    }
    std::vector<uint8_t> out;
    ASSERT_TRUE(buffer.Get(0, out));
    EXPECT_EQ(out, Message(0));
    ASSERT_TRUE(buffer.Get(399, out));
    const auto m = Message(400);
    buffer.Put(400, m.data(), m.size());
    EXPECT_FALSE(buffer.Get(0, out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(buffer.Get(1, out));
    EXPECT_TRUE(buffer.Get(200, out));
}

TEST(DataPackBuffer, ClearAlsoResetsSlotNumbers) {
    TFakeClock clock;
    TDataPackBuffer buffer(kSenderBufferSetting, clock);
    for (uint32_t n = 0; n < 450; ++n) {
        const auto m = Message(n);
        buffer.Put(n, m.data(), m.size());
    }
    buffer.Clear();
    EXPECT_EQ(buffer.LowestPending(), TDataPackBuffer::kNone);
    EXPECT_EQ(buffer.Highest(), 449u);
    std::vector<uint8_t> out;
    EXPECT_FALSE(buffer.Get(449, out));
    // A sender numbers from 1 again after a disconnect: slot 1 held 401 before the clear.
    const auto one = Message(1);
    EXPECT_TRUE(buffer.Put(1, one.data(), one.size()));
    EXPECT_TRUE(buffer.Get(1, out));
    EXPECT_EQ(out, one);
}

TEST(DataPackBuffer, PutGetAndCheckFromSeveralThreads) {
    TDataPackBuffer buffer(ReceiverBufferSetting(0));
    std::atomic<int> requests{0};
    buffer.OnRequest = [&](TDataPackBuffer&, uint32_t, uint32_t) { ++requests; };
    std::atomic<bool> stop{false};
    std::thread checker([&] {
        std::vector<uint8_t> out;
        while (!stop) {
            buffer.Check();
            for (uint32_t n = 0; n < 50; ++n) {
                if (buffer.Get(n, out)) {
                    EXPECT_EQ(out, Message(n, 10 + n % 50));
                }
            }
        }
    });
    for (uint32_t n = 0; n < 20000; n += 1 + n % 3) {
        const auto m = Message(n, 10 + n % 50);
        buffer.Put(n, m.data(), m.size());
    }
    stop = true;
    checker.join();
    EXPECT_GE(buffer.Highest(), 19000u);
}
