/*
 * Drives the hall window, TKestrum_MainForm, through an injected environment. MainFormTest::Make
 * supplies a UDP endpoint, two service-page panes, a host resolver, prompts, the exit and network
 * dialogs and a quit callback, and a TFakeMessenger supplies the logged-in user. Tests show the
 * window, answer the hall server's name lookup by hand, and then feed link navigations, window
 * messages and injected hall or room datagrams. They read back what was sent, which pages the
 * panes opened, what the room window and messenger logged, and the label texts. SetUp writes skin
 * 0 and a hall server into ClientSetting.ini under a TTempHome and hooks message boxes, and
 * TearDown destroys the form before unhooking.
 */
#include "common/uByteStream.h"
#include "common/uIniFile.h"
#include "common/uProgramFolder.h"
#include "common/uSettingFiles.h"
#include "platform/uMessageBox.h"
#include "platform/uShellOpen.h"
#include "platform/uTrayIcon.h"
#include "support/qt/uFakeServicePage.h"
#include "support/uFakeHallServer.h"
#include "support/uFakeUdp.h"
#include "support/uTempHome.h"
#include "zephane/uBranding.h"
#include "zephane/uChatMain.h"
#include "zephane/uExit.h"
#include "zephane/uHallProtocol.h"
#include "zephane/uWindowMessages.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

constexpr uint32_t kHallIp = 0x0100000A; // 10.0.0.1
constexpr uint16_t kHallPort = 3100;
constexpr uint32_t kRoomIp = 0x0200000A; // 10.0.0.2
constexpr uint16_t kRoomPort = 9000;
// The same digest the messenger returns, so hall pages and room parameters that carry the password
// can be compared against it.
const std::string kDigest = "0123456789ABCDEF0123456789ABCDEF";

// The addresses a pane opened, as text.
Log Opened(const TFakeServicePage* pane) {
    Log out;
    for (const QUrl& url : pane->Opened()) {
        out.push_back(url.toString().toStdString());
    }
    return out;
}

class TFakeResolver final : public IHostResolver {
public:
    // Keeps the latest completion instead of calling it, so a test decides when, and with which
    // address, the lookup finishes. The names list records each lookup asked for.
    void Resolve(const QString& name, TDone done) override {
        names.push_back(name.toStdString());
        pending = std::move(done);
    }
    Log names;
    TDone pending;
};

class TFakeMessenger final : public IMessenger {
public:
    // Answers with a fixed user id of 10086, a ring flag of 1 and an experience flag of 1, and
    // logs each action the form asks for. A test may change level, group, digest and the header
    // values.
    uint32_t UserID() const override { return 10086; }
    std::string PasswordMD5() const override { return digest; }
    uint8_t DisableLoginRing() const override { return 1; }
    QWidget* Window() override { return &window; }
    QObject* MessageTarget() override { return &target; }
    void SetHallWindow(QObject* hall) override { hallWindow = hall; }
    void RunLogin() override { log.push_back("RunLogin"); }
    // The pictures are empty, and points, coins and user number are read from the fields at each
    // call, so a test's later edits appear on the next copy.
    TMessengerHeader Header() const override {
        return {QPixmap(), QPixmap(), points, coins, userNumber};
    }
    uint8_t ExperienceAccount() const override { return 1; }
    QDateTime ExpiryDate() const override { return QDateTime(QDate(2030, 1, 2), QTime(3, 4)); }
    int32_t UserLevel() const override { return level; }
    int32_t UserGroup() const override { return group; }
    void SetPasswordMD5(const std::string& d) override { log.push_back("Password " + d); }
    void OpenAVChat(uint32_t id) override { log.push_back("AVChat " + std::to_string(id)); }
    void ShowUserInfo(uint32_t id) override { log.push_back("UserInfo " + std::to_string(id)); }
    void RunUserSetting() override { log.push_back("UserSetting"); }

    // Collects the window messages passed on to the messenger.
    class TTarget final : public QObject {
    public:
        // Takes only window-message events and records each one as message, wParam and lParam in
        // decimal. Any other event goes on to QObject.
        bool event(QEvent* e) override {
            if (e->type() == TWindowMessageEvent::EventType()) {
                const auto* m = static_cast<TWindowMessageEvent*>(e);
                got.push_back(std::to_string(m->Message()) + " " + std::to_string(m->WParam()) +
                              " " + std::to_string(m->LParam()));
                return true;
            }
            return QObject::event(e);
        }
        Log got;
    };

    // The hall's own values, as the messenger's header holds them.
    QString points = "120";
    QString coins = "3500";
    QString userNumber = "10086";
    // The messenger's window. The first show is expected to reparent it into the hall's pnl8
    // panel.
    QWidget window;
    TTarget target;
    // Set through SetHallWindow. After the first show it should point at the form.
    QObject* hallWindow = nullptr;
    std::string digest = kDigest;
    int32_t level = 1;
    int32_t group = 3;
    Log log;
};

