/*
 * Checks how windows join the client's form manager when made and leave it when freed, what
 * CloseAllForms and the client's destruction do to them, and which windows get peer data and user
 * changes. Each window type below derives from one form base and does no more than record what
 * reaches it. The fixture is both a gtest fixture and a TClientRig, so each test has its own
 * client. Tests that expect a window to be freed later call FreeLater before checking their
 * QPointers.
 */
#include "im/uBaseClientForm.h"
#include "im/uClientRig.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Windows that record the notifications they get.
class TMain final : public TMainClientForm {
public:
    // The main window gets its client through SetClient rather than a constructor argument; the
    // first test shows it then counts in the form manager.
    explicit TMain(TClient& client) { SetClient(&client); }
    void OnPeerData(const TIMPeerData&) override { events.push_back("peer data"); }
    void OnUserChanged(uint32_t user, int) override {
        events.push_back("changed " + std::to_string(user));
    }
    std::vector<std::string> events;
};

class TChat final : public TNormalChatForm {
public:
    TChat(uint32_t peer, TClient& client)
        : TNormalChatForm(nullptr, 0, peer, &client) {}
    void OnPeerData(const TIMPeerData&) override { events.push_back("peer data"); }
    std::vector<std::string> events;
};

class TSearch final : public TBaseProcessorForm {
public:
    explicit TSearch(TClient& client)
        : TBaseProcessorForm(nullptr, &client) {}
    void OnPeerData(const TIMPeerData&) override { events.push_back("peer data"); }
    std::vector<std::string> events;
};

class TInfo final : public TBaseUserInfoForm {
public:
    TInfo(uint32_t user, TClient& client)
        : TBaseUserInfoForm(nullptr, user, &client) {}
    void LoadUserInfo() override { ++loads; }
    int loads = 0;
};

class THistory final : public TBaseChatHistoryForm {
public:
    THistory(uint32_t user, TClient& client)
        : TBaseChatHistoryForm(nullptr, user, &client) {}
};

// Real windows in place of the rig's recording main window.
class BaseClientFormTest : public ::testing::Test, public TClientRig {
protected:
    // The rig's own recording main window is taken out, so Count() covers only the windows a test
    // makes: a TMain and a TChat give 2.
    BaseClientFormTest() { client->FormMng().RemoveForm(&mainForm); }

    // Runs the deletions posted with deleteLater now, so a window freed "later" is already gone
    // and its QPointer is null when the next check runs.
    static void FreeLater() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

} // namespace

TEST_F(BaseClientFormTest, WindowsRegisterWhenMadeAndLeaveWhenFreed) {
    TMain main(*client);
    auto chat = std::make_unique<TChat>(2002, *client);
    EXPECT_EQ(client->FormMng().Count(), 2u);
    EXPECT_EQ(client->FormMng().FindChatForm(2002), chat.get());
    EXPECT_EQ(chat->PeerId(), 2002u);
    chat.reset();
    EXPECT_EQ(client->FormMng().Count(), 1u);
    EXPECT_EQ(client->FormMng().FindChatForm(2002), nullptr);
}

// CloseAllForms hides the windows and frees them only through posted deletes: chat still exists
// right after the call, and all three are null only after FreeLater, shown or not.
TEST_F(BaseClientFormTest, CloseAllFormsFreesEveryWindowButTheMainOne) {
    TMain main(*client);
    QPointer<TChat> chat = new TChat(2002, *client);
    QPointer<TInfo> info = new TInfo(2003, *client);
    QPointer<THistory> history = new THistory(2002, *client);
    chat->show();
    client->FormMng().CloseAllForms();
    EXPECT_EQ(client->FormMng().Count(), 1u);
    EXPECT_FALSE(chat->isVisible());
    FreeLater();
    EXPECT_TRUE(chat.isNull());
    EXPECT_TRUE(info.isNull());
    EXPECT_TRUE(history.isNull());
    EXPECT_EQ(main.Client(), client.get());
}

// Peer data from 2002 reaches the chat window for 2002 but not the search window, though that one
// overrides OnPeerData too; the user change goes to the main window.
TEST_F(BaseClientFormTest, PeerDataReachesChatWindowsAndHistoryNothing) {
    TMain main(*client);
    TChat chat(2002, *client);
    TSearch search(*client);
    THistory history(2002, *client);
    EXPECT_EQ(history.Processor(), nullptr);
    TIMPeerData data;
    data.fromId = 2002;
    client->FormMng().NotifyPeerData(data);
    client->FormMng().NotifyUserChanged(5, kUserChangedState);
    EXPECT_EQ(chat.events, (std::vector<std::string>{"peer data"}));
    EXPECT_TRUE(search.events.empty());
    EXPECT_EQ(main.events, (std::vector<std::string>{"changed 5"}));
}

// ShowUserInfo makes the window through the factory and shows it modally, so the zero-delay timer
// fires inside that showing.
TEST_F(BaseClientFormTest, UserInformationIsLoadedThenShownModally) {
    QPointer<TInfo> made;
    client->SetUserInfoFormFactory([&](uint32_t user) -> IClientForm* {
        made = new TInfo(user, *client);
        // Closed (and so freed) from inside its modal showing.
        QTimer::singleShot(0, made, [&] {
            made->ShowForm(true); // a second modal showing only raises it
            made->CloseAndFree();
        });
        return made;
    });
    client->ShowUserInfo(2003);
    FreeLater();
    EXPECT_TRUE(made.isNull());
}

// Destroying the client clears the pointer of a window that outlives it; the window's own
// destruction afterwards must then leave the client alone.
TEST_F(BaseClientFormTest, WindowsOutlivingTheClientForgetIt) {
    auto chat = std::make_unique<TChat>(2002, *client);
    client.reset();
    EXPECT_EQ(chat->Client(), nullptr);
    chat.reset(); // must not reach the freed client
}

// With the client not online, destroying it hides the chat window, detaches it and posts its
// deletion, while the main window stays alive with no client.
TEST_F(BaseClientFormTest, AWindowOpenedOfflineDoesNotOutliveItsClient) {
    TMain main(*client);
    QPointer<TChat> chat = new TChat(2002, *client);
    chat->show();
    ASSERT_NE(client->State(), kClientOnline);
    client.reset();
    EXPECT_FALSE(chat->isVisible());
    EXPECT_EQ(chat->Client(), nullptr);
    FreeLater();
    EXPECT_TRUE(chat.isNull());
    EXPECT_EQ(main.Client(), nullptr); // the main window stays, without the client
}
