/*
 * Tests the slot window TRecvForm through an in-memory receive transport, a hand-moved clock and
 * timers, a user table, and a message sink that stands for the room window. Make() rebuilds the
 * window with fixed relay parameters, a slot and a kind; SetUser opens the receiver, and Accept()
 * fires its connect callback from another thread and then delivers what that callback posted. The
 * checks read the window's children by object name, the fake transport's recorded calls, and the
 * players' output in the test sink. The last test replaces the in-memory transport with a relay on
 * loopback sockets and checks the bytes it receives.
 */
#include "av/uVideoBox.h"
#include "outside/quvenda/uTestPattern.h"
#include "room/uAVRecv.h"
#include "support/av/uAVTestEnv.h"
#include "support/av/uAVTestPackets.h"
#include "support/av/uPanelTestKit.h"
#include "support/qt/uFakeTimerSource.h"
#include "support/uFakeClock.h"
#include "support/uFakeDTClient.h"
#include "support/uFakeRelay.h"

#include <QLabel>
#include <QToolButton>

#include <arpa/inet.h>

#include <map>

namespace {

// Loopback in network byte order; it appears unchanged among the RecvConnect arguments.
const uint32_t kRelayIp = htonl(0x7F000001);

// The room's users as the window asks them.
class TUsers final : public IPanelUsers {
public:
    // The window asks this table for each holder: an id that is missing yields nullopt, and such a
    // holder gets no level picture.
    std::map<uint32_t, TPanelUser> users;
    std::optional<TPanelUser> OwnUser() const override { return std::nullopt; }
    std::optional<TPanelUser> FindUser(uint32_t id) const override {
        const auto it = users.find(id);
        return it == users.end() ? std::nullopt : std::optional(it->second);
    }
    QImage StockHead(int) const override { return {}; }
};

// A 176 × 144 test-pattern frame numbered `n`, as the video player hands it over.
struct TFrame {
    // Three bytes a pixel, so 176 × 144 gives 76032 bytes; the painted frame number is what
    // ShownFrameNumber reads back later.
    explicit TFrame(uint32_t n, int width = 176, int height = 144)
        : dib(static_cast<size_t>(width) * height * 3) {
        quvenda::PaintTestFrame(dib.data(), width, height, n);
        header.biWidth = width;
        header.biHeight = height;
        header.biSizeImage = static_cast<uint32_t>(dib.size());
    }
    std::vector<uint8_t> dib;
    TBitmapInfoHeader header;
};

// A slot window over a transport in memory, a clock and timers moved by hand, and the built
// engine's players writing to the test sink.
class SlotWindow : public AVTest {
protected:
    // User 10002 is the only entry in the table; the default window is public slot 0, kind 1.
    void SetUp() override {
        AVTest::SetUp();
        m_users.users[10002] = {10002, 3, 5};
        Make(0, 1);
    }
    // The window and its players are destroyed before the base teardown runs.
    void TearDown() override {
        m_window.reset();
        AVTest::TearDown();
    }

    // The old window is destroyed before the new one is built, so each row of a table test starts
    // from a window with no receiver. Zoom 0 is the docked place inside the host.
    void Make(int32_t slot, uint8_t kind) {
        m_window.reset();
        TMediaPanelEnv env;
        env.dt = &m_dt;
        env.clock = &m_clock;
        env.timers = &m_timers;
        m_window = std::make_unique<TRecvForm>(&m_host, env, &m_users);
        m_window->SetRoomWindow(&m_room);
        m_window->SetHostWindow(&m_host);
        TRecvParam& p = m_window->RecvParam();
        p.kind = kind;
        p.relayIp = kRelayIp;
        p.relayPort = 7000;
        p.rttMs = 35;
        p.streamId = 101;
        p.key = 0x1001;
        p.slot = slot;
        m_window->ConnectFlag() = 1;
        m_window->SetDockable(true);
        m_window->SetZoom(0);
    }
    // Clock and timers move together, so timer callbacks read the time they expect.
    void Advance(uint32_t ms) {
        m_clock.Advance(ms);
        m_timers.Advance(ms);
    }
    template <class T> T* Child(const char* name) { return m_window->findChild<T*>(name); }
    bool Shows(const char* name) { return Child<QWidget>(name)->isVisibleTo(m_window.get()); }
    // Fires the connect callback off the UI thread, as the transport does; DeliverPosted then runs
    // what it posted to the window.
    void Accept() {
        const uint32_t receiver = m_window->Core().Handle();
        OnOtherThread([&] { m_dt.FireRecvConnect(receiver, true); });
        DeliverPosted();
    }
    // Arguments of the last DisableAVTrans call: handle, audio, video, with 1 for a stream that is
    // on; empty when there was no call.
    std::vector<int64_t> LastDisable() {
        const auto calls = m_dt.Calls("DisableAVTrans");
        return calls.empty() ? std::vector<int64_t>{} : calls.back().args;
    }

