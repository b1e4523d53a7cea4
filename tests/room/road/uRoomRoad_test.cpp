/*
 * Drives a room entry end to end through real UDP sockets and real panes, with only the room
 * window's timers and clock moved by hand. TRoadMain plays both the hall side and the room
 * window's host: it owns the UDP transport and THall, and it builds the single TFormBigRoom on
 * demand. Hall messages are posted to TRoadMain itself and come back through event() into THall,
 * so they are handled on a later pass of the event loop. TOtherUser is a second client that logs
 * in on its own connection and keeps every packet the room sends him. The fixture sets up both
 * fake servers before TRoadMain is built, and Enter() pumps the event loop until the room window
 * lists our own user.
 */
#include "common/uMd5.h"
#include "common/uPackUdp.h"
#include "common/uUDP.h"
#include "platform/uQtExecutor.h"
#include "platform/uRichTextEdit.h"
#include "platform/uWebPane.h"
#include "room/uFormBigRoom.h"
#include "room/uRoomHost.h"
#include "room/uRoomMessages.h"
#include "room/uVChatClientQt.h"
#include "support/qt/uFakeServicePage.h"
#include "support/qt/uFakeTimerSource.h"
#include "support/qt/uRoomWindowFakes.h"
#include "support/uFakeHallServer.h"
#include "support/uFakeRoomServer.h"
#include "support/uTempHome.h"
#include "support/uTestUserFolders.h"
#include "zephane/uBranding.h"
#include "zephane/uHall.h"
#include "zephane/uWindowMessages.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The road of a room entry and its chat on real sockets and real panes: THall asks the fake hall
// server for the room, the fake room server for the ticket, the room window logs in and shows
// the room; a second user on a connection of his own chats with us both ways, kicks us out; a
// second entry ends after the server's silence. The window's timers and clock are moved by hand.

