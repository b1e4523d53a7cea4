/*
 * Builds the real main window with its dependencies supplied: the UI executor, timers, a fake
 * clock, a scripted login dialog, and no-op log, quit and process hooks. The fixture logs in over
 * loopback against a fake server holding three accounts and waits until the friend list shows
 * 1003's nickname. Tests reach windows through friend rows, named actions or the client's form
 * manager and check what opens, its parent, title and reuse. Modal windows go through
 * TModalCloser: trigger only returns once the modal loop ends, so a polling timer has to close the
 * window from inside that loop.
 */
#include "common/uMd5.h"
#include "im/uChatCall.h"
#include "im/uChatForm.h"
#include "im/uChatHistoryForm.h"
#include "im/uClientLoopback.h"
#include "im/uGChatMain.h"
#include "im/uScriptedLogin.h"
#include "im/uSearchForm.h"
#include "im/uUserInfoForm.h"
#include "im/uUserSettingForm.h"
#include "im/uZuuItemList.h"
#include "im/windows/uWindowRig.h"
#include "support/uFakeClock.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

// The messenger main window as the program makes it, with no window of its own given: the
// friend list's actions and the connection open the real chat, history, information, search and
// settings windows, on the fake chat server over loopback.

namespace {

constexpr uint32_t kMe = 1001;
constexpr const char* kPassword = "secret";

TFakeIMServer::TAccount UserAccount(uint32_t id, const std::string& nick,
                                    std::vector<uint32_t> friends = {}) {
    TFakeIMServer::TAccount a;
    a.userId = id;
    // Each account stores the MD5 of the one shared password, so the scripted login with kPassword
    // matches any of them.
    a.digest = MD5String(kPassword);
    a.detail = "NickName=" + nick + "\r\nFaceIndex=1\r\nValidateType=1\r\n";
    a.friends = std::move(friends);
    return a;
}

// While it lives, the first modal window of class T that comes up is noted and closed from
// inside its own loop.
template <class T> class TModalCloser {
public:
    TModalCloser() {
        // qobject_cast returns null for any other type, so only a modal of type T is taken.
        // Stopping the timer means only the first one is noted.
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget())) {
                m_poll.stop();
                // QPointer drops to null once the window is destroyed, which the tests use to see
                // whether it freed itself.
                window = modal;
                parent = modal->parentWidget();
                // onShown runs before the window closes, so it can still read the window's fields.
                if (onShown) {
                    onShown(*modal);
                }
                modal->close();
            }
        });
        // Polling every 10 ms keeps running inside the modal's own event loop.
        m_poll.start(10);
    }

    QPointer<T> window;
    QWidget* parent = nullptr;
    std::function<void(T&)> onShown;

private:
    QTimer m_poll;
};

class MessengerWindowsTest : public ::testing::Test, public TIMLoopback {
protected:
    MessengerWindowsTest() {
        server.AddAccount(UserAccount(kMe, "我", {1002, 1003}));
        server.AddAccount(UserAccount(1002, "Bea", {kMe}));
        server.AddAccount(UserAccount(1003, "Cy", {kMe}));
        // Marks 1002 as online on the server.
        server.SetResident(1002, kIMStateOnline);

        TIMMainFormDeps deps;
        deps.uiExecutor = ui.Executor();
        deps.timers = &timers;
        deps.clock = &clock;
        deps.log = [](std::string_view) {};
        deps.loginDialog = &dialog;
        deps.arguments = QStringList();
        deps.ownProcessId = 0;
        deps.quit = [] {};
        deps.startNewCopy = [](const QStringList&) {};
        deps.closeOldCopy = [](qint64) {};
        window = std::make_unique<TIM_MainForm>(std::move(deps));
        window->resize(230, 500);

        std::optional<TLoginOutcome> outcome;
        // The login runs asynchronously: the dialog is answered after RunLogin starts, and the
        // outcome arrives through the callback during the pump.
        window->RunLogin([&outcome](TLoginOutcome o) { outcome = o; });
        dialog.Answer(kMe, kPassword);
        EXPECT_TRUE(Pump([&] { return outcome.has_value(); }));
        EXPECT_EQ(outcome, TLoginOutcome::Online);
        // A row for 1003 labelled "Cy" shows that the friend list and the friends' details have
        // arrived.
        EXPECT_TRUE(
            Pump([&] { return Row(1003) != nullptr && Row(1003)->Label1()->Text() == "Cy"; }));
    }
    // The main window is freed before the loopback base is torn down.
    ~MessengerWindowsTest() override { window.reset(); }

    // The hand-overs and the event loop, windows freed later included, until `done`.
    template <class F> bool Pump(F done) {
        return WaitFor([&] {
            ui.RunPending();
            // Deferred deletes are dispatched explicitly, so windows freed with deleteLater are
            // really gone before `done` checks a QPointer.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return done();
        });
    }
    TZuuItem* Row(uint32_t user) const { return window->FriendControl().FindItem(user); }
    void Trigger(uint32_t user, const char* action) {
        // Clicking the row selects that friend before the action runs.
        window->FriendControl().ItemClick(*Row(user));
        window->Action(action)->trigger();
    }
    template <class T> std::vector<T*> Windows() const {
        std::vector<T*> out;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* t = qobject_cast<T*>(w)) {
                out.push_back(t);
            }
        }
        return out;
    }

    TScriptedLogin dialog;
    TFakeClock clock{50000};
    std::unique_ptr<TIM_MainForm> window;
};

} // namespace