class TFakeRoom final : public IRoomWindow {
public:
    // Records what the hall asks of its room window. LeaveRoom posts WM_HALL_ROOM_RESULT with the
    // room id and 1 to the hall, the same result tests send for a failed login, so the hall
    // returns to its own state after the next pump.
    explicit TFakeRoom(QObject* hall)
        : m_hall(hall) {}
    void SetRoomParam(const TRoomParam& p) override {
        param = p;
        log.push_back("SetRoomParam " + std::to_string(p.RoomID));
    }
    void EnterRoom(bool flag) override {
        log.push_back(std::string("EnterRoom ") + (flag ? "1" : "0"));
    }
    void LeaveRoom() override {
        log.push_back("LeaveRoom");
        PostWindowMessage(m_hall, WM_HALL_ROOM_RESULT, param.RoomID, 1);
    }
    void RequestUsers() override {}
    void RequestGiftBanner() override {}
    void RequestMicOrder() override {}
    void Hide() override {}
    void ShowInFront() override { log.push_back("ShowInFront"); }
    std::string RoomName() const override { return "欢乐"; }
    uint32_t RoomNumber() const override { return param.RoomID; }
    void SetTitleText(const std::string& t) override { log.push_back("Title " + t); }
    void SetAccountExpiry(uint8_t e, const QDateTime& d) override {
        log.push_back("Expiry " + std::to_string(e) + " " + d.toString("yyyy-MM-dd").toStdString());
    }
    void SetDisableLoginRing(uint8_t d) override { log.push_back("Ring " + std::to_string(d)); }
    // A digest different from kDigest, so a password synced from the room can be told apart from
    // the hall's own.
    std::string ParamPasswordMD5() const override { return "FEDCBA9876543210FEDCBA9876543210"; }

    TRoomParam param;
    Log log;

private:
    QObject* m_hall;
};

class TFakePrompts final : public IHallPrompts {
public:
    // Each question is answered yes, the room password is empty, and every text is kept in asked
    // for later checks.
    bool AskYesNo(const std::string& t) override {
        asked.push_back(t);
        return true;
    }
    bool AskPrice(const std::string& t) override {
        asked.push_back(t);
        return true;
    }
    std::optional<std::string> AskRoomPassword() override { return std::string(); }
    void ShowMessage(const std::string& t) override { asked.push_back("Message " + t); }
    Log asked;
};

