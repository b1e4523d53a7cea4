/*
 * Tests TJitterQueue and the audio and video playback built on it. The queue keeps packets sorted
 * by sender time and learns a clock offset, local time less sender time, from the first packet.
 * TakeDue hands out the oldest packet once local time reaches its time plus the offset plus the
 * delay. A packet not newer than the last played is dropped, an arrival more than 500 ms late
 * re-syncs the offset, and a jump beyond the constructor's limit empties the queue and starts
 * again. The playback tests feed generated packets, move the fake clock by hand and call
 * TimerTick, watching the callbacks and the sink files.
 */
#include "av/uChatPlayback.h"
#include "support/av/uAVTestEnv.h"
#include "support/av/uAVTestPackets.h"
#include "support/uFakeClock.h"

#include <QPixmap>

#include <vector>

using TAdd = TJitterQueue::TAdd;

namespace {

constexpr uint32_t kNow = 1000000;

// These tests only check times, so one byte is enough for a packet.
const uint8_t kPacket[] = {0};

// Returns the sender time of the packet taken, or nullopt when none is due.
std::optional<uint32_t> Due(TJitterQueue& q, uint32_t now, int32_t delay) {
    const auto p = q.TakeDue(now, delay);
    return p ? std::optional<uint32_t>(p->time) : std::nullopt;
}

class ChatPlayback : public AVTest {
protected:
    TFakeClock m_clock{kNow};
};

} // namespace

TEST(JitterQueue, PlaysADelayAfterThePredictedArrival) {
    TJitterQueue q(30000);
    EXPECT_EQ(q.Add(kNow, 5000, kPacket, 1), TAdd::Queued);
    // The offset is kNow − 5000, so the packet is due at 5000 + offset + 100 = kNow + 100; kNow +
    // 99 is a millisecond early.
    EXPECT_EQ(q.ClockOffset(), static_cast<int32_t>(kNow - 5000));
    EXPECT_EQ(Due(q, kNow + 99, 100), std::nullopt);
    EXPECT_EQ(Due(q, kNow + 100, 100), 5000u);
    EXPECT_EQ(q.LastPlayed(), 5000u);
}

TEST(JitterQueue, KeepsPacketsSortedByTime) {
    TJitterQueue q(30000);
    for (uint32_t t : {100u, 300u, 200u, 150u}) {
        EXPECT_EQ(q.Add(kNow, t, kPacket, 1), TAdd::Queued);
    }
    std::vector<uint32_t> order;
    while (auto t = Due(q, kNow + 1000, 0)) {
        order.push_back(*t);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{100, 150, 200, 300}));
}

TEST(JitterQueue, OnlyPacketsNewerThanTheLastPlayedOneAreTaken) {
    TJitterQueue q(30000);
    q.Add(kNow, 300, kPacket, 1);
    ASSERT_EQ(Due(q, kNow, 0), 300u);
    EXPECT_EQ(q.Add(kNow, 300, kPacket, 1), TAdd::Dropped); // the same time
    EXPECT_EQ(q.Add(kNow, 250, kPacket, 1), TAdd::Dropped); // older
    // 300 ms late but newer: queued, and played at once since it is due.
    EXPECT_EQ(q.Add(kNow + 320, 320, kPacket, 1), TAdd::Queued);
    // With offset kNow − 300 it was due at 320 + kNow − 300 + 100 = kNow + 120, already past, and
    // being 300 ms late is too little to re-sync.
    EXPECT_EQ(Due(q, kNow + 320, 100), 320u);
}

TEST(JitterQueue, ClockOffsetFollowsDriftAbove500Ms) {
    TJitterQueue q(30000);
    q.Add(kNow, 1000, kPacket, 1);
    const int32_t first = q.ClockOffset();
    q.Add(kNow + 500 + 100, 1100, kPacket, 1); // 500 ms later than predicted: kept
    EXPECT_EQ(q.ClockOffset(), first);
    // 1200 was predicted for kNow + 200 and came at kNow + 701, 501 ms late, so the offset is
    // taken from it: kNow + 701 − 1200 = first + 501.
    q.Add(kNow + 501 + 200, 1200, kPacket, 1); // 501 ms: re-synced
    EXPECT_EQ(q.ClockOffset(), first + 501);
}

