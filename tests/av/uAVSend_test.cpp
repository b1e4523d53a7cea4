/*
 * Drives the send panel, TSendForm, which creates a sender on the DT client and connects it to the
 * relay named in its send record. It starts the engine's test microphone and camera through its
 * TAVSource and passes their packets to the transport once the relay has accepted. The fixture
 * gives the panel a fake transport, a fake clock and hand-moved timers through TMediaPanelEnv, and
 * fills the send record. Each test calls Connect first; Accept then fires the relay's answer from
 * another thread. Sent blocks are told apart by their first byte alone, so audio and video are
 * counted without being decoded.
 */
#include "av/uAVPacket.h"
#include "av/uAVSend.h"
#include "av/uAVSetting.h"
#include "av/uAVSource.h"
#include "av/uVideoBox.h"
#include "av/uZoomForm.h"
#include "support/av/uAVTestEnv.h"
#include "support/av/uPanelTestKit.h"
#include "support/qt/uFakeTimerSource.h"
#include "support/uFakeClock.h"
#include "support/uFakeDTClient.h"

#include <QLabel>

#include <arpa/inet.h>

namespace {

constexpr uint32_t kNow = 70000;
// Kept in network byte order; Connect must hand it to SenderConnect unchanged, as the first test
// checks.
const uint32_t kRelayIp = htonl(0x7F000001);

bool IsAudio(const TFakeDTClient::TSent& s) {
    return !s.block.empty() && s.block[0] == kAudioPacketKind;
}
size_t AudioCount(const std::vector<TFakeDTClient::TSent>& sent) {
    return static_cast<size_t>(std::count_if(sent.begin(), sent.end(), IsAudio));
}
// Everything that is not audio counts as video, empty blocks included.
size_t VideoCount(const std::vector<TFakeDTClient::TSent>& sent) {
    return sent.size() - AudioCount(sent);
}

// The send panel over a transport in memory, a clock and timers moved by hand, and the built
// engine's test microphone and camera.
class SendPanel : public AVTest {
protected:
    // The setting is made before the panel because the env passes the panel only a raw pointer to
    // it; TearDown frees them in the opposite order.
    void SetUp() override {
        AVTest::SetUp();
        m_setting = std::make_unique<TAVSetting>();
        TMediaPanelEnv env;
        env.dt = &m_dt;
        env.clock = &m_clock;
        env.timers = &m_timers;
        env.avSetting = m_setting.get();
        m_panel = std::make_unique<TSendForm>(&m_room, env);
        m_panel->SetRoomWindow(&m_room);
        // The tests read these values back: stream 101, round trip 42 and key 0x1001 appear in the
        // SenderConnect arguments, and the two on flags make Connect start both media.
        TSendParam& p = m_panel->SendParam();
        p.channelValue = 0x5151;
        p.userName = QStringLiteral("小明");
        p.relayIp = kRelayIp;
        p.relayPort = 7000;
        p.rttMs = 42;
        p.streamId = 101;
        p.key = 0x1001;
        p.slot = 0;
        p.audioType = 2;
        p.audioDevice = 0;
        p.videoSizeType = 2;
        p.bitRate = 128000;
        p.framesPerSecond = 10;
        p.fourthVideoValue = 10;
        p.videoDevice = 0;
        p.videoOn = 1;
        p.audioOn = 1;
        // With micTimeMs 0 the countdown label stays hidden; micKind 1 keeps the panel still when
        // its title is dragged, unlike 3.
        p.micTimeMs = 0;
        p.micKind = 1;
        m_panel->ConnectFlag = 2;
    }
    void TearDown() override {
        m_panel.reset();
        m_setting.reset();
        AVTest::TearDown();
    }

    // The clock moves first, so a timer callback fired here already reads the new time.
    void Advance(uint32_t ms) {
        m_clock.Advance(ms);
        m_timers.Advance(ms);
    }
    template <class T> T* Child(const char* name) { return m_panel->findChild<T*>(name); }
    // Fires the relay's answer for the current sender from another thread, like a transport
    // callback; ok false plays a refusal.
    void Accept(bool ok = true) {
        const uint32_t sender = m_panel->SenderHandle();
        OnOtherThread([&] { m_dt.FireSenderConnect(sender, ok); });
    }
    // Capture threads send at their own pace, so this waits until at least the given numbers of
    // audio and video blocks are out instead of checking exact counts.
    bool WaitForBoth(size_t audio, size_t video) {
        return m_dt.WaitForSent([&](const std::vector<TFakeDTClient::TSent>& sent) {
            return AudioCount(sent) >= audio && VideoCount(sent) >= video;
        });
    }