    TFakeDTClient m_dt;
    TFakeClock m_clock{50000};
    TFakeTimerSource m_timers;
    TUsers m_users;
    TMessageSink m_room;
    QWidget m_host;
    std::unique_ptr<TRecvForm> m_window;
};

} // namespace

TEST_F(SlotWindow, AHolderNameShowsAsPlainText) {
    const QString name = QStringLiteral("<b>小红</b>");
    // The tags must reach the label as literal text, not as bold markup.
    m_window->SetUser(10002, name, 90000);
    const QLabel* label = Child<QLabel>("lblUserName");
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), name);
}

// A mic time of 90000 ms; the countdown test below shows how it is displayed.
TEST_F(SlotWindow, AHolderIsReceivedWithTheRecordAndShownWithHisLevel) {
    m_window->SetUser(10002, QStringLiteral("小红"), 90000);
    EXPECT_TRUE(m_window->IsOpen());
    // Eight values after the handle: relay, port, stream, round trip, key, two callback flags and
    // the kind.
    const auto connect = m_dt.Calls("RecvConnect");
    ASSERT_EQ(connect.size(), 1u);
    // handle, relay, port, stream, round trip, key, both callbacks, network kind
    EXPECT_EQ(connect[0].args, (std::vector<int64_t>{m_window->Core().Handle(), kRelayIp, 7000, 101,
                                                     35, 0x1001, 1, 1, 1}));
    EXPECT_EQ(Child<QLabel>("lblUserName")->text(), QStringLiteral("小红"));
    EXPECT_EQ(Child<QLabel>("lblGroup")->text(), QStringLiteral("等级:"));
    EXPECT_TRUE(Shows("imgUserGroup"));
    EXPECT_TRUE(Shows("lblWait"));
    EXPECT_TRUE(Shows("lblMicTick"));
    for (const char* button : {"btnGift", "btnPopu"}) {
        EXPECT_TRUE(Shows(button)) << button;
        EXPECT_TRUE(Child<QToolButton>(button)->isEnabled()) << button;
    }
    // A public slot window has no close button; its hint names the slot's action.
    EXPECT_FALSE(Shows("bttnClose"));
    EXPECT_EQ(Child<QToolButton>("bttnClose")->toolTip(), QStringLiteral("停止接收音视频"));

    // The same holder again keeps the receiver: CreateDTReceiver is still counted once.
    m_window->SetUser(10002, QStringLiteral("小红"), 90000);
    EXPECT_EQ(m_dt.Count("CreateDTReceiver"), 1u) << "the same holder again: no reconnect";

    // A holder who is not in the table has no level picture.
    m_window->SetUser(10009, QStringLiteral("路人"), 0);
    EXPECT_FALSE(Shows("imgUserGroup"));
    EXPECT_FALSE(Shows("lblMicTick"));

    // Id -1 empties the slot: the receiver is freed, so the handle returns to 0, and the buttons
    // and labels are hidden.
    m_window->SetUser(-1, QString(), 0);
    EXPECT_FALSE(m_window->IsOpen());
    EXPECT_EQ(m_window->Core().Handle(), 0u);
    EXPECT_TRUE(m_window->Idle());
    for (const char* hidden : {"btnGift", "btnPopu", "imgUserGroup", "imgVol", "lblWait"}) {
        EXPECT_FALSE(Shows(hidden)) << hidden;
    }
    EXPECT_FALSE(Child<QToolButton>("btnGift")->isEnabled());
    EXPECT_TRUE(Child<QLabel>("lblGroup")->text().isEmpty());
}