void Pump() {
    // Five rounds let a handled message that posts further messages settle before the test checks
    // the results.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        TIniFile setting(home / "Setting/ClientSetting.ini");
        // The file holds skin 0 while BrandIndex is set to 1 below, so the load with -1 has to
        // take branding 0 from the file.
        WriteSkin(setting, 0);
        TServerEntry server;
        server.hallServerIP = "hall.example";
        server.hallServerPort = "3100";
        WriteServerSetting(setting, server);
        ASSERT_TRUE(setting.Save());
        BrandIndex = 1;
        LoadBrandingConfig(-1);
        SetMessageBoxHook([this](const TMessageBoxRequest& r) {
            boxes.push_back(r.caption.toStdString() + ": " + r.text.toStdString());
            return TMsgResult::Ok;
        });
        // Reports that a tray exists, so hiding to the tray really hides the window. A test may
        // switch this off.
        TCoolTrayIcon::SetAvailableForTests(true);
    }
    void TearDown() override {
        // The form is destroyed first, while the box hook still points at this fixture.
        form.reset();
        SetMessageBoxHook(nullptr);
        TCoolTrayIcon::SetAvailableForTests(std::nullopt);
        BrandIndex = 1;
        LoadBrandingConfig(0);
    }

    void Make() {
        TMainFormEnv env;
        // The form calls this to make its hall endpoint. The raw pointer kept in udp stays valid
        // only while the form owns the endpoint.
        env.makeHallEndpoint = [this](TExecutor) -> std::unique_ptr<IUdpEndpoint> {
            auto endpoint = std::make_unique<TFakeUdp>();
            udp = endpoint.get();
            return endpoint;
        };
        // The first pane made becomes hallPane and the second becomes areaPane. The tests confirm
        // this order through the objectName values wbHall and wbDistricts.
        env.makePane = [this](QWidget* parent) -> IServicePage* {
            auto* pane = new TFakeServicePage(parent);
            (hallPane == nullptr ? hallPane : areaPane) = pane;
            return pane;
        };
        auto r = std::make_unique<TFakeResolver>();
        resolver = r.get();
        env.resolver = std::move(r);
        auto p = std::make_unique<TFakePrompts>();
        prompts = p.get();
        env.prompts = std::move(p);
        env.runExitDialog = [this](QWidget*) {
            log.push_back("exit dialog");
            // Returns whichever choice the test put in exitChoice.
            return exitChoice;
        };
        env.runSelectNet = [this](QWidget*) { log.push_back("select net"); };
        env.quit = [this] { log.push_back("quit"); };
        env.runResendThread = false;
        TClientParts parts;
        // withParts runs before makeRoomWindow is set, so a test can add entries but cannot
        // replace the room window.
        if (withParts) {
            withParts(parts);
        }
        parts.makeRoomWindow = [this](TKestrum_MainForm& hall) -> std::unique_ptr<IRoomWindow> {
            auto room = std::make_unique<TFakeRoom>(&hall);
            this->room = room.get();
            return room;
        };
        form = std::make_unique<TKestrum_MainForm>(std::move(parts), std::move(env));
        auto m = std::make_unique<TFakeMessenger>();
        messenger = m.get();
        // The messenger is handed over only after the form is built.
        form->SetMessenger(std::move(m));
    }

    // The first show, with the hall server's name answered.
    void ShowResolved(uint32_t ip = kHallIp) {
        form->show();
        // show() must have started a lookup. The assert stops the test before an empty completion
        // is called.
        ASSERT_TRUE(resolver->pending);
        resolver->pending(ip);
        Pump();
        // Drops what the show sent, so a later Sent() sees only what the test's own steps sent.
        udp->TakeSent();
    }

    // The hall messages sent, unwrapped from their reliable fragment, as "ip:port id".
    Log Sent() {
        Log out;
        for (const auto& d : udp->TakeSent()) {
            // Only datagrams of at least 20 bytes whose first 32-bit word is 0xFFFFFA00 are kept,
            // and the id is the word at byte 16. The address prints as its raw 32-bit value, so
            // kHallIp prints as 16777226, and an unresolved hall prints as 0.
            if (d.data.size() >= 20 && GetU32(d.data.data()) == 0xFFFFFA00u) {
                out.push_back(std::to_string(d.ip) + ":" + std::to_string(d.port) + " " +
                              std::to_string(GetU32(d.data.data() + 16)));
            }
        }
        return out;
    }

    // From a clicked room link to the room window's login.
    void ReachRoomWindow(uint32_t roomId) {
        // The hall's answer with the room address comes first, so the TicketAnswer then arrives
        // from the address the hall gave. Both are needed before the room window is made and told
        // to enter.
        udp->Inject(kHallIp, kHallPort,
                    TFakeHallServer::RoomAddress(roomId, {kRoomIp, kRoomPort, 0, 0}));
        udp->Inject(kRoomIp, kRoomPort, TFakeHallServer::TicketAnswer(0x11223344, "ok"));
        Pump();
    }

    void EnterViaLink(const QString& link, uint32_t roomId) {
        // A room link is taken by the hall pane's handler, which makes the form send id 2009 to
        // the hall. The pump lets that happen before the answers are injected.
        ASSERT_TRUE(form->wbHallBeforeNavigate2(link));
        Pump();
        ReachRoomWindow(roomId);
    }

    // A fresh program folder for each test. ClientSetting.ini, History.oskel and the emoticon
    // table are all kept under it.
    TTempHome home;
    std::unique_ptr<TKestrum_MainForm> form;
    TFakeUdp* udp = nullptr;
    // Fills further entries of the program block before the window is made.
    std::function<void(TClientParts&)> withParts;
    TFakeServicePage* hallPane = nullptr;
    TFakeServicePage* areaPane = nullptr;
    TFakeResolver* resolver = nullptr;
    TFakePrompts* prompts = nullptr;
    TFakeMessenger* messenger = nullptr;
    TFakeRoom* room = nullptr;
    // What the exit dialog returns. ChoiceNone keeps the window open.
    int exitChoice = TfrmExit::ChoiceNone;
    Log boxes;
    Log log;
};

const std::string kHall = std::to_string(kHallIp) + ":" + std::to_string(kHallPort);

} // namespace

TEST_F(MainFormTest, CreationOpensTheAreaPageAndTheHallConnection) {
    Make();
    // The hall pane only starts blank. Its room page waits for the first show and a resolved hall
    // address.
    EXPECT_EQ(Opened(hallPane), (Log{"about:blank"}));
    EXPECT_EQ(Opened(areaPane), (Log{"about:blank", "http://room.lumora.example/area.aspx"}));
    EXPECT_EQ(hallPane->objectName(), "wbHall");
    EXPECT_EQ(areaPane->objectName(), "wbDistricts");
    EXPECT_TRUE(udp->IsOpen());
    EXPECT_NE(PublicForm, nullptr);
    // The emoticon table was missing, so it was written.
    EXPECT_TRUE(std::filesystem::exists(home / "Emotion/emotion.ini"));
}

TEST_F(MainFormTest, CreationLoadsTheMediaEngineBeforeTheSharedResources) {
    QWidget* engineWindow = nullptr;
    withParts = [&](TClientParts& parts) {
        parts.loadAVEngine = [&](QWidget* window) {
            engineWindow = window;
            log.push_back(PublicForm == nullptr ? "engine" : "engine after PublicForm");
        };
        parts.makeAVSetting = [&](TPublicForm&) { log.push_back("AVSetting"); };
    };
    Make();
    // The engine is loaded while PublicForm is still null, and AVSetting comes after it. The form
    // itself is the engine's window.
    EXPECT_EQ(log, (Log{"engine", "AVSetting"}));
    EXPECT_EQ(engineWindow, form.get());
}

