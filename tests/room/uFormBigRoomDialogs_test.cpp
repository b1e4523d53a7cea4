/*
 * Builds one room window against fake network, timers and dialogs, logs in as a room owner, and
 * drives its buttons, actions, window messages and injected server messages. Each test then checks
 * the resulting dialog calls, sent commands and pane texts. The fixture installs a fake dialogs
 * object through the environment's factory, records each popped-up menu by object name, and
 * answers every message box with Ok. Every test relies on SetUp having delivered the login answer
 * and the user list, so the window is connected and knows its own user before any control is
 * touched.
 */
#include "common/uByteStream.h"
#include "common/uPackBuffer.h"
#include "platform/uMessageBox.h"
#include "room/uFormBigRoom.h"
#include "room/uRoomProtocol.h"
#include "room/uShowInfo.h"
#include "room/uVChatClientFakes.h"
#include "support/qt/uMessageSink.h"
#include "support/qt/uRoomDialogFakes.h"
#include "support/qt/uRoomWindowFakes.h"
#include "support/uFakeRoomServer.h"
#include "support/uHex.h"
#include "support/uTempHome.h"
#include "zephane/uWindowMessages.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>

#include <gtest/gtest.h>

// The room window's wiring of its dialog features: actions and buttons open the dialogs through
// the environment's dialogs, window messages and room messages reach the features.

namespace {

using TAccount = TFakeRoomServer::TAccount;

// Address and port that fake server messages are injected from; SetRoomParam is given the same
// pair, so the window enters the server these messages come from.
constexpr uint32_t kServerIp = 0x0500000A;
constexpr uint16_t kServerPort = 6000;
// User id of the logged-in owner; the login answer, the own account and the vote notice all use
// it.
constexpr uint32_t kOwnId = 5000;
// Rights 9, 11, 12 and 24.
constexpr uint32_t kOwnerRights = 0x4000 | 0x1000 | 0x800 | 0x80000000;

// True when part occurs anywhere in text; an empty part always matches, since find of an empty
// string returns 0.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class RoomWindowDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every message box returns Ok at once, so no test blocks on one.
        SetMessageBoxHook([](const TMessageBoxRequest&) { return TMsgResult::Ok; });
        TFormBigRoomEnv env = parts.Env();
        // The window builds its dialogs through this factory and owns them; keeping the raw
        // pointer lets tests read the fake's call log and set its answers.
        env.makeDialogs = [this](TFormBigRoom&) {
            auto made = std::make_unique<TFakeDialogs>();
            dialogs = made.get();
            return std::unique_ptr<IRoomDialogs>(std::move(made));
        };
        env.showSysMessage = [](const QString&) {};
        // Menus are never shown; only their object names are recorded, so a test can check which
        // menu a click would pop up.
        env.popupMenu = [this](QMenu* menu, const QPoint&) {
            popups.push_back(menu->objectName().toStdString());
        };
        window = std::make_unique<TFormBigRoom>(std::move(env));
        TRoomParam p;
        p.UserID = kOwnId;
        p.PasswordMD5 = "0123456789ABCDEF0123456789ABCDEF";
        p.RoomID = 1000;
        p.ServerIP = kServerIp;
        p.ServerPort = kServerPort;
        p.HallWnd = &hall;
        window->SetRoomParam(p);
        // EnterRoom comes after SetRoomParam, which gives it the server, room and credentials; the
        // login answer delivered next completes the entry.
        window->EnterRoom(false);
        TAccount own;
        own.userId = kOwnId;
        own.group = 7;
        own.rights = kOwnerRights;
        own.nick = "房主";
        own.points = 250;
        // The own account carries the owner rights and 250 points; the exchange test expects 250
        // as the prompt's preset input.
        Deliver(TFakeRoomServer::LoginAnswer(kOwnId, 0x4B000001, 0, 0x71C40001,
                                             TFakeRoomServer::TRoom(), own,
                                             TFakeRoomServer::Slots(), TFakeRoomServer::Live()));
        // The fake timers move only when advanced, so any timer started by the login answer can
        // fire before the user list arrives.
        parts.timers.Advance(100);
        Pump();
        Deliver(TFakeRoomServer::UsersIn({own}));
        // Drops everything sent during login, so SentIds sees only what a test itself causes.
        parts.udp.TakeSent();
    }
    void TearDown() override {
        // The window is destroyed while the hooks are still installed, so nothing it does while
        // closing reaches a real box or prompt.
        window.reset();
        SetMessageBoxHook(nullptr);
        SetInfoHook(nullptr);
    }

    static void Pump() {
        // Four rounds deliver events that were posted while earlier events were being handled, up
        // to a chain four deep.
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents();
        }
    }
    // Injects a datagram, drains the connection's call queue until DoCall reports nothing left,
    // then pumps posted events. Without the drain, the message would stay on the client's queue
    // and no handler would run. With no connection yet, only the events are pumped.
    void Deliver(const std::vector<uint8_t>& message) {
        parts.udp.Inject(kServerIp, kServerPort, message);
        if (TVChatClient* c = window->Connection()) {
            while (c->Queue().DoCall()) {
            }
        }
        Pump();
    }
    std::string PrivateText() {
        // The panes are recording fakes in this setup, so the downcast reads back the text written
        // to them.
        return static_cast<TRecordingPane&>(window->Pane(TRoomPaneId::Private)).Text();
    }
    std::string PublicText() {
        return static_cast<TRecordingPane&>(window->Pane(TRoomPaneId::Public)).Text();
    }
    // Takes and clears the sent datagrams and unframes each one to its command id, in send order.
    std::vector<uint32_t> SentIds() {
        std::vector<uint32_t> ids;
        for (const auto& d : parts.udp.TakeSent()) {
            ids.push_back(Unframe(d.ip, d.port, d.data).Id());
        }
        return ids;
    }
    // Looks up a child widget or action by object name; returns null when no child of that type
    // and name exists.
    template <class T> T* Get(const char* name) {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    TTempHome home;
    TMessageSink hall;
    TFakeRoomWindowParts parts;
    TFakeDialogs* dialogs = nullptr; // owned by the window
    std::unique_ptr<TFormBigRoom> window;
    std::vector<std::string> popups; // the menus popped up
};