// Both streams start on; each click flips one of them and reports both flags: video off (1,0),
// video on (1,1), audio off (0,1), video off (0,0), audio on (1,0).
TEST_F(SlotWindow, MediaTogglesSwitchTheStreamAtTheRelayWithoutReconnecting) {
    m_window->SetUser(10002, QStringLiteral("小红"), 0);
    Accept();
    const int64_t receiver = m_window->Core().Handle();
    struct Row {
        const char* click;
        std::vector<int64_t> disable; // handle, audio, video
        bool playAudio;
        bool playVideo;
    } rows[] = {
        {"video", {receiver, 1, 0}, true, false}, {"video", {receiver, 1, 1}, true, true},
        {"audio", {receiver, 0, 1}, false, true}, {"video", {receiver, 0, 0}, false, false},
        {"audio", {receiver, 1, 0}, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.click << " " << r.disable[1] << r.disable[2]);
        if (std::string(r.click) == "video") {
            m_window->pbVideoBtnClick();
        } else {
            m_window->pbAudioBtnClick();
        }
        EXPECT_EQ(LastDisable(), r.disable);
        EXPECT_EQ(m_window->Core().PlayAudio(), r.playAudio);
        EXPECT_EQ(m_window->Core().PlayVideo(), r.playVideo);
        // The receiver stays; the audio player stays active.
        EXPECT_TRUE(m_window->Core().Connected());
        ASSERT_NE(m_window->Core().AudioPlayer(), nullptr);
        EXPECT_TRUE(m_window->Core().AudioPlayer()->Active());
    }
    EXPECT_EQ(m_dt.Count("RecvConnect"), 1u);
    EXPECT_EQ(m_dt.Count("FreeDTReceiver"), 0u);
}

// With no receiver, turning audio off sends nothing; turning it back on first retries the connect
// and then reports both streams on (1,1).
TEST_F(SlotWindow, SwitchingAudioOnAfterAFailedConnectConnects) {
    m_dt.Fail("CreateDTReceiver");
    m_window->SetUser(10002, QStringLiteral("小红"), 0);
    EXPECT_EQ(m_window->Core().Handle(), 0u);
    m_window->pbAudioBtnClick(); // off: nothing to tell the relay
    EXPECT_EQ(m_dt.Count("DisableAVTrans"), 0u);
    m_window->pbAudioBtnClick(); // on: connects first
    const int64_t receiver = m_window->Core().Handle();
    ASSERT_NE(receiver, 0);
    EXPECT_EQ(LastDisable(), (std::vector<int64_t>{receiver, 1, 1}));
    // Video alone never connects.
    m_window->SetUser(-1, QString(), 0);
    m_dt.Fail("CreateDTReceiver");
    m_window->SetUser(10002, QStringLiteral("小红"), 0);
    m_window->pbVideoBtnClick();
    m_window->pbVideoBtnClick();
    EXPECT_EQ(m_window->Core().Handle(), 0u);
}

// 300 ticks make 15 s, so kTimerMs is 50 ms; the label is still shown after 299 ticks and hidden
// after the 300th.
TEST_F(SlotWindow, FifteenSecondsWithoutAPictureHideTheWaitingLabelAndShowTheBackground) {
    m_window->SetUser(10002, QStringLiteral("小红"), 0);
    Advance(TRecvForm::kTimerMs * 299);
    EXPECT_TRUE(Shows("lblWait"));
    Advance(TRecvForm::kTimerMs);
    EXPECT_FALSE(Shows("lblWait")) << "15 s without a picture";

    const TFrame frame(7);
    m_window->OnVideoFrame(frame.dib.data(), static_cast<uint32_t>(frame.dib.size()), frame.header);
    EXPECT_FALSE(m_window->Idle());
    Advance(TRecvForm::kTimerMs * 299);
    EXPECT_FALSE(m_window->Idle());
    const TFrame next(8);
    // A new frame restarts the count: 299 ticks later the window is still busy, and one more tick
    // makes it idle while the bitmap keeps frame 8.
    m_window->OnVideoFrame(next.dib.data(), static_cast<uint32_t>(next.dib.size()), next.header);
    Advance(TRecvForm::kTimerMs * 299);
    EXPECT_FALSE(m_window->Idle()) << "the new frame restarted the count";
    Advance(TRecvForm::kTimerMs);
    EXPECT_TRUE(m_window->Idle());
    EXPECT_TRUE(Child<TVideoBox>("pbVideo")->Idle()) << "the background at the next paint";
    EXPECT_EQ(ShownFrameNumber(m_window->FrameBitmap()), 8u);
}

