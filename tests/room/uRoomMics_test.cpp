/*
 * Drives the room window's mic handling end to end against a fake room server. Each fixture test
 * builds a TFormBigRoom whose media part is a real TRoomMics, feeds server messages through an
 * in-memory UDP transport, and checks panels, send and receive parameters, menus and the messages
 * the client sends back. A delivered message goes from the injected datagram through the
 * connection's call queue and then through Qt's posted events, so Deliver and Advance drain both
 * before a test reads state. Most tests start with Enter, which logs in and empties the sent log,
 * and then put users on mics with Grant or MicOrder messages. The one plain test checks the video
 * parameter and panel placement functions from tables.
 */
#include "av/uAVSetting.h"
#include "av/uAVSource.h"
#include "av/uHallAVRecv.h"
#include "av/uVisteMixer.h"
#include "av/uZoomForm.h"
#include "common/uIniFile.h"
#include "common/uPackBuffer.h"
#include "common/uProgramFolder.h"
#include "common/uSettingFiles.h"
#include "room/uAVRecv.h"
#include "room/uFormBigRoom.h"
#include "room/uOneVideoForm.h"
#include "room/uRoomMessages.h"
#include "room/uRoomMics.h"
#include "room/uRoomUserList.h"
#include "room/uShowUrlInfo.h"
#include "room/uVChatClientFakes.h"
#include "support/av/uAVTestEnv.h"
#include "support/av/uPanelTestKit.h"
#include "support/qt/uRoomWindowFakes.h"
#include "support/uFakeDTClient.h"
#include "support/uFakeMixer.h"
#include "support/uFakeRoomServer.h"

#include <QAction>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>

#include <algorithm>
#include <functional>

namespace {

using TAccount = TFakeRoomServer::TAccount;
using TRoom = TFakeRoomServer::TRoom;
using TMicEntry = TFakeRoomServer::TMicEntry;

// Enter puts this address and port in the room parameters, and Deliver injects every datagram from
// the same pair, so server answers come from the address the client logged in to.
constexpr uint32_t kServerIp = 0x0500000A;
constexpr uint16_t kServerPort = 6000;
constexpr uint32_t kOwnId = 5000;
constexpr uint32_t kOtherId = 5001;
constexpr uint32_t kThirdId = 5002;
// The ticket in the login answer. Keys in receive and send parameters are expected as a channel
// key xor its bitwise inverse: ~0x71C40001 = 0x8E3BFFFE.
constexpr uint32_t kTicket = 0x71C40001;
constexpr uint32_t kRoomValue = 0x5151; // the fake server's room value of a mic
// Enter passes this as the room's recharge link; no test here reads it back.
const char* const kRecharge = "http://pay.example/recharge.aspx";
// Right 13 (open a private mic) and right 18 (no room limits) as bits of the 32-bit set.
constexpr uint32_t kRight13 = 0x0400;
constexpr uint32_t kRight18 = 0x200000;

// Builds a fake account in group 7. rights is a bit set such as kRight13 or kRight18. micState is
// the user's mic state as the server reports it; the tests rely on 1 meaning already in the queue,
// 2 the live mic and 3 the state a private mic owner has.
TAccount User(uint32_t id, const std::string& nick, uint32_t rights = 0, uint8_t micState = 0) {
    TAccount a;
    a.userId = id;
    a.group = 7;
    a.nick = nick;
    a.rights = rights;
    a.micState = micState;
    return a;
}

// The room window with its real mics, on the fake connection, a transport in memory, the test
// devices and the clock and timers moved by hand.
class RoomMicPanels : public AVTest {
protected:
    // The steps run in this order: the base setup, then the setting object the panels point at,
    // then the fake DT client's round trip of 30 ms (which appears as rttMs in the parameters),
    // then a URL info hook that records each notice's text instead of showing it, and last the
    // window.
    void SetUp() override {
        AVTest::SetUp();
        m_setting = std::make_unique<TAVSetting>();
        m_dt.SetRtt(30);
        SetUrlInfoHook([this](const TUrlInfoRequest& r) {
            urlInfos.push_back(r.text.toStdString());
            return 1;
        });
        Make();
    }
    // The window goes first. Its mics hold a raw pointer to m_setting through e.panels, and the
    // hook captures this fixture, so freeing either one first could leave the live window pointing
    // at freed objects.
    void TearDown() override {
        window.reset();
        SetUrlInfoHook(nullptr);
        m_setting.reset();
        AVTest::TearDown();
    }

    // Rebuilds the window; tests call it again to start over within one test. The reset comes
    // first so the old TRoomMics is gone before makeMedia assigns mics and endpoints_ anew. Both
    // pointers are non-owning and valid only for the current window. Popup menus are recorded by
    // object name instead of being shown, and system messages are dropped.
    void Make() {
        window.reset();
        parts.random = &random;
        TFormBigRoomEnv env = parts.Env();
        env.showSysMessage = [](const QString&) {};
        env.popupMenu = [this](QMenu* menu, const QPoint&) {
            popups.push_back(menu->objectName().toStdString());
        };
        env.makeMedia = [this](TFormBigRoom& w) {
            TRoomMicsEnv e;
            e.panels = {&m_dt, &parts.clock, &parts.timers, m_setting.get()};
            // The mixer's endpoints: two capture lines, with line2 as the default, and one render
            // device. Their levels of 0.3, 0.6 and 0.8 are what DevicesMixerAndPreview reads as
            // slider values, e.g. line2's 0.6 becomes tbWaveIn at 60.
            e.makeEndpoints = [this] {
                auto endpoints = std::make_unique<TFakeAudioEndpoints>();
                endpoints_ = endpoints.get();
                endpoints->captures = {{"mic1", "话筒"}, {"line2", "线路输入"}};
                endpoints->defaultCapture = endpoints->captures[1];
                endpoints->defaultRender = {{"spk", "扬声器"}};
                endpoints->levels = {{"mic1", 0.3f}, {"line2", 0.6f}, {"spk", 0.8f}};
                return endpoints;
            };
            e.speakerMuted = [] { return false; };
            auto made = std::make_unique<TRoomMics>(w, e);
            mics = made.get();
            return made;
        };
        window = std::make_unique<TFormBigRoom>(std::move(env));
    }

    // Sends posted events four rounds over, because handling one posted event can post another
    // that a single round would leave queued.
    static void Pump() {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents();
        }
    }
    // Injects the datagram as if sent from the server, runs queued connection calls until DoCall
    // reports none left, then pumps Qt events. Before the window has a connection, only the pump
    // runs.
    void Deliver(const std::vector<uint8_t>& message) {
        parts.udp.Inject(kServerIp, kServerPort, message);
        if (TVChatClient* c = window->Connection()) {
            while (c->Queue().DoCall()) {
            }
        }
        Pump();
    }
    // Moves the hand-driven timers by ms, then runs whatever their handlers posted.
    void Advance(uint32_t ms) {
        parts.timers.Advance(ms);
        Pump();
    }