TEST_F(MainFormTest, FirstShowWaitsForTheHallAddressThenOpensTheHall) {
    Make();
    form->show();
    EXPECT_EQ(resolver->names, (Log{"hall.example"}));
    // Before the address is known only the refresh (to no address) has gone out.
    EXPECT_EQ(Sent(), (Log{"0:3100 2010"}));
    EXPECT_EQ(Opened(hallPane), (Log{"about:blank"}));
    EXPECT_FALSE(form->FirstShowDone());
    // Answering the lookup sends 3002 to the resolved hall and opens the hall page with the user
    // id and password digest in the query.
    resolver->pending(kHallIp);
    EXPECT_EQ(Sent(), (Log{kHall + " 3002"}));
    EXPECT_EQ(Opened(hallPane).back(),
              "http://room.lumora.example/index.aspx?UserName=10086&PWD=" + kDigest);
    EXPECT_TRUE(form->FirstShowDone());
    EXPECT_EQ(form->windowTitle(), "Lumora(大厅)");
    EXPECT_EQ(form->CoolTrayIcon1().Hint(), "Lumora-10086");
    EXPECT_EQ(form->findChild<QLabel*>("lblJinBi")->text(), "3500");
    EXPECT_EQ(form->findChild<QLabel*>("lblMyID")->text(), "10086");
    // The messenger's window now sits inside the hall's pnl8 panel, and the messenger knows the
    // form as its hall window.
    EXPECT_EQ(messenger->window.parentWidget(), form->findChild<QWidget*>("pnl8"));
    EXPECT_EQ(messenger->hallWindow, form.get());
    // A late answer after the wait changes nothing.
    form->HallResolveTimeout();
    EXPECT_TRUE(Sent().empty());
}

TEST_F(MainFormTest, HallNameThatNeverResolvesEndsTheWaitWithAddressZero) {
    Make();
    form->show();
    Sent();
    // With no answer, the timeout finishes the first show with address 0, and the answer that
    // comes later is ignored.
    form->HallResolveTimeout();
    EXPECT_EQ(Sent(), (Log{"0:3100 3002"}));
    EXPECT_EQ(form->Hall().HallServerIP(), 0u);
    EXPECT_TRUE(form->FirstShowDone());
    resolver->pending(kHallIp); // too late
    EXPECT_EQ(form->Hall().HallServerIP(), 0u);
}

TEST_F(MainFormTest, ConfiguredTitleReplacesTheBrandingTitleButNotTheTrayHint) {
    TIniFile setting(home / "Setting/ClientSetting.ini");
    // The configured title is written to ClientSetting.ini. The window title uses it, while the
    // tray hint keeps the branding title.
    WriteEncryptedIni(setting, "Title", "TitleName", "星光");
    ASSERT_TRUE(setting.Save());
    Make();
    ShowResolved();
    EXPECT_EQ(form->windowTitle(), "星光(大厅)");
    EXPECT_EQ(form->CoolTrayIcon1().Hint(), "Lumora-10086");
}

TEST_F(MainFormTest, HallLinks) {
    Make();
    ShowResolved();
    // A link whose host is a numeric room id, then '&' and a flag, is taken, and the trailing
    // slash is optional. The flag reaches EnterRoom as 1 or 0. The same pattern on another host,
    // or an id that is not numeric, is not taken and sends nothing.
    const struct {
        QString address;
        bool taken;
        std::string entered; // the room window's login, or "" when no room is entered
    } cases[] = {
        {"about:blank", false, ""},
        {"http://12345&1/", true, "EnterRoom 1"},
        {"http://12346&0/", true, "EnterRoom 0"},
        {"http://12347&1", true, "EnterRoom 1"},
        {"http://www.lumora.example/12345&1/", false, ""},
        {"http://room.lumora.example/rooms.aspx?areaid=2&level=1", false, ""},
        {"http://12x&1/", false, ""},
    };
    // Each taken row enters a new room id, starting at 12345, so room->param.RoomID can be matched
    // against the injected one.
    uint32_t roomId = 12345;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        EXPECT_EQ(hallPane->Navigate(c.address), c.taken);
        Pump();
        const Log sent = Sent();
        if (c.entered.empty()) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent, (Log{kHall + " 2009"}));
        ReachRoomWindow(roomId);
        ASSERT_NE(room, nullptr);
        EXPECT_EQ(room->log.back(), c.entered);
        EXPECT_EQ(room->param.RoomID, roomId);
        // The room window reports a failed login: back in the hall for the next row.
        form->HandleWindowMessage(WM_HALL_ROOM_RESULT, roomId, 1);
        // Drops what the return to the hall sent, so the next row's Sent() starts empty.
        Sent();
        ++roomId;
    }
}

