/*
 * Tests the room window's controls in two layers. First come the pure decisions: signal cover by
 * round trip, dice interval across the tick wrap, clamped volume steps, user search, resize edges
 * and the volume-control program. Then comes a real TFormBigRoom built on fake room-window parts:
 * a fake UDP server and timers, recorded media calls, hooks for the URL-info box and shell open,
 * and recorded popups, started programs and message boxes. Enter logs in through Deliver, which
 * injects a server datagram, runs the connection's queued calls and pumps posted events. Tests
 * then drive buttons and actions by object name and check what was sent, shown or recorded.
 */
#include "common/uIniFile.h"
#include "common/uPackBuffer.h"
#include "platform/uMessageBox.h"
#include "platform/uShellOpen.h"
#include "room/uFormBigRoom.h"
#include "room/uRoomControls.h"
#include "room/uRoomHeadPictures.h"
#include "room/uRoomMessages.h"
#include "room/uRoomUserList.h"
#include "room/uShowUrlInfo.h"
#include "room/uVChatClientFakes.h"
#include "support/qt/uMessageSink.h"
#include "support/qt/uRecordedBoxes.h"
#include "support/qt/uRoomWindowFakes.h"
#include "support/uFakeRoomServer.h"
#include "support/uTempHome.h"
#include "zephane/uBranding.h"
#include "zephane/uPublicForm.h"
#include "zephane/uWindowMessages.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using TAccount = TFakeRoomServer::TAccount;

// ---- What the controls decide ----

TEST(RoomControlsTest, SignalCoverByRoundTrip) {
    // Faster round trips give larger offsets: under 100 ms gives 31, under 300 gives 24, under 600
    // gives 18 and under 1000 gives 12. At 1000 ms or more there is no offset, and the keep-alive
    // test expects the signal to be left as it was.
    const std::vector<std::pair<uint32_t, std::optional<int>>> cases = {
        {0, 31},
        {99, 31},
        {100, 24},
        {299, 24},
        {300, 18},
        {599, 18},
        {600, 12},
        {999, 12},
        {1000, std::nullopt},
        {1500, std::nullopt},
    };
    for (const auto& [ms, offset] : cases) {
        SCOPED_TRACE(ms);
        EXPECT_EQ(SignalCoverOffset(ms), offset);
    }
}

TEST(RoomControlsTest, DiceOnceEveryFiveSecondsAcrossTheTickWrap) {
    struct TCase {
        uint32_t now;
        uint32_t last;
        bool first;
        bool allowed;
    };
    // 0xFFFFFC18 is 1000 ticks before the wrap, so now 3000 is 4000 ticks later and is refused,
    // while 4000 is exactly 5000 later and is allowed. The first throw is allowed whatever the
    // ticks say. A last tick 1000 ahead of now is refused.
    const std::vector<TCase> cases = {
        {1000, 1000, true, true},        {5999, 1000, false, false},
        {6000, 1000, false, true},       {3000, 0xFFFFFC18, false, false},
        {4000, 0xFFFFFC18, false, true}, {1000, 2000, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.now) + " " + std::to_string(c.last));
        EXPECT_EQ(DiceAllowed(c.now, c.last, c.first), c.allowed);
    }
}

TEST(RoomControlsTest, VolumeStepStaysInTheSliderRange) {
    // The result is clamped to the slider's bounds, and the extreme steps INT32_MIN and INT32_MAX
    // must not overflow on the way.
    EXPECT_EQ(SteppedVolume(50, 10, 0, 100), 60);
    EXPECT_EQ(SteppedVolume(50, -60, 0, 100), 0);
    EXPECT_EQ(SteppedVolume(95, 10, 0, 100), 100);
    EXPECT_EQ(SteppedVolume(0, INT32_MIN, 0, 65535), 0);
    EXPECT_EQ(SteppedVolume(65535, INT32_MAX, 0, 65535), 65535);
}