    // The fakes are constructed before the panel and destroyed after it, so the panel's pointers
    // into them stay valid for its whole life.
    TFakeDTClient m_dt;
    TFakeClock m_clock{kNow};
    TFakeTimerSource m_timers;
    TMessageSink m_room;
    std::unique_ptr<TAVSetting> m_setting;
    std::unique_ptr<TSendForm> m_panel;
};

} // namespace

TEST_F(SendPanel, ConnectUsesTheRecordAndStartsTheMediaItAsksFor) {
    // Connect creates a sender with the panel's user data and connects it, but the panel counts as
    // connected only after the relay accepts.
    m_panel->Connect();
    ASSERT_EQ(m_dt.Count("CreateDTSender"), 1u);
    EXPECT_EQ(m_dt.Calls("CreateDTSender")[0].args[0], m_panel->UserData());
    const auto connect = m_dt.Calls("SenderConnect");
    ASSERT_EQ(connect.size(), 1u);
    // handle, relay, port, stream, round trip, no extra data, length 0, key, callback, flag
    EXPECT_EQ(connect[0].args, (std::vector<int64_t>{m_panel->SenderHandle(), kRelayIp, 7000, 101,
                                                     42, 0, 0, 0x1001, 1, 2}));
    EXPECT_TRUE(m_panel->IsOpen());
    EXPECT_FALSE(m_panel->Connected());
    EXPECT_TRUE(m_panel->Source().AudioOn());
    EXPECT_TRUE(m_panel->Source().VideoOn());
    EXPECT_EQ(Child<TToggleBox>("pbAudio")->Tag(), 0);
    EXPECT_EQ(Child<TToggleBox>("pbVideo")->Tag(), 0);
    EXPECT_EQ(m_panel->size(), QSize(178, 188));
    EXPECT_EQ(Child<QLabel>("lblUserName")->text(), QStringLiteral("小明"));
    EXPECT_FALSE(Child<QLabel>("lblMicTick")->isVisibleTo(m_panel.get()));
    // The single running timer is the panel's tick; Disconnect stops it, as a later test checks.
    EXPECT_EQ(m_timers.ActiveCount(), 1u);

    // A second connect reuses nothing of the first sender; without media asked, none starts.
    m_panel->SendParam().audioOn = 0;
    m_panel->SendParam().videoOn = 0;
    m_panel->Connect();
    EXPECT_EQ(m_dt.Count("FreeDTSender"), 1u);
    EXPECT_EQ(m_dt.Count("CreateDTSender"), 2u);
    EXPECT_FALSE(m_panel->Source().AudioOn());
    EXPECT_FALSE(m_panel->Source().VideoOn());
    EXPECT_EQ(Child<TToggleBox>("pbAudio")->Tag(), 1);
    EXPECT_EQ(Child<TToggleBox>("pbVideo")->Tag(), 1);
}

TEST_F(SendPanel, PacketsGoOutOnlyOnceTheRelayAcceptedAndMutingStopsAudioOnly) {
    m_panel->Connect();
    const uint8_t packet[9] = {0, 2, 0, 0, 0, 0, 1, 0, 7};
    // The same bytes go down both send paths; before acceptance neither reaches the transport.
    m_panel->SendAudioPacket(packet, sizeof packet);
    m_panel->SendVideoPacket(packet, sizeof packet);
    EXPECT_TRUE(m_dt.Sent().empty()) << "not connected yet";

    // After acceptance the test microphone and camera feed the transport on their own, so the
    // sends are waited for, not made.
    Accept();
    EXPECT_TRUE(m_panel->Connected());
    ASSERT_TRUE(WaitForBoth(2, 2));
    for (const auto& s : m_dt.Sent()) {
        EXPECT_EQ(s.sender, m_panel->SenderHandle());
    }

    m_panel->SetMicMuted(true);
    Advance(TSendForm::kTimerMs);
    EXPECT_EQ(Child<QLabel>("imgVol")->width(), 0);
    // Muting blanked the volume bar at the next tick; clearing and then waiting for four video
    // blocks shows video keeps going while audio stops.
    m_dt.ClearSent();
    ASSERT_TRUE(WaitForBoth(0, 4));
    // An audio packet may have been on its way while the flag changed; none after it.
    EXPECT_LE(AudioCount(m_dt.Sent()), 1u);
    m_panel->SendAudioPacket(packet, sizeof packet);
    EXPECT_LE(AudioCount(m_dt.Sent()), 1u);
}

