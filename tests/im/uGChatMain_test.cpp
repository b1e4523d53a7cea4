/*
 * Tests the messenger main window TIM_MainForm end to end against TFakeIMServer over loopback.
 * TIMLoopback supplies the server, the home folder, the UI executor, the timers and PumpUntil.
 * Every outside effect is routed through the deps built in Make, so each test can create a window,
 * log in through the scripted dialog and then assert on plain vectors: message boxes, input boxes,
 * quits, new or closed copies, popups, chat and info windows, and the messages posted to the hall
 * window. Time moves only through Advance, which steps the fake clock and the fake timers
 * together. Pump runs Qt events and deferred deletes until a condition holds.
 */
#include "av/uAVSetting.h"
#include "common/uByteStream.h"
#include "common/uIniFile.h"
#include "common/uMd5.h"
#include "common/uProgramFolder.h"
#include "common/uSettingFiles.h"
#include "im/uAddFriendValidateForm.h"
#include "im/uChatPublicForm.h"
#include "im/uClientLoopback.h"
#include "im/uFriendList.h"
#include "im/uGChatMain.h"
#include "im/uRoomInvite.h"
#include "im/uRoomInviteNotify.h"
#include "im/uScriptedLogin.h"
#include "im/uSysMessageForm.h"
#include "im/uZuuItemList.h"
#include "im/wnChargeTip.h"
#include "platform/uMessageBox.h"
#include "platform/uProcessMessage.h"
#include "support/uFakeClock.h"
#include "zephane/uLoginForm.h"
#include "zephane/uWindowMessages.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

// The messenger main window on the fake chat server over loopback: each end of the login loop,
// the saved logins, the timers on a clock moved by hand, the window messages, and the actions of
// the menus. The login dialog is scripted.

namespace {

constexpr const char* kPassword = "secret";
constexpr uint32_t kMe = 1001;
// Groups of the own user: friends and the custom group 20.
constexpr const char* kSetting = "UG=0|我的好友|20|同事|\r\nUG0=1002|1003|\r\nUG20=1004|\r\n";

// The main window as the messenger sees it: it records the window messages it gets.
class THallRecorder : public QObject {
public:
    // Consumes only window-message events, recording each one's message and wParam; every other
    // event goes on to QObject.
    bool event(QEvent* e) override {
        if (e->type() == TWindowMessageEvent::EventType()) {
            const auto* m = static_cast<TWindowMessageEvent*>(e);
            messages.push_back({m->Message(), m->WParam()});
            return true;
        }
        return QObject::event(e);
    }
    size_t Count(uint32_t message) const {
        return static_cast<size_t>(std::count_if(
            messages.begin(), messages.end(), [&](const auto& m) { return m.first == message; }));
    }
    std::vector<std::pair<uint32_t, uintptr_t>> messages;
};

// Every account shares the digest of kPassword. The face index is the last digit of the id.
// UserTick 12 and UserMoney 34 later appear in the header as points and coins. A validateType of 2
// is given only to 1005, the user who refuses every add.
TFakeIMServer::TAccount UserAccount(uint32_t id, const std::string& nick,
                                    std::vector<uint32_t> friends = {}, int validateType = 1) {
    TFakeIMServer::TAccount a;
    a.userId = id;
    a.digest = MD5String(kPassword);
    a.detail = "NickName=" + nick + "\r\nFaceIndex=" + std::to_string(id % 10) +
               "\r\nValidateType=" + std::to_string(validateType) +
               "\r\nUserTick=12\r\nUserMoney=34\r\n";
    a.friends = std::move(friends);
    return a;
}

// Despite the name, it scans every widget and not just top-level ones; qobject_cast keeps those of
// type T.
template <class T> std::vector<T*> TopLevel() {
    std::vector<T*> out;
    for (QWidget* w : QApplication::allWidgets()) {
        if (auto* t = qobject_cast<T*>(w)) {
            out.push_back(t);
        }
    }
    return out;
}

class IMMainFormTest : public ::testing::Test, public TIMLoopback {
protected:
    IMMainFormTest() {
        // Records "caption|text" for each box. Yes/No boxes are answered from answerYes; any other
        // box gets Ok.
        SetMessageBoxHook([this](const TMessageBoxRequest& r) {
            boxes.push_back((r.caption + "|" + r.text).toStdString());
            if (r.buttons == TMsgButtons::YesNo) {
                return answerYes ? TMsgResult::Yes : TMsgResult::No;
            }
            return TMsgResult::Ok;
        });
        TFakeIMServer::TAccount me = UserAccount(kMe, "我", {1002, 1003, 1004});
        me.setting = kSetting;
        server.AddAccount(me);
        server.AddAccount(UserAccount(1002, "Bea", {kMe}));
        server.AddAccount(UserAccount(1003, "Cy", {kMe}));
        server.AddAccount(UserAccount(1004, "Di", {kMe}));
        server.AddAccount(UserAccount(1005, "Ed", {}, 2));
        // Only 1002 starts online; the other friends show as offline rows.
        server.SetResident(1002, kIMStateOnline);
        // The program folder's head pictures.
        std::filesystem::copy(
            (QCoreApplication::applicationDirPath() + "/../../program/face").toStdString(),
            home.Path() / "face");
    }
    // The window is destroyed before the hook is cleared, so any box shown while the window closes
    // still reaches the recording lambda.
    ~IMMainFormTest() override {
        window.reset();
        SetMessageBoxHook(nullptr);
    }