namespace {

// The hall server maps this room id to the room server's loopback port; both accounts share one
// password, whose MD5 is both the login digest and the digest stored for each account.
constexpr uint32_t kRoomId = 1002;
constexpr uint32_t kOwnId = 10001;
constexpr uint32_t kOtherId = 10002;
const std::string kPassword = "123456";

// Polls `done` between event-loop passes of at most 20 ms and gives up after 30 s of wall-clock
// time; the fake timer source never moves here, so steps driven by time need timers.Advance.
bool PumpUntil(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 30000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The main window's hall side around THall, and the room window's host.
class TRoadMain final : public QObject,
                        public IHallHost,
                        public IHallPrompts,
                        public IHallAccount,
                        public IRoomHost {
public:
    // The packer sits on a UDP socket driven by the Qt executor; THall gets this object as host,
    // prompts and account, and empty URLs.
    TRoadMain(TFakeTimerSource& timers, ITickClock& clock)
        : m_timers(timers)
        , m_clock(clock) {
        m_udp = std::make_unique<TUDP>(m_executor.Executor());
        m_pack = std::make_unique<TPackUdp>(*m_udp, nullptr);
        m_pack->SetPort(0);
        hall = std::make_unique<THall>(*m_pack, *this, *this, *this, THallUrls{"", ""}, nullptr);
        EXPECT_TRUE(m_pack->SetActive(true));
    }
    // The room window goes first and the hall last, because the host calls BackToHall,
    // HallServerIP and HallServerPort dereference hall while the room window is alive.
    ~TRoadMain() override {
        room.reset();
        m_pack->SetActive(false);
        hall.reset();
    }

    // IHallHost.
    void PostHallMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        // Posting to this object rather than calling the hall directly delivers the message later
        // through event(), outside the caller's stack.
        PostWindowMessage(this, message, wParam, lParam);
    }
    QObject* HallWindow() override { return this; }
    void ShowHint(const std::string&) override {}
    void SetHintText(const std::string&) override {}
    void HideHint() override {}
    void ShowOnlineCount(uint16_t) override {}
    std::string TitleText() const override { return "Lumora"; }
    void SetTitle(const std::string& t) override { title = t; }
    void ShowFromTray() override {}
    bool Terminating() const override { return false; }
    // Builds one room window on the first entry and returns the same one on later entries; it runs
    // on the fixture's fake timers and clock, and its system messages are collected for the tests
    // to compare.
    IHallRoomWindow& PrepareRoomWindow() override {
        if (!room) {
            TFormBigRoomEnv env;
            env.host = this;
            env.timers = &m_timers;
            env.clock = &m_clock;
            env.makeServicePage = [this](QWidget*) -> IServicePage* { return &city; };
            env.showSysMessage = [this](const QString& t) {
                sysMessages.push_back(t.toStdString());
            };
            env.popupMenu = [](QMenu*, const QPoint&) {};
            room = std::make_unique<TFormBigRoom>(std::move(env));
        }
        return *room;
    }
    IHallRoomWindow* RoomWindow() override { return room.get(); }
    void RelabelRoom(uint32_t, const std::string&) override {}

    // IHallPrompts.
    bool AskYesNo(const std::string&) override { return true; }
    // Every price prompt is accepted and the room password is empty, so no entry stops at a
    // prompt.
    bool AskPrice(const std::string&) override { return true; }
    std::optional<std::string> AskRoomPassword() override { return std::string(); }
    void ShowMessage(const std::string& t) override { messages.push_back(t); }

    // IHallAccount.
    uint32_t UserID() const override { return kOwnId; }
    // Matches the digest that Account() stores at the room server, so the ticket and the login
    // both succeed.
    std::string PasswordMD5() const override { return MD5String(kPassword); }
    uint8_t DisableLoginRing() const override { return 0; }

    // IRoomHost.
    void AddCollection(uint32_t, const std::string&) override {}
    // Kept as "roomId label"; the kick test expects exactly one entry, "1002 音乐之声".
    void AddHistory(uint32_t roomId, const std::string& label) override {
        history.push_back(std::to_string(roomId) + " " + label);
    }
    void BackToHall() override { hall->BackToHall(); }
    void SetMoneyLabels(const QString&, const QString&) override {}
    uint32_t HallServerIP() const override { return hall->HallServerIP(); }
    uint16_t HallServerPort() const override { return hall->HallServerPort(); }

    std::unique_ptr<THall> hall;
    std::unique_ptr<TFormBigRoom> room;
    TFakeServicePage city;
    std::string title;
    std::vector<std::string> messages;
    std::vector<std::string> sysMessages;
    std::vector<std::string> history;

protected:
    // Only window-message events go to THall, and they are consumed; every other event keeps
    // QObject's handling.
    bool event(QEvent* e) override {
        if (e->type() == TWindowMessageEvent::EventType()) {
            const auto* m = static_cast<TWindowMessageEvent*>(e);
            hall->HandleWindowMessage(m->Message(), m->WParam(), m->LParam());
            return true;
        }
        return QObject::event(e);
    }

private:
    TFakeTimerSource& m_timers;
    ITickClock& m_clock;
    TQtExecutor m_executor;
    std::unique_ptr<TUDP> m_udp;
    std::unique_ptr<TPackUdp> m_pack;
};

// The second user: a connection of his own that keeps what the room sends him.
class TOtherUser {
public:
    // Login starts in the constructor and completes asynchronously, so callers pump until
    // LoggedIn(); every packet is stored raw, chat or not.
    explicit TOtherUser(uint16_t roomPort) {
        TVChatClient::TDeps deps;
        deps.uiExecutor = m_executor.Executor();
        deps.timer = QtRoomTimerFactory();
        client = std::make_unique<TVChatClient>(std::move(deps));
        client->OnPacket = [this](const uint8_t* data, size_t length) {
            received.emplace_back(data, data + length);
        };
        TLoginParam p;
        p.userId = static_cast<int32_t>(kOtherId);
        p.passwordDigest = MD5String(kPassword);
        p.serverIp = TFakeRoomServer::Loopback();
        p.serverPort = roomPort;
        client->RoomLogin(p);
    }
    // Parses the whole received list again on each call and drops packets that are not chats,
    // keeping the order of arrival.
    std::vector<TRoomChat> Chats() const {
        std::vector<TRoomChat> chats;
        for (const auto& m : received) {
            if (const auto chat = ParseRoomChat(m)) {
                chats.push_back(*chat);
            }
        }
        return chats;
    }