    // Logs in as own. It sets the parameters, starts entering, answers with a login answer that
    // carries kTicket, the room, the slot channels and the live channel, lets 100 ms pass and
    // requires a logged-in connection. It then lists own as in the room and drops everything sent
    // so far, so SentIds and Sent later see only what the test caused. A failed ASSERT here
    // returns only from this helper; the calling test goes on.
    void Enter(const TAccount& own, const TRoom& room = TRoom()) {
        TRoomParam p;
        p.UserID = own.userId;
        p.PasswordMD5 = "0123456789ABCDEF0123456789ABCDEF";
        p.RoomID = room.roomId;
        p.ServerIP = kServerIp;
        p.ServerPort = kServerPort;
        p.RechargeUrl = kRecharge;
        // The keys are not built from this ticket: every expected key uses kTicket from the login
        // answer.
        p.Ticket = 0xAABBCCDD;
        p.HallWnd = &hall;
        window->SetRoomParam(p);
        window->EnterRoom(false);
        Deliver(TFakeRoomServer::LoginAnswer(own.userId, 0x4B000001, 0, kTicket, room, own,
                                             TFakeRoomServer::Slots(), TFakeRoomServer::Live()));
        Advance(100);
        ASSERT_TRUE(window->Connection() != nullptr && window->Connection()->LoggedIn());
        Deliver(TFakeRoomServer::UsersIn({own}));
        parts.udp.TakeSent();
    }

    // The own grant of a public slot (or the live mic), in the order the fake server sends it.
    void Grant(uint8_t kind, uint8_t slot, const std::vector<TMicEntry>& order,
               uint32_t liveHolder = 0) {
        // Kind 2 takes the live channel and ignores slot. Any other kind takes Slots()[slot], so
        // slot must index the fake server's slot list.
        const TFakeRoomServer::TChannel channel =
            kind == 2 ? TFakeRoomServer::Live() : TFakeRoomServer::Slots()[slot];
        // Four messages, in the fake server's order: the new mic order with its live holder, own
        // mic state with the channel at kRoomValue, own user state carrying the kind, and the grab
        // answer saying yes.
        Deliver(
            TFakeRoomServer::MicOrder(TFakeRoomServer::Live(), liveHolder, "小明", 0, 0, order));
        Deliver(TFakeRoomServer::MicState(kRoomValue, channel, true, slot));
        Deliver(TFakeRoomServer::UserState(kOwnId, kind, 0, std::nullopt, {}));
        Deliver(TFakeRoomServer::GrabMicAnswer(true));
    }

    // Takes and decodes every sent datagram, which leaves the log empty; tests also call it only
    // to clear the log.
    std::vector<uint32_t> SentIds() {
        std::vector<uint32_t> ids;
        for (const auto& d : parts.udp.TakeSent()) {
            ids.push_back(Unframe(d.ip, d.port, d.data).Id());
        }
        return ids;
    }
    // Also drains the whole log. Messages with other ids are discarded, so a second call for
    // another id finds nothing.
    std::vector<TSentMessage> Sent(uint32_t id) {
        std::vector<TSentMessage> out;
        for (const auto& d : parts.udp.TakeSent()) {
            TSentMessage m = Unframe(d.ip, d.port, d.data);
            if (m.Id() == id) {
                out.push_back(std::move(m));
            }
        }
        return out;
    }
    // Looks up a child by object name. If none exists, the test fails without stopping and the
    // call returns null.
    template <class T> T* Get(const char* name) {
        T* child = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    // at() throws for an index past the slot panels, e.g. after LeaveRoom has emptied them.
    TRecvForm& Slot(size_t i) { return *mics->SlotPanels().at(i); }
    // The user ids shown in lvMicOrder, top row first.
    std::vector<uint32_t> MicRows() {
        std::vector<uint32_t> rows;
        for (int i = 0; i < Get<TRoomUserList>("lvMicOrder")->count(); ++i) {
            rows.push_back(Get<TRoomUserList>("lvMicOrder")->RowUser(i));
        }
        return rows;
    }
    // The private pane, cast to its recording type so tests can read the notices written to it.
    TRecordingPane& Private() {
        return static_cast<TRecordingPane&>(window->Pane(TRoomPaneId::Private));
    }

    TFakeDTClient m_dt;
    std::unique_ptr<TAVSetting> m_setting;
    TFakeRoomWindowParts parts;
    TFixedRandom random{0x11223344};
    TMessageSink hall;
    std::vector<std::string> popups;
    std::vector<std::string> urlInfos;
    std::unique_ptr<TFormBigRoom> window;
    TRoomMics* mics = nullptr;
    // Points into endpoints owned by the mixer; the makeEndpoints lambda sets it again each time
    // Make builds the media.
    TFakeAudioEndpoints* endpoints_ = nullptr; // the mixer's
};

} // namespace

// The room default takes sizeType and bitRate from the room's size and rate indices, and both
// frame values follow the room's frame rate of 12. Indices 9 and 9 expect 2 and 256000, the same
// as size index 1 and rate index 2.
TEST(RoomMicsVideo, TheRoomDefaultAndTheQualityLevels) {
    struct Row {
        uint8_t sizeIndex;
        uint8_t rateIndex;
        uint8_t sizeType;
        int32_t bitRate;
    } rows[] = {{0, 0, 1, 64000},  {1, 2, 2, 256000}, {2, 1, 3, 128000},
                {3, 3, 4, 384000}, {4, 4, 5, 512000}, {9, 9, 2, 256000}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << int(r.sizeIndex) << " " << int(r.rateIndex));
        TRoomInfo info;
        info.videoSizeIndex = r.sizeIndex;
        info.bitRateIndex = r.rateIndex;
        info.frameRate = 12;
        const TVideoParams p = RoomDefaultVideoParams(info);
        EXPECT_EQ(p.sizeType, r.sizeType);
        EXPECT_EQ(p.bitRate, r.bitRate);
        EXPECT_EQ(p.framesPerSecond, 12);
        EXPECT_EQ(p.fourthValue, 12);
    }
    struct Level {
        int level;
        uint8_t sizeType;
        int32_t bitRate;
        int32_t frames;
    } levels[] = {{1, 1, 64000, 5},   {2, 1, 128000, 5},  {3, 2, 128000, 7},
                  {4, 2, 256000, 10}, {5, 3, 128000, 10}, {6, 3, 256000, 10},
                  {7, 3, 384000, 10}, {8, 3, 384000, 15}, {9, 3, 512000, 10}};
    // Each quality level fixes size, rate and frames on its own; the fourth value is 20 at every
    // level.
    for (const Level& l : levels) {
        SCOPED_TRACE(l.level);
        const TVideoParams p = VideoLevelParams(l.level);
        EXPECT_EQ(p.sizeType, l.sizeType);
        EXPECT_EQ(p.bitRate, l.bitRate);
        EXPECT_EQ(p.framesPerSecond, l.frames);
        EXPECT_EQ(p.fourthValue, 20);
    }
    // The arguments are the origin, the panel size and the panel's number. Panels 1 to 4 step
    // right by one panel width, so panel 4 is at 190 + 3 * 178 = 724. Panel 5 returns to x 190 one
    // height lower, at 140 + 188 = 328.
    EXPECT_EQ(PrivatePanelPlace({190, 140}, {178, 188}, 1), QPoint(190, 140));
    EXPECT_EQ(PrivatePanelPlace({190, 140}, {178, 188}, 4), QPoint(190 + 3 * 178, 140));
    EXPECT_EQ(PrivatePanelPlace({190, 140}, {178, 188}, 5), QPoint(190, 140 + 188))
        << "the fifth one panel height below the first, in its column";
}