    // Builds a fresh window each time it is called. The looping tests reset the window and call
    // Make again for every case.
    TIM_MainForm& Make(QStringList arguments = {}, qint64 ownProcessId = 0) {
        TIMMainFormDeps deps;
        deps.uiExecutor = ui.Executor();
        deps.timers = &timers;
        deps.clock = &clock;
        // The wall-clock time is fixed at `now`, measured in days. Account expiries in the
        // reminder test are set as `now` plus a number of days.
        deps.now = [this] { return now; };
        deps.log = [this](std::string_view line) { log.emplace_back(line); };
        deps.loginDialog = &dialog;
        deps.arguments = std::move(arguments);
        deps.ownProcessId = ownProcessId;
        deps.quit = [this] { ++quits; };
        deps.startNewCopy = [this](const QStringList& a) { newCopies.push_back(a); };
        deps.closeOldCopy = [this](qint64 id) { closedOld.push_back(id); };
        deps.showChargeTip = [this](TfmChargeTip& tip) { tipDays.push_back(tip.DaysText()); };
        deps.inputBox = [this](const QString& caption, const QString&,
                               const QString& text) -> std::optional<QString> {
            inputs.push_back((caption + "|" + text).toStdString());
            // Returns `input`; an empty optional acts as a cancelled input box.
            return input;
        };
        deps.showSysMessage = [this](const QString& text) {
            notices.push_back(text.toStdString());
        };
        deps.popupMenu = [this](QMenu& menu) { popups.push_back(menu.objectName()); };
        deps.makeAVSetting = makeAVSetting;
        // Each chat window is a recording form added to the client's form manager, so it receives
        // the client's broadcasts as a real window would.
        deps.windows.chatForm = [this](TClient& client, uint32_t peer) -> IClientForm* {
            auto& form = chatForms.emplace_back(
                std::make_unique<TRecordingForm>(TFormKind::NormalChat, peer));
            client.FormMng().AddForm(form.get());
            return form.get();
        };
        deps.windows.startAVChat = [this](IClientForm& form) { avCalls.push_back(form.PeerId()); };
        deps.windows.userInfoForm = [this](TClient&, uint32_t user) -> IClientForm* {
            infoShown.push_back(user);
            return nullptr;
        };
        deps.windows.chatHistoryForm = [this](TClient&, uint32_t user) -> IClientForm* {
            historyShown.push_back(user);
            return nullptr;
        };
        window = std::make_unique<TIM_MainForm>(std::move(deps));
        window->SetHallWindow(&hall);
        window->resize(230, 500);
        return *window;
    }

    // Runs the event loop and the connection's hand-overs until `done`.
    template <class F> bool Pump(F done) {
        return PumpUntil([&] {
            QCoreApplication::processEvents();
            // Deferred deletes are flushed too, so windows closed with deleteLater are gone before
            // `done` is checked.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return done();
        });
    }

    // One login round with the dialog answered; the outcome once the round has ended.
    std::optional<TLoginOutcome> Login(uint32_t user = kMe, const QString& password = kPassword,
                                       const std::function<void()>& whileWaiting = {}) {
        std::optional<TLoginOutcome> outcome;
        // RunLogin reports the outcome through the callback, and the scripted dialog must already
        // be showing when it returns.
        window->RunLogin([&outcome](TLoginOutcome o) { outcome = o; });
        EXPECT_TRUE(dialog.Showing());
        dialog.Answer(user, password);
        if (whileWaiting) {
            whileWaiting();
        }
        // Pumps until the callback has fired, so the returned optional is empty only if the wait
        // failed.
        EXPECT_TRUE(Pump([&] { return outcome.has_value(); }));
        return outcome;
    }

    // Online with the groups and the friends' information in place.
    void LoginOnline() {
        ASSERT_EQ(Login(), TLoginOutcome::Online);
        // An online outcome comes before the friends' information; waiting for Di's nick on row
        // 1004 means the rows are complete.
        ASSERT_TRUE(
            Pump([&] { return Row(1004) != nullptr && Row(1004)->Label1()->Text() == "Di"; }));
    }