TEST(JitterQueue, ATimeJumpStartsTheQueueAgain) {
    struct Row {
        int32_t jumpMs;
        uint32_t next;
        TAdd result;
        size_t queued;
    } rows[] = {
        {30000, 10000 + 30000, TAdd::Queued, 2},
        {30000, 10000 + 30001, TAdd::Restarted, 1},
        {30000, static_cast<uint32_t>(10000 - 30001), TAdd::Restarted, 1},
        {10000, 10000 + 10000, TAdd::Queued, 2},
        {10000, 10000 + 10001, TAdd::Restarted, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.jumpMs << " " << r.next);
        // The limit is the constructor's: a sender time 30000 from the queued 10000 is kept, while
        // 30001 in either direction restarts with only the new packet and an offset taken from it.
        TJitterQueue q(r.jumpMs);
        q.Add(kNow, 10000, kPacket, 1);
        EXPECT_EQ(q.Add(kNow + 10, r.next, kPacket, 1), r.result);
        EXPECT_EQ(q.Size(), r.queued);
        if (r.result == TAdd::Restarted) {
            EXPECT_EQ(q.ClockOffset(), static_cast<int32_t>(kNow + 10 - r.next));
        }
    }
}

TEST(JitterQueue, NothingPlayedYetIsNotTimeZero) {
    // Sender ticks past 2^31 and across the wrap are taken in order.
    TJitterQueue q(30000);
    // Nothing played is kept apart from time 0 (LastPlayed is nullopt after Clear), since in this
    // wrapping order 0xFFFFFF00 comes before 0.
    EXPECT_EQ(q.Add(kNow, 0xFFFFFF00u, kPacket, 1), TAdd::Queued);
    EXPECT_EQ(q.Add(kNow, 0x00000010u, kPacket, 1), TAdd::Queued); // 272 ms later
    EXPECT_EQ(q.Add(kNow, 0xFFFFFE00u, kPacket, 1), TAdd::Queued);
    std::vector<uint32_t> order;
    while (auto t = Due(q, kNow + 10000, 0)) {
        order.push_back(*t);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{0xFFFFFE00u, 0xFFFFFF00u, 0x00000010u}));
}

TEST(JitterQueue, HoldsABoundedNumberOfPackets) {
    TJitterQueue q(30000);
    for (uint32_t i = 0; i < TJitterQueue::kMaxPackets; ++i) {
        ASSERT_EQ(q.Add(kNow, 1000 + i, kPacket, 1), TAdd::Queued);
    }
    // Full at kMaxPackets, the queue drops even a newer packet; Clear empties it and forgets the
    // last played time.
    EXPECT_EQ(q.Add(kNow, 5000, kPacket, 1), TAdd::Dropped);
    EXPECT_EQ(q.Size(), TJitterQueue::kMaxPackets);
    q.Clear();
    EXPECT_EQ(q.Size(), 0u);
    EXPECT_EQ(q.LastPlayed(), std::nullopt);
}

TEST_F(ChatPlayback, AudioIsPlayedTheDelayAfterItsPredictedArrival) {
    TAudioPlayback player(m_clock);
    const auto packets = MakeAudioPackets(2, 2, 5000, 40);
    player.AddPacket(packets[0].data(), static_cast<uint32_t>(packets[0].size()));
    EXPECT_EQ(player.QueuedPackets(), 0u); // inactive
    player.SetActive(true);
    player.Delay = 100;
    int played = 0;
    player.OnBeforePlay = [&](TAudioPlayback&, bool&) { ++played; };
    for (const auto& p : packets) {
        player.AddPacket(p.data(), static_cast<uint32_t>(p.size()));
    }
    EXPECT_EQ(player.QueuedPackets(), 2u);
    // The first packet sets the offset, so it plays at kNow + 100 and the second, 40 ms of sender
    // time later, at kNow + 140.
    m_clock.Set(kNow + 99);
    player.TimerTick();
    EXPECT_EQ(played, 0);
    m_clock.Set(kNow + 100);
    player.TimerTick();
    EXPECT_EQ(played, 1);
    player.TimerTick(); // the second is due 40 ms later
    EXPECT_EQ(played, 1);
    m_clock.Set(kNow + 140);
    player.TimerTick();
    EXPECT_EQ(played, 2);
    EXPECT_EQ(player.CurrentType(), 2);
    EXPECT_GT(player.GetLevel(), 3000);

    const auto files = SinkFiles();
    ASSERT_EQ(files.size(), 1u);
    // The sink gets 5120 bytes per played packet, the capture buffer size for type 2, at that
    // type's 16000 rate.
    EXPECT_EQ(files[0].rate, 16000u);
    EXPECT_EQ(files[0].data.size(), 2u * 5120);
}