TEST(RoomControlsTest, SearchByNumberOrNick) {
    const std::vector<TUserSearchRow> rows = {{5000, "甲"}, {6000, "乙"}, {6000, "乙二"}};
    struct TCase {
        TUserSearchKey key;
        const char* text;
        bool searched;
        std::optional<int> row;
    };
    // Numbers are trimmed, and two rows with 6000 give the first one. Text that is not a number,
    // or is empty, is not searched at all and so shows no box. A nick is trimmed too, and an empty
    // nick is searched but finds nothing.
    const std::vector<TCase> cases = {
        {TUserSearchKey::Number, " 6000 ", true, 1}, {TUserSearchKey::Number, "7000", true, {}},
        {TUserSearchKey::Number, "abc", false, {}},  {TUserSearchKey::Number, "", false, {}},
        {TUserSearchKey::Nick, "乙二", true, 2},     {TUserSearchKey::Nick, "乙 ", true, 1},
        {TUserSearchKey::Nick, "丙", true, {}},      {TUserSearchKey::Nick, "", true, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        const TUserSearchResult r = FindUserRow(rows, c.key, QString::fromUtf8(c.text));
        EXPECT_EQ(r.searched, c.searched);
        EXPECT_EQ(r.row, c.row);
    }
    EXPECT_FALSE(FindUserRow({}, TUserSearchKey::Nick, QStringLiteral("甲")).searched)
        << "an empty list shows nothing";
}

TEST(RoomControlsTest, ResizeEdgesByTheLastZoneThatHoldsThePoint) {
    const QSize size(1000, 700);
    struct TCase {
        QPoint pos;
        Qt::Edges edges;
    };
    // For a 1000 x 700 window, the right zone covers x from 995 to 1004, reaching past the window,
    // and the left zone covers 0 to 4. In a corner both edges are set. Where two zones meet at
    // their borders, a single edge results, as at (995, 5) and (994, 4).
    const TCase cases[] = {
        {{500, 300}, {}},
        {{997, 300}, Qt::RightEdge},
        {{1004, 300}, Qt::RightEdge},
        {{1005, 300}, {}},
        {{994, 300}, {}},
        {{0, 300}, Qt::LeftEdge},
        {{4, 300}, Qt::LeftEdge},
        {{5, 300}, {}},
        {{500, 0}, Qt::TopEdge},
        {{500, 697}, Qt::BottomEdge},
        {{3, 3}, Qt::TopEdge | Qt::LeftEdge},
        {{997, 3}, Qt::TopEdge | Qt::RightEdge}, // not the right edge alone
        {{997, 697}, Qt::BottomEdge | Qt::RightEdge},
        {{3, 697}, Qt::BottomEdge | Qt::LeftEdge},
        {{995, 5}, Qt::RightEdge},
        {{994, 4}, Qt::TopEdge},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.pos.x()) + "," + std::to_string(c.pos.y()));
        EXPECT_EQ(ResizeEdgesAt(c.pos, size), c.edges);
    }
}

TEST(RoomControlsTest, VolumeControlFromTheSettings) {
    TIniFile setting;
    // With no settings, pavucontrol on tab 3 is used for output. The window test shows that the
    // input default is tab 4.
    TVolumeControlProgram p = ReadVolumeControl(setting, false);
    EXPECT_EQ(p.program, QStringLiteral("pavucontrol"));
    EXPECT_EQ(p.arguments, QStringList{QStringLiteral("--tab=3")});
    setting.WriteString("Room", "VolumeControl", "mixer");
    setting.WriteString("Room", "VolumeInArgs", "-r  -x");
    // With the input flag, VolumeInArgs is split on spaces and the empty piece between the two
    // spaces is dropped.
    p = ReadVolumeControl(setting, true);
    EXPECT_EQ(p.program, QStringLiteral("mixer"));
    EXPECT_EQ(p.arguments, (QStringList{QStringLiteral("-r"), QStringLiteral("-x")}));
}

// ---- The window's controls ----

constexpr uint32_t kServerIp = 0x0500000A;
constexpr uint16_t kServerPort = 6000;
constexpr uint32_t kOwnId = 5000;

// Defaults to the member group 7 and the nick "u" followed by the id.
TAccount User(uint32_t id, uint8_t group = 7, std::string nick = "") {
    TAccount a;
    a.userId = id;
    a.group = group;
    a.nick = nick.empty() ? "u" + std::to_string(id) : nick;
    return a;
}

class WindowControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Gives the emoticon picker its system (0..89) and VIP (200..409) ranges in the temporary
        // home.
        home.Write("Emotion/EmConfig.Ini",
                   "[SysEmotion]\r\nCount=1\r\nStartId=0\r\nEndId=89\r\n[VipEmotion]\r\nCount=2\r\n"
                   "StartId=200\r\nEndId=409\r\n");
        // The branding index and the global PublicForm are set before the window is built.
        BrandIndex = 1;
        LoadBrandingConfig(1);
        publicForm = std::make_unique<TPublicForm>();
        PublicForm = publicForm.get();
        // The URL-info hook records each request's text and answers 1, so no real box is shown.
        SetUrlInfoHook([this](const TUrlInfoRequest& r) {
            urlInfos.push_back(r.text.toStdString());
            return 1;
        });
        SetShellOpenHook(
            [this](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
        TFormBigRoomEnv env = parts.Env();
        env.showSysMessage = [](const QString&) {};
        // Records the menu's object name and emits aboutToShow, as a real popup would, so the
        // tests can read the entries' visibility as the menu set it up.
        env.popupMenu = [this](QMenu* menu, const QPoint&) {
            popups.push_back(menu->objectName().toStdString());
            emit menu->aboutToShow();
        };
        // Records "program args", and answers with startWorks so a test can make the start fail.
        env.startProgram = [this](const QString& program, const QStringList& args) {
            started.push_back(
                (program + QLatin1Char(' ') + args.join(QLatin1Char(' '))).toStdString());
            return startWorks;
        };
        env.openFile = [this](const QString& file) { opened.push_back(file.toStdString()); };
        window = std::make_unique<TFormBigRoom>(std::move(env));
    }

    void TearDown() override {
        // The window is destroyed first, while the hooks and PublicForm it may use still exist.
        // The global pointer is cleared before its form is freed.
        window.reset();
        SetUrlInfoHook(nullptr);
        SetShellOpenHook(nullptr);
        PublicForm = nullptr;
        publicForm.reset();
    }

    template <class T> T* Get(const char* name) {
        // A missing child fails the test with its name, but the null is still returned to the
        // caller.
        T* child = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QAction* Act(const char* name) { return Get<QAction>(name); }
    // The fake parts make recording panes, whose Text collects every line written to them.
    TRecordingPane& Pane(TRoomPaneId id) { return static_cast<TRecordingPane&>(window->Pane(id)); }

    static void Pump() {
        // Several rounds, so events posted while posted events are being handled are delivered
        // too.
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents();
        }
    }

    void Deliver(const std::vector<uint8_t>& message) {
        parts.udp.Inject(kServerIp, kServerPort, message);
        if (TVChatClient* c = window->Connection()) {
            // Runs queued calls until none is left, so the datagram's effects have reached the
            // window before the pump.
            while (c->Queue().DoCall()) {
            }
        }
        Pump();
    }

    void Enter(const TAccount& own = User(kOwnId)) {
        TRoomParam p;
        p.UserID = own.userId;
        p.PasswordMD5 = "0123456789ABCDEF0123456789ABCDEF";
        p.RoomID = 1000;
        p.ServerIP = kServerIp;
        p.ServerPort = kServerPort;
        p.RechargeUrl = "http://pay.example/r";
        p.Ticket = 0xAABBCCDD;
        p.HallWnd = &hall;
        window->SetRoomParam(p);
        window->EnterRoom(false);
        // The login answer lets the connection log in. The 100 ms advance lets timers started at
        // login fire.
        Deliver(TFakeRoomServer::LoginAnswer(own.userId, 1, 0, 0x71C40001, TFakeRoomServer::TRoom(),
                                             own, TFakeRoomServer::Slots(),
                                             TFakeRoomServer::Live()));
        parts.timers.Advance(100);
        Pump();
        // An ASSERT in a helper only returns from Enter, but the test is still marked failed.
        ASSERT_TRUE(window->Connection() != nullptr && window->Connection()->LoggedIn());
        // Drops the login traffic, so SentIds sees only what the test itself causes.
        parts.udp.TakeSent();
    }

    std::vector<uint32_t> SentIds() {
        std::vector<uint32_t> ids;
        for (const auto& d : parts.udp.TakeSent()) {
            // Unframes each datagram sent since the last take and keeps only its message id.
            ids.push_back(Unframe(d.ip, d.port, d.data).Id());
        }
        return ids;
    }

    TTempHome home;
    TFakeRoomWindowParts parts;
    TMessageSink hall;
    std::unique_ptr<TPublicForm> publicForm;
    std::unique_ptr<TFormBigRoom> window;
    std::vector<std::string> popups;
    std::vector<std::string> boxes;
    // Message boxes are recorded as "title: text" in boxes instead of being shown.
    TRecordedBoxes recordedBoxes{boxes};
    std::vector<std::string> urlInfos;
    std::vector<std::string> opened;
    std::vector<std::string> started;
    bool startWorks = true;
};