TEST_F(RoomWindowDialogsTest, LoudspeakerOpensSendsAndCloses) {
    Get<QToolButton>("bttnSpeaker")->click();
    EXPECT_EQ(dialogs->calls, std::vector<std::string>{"speaker"});
    EXPECT_EQ(dialogs->lastSetup.ownNick, "房主");
    TSpeakerLine line;
    line.text = "hi";
    dialogs->speakerLine = line;
    // The composer's send button posts WM_ROOM_SEND_SPEAKER.
    dialogs->lastSetup.onSend();
    Pump();
    EXPECT_EQ(SentIds(), std::vector<uint32_t>{ROOM_CMD_CHAT});
    // Sending already closes the composer; after the later close message, the last call is still a
    // close.
    EXPECT_EQ(dialogs->calls.back(), "close speaker");
    window->HandleWindowMessage(WM_ROOM_SPEAKER_CLOSE, 0, 0);
    EXPECT_EQ(dialogs->calls.back(), "close speaker");
    // The answer: 1094 with result 0 and the coins.
    Deliver(TFakeRoomServer::SpeakerAnswer(0, 777));
    EXPECT_TRUE(Contains(PrivateText(), "小喇叭信息发布成功！"));
    // The coin count in the answer replaces the money label.
    EXPECT_EQ(Get<QLabel>("lblMoney")->text(), QStringLiteral("777"));
}

TEST_F(RoomWindowDialogsTest, LoudspeakerPreviewLinkOpensTheUserMenu) {
    TAccount guest;
    guest.userId = 20001;
    guest.group = 7;
    guest.nick = "小美";
    Deliver(TFakeRoomServer::UsersIn({guest}));
    Get<QToolButton>("bttnSpeaker")->click();
    ASSERT_TRUE(dialogs->lastSetup.onUserLink);
    // A user who has left: nothing.
    dialogs->lastSetup.onUserLink(30003);
    EXPECT_TRUE(popups.empty());
    // A user still in the room becomes the talk target in cbTalk and gets the user options menu.
    dialogs->lastSetup.onUserLink(20001);
    auto* talk = Get<QComboBox>("cbTalk");
    EXPECT_EQ(talk->currentData().toUInt(), 20001u);
    EXPECT_EQ(talk->currentText(), QStringLiteral("小美"));
    EXPECT_EQ(popups, std::vector<std::string>{"ppUserOpt"});
}