TEST_F(ChatPlayback, AnAudioJumpEmptiesTheQueueAndRestartsTheClock) {
    TAudioPlayback player(m_clock);
    player.SetActive(true);
    const auto before = MakeAudioPackets(1, 1, 1000, 0)[0];
    const auto after = MakeAudioPackets(1, 1, 1000 + 30001, 0)[0];
    player.AddPacket(before.data(), static_cast<uint32_t>(before.size()));
    m_clock.Advance(20);
    // A sender time 30001 past the first one, arriving 20 ms later, empties the queue down to the
    // new packet and takes the offset from it.
    player.AddPacket(after.data(), static_cast<uint32_t>(after.size()));
    EXPECT_EQ(player.QueuedPackets(), 1u);
    EXPECT_EQ(player.ClockOffset(), static_cast<int32_t>(kNow + 20 - (1000 + 30001)));
    player.SetActive(false);
    EXPECT_EQ(player.QueuedPackets(), 0u);
}

TEST_F(ChatPlayback, VideoWithoutFramesForThreeSecondsShowsTheIdlePicture) {
    TVideoPlayback player(m_clock);
    int idle = 0;
    std::vector<uint32_t> shown;
    player.OnIdle = [&](const QPixmap& picture, int flag) {
        EXPECT_EQ(flag, 1);
        EXPECT_EQ(picture.width(), 4);
        ++idle;
    };
    player.OnFrame = [&](const uint8_t* frame, uint32_t, const TBitmapInfoHeader& h) {
        shown.push_back(ShownNumber(frame, h.biWidth, h.biHeight));
    };
    QPixmap picture(4, 4);
    player.SetIdlePicture(picture);
    EXPECT_EQ(idle, 1); // at once
    player.SetActive(true);
    player.Delay = 100;
    player.TimerTick(); // nothing ever played
    EXPECT_EQ(idle, 2);

    const auto run = MakeVideoRun(2, 2, {}, 70000, 100);
    player.AddPacket(run.packets[0].data(), static_cast<uint32_t>(run.packets[0].size()));
    m_clock.Advance(100);
    player.TimerTick();
    EXPECT_EQ(shown, (std::vector<uint32_t>{1}));
    EXPECT_EQ(idle, 3); // this tick still saw nothing played
    m_clock.Advance(2900);
    player.TimerTick(); // 3000 ms after the frame's predicted arrival: not yet
    EXPECT_EQ(idle, 3);
    // Only more than 3000 ms counts as idle.
    m_clock.Advance(1);
    player.TimerTick();
    player.TimerTick();
    EXPECT_EQ(idle, 5); // every tick
    player.AddPacket(run.packets[1].data(), static_cast<uint32_t>(run.packets[1].size()));
    m_clock.Advance(100);
    player.TimerTick(); // the frame comes: no more idle pictures
    player.TimerTick();
    EXPECT_EQ(shown, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(idle, 5);
}

TEST_F(ChatPlayback, AVideoJumpStartsAgainAndWaitsForTheKeyFrame) {
    TVideoPlayback player(m_clock);
    std::vector<uint32_t> shown;
    player.OnFrame = [&](const uint8_t* frame, uint32_t, const TBitmapInfoHeader& h) {
        shown.push_back(ShownNumber(frame, h.biWidth, h.biHeight));
    };
    player.SetActive(true);
    player.Delay = 0;
    const auto first = MakeVideoRun(1, 3, {}, 1000, 100);
    // The second run starts 10001 ms after 1000 + 200, one millisecond past a 10000 ms jump, so
    // adding it restarts the queue.
    const auto second = MakeVideoRun(1, 2, {}, 1000 + 200 + 10001, 100);
    for (const auto& p : first.packets) {
        player.AddPacket(p.data(), static_cast<uint32_t>(p.size()));
    }
    m_clock.Advance(200);
    player.TimerTick();
    player.TimerTick();
    // Each tick here shows one frame, so two ticks show frames 1 and 2 and leave 3 queued.
    EXPECT_EQ(shown, (std::vector<uint32_t>{1, 2}));
    player.AddPacket(second.packets[0].data(), static_cast<uint32_t>(second.packets[0].size()));
    EXPECT_EQ(player.QueuedPackets(), 1u); // frame 3 of the first run is gone
    player.TimerTick();
    // After the restart the new run's first frame is shown and the current size reads 1.
    EXPECT_EQ(shown, (std::vector<uint32_t>{1, 2, 1}));
    EXPECT_EQ(player.CurrentSize(), 1);
}