TEST_F(SendPanel, TheMeterFollowsTheMicrophone) {
    m_panel->Connect();
    Accept();
    ASSERT_TRUE(WaitForBoth(2, 0));
    Advance(TSendForm::kTimerMs);
    const int width = Child<QLabel>("imgVol")->width();
    EXPECT_GT(width, 0);
    EXPECT_LE(width, Child<QLabel>("imgVolBg")->width());
}

TEST_F(SendPanel, ARefusedOrReplacedSenderSendsNothing) {
    m_panel->Connect();
    Accept(false);
    EXPECT_FALSE(m_panel->Connected());
    const uint8_t packet[9] = {0, 2, 0, 0, 0, 0, 1, 0, 7};
    m_panel->SendAudioPacket(packet, sizeof packet);
    EXPECT_TRUE(m_dt.Sent().empty());

    // The first handle is kept so its acceptance can be fired after Connect has freed it; the new
    // sender must not take it as its own.
    const uint32_t first = m_panel->SenderHandle();
    m_panel->Connect();
    OnOtherThread([&] { m_dt.FireSenderConnect(first, true); });
    EXPECT_FALSE(m_panel->Connected()) << "the acceptance of a freed sender";
}

TEST_F(SendPanel, DisconnectStopsTheSendingThreadsBeforeTheSenderIsFreed) {
    m_panel->Connect();
    Accept();
    ASSERT_TRUE(WaitForBoth(1, 1));
    std::vector<std::tuple<std::string, bool, uint32_t>> seen;
    // The hook sees the panel's state at the moment of each transport call: both calls must find
    // it unconnected with its handle cleared.
    m_dt.onCall = [&](const std::string& name, uint32_t) {
        if (name == "SenderDisconnect" || name == "FreeDTSender") {
            seen.emplace_back(name, m_panel->Connected(), m_panel->SenderHandle());
        }
    };
    // Even when the disconnect fails, the sender is freed.
    m_dt.Fail("SenderDisconnect");
    EXPECT_NO_THROW(m_panel->Disconnect());
    m_dt.onCall = nullptr;
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& [name, connected, handle] : seen) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(connected);
        EXPECT_EQ(handle, 0u);
    }
    EXPECT_FALSE(m_dt.Live(m_dt.LastHandle()));
    EXPECT_FALSE(m_panel->IsOpen());
    EXPECT_FALSE(m_panel->Source().AudioOn());
    EXPECT_FALSE(m_panel->Source().VideoOn());
    EXPECT_EQ(m_timers.ActiveCount(), 0u);
}

TEST_F(SendPanel, AFailedSendOnACaptureThreadIsCaughtAndSendingGoesOn) {
    m_panel->Connect();
    Accept();
    // Every SendData call fails until StopFailing; blocks sent before that are cleared just below.
    m_dt.Fail("SendData", true);
    m_dt.ClearSent(); // what went out before the failures began
    // Six failed attempts with nothing recorded as sent show the capture threads keep trying after
    // each failure.
    ASSERT_TRUE(m_dt.WaitForAttempts("SendData", 6));
    EXPECT_TRUE(m_dt.Sent().empty());
    m_dt.StopFailing();
    EXPECT_TRUE(WaitForBoth(1, 1));
    EXPECT_TRUE(m_panel->Source().AudioOn());
    EXPECT_TRUE(m_panel->Source().VideoOn());
}