TEST_F(WindowControlsTest, EntriesOfEveryBuiltFeatureShowWithFullRights) {
    TAccount own = User(kOwnId, 2);
    own.rights = 0xFFFFFFFF;
    Enter(own);
    TAccount sealed = User(6001);
    sealed.sealId = 3;
    Deliver(TFakeRoomServer::UsersIn({own, User(6000), sealed}));
    // A right press on a user row opens the user menu, whose aboutToShow sets up each entry for
    // that user.
    window->UserListPressed(*Get<TRoomUserList>("lvUsers"), 6000, Qt::RightButton, QPoint());
    EXPECT_EQ(popups, (std::vector<std::string>{"ppUserOpt"}));
    for (const char* name : {"actGiveSeal", "actRewordGift"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Act(name)->isVisible());
        EXPECT_TRUE(Act(name)->isEnabled());
    }
    // A seal is taken off only a user who wears one.
    EXPECT_TRUE(Act("actCancelSeal")->isVisible());
    EXPECT_FALSE(Act("actCancelSeal")->isEnabled());
    for (const char* name : {"acLockRoom", "acUnlockRoom", "acClearDropList", "acGetRoomTick",
                             "acAddFriend", "imUserName", "actDIsableMac", "acSetRoomInfo",
                             "acSetSalutatory", "acChangeUserInfo"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Act(name)->isVisible());
    }
    // 6001 wears a seal, so the same entry is now enabled.
    window->UserListPressed(*Get<TRoomUserList>("lvUsers"), 6001, Qt::RightButton, QPoint());
    EXPECT_TRUE(Act("actCancelSeal")->isVisible());
    EXPECT_TRUE(Act("actCancelSeal")->isEnabled());
}

TEST_F(WindowControlsTest, ReceivePanelUserClickSelectsAndOpensTheUserMenu) {
    Enter();
    Deliver(TFakeRoomServer::UsersIn({User(kOwnId), User(6000, 7, "乙")}));
    auto* talk = Get<QComboBox>("cbTalk");
    // Neither the own id nor 0 selects anything or opens a menu.
    window->HandleWindowMessage(WM_ROOM_RECV_USER_CLICK, kOwnId, 0);
    window->HandleWindowMessage(WM_ROOM_RECV_USER_CLICK, 0, 0);
    EXPECT_TRUE(popups.empty());
    // A user in the room becomes the talk target and gets the user menu.
    window->HandleWindowMessage(WM_ROOM_RECV_USER_CLICK, 6000, 0);
    EXPECT_EQ(talk->currentText(), QStringLiteral("乙"));
    EXPECT_EQ(window->TargetUser(), 6000u);
    EXPECT_EQ(popups, (std::vector<std::string>{"ppUserOpt"}));
    // A user who is not in the room becomes the gift target only.
    window->HandleWindowMessage(WM_ROOM_RECV_USER_CLICK, 7000, 0);
    EXPECT_EQ(talk->currentIndex(), 0);
    EXPECT_EQ(window->TargetUser(), 7000u);
    EXPECT_EQ(Get<QComboBox>("cbGiveTarget")->currentData().toUInt(), 7000u);
    EXPECT_EQ(popups.size(), 1u);
}

TEST_F(WindowControlsTest, LeftPaneEntriesActOnTheNumberItsHiddenItemShows) {
    Enter();
    Deliver(TFakeRoomServer::UsersIn({User(kOwnId), User(6000, 7, "乙")}));
    auto* talk = Get<QComboBox>("cbTalk");
    auto* give = Get<QComboBox>("cbGiveTarget");
    // Texts that are not one positive number, in the hidden item, change neither box and send
    // nothing, even with the locate entry forced on.
    for (const char* id : {"", "abc", "60 00", "-6000"}) {
        SCOPED_TRACE(id);
        Act("imUserID")->setText(QString::fromLatin1(id));
        Act("N50")->trigger();
        Act("N52")->trigger();
        Act("N53")->trigger();
        Act("acLocateUser")->setEnabled(true);
        Act("acLocateUser")->trigger();
    }
    EXPECT_EQ(talk->count(), 1);
    EXPECT_EQ(give->count(), 0);
    EXPECT_TRUE(SentIds().empty());
    // Opening the left menu for a user puts that user's number into the hidden item.
    window->ShowLeftMenu(6000, QPoint());
    Act("N52")->trigger();
    EXPECT_EQ(give->currentData().toUInt(), 6000u);
    EXPECT_EQ(talk->count(), 1) << "only the gift target";
    Act("N50")->trigger();
    EXPECT_EQ(talk->currentData().toUInt(), 6000u);
    Act("acLocateUser")->trigger();
    auto* users = Get<TRoomUserList>("lvUsers");
    EXPECT_EQ(users->RowUser(users->currentRow()), 6000u);
}