    TZuuItem* Row(uint32_t user) const { return window->FriendControl().FindItem(user); }
    std::vector<std::string> Rows(int group) const {
        std::vector<std::string> out;
        if (const auto* entry = window->FriendControl().FindGroup(group)) {
            for (int i = 0; i < entry->list->Count(); ++i) {
                const TZuuItem* row = entry->list->GetItem(i);
                out.push_back(row->Label1()->Text().toStdString() + "/" +
                              std::to_string(row->OnlineState()));
            }
        }
        return out;
    }
    // The window's timers and ticks move together.
    void Advance(uint32_t ms) {
        clock.Advance(ms);
        timers.Advance(ms);
    }
    // Reads the saved-logins file as raw bytes, so a test can search it for the digest text.
    std::string UsersFile() const {
        std::ifstream in(home.Path() / "IM" / "Users.oskel", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    QLabel* Label(const char* name) const { return window->findChild<QLabel*>(name); }
    // Sets a group header as the menu source and then opens the group popup, as a right click on
    // that header would.
    void OpenGroupMenu(int groupId) {
        window->FriendControl().SetMenuSource(window->FriendControl().FindGroup(groupId)->header);
        window->ppGroupPopup();
    }

    TScriptedLogin dialog;
    THallRecorder hall;
    TFakeClock clock{50000};
    TDateTime now = 45000.5;
    std::vector<std::string> log;
    std::vector<std::string> boxes;
    bool answerYes = false;
    int quits = 0;
    std::vector<QStringList> newCopies;
    std::vector<qint64> closedOld;
    std::vector<QString> tipDays;
    std::vector<std::string> inputs;
    std::optional<QString> input;
    std::vector<std::string> notices;
    std::vector<QString> popups;
    std::vector<std::unique_ptr<TRecordingForm>> chatForms;
    std::vector<uint32_t> avCalls;
    std::vector<uint32_t> infoShown;
    std::vector<uint32_t> historyShown;
    // Left empty unless a test sets it; it is handed to the window as the media device factory.
    std::function<void(TChatPublicForm&)> makeAVSetting;
    std::unique_ptr<TIM_MainForm> window;
};

} // namespace

namespace {

// The media layer's device object (without an engine it offers nothing); it says when it is freed.
class TFreedAVSetting final : public TAVSetting {
public:
    // Holds a reference to the test's flag and sets it in the destructor, so a test can see
    // exactly when the shared resources free the device.
    explicit TFreedAVSetting(bool& freed)
        : m_freed(freed) {}
    ~TFreedAVSetting() { m_freed = true; }

private:
    bool& m_freed;
};

} // namespace

// ---- the login loop ----

TEST_F(IMMainFormTest, AnOnlineLoginShowsTheListSavesTheLoginAndClosesTheOldCopy) {
    Make({"4242"});
    // The first argument is taken as the process id of a previous copy.
    EXPECT_EQ(window->PreviousCopy(), 4242);
    LoginOnline();
    EXPECT_EQ(dialog.regPort, 10000); // the data store's registration server
    // The previous copy is closed only after the login has come online.
    EXPECT_EQ(closedOld, (std::vector<qint64>{4242}));
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Rows(kGroupFriends), (std::vector<std::string>{"Bea/0", "Cy/3"}));
    EXPECT_EQ(Rows(20), (std::vector<std::string>{"Di/3"}));
    // The own header and the account fields the main window reads.
    const TMessengerHeader header = window->Header();
    EXPECT_EQ(header.userNumber, "我(1001)");
    EXPECT_EQ(header.points, "12");
    EXPECT_EQ(header.coins, "34");
    EXPECT_FALSE(header.face.isNull());
    EXPECT_EQ(window->UserID(), kMe);
    EXPECT_EQ(window->PasswordMD5(), MD5String(kPassword));
    EXPECT_GE(hall.Count(WM_HALL_REFRESH_USER), 1u);
    // The login is saved as a hash of the digest, never the digest.
    EXPECT_TRUE(window->SavedLogins().Matches(kMe, MD5String(kPassword)));
    // The raw file must not contain the digest text anywhere.
    EXPECT_EQ(UsersFile().find(MD5String(kPassword)), std::string::npos);
}

TEST_F(IMMainFormTest, TheSharedResourcesHoldTheMediaDeviceAndAfterTheLoginTheEmoticons) {
    bool freed = false;
    makeAVSetting = [&freed](TChatPublicForm& resources) {
        resources.SetAVSetting(std::make_unique<TFreedAVSetting>(freed));
    };
    Make();
    ASSERT_NE(ChatPublicForm(), nullptr);
    EXPECT_NE(ChatPublicForm()->AVSetting(), nullptr);
    // The emoticon table stays empty until a login has written it.
    EXPECT_TRUE(ChatPublicForm()->EmotionRes().emotions.empty());

    LoginOnline();
    const TEmotionRes& emotions = ChatPublicForm()->EmotionRes();
    ASSERT_EQ(emotions.emotions.size(), 90u); // the table the login wrote
    EXPECT_EQ(emotions.emotions[5].key, "[5]");
    EXPECT_EQ(emotions.emotions[5].File, "5.gif");
    EXPECT_EQ(emotions.folder, QString::fromStdString((home.Path() / "Emotion").string()) + "/");
    // The media device lives as long as the window; destroying the window frees it.
    EXPECT_FALSE(freed);
    window.reset();
    EXPECT_TRUE(freed);
}

TEST_F(IMMainFormTest, EndsThatQuitTheProgram) {
    enum class TAct { CloseDialog, WaitOut, Cancel, WrongPassword, SavedButOtherPassword };
    const struct {
        const char* name;
        TAct act;
        const char* box;
        bool newCopy;
    } cases[] = {
        {"dialog closed", TAct::CloseDialog, nullptr, false},
        {"no answer in time", TAct::WaitOut,
         "提示|登陆超时，请检查网络是否正常连接，可尝试用其他线路登录!", false},
        {"refused", TAct::WrongPassword, "提示|登陆失败，请检查号码和密码是否正确!", true},
        {"cancelled without a saved login", TAct::Cancel, nullptr, false},
        {"cancelled with another password than the saved one", TAct::SavedButOtherPassword, nullptr,
         false},
    };
    // Each case creates its own window, then destroys it and deletes the saved-logins file, so no
    // case starts with a login saved by an earlier one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        quits = 0;
        boxes.clear();
        newCopies.clear();
        if (c.act == TAct::SavedButOtherPassword) {
            // A saved digest that differs from the typed password means a cancel cannot fall back
            // to going offline.
            ASSERT_TRUE(window->SavedLogins().Save(kMe, MD5String("another")));
        }
        std::optional<TLoginOutcome> outcome;
        window->RunLogin([&outcome](TLoginOutcome o) { outcome = o; });
        switch (c.act) {
            case TAct::CloseDialog:
                dialog.Close();
                break;
            case TAct::WaitOut:
                server.SetSilent(true);
                dialog.Answer(kMe, kPassword);
                // One millisecond short of kLoginWaitMs there is still no outcome; the final
                // millisecond ends the round.
                Advance(kLoginWaitMs - 1);
                EXPECT_FALSE(outcome.has_value());
                Advance(1);
                break;
            case TAct::WrongPassword:
                dialog.Answer(kMe, "wrong");
                break;
            case TAct::Cancel:
            case TAct::SavedButOtherPassword:
                server.SetSilent(true);
                dialog.Answer(kMe, kPassword);
                EXPECT_TRUE(window->LoginPanelVisible());
                // The action name is used exactly as the window registers it.
                window->Action("acCacelLoging")->trigger();
                break;
        }
        ASSERT_TRUE(Pump([&] { return outcome.has_value(); }));
        EXPECT_EQ(outcome, TLoginOutcome::Quit);
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(boxes,
                  c.box != nullptr ? std::vector<std::string>{c.box} : std::vector<std::string>{});
        if (c.newCopy) {
            // The new copy gets this copy's process id, to close it after its own login.
            EXPECT_EQ(newCopies, (std::vector<QStringList>{
                                     {QString::number(QCoreApplication::applicationPid())}}));
        } else {
            EXPECT_TRUE(newCopies.empty());
        }
        window.reset();
        server.SetSilent(false);
        std::filesystem::remove(home.Path() / "IM" / "Users.oskel");
    }
}