// Slot -1 of kind 3 posts a close request to the room, slot -1 of kind 2 hides, a floating slot 1
// docks to step 0, and a docked slot 1 turns both streams off.
TEST_F(SlotWindow, TheCloseButtonByPlace) {
    struct Row {
        int32_t slot;
        uint8_t kind;
        int zoom;
        const char* outcome;
    } rows[] = {
        {-1, 3, 1, "asks the room"}, {-1, 2, 1, "hides"}, {1, 1, 2, "docks"}, {1, 1, 0, "off"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.outcome);
        Make(r.slot, r.kind);
        m_window->show();
        m_window->SetZoom(r.zoom);
        m_window->SetUser(10002, QStringLiteral("小红"), 0);
        Accept();
        // Clearing the sink and taking the disable count as a baseline leaves only what the close
        // click itself caused.
        m_room.received.clear();
        const size_t disables = m_dt.Count("DisableAVTrans");
        m_window->bttnCloseClick();
        DeliverPosted();
        const std::string outcome = r.outcome;
        EXPECT_EQ(m_room.Count(WM_ROOM_RECV_CLOSE, 10002, 0), outcome == "asks the room" ? 1u : 0u);
        EXPECT_EQ(!m_window->isHidden(), outcome != "hides");
        // Rows other than the docking one keep their zoom: 1, or 0 for the row already docked.
        EXPECT_EQ(m_window->ZoomStep(), outcome == "docks" ? 0 : r.zoom == 0 ? 0 : 1);
        EXPECT_EQ(m_dt.Count("DisableAVTrans") - disables, outcome == "off" ? 2u : 0u);
        EXPECT_EQ(m_window->AudioOn(), outcome != "off");
        EXPECT_EQ(m_window->VideoOn(), outcome != "off");
        // The receiver stays in every case; the room frees a private window itself.
        EXPECT_TRUE(m_window->Core().Connected());
        if (outcome == "off") {
            EXPECT_EQ(LastDisable(), (std::vector<int64_t>{m_window->Core().Handle(), 0, 0}));
        }
    }
}

// Zooming in needs a dockable window or kind 3; a plain double-click on the title docks only the
// dockable kind-1 window. In every row, zooming out does not go below step 1 from step 1.
TEST_F(SlotWindow, ZoomButtonsAndTheTitleDoubleClickByDockableAndKind) {
    struct Row {
        bool dockable;
        uint8_t kind;
        bool zooms;
        bool docksOnDoubleClick;
    } rows[] = {
        {true, 1, true, true},
        {false, 1, false, false},
        {false, 0, false, false},
        {false, 3, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.dockable << " kind " << int(r.kind));
        Make(1, r.kind);
        m_window->SetZoom(1);
        m_window->SetDockable(r.dockable);
        m_window->bttnZoomClick();
        EXPECT_EQ(m_window->ZoomStep(), r.zooms ? 2 : 1);
        m_window->bttnZoomOutClick();
        EXPECT_EQ(m_window->ZoomStep(), 1);
        m_window->imgTopDblClick(true); // with Alt: never
        EXPECT_EQ(m_window->ZoomStep(), 1);
        m_window->imgTopDblClick(false);
        EXPECT_EQ(m_window->ZoomStep(), r.docksOnDoubleClick ? 0 : 1);
    }
}

