#include "im/uClientLoopback.h"
#include "im/uFriendList.h"
#include "im/uZuuItemList.h"

#include <QLabel>

#include <gtest/gtest.h>

// The friend list of a real connection, fed by the fake chat server over loopback.

namespace {

class FriendListLoopbackTest : public ::testing::Test, public TIMLoopback {
protected:
    // The list of a peer, as the main window keeps it: rebuilt on a setting notice, a row
    // brought up to date on every user change.
    struct TView {
        QWidget host;
        TItemListGroup* control = nullptr;
        std::unique_ptr<TFriendList> list;
    };

    TView& Attach(TPeer& peer) {
        TView& view = views.emplace_back();
        TZuuDeps deps;
        deps.timers = &timers;
        deps.cursorPos = [] { return QPoint(-500, -500); };
        view.control = new TItemListGroup(&view.host, deps);
        view.control->resize(200, 10);
        view.control->EndUpdate(true);
        view.list =
            std::make_unique<TFriendList>(*peer.client, *view.control, TFriendList::TDeps{});
        TFriendList* list = view.list.get();
        peer.main.onUserChanged = [list](uint32_t user, int kind) {
            list->OnUserChanged(user, kind);
        };
        peer.main.onSettingChanged = [list] { list->RebuildFriendList(); };
        return view;
    }

    static std::vector<std::string> Rows(const TView& view, int group) {
        std::vector<std::string> out;
        if (const auto* entry = view.control->FindGroup(group)) {
            for (int i = 0; i < entry->list->Count(); ++i) {
                const TZuuItem* row = entry->list->GetItem(i);
                out.push_back(row->Label1()->Text().toStdString() + "/" +
                              std::to_string(row->OnlineState()));
            }
        }
        return out;
    }

    std::deque<TView> views;
};

} // namespace

TEST_F(FriendListLoopbackTest, GroupsRowsAndStateNoticesFromTheServer) {
    server.AddAccount(Account(1001, "我",
                              "UG=0|我的好友|20|同事|1|陌生人|2|黑名单|\r\nUG20=1004|\r\n",
                              {1002, 1003, 1004}));
    server.AddAccount(Account(1002, "Bea", "", {1001}));
    server.AddAccount(Account(1003, "al", "", {1001}));
    server.AddAccount(Account(1004, "Cy", "", {1001}));
    TPeer& bea = Online(1002);

    TPeer& me = Make(1001);
    TView& view = Attach(me);
    ASSERT_EQ(Login(me), kClientOnline);
    ASSERT_TRUE(PumpUntil([&] {
        return Rows(view, 0) == std::vector<std::string>{"Bea/0", "al/3"} &&
               Rows(view, 20) == std::vector<std::string>{"Cy/3"};
    })) << Rows(view, 0).size();

    // al comes online: his row moves above the offline ones, below Bea by name.
    Online(1003);
    EXPECT_TRUE(PumpUntil([&] {
        return Rows(view, 0) == std::vector<std::string>{"al/0", "Bea/0"};
    }));
    // Bea goes away, then leaves.
    bea.client->SetOnlineState(kIMStateAway);
    EXPECT_TRUE(PumpUntil([&] {
        return Rows(view, 0) == std::vector<std::string>{"al/0", "Bea/1"};
    }));
    bea.client->Logout();
    EXPECT_TRUE(PumpUntil([&] {
        return Rows(view, 0) == std::vector<std::string>{"al/0", "Bea/3"};
    }));
}