TEST_F(IMMainFormTest, ACancelWithTheSavedLoginGoesOnOfflineAndTheNextLoginIsNotCancelled) {
    Make();
    LoginOnline();
    const std::string saved = UsersFile();
    // Logs out first, so the next round starts from a saved login and a filled local database.
    window->Cleanup(); // logged out while the server still answers

    // The server is gone: the cancel button goes on offline, from the local database.
    server.SetSilent(true);
    // The cancel comes while the silent server is being waited on. Because the saved login
    // matches, the round goes on offline instead of quitting.
    const auto offline = Login(kMe, kPassword, [&] {
        EXPECT_TRUE(window->SavedLogins().Matches(kMe, MD5String(kPassword)));
        window->CancelLogin();
    });
    EXPECT_EQ(offline, TLoginOutcome::Offline);
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(window->Client().Online());
    // Offline, every friend shows state 3, including 1002, who is online on the server.
    EXPECT_EQ(Rows(kGroupFriends), (std::vector<std::string>{"Bea/3", "Cy/3"}));
    EXPECT_EQ(Rows(20), (std::vector<std::string>{"Di/3"}));
    EXPECT_EQ(window->Client().DataCenter().GetUserState(kMe)[0], kIMStateOffline);
    EXPECT_EQ(window->Header().userNumber, "我(1001)");
    // Offline the new-group action does nothing.
    input = QStringLiteral("新组");
    window->Action("acNewGroup")->trigger();
    // Offline, no input box is even asked for.
    EXPECT_TRUE(inputs.empty());

    // The next round logs in: the earlier cancel does not reach it.
    server.SetSilent(false);
    EXPECT_EQ(Login(), TLoginOutcome::Online);
    // The saved login matched: the file was not written again.
    EXPECT_EQ(UsersFile(), saved);
}

TEST_F(IMMainFormTest, AGuestIsNotLoggedIn) {
    Make();
    EXPECT_EQ(Login(0, ""), TLoginOutcome::Guest);
    EXPECT_EQ(Label("lblMyID")->text(), "游客");
    EXPECT_EQ(window->UserID(), 0u);
    EXPECT_EQ(window->PasswordMD5(), "");
    EXPECT_FALSE(window->LoginPanelVisible());
    // No message with id 100 reached the server.
    EXPECT_TRUE(server.Received(100).empty());
}

TEST_F(IMMainFormTest, AfterLoginWaitsForTheRoundAndIsDroppedWhenTheProgramQuits) {
    Make();
    std::vector<std::string> ran;
    window->RunLogin({});
    // A callback registered while a round is running waits for the round to end. Closing the
    // dialog ends the round with a quit, and the callback is dropped, so the later online login
    // never runs it.
    window->AfterLogin([&] { ran.push_back("shown"); });
    EXPECT_TRUE(ran.empty());
    dialog.Close();
    EXPECT_TRUE(ran.empty());

    EXPECT_EQ(Login(), TLoginOutcome::Online);
    window->AfterLogin([&] { ran.push_back("at once"); });
    // Once online, AfterLogin runs its callback at once.
    EXPECT_EQ(ran, (std::vector<std::string>{"at once"}));
}