TEST_F(MainFormTest, TaviqExchangeAndMessagePagesCarryTheUser) {
    Make();
    ShowResolved();
    // On the Taviq room host, the exchange and message pages reopen in the hall pane with UserID
    // appended, even while branding 0 is active.
    for (const char* page : {"/exchange.aspx", "/message.aspx"}) {
        const QString address = QString("http://room.taviq.example") + page;
        EXPECT_TRUE(form->wbHallBeforeNavigate2(address));
        Pump();
        EXPECT_EQ(Opened(hallPane).back(), address.toStdString() + "?UserID=10086");
    }
}

TEST_F(MainFormTest, AreaLinks) {
    Make();
    ShowResolved();
    // rooms.aspx with an areaid above 0 reopens in the hall pane with the user's id and level and
    // is kept as AreaID, while areaid 0 is taken and opens nothing. Links to other hosts open
    // unchanged in the hall pane. GetPara.aspx gets UserID and pwd for group 3, and the hall pane
    // shows a blank page for groups 6 and 0.
    const struct {
        QString address;
        int32_t group;
        bool taken;
        std::string hallOpens; // "" when the hall page stays
    } cases[] = {
        {"about:blank", 3, false, ""},
        {"http://room.lumora.example/area.aspx", 3, false, ""},
        {"http://room.lumora.example/rooms.aspx?areaid=7&x=1", 3, true,
         "http://room.lumora.example/rooms.aspx?areaid=7&userid=10086&level=1"},
        {"http://room.lumora.example/rooms.aspx?areaid=0", 3, true, ""},
        {"http://other.example/news.aspx", 3, true, "http://other.example/news.aspx"},
        {"http://room.taviq.example/GetPara.aspx", 3, true,
         "http://room.taviq.example/GetPara.aspx?UserID=10086&pwd=" + kDigest},
        {"http://room.taviq.example/GetPara.aspx", 6, true, "about:blank"},
        {"http://room.taviq.example/GetPara.aspx", 0, true, "about:blank"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        // The group is set before each navigation because the GetPara rows depend on it.
        messenger->group = c.group;
        // Clears earlier opens, so only this row's page is compared.
        hallPane->ClearOpened();
        EXPECT_EQ(areaPane->Navigate(c.address), c.taken);
        Pump();
        EXPECT_EQ(Opened(hallPane), c.hallOpens.empty() ? Log{} : Log{c.hallOpens});
    }
    // 7 comes from the only row with a non-zero areaid. The later areaid=0 row did not replace it.
    EXPECT_EQ(form->AreaID(), 7u);
}

TEST_F(MainFormTest, RoomListOfAnAreaShowsTheLevelOfTheUser) {
    Make();
    ShowResolved();
    messenger->level = 0;
    // The level is read from the messenger when the hall is navigated, so the 0 set just above
    // appears in the query.
    form->NavigateHall(4);
    EXPECT_EQ(Opened(hallPane).back(),
              "http://room.lumora.example/rooms.aspx?areaid=4&userid=10086&level=0");
}

TEST_F(MainFormTest, EnteredRoomIsRelabelledWhereItIsListed) {
    // History.oskel holds an entry for room 500 before the form is made.
    home.Write("Setting/History.oskel", "500=old\r\n");
    Make();
    ShowResolved();
    EnterViaLink("http://500&0/", 500);
    ASSERT_NE(room, nullptr);
    // Before entering, the hall sets the room's title, then the expiry with the experience flag,
    // and only then the parameters.
    EXPECT_EQ(room->log,
              (Log{"Title Lumora", "Expiry 1 2030-01-02", "SetRoomParam 500", "EnterRoom 0"}));
    // The password digest comes from the messenger, not from the room's own ParamPasswordMD5.
    EXPECT_EQ(room->param.PasswordMD5, kDigest);
    EXPECT_EQ(room->param.AreaUrl, "http://room.lumora.example/area.aspx");
    // A result of 0 makes room 500 current. The history entry is then rewritten with the room's
    // name and number in the file's byte encoding and shown in tvHistory, and no Collection.oskel
    // is created.
    form->HandleWindowMessage(WM_HALL_ROOM_RESULT, 500, 0);
    EXPECT_EQ(form->Hall().RoomID(), 500u);
    EXPECT_EQ(home.Read("Setting/History.oskel"), "500= - \xbb\xb6\xc0\xd6(500)\r\n");
    EXPECT_FALSE(std::filesystem::exists(home / "Setting/Collection.oskel"));
    auto* tree = form->findChild<QTreeWidget*>("tvHistory");
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), " - 欢乐(500)");
}

