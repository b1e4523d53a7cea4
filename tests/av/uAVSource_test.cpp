/*
 * Tests TAVSource, which starts and stops capture from the engine's test microphone and camera and
 * hands each encoded packet to a callback on a capture thread. A TCollector per medium copies
 * those packets under a lock and wakes waiters, so a test blocks until enough have arrived. It
 * then parses them with ReadAudioPacket or ReadVideoPacket and, for video, decodes them to read
 * the frame number the test pattern stamps into each picture. Closing a collector after the stops
 * have returned turns any packet still arriving into a late one. The fake clock never moves, so
 * every time in a header is exact.
 */
#include "av/uAVCodec.h"
#include "av/uAVPacket.h"
#include "av/uAVSetting.h"
#include "av/uAVSource.h"
#include "av/uAudioFormat.h"
#include "outside/quvenda/uTestPattern.h"
#include "support/av/uAVTestEnv.h"
#include "support/qt/uMediaDevices.h"
#include "support/uFakeClock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// The clock stays here, so capture times and ticks in the headers can be compared exactly.
constexpr uint32_t kNow = 100000;

// Packets of one event, copied as they come; packets after Close() count as late.
class TCollector {
public:
    // The callback runs on a capture thread, hence the lock; a late packet is still stored but
    // also counted.
    TAVSource::TPacketEvent Event() {
        return [this](const uint8_t* p, uint32_t n) {
            std::lock_guard guard(m_lock);
            if (m_closed) {
                ++m_late;
            }
            m_packets.emplace_back(p, p + n);
            m_arrived.notify_all();
        };
    }
    // The generous limit only ends a broken run.
    bool WaitFor(size_t count) {
        std::unique_lock guard(m_lock);
        // The predicate covers spurious wakeups, and a timeout returns false so the ASSERT fails
        // instead of hanging.
        return m_arrived.wait_for(guard, std::chrono::seconds(20),
                                  [&] { return m_packets.size() >= count; });
    }
    // A copy, so the caller reads it without holding the lock while threads keep appending.
    std::vector<std::vector<uint8_t>> Packets() {
        std::lock_guard guard(m_lock);
        return m_packets;
    }
    // Clears the packets but not the late count, which therefore adds up over every round of a
    // test.
    void Reopen() {
        std::lock_guard guard(m_lock);
        m_closed = false;
        m_packets.clear();
    }
    void Close() {
        std::lock_guard guard(m_lock);
        m_closed = true;
    }
    int Late() {
        std::lock_guard guard(m_lock);
        return m_late;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<std::vector<uint8_t>> m_packets;
    bool m_closed = false;
    int m_late = 0;
};

class AVSource : public AVTest {
protected:
    void SetUp() override {
        AVTest::SetUp();
        m_setting = std::make_unique<TAVSetting>();
        m_source = std::make_unique<TAVSource>(nullptr, m_clock);
        // Without settings there are no devices and StartVideo fails, as RefusedStarts shows.
        m_source->SetSettings(m_setting.get());
        m_source->SetOnAudioPacket(m_audio.Event());
        m_source->SetOnVideoPacket(m_video.Event());
    }
    void TearDown() override {
        m_source.reset();
        m_setting.reset();
        AVTest::TearDown();
    }

    TFakeClock m_clock{kNow};
    TCollector m_audio;
    TCollector m_video;
    std::unique_ptr<TAVSetting> m_setting;
    std::unique_ptr<TAVSource> m_source;
};

} // namespace