TEST_F(IMMainFormTest, TheReminderCountsWholeDaysLeft) {
    const struct {
        double daysAhead;
        const char* days;
    } cases[] = {{2.9, "2"}, {-0.5, "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.daysAhead);
        // Each case re-adds the own account with an experience flag and a new expiry before
        // creating the window and logging in.
        TFakeIMServer::TAccount me = *server.Account(kMe);
        me.experience = 1;
        me.expiry = now + c.daysAhead;
        server.AddAccount(me);
        Make();
        tipDays.clear();
        EXPECT_EQ(Login(), TLoginOutcome::Online);
        EXPECT_EQ(tipDays, (std::vector<QString>{c.days}));
        EXPECT_EQ(window->ExperienceAccount(), 1);
        window.reset();
    }
}

// ---- timers ----

TEST_F(IMMainFormTest, TheLoginPanelHidesASecondAfterTheLastChange) {
    server.SetSilent(true);
    Make();
    // A saved matching login lets the cancel below go on offline instead of quitting.
    ASSERT_TRUE(window->SavedLogins().Save(kMe, MD5String(kPassword)));
    // Offline: nothing changes the list after the round, so only the linger counts.
    window->RunLogin({});
    dialog.Answer(kMe, kPassword);
    EXPECT_TRUE(window->LoginPanelVisible());
    window->CancelLogin();
    ASSERT_TRUE(Pump([&] { return !window->LoginRunning(); }));
    EXPECT_TRUE(window->LoginPanelVisible());
    // Advances 800 ms into the linger; the change below restarts it.
    Advance(800);
    // A change of the list starts the second again.
    window->OnUserChanged(1002, kUserChangedState);
    Advance(1000);
    // 1000 ms after the change the panel is still shown; 200 ms more hides it.
    EXPECT_TRUE(window->LoginPanelVisible());
    Advance(200);
    EXPECT_FALSE(window->LoginPanelVisible());
}

TEST_F(IMMainFormTest, TheLoginReportGoesOnceAMinuteAfterTheLoginWhenCusIDIsSet) {
    const struct {
        int cusId;
        size_t reports;
    } cases[] = {{7, 1}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cusId);
        // CusID is written to the setup file before the window is created, which is when the
        // window reads it.
        TIniFile setup(ProgramPath(kSetupFile));
        setup.WriteInteger("Setup", "CusID", c.cusId);
        ASSERT_TRUE(setup.Save());
        // The server keeps its received messages across cases, so counts are taken relative to
        // this value.
        const size_t before = server.Received(103).size();
        Make();
        EXPECT_EQ(window->CusID(), static_cast<uint32_t>(c.cusId));
        LoginOnline();
        Advance(kLoginReportMs - 1);
        EXPECT_EQ(server.Received(103).size(), before);
        Advance(1);
        if (c.reports > 0) {
            ASSERT_TRUE(server.WaitForReceived(103, before + 1));
            const auto report = server.Received(103).back().data;
            // The report carries the own id at offset 8 and the CusID at offset 12.
            EXPECT_EQ(GetU32(report.data() + 8), kMe);
            EXPECT_EQ(GetU32(report.data() + 12), 7u);
        }
        // It runs once: handshakes sent after a while find no second report before them.
        const size_t shakes = server.Received(700).size();
        Advance(kLoginReportMs * 3);
        ASSERT_TRUE(server.WaitForReceived(700, shakes + 1));
        EXPECT_EQ(server.Received(103).size(), before + c.reports);
        window.reset();
    }
}