// With two public slots, each slot gets a docked TRecvForm in pnlAV at (5, i * 192 + 4), sized 178
// by 188. That makes the column 2 * (188 + 4) = 384 high, and pnlControl starts at y 384.
TEST_F(RoomMicPanels, RoomSetUpDocksOneSlotWindowPerPublicSlotAndTheLivePanel) {
    TRoom room;
    room.publicMicCount = 2;
    Enter(User(kOwnId, "小明"), room);
    ASSERT_EQ(mics->SlotPanels().size(), 2u);
    EXPECT_EQ(mics->AVHeight(), 2 * (188 + 4));
    window->show();
    Pump();
    EXPECT_EQ(Get<QWidget>("pnlAV")->height(), 2 * (188 + 4)) << "the panels' room in the column";
    EXPECT_EQ(Get<QWidget>("pnlControl")->y(), 2 * (188 + 4)) << "the controls just below";
    window->hide();
    const auto channels = TFakeRoomServer::Slots();
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        TRecvForm& panel = Slot(i);
        EXPECT_EQ(panel.parentWidget(), Get<QWidget>("pnlAV"));
        EXPECT_EQ(panel.geometry(), QRect(5, static_cast<int>(i) * 192 + 4, 178, 188));
        EXPECT_TRUE(panel.Dockable());
        EXPECT_FALSE(panel.IsOpen()) << "closed until a user takes the slot";
        const TRecvParam& p = panel.RecvParam();
        EXPECT_EQ(p.kind, 1);
        EXPECT_EQ(p.relayIp, channels[i].relayIp);
        EXPECT_EQ(p.relayPort, channels[i].relayPort);
        EXPECT_EQ(p.rttMs, 30);
        EXPECT_EQ(p.streamId, static_cast<int32_t>(channels[i].streamId));
        EXPECT_EQ(p.slot, static_cast<int32_t>(i));
    }
    // The key: the channel key xor the inverted ticket of the login answer.
    EXPECT_EQ(Slot(0).RecvParam().key, 0x1001u ^ 0x8E3BFFFEu);
    // The live panel exists but is hidden, with kind 2 and no slot (-1). No receiver has been
    // created yet, since no slot is taken.
    ASSERT_NE(mics->LivePanel(), nullptr);
    EXPECT_EQ(mics->LivePanel()->RecvParam().kind, 2);
    EXPECT_EQ(mics->LivePanel()->RecvParam().slot, -1);
    EXPECT_TRUE(mics->LivePanel()->isHidden());
    EXPECT_EQ(m_dt.Count("CreateDTReceiver"), 0u);
}

// The room's settings land in the send parameters. Size index 1 and rate index 2 give sizeType 2
// and 256000, as in the table above. Frame rate 8 fills both frame values, and autoMicMs 90000
// becomes micTimeMs.
TEST_F(RoomMicPanels, TakingAPublicSlotFillsEverySendFieldAndCoversTheSlot) {
    TRoom room;
    room.publicMicCount = 2;
    room.videoSizeIndex = 1;
    room.bitRateIndex = 2;
    room.frameRate = 8;
    room.autoMicMs = 90000;
    // [Net] Value is written to the settings file before entering; after the grant, the send
    // panel's ConnectFlag is expected to be 1.
    TIniFile setting(ProgramPath("Setting\\ClientSetting.ini"));
    setting.WriteString("Net", "Value", "1");
    ASSERT_TRUE(setting.Save());
    Enter(User(kOwnId, "小明"), room);
    Deliver(TFakeRoomServer::UsersIn({User(kOtherId, "小红")}));
    Grant(1, 0, {{kOwnId, 0}, {kOtherId, 1}});

    EXPECT_EQ(mics->MicMode(), 1);
    EXPECT_TRUE(Get<QAction>("acPublicMic")->isChecked());
    TSendForm& send = mics->SendForm();
    EXPECT_EQ(send.parentWidget(), Get<QWidget>("pnlAV"));
    // Own send panel sits at (5, 4), which is slot 0's place, so slot 0's receiver holds no user
    // and stays closed while own is on the air.
    EXPECT_EQ(send.pos(), QPoint(5, 4));
    EXPECT_FALSE(send.isHidden());
    EXPECT_TRUE(send.IsOpen());
    EXPECT_EQ(Slot(0).UserId(), -1) << "the own send panel covers slot 0";
    EXPECT_FALSE(Slot(0).IsOpen());
    EXPECT_EQ(Slot(1).UserId(), kOtherId);

    const TSendParam& p = send.SendParam();
    const TFakeRoomServer::TChannel slot0 = TFakeRoomServer::Slots()[0];
    EXPECT_EQ(p.channelValue, kRoomValue);
    EXPECT_EQ(p.userName, QStringLiteral("小明"));
    EXPECT_EQ(p.relayIp, slot0.relayIp);
    EXPECT_EQ(p.relayPort, slot0.relayPort);
    EXPECT_EQ(p.rttMs, 30);
    EXPECT_EQ(p.streamId, 101);
    EXPECT_EQ(p.key, 0x1001u ^ 0x8E3BFFFEu);
    EXPECT_EQ(p.slot, 0);
    EXPECT_EQ(p.audioType, 2) << "普通模式（一般）";
    EXPECT_EQ(p.fixedValue, 10);
    EXPECT_EQ(p.audioDevice, 0);
    EXPECT_EQ(p.videoSizeType, 2) << "room size index 1";
    EXPECT_EQ(p.bitRate, 256000) << "room rate index 2";
    EXPECT_EQ(p.framesPerSecond, 8);
    EXPECT_EQ(p.fourthVideoValue, 8);
    EXPECT_EQ(p.videoDevice, 0) << "the test camera";
    EXPECT_EQ(p.videoOn, 1);
    EXPECT_EQ(p.audioOn, 1) << "带音频上麦 is ticked";
    EXPECT_EQ(p.micTimeMs, 90000u);
    EXPECT_EQ(p.micKind, 1);
    EXPECT_EQ(send.ConnectFlag, 1) << "[Net] Value";
    // The arguments must appear in the order the comment below lists. The stream 101 and the relay
    // come from slot 0's channel, and the last two values are 1 and 1.
    const auto connect = m_dt.Calls("SenderConnect");
    ASSERT_EQ(connect.size(), 1u);
    // handle, relay, port, stream, round trip, extra, extra length, key, callback, flag
    EXPECT_EQ(connect[0].args,
              (std::vector<int64_t>{send.SenderHandle(), slot0.relayIp, slot0.relayPort, 101, 30, 0,
                                    0, 0x1001 ^ 0x8E3BFFFE, 1, 1}));

    // Leaving the mic: off the air, the slot window receives again.
    mics->MicRequest(0);
    // MicRequest(0) means leaving the mic: one release goes out, the mode drops to 0, the send
    // panel closes and hides, and slot 0's receiver opens again.
    EXPECT_EQ(SentIds(), (std::vector<uint32_t>{ROOM_CMD_RELEASE_MIC}));
    EXPECT_EQ(mics->MicMode(), 0);
    EXPECT_FALSE(send.IsOpen());
    EXPECT_TRUE(send.isHidden());
    EXPECT_TRUE(Slot(0).IsOpen());
    EXPECT_TRUE(Get<QAction>("acFreeMic")->isChecked());
}