TEST_F(AVSource, AudioPacketsOfEveryType) {
    struct Row {
        int type;
        uint32_t delayMs;
        size_t payloadBytes; // 0: any length above 0
    } rows[] = {{1, 80, 640}, {2, 40, 640}, {3, 29, 640}, {4, 23, 0}, {5, 34, 0}, {6, 23, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        // Reopening per row keeps the previous type's packets out, and StopAudio returns before
        // the packets are read.
        m_audio.Reopen();
        ASSERT_TRUE(m_source->StartAudio(r.type, 0));
        EXPECT_TRUE(m_source->AudioOn());
        EXPECT_EQ(m_source->CaptureDelayMs(), r.delayMs);
        ASSERT_TRUE(m_audio.WaitFor(2));
        EXPECT_GT(m_source->GetAudioLevel(), 0);
        m_source->StopAudio();
        EXPECT_FALSE(m_source->AudioOn());
        for (const auto& p : m_audio.Packets()) {
            const auto view = ReadAudioPacket(p);
            ASSERT_TRUE(view);
            EXPECT_EQ(view->head.audioType, r.type);
            // The capture time is the clock less the type's delay; for type 1 that is 100000 − 80
            // = 99920.
            EXPECT_EQ(view->head.captureTime, kNow - r.delayMs);
            if (r.payloadBytes != 0) {
                EXPECT_EQ(view->payload.size(), r.payloadBytes);
            } else {
                EXPECT_GT(view->payload.size(), 0u);
                EXPECT_LE(view->payload.size(), kMaxAudioPayload);
            }
        }
    }
}

TEST_F(AVSource, RefusedStarts) {
    // Types 0 and 7 lie outside 1 to 6, and video devices −1 and 1 are not the test camera's 0.
    EXPECT_FALSE(m_source->StartAudio(0, 0));
    EXPECT_FALSE(m_source->StartAudio(7, 0));
    EXPECT_FALSE(m_source->StartAudio(1, 1)); // the test microphone is the only device
    EXPECT_FALSE(m_source->AudioOn());
    EXPECT_FALSE(m_source->StartVideo(2, 128000, 10, 10, -1));
    EXPECT_FALSE(m_source->StartVideo(2, 128000, 10, 10, 1));
    TAVSource unset(nullptr, m_clock); // no settings: no devices
    EXPECT_FALSE(unset.StartVideo(2, 128000, 10, 10, 0));
    EXPECT_FALSE(m_source->VideoOn());
}

TEST_F(AVSource, VideoPacketsNumberFramesFromOneAtEachStart) {
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        m_video.Reopen();
        ASSERT_TRUE(m_source->StartVideo(2, 128000, 25, 10, 0));
        // 25 frames a second gives 1000 / 25 = 40 ms per frame.
        EXPECT_EQ(m_source->FramePeriodMs(), 40);
        ASSERT_TRUE(m_video.WaitFor(3));
        m_source->StopVideo(start == 1);
        TVDeCode decoder;
        ASSERT_TRUE(decoder.Init(176, 144));
        std::vector<uint8_t> frame(176 * 144 * 3);
        // Numbering restarts at 1 with each start, and every header carries the unmoved clock as
        // its tick.
        uint32_t sequence = 1;
        uint32_t lastNumber = 0;
        for (const auto& p : m_video.Packets()) {
            const auto view = ReadVideoPacket(p);
            ASSERT_TRUE(view);
            EXPECT_EQ(view->head.kind, 1);
            EXPECT_EQ(view->head.sizeType, 2);
            EXPECT_EQ(view->head.sequence, sequence++);
            EXPECT_EQ(view->head.tick, kNow);
            ASSERT_EQ(decoder.Decode(view->payload.data(), static_cast<int>(view->payload.size()),
                                     frame.data()),
                      176 * 144 * 3);
            if (view->head.sequence == 1) {
                EXPECT_TRUE(decoder.KeyFrame()); // later ones follow the real clock
            }
            // A frame counter that does not change gives no packet: every frame is new.
            const uint32_t number = quvenda::ReadFrameNumber(frame.data(), 176, 144);
            EXPECT_GT(number, lastNumber);
            lastNumber = number;
        }
    }
}

TEST_F(AVSource, PollingFasterThanTheCameraSendsEachFrameOnce) {
    // At 1000 frames a second the source polls every millisecond, faster than the camera draws, so
    // many polls see the same picture; rising frame numbers show none was sent twice.
    ASSERT_TRUE(m_source->StartVideo(1, 128000, 1000, 10, 0));
    EXPECT_EQ(m_source->FramePeriodMs(), 1);
    ASSERT_TRUE(m_video.WaitFor(4));
    m_source->StopVideo(true);
    TVDeCode decoder;
    ASSERT_TRUE(decoder.Init(160, 120));
    std::vector<uint8_t> frame(160 * 120 * 3);
    uint32_t lastNumber = 0;
    for (const auto& p : m_video.Packets()) {
        const auto view = ReadVideoPacket(p);
        ASSERT_TRUE(view);
        ASSERT_GT(decoder.Decode(view->payload.data(), static_cast<int>(view->payload.size()),
                                 frame.data()),
                  0);
        const uint32_t number = quvenda::ReadFrameNumber(frame.data(), 160, 120);
        EXPECT_GT(number, lastNumber);
        lastNumber = number;
    }
}

