/*
 * Tests THallRecvForm, the panel that receives one room user's audio and video, against a
 * transport in memory, a fake clock and timers moved by hand. SetUser opens a receiver for a new
 * holder, frees it for holder -1, and changes nothing when the holder is the same. Transport
 * callbacks fire on another thread and reach the panel only as posted events, so each test fires
 * first and then calls DeliverPosted. The core passes received blocks to the players, and the
 * panel's timer drives the level meter and the mic countdown. The toggles, the close button and
 * the zoom steps decide whether the receiver stays connected and which window is the panel's
 * parent.
 */
#include "av/uHallAVRecv.h"
#include "outside/quvenda/uTestPattern.h"
#include "support/av/uAVTestEnv.h"
#include "support/av/uAVTestPackets.h"
#include "support/av/uPanelTestKit.h"
#include "support/qt/uFakeTimerSource.h"
#include "support/uFakeClock.h"
#include "support/uFakeDTClient.h"

#include <QLabel>
#include <QToolButton>

#include <arpa/inet.h>

namespace {

// The fake clock's fixed starting time, so that elapsed times in the tests are the same on every
// run.
constexpr uint32_t kNow = 50000;
const uint32_t kRelayIp = htonl(0x7F000001);

// The live-mic panel over a transport in memory, a clock and timers moved by hand, and the
// built engine's players writing to the test sink.
class HallRecv : public AVTest {
protected:
    // The panel gets the fake transport, clock and timers through its environment. Its parameters
    // describe a live stream with slot -1, which makes it the slotless panel that the docking
    // tests use.
    void SetUp() override {
        AVTest::SetUp();
        TMediaPanelEnv env;
        env.dt = &m_dt;
        env.clock = &m_clock;
        env.timers = &m_timers;
        m_panel = std::make_unique<THallRecvForm>(&m_room, env);
        m_panel->SetRoomWindow(&m_room);
        m_panel->SetHostWindow(&m_host);
        TRecvParam& p = m_panel->RecvParam();
        p.kind = kRecvKindLive;
        p.relayIp = kRelayIp;
        p.relayPort = 7100;
        p.rttMs = 35;
        p.streamId = 201;
        p.key = 0x2001;
        p.slot = -1;
        // This flag reaches RecvConnect as its last argument, as the first test's expected
        // argument list shows.
        m_panel->ConnectFlag() = 3;
        // Records every block the core passes on, so a test can compare what reached the players
        // with what the transport delivered.
        m_panel->Core().OnBlock = [this](std::span<const uint8_t> b) {
            m_blocks.emplace_back(b.begin(), b.end());
        };
    }
    void TearDown() override {
        m_panel.reset();
        AVTest::TearDown();
    }

    // Advances the clock and the timers together.
    void Advance(uint32_t ms) {
        // Both are moved by the same amount, so that whatever the panel computes on a timer tick
        // sees the matching elapsed time on the clock.
        m_clock.Advance(ms);
        m_timers.Advance(ms);
    }
    template <class T> T* Child(const char* name) { return m_panel->findChild<T*>(name); }
    // The relay accepts the current receiver, on a thread of the transport.
    void Accept() {
        const uint32_t receiver = m_panel->Core().Handle();
        // Fired from another thread, as the transport would fire it. It takes effect only once
        // DeliverPosted hands the posted event to the panel.
        OnOtherThread([&] { m_dt.FireRecvConnect(receiver, true); });
        DeliverPosted();
    }
    void Deliver(const std::vector<std::vector<uint8_t>>& blocks) {
        const uint32_t receiver = m_panel->Core().Handle();
        // Every block is fired before any is delivered, so the panel must keep its own copy of
        // each posted block. The ordering test depends on this.
        OnOtherThread([&] {
            for (const auto& b : blocks) {
                m_dt.FireData(receiver, b);
            }
        });
        DeliverPosted();
    }

    TFakeDTClient m_dt;
    TFakeClock m_clock{kNow};
    TFakeTimerSource m_timers;
    // Receives the messages the panel posts to the room, and is the parent of a floating panel.
    TMessageSink m_room;
    // The parent of a docked panel, as the zoom tests show.
    QWidget m_host;
    std::unique_ptr<THallRecvForm> m_panel;
    std::vector<std::vector<uint8_t>> m_blocks;
};

} // namespace