TEST_F(MainFormTest, WindowMessagesForTheMessengerAndTheRoom) {
    Make();
    ShowResolved();
    EnterViaLink("http://900&0/", 900);
    room->log.clear();
    // Invite, search and add-friend messages are passed on to the messenger unchanged. AV chat and
    // view-user messages call the messenger. Syncing the password copies the room's digest to the
    // messenger, and syncing the ring hands the messenger's flag of 1 to the room.
    const struct {
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
        Log messengerLog;
        Log forwarded;
        Log roomLog;
    } cases[] = {
        {WM_INVITE_FRIENDS, 900, 10086, {}, {"1528 900 10086"}, {}},
        {WM_OPEN_SEARCH, 5, 6, {}, {"1532 5 6"}, {}},
        {WM_ADD_FRIEND, 777, 10086, {}, {"2024 777 10086"}, {}},
        {WM_HALL_SET_POINTS, 1234, 0, {}, {}, {}}, // the room's points stay in the room
        {WM_HALL_AV_CHAT, 55, 0, {"AVChat 55"}, {}, {}},
        {WM_HALL_VIEW_USER, 66, 0, {"UserInfo 66"}, {}, {}},
        {WM_HALL_SYNC_PASSWORD, 0, 0, {"Password FEDCBA9876543210FEDCBA9876543210"}, {}, {}},
        {WM_HALL_SYNC_RING, 0, 0, {}, {}, {"Ring 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        messenger->log.clear();
        messenger->target.got.clear();
        room->log.clear();
        // The message is posted, not sent, so only the Pump below delivers it.
        PostWindowMessage(form.get(), c.message, c.wParam, c.lParam);
        Pump();
        EXPECT_EQ(messenger->log, c.messengerLog);
        EXPECT_EQ(messenger->target.got, c.forwarded);
        EXPECT_EQ(room->log, c.roomLog);
    }
}

TEST_F(MainFormTest, RefreshUserCopiesTheMessengerHeader) {
    Make();
    ShowResolved();
    // SetMoneyLabels writes the label directly, and WM_HALL_REFRESH_USER then copies the
    // messenger's header back over it.
    form->SetMoneyLabels("1", "2");
    EXPECT_EQ(form->findChild<QLabel*>("lblJinBi")->text(), "1");
    PostWindowMessage(form.get(), WM_HALL_REFRESH_USER);
    Pump();
    EXPECT_EQ(form->findChild<QLabel*>("lblJinBi")->text(), "3500");
    EXPECT_EQ(form->findChild<QLabel*>("lblUserTick")->text(), "120");
}

// In a room the header follows the room's account; back in the hall it shows the hall's own
// values again, and the room's points never land among them.
TEST_F(MainFormTest, TheHeaderShowsTheHallsOwnValuesAfterARoom) {
    Make();
    ShowResolved();
    EnterViaLink("http://900&0/", 900);
    form->HandleWindowMessage(WM_HALL_ROOM_RESULT, 900, 0);
    ASSERT_EQ(form->Hall().RoomID(), 900u);
    const auto* coins = form->findChild<QLabel*>("lblJinBi");
    const auto* points = form->findChild<QLabel*>("lblUserTick");
    // The room's account values, as the room window reports them.
    form->SetMoneyLabels("100000", "4900");
    PostWindowMessage(form.get(), WM_HALL_SET_POINTS, 4900);
    Pump();
    EXPECT_EQ(coins->text(), "100000");
    EXPECT_EQ(points->text(), "4900");
    form->close(); // leaves the room
    // Delivers the result that LeaveRoom posted. After that the labels should be refilled from the
    // messenger's header.
    Pump();
    ASSERT_EQ(form->Hall().RoomID(), 0u);
    EXPECT_EQ(coins->text(), "3500");
    EXPECT_EQ(points->text(), "120");
    // And so after the messenger's next refresh.
    PostWindowMessage(form.get(), WM_HALL_REFRESH_USER);
    Pump();
    EXPECT_EQ(coins->text(), "3500");
    EXPECT_EQ(points->text(), "120");
}

// The gaps between 金币, its value, 积分 and its value stay as they are whatever the length of
// the nick above them.
TEST_F(MainFormTest, TheHeaderGapsStayWithALongNick) {
    Make();
    const auto gaps = [this](const QString& nick) {
        messenger->userNumber = nick;
        form->CopyUserInfo();
        Pump();
        const auto* coinsCaption = form->findChild<QLabel*>("lblJinBiCaption");
        const auto* coins = form->findChild<QLabel*>("lblJinBi");
        const auto* pointsCaption = form->findChild<QLabel*>("lblUserTickCaption");
        // Positions are taken relative to the coin caption, so the whole row may move, but a
        // longer nick must not widen the gaps.
        return std::vector<int>{coins->x() - coinsCaption->x(),
                                pointsCaption->x() - coinsCaption->x()};
    };
    ShowResolved();
    const std::vector<int> shortNick = gaps("小明(10086)");
    EXPECT_EQ(gaps("一个很长很长很长很长很长很长的昵称(10086)"), shortNick);
}

TEST_F(MainFormTest, ClosingInTheHallAsksTheExitDialog) {
    const struct {
        int choice;
        bool closes;
        Log messengerLog;
        Log log;
    } cases[] = {
        // Exiting ends the program even while another window (a chat) stays open.
        {TfrmExit::ChoiceExit, true, {}, {"exit dialog", "quit"}},
        {TfrmExit::ChoiceChangeUser, false, {"RunLogin"}, {"exit dialog"}},
        {TfrmExit::ChoiceNone, false, {}, {"exit dialog"}},
    };
    // Each row builds its own form, since the exit choice can end the previous one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        Make();
        ShowResolved();
        // SkinData2 is switched on so that a later check can show it stays on unless the window
        // really closes.
        form->SkinData2().SetActive(true);
        exitChoice = c.choice;
        log.clear();
        form->close();
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(form->isVisible(), !c.closes);
        EXPECT_EQ(form->Terminating(), c.closes);
        EXPECT_EQ(form->SkinData2().Active(), !c.closes);
        EXPECT_EQ(messenger->log, c.messengerLog);
        form.reset();
        // Make fills whichever pane slot is empty, so both slots are cleared before the next row's
        // form makes its panes.
        hallPane = areaPane = nullptr;
    }
}

TEST_F(MainFormTest, ClosingInARoomLeavesTheRoomAndKeepsTheHall) {
    Make();
    ShowResolved();
    EnterViaLink("http://42&0/", 42);
    form->HandleWindowMessage(WM_HALL_ROOM_RESULT, 42, 0);
    ASSERT_EQ(form->Hall().RoomID(), 42u);
    form->close();
    Pump();
    // Closing while in a room asks nothing. The room is left and the title returns to the hall's.
    EXPECT_TRUE(log.empty()); // no exit dialog
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->Hall().RoomID(), 0u);
    EXPECT_EQ(room->log.back(), "LeaveRoom");
    EXPECT_EQ(form->windowTitle(), "Lumora(大厅)");
}