TEST_F(RoomMicPanels, ThePrivateAndLiveKindsFloatTheSendPanelByTheCentre) {
    struct Row {
        uint8_t kind;
        const char* name;
        bool shown;
        int32_t rtt;
        uint8_t audioType;
    } rows[] = {{2, "视频直播发送", true, 30, 2},
                {3, "私麦发送-所有人", true, 30, 2},
                {4, "私麦发送-仅VIP", true, 30, 2},
                {5, "私麦发送-需确认", true, 30, 2},
                {6, "私麦发送-需确认", false, 5, 1}};
    // Own has right 13. The live channel state is delivered once, and all five kinds are taken in
    // a row without leaving between them.
    Enter(User(kOwnId, "小明", kRight13));
    Deliver(TFakeRoomServer::MicState(kRoomValue, TFakeRoomServer::Live(), true, 0));
    // Each kind floats the send panel at the top right of the chat column: x is pnlCenter's right
    // edge in window coordinates minus the panel's width, and y is pnlTop's height. The audio tick
    // is set before each take, and the take clears it, leaving audioOn 0 and micTimeMs 0. Kind 6
    // stays hidden, with a round trip of 5 and audio type 1; its name equals kind 5's, which it
    // keeps.
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.kind));
        Get<QAction>("cbTakeAudio")->setChecked(true);
        ASSERT_TRUE(mics->TakeMic(r.kind));
        TSendForm& send = mics->SendForm();
        EXPECT_EQ(send.SendParam().userName, QString::fromUtf8(r.name))
            << "kind 6 keeps the last name";
        EXPECT_EQ(send.parentWidget(), window.get());
        const int centreRight =
            Get<QWidget>("pnlCenter")
                ->mapTo(window.get(), QPoint(Get<QWidget>("pnlCenter")->width(), 0))
                .x();
        EXPECT_EQ(send.pos(), QPoint(centreRight - send.width(), Get<QWidget>("pnlTop")->height()));
        EXPECT_EQ(!send.isHidden(), r.shown);
        EXPECT_EQ(send.SendParam().rttMs, r.rtt);
        EXPECT_EQ(send.SendParam().audioType, r.audioType);
        EXPECT_EQ(send.SendParam().micKind, r.kind);
        EXPECT_EQ(send.SendParam().micTimeMs, 0u);
        EXPECT_FALSE(Get<QAction>("cbTakeAudio")->isChecked());
        EXPECT_EQ(send.SendParam().audioOn, 0);
    }
}

TEST_F(RoomMicPanels, NoOwnSlotOrNoWindowForItTakesNothing) {
    TRoom room;
    room.publicMicCount = 2;
    Enter(User(kOwnId, "小明"), room);
    // Own is pointed at slot 2 while only two slot windows exist, so TakeMic(1) fails, nothing
    // connects and the send panel stays hidden.
    Deliver(TFakeRoomServer::MicState(kRoomValue, TFakeRoomServer::Slots()[2], true, 2));
    EXPECT_FALSE(mics->TakeMic(1)) << "slot 2 of a room with two";
    EXPECT_EQ(m_dt.Count("SenderConnect"), 0u);
    EXPECT_TRUE(mics->SendForm().isHidden());
}

TEST_F(RoomMicPanels, AskingThePublicMicWhileOnTheLiveMicReleasesTwiceAndWaits) {
    Enter(User(kOwnId, "小明", 0, 2));
    // Own is on the live mic (state 2), so asking for the public mic first sends two releases. The
    // grab goes out only after a full kRequestPauseMs: nothing is sent at pause - 1, and exactly
    // one grab is sent at the pause, its payload ending in the kind.
    mics->MicRequest(1);
    EXPECT_EQ(SentIds(), (std::vector<uint32_t>{ROOM_CMD_RELEASE_MIC, ROOM_CMD_RELEASE_MIC}));
    Advance(TRoomMics::kRequestPauseMs - 1);
    EXPECT_TRUE(SentIds().empty());
    Advance(1);
    const auto grabs = Sent(ROOM_CMD_GRAB_MIC);
    ASSERT_EQ(grabs.size(), 1u);
    EXPECT_EQ(grabs[0].payload.back(), 1) << "kind 1";

    // Off the mic: the request goes at once; a refusal is a notice.
    Make();
    Enter(User(kOwnId, "小明"));
    mics->MicRequest(3);
    EXPECT_TRUE(SentIds().empty());
    EXPECT_NE(Private().Text().find("您没有权限开启私麦"), std::string::npos);
}

TEST_F(RoomMicPanels, TheMicActionsAskByTheirTagAndTheOwnState) {
    // Own is already in the queue (state 1), so the public mic action sends nothing. Without right
    // 13, the private mic action only raises a URL info notice. The hall public mic action sends
    // two releases and starts the wait. The free mic action sends one release and drops that wait,
    // so a full pause later nothing goes out.
    Enter(User(kOwnId, "小明", 0, 1));
    Get<QAction>("acPublicMic")->trigger();
    EXPECT_TRUE(SentIds().empty()) << "already in the queue";
    Get<QAction>("acPrivateMic")->trigger();
    Pump();
    EXPECT_EQ(urlInfos, (std::vector<std::string>{"您没有开启私麦的权限。"}));
    EXPECT_TRUE(SentIds().empty());
    Get<QAction>("acHallPublicMic")->trigger();
    EXPECT_EQ(SentIds(), (std::vector<uint32_t>{ROOM_CMD_RELEASE_MIC, ROOM_CMD_RELEASE_MIC}));
    Get<QAction>("acFreeMic")->trigger();
    EXPECT_EQ(SentIds(), (std::vector<uint32_t>{ROOM_CMD_RELEASE_MIC}));
    Advance(TRoomMics::kRequestPauseMs);
    EXPECT_TRUE(SentIds().empty()) << "leaving the mic dropped the waiting request";
}