// Each action is enabled before it is triggered, so the check does not depend on the state the
// window left it in; the fake's call log must then match exactly.
TEST_F(RoomWindowDialogsTest, ActionsOpenTheirDialogs) {
    const struct {
        const char* action;
        std::vector<std::string> calls;
    } cases[] = {
        // The settings dialog opens on an emptied manager list.
        {"acSetRoomInfo", {"lists", "settings advanced=1"}},
        {"acMngMsg", {"announcement"}},
        {"acSetSalutatory", {"salutatory"}},
        {"acSetAutoReply", {"autoreply"}},
        {"acChangeUserInfo", {"userinfo"}},
        {"N28", {"hotsay"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        dialogs->calls.clear();
        QAction* action = Get<QAction>(c.action);
        ASSERT_NE(action, nullptr);
        action->setEnabled(true);
        action->trigger();
        EXPECT_EQ(dialogs->calls, c.calls);
    }
    // The toolbar buttons reach the same dialogs as their actions.
    dialogs->calls.clear();
    Get<QToolButton>("btnReplyAuto")->click();
    Get<QToolButton>("btnGongGao")->click();
    Get<QToolButton>("RzBmpButton3")->click();
    EXPECT_EQ(dialogs->calls, (std::vector<std::string>{"autoreply", "announcement", "userinfo"}));
}

TEST_F(RoomWindowDialogsTest, ExchangeThroughThePrompt) {
    std::vector<std::string> prompts;
    // The info hook stands in for the prompt: it records the caption and the preset input, then
    // answers 100 and confirms with 1.
    SetInfoHook([&prompts](TInfoRequest& r) {
        prompts.push_back(r.caption.toStdString() + ": " + r.input.toStdString());
        r.input = QStringLiteral("100");
        return 1;
    });
    QLabel* label = Get<QLabel>("lbl3");
    // A left-button release on lbl3 opens the exchange prompt; its preset 250 is the own account's
    // points.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(label, &release);
    EXPECT_EQ(prompts, std::vector<std::string>{"积分兑换: 250"});
    EXPECT_EQ(SentIds(), std::vector<uint32_t>{ROOM_CMD_EXCHANGE_POINTS});
}

TEST_F(RoomWindowDialogsTest, RoomMessagesReachTheFeatures) {
    // 1070 (list 1, none): the settings dialog is told.
    Deliver(TFakeRoomServer::Managers(1, {}));
    EXPECT_EQ(dialogs->calls, std::vector<std::string>{"lists"});
    // 3101 and 3102.
    std::vector<uint8_t> changed(8, 0);
    PutU32(changed.data(), ROOM_CMD_SALUTATORY);
    Deliver(changed);
    EXPECT_TRUE(Contains(PrivateText(), "房间欢迎词已经更新"));
    // The change also makes the settings dialog refill.
    EXPECT_EQ(dialogs->calls.back(), "refill");
    Deliver(TFakeRoomServer::Announcement("你好-再见"));
    EXPECT_EQ(dialogs->keptSalutatory, "你好-再见");
    // The cheer button with everybody chosen.
    Get<QToolButton>("bttnAcclaim")->click();
    EXPECT_TRUE(Contains(PrivateText(), "请先选择用户"));
    // Votes.
    Deliver(TFakeRoomServer::VoteAnswer(42, 3, 2));
    EXPECT_TRUE(Contains(PrivateText(), "投票失败, 您今天的投票权已经用完."));
    Deliver(TFakeRoomServer::VoteNotice(kOwnId, 42, 5));
    // The host left the room: shown by his id, with no pronoun.
    EXPECT_TRUE(Contains(PublicText(), ">42</Font></a> 投了一张支持票，总的得票数为 5"));
    // 1006.
    std::vector<uint8_t> answer(13, 0);
    PutU32(answer.data(), ROOM_CMD_CHANGE_USER_INFO_ANS);
    answer[12] = 1;
    Deliver(answer);
    EXPECT_TRUE(Contains(PrivateText(), "修改用户资料失败！"));
}

} // namespace