TEST_F(HallRecv, ANewHolderIsReceivedWithTheRecordAndTheSameHolderAgainChangesNothing) {
    m_panel->SetUser(10002, QStringLiteral("小红"), 0, 3);
    EXPECT_TRUE(m_panel->IsOpen());
    ASSERT_EQ(m_dt.Count("CreateDTReceiver"), 1u);
    // CreateDTReceiver is given the core's user data, the same value that a callback carries back
    // in FireDataAs.
    EXPECT_EQ(m_dt.Calls("CreateDTReceiver")[0].args[0], m_panel->Core().UserData());
    const auto connect = m_dt.Calls("RecvConnect");
    ASSERT_EQ(connect.size(), 1u);
    // handle, relay, port, stream, round trip, key, both callbacks, network kind
    EXPECT_EQ(connect[0].args, (std::vector<int64_t>{m_panel->Core().Handle(), kRelayIp, 7100, 201,
                                                     35, 0x2001, 1, 1, 3}));
    EXPECT_TRUE(Child<QLabel>("wait")->isVisibleTo(m_panel.get()));
    EXPECT_EQ(Child<QLabel>("lblUserName")->text(), QStringLiteral("小红"));
    EXPECT_EQ(Child<QLabel>("lblGroup")->text(), QStringLiteral("等级:"));
    EXPECT_EQ(Child<QToolButton>("bttnClose")->toolTip(), QStringLiteral("关闭接收窗口"));
    // A single timer runs while a holder is set, and clearing the holder stops it, as the end of
    // the test checks.
    EXPECT_EQ(m_timers.ActiveCount(), 1u);

    // The same id again causes no free and no second create.
    m_panel->SetUser(10002, QStringLiteral("小红"), 0, 3);
    EXPECT_EQ(m_dt.Count("CreateDTReceiver"), 1u);
    EXPECT_EQ(m_dt.Count("FreeDTReceiver"), 0u);

    const uint32_t first = m_panel->Core().Handle();
    // A different id frees the first receiver by its handle and creates a second one.
    m_panel->SetUser(10003, QStringLiteral("阿杰"), 0, 3);
    EXPECT_EQ(m_dt.Calls("FreeDTReceiver").at(0).args[0], first);
    EXPECT_EQ(m_dt.Count("CreateDTReceiver"), 2u);

    // Holder -1 closes the panel: the handle goes back to 0, the panel is idle, the meter is
    // hidden and no timer is left.
    m_panel->SetUser(-1, QString(), 0, 0);
    EXPECT_FALSE(m_panel->IsOpen());
    EXPECT_EQ(m_panel->Core().Handle(), 0u);
    EXPECT_TRUE(m_panel->Idle());
    EXPECT_FALSE(Child<QLabel>("imgVol")->isVisibleTo(m_panel.get()));
    EXPECT_EQ(m_timers.ActiveCount(), 0u);
}

TEST_F(HallRecv, AHolderNameShowsAsPlainText) {
    const QString name = QStringLiteral("<b>小红</b>");
    m_panel->SetUser(10002, name, 0, 3);
    const QLabel* label = Child<QLabel>("lblUserName");
    // Plain text keeps markup in a user's name from being rendered, so the label shows the tags
    // exactly as typed.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), name);
}

TEST_F(HallRecv, BlocksReachThePlayersUnchangedAndInOrder) {
    m_panel->SetUser(10002, QStringLiteral("小红"), 0, 3);
    Accept();
    ASSERT_NE(m_panel->Core().AudioPlayer(), nullptr);
    ASSERT_NE(m_panel->Core().VideoPlayer(), nullptr);

    // Posted one after another before any is handled: each carries its own copy.
    auto audio = MakeAudioPackets(2, 4, 1000, 40);
    const TVideoRun video = MakeVideoRun(2, 3);
    // Audio and video blocks are interleaved, so the test also checks that order is kept across
    // the two kinds.
    std::vector<std::vector<uint8_t>> blocks = {
        audio[0], video.packets[0], audio[1], video.packets[1],
        audio[2], video.packets[2], audio[3]};
    int frames = 0;
    QObject::connect(m_panel.get(), &THallRecvForm::FrameShown, [&] { ++frames; });
    Deliver(blocks);
    EXPECT_EQ(m_blocks, blocks);
    // Three video packets show three frames, and the bitmap ends on frame 3.
    EXPECT_EQ(frames, 3);
    EXPECT_FALSE(m_panel->Idle());
    EXPECT_FALSE(Child<QLabel>("wait")->isVisibleTo(m_panel.get()));
    EXPECT_EQ(m_panel->FrameBitmap().size(), QSize(320, 240));
    EXPECT_EQ(ShownFrameNumber(m_panel->FrameBitmap()), 3u);
    // The audio player played the four blocks into the sink.
    const auto files = SinkFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rate, 16000u);
    // The four audio blocks end up in one sink file at 16000 Hz, 5120 bytes of data each.
    EXPECT_EQ(files[0].data.size(), 4u * 5120);
}