TEST_F(WindowControlsTest, SearchSelectsTheRowOrSaysNothingWasFound) {
    Enter();
    Deliver(TFakeRoomServer::UsersIn({User(kOwnId), User(6000, 7, "乙")}));
    auto* users = Get<TRoomUserList>("lvUsers");
    auto* key = Get<QComboBox>("cbFindUser");
    auto* text = Get<QLineEdit>("edtUser");
    auto* find = Get<QPushButton>("btnSearchFriend");
    // With the number key, "abc" is not searched, so no box comes up.
    text->setText(QStringLiteral("abc"));
    find->click();
    EXPECT_TRUE(boxes.empty());
    text->setText(QStringLiteral("6000"));
    find->click();
    EXPECT_EQ(users->RowUser(users->currentRow()), 6000u);
    key->setCurrentIndex(1);
    // The nick key is index 1. The own user's nick is "u5000", so "甲" matches no row and gets the
    // box.
    text->setText(QStringLiteral("甲"));
    find->click();
    EXPECT_EQ(boxes, (std::vector<std::string>{"提示: 此房间没有找到您查询的用户."}));
}

TEST_F(WindowControlsTest, FoldingTheControlPanelTakes46PixelsAndKeepsEveryButtonWholeAndApart) {
    window->show();
    auto* panel = Get<QWidget>("pnlControl");
    // Whole: at least as big as in the unfolded panel of a new window.
    std::map<std::string, QSize> whole;
    const auto buttonsWholeAndApart = [&] {
        panel->layout()->activate();
        std::vector<std::pair<const char*, QRect>> placed;
        for (const char* name : {"pbMuteAudioOut", "pbMuteAudioIn", "bttnMicMng", "bttnAVSetting",
                                 "bttnRoomMng", "bttnHallMic", "bttnClose"}) {
            SCOPED_TRACE(name);
            const QWidget* button = Get<QWidget>(name);
            EXPECT_TRUE(button->isVisible());
            // try_emplace keeps only the first size seen, so later passes compare against the
            // unfolded panel of the new window.
            const QSize unfolded = whole.try_emplace(name, button->size()).first->second;
            EXPECT_GE(button->width(), unfolded.width());
            EXPECT_GE(button->height(), unfolded.height());
            EXPECT_TRUE(panel->rect().contains(button->geometry()));
            for (const auto& [other, rect] : placed) {
                EXPECT_FALSE(rect.intersects(button->geometry())) << "over " << other;
            }
            placed.emplace_back(name, button->geometry());
        }
    };
    const int height = panel->minimumHeight();
    buttonsWholeAndApart();
    // The close button folds the panel: both its minimum and maximum height drop by 46, and the
    // input slider is hidden.
    Get<QPushButton>("bttnClose")->click();
    EXPECT_EQ(panel->minimumHeight(), height - 46);
    EXPECT_EQ(panel->maximumHeight(), height - 46);
    EXPECT_TRUE(Get<QSlider>("tbWaveIn")->isHidden());
    {
        SCOPED_TRACE("folded");
        buttonsWholeAndApart();
    }
    // A second click restores the height and the slider.
    Get<QPushButton>("bttnClose")->click();
    EXPECT_EQ(panel->minimumHeight(), height);
    EXPECT_FALSE(Get<QSlider>("tbWaveIn")->isHidden());
    {
        SCOPED_TRACE("unfolded again");
        buttonsWholeAndApart();
    }
}