TEST_F(SendPanel, TheCountdownShowsWholeSecondsLeft) {
    m_panel->SendParam().micTimeMs = 90000;
    m_panel->Connect();
    QLabel* tick = Child<QLabel>("lblMicTick");
    EXPECT_TRUE(tick->isVisibleTo(m_panel.get()));
    EXPECT_EQ(tick->text(), QStringLiteral("0"));
    struct Row {
        uint32_t advanceMs;
        const char* shown;
    } rows[] = {{20, "89"}, {60, "89"}, {88920, "1"}, {1000, "0"}, {5000, "0"}};
    Advance(0);
    for (const Row& r : rows) {
        Advance(r.advanceMs);
        EXPECT_EQ(tick->text(), QString::fromLatin1(r.shown)) << r.advanceMs;
    }
    // The first tick of a fresh mic shows the whole time.
    m_panel->Connect();
    Advance(TSendForm::kTimerMs);
    EXPECT_EQ(tick->text(), QStringLiteral("89"));
    // Moving only the timers leaves the clock at Connect's reading, so nothing has elapsed and the
    // full 90 shows: the count follows the clock, not the number of ticks.
    m_panel->Connect();
    m_timers.Advance(TSendForm::kTimerMs);
    EXPECT_EQ(tick->text(), QStringLiteral("90"));
}

TEST_F(SendPanel, TogglesStopAndStartTheMediaAndAFailedStartLeavesThemOff) {
    m_panel->Connect();
    TToggleBox* audio = Child<TToggleBox>("pbAudio");
    TToggleBox* video = Child<TToggleBox>("pbVideo");
    // Each click flips the toggle and stops or restarts the medium with it.
    m_panel->pbAudioClick();
    EXPECT_EQ(audio->Tag(), 1);
    EXPECT_FALSE(m_panel->Source().AudioOn());
    m_panel->pbAudioClick();
    EXPECT_EQ(audio->Tag(), 0);
    EXPECT_TRUE(m_panel->Source().AudioOn());

    m_panel->pbVideoClick();
    EXPECT_EQ(video->Tag(), 1);
    EXPECT_FALSE(m_panel->Source().VideoOn());
    m_panel->SendParam().videoDevice = 5; // no such camera
    // Starting on a missing camera fails, so the toggle stays off instead of showing video that is
    // not running.
    m_panel->pbVideoClick();
    EXPECT_EQ(video->Tag(), 1);
    EXPECT_FALSE(m_panel->Source().VideoOn());

    // The record still names the missing camera, so the start at Connect fails as well.
    m_panel->Disconnect();
    m_panel->SendParam().videoOn = 1;
    m_panel->Connect();
    EXPECT_EQ(video->Tag(), 1) << "a failed start at connect leaves the toggle off";
}

TEST_F(SendPanel, NewVideoParametersRestartRunningVideoWithThem) {
    m_panel->Connect();
    Accept();
    // Running video restarts with the new values: 5 frames a second gives a frame period of 1000 /
    // 5 = 200 ms, and the bit rate is stored in the record.
    m_panel->SetVideoParams({2, 256000, 5, 5, 0});
    EXPECT_TRUE(m_panel->Source().VideoOn());
    EXPECT_EQ(m_panel->Source().FramePeriodMs(), 200);
    EXPECT_EQ(m_panel->SendParam().bitRate, 256000);

    m_panel->SetVideoParams({3, 256000, 10, 10, 0});
    EXPECT_EQ(m_panel->SendParam().videoSizeType, 3);
    // Only blocks sent after clearing are checked, and the video ones carry the new size type 3 in
    // their header.
    m_dt.ClearSent();
    ASSERT_TRUE(WaitForBoth(0, 1));
    for (const auto& s : m_dt.Sent()) {
        if (!IsAudio(s)) {
            EXPECT_EQ(ReadVideoPacket(s.block)->head.sizeType, 3);
        }
    }

    // Stopped video stays stopped; the record still takes the values.
    m_panel->pbVideoClick();
    m_panel->SetVideoParams({1, 64000, 5, 20, 0});
    EXPECT_FALSE(m_panel->Source().VideoOn());
    EXPECT_EQ(m_panel->SendParam().videoSizeType, 1);
    EXPECT_EQ(m_panel->SendParam().fourthVideoValue, 20);
}

TEST_F(SendPanel, ANewAudioDeviceRestartsRunningAudio) {
    m_panel->Connect();
    m_panel->SetAudioDevice(0);
    EXPECT_TRUE(m_panel->Source().AudioOn());
    m_panel->SetAudioDevice(-1); // the default device: the test microphone again
    EXPECT_EQ(m_panel->SendParam().audioDevice, -1);
    EXPECT_TRUE(m_panel->Source().AudioOn());
    m_panel->pbAudioClick();
    m_panel->SetAudioDevice(0);
    EXPECT_FALSE(m_panel->Source().AudioOn());
    EXPECT_EQ(m_panel->SendParam().audioDevice, 0);
}