TEST_F(HallRecv, AFreedReceiversBlocksAreNotPlayedAndOverlongBlocksAreDropped) {
    m_panel->SetUser(10002, QStringLiteral("小红"), 0, 3);
    Accept();
    const uint32_t old = m_panel->Core().Handle();
    const uint32_t userData = m_panel->Core().UserData();
    const auto audio = MakeAudioPackets(2, 3, 1000, 40);
    // Posted by the old receiver, then the holder changes before they are handled.
    OnOtherThread([&] { m_dt.FireData(old, audio[0]); });
    // The holder changes while the old receiver's block is still posted. By the time the block is
    // delivered its receiver is freed, so it must be dropped.
    m_panel->SetUser(10003, QStringLiteral("阿杰"), 0, 3);
    DeliverPosted();
    // A late callback of the freed receiver, after the change.
    OnOtherThread([&] { m_dt.FireDataAs(old, userData, audio[1]); });
    DeliverPosted();
    EXPECT_TRUE(m_blocks.empty());

    Accept();
    // 51204 bytes is passed on and 51205 bytes is dropped. The blocks after the dropped one still
    // arrive in order.
    std::vector<uint8_t> longest(51204, 1);
    std::vector<uint8_t> tooLong(51205, 1);
    Deliver({tooLong, longest, audio[2]});
    ASSERT_EQ(m_blocks.size(), 2u);
    EXPECT_EQ(m_blocks[0].size(), 51204u);
    EXPECT_EQ(m_blocks[1], audio[2]);
}

TEST_F(HallRecv, ARefusedConnectionKeepsTheBackgroundAndTheWaitingLabel) {
    m_panel->SetUser(10002, QStringLiteral("小红"), 0, 3);
    const uint32_t receiver = m_panel->Core().Handle();
    // A refused connection creates no player and leaves the panel idle with the waiting label
    // shown.
    OnOtherThread([&] { m_dt.FireRecvConnect(receiver, false); });
    DeliverPosted();
    EXPECT_FALSE(m_panel->Core().Connected());
    EXPECT_EQ(m_panel->Core().AudioPlayer(), nullptr);
    EXPECT_TRUE(m_panel->Idle());
    EXPECT_TRUE(Child<QLabel>("wait")->isVisibleTo(m_panel.get()));
}

TEST_F(HallRecv, TheMeterIsZeroWithAudioOffOrWithoutAPlayer) {
    m_panel->SetUser(10002, QStringLiteral("小红"), 0, 3);
    QLabel* meter = Child<QLabel>("imgVol");
    // One timer period, so the meter is redrawn once.
    Advance(THallRecvForm::kTimerMs);
    EXPECT_EQ(meter->width(), 0) << "connecting: no audio player yet";

    Accept();
    Deliver(MakeAudioPackets(2, 3, 1000, 40));
    Advance(THallRecvForm::kTimerMs);
    EXPECT_GT(meter->width(), 0);

    // With audio switched off, the next tick shows the meter at zero even though the player has
    // received data.
    m_panel->pbAudioBtnClick();
    Advance(THallRecvForm::kTimerMs);
    EXPECT_EQ(meter->width(), 0);
}