TEST_F(AVSource, UnknownSizeTypeCapturesAt176x144AndIsCarried) {
    ASSERT_TRUE(m_source->StartVideo(7, 128000, 0, 10, 0));
    EXPECT_EQ(m_source->FramePeriodMs(), 1000); // 0 frames a second count as 1
    ASSERT_TRUE(m_video.WaitFor(1));
    m_source->StopVideo(true);
    const auto packets = m_video.Packets();
    const auto view = ReadVideoPacket(packets[0]);
    ASSERT_TRUE(view);
    // The header keeps the unknown 7 while the picture decodes at 176x144.
    EXPECT_EQ(view->head.sizeType, 7);
    TVDeCode decoder;
    ASSERT_TRUE(decoder.Init(176, 144));
    std::vector<uint8_t> frame(176 * 144 * 3);
    EXPECT_EQ(
        decoder.Decode(view->payload.data(), static_cast<int>(view->payload.size()), frame.data()),
        176 * 144 * 3);
}

TEST_F(AVSource, StartAndStopWhilePacketsFlow) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        m_audio.Reopen();
        m_video.Reopen();
        // Rounds vary the audio type, the size type and which medium stops first, so the stops
        // meet the threads in different states.
        ASSERT_TRUE(m_source->StartAudio(round % 2 == 0 ? 6 : 1, 0));
        ASSERT_TRUE(m_source->StartVideo(1 + round % 5, 256000, 50, 10, 0));
        ASSERT_TRUE(m_audio.WaitFor(1));
        ASSERT_TRUE(m_video.WaitFor(1));
        if (round % 2 == 0) {
            m_source->StopVideo(round % 4 == 0);
            m_source->StopAudio();
        } else {
            m_source->StopAudio();
            m_source->StopVideo(false);
        }
        // No packet may come once the stops have returned.
        m_audio.Close();
        m_video.Close();
    }
    // Left running: the form's end stops both and waits for their threads.
    m_audio.Reopen();
    m_video.Reopen();
    ASSERT_TRUE(m_source->StartAudio(2, 0));
    ASSERT_TRUE(m_source->StartVideo(2, 128000, 50, 10, 0));
    // Destroying the source with both media running must stop them before it returns; the Close
    // that follows catches any packet after that.
    m_source.reset();
    m_audio.Close();
    m_video.Close();
    // Reopen never reset the late counts, so these zeros cover all nine starts.
    EXPECT_EQ(m_audio.Late(), 0);
    EXPECT_EQ(m_video.Late(), 0);
}

TEST_F(AVSource, CaptureWindowDocksIntoThePanel) {
    m_source->resize(320, 240);
    // Docking puts the capture window into pnlCap and sizes it to fill that panel.
    m_source->DockVideoWindow();
    QWidget* window = m_source->VideoWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->parentWidget(), m_source->pnlCap());
    EXPECT_EQ(window->geometry(), QRect(QPoint(0, 0), m_source->pnlCap()->size()));
    EXPECT_EQ(m_source->windowTitle(), QString("本地视频"));
}

TEST_F(AVSource, WithoutTheEngineNothingStarts) {
    m_source.reset();
    // With the engine unloaded nothing starts, the level reads 0, there is no window, and docking
    // without one must simply return.
    UnloadAVEngine();
    TAVSetting setting;
    TAVSource source(nullptr, m_clock);
    source.SetSettings(&setting);
    EXPECT_FALSE(source.StartAudio(1, 0));
    EXPECT_FALSE(source.StartVideo(2, 128000, 10, 10, 0));
    EXPECT_EQ(source.GetAudioLevel(), 0);
    EXPECT_EQ(source.VideoWindow(), nullptr);
    source.DockVideoWindow();
}

TEST_F(AVSource, WithoutDevicesOrTestVariablesNothingStarts) {
    m_source.reset();
    m_setting.reset();
    ::unsetenv("QUVENDA_TEST_SOURCE");
    ::unsetenv("QUVENDA_SINK_DIR");
    if (MachineHasMediaDevices()) {
        GTEST_SKIP() << "this machine has media devices";
    }
    TAVSetting setting;
    TAVSource source(nullptr, m_clock);
    source.SetSettings(&setting);
    EXPECT_FALSE(setting.HasVideoDevice());
    EXPECT_FALSE(source.StartAudio(1, 0));
    EXPECT_FALSE(source.StartVideo(2, 128000, 10, 10, 0));
    EXPECT_FALSE(source.AudioOn());
}