// 下麦 from the mic menu, then what the server answers a release with (the new order, the own
// mic state off, the user's state to everybody): off the mic for good, no flicker back.
TEST_F(RoomMicPanels, LeavingByTheMenuAndTheServersAnswersKeepTheUserOff) {
    TRoom room;
    room.publicMicCount = 2;
    Enter(User(kOwnId, "小明"), room);
    Deliver(TFakeRoomServer::UsersIn({User(kOtherId, "小红")}));
    Grant(1, 0, {{kOwnId, 0}, {kOtherId, 1}});
    ASSERT_EQ(mics->MicMode(), 1);
    // Clears the grant's traffic, so the check below sees only the release.
    SentIds();
    const QTabWidget* tabs = Get<QTabWidget>("pgcUsers");

    Get<QAction>("acFreeMic")->trigger();
    EXPECT_EQ(SentIds(), (std::vector<uint32_t>{ROOM_CMD_RELEASE_MIC}));
    EXPECT_EQ(mics->MicMode(), 0);
    EXPECT_TRUE(mics->SendForm().isHidden());
    // The server's answers to the release: an order without own, own mic state off with an empty
    // channel, and own user state 0. Four pauses then pass, long enough for any delayed request to
    // have gone out.
    Deliver(TFakeRoomServer::MicOrder(TFakeRoomServer::Live(), 0, "", 0, 0, {{kOtherId, 1}}));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("麦序(1)"));
    Deliver(TFakeRoomServer::MicState(kRoomValue, TFakeRoomServer::TChannel{}, false, 0));
    Deliver(TFakeRoomServer::UserState(kOwnId, 0, 0, std::nullopt, {}));
    Advance(TRoomMics::kRequestPauseMs * 4);

    EXPECT_TRUE(SentIds().empty()) << "nothing asks for the mic again";
    EXPECT_EQ(mics->MicMode(), 0);
    EXPECT_FALSE(mics->SendForm().IsOpen());
    EXPECT_TRUE(mics->SendForm().isHidden());
    EXPECT_TRUE(Get<QAction>("acFreeMic")->isChecked());
    EXPECT_FALSE(Get<QAction>("acPublicMic")->isChecked());
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("麦序(1)"));
    EXPECT_EQ(MicRows(), (std::vector<uint32_t>{kOtherId}));
    EXPECT_EQ(Slot(0).UserId(), -1);
    EXPECT_EQ(Slot(1).UserId(), kOtherId);
}

// Entries are {user, slot}. kThirdId is not in the room when the order arrives, so the list stays
// empty while it waits, though the tab already counts 2. If kThirdId arrives at 4000 ms, by 5000
// ms both rows show and kThirdId holds slot 1. If kThirdId never arrives, the wait ends at 5000 ms
// with only kOtherId shown and slot 1 empty.
TEST_F(RoomMicPanels, TheMicOrderWaitsForMissingUsersAtMostFiveSeconds) {
    struct Row {
        bool arrives;
        std::vector<uint32_t> rows;
        int64_t slot1;
    } rows[] = {{true, {kThirdId, kOtherId}, kThirdId}, {false, {kOtherId}, -1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.arrives);
        Make();
        TRoom room;
        room.publicMicCount = 2;
        Enter(User(kOwnId, "小明"), room);
        Deliver(TFakeRoomServer::UsersIn({User(kOtherId, "小红")}));
        Deliver(TFakeRoomServer::MicOrder(TFakeRoomServer::Live(), 0, "", 0, 0,
                                          {{kThirdId, 1}, {kOtherId, 0}}));
        EXPECT_TRUE(MicRows().empty());
        EXPECT_TRUE(mics->MicOrderWaiting());
        EXPECT_EQ(Get<QTabWidget>("pgcUsers")->tabText(1), QStringLiteral("麦序(2)"));
        Advance(4000);
        if (r.arrives) {
            Deliver(TFakeRoomServer::UsersIn({User(kThirdId, "阿杰")}));
        }
        Advance(1000);
        EXPECT_FALSE(mics->MicOrderWaiting());
        EXPECT_EQ(MicRows(), r.rows);
        EXPECT_EQ(Slot(0).UserId(), kOtherId);
        EXPECT_EQ(Slot(1).UserId(), r.slot1);
    }
}

// With an auto mic time of 120000: kOtherId has right 18, so slot 0 shows MicTime 0 and hides the
// tick label. kThirdId counts down from 120000 with the label shown. Own at slot 7 gets a row but
// no window.
TEST_F(RoomMicPanels, HoldersCountDownUnlessTheyHaveRight18AndSlotsBeyondTheWindowsAreSkipped) {
    TRoom room;
    room.publicMicCount = 2;
    room.autoMicMs = 120000;
    Enter(User(kOwnId, "小明"), room);
    Deliver(TFakeRoomServer::UsersIn({User(kOtherId, "小红", kRight18), User(kThirdId, "阿杰")}));
    Deliver(TFakeRoomServer::MicOrder(TFakeRoomServer::Live(), 0, "", 0, 0,
                                      {{kOtherId, 0}, {kThirdId, 1}, {kOwnId, 7}}));
    EXPECT_EQ(MicRows(), (std::vector<uint32_t>{kOtherId, kThirdId, kOwnId}));
    EXPECT_EQ(Slot(0).MicTime(), 0u);
    EXPECT_FALSE(Slot(0).findChild<QLabel*>("lblMicTick")->isVisibleTo(&Slot(0)));
    EXPECT_EQ(Slot(1).MicTime(), 120000u);
    EXPECT_TRUE(Slot(1).findChild<QLabel*>("lblMicTick")->isVisibleTo(&Slot(1)));
    // Both holders became gift targets; the network choice went to the windows.
    EXPECT_GE(Get<QComboBox>("cbGiveTarget")->findData(kOtherId), 0);
    EXPECT_GE(Get<QComboBox>("cbGiveTarget")->findData(kThirdId), 0);

    // A manager's extra mic time reaches the holder's window.
    Deliver(TFakeRoomServer::ManageNotice(kManageAddMicTime, kOwnId, kThirdId, 180000));
    // The manager's 180000 ms is added to the 120000 left: 300000.
    EXPECT_EQ(Slot(1).MicTime(), 300000u);

    // The next order without them clears both windows.
    Deliver(TFakeRoomServer::MicOrder(TFakeRoomServer::Live(), 0, "", 0, 0, {}));
    EXPECT_EQ(Slot(0).UserId(), -1);
    EXPECT_EQ(Slot(1).UserId(), -1);
    EXPECT_EQ(Get<QTabWidget>("pgcUsers")->tabText(1), QStringLiteral("麦序(0)"));
}