TEST_F(WindowControlsTest, DiceForMembersOnceEveryFiveSecondsAndItsLineInThePublicPane) {
    // A guest (group 0) sends no dice command and gets a private notice instead.
    Enter(User(kOwnId, 0));
    Get<QToolButton>("RzBmpButton5")->click();
    EXPECT_TRUE(SentIds().empty());
    EXPECT_NE(Pane(TRoomPaneId::Private).Text().find("★系统提示★:游客不能使用此功能"),
              std::string::npos);
    window.reset();
    // Rebuilds the fixture with a new window on the same home, so the member login starts fresh.
    SetUp();
    Enter();
    auto* dice = Get<QToolButton>("RzBmpButton5");
    dice->click();
    dice->click();
    // The second click comes at the same tick and is refused with a notice; after 5000 ms the
    // third one goes out, making two dice sends.
    parts.timers.Advance(5000);
    dice->click();
    const std::vector<uint32_t> ids = SentIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), ROOM_CMD_DICE), 2);
    EXPECT_NE(Pane(TRoomPaneId::Private).Text().find("★系统提示★:骰子时间间隔为5秒"),
              std::string::npos);
    // The server's result for the own user shows both points in the public pane.
    Deliver(TFakeRoomServer::DiceResult(kOwnId, 3, 6));
    const std::string line = Pane(TRoomPaneId::Public).Text();
    EXPECT_NE(line.find("掷出骰子：</font><b>3</b> 点 <b>6</b> 点"), std::string::npos) << line;
}

TEST_F(WindowControlsTest, AManagersVolumeStepMovesTheMicrophoneSlider) {
    Enter();
    Deliver(TFakeRoomServer::UsersIn({User(kOwnId), User(6000, 7, "乙")}));
    auto* slider = Get<QSlider>("tbWaveIn");
    slider->setValue(50);
    // A step from another user moves the slider from 50 to 70, and -200 clamps it to 0.
    Deliver(TFakeRoomServer::VolumeNotice(6000, 0, 20));
    EXPECT_EQ(slider->value(), 70);
    Deliver(TFakeRoomServer::VolumeNotice(6000, 0, -200));
    EXPECT_EQ(slider->value(), 0);
    // A notice with 1 in the second field leaves the slider alone.
    Deliver(TFakeRoomServer::VolumeNotice(6000, 1, 20));
    EXPECT_EQ(slider->value(), 0) << "not applied";
    const std::string notices = Pane(TRoomPaneId::Private).Text();
    EXPECT_NE(notices.find("帮您增大了录音音量。"), std::string::npos);
    EXPECT_NE(notices.find("帮您减小了录音音量。"), std::string::npos);
}

TEST_F(WindowControlsTest, KeepAliveAnswerOfTheOwnIdDrawsTheSignal) {
    Enter();
    auto* signal = Get<QLabel>("ImgSignal");
    (void)window->Connection(); // the keep-alive went at the connection's last tick
    // Each answer is timed from a keep-alive that has just been sent, so the advance sets the
    // round trip: 250 ms gives offset 24.
    window->Connection()->SendKeepAlive();
    parts.timers.Advance(250);
    // Only the answer for the own id draws the signal.
    Deliver(TFakeRoomServer::KeepAliveAnswer(6000));
    EXPECT_TRUE(signal->pixmap().isNull()) << "another user's answer";
    Deliver(TFakeRoomServer::KeepAliveAnswer(kOwnId));
    EXPECT_EQ(signal->toolTip(), QStringLiteral("24"));
    // The same signal again: the picture is not drawn anew (nothing on screen changes).
    const qint64 drawn = signal->pixmap().cacheKey();
    window->Connection()->SendKeepAlive();
    parts.timers.Advance(250);
    Deliver(TFakeRoomServer::KeepAliveAnswer(kOwnId));
    // An unchanged offset leaves the cached pixmap in place.
    EXPECT_EQ(signal->pixmap().cacheKey(), drawn);
    window->Connection()->SendKeepAlive();
    // 1500 ms gives no offset, so the earlier signal stays.
    parts.timers.Advance(1500);
    Deliver(TFakeRoomServer::KeepAliveAnswer(kOwnId));
    EXPECT_EQ(signal->toolTip(), QStringLiteral("24")) << "1500 ms leave it as it was";
}