TEST_F(MessengerWindowsTest, ADoubleClickedFriendGetsOneChatWindow) {
    window->OpenChatFromRow(*Row(1002));
    auto* chat = dynamic_cast<TChatForm*>(window->Client().FormMng().FindChatForm(1002));
    ASSERT_NE(chat, nullptr);
    EXPECT_TRUE(chat->isVisible());
    EXPECT_EQ(chat->parentWidget(), nullptr);
    EXPECT_EQ(chat->windowTitle(), QStringLiteral("您正与Bea聊天"));

    // Closing only hides the window. Opening the chat again finds the same object, and only one
    // chat window exists.
    chat->close(); // hides: the same window comes back
    window->OpenChatFromRow(*Row(1002));
    EXPECT_EQ(window->Client().FormMng().FindChatForm(1002), chat);
    EXPECT_TRUE(chat->isVisible());
    EXPECT_EQ(Windows<TChatForm>().size(), 1u);
}

TEST_F(MessengerWindowsTest, AChatLineOpensItsWindowWithTheEmoticonsOfTheProgramFolder) {
    // The line contains emoticon token 5, which must turn into a path to 5.gif in the Emotion
    // folder under the home folder.
    ASSERT_TRUE(
        server.SendToUser(kMe, TFakeIMServer::Chat(1003, kMe, 0, 10, 0, 0, "宋体", "看 [5] 这个")));
    TChatForm* chat = nullptr;
    ASSERT_TRUE(Pump([&] {
        chat = dynamic_cast<TChatForm*>(window->Client().FormMng().FindChatForm(1003));
        return chat != nullptr && BodyOf(chat->Pane()).contains(QStringLiteral("这个"));
    }));
    const QString emotion = QString::fromStdString((home.Path() / "Emotion").string());
    EXPECT_TRUE(BodyOf(chat->Pane()).contains(emotion + QStringLiteral("/5.gif")))
        << BodyOf(chat->Pane()).toStdString();
}

TEST_F(MessengerWindowsTest, TheFriendMenuOpensHistoryAndInformation) {
    Trigger(1002, "acViewChatHistory");
    ASSERT_EQ(Windows<TChatHistoryForm>().size(), 1u);
    TChatHistoryForm* history = Windows<TChatHistoryForm>()[0];
    EXPECT_EQ(history->UserId(), 1002u);
    EXPECT_TRUE(history->isVisible());
    EXPECT_EQ(history->windowTitle(), QStringLiteral("您与Bea的聊天记录"));

    // The information window is modal and frees itself when it closes.
    TModalCloser<TUserInfoForm> info;
    uint32_t shown = 0;
    info.onShown = [&shown](TUserInfoForm& form) { shown = form.UserId(); };
    Trigger(1003, "acViewUserInfo");
    // `shown` is already set here, because trigger returned only after the closer ended the modal
    // loop.
    EXPECT_EQ(shown, 1003u);
    // The information window frees itself after closing, so the QPointer goes null once deferred
    // deletes run.
    EXPECT_TRUE(Pump([&] { return info.window == nullptr; }));
}

TEST_F(MessengerWindowsTest, SearchAndSettingsAreModalWindowsOfTheMainWindow) {
    TModalCloser<TfrmSearch> search;
    window->Action("acSearchFriend")->trigger();
    EXPECT_EQ(search.parent, window.get());
    // The search window is freed after closing, so each trigger builds a new one.
    EXPECT_TRUE(Pump([&] { return search.window == nullptr; })); // a new one every time

    // One settings window for the program, filled from the own information at each showing.
    ASSERT_TRUE(Pump([&] { return window->Client().DataCenter().GetNickName(kMe) == "我"; }));
    TUserSettingForm* first = nullptr;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TModalCloser<TUserSettingForm> setting;
        QString nick;
        setting.onShown = [&nick](TUserSettingForm& form) {
            nick = form.findChild<QLineEdit*>("NickName")->text();
        };
        window->Action("acUserSetting")->trigger();
        ASSERT_NE(setting.window, nullptr);
        EXPECT_EQ(setting.parent, window.get());
        EXPECT_EQ(nick, QStringLiteral("我"));
        if (first == nullptr) {
            first = setting.window;
        }
        // Both rounds get the same object: the settings window is kept and refilled, not rebuilt.
        EXPECT_EQ(setting.window, first);
    }
}

TEST_F(MessengerWindowsTest, AVideoChatFromTheHallOpensTheChatWindowAndInvites) {
    window->OpenAVChat(1003);
    auto* chat = dynamic_cast<TChatForm*>(window->Client().FormMng().FindChatForm(1003));
    ASSERT_NE(chat, nullptr);
    EXPECT_TRUE(chat->isVisible());
    EXPECT_EQ(chat->Call().State(), TCallState::Inviting);
    ASSERT_TRUE(server.WaitForReceived(502, 1));
    const auto invites = [&] {
        size_t n = 0;
        for (const auto& m : server.Received(502)) {
            // IM_CMD_RELAY to 1003 carrying IM_CMD_INVITE of kind 0 (video).
            n += m.data.size() == 12 + 21 && GetU32(m.data.data() + 4) == 1003 &&
                 GetU32(m.data.data() + 12) == 5200 && m.data[12 + 12] == 0;
        }
        return n;
    };
    ASSERT_TRUE(Pump([&] { return invites() == 1; }));
    // Asked again while the invitation waits: the action is off, nothing more goes out.
    window->OpenAVChat(1003);
    EXPECT_EQ(window->Client().FormMng().FindChatForm(1003), chat);
    EXPECT_EQ(invites(), 1u);
}