TEST_F(MainFormTest, MinimisingHidesToTheTrayOnlyWhereThereIsOne) {
    Make();
    ShowResolved();
    // Without a tray, hiding only minimises the window. With a tray, the window hides and a tray
    // double click shows it again.
    TCoolTrayIcon::SetAvailableForTests(false);
    form->HideToTray();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isMinimized());
    form->ShowFromTray();
    EXPECT_FALSE(form->isMinimized());
    TCoolTrayIcon::SetAvailableForTests(true);
    form->HideToTray();
    EXPECT_FALSE(form->isVisible());
    form->TrayDoubleClick();
    EXPECT_TRUE(form->isVisible());
}

// The tray shows the program's "dorsel.ico": the picture of the online state that the
// messenger's state list shows (its cells are drawn on the masked colour magenta).
TEST_F(MainFormTest, TheTrayShowsTheOnlineStatePicture) {
    const std::filesystem::path program(Z_PROGRAM_DIR);
    // dorsel.ico is copied from the program folder of the build into the test home, so the form
    // loads it from there.
    std::filesystem::copy_file(program / "dorsel.ico", home / "dorsel.ico");
    Make();
    ShowResolved();
    const QImage tray = form->CoolTrayIcon1().Icon().pixmap(16, 16).toImage().convertToFormat(
        QImage::Format_ARGB32);
    const QImage states(QString::fromStdString((program / "IM/images/IconList.bmp").string()));
    ASSERT_EQ(tray.size(), QSize(16, 16));
    ASSERT_GE(states.width(), 16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const QRgb t = tray.pixel(x, y);
            const QRgb cell = states.pixel(x, y);
            // Blends a tray pixel over magenta by its alpha. For example, a fully transparent
            // pixel gives 255,0,255, the masked background of the cell. The tolerance of 3 allows
            // for rounding.
            const auto onMagenta = [&](int channel, int magenta) {
                return (channel * qAlpha(t) + magenta * (255 - qAlpha(t))) / 255;
            };
            EXPECT_NEAR(onMagenta(qRed(t), 255), qRed(cell), 3);
            EXPECT_NEAR(onMagenta(qGreen(t), 0), qGreen(cell), 3);
            EXPECT_NEAR(onMagenta(qBlue(t), 255), qBlue(cell), 3);
        }
    }
}

TEST_F(MainFormTest, SkinBoxFollowsTheBrandingAndWritesTheChoice) {
    Make();
    ShowResolved();
    auto* box = form->findChild<QComboBox*>("cbSkin");
    EXPECT_FALSE(box->isHidden());
    // Branding 0 shows the skin box, starting on its own entry.
    EXPECT_EQ(box->currentText(), "粉色皮肤");
    // Choosing the blue skin writes Skin=2 to ClientSetting.ini and shows a box asking the user to
    // log in again.
    form->cbSkinSelect(box->findText("蓝色皮肤"));
    EXPECT_EQ(TIniFile(home / "Setting/ClientSetting.ini").ReadInteger("Skin", "Skin", -1), 2);
    EXPECT_EQ(boxes, (Log{"提示信息: 修改成功，请退出系统重新登录。"}));
}