TEST_F(IMMainFormTest, TheOnlineCountIsShownEveryFiftySeconds) {
    server.SetOnlineCount(321);
    Make();
    LoginOnline();
    // Puts a marker text in the label so the test can see when the timer overwrites it.
    Label("lblOnLineUser")->setText("在线：0");
    const size_t refreshes = hall.Count(WM_HALL_REFRESH_USER);
    Advance(kOnlineCountMs - 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(Label("lblOnLineUser")->text(), "在线：0");
    Advance(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(Label("lblOnLineUser")->text(), "在线:321");
    // Each online-count tick also posts one refresh message to the hall window.
    EXPECT_EQ(hall.Count(WM_HALL_REFRESH_USER), refreshes + 1);
    Advance(kOnlineCountMs);
    QCoreApplication::processEvents();
    EXPECT_EQ(hall.Count(WM_HALL_REFRESH_USER), refreshes + 2);
}

// ---- window messages and notifications ----

TEST_F(IMMainFormTest, RequestsFromTheRoomWorkOnlyOnline) {
    Make();
    // Offline, the invite request is ignored.
    window->HandleWindowMessage(WM_INVITE_FRIENDS, 1002, kMe);
    EXPECT_TRUE(TopLevel<TfrmRoomInvite>().empty());
    LoginOnline();
    window->HandleWindowMessage(WM_INVITE_FRIENDS, 1002, kMe);
    window->HandleWindowMessage(WM_INVITE_FRIENDS, 1002, kMe);
    ASSERT_EQ(TopLevel<TfrmRoomInvite>().size(), 1u); // the one there is raised
    EXPECT_EQ(TopLevel<TfrmRoomInvite>()[0]->RoomId(), 1002u);

    // Adding from the room: a user who refuses everyone is told, nobody is asked.
    server.AddAccount(UserAccount(1006, "Fay"));
    // Fetches 1005's information first, so the window knows his ValidateType before he is asked
    // for.
    window->Client().GetUserInfo(1005);
    ASSERT_TRUE(Pump([&] { return window->Client().DataCenter().GetNickName(1005) == "Ed"; }));
    window->HandleWindowMessage(WM_ADD_FRIEND, 1005, kMe);
    EXPECT_EQ(boxes, (std::vector<std::string>{"提示信息|该用户拒绝任何人添加为好友"}));
    // The last argument is not the own id, so the request is ignored.
    window->HandleWindowMessage(WM_ADD_FRIEND, 1006, 999); // not our own id
    window->HandleWindowMessage(WM_ADD_FRIEND, 1006, kMe);
    ASSERT_TRUE(server.WaitForReceived(302, 1));
    EXPECT_EQ(server.Received(302).size(), 1u);
    // The user being added appears at offset 12 of the request.
    EXPECT_EQ(GetU32(server.Received(302)[0].data.data() + 12), 1006u);
}

TEST_F(IMMainFormTest, ARoomInvitationOpensANoticeThatEntersTheRoom) {
    Make();
    LoginOnline();
    ASSERT_TRUE(server.SendToUser(kMe, TFakeIMServer::Invite(1002, kMe, 2, {0x39, 0x30, 0, 0})));
    ASSERT_TRUE(Pump([&] { return window->OpenInviteNotices() == 1; }));
    TfrmRoomInviteMsg* notice = TopLevel<TfrmRoomInviteMsg>().front();
    notice->bttnAcceptClick();
    QCoreApplication::processEvents();
    EXPECT_EQ(hall.Count(WM_HALL_ENTER_ROOM), 1u);
    EXPECT_EQ(hall.messages.back().second, 12345u);

    // Another one is closed when the user changes.
    ASSERT_TRUE(server.SendToUser(kMe, TFakeIMServer::Invite(1002, kMe, 2, {1, 0, 0, 0})));
    ASSERT_TRUE(Pump([&] { return window->OpenInviteNotices() == 1; }));
    // Cleanup closes any invite notice still open.
    window->Cleanup();
    EXPECT_EQ(window->OpenInviteNotices(), 0);
}

TEST_F(IMMainFormTest, ServerNoticesShowOnlyWhenTheirLengthFits) {
    Make();
    LoginOnline();
    // The extra byte makes the notice's length disagree with its text, so it is dropped and only
    // the second notice shows, markup and all.
    std::vector<uint8_t> bad = TFakeIMServer::Notice("多一个字节");
    bad.push_back(0);
    ASSERT_TRUE(server.SendToUser(kMe, bad));
    ASSERT_TRUE(server.SendToUser(kMe, TFakeIMServer::Notice("<b>系统维护</b>")));
    ASSERT_TRUE(Pump([&] { return !notices.empty(); }));
    EXPECT_EQ(notices, (std::vector<std::string>{"<b>系统维护</b>"}));
}

TEST_F(IMMainFormTest, FriendRequestsAndAnswersOpenTheirWindows) {
    Make();
    LoginOnline();
    window->OnAddFriendRequest({1004, 0, kMe, "你好"});
    ASSERT_EQ(TopLevel<TAddFrienValidateForm>().size(), 1u);

    const struct {
        uint8_t result;
        const char* title; // empty: no window
    } cases[] = {
        {0, "1004拒绝了您加为好友的请求，下面是附加消息："},
        {1, "1004接受了您加为好友的请求，下面是附加消息："},
        {2, "服务器已经通过了您添加1004为好友的请求。"},
        {3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.result));
        // Counts the system-message forms before each answer, so each case checks only whether its
        // own form was added.
        const auto before = window->findChildren<TSysMessageForm*>().size();
        window->OnAddFriendAnswer({1004, 0, kMe, c.result, "<i>好</i>"});
        const auto forms = window->findChildren<TSysMessageForm*>();
        // An empty title marks the result that opens no window.
        if (*c.title == 0) {
            EXPECT_EQ(forms.size(), before);
            continue;
        }
        ASSERT_EQ(forms.size(), before + 1);
        QLabel* title = forms.back()->findChild<QLabel*>("lblTitle");
        EXPECT_EQ(title->text(), QString::fromUtf8(c.title));
    }
}

// The answer comes while the search window still runs modally: its window takes the clicks (the
// tour sees it in front and active on a real desktop).
TEST_F(IMMainFormTest, TheAnswerToAFriendRequestComesInFrontOfTheSearchWindow) {
    Make();
    LoginOnline();
    window->show();
    QDialog search(window.get());
    search.setWindowModality(Qt::ApplicationModal); // as the search window's own modal loop
    search.show();
    window->OnAddFriendAnswer({1004, 0, kMe, 1, "好"});
    const auto forms = window->findChildren<TSysMessageForm*>();
    ASSERT_EQ(forms.size(), 1u);
    TSysMessageForm* answer = forms.front();
    EXPECT_TRUE(answer->isVisible());
    // A click as the desktop delivers it, which a window under a modal one does not get.
    QPushButton* close = answer->findChild<QPushButton*>("btnClose");
    // Clicks the centre of the close button in the answer's own coordinates, through its window
    // handle, so the click passes through the modal check as a real desktop click would.
    QTest::mouseClick(answer->windowHandle(), Qt::LeftButton, {},
                      close->mapTo(answer, close->rect().center()));
    EXPECT_FALSE(answer->isVisible());
}

// The window is a pane of the main window: Escape in the friend list leaves it where it is.
TEST_F(IMMainFormTest, EscapeInTheFriendListClosesNothing) {
    QWidget hallWindow;
    Make();
    // The window becomes a plain child widget of the host. The parent is removed again at the end
    // because the host, a local, is destroyed first, and it would otherwise delete the window that
    // the fixture still owns.
    window->setParent(&hallWindow, Qt::Widget);
    hallWindow.show();
    window->show();
    LoginOnline();
    window->FriendControl().setFocus();
    QTest::keyClick(&window->FriendControl(), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    window->setParent(nullptr);
}

TEST_F(IMMainFormTest, ChatLinesAndCallsOpenAChatWindowOnce) {
    Make();
    LoginOnline();
    window->OnChatMessage(1003, "你好", TChatFont{}, now);
    ASSERT_EQ(chatForms.size(), 1u);
    // The first line from a peer opens a window for him, passes it the line and shows it once.
    EXPECT_EQ(chatForms[0]->PeerId(), 1003u);
    EXPECT_EQ(chatForms[0]->Events("chat"), (std::vector<std::string>{"chat 1003 宋体 你好"}));
    EXPECT_EQ(chatForms[0]->Events("show"), (std::vector<std::string>{"show"}));
    // A window that exists gets the line from the broadcast, not from here.
    window->OnChatMessage(1003, "再见", TChatFont{}, now);
    EXPECT_EQ(chatForms.size(), 1u);

    window->OpenChatFromRow(*Row(1003));
    window->OpenAVChat(1003);
    window->OpenAVChat(1002);
    EXPECT_EQ(chatForms.size(), 2u);
    EXPECT_EQ(avCalls, (std::vector<uint32_t>{1003, 1002}));
    // Opening from the row and starting a call to 1003 both reuse the first window and show it
    // again, for three shows in all; 1002 gets a second window.
    EXPECT_EQ(chatForms[0]->Events("show").size(), 3u);

    // A call invitation opens a window for it; a user who takes none refuses at once.
    window->OnInvite({1004, kMe, 0, {}});
    EXPECT_EQ(chatForms.size(), 3u);
    EXPECT_EQ(chatForms[2]->Events("invite"), (std::vector<std::string>{"invite 1004 0"}));
    {
        TDataCenter& data = window->Client().DataCenter();
        auto guard = data.Guard();
        data.PeekUser(kMe)->detail.SetValue("Disable1v1", "1");
    }
    window->OnInvite({1005, kMe, 1, {}});
    EXPECT_EQ(chatForms.size(), 3u);
    ASSERT_TRUE(server.WaitForReceived(502, 1));
    const auto relay = server.Received(502).back().data;
    EXPECT_EQ(GetU32(relay.data() + 4), 1005u);  // to the inviter
    EXPECT_EQ(GetU32(relay.data() + 12), 5202u); // the answer
    EXPECT_EQ(relay.back(), 0);                  // refused
}

TEST_F(IMMainFormTest, ANewerCopyClosesThisOnesSessionOverItsLocalSocket) {
    const qint64 id = 4100000000LL + ::getpid();
    Make({}, id);
    LoginOnline();
    // Posting the close message to the process id the window was created with makes it log out and
    // clear every group from the list.
    PostProcessMessage(id, WM_IM_CLOSE_OLD, 0, 0);
    ASSERT_TRUE(Pump([&] { return !window->Client().Online(); }));
    EXPECT_TRUE(server.WaitForReceived(102, 1)); // logged out
    EXPECT_EQ(window->FriendControl().GroupCount(), 0);
}

TEST_F(IMMainFormTest, ADamagedMessageDatabaseIsToldOnce) {
    std::filesystem::create_directories(home.Path() / "IM" / "1001");
    // The file holds plain text instead of a database.
    std::ofstream(home.Path() / "IM" / "1001" / "UserData.oskel") << "no database at all";
    Make();
    LoginOnline();
    ASSERT_TRUE(Pump([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes.size(), 1u);
    // Only the caption is fixed; the text is not checked.
    EXPECT_EQ(boxes[0].rfind("提示信息|", 0), 0u) << boxes[0];
}

// ---- actions and menus ----

TEST_F(IMMainFormTest, TheGroupMenuOffersDeleteAndRenameOnlyForCustomGroups) {
    Make();
    LoginOnline();
    const struct {
        int group;
        bool offered;
    } cases[] = {
        {kGroupFriends, false}, {kGroupStrangers, false}, {kGroupBlocked, false}, {20, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        OpenGroupMenu(c.group);
        EXPECT_EQ(window->Action("acDelGroup")->isVisible(), c.offered);
        EXPECT_EQ(window->Action("acChangeGroupName")->isVisible(), c.offered);
    }
    // A row's blank area names no group.
    window->FriendControl().SetMenuSource(Row(1002));
    window->ppGroupPopup();
    EXPECT_FALSE(window->Action("acDelGroup")->isVisible());
}

TEST_F(IMMainFormTest, GroupsAreMadeRenamedAndDeletedAndTheServerLearnsAtLogout) {
    Make();
    LoginOnline();
    input = QStringLiteral("新组");
    window->Action("acNewGroup")->trigger();
    // The input box is recorded as caption|default text; a new group is offered an empty-name
    // placeholder.
    EXPECT_EQ(inputs, (std::vector<std::string>{"添加新组|未命名"}));
    ASSERT_NE(window->FriendControl().FindGroup(21), nullptr);
    EXPECT_EQ(window->FriendControl().FindGroup(21)->header->Caption(), "新组");

    OpenGroupMenu(20);
    input = QStringLiteral("老同事");
    window->Action("acChangeGroupName")->trigger();
    // A rename offers the group's current name as the default text.
    EXPECT_EQ(inputs.back(), "更改组名称|同事");
    EXPECT_EQ(window->FriendControl().FindGroup(20)->header->Caption(), "老同事");
    input.reset(); // cancelled
    window->Action("acChangeGroupName")->trigger();
    EXPECT_EQ(window->FriendControl().FindGroup(20)->header->Caption(), "老同事");

    // The menu source is still group 20, which has a member, so the delete is refused with a box.
    window->Action("acDelGroup")->trigger(); // 20 has a member
    EXPECT_EQ(boxes, (std::vector<std::string>{"提示信息|删除组失败，请确认该组无任何组成员。"}));
    OpenGroupMenu(21);
    window->Action("acDelGroup")->trigger();
    EXPECT_EQ(window->FriendControl().FindGroup(21), nullptr);

    window->Cleanup();
    ASSERT_TRUE(server.WaitForReceived(232, 1));
    // The group changes reach the server only at logout, as the account's saved setting text.
    EXPECT_NE(server.Account(kMe)->setting.find("|20|老同事|"), std::string::npos);
}

TEST_F(IMMainFormTest, TheListModeActionSwitchesBackAndIsKeptForTheNextLogin) {
    Make();
    LoginOnline();
    QAction* mode = window->Action("acItemMode");
    EXPECT_EQ(mode->text(), "显示小头像");
    mode->trigger();
    EXPECT_EQ(mode->text(), "显示大头像");
    EXPECT_EQ(Row(1002)->Height(), kZuuRowHeightSmall);
    mode->trigger();
    EXPECT_EQ(mode->text(), "显示小头像");
    EXPECT_EQ(Row(1002)->Height(), kZuuRowHeightBig);

    // Small rows are saved with the setting; the next login shows them at once.
    mode->trigger();
    // Destroying the window logs out and saves the setting; the wait ensures the server has it
    // before the next window logs in.
    window.reset();
    ASSERT_TRUE(server.WaitForReceived(232, 1));
    Make();
    LoginOnline();
    EXPECT_EQ(window->Action("acItemMode")->text(), "显示大头像");
    EXPECT_EQ(Row(1002)->Height(), kZuuRowHeightSmall);
}

TEST_F(IMMainFormTest, RowActionsNeedASelectedRow) {
    Make();
    LoginOnline();
    // With no row selected, each of the four actions does nothing: no window, no box.
    for (const char* action :
         {"acViewUserInfo", "acViewChatHistory", "acDeleteFriend", "acJoinBlackGroup"}) {
        window->Action(action)->trigger();
    }
    EXPECT_TRUE(infoShown.empty());
    EXPECT_TRUE(historyShown.empty());
    EXPECT_TRUE(boxes.empty());

    // ItemClick selects the row that the row actions then act on.
    window->FriendControl().ItemClick(*Row(1003));
    window->Action("acViewUserInfo")->trigger();
    window->Action("acViewChatHistory")->trigger();
    EXPECT_EQ(infoShown, (std::vector<uint32_t>{1003}));
    EXPECT_EQ(historyShown, (std::vector<uint32_t>{1003}));

    // The block list asks first; "no" leaves him.
    window->Action("acJoinBlackGroup")->trigger();
    EXPECT_EQ(boxes, (std::vector<std::string>{"警告|确实要把Cy从好友列表中删除吗？"}));
    EXPECT_EQ(window->FriendControl().FindGroupOfItem(1003)->id, kGroupFriends);
    answerYes = true;
    window->Action("acJoinBlackGroup")->trigger();
    EXPECT_EQ(window->FriendControl().FindGroupOfItem(1003)->id, kGroupBlocked);
    ASSERT_TRUE(server.WaitForReceived(304, 1));

    window->FriendControl().ItemClick(*Row(1004));
    window->Action("acDeleteFriend")->trigger();
    EXPECT_EQ(Row(1004), nullptr);
    ASSERT_TRUE(server.WaitForReceived(304, 2));
}

TEST_F(IMMainFormTest, TheOnlineStateMenuSetsAndChecksTheOwnState) {
    Make();
    LoginOnline();
    window->btnStateSetClick();
    EXPECT_EQ(popups, (std::vector<QString>{"ppOnlineState"}));
    // Opening the popup checks the action that matches the current own state.
    EXPECT_TRUE(window->Action("acOSOnline")->isChecked());

    window->Action("acOSLeave")->trigger();
    EXPECT_TRUE(window->Action("acOSLeave")->isChecked());
    EXPECT_FALSE(window->Action("acOSOnline")->isChecked());
    ASSERT_TRUE(server.WaitForReceived(216, 1));
    // The requested state is at offset 12 of the message.
    EXPECT_EQ(server.Received(216)[0].data[12], kIMStateAway);
    // The header face shows the away mark: it differs from the online one.
    const QImage away = window->Header().face.toImage();
    window->Action("acOSOnline")->trigger();
    EXPECT_NE(window->Header().face.toImage(), away);

    // Offline nothing is sent and nothing stays checked.
    window->Cleanup();
    // After Cleanup the client is offline, so choosing a state neither sends anything nor checks
    // the action.
    window->Action("acOSHide")->trigger();
    EXPECT_FALSE(window->Action("acOSHide")->isChecked());
}