    TQtExecutor m_executor;
    std::unique_ptr<TVChatClient> client;
    std::vector<std::vector<uint8_t>> received;
};

// The pane's widget must be a TWebPane; its body HTML comes back through a callback, so this pumps
// until that callback fires and returns an empty string if the cast or the wait fails.
std::string PaneHtml(IRoomPane& pane) {
    auto* view = dynamic_cast<TWebPane*>(pane.Widget());
    EXPECT_NE(view, nullptr);
    if (view == nullptr) {
        return {};
    }
    std::string html;
    bool done = false;
    view->ReadBodyHtml([&](const QString& text) {
        html = text.toStdString();
        done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done; }));
    return html;
}

// Returns std::string::npos when `part` is absent, which the tests compare against.
size_t Find(const std::string& text, const std::string& part) {
    return text.find(part);
}

// Every account is in group 7, the group the permission table in SetUp lets kick.
TFakeRoomServer::TAccount Account(uint32_t id, const std::string& nick) {
    TFakeRoomServer::TAccount a;
    a.userId = id;
    a.digest = MD5String(kPassword);
    a.group = 7;
    a.nick = nick;
    return a;
}

class RoomRoadTest : public ::testing::Test {
protected:
    // Branding is loaded before any window exists; the second nick carries a tag so the tests can
    // check that it is escaped in HTML and kept raw in system messages. The hall server learns the
    // room server's port before TRoadMain is built and pointed at the hall server.
    void SetUp() override {
        BrandIndex = 0;
        LoadBrandingConfig(0);
        TFakeRoomServer::TRoom info;
        info.roomId = kRoomId;
        info.name = "音乐之声";
        room.SetRoom(info);
        room.AddAccount(Account(kOwnId, "小明"));
        room.AddAccount(Account(kOtherId, "小<b>红"));
        // Members of group 7 may kick each other (action 1).
        room.SetPermissionTable("7|7|64|64\r\n");
        hallServer.SetRoom(kRoomId, {TFakeRoomServer::Loopback(), room.Port(), 0, 0});
        main = std::make_unique<TRoadMain>(timers, clock);
        main->hall->SetHallServer(TFakeHallServer::Loopback(), hallServer.Port());
    }
    // TRoadMain is destroyed before the fixture's members, so the room window and the hall are
    // gone before the servers, clock and timers they use.
    void TearDown() override { main.reset(); }

    // From the hall into the room, as far as the lists.
    void Enter() {
        // Hall lookup, ticket and room login all happen on real sockets; only the login report
        // waits for the fake timer tick below.
        main->hall->EnterRoom(kRoomId);
        ASSERT_TRUE(PumpUntil([&] {
            return main->room && main->room->Connection() != nullptr &&
                   main->room->Connection()->LoggedIn();
        }));
        timers.Advance(100); // the login tick reports it to the hall
        ASSERT_TRUE(PumpUntil([&] { return main->room->isVisible(); }));
        ASSERT_TRUE(PumpUntil([&] {
            return main->room->findChild<TRoomUserList*>("lvUsers")->FindRow(kOwnId) >= 0;
        }));
    }

    TTempHome home;
    TFakeTimerSource timers;
    TSourceClock clock{timers};
    TFakeHallServer hallServer;
    TFakeRoomServer room;
    std::unique_ptr<TRoadMain> main;
};