// With another user holding the live mic, the panel shows and opens, one RecvConnect is made with
// the live stream id as its fourth argument, and the holder becomes a gift target. Ticking
// cbNoHallMic and resending the same order hides and closes it. With own as holder it stays
// hidden. acHallMic shows the panel, and bttnHallMic hides it again.
TEST_F(RoomMicPanels, TheLivePanelShowsAnotherHolderUnlessItIsMasked) {
    Enter(User(kOwnId, "小明"));
    Deliver(TFakeRoomServer::MicOrder(TFakeRoomServer::Live(), kOtherId, "主播", 60000, 3, {}));
    THallRecvForm& live = *mics->LivePanel();
    EXPECT_FALSE(live.isHidden());
    EXPECT_EQ(live.HolderKey(), kOtherId);
    EXPECT_TRUE(live.IsOpen());
    const auto connect = m_dt.Calls("RecvConnect");
    ASSERT_EQ(connect.size(), 1u);
    EXPECT_EQ(connect[0].args[3], static_cast<int64_t>(TFakeRoomServer::Live().streamId));
    EXPECT_GE(Get<QComboBox>("cbGiveTarget")->findData(kOtherId), 0);

    Get<QAction>("cbNoHallMic")->setChecked(true);
    Deliver(TFakeRoomServer::MicOrder(TFakeRoomServer::Live(), kOtherId, "主播", 60000, 3, {}));
    EXPECT_TRUE(live.isHidden());
    EXPECT_FALSE(live.IsOpen());
    Get<QAction>("cbNoHallMic")->setChecked(false);
    Deliver(TFakeRoomServer::MicOrder(TFakeRoomServer::Live(), kOwnId, "小明", 0, 0, {}));
    EXPECT_TRUE(live.isHidden()) << "the own live mic";

    Get<QAction>("acHallMic")->trigger();
    EXPECT_FALSE(live.isHidden());
    Get<QPushButton>("bttnHallMic")->click();
    EXPECT_TRUE(live.isHidden());
}

// Once shown, the live panel must sit inside pnlCenter without overlapping any of the listed
// widgets. The public chat shrinks to make room, then returns to its old height when the panel
// hides.
TEST_F(RoomMicPanels, TheLivePanelCoversNeitherTheChatNorTheCardAndLists) {
    Enter(User(kOwnId, "小明"));
    window->show();
    Pump();
    const auto inWindow = [&](const char* name) {
        QWidget* w = Get<QWidget>(name);
        return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size());
    };
    const QRect chatBefore = inWindow("wbPublic");
    Get<QPushButton>("bttnHallMic")->click(); // "视频直播": the panel comes up
    THallRecvForm& live = *mics->LivePanel();
    ASSERT_FALSE(live.isHidden());
    Pump();
    for (const char* name : {"wbPublic", "wbPrivate", "pnlRightControl", "pgcUsers", "pnlAV",
                             "pnlControl", "wbSpeaker"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(live.geometry().intersects(inWindow(name)));
    }
    // It stands in the chat column, which makes room for it.
    EXPECT_TRUE(inWindow("pnlCenter").contains(live.geometry()));
    EXPECT_LT(inWindow("wbPublic").height(), chatBefore.height());
    Get<QPushButton>("bttnHallMic")->click();
    ASSERT_TRUE(live.isHidden());
    Pump();
    EXPECT_EQ(inWindow("wbPublic").height(), chatBefore.height());
}