TEST_F(WindowControlsTest, MuteButtonsAndActionsGoToTheMediaInStep) {
    const size_t before = parts.mediaCalls.size();
    auto* out = Get<QToolButton>("pbMuteAudioOut");
    // Button and action share one checked state, so the action's trigger unchecks the button.
    out->click();
    EXPECT_TRUE(Act("acOnOffAudioOut")->isChecked());
    Act("acOnOffAudioOut")->trigger();
    EXPECT_FALSE(out->isChecked());
    Get<QToolButton>("pbMuteAudioIn")->click();
    Act("acOnOffWaveIn")->trigger();
    Get<QToolButton>("pbMuteAudioIn")->click();
    Act("acOnOffWaveIn")->trigger();
    // The speaker line, the microphone the own mic sends and the recording line.
    EXPECT_EQ(
        std::vector<std::string>(parts.mediaCalls.begin() + static_cast<long>(before),
                                 parts.mediaCalls.end()),
        (std::vector<std::string>{"SetSpeakerMuted 1", "SetSpeakerMuted 0", "SetMicMuted 1",
                                  "SetCaptureMuted 1", "SetMicMuted 0", "SetCaptureMuted 0"}));
    Get<QToolButton>("pbMuteAudioIn")->click();
    Act("acOnOffWaveIn")->trigger();
    // The recording media keeps no mutes; the window keeps its controls in step.
    EXPECT_TRUE(Get<QToolButton>("pbMuteAudioIn")->isChecked());
    // SyncMuteActions takes the state back from the media side, which here unchecks both the input
    // action and the output button.
    window->SyncMuteActions();
    EXPECT_FALSE(Act("acOnOffWaveIn")->isChecked());
    EXPECT_FALSE(out->isChecked());
}

TEST_F(WindowControlsTest, VolumeControlProgramIsStartedOrMissingSaysSo) {
    // Output opens tab 3 and input tab 4 of the default program.
    Act("acSetWaveOut")->trigger();
    Act("SetWaveIn")->trigger();
    EXPECT_EQ(started, (std::vector<std::string>{"pavucontrol --tab=3", "pavucontrol --tab=4"}));
    startWorks = false;
    // A failed start names the program in the private pane.
    Act("acSetWaveOut")->trigger();
    EXPECT_NE(Pane(TRoomPaneId::Private).Text().find("无法启动音量控制程序：pavucontrol"),
              std::string::npos);
}

TEST_F(WindowControlsTest, FavouritesRechargeInviteAndTheHiddenDump) {
    // Before login the collect button does nothing.
    Get<QPushButton>("btnCollect")->click();
    EXPECT_TRUE(parts.host.log.empty()) << "not logged in";
    Enter();
    Get<QPushButton>("btnCollect")->click();
    // The room number and the fake room's name go to the host, and a box confirms.
    EXPECT_EQ(parts.host.log.back(), "AddCollection 1000 测试房间");
    EXPECT_EQ(boxes, (std::vector<std::string>{"提示信息: 添加到房间收藏夹成功"}));
    Get<QToolButton>("RzBmpButton1")->click();
    // The invite button posts WM_INVITE_FRIENDS to the hall with the room and own id; Pump
    // delivers it.
    Get<QToolButton>("RzBmpButton2")->click();
    Pump();
    EXPECT_EQ(hall.Count(WM_INVITE_FRIENDS, 1000, kOwnId), 1u);
    EXPECT_FALSE(Act("Dump1")->isVisible());
    auto* role = Get<QLabel>("Label3");
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    // A double-click on the role label reveals the hidden dump entry.
    QCoreApplication::sendEvent(role, &dbl);
    EXPECT_TRUE(Act("Dump1")->isVisible());
    Act("Dump1")->trigger();
    // The recharge button opens the recharge address from the room parameters, and the dump opens
    // a file named after the own id in the home folder.
    EXPECT_EQ(opened, (std::vector<std::string>{"http://pay.example/r",
                                                (home.Path() / "5000.txt").string()}));
}

// Without a desktop browser 充值 says so in a box that gives the page's address.
TEST_F(WindowControlsTest, RechargeSaysWhenNoBrowserCanBeStarted) {
    Enter();
    // The false argument makes opening fail after the address is recorded, so the box with the
    // address follows.
    SetShellOpenHook([this](const QUrl& url) { opened.push_back(url.toString().toStdString()); },
                     false);
    Get<QToolButton>("RzBmpButton1")->click();
    EXPECT_EQ(opened, (std::vector<std::string>{"http://pay.example/r"}));
    EXPECT_EQ(boxes,
              (std::vector<std::string>{"提示信息: 无法打开网页，请复制以下地址到浏览器中打开：\n"
                                        "http://pay.example/r"}));
}

TEST_F(WindowControlsTest, RoomManagementButtonOpensItsMenu) {
    // The room management menu opens without a login.
    Get<QPushButton>("bttnRoomMng")->click();
    EXPECT_EQ(popups, (std::vector<std::string>{"ppmRoomMng"}));
}

} // namespace