TEST_F(RoomRoadTest, EnterChatBothWaysAndBeKicked) {
    Enter();
    TFormBigRoom& window = *main->room;
    // The title comes from the room name held by the fake room server.
    EXPECT_EQ(window.windowTitle().toStdString(), "音乐之声");
    EXPECT_EQ(main->hall->RoomID(), kRoomId);

    // He joins after we are in, so our list learns of him as a newcomer, and his own user-list
    // request is what lets his client find us.
    TOtherUser other(room.Port());
    auto* users = window.findChild<TRoomUserList*>("lvUsers");
    ASSERT_TRUE(PumpUntil([&] { return users->FindRow(kOtherId) >= 0; }));
    ASSERT_TRUE(PumpUntil([&] { return other.client->LoggedIn(); }));
    EXPECT_TRUE(other.client->RequestUserList());
    ASSERT_TRUE(PumpUntil([&] { return other.client->FindUser(kOwnId) != nullptr; }));

    // He speaks to everybody; we answer him.
    TChatFont font;
    // An empty result is taken as sent; the script tag in the text checks how the public pane
    // renders markup it receives.
    EXPECT_EQ(other.client->SendChat(0, "大家好<script>x()</script>", 1, 0, 0, font), "");
    auto* input = window.findChild<TRichTextEdit*>("reMsg");
    ASSERT_TRUE(PumpUntil([&] {
        return Find(PaneHtml(window.Pane(TRoomPaneId::Public)), "大家好") != std::string::npos;
    }));
    // "<3" checks that our own text is escaped in our pane, while he receives it raw after the
    // font name and a bar.
    input->setPlainText("你好 <3");
    window.SendChatText();
    ASSERT_TRUE(PumpUntil([&] {
        for (const TRoomChat& c : other.Chats()) {
            if (c.senderId == kOwnId && c.text == "宋体|你好 <3") {
                return true;
            }
        }
        return false;
    }));

    const std::string publicHtml = PaneHtml(window.Pane(TRoomPaneId::Public));
    // His arrival line, with his nick escaped, must come before his chat line; the script tags are
    // gone and only their inner text "x()" is left.
    const size_t arrival = Find(publicHtml, "小&lt;b&gt;红");
    const size_t line = Find(publicHtml, "大家好x()");
    EXPECT_NE(arrival, std::string::npos) << publicHtml;
    EXPECT_NE(line, std::string::npos) << publicHtml;
    EXPECT_LT(arrival, line);
    EXPECT_EQ(Find(publicHtml, "<script"), std::string::npos);
    EXPECT_EQ(Find(publicHtml, "<b>红"), std::string::npos);
    // Our reply to him is shown in the private pane, escaped.
    const std::string privateHtml = PaneHtml(window.Pane(TRoomPaneId::Private));
    EXPECT_NE(Find(privateHtml, "你好 &lt;3"), std::string::npos) << privateHtml;

    const QString shots = qEnvironmentVariable("ZEPHANE_SCREENSHOTS");
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        EXPECT_TRUE(window.grab().save(QDir(shots).filePath(QStringLiteral("room-road-chat.png"))));
    }

    // He puts us out of the room.
    EXPECT_TRUE(other.client->KickUser(kOwnId, 0));
    // The system message keeps his nick raw; the window drops its connection, hides, records one
    // history entry, and the hall later returns to room 0.
    ASSERT_TRUE(PumpUntil([&] { return !main->sysMessages.empty(); }));
    EXPECT_EQ(main->sysMessages, (std::vector<std::string>{"您已经被小<b>红(10002)请出房间"}));
    EXPECT_EQ(window.Connection(), nullptr);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(main->history, (std::vector<std::string>{"1002 音乐之声"}));
    ASSERT_TRUE(PumpUntil([&] { return main->hall->RoomID() == 0; }));
}

// Enter advances the timers 100 ms, and the next 300000 ms pass with no message; the handshake
// timeout fires within the following 5000 ms.
TEST_F(RoomRoadTest, SilentServerEndsTheStay) {
    // Silent from the start: a late answer to the keep-alive of the entry would otherwise move
    // the last activity past the time the test counts from.
    room.SetKeepAliveAnswers(false);
    Enter();
    timers.Advance(300000);
    // One event pass lets any work posted by the advance run before the check that nothing was
    // reported.
    QCoreApplication::processEvents();
    EXPECT_TRUE(main->sysMessages.empty());
    timers.Advance(5000);
    ASSERT_TRUE(PumpUntil([&] { return !main->sysMessages.empty(); }));
    EXPECT_EQ(main->sysMessages, (std::vector<std::string>{"您已经退出房间\r\n原因：握手超时。"}));
    EXPECT_EQ(main->room->Connection(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return main->hall->RoomID() == 0; }));
}

} // namespace

// Qt WebEngine needs shared OpenGL contexts set before QApplication is constructed; its sandbox
// and GPU use are turned off for headless runs.
int main(int argc, char** argv) {
    // Before Qt reads them: no saved state of the machine's user reaches the test.
    const TTestUserFolders userFolders;
    // A value already set is left alone; otherwise xcb is used when a display exists and offscreen
    // when none does.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    }
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