TEST_F(SendPanel, TheCloseButtonAsksTheRoomToLeaveTheMic) {
    m_panel->Connect();
    // The request is posted, so DeliverPosted must run before the room sees it; the panel itself
    // stays open and does not disconnect.
    m_panel->bttnCloseClick();
    DeliverPosted();
    ASSERT_EQ(m_room.received.size(), 1u);
    EXPECT_EQ(m_room.received[0].message, WM_ROOM_MIC_REQUEST);
    EXPECT_EQ(m_room.received[0].wParam, 0u);
    EXPECT_EQ(m_room.received[0].lParam, 0);
    EXPECT_TRUE(m_panel->IsOpen());
    EXPECT_EQ(m_dt.Count("SenderDisconnect"), 0u);
}

TEST_F(SendPanel, ThePreviewMovesTheCaptureFormIntoTheZoomWindowAndBack) {
    m_room.show();
    m_panel->show();
    // The preview takes the capture widget into the zoom window at its origin, hides the panel and
    // starts video although Connect was never called.
    m_panel->ShowZoomed();
    TfrmZoomForm& zoom = m_panel->ZoomForm();
    EXPECT_EQ(m_panel->Source().parentWidget(), &zoom);
    EXPECT_EQ(m_panel->Source().geometry(), QRect(0, 0, 176, 144));
    EXPECT_FALSE(m_panel->isVisible());
    EXPECT_TRUE(zoom.isVisible());
    EXPECT_EQ(zoom.size(), QSize(176, 144));
    EXPECT_EQ(zoom.windowTitle(), QStringLiteral("本地视频"));
    EXPECT_TRUE(m_panel->Source().VideoOn());

    // Closing the zoom window puts the widget back at (1, 24) in the panel and stops the preview's
    // video.
    zoom.close();
    EXPECT_EQ(m_panel->Source().parentWidget(), m_panel.get());
    EXPECT_EQ(m_panel->Source().geometry(), QRect(1, 24, 176, 144));
    EXPECT_FALSE(m_panel->Source().VideoOn());

    // Taking the mic while the preview is still up brings the picture back into the panel.
    m_panel->ShowZoomed();
    // Connect pulls the widget out of the still-shown zoom window and hides that window, keeping
    // video on for sending.
    m_panel->Connect();
    EXPECT_EQ(m_panel->Source().parentWidget(), m_panel.get());
    EXPECT_FALSE(zoom.isVisible());
    EXPECT_TRUE(m_panel->Source().VideoOn());
    // No preview while the mic is open.
    m_panel->ShowZoomed();
    EXPECT_EQ(m_panel->Source().parentWidget(), m_panel.get());
}

TEST_F(SendPanel, OnLevelRunsOnlyWithAPreviewBitmap) {
    m_panel->SendParam().micTimeMs = 30000;
    m_panel->Connect();
    std::vector<QString> ticks;
    m_panel->SetOnLevel([&](TSendForm&, int, const QString& tick) { ticks.push_back(tick); });
    Advance(TSendForm::kTimerMs);
    EXPECT_TRUE(ticks.empty());
    QImage preview(176, 144, QImage::Format_RGB32);
    m_panel->SetPreviewBitmap(&preview);
    Advance(TSendForm::kTimerMs);
    // By this tick two timer periods have passed, and 30000 ms less those still shows 29 whole
    // seconds.
    EXPECT_EQ(ticks, std::vector<QString>{QStringLiteral("29")});
}

TEST_F(SendPanel, AFloatingPanelIsDraggedByItsTitle) {
    QLabel* title = Child<QLabel>("imgTop");
    m_panel->move(10, 10);
    DragBy(title, {100, 100}, {130, 150});
    EXPECT_EQ(m_panel->pos(), QPoint(10, 10)) << "a public slot's panel stays";
    m_panel->SendParam().micKind = 3;
    DragBy(title, {100, 100}, {130, 150});
    // With micKind 3 the panel follows the drag of (30, 50): 10 + 30 = 40 and 10 + 50 = 60.
    EXPECT_EQ(m_panel->pos(), QPoint(40, 60));
}