TEST_F(MainFormTest, TaviqHasNoSkinBox) {
    TIniFile setting(home / "Setting/ClientSetting.ini");
    WriteSkin(setting, 1);
    ASSERT_TRUE(setting.Save());
    // Reloaded because SetUp already loaded branding 0 from the file.
    LoadBrandingConfig(-1);
    Make();
    ShowResolved();
    EXPECT_TRUE(form->findChild<QComboBox*>("cbSkin")->isHidden());
    EXPECT_EQ(form->windowTitle(), "Taviq(大厅)");
    EXPECT_EQ(form->CoolTrayIcon1().Hint(), "Taviq-10086");
}

TEST_F(MainFormTest, DirectEntryAndButtons) {
    Make();
    ShowResolved();
    auto* edit = form->findChild<QLineEdit*>("edtRoomID");
    // A room id of 0, a non-numeric id and an empty id each send nothing.
    for (const char* text : {"0", "abc", ""}) {
        edit->setText(text);
        form->btnDirectEnterClick();
    }
    EXPECT_TRUE(Sent().empty());
    edit->setText("8001");
    form->btnDirectEnterClick();
    EXPECT_EQ(Sent(), (Log{kHall + " 2009"}));
    form->btnSearchClick();
    EXPECT_EQ(log, (Log{"select net"}));
    form->imgMyFaceClick();
    EXPECT_EQ(messenger->log, (Log{"UserSetting"}));
    // The hall home button sends 2010 to the hall and reopens the area page in the area pane.
    form->btnHallHomeClick();
    EXPECT_EQ(Sent(), (Log{kHall + " 2010"}));
    EXPECT_EQ(Opened(areaPane).back(), "http://room.lumora.example/area.aspx");
}

// 网站首页 and 帮助 open their pages in the desktop browser; without one a box gives the address.
TEST_F(MainFormTest, WebHomeAndHelpSayWhenNoBrowserCanBeStarted) {
    Make();
    ShowResolved();
    const struct {
        void (TKestrum_MainForm::*click)();
        bool browserStarts;
        Log boxes;
    } cases[] = {
        {&TKestrum_MainForm::btnWebHomeClick, true, {}},
        {&TKestrum_MainForm::btnHelpClick, true, {}},
        {&TKestrum_MainForm::btnWebHomeClick,
         false,
         {"提示信息: 无法打开网页，请复制以下地址到浏览器中打开：\n"
          "http://www.lumora.example/index.aspx"}},
        {&TKestrum_MainForm::btnHelpClick,
         false,
         {"提示信息: 无法打开网页，请复制以下地址到浏览器中打开：\n"
          "http://www.lumora.example/userhelp.aspx"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.boxes.empty() ? "a browser starts" : c.boxes[0]);
        Log opened;
        // The hook records each address and reports whether a browser started. The form calls it
        // once in both cases, and shows a box with the address only when the browser does not
        // start.
        SetShellOpenHook([&](const QUrl& url) { opened.push_back(url.toString().toStdString()); },
                         c.browserStarts);
        boxes.clear();
        (form.get()->*c.click)();
        EXPECT_EQ(opened.size(), 1u);
        EXPECT_EQ(boxes, c.boxes);
    }
    // Clears the hook so later tests open nothing through it.
    SetShellOpenHook(nullptr);
}

TEST_F(MainFormTest, TheMaximisedWindowFillsTheWorkAreaWhateverItsPictures) {
    // The skin's banner is wider than the rest of the header leaves.
    QImage banner(900, 64, QImage::Format_RGB32);
    // A 900-pixel banner at the skin's header picture path is wider than the header leaves room
    // for. The maximised window must still fit within the available geometry and match it exactly.
    banner.fill(Qt::magenta);
    // The path is built from the loaded SkinPath, so the form finds this banner as its skin
    // picture.
    const std::filesystem::path file = ProgramPath(SkinPath + "Hall\\imgkuang_03.jpg");
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(banner.save(QString::fromStdString(file.string()), "JPG"));
    Make();
    ShowResolved();
    const QRect area = form->screen()->availableGeometry();
    EXPECT_LE(form->minimumSizeHint().width(), area.width());
    EXPECT_EQ(form->frameGeometry(), area);
    EXPECT_TRUE(form->isMaximized());
}

TEST_F(MainFormTest, TheHintPanelGrowsWithItsText) {
    Make();
    ShowResolved();
    form->ShowHint("正在创建房间.....");
    form->SetHintText("正在进入房间，获取房间信息.....");
    Pump();
    const auto* label = form->findChild<QLabel*>("lblLoginHint");
    const auto* panel = form->findChild<QWidget*>("pnlLoginHint");
    // The label is at least as wide as its size hint, so the longer text is not cut, and it stays
    // inside the panel.
    EXPECT_GE(label->width(), label->sizeHint().width());
    EXPECT_TRUE(panel->rect().contains(label->geometry()));
    // Still in the middle of the window.
    EXPECT_LE(std::abs(panel->geometry().center().x() - form->centralWidget()->rect().center().x()),
              1);
}