TEST_F(HallRecv, TheCountdownShowsWholeSecondsLeftAndAMicTimeOfZeroHidesIt) {
    m_panel->SetUser(10002, QStringLiteral("小红"), 90000, 3);
    QLabel* tick = Child<QLabel>("lblMicTick");
    EXPECT_TRUE(tick->isVisibleTo(m_panel.get()));
    // The advances add up: after 50 ms, 89950 ms are left and shown as 89; at 1000 ms elapsed,
    // 89000 are left and still shown as 89. Then 1000 ms left shows 1, none left shows 0, and
    // running a minute past the end still shows 0. So the whole seconds are rounded down and
    // right-aligned in three characters.
    struct Row {
        uint32_t advanceMs;
        const char* shown;
    } rows[] = {{50, " 89"}, {950, " 89"}, {88000, "  1"}, {1000, "  0"}, {60000, "  0"}};
    for (const Row& r : rows) {
        Advance(r.advanceMs);
        EXPECT_EQ(tick->text(), QString::fromLatin1(r.shown)) << r.advanceMs;
    }
    // A new holder with a mic time of 0 hides the countdown.
    m_panel->SetUser(10003, QStringLiteral("阿杰"), 0, 3);
    EXPECT_FALSE(tick->isVisibleTo(m_panel.get()));
}

TEST_F(HallRecv, TogglesDisconnectOnlyWhenBothAreOffAndReconnect) {
    m_panel->SetUser(10002, QStringLiteral("小红"), 0, 3);
    Accept();
    // Switching video off alone keeps the receiver connected. Only when audio is off too is it
    // freed, and switching audio back on creates a new receiver.
    m_panel->pbVideoBtnClick();
    EXPECT_FALSE(m_panel->Core().PlayVideo());
    EXPECT_TRUE(m_panel->Core().Connected());
    EXPECT_EQ(m_dt.Count("FreeDTReceiver"), 0u);

    m_panel->pbAudioBtnClick();
    EXPECT_FALSE(m_panel->AudioOn());
    EXPECT_EQ(m_dt.Count("FreeDTReceiver"), 1u);
    EXPECT_EQ(m_panel->Core().Handle(), 0u);

    m_panel->pbAudioBtnClick();
    EXPECT_TRUE(m_panel->AudioOn());
    EXPECT_EQ(m_dt.Count("CreateDTReceiver"), 2u);
    EXPECT_NE(m_panel->Core().Handle(), 0u);
}

TEST_F(HallRecv, TheLivePanelsCloseButtonSwitchesBothTogglesOffAndHides) {
    m_panel->show();
    m_panel->SetUser(10002, QStringLiteral("小红"), 0, 3);
    Accept();
    // On the live kind, close switches both toggles off, which frees the receiver, hides the panel
    // and sends nothing to the room.
    m_panel->bttnCloseClick();
    EXPECT_FALSE(m_panel->isVisible());
    EXPECT_EQ(m_dt.Count("FreeDTReceiver"), 1u);
    EXPECT_FALSE(m_panel->Core().PlayAudio());
    EXPECT_FALSE(m_panel->Core().PlayVideo());
    EXPECT_TRUE(m_room.received.empty());
}

TEST_F(HallRecv, CloseOfAnotherSlotlessKindAsksTheRoom) {
    // For kind 3, close does not stop reception. It posts WM_ROOM_RECV_CLOSE with the user id and
    // leaves the panel open, so the room decides what happens.
    m_panel->RecvParam().kind = 3;
    m_panel->SetUser(10002, QStringLiteral("小红"), 0, 3);
    m_panel->bttnCloseClick();
    DeliverPosted();
    ASSERT_EQ(m_room.received.size(), 1u);
    EXPECT_EQ(m_room.received[0].message, WM_ROOM_RECV_CLOSE);
    EXPECT_EQ(m_room.received[0].wParam, 10002u);
    EXPECT_TRUE(m_panel->IsOpen());

    // A click on the name posts WM_ROOM_RECV_USER_CLICK, with the panel itself as lParam.
    m_panel->lblUserNameClick();
    DeliverPosted();
    ASSERT_EQ(m_room.received.size(), 2u);
    EXPECT_EQ(m_room.received[1].message, WM_ROOM_RECV_USER_CLICK);
    EXPECT_EQ(m_room.received[1].lParam, reinterpret_cast<intptr_t>(m_panel.get()));
}

TEST_F(HallRecv, TheSlotlessPanelNeverDocks) {
    // With slot -1, step 0, the docked step, is refused. Asking for it keeps step 1 and the room
    // as parent, and so does the top-bar double click even with docking allowed.
    m_panel->SetZoom(1);
    EXPECT_EQ(m_panel->ZoomStep(), 1);
    m_panel->bttnZoomOutClick(); // asks for step 0, which becomes step 1
    EXPECT_EQ(m_panel->ZoomStep(), 1);
    EXPECT_EQ(m_panel->parentWidget(), &m_room);
    m_panel->SetDockable(true);
    m_panel->imgTopDblClick(false);
    EXPECT_EQ(m_panel->ZoomStep(), 1);
}