// Docked at slot 1: x 5, y = 1 × (188 + 4) + 4 = 196, size 178 × 188, which is the 176 × 144
// picture plus 2 in width and 44 in height.
TEST_F(SlotWindow, ZoomStepsPlaceAndSizeTheWindow) {
    Make(1, 1);
    EXPECT_EQ(m_window->parentWidget(), &m_host);
    EXPECT_EQ(m_window->geometry(), QRect(5, 1 * (188 + 4) + 4, 178, 188));
    EXPECT_EQ(Child<TVideoBox>("pbVideo")->size(), QSize(176, 144));

    // At step 2 the window moves to the room: x 184, y = 176 + 52 = 228, size 354 × 332 around a
    // 352 × 288 picture.
    m_window->SetZoom(2);
    EXPECT_EQ(m_window->parentWidget(), &m_room);
    EXPECT_EQ(m_window->geometry(), QRect(184, 1 * 176 + 52, 2 * 176 + 2, 2 * 144 + 44));
    EXPECT_EQ(Child<TVideoBox>("pbVideo")->size(), QSize(352, 288));
    m_window->SetZoom(3);
    EXPECT_EQ(m_window->pos(), QPoint(184, 228)) << "moved only from the docked place";

    // A frame sizes the picture by the step: step × the frame's size.
    m_window->SetUser(10002, QStringLiteral("小红"), 0);
    m_window->SetZoom(1);
    const TFrame big(3, 320, 240);
    // At step 1 a 320 × 240 frame sets the picture to 320 × 240 and the window to 322 × 284,
    // keeping the same margins.
    m_window->OnVideoFrame(big.dib.data(), static_cast<uint32_t>(big.dib.size()), big.header);
    EXPECT_EQ(Child<TVideoBox>("pbVideo")->size(), QSize(320, 240));
    EXPECT_EQ(m_window->size(), QSize(322, 284));
    EXPECT_EQ(ShownFrameNumber(m_window->FrameBitmap()), 3u);
    m_window->SetZoom(0);
    const TFrame small(4);
    m_window->OnVideoFrame(small.dib.data(), static_cast<uint32_t>(small.dib.size()), small.header);
    EXPECT_EQ(m_window->geometry(), QRect(5, 196, 178, 188)) << "docked: the slot's own size";

    // Slot 0 keeps its top when it floats; a window without a slot never docks.
    Make(0, 1);
    m_window->SetZoom(1);
    EXPECT_EQ(m_window->pos(), QPoint(184, 4));
    Make(-1, 3);
    EXPECT_EQ(m_window->ZoomStep(), 1);
    m_window->bttnZoomOutClick();
    EXPECT_EQ(m_window->ZoomStep(), 1);
}

// With a preview set, frames go into the preview image at their own size and the callback runs
// once; FrameShown is not emitted, the bitmap stays null and the picture keeps its docked size.
TEST_F(SlotWindow, APreviewTakesTheFramesAtTheirOwnSize) {
    QImage preview;
    int previews = 0;
    int shown = 0;
    m_window->SetPreview(&preview, [&](TRecvForm&) { ++previews; });
    QObject::connect(m_window.get(), &TRecvForm::FrameShown, [&] { ++shown; });
    m_window->SetUser(10002, QStringLiteral("小红"), 0);
    const TFrame frame(21, 320, 240);
    m_window->OnVideoFrame(frame.dib.data(), static_cast<uint32_t>(frame.dib.size()), frame.header);
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(preview.size(), QSize(320, 240));
    EXPECT_EQ(ShownFrameNumber(preview), 21u);
    EXPECT_TRUE(m_window->FrameBitmap().isNull());
    EXPECT_EQ(Child<TVideoBox>("pbVideo")->size(), QSize(176, 144));
}

// 90000 ms less one 50 ms tick leaves 89950 ms, shown as " 89": whole seconds, padded to three
// characters. The meter is 0 until an audio player exists.
TEST_F(SlotWindow, EachTickReportsTheMeterAndTheCountdown) {
    std::vector<std::pair<int, QString>> levels;
    m_window->OnLevel = [&](TRecvForm&, int meter, const QString& tick) {
        levels.emplace_back(meter, tick);
    };
    m_window->SetUser(10002, QStringLiteral("小红"), 90000);
    Advance(TRecvForm::kTimerMs);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels.back(), std::make_pair(0, QStringLiteral(" 89"))) << "no audio player yet";

    Accept();
    const auto audio = MakeAudioPackets(2, 3, 1000, 40);
    const uint32_t receiver = m_window->Core().Handle();
    OnOtherThread([&] {
        for (const auto& b : audio) {
            m_dt.FireData(receiver, b);
        }
    });
    DeliverPosted();
    Advance(TRecvForm::kTimerMs);
    EXPECT_GT(levels.back().first, 0);
    // A manager's extra minute shows at the next tick; a window without a mic time shows none.
    m_window->AddMicTime(60000);
    Advance(TRecvForm::kTimerMs);
    EXPECT_EQ(levels.back().second, QStringLiteral("149"));
    m_window->pbAudioBtnClick();
    Advance(TRecvForm::kTimerMs);
    EXPECT_EQ(levels.back().first, 0) << "audio off";
    // The audio blocks went to the sink while the toggle was on.
    const auto files = SinkFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].data.size(), 3u * 5120);
}