TEST_F(RoomMicPanels, APrivateMicGrantOpensOnePanelWhichTheRoomClosesOnRequest) {
    Enter(User(kOwnId, "小明"));
    // The other user has right 13 and private mic state 3. The answer fields are the user,
    // accepted, the relay ip, port, stream and key; the assertions in the video chat test below
    // check the same layout.
    Deliver(TFakeRoomServer::UsersIn({User(kOtherId, "小红", kRight13, 3)}));
    const std::vector<uint8_t> grant =
        BuildRoomPrivateMicAnswer({kOtherId, 1, 0x0100007F, 7100, 301, 0x3001});
    Deliver(grant);
    // One panel opens. It takes its kind from the owner's mic state 3, uses key 0x3001 ^ ~kTicket
    // and zoom step 1, and floats at pnlAV's right edge, 52 px down. The client reports the start
    // with ROOM_CMD_DROP_PRIVATE_MIC, with payload byte 20 at 0.
    ASSERT_EQ(mics->PrivatePanels().size(), 1u);
    TRecvForm& panel = *mics->PrivatePanels()[0];
    EXPECT_EQ(panel.UserId(), kOtherId);
    EXPECT_EQ(panel.RecvParam().kind, 3) << "the owner's mic state";
    EXPECT_EQ(panel.RecvParam().slot, -1);
    EXPECT_EQ(panel.RecvParam().key, 0x3001u ^ 0x8E3BFFFEu);
    EXPECT_EQ(panel.ZoomStep(), 1);
    EXPECT_EQ(panel.parentWidget(), window.get());
    const QPoint first =
        Get<QWidget>("pnlAV")->mapTo(window.get(), QPoint(Get<QWidget>("pnlAV")->width(), 52));
    EXPECT_EQ(panel.pos(), first);
    EXPECT_NE(Private().Text().find("接受了您的私麦连接请求，现在开始接收。"), std::string::npos);
    const auto started = Sent(ROOM_CMD_DROP_PRIVATE_MIC);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].payload[20], 0) << "code 0: receiving";

    Deliver(grant);
    EXPECT_EQ(mics->PrivatePanels().size(), 1u) << "a second grant opens nothing new";

    // Closing the panel removes it and sends the same command with code 1. A later refusal
    // (accepted 0) opens nothing and only writes a notice.
    panel.bttnCloseClick();
    Pump();
    EXPECT_TRUE(mics->PrivatePanels().empty());
    const auto stopped = Sent(ROOM_CMD_DROP_PRIVATE_MIC);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].payload[20], 1) << "code 1: stopped";

    Deliver(BuildRoomPrivateMicAnswer({kOtherId, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(mics->PrivatePanels().empty());
    EXPECT_NE(Private().Text().find("拒绝了您的私麦连接请求。"), std::string::npos);
}

TEST_F(RoomMicPanels, VideoChatRequestsAndAnswersFromUsersInTheRoom) {
    Enter(User(kOwnId, "小明"));
    // The nick carries markup so the test can check that it is escaped in the notice and never
    // shown raw.
    Deliver(TFakeRoomServer::UsersIn({User(kOtherId, "小<b>红")}));
    // Requests from users not in the room are ignored. The accept and refuse links carry the
    // requester's id, 5001, after mryes and mrno.
    Deliver(BuildRoomVideoChatRequest({kThirdId}));
    EXPECT_TRUE(Private().lines.empty()) << "not in the room";
    Deliver(BuildRoomVideoChatRequest({kOtherId}));
    const std::string line = Private().Text();
    EXPECT_NE(line.find("小&lt;b&gt;红请求与您进行视频私聊，您是"), std::string::npos) << line;
    EXPECT_NE(line.find("href=\"http://param/mryes5001/\""), std::string::npos) << line;
    EXPECT_NE(line.find("href=\"http://param/mrno5001/\""), std::string::npos) << line;
    EXPECT_EQ(line.find("<b>红"), std::string::npos);

    // A refusal opens no window and logs a cancel link carrying the id.
    Deliver(BuildRoomVideoChatAnswer({kOtherId, 0, 0, 0, 0, 0}));
    EXPECT_NE(Private().Text().find("小&lt;b&gt;红拒绝了与您进行视频私聊"), std::string::npos);
    EXPECT_NE(Private().log.back().find("mrcancel1v15001"), std::string::npos);
    EXPECT_EQ(mics->OneVideo(), nullptr);

    // An acceptance opens the one-to-one window. Its receiver has kind 6 and a round trip of 5,
    // matching the kind-6 row of the send test, and its key is 0x4001 ^ ~kTicket.
    Deliver(BuildRoomVideoChatAnswer({kOtherId, 1, 0x0100007F, 7200, 401, 0x4001}));
    EXPECT_NE(Private().Text().find("小&lt;b&gt;红允许与您进行视频私聊"), std::string::npos);
    ASSERT_NE(mics->OneVideo(), nullptr);
    TRecvForm& peer = mics->OneVideo()->Receiver();
    const TRecvParam& p = peer.RecvParam();
    EXPECT_EQ(p.kind, 6);
    EXPECT_EQ(p.relayIp, 0x0100007Fu);
    EXPECT_EQ(p.relayPort, 7200);
    EXPECT_EQ(p.rttMs, 5);
    EXPECT_EQ(p.streamId, 401);
    EXPECT_EQ(p.key, 0x4001u ^ 0x8E3BFFFEu);
    EXPECT_EQ(p.slot, -1);
    EXPECT_EQ(peer.UserId(), kOtherId);
    EXPECT_TRUE(peer.IsOpen());
    // The window shows the own camera; its sliders move the room's.
    EXPECT_EQ(mics->SendForm().Source().parentWidget(),
              mics->OneVideo()->findChild<QWidget*>("pnlOwnVideo"));
    // The window's speaker slider and the room's output slider stay equal both ways, as do the
    // room's input slider and the window's mic slider.
    mics->OneVideo()->findChild<QSlider*>("tbSpeaker")->setValue(33);
    EXPECT_EQ(Get<QSlider>("tbWaveOut")->value(), 33);
    Get<QSlider>("tbWaveIn")->setValue(44);
    EXPECT_EQ(mics->OneVideo()->findChild<QSlider*>("tbMic")->value(), 44);

    // Closing the window clears OneVideo and moves the camera source back into the send panel.
    mics->OneVideo()->close();
    Pump();
    EXPECT_EQ(mics->OneVideo(), nullptr);
    EXPECT_EQ(mics->SendForm().Source().parentWidget(), &mics->SendForm());
}

TEST_F(RoomMicPanels, DevicesMixerAndPreview) {
    // The test camera is the one video device, chosen and ticked.
    ASSERT_EQ(Get<QMenu>("miVideoDrv")->actions().size(), 1);
    EXPECT_TRUE(Get<QMenu>("miVideoDrv")->actions()[0]->isChecked());
    EXPECT_EQ(mics->VideoDevice(), 0);
    // The sliders: the capture volume, the speaker at 50; the default capture line ticked.
    EXPECT_EQ(Get<QSlider>("tbWaveIn")->value(), 60);
    EXPECT_EQ(Get<QSlider>("tbWaveOut")->value(), 50);
    EXPECT_FLOAT_EQ(endpoints_->levels["spk"], 0.5f);
    Get<QSlider>("tbWaveIn")->setValue(45);
    EXPECT_FLOAT_EQ(endpoints_->levels["line2"], 0.45f);
    // A change made outside moves the slider to 70 without a write back, so the count of writes
    // stays the same.
    endpoints_->Change("spk", 0.7f); // moved elsewhere: the slider follows, nothing written
    const size_t writes = endpoints_->writes.size();
    EXPECT_EQ(Get<QSlider>("tbWaveOut")->value(), 70);
    EXPECT_EQ(endpoints_->writes.size(), writes);
    const QList<QAction*> lines = Get<QMenu>("NAudioInSet")->actions();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_FALSE(lines[0]->isChecked());
    EXPECT_TRUE(lines[1]->isChecked());
    lines[0]->trigger();
    EXPECT_TRUE(lines[0]->isChecked());
    EXPECT_FALSE(lines[1]->isChecked());
    EXPECT_EQ(Get<QSlider>("tbWaveIn")->value(), 30) << "the new line's volume";
    lines[0]->trigger(); // unticking the line in use keeps it
    EXPECT_TRUE(lines[0]->isChecked());
    // The video quality menu stays hidden before the room is entered.
    EXPECT_FALSE(Get<QMenu>("mnVideoQue")->menuAction()->isVisible());

    // The preview shows the camera in the zoom window while the panel is off the air.
    Enter(User(kOwnId, "小明"));
    // Level 4 sets sizeType 2 and 256000, as in the level table. The preview moves the camera
    // source into the zoom window with video on; closing the zoom window returns it to the send
    // panel with video off.
    Get<QAction>("miQue4")->trigger();
    Get<QAction>("acPreviewVideo")->trigger();
    EXPECT_EQ(mics->SendForm().Source().parentWidget(), &mics->SendForm().ZoomForm());
    EXPECT_TRUE(mics->SendForm().Source().VideoOn());
    EXPECT_EQ(mics->SendForm().SendParam().videoSizeType, 2) << "level 4";
    EXPECT_EQ(mics->SendForm().SendParam().bitRate, 256000);
    EXPECT_EQ(mics->SendForm().SendParam().videoDevice, 0);
    mics->SendForm().ZoomForm().close();
    EXPECT_EQ(mics->SendForm().Source().parentWidget(), &mics->SendForm());
    EXPECT_FALSE(mics->SendForm().Source().VideoOn());

    // Another device is stored with its caption.
    QAction other(QStringLiteral("外接摄像头"));
    other.setCheckable(true);
    other.setData(3);
    mics->VideoDeviceClick(&other);
    EXPECT_EQ(mics->VideoDevice(), 3);
    EXPECT_EQ(ReadVideoDevice(TIniFile(ProgramPath("Setting\\ClientSetting.ini"))), "外接摄像头");

    EXPECT_EQ(mics->SendForm().SendParam().videoDevice, 3) << "applied at once";
}

TEST_F(RoomMicPanels, AudioDeviceMenusChooseTheSendPanelsInputAndKeepIt) {
    // The engine's inputs (the test microphone) and the default playback device, the first of
    // each chosen and ticked.
    const QList<QAction*> inputs = Get<QMenu>("miAudioInDrv")->actions();
    // The first input and the single default output, 扬声器, start chosen; triggering that output
    // keeps it at index 0.
    ASSERT_FALSE(inputs.isEmpty());
    EXPECT_TRUE(inputs[0]->isChecked());
    EXPECT_EQ(mics->AudioInDevice(), 0);
    const QList<QAction*> outputs = Get<QMenu>("miAudioOutDrv")->actions();
    ASSERT_EQ(outputs.size(), 1);
    EXPECT_EQ(outputs[0]->text(), QStringLiteral("扬声器"));
    EXPECT_TRUE(outputs[0]->isChecked());
    EXPECT_TRUE(Get<QMenu>("miAudioOutDrv")->isEnabled());
    outputs[0]->trigger();
    EXPECT_EQ(mics->AudioOutDevice(), 0);

    // Another input goes to the send panel at once, and stays for the next mic taken.
    QAction other(QStringLiteral("外接话筒"));
    other.setCheckable(true);
    other.setData(2);
    mics->AudioInDeviceClick(&other);
    EXPECT_TRUE(other.isChecked());
    EXPECT_EQ(mics->AudioInDevice(), 2);
    EXPECT_EQ(mics->SendForm().SendParam().audioDevice, 2);
    // Enter and the grant come after the choice, so audioDevice 2 must survive both.
    Enter(User(kOwnId, "小明"));
    Grant(1, 0, {{kOwnId, 0}});
    EXPECT_EQ(mics->MicMode(), 1);
    EXPECT_EQ(mics->SendForm().SendParam().audioDevice, 2);
}

TEST_F(RoomMicPanels, TheThirdSlotWindowFloatsWhenTheWindowIsShortAndDocksWhenItIsTallAgain) {
    TRoom room;
    room.publicMicCount = 3;
    Enter(User(kOwnId, "小明"), room);
    Deliver(TFakeRoomServer::UsersIn({User(kOtherId, "小红")}));
    // Three slots, with own granted slot 2.
    Grant(1, 2, {{kOtherId, 0}, {kOwnId, 2}});
    window->show();
    TRecvForm& third = Slot(2);
    TSendForm& send = mics->SendForm();

    // At 700 px high only two slot windows fit. The third floats at zoom step 1 at (395, 92), the
    // column shrinks to 2 * 192 = 384, and the send panel covering slot 2 moves with it.
    window->resize(1024, 700); // room for two slot windows, not three
    Pump();
    EXPECT_EQ(third.ZoomStep(), 1);
    EXPECT_FALSE(third.Dockable());
    EXPECT_EQ(third.parentWidget(), window.get());
    EXPECT_EQ(third.pos(), QPoint(395, 92));
    EXPECT_EQ(mics->AVHeight(), 2 * 192);
    EXPECT_EQ(Get<QWidget>("pnlAV")->height(), 2 * 192);
    EXPECT_EQ(send.parentWidget(), window.get()) << "the send panel goes with its slot";
    EXPECT_EQ(send.pos(), QPoint(395, 92));

    // At 1000 px all three dock: the column is 576 high and the send panel is back at (5, 2 * 192
    // + 4) = (5, 388).
    window->resize(1024, 1000);
    Pump();
    EXPECT_EQ(third.ZoomStep(), 0);
    EXPECT_TRUE(third.Dockable());
    EXPECT_EQ(third.parentWidget(), Get<QWidget>("pnlAV"));
    EXPECT_EQ(mics->AVHeight(), 3 * 192);
    EXPECT_EQ(Get<QWidget>("pnlAV")->height(), 3 * 192);
    EXPECT_EQ(send.parentWidget(), Get<QWidget>("pnlAV"));
    EXPECT_EQ(send.pos(), QPoint(5, 2 * 192 + 4));
    // Resizing again at the same height changes nothing.
    window->resize(1024, 990);
    Pump();
    EXPECT_EQ(third.ZoomStep(), 0);
    EXPECT_EQ(Get<QWidget>("pnlRightRight")->width(), 5);
    window->hide();
}

TEST_F(RoomMicPanels, ThePreviewClosesByItsEntryByEscAndWithTheRoom) {
    Enter(User(kOwnId, "小明"));
    TSendForm& send = mics->SendForm();
    QAction* preview = Get<QAction>("acPreviewVideo");
    const auto closed = [&] {
        return !send.ZoomForm().isVisible() && send.Source().parentWidget() == &send &&
               !send.Source().VideoOn();
    };
    const auto shown = [&] {
        return send.ZoomForm().isVisible() && send.Source().parentWidget() == &send.ZoomForm() &&
               send.Source().VideoOn();
    };
    struct TCase {
        const char* closer;
        std::function<void()> close;
    };
    // Each case opens the preview and then closes it one way. Leaving the room comes last, after
    // the two cases that close while still in the room.
    const TCase cases[] = {
        {"the entry chosen again", [&] { preview->trigger(); }},
        {"Esc",
         [&] {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(&send.ZoomForm(), &esc);
         }},
        {"leaving the room", [&] { window->LeaveRoom(); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.closer);
        preview->trigger();
        EXPECT_TRUE(shown());
        c.close();
        EXPECT_TRUE(closed());
    }
}

TEST_F(RoomMicPanels, OwnMicTimeGrowsAndLeavingTheRoomTakesTheMicOff) {
    TRoom room;
    room.autoMicMs = 60000;
    Enter(User(kOwnId, "小明"), room);
    Grant(1, 0, {{kOwnId, 0}});
    ASSERT_TRUE(mics->SendForm().IsOpen());
    // Own mic time grows by the manager's 180000 ms: 60000 + 180000 = 240000.
    Deliver(TFakeRoomServer::ManageNotice(kManageAddMicTime, kOtherId, kOwnId, 180000));
    EXPECT_EQ(mics->SendForm().GetMicTime(), 240000u);
    // Leaving the room takes own off the mic and removes every slot panel and the live panel.
    window->LeaveRoom();
    EXPECT_FALSE(mics->SendForm().IsOpen());
    EXPECT_TRUE(mics->SendForm().isHidden());
    EXPECT_EQ(mics->MicMode(), 0);
    EXPECT_TRUE(mics->SlotPanels().empty());
    EXPECT_EQ(mics->LivePanel(), nullptr);
}

TEST_F(RoomMicPanels, TheGrantedKindDecidesTheModeAndTheServerEndsTheMic) {
    Enter(User(kOwnId, "小明"));
    // Kind 2 with own as the live holder sets mode 2 on the live channel's stream, and the send
    // panel floats with the live name. A later mic state with an empty channel and false ends it,
    // freeing the sender once.
    Grant(2, 0, {}, kOwnId);
    EXPECT_EQ(mics->MicMode(), 2) << "the live mic, not slot 0";
    EXPECT_TRUE(Get<QAction>("acHallPublicMic")->isChecked());
    TSendForm& send = mics->SendForm();
    EXPECT_EQ(send.SendParam().userName, QStringLiteral("视频直播发送"));
    EXPECT_EQ(send.SendParam().streamId, static_cast<int32_t>(TFakeRoomServer::Live().streamId));
    EXPECT_EQ(send.parentWidget(), window.get());
    EXPECT_EQ(m_dt.Count("SenderConnect"), 1u);

    Deliver(TFakeRoomServer::MicState(kRoomValue, TFakeRoomServer::TChannel{}, false, 0));
    EXPECT_EQ(mics->MicMode(), 0);
    EXPECT_FALSE(send.IsOpen());
    EXPECT_TRUE(send.isHidden());
    EXPECT_EQ(m_dt.Count("FreeDTSender"), 1u);
}