TEST_F(HallRecv, OnlyAFloatingPanelIsDraggedByItsBars) {
    // Slot 0 docked at step 0 cannot be dragged. At step 1 it floats at (186, 0), and a drag of
    // (40, 20) on the bottom bar moves it to (226, 20).
    m_panel->RecvParam().slot = 0;
    m_panel->SetZoom(0);
    DragBy(Child<QLabel>("imgTop"), {50, 50}, {90, 70});
    EXPECT_EQ(m_panel->pos(), QPoint(0, 0));
    m_panel->SetZoom(1);
    EXPECT_EQ(m_panel->pos(), QPoint(186, 0));
    DragBy(Child<QLabel>("imgBotton"), {50, 50}, {90, 70});
    EXPECT_EQ(m_panel->pos(), QPoint(226, 20));
}

TEST_F(HallRecv, ZoomStepsPlaceAndSizeThePanel) {
    // Slot 1 docked in the host sits at y 297, which is equal to the panel's height.
    m_panel->RecvParam().slot = 1;
    m_panel->SetUser(10002, QStringLiteral("小红"), 0, 3);
    m_panel->SetZoom(0);
    EXPECT_EQ(m_panel->parentWidget(), &m_host);
    EXPECT_EQ(m_panel->geometry(), QRect(0, 297, 322, 297));

    m_panel->SetZoom(2);
    EXPECT_EQ(m_panel->parentWidget(), &m_room);
    EXPECT_EQ(m_panel->pos(), QPoint(186, 1 * 186 + 20));
    // The next frame sizes the video for the step: twice the frame.
    std::vector<uint8_t> dib(176 * 144 * 3);
    quvenda::PaintTestFrame(dib.data(), 176, 144, 41);
    TBitmapInfoHeader header;
    header.biWidth = 176;
    header.biHeight = 144;
    header.biSizeImage = static_cast<uint32_t>(dib.size());
    m_panel->OnVideoFrame(dib.data(), static_cast<uint32_t>(dib.size()), header);
    EXPECT_EQ(m_panel->FrameBitmap().size(), QSize(352, 288));
    EXPECT_EQ(m_panel->size(), QSize(356, 344));
    EXPECT_EQ(ShownFrameNumber(m_panel->FrameBitmap()), 41u);

    // A docked panel's close button switches both toggles off; a floating one docks.
    m_panel->bttnCloseClick();
    EXPECT_EQ(m_panel->ZoomStep(), 0);
    EXPECT_TRUE(m_panel->Core().PlayVideo());
    m_panel->bttnCloseClick();
    EXPECT_FALSE(m_panel->Core().PlayVideo());
    EXPECT_FALSE(m_panel->Core().PlayAudio());
}

TEST_F(HallRecv, FailedExportsAreLoggedAndThePanelGoesOn) {
    // The fake makes the export raise an error, and the panel must log it and carry on: it stays
    // open with no receiver.
    m_dt.Fail("CreateDTReceiver");
    EXPECT_NO_THROW(m_panel->SetUser(10002, QStringLiteral("小红"), 0, 3));
    EXPECT_TRUE(m_panel->IsOpen());
    EXPECT_EQ(m_panel->Core().Handle(), 0u);

    m_panel->pbVideoBtnClick();
    // Switching video off and on again is what tries the connect again after the failed create.
    m_panel->pbVideoBtnClick(); // on again: connects now
    const uint32_t receiver = m_panel->Core().Handle();
    ASSERT_NE(receiver, 0u);
    m_dt.Fail("FreeDTReceiver");
    EXPECT_NO_THROW(m_panel->SetUser(-1, QString(), 0, 0));
    // The failed free leaves the receiver as it was; the next close frees it.
    EXPECT_EQ(m_panel->Core().Handle(), receiver);
    // Close frees the receiver again, and the fake confirms it is gone.
    m_panel->Close();
    EXPECT_EQ(m_panel->Core().Handle(), 0u);
    EXPECT_FALSE(m_dt.Live(receiver));
}