// The popup button reports the holder's id, and the gift button reports nothing; a click on the
// name posts WM_ROOM_RECV_USER_CLICK with the window's own pointer as its last value.
TEST_F(SlotWindow, TheMenuButtonsNameTheHolder) {
    std::vector<uint32_t> popups;
    m_window->OnPopup = [&](uint32_t user, const QPoint&) { popups.push_back(user); };
    m_window->SetUser(10002, QStringLiteral("小红"), 0);
    m_window->btnPopuClick();
    m_window->btnGiftClick(); // no gift popup yet: nothing
    EXPECT_EQ(popups, (std::vector<uint32_t>{10002}));
    m_window->lblUserNameClick();
    DeliverPosted();
    EXPECT_EQ(
        m_room.Count(WM_ROOM_RECV_USER_CLICK, 10002, reinterpret_cast<intptr_t>(m_window.get())),
        1u);
}

// When the free fails, the window keeps the handle and the connection; a later Close frees it, and
// the fake transport then no longer holds that receiver.
TEST_F(SlotWindow, AFailedFreeKeepsTheReceiverUntilTheNextClose) {
    m_window->SetUser(10002, QStringLiteral("小红"), 0);
    Accept();
    const uint32_t receiver = m_window->Core().Handle();
    m_dt.Fail("FreeDTReceiver");
    EXPECT_NO_THROW(m_window->SetUser(-1, QString(), 0));
    EXPECT_EQ(m_window->Core().Handle(), receiver);
    EXPECT_TRUE(m_window->Core().Connected());
    m_window->Close();
    EXPECT_EQ(m_window->Core().Handle(), 0u);
    EXPECT_FALSE(m_dt.Live(receiver));

    // A failed switch at the relay is logged; the toggle still turns.
    m_window->SetUser(10003, QStringLiteral("阿杰"), 0);
    // The failed relay switch does not throw, and the video toggle still ends up off.
    m_dt.Fail("DisableAVTrans");
    EXPECT_NO_THROW(m_window->pbVideoBtnClick());
    EXPECT_FALSE(m_window->VideoOn());
}

// Here the window talks to a relay on loopback sockets with no fake transport in its environment,
// and the test waits in real time for the connect.
TEST_F(SlotWindow, TheVideoToggleReachesTheRelayAsADisableMessageWithoutAReconnect) {
    TFakeRelay relay;
    TMediaPanelEnv env;
    env.timers = &m_timers;
    TRecvForm window(&m_host, env, &m_users);
    TRecvParam& p = window.RecvParam();
    p.kind = 1;
    p.relayIp = TFakeRelay::Loopback();
    p.relayPort = relay.ContactPort();
    p.rttMs = 20;
    p.streamId = 102;
    p.key = 0x1002;
    p.slot = 1;
    window.SetUser(10002, QStringLiteral("小红"), 0);
    ASSERT_TRUE(RunUntil([&] { return window.Core().Connected(); }));

    window.pbVideoBtnClick();
    window.pbVideoBtnClick();
    // RELAY_DISABLE_AV: number 10011 (32 bits), audio flag, video flag.
    // clang-format off
    const std::vector<std::vector<uint8_t>> want = {
        {0x1B, 0x27, 0x00, 0x00, 0x01, 0x00},
        {0x1B, 0x27, 0x00, 0x00, 0x01, 0x01},
    };
    // clang-format on
    EXPECT_EQ(RelayDisables(relay, 2), want);
    // Both toggles went out as disable messages over the one connection; the window did not
    // reconnect.
    EXPECT_EQ(relay.Count(10007), 1u) << "one RELAY_CONNECT";
    EXPECT_TRUE(window.Core().Connected());
}
