/*
 * Tests TFriendList against a client that talks to a fake IM server over a fake UDP link. Each
 * server message is injected, the client's queue and pending UI tasks are drained, and the groups
 * and rows of a TItemListGroup are then read back as text. The fixture plays the main window's
 * part: it forwards user-change notifications to the list, and it rebuilds the list whenever a
 * "setting" event arrives. Confirmation and add-friend prompts go to recorded callbacks, and
 * `confirm` chooses the answer to a removal. The tests cover sorting, state flashes after the
 * start delay, moves between groups, group edits, deleting friends, the list mode and rebuilds.
 */
#include "im/uClientRig.h"
#include "im/uFriendList.h"
#include "im/uZuuItemList.h"

#include <QLabel>

#include <gtest/gtest.h>

// The friend list's groups and rows kept in step with a connection on fakes.

namespace {

using TServer = TFakeIMServer;

// Builds the 21-byte state block that a state notice carries. Only byte 0, the state, is set;
// every other byte stays zero.
std::array<uint8_t, 21> State(uint8_t s) {
    std::array<uint8_t, 21> block{};
    block[0] = s;
    return block;
}

// TClientRig supplies the client, the fake udp link, the clock, the timers, the ui runner and
// mainForm used throughout.
class FriendListTest : public ::testing::Test, public TClientRig {
protected:
    FriendListTest() {
        TZuuDeps zuu;
        zuu.timers = &timers;
        zuu.clock = &clock;
        zuu.cursorPos = [] { return QPoint(-500, -500); };
        host.resize(240, 800);
        control = new TItemListGroup(&host, zuu);
        control->resize(220, 10);
        control->EndUpdate(true);
        host.show();

        TFriendList::TDeps deps2;
        deps2.clock = &clock;
        // Records the prompt and returns `confirm`, which is false by default, so every removal is
        // refused unless a test sets it.
        deps2.confirmRemove = [this](const QString& nick) {
            asked.push_back("remove " + nick.toStdString());
            return confirm;
        };
        // Records the user id and nick that the list asks to add; nothing is moved here.
        deps2.askAddFriend = [this](uint32_t user, const QString& nick) {
            asked.push_back("add " + std::to_string(user) + " " + nick.toStdString());
        };
        list = std::make_unique<TFriendList>(*client, *control, std::move(deps2));
        // The main window's part: the notifications go to the list.
        mainForm.onUserChanged = [this](uint32_t user, int kind) {
            list->OnUserChanged(user, kind);
        };
        client->FormMng().AddForm(&mainForm);
    }
    // Destroys the client in the destructor body, which runs before the list, control and host
    // members are destroyed, so the client goes while the objects it can notify still exist.
    ~FriendListTest() override { client.reset(); }

    void Inject(const std::vector<uint8_t>& message) {
        udp.Inject(IPv4FromText("127.0.0.1"), 8190, message);
        while (client->Queue().DoCall()) {
        }
        ui.RunPending();
        if (!mainForm.Events("setting").empty()) {
            mainForm.events.clear();
            list->RebuildFriendList();
        }
    }

    // Online with three groups and five friends; the list start tick is now.
    void LoginWithFriends() {
        client->Login(false);
        Inject(TServer::LoginAnswer(kOwn, 7, 1, 0, 0, 0));
        // The list's start tick is taken right after the login answer; state changes within the
        // first five seconds after it resort the rows without flashing them.
        list->SetListStartTick(clock.Now());
        // The header order follows this text: ids 0, 20, 1 and 2. The setting text places 2005 in
        // group 1 even though 2005 is left out of the friend list sent next.
        Inject(TServer::SettingNotice("UG=0|我的好友|20|同学|1|陌生人|2|黑名单|\r\n"
                                      "UG0=2001|2002|2003|\r\nUG20=2004|\r\nUG1=2005|\r\n"));
        Inject(TServer::FriendList({2001, 2002, 2003, 2004}));
        // The nick of 2004 contains markup and must show as plain text. The FaceIndex of 254 for
        // 2003 shows as picture 0 in the tests below.
        Inject(TServer::UserInfoAnswer(2001, 1, 0, "NickName=zed\r\nFaceIndex=3\r\n"));
        Inject(TServer::UserInfoAnswer(2002, 1, 0, "NickName=Amy\r\nIdiograph=你好\r\n"));
        Inject(TServer::UserInfoAnswer(2003, 1, 0, "NickName=bob\r\nFaceIndex=254\r\n"));
        Inject(TServer::UserInfoAnswer(2004, 1, 0, "NickName=<b>同学</b>\r\n"));
        // Only 2001 is reported online. In these tests a row's state reads 0 for online, 1 for
        // away and 3 for offline.
        Inject(TServer::StateNotice(2001, State(kIMStateOnline)));
    }

    // Returns each row of the group as "nick/state" in display order, or an empty list if the
    // group does not exist.
    std::vector<std::string> Rows(int group) {
        std::vector<std::string> out;
        const auto* entry = control->FindGroup(group);
        if (entry == nullptr) {
            return out;
        }
        for (int i = 0; i < entry->list->Count(); ++i) {
            const TZuuItem* row = entry->list->GetItem(i);
            out.push_back(row->Label1()->Text().toStdString() + "/" +
                          std::to_string(row->OnlineState()));
        }
        return out;
    }
    // Returns each header as "id caption", in the control's order.
    std::vector<std::string> Headers() {
        std::vector<std::string> out;
        for (int i = 0; i < control->GroupCount(); ++i) {
            out.push_back(std::to_string(control->GetGroup(i)->id) + " " +
                          control->GetGroup(i)->header->Caption().toStdString());
        }
        return out;
    }

    QWidget host;
    TItemListGroup* control = nullptr;
    std::unique_ptr<TFriendList> list;
    std::vector<std::string> asked;
    bool confirm = false;
};

} // namespace

TEST_F(FriendListTest, GroupsAndSortedRowsFromTheSettingTextAndTheFriendList) {
    LoginWithFriends();
    EXPECT_EQ(Headers(),
              (std::vector<std::string>{"0 我的好友", "20 同学", "1 陌生人", "2 黑名单"}));
    // Online first, then by name without regard to case.
    EXPECT_EQ(Rows(0), (std::vector<std::string>{"zed/0", "Amy/3", "bob/3"}));
    EXPECT_EQ(Rows(20), (std::vector<std::string>{"<b>同学</b>/3"}));
    EXPECT_EQ(Rows(1), (std::vector<std::string>{"2005/3"})); // no information: the number
    const TZuuItem* amy = control->FindItem(2002);
    // The Idiograph value is shown in brackets as the second label.
    EXPECT_EQ(amy->Label2()->Text(), "(你好)");
    EXPECT_EQ(control->FindItem(2001)->ImageIndex(), 3);
    EXPECT_EQ(control->FindItem(2003)->ImageIndex(), 0);
    // A user without an Idiograph gets an empty second label, not empty brackets.
    EXPECT_EQ(control->FindItem(2001)->Label2()->Text(), "");
    // The own account never gets a row of its own.
    EXPECT_EQ(control->FindItem(kOwn), nullptr);
}

TEST_F(FriendListTest, StateNoticesResortAndFlashOnlyAfterTheFirstFiveSeconds) {
    LoginWithFriends();
    // 4000 ms after the start tick is still inside the first five seconds, so bob is resorted but
    // does not flash.
    clock.Advance(4000);
    Inject(TServer::StateNotice(2003, State(kIMStateOnline)));
    EXPECT_EQ(Rows(0), (std::vector<std::string>{"bob/0", "zed/0", "Amy/3"}));
    EXPECT_EQ(control->FindItem(2003)->FlashPhase(), 0);

    // The clock is now 5500 ms past the start tick, beyond five seconds, so Amy's change to away
    // flashes.
    clock.Advance(1500);
    Inject(TServer::StateNotice(2002, State(kIMStateAway)));
    EXPECT_EQ(Rows(0), (std::vector<std::string>{"bob/0", "zed/0", "Amy/1"}));
    EXPECT_NE(control->FindItem(2002)->FlashPhase(), 0);

    Inject(TServer::StateNotice(2002, State(kIMStateOnline))); // away to online: no flash
    // With all three online, the order is by name without regard to case: Amy, bob, zed.
    EXPECT_EQ(Rows(0), (std::vector<std::string>{"Amy/0", "bob/0", "zed/0"}));
    EXPECT_EQ(control->FindItem(2002)->FlashPhase(), 0);
    Inject(TServer::StateNotice(2001, State(kIMStateOffline)));
    EXPECT_EQ(Rows(0), (std::vector<std::string>{"Amy/0", "bob/0", "zed/3"}));
}

TEST_F(FriendListTest, MovingRowsBetweenGroups) {
    LoginWithFriends();
    // Empties the sent queue, so the later checks see only datagrams caused by the moves.
    udp.TakeSent();
    // A stranger onto the friends: he must agree first, nothing moves.
    list->MoveFriendToGroup(*control->FindItem(2005), kGroupFriends);
    // No information is known for 2005, so the prompt receives the number as the nick.
    EXPECT_EQ(asked, (std::vector<std::string>{"add 2005 2005"}));
    EXPECT_EQ(control->FindGroupOfItem(2005)->id, kGroupStrangers);

    // A friend onto the block list: asked first; "no" leaves him.
    asked.clear();
    list->MoveFriendToGroup(*control->FindItem(2002), kGroupBlocked);
    EXPECT_EQ(asked, (std::vector<std::string>{"remove Amy"}));
    EXPECT_EQ(control->FindGroupOfItem(2002)->id, kGroupFriends);
    // A refused removal sends nothing to the server.
    EXPECT_TRUE(Unframe(udp.TakeSent()).empty());

    // "yes" deletes the friend on the server and moves him.
    confirm = true;
    list->MoveFriendToGroup(*control->FindItem(2002), kGroupBlocked);
    EXPECT_EQ(control->FindGroupOfItem(2002)->id, kGroupBlocked);
    // The move is written to the client's data centre as well as to the control.
    EXPECT_EQ(client->DataCenter().GetUserGroup(2002), kGroupBlocked);
    EXPECT_EQ(Ids(Unframe(udp.TakeSent())), (std::vector<uint32_t>{IM_CMD_DELETE_FRIEND}));

    // Between friend groups: moved without asking and without a message.
    asked.clear();
    list->MoveFriendToGroup(*control->FindItem(2001), 20);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(control->FindGroupOfItem(2001)->id, 20);
    // zed is online, so he sorts above the offline member already in group 20.
    EXPECT_EQ(Rows(20), (std::vector<std::string>{"zed/0", "<b>同学</b>/3"}));
    EXPECT_TRUE(Unframe(udp.TakeSent()).empty());
}

TEST_F(FriendListTest, GroupActions) {
    LoginWithFriends();
    // Names containing '|' or a line break are refused; these characters separate the fields and
    // lines of the setting text.
    EXPECT_FALSE(list->RenameGroup(20, "a|b"));
    EXPECT_FALSE(list->RenameGroup(20, "a\r\nUG0=9|"));
    EXPECT_TRUE(list->RenameGroup(20, "老同学"));
    EXPECT_EQ(control->FindGroup(20)->header->Caption(), "老同学");
    EXPECT_EQ(client->DataCenter().FindGroup(20)->name, "老同学");

    // Group 20 still holds 2004, so it cannot be deleted.
    EXPECT_FALSE(list->DeleteGroup(20)); // has a member
    // The strangers group cannot be deleted.
    EXPECT_FALSE(list->DeleteGroup(kGroupStrangers));
    EXPECT_TRUE(list->NewGroup("新组"));
    // The new group gets id 21 and is appended as the last header.
    EXPECT_EQ(Headers().back(), "21 新组");
    EXPECT_TRUE(list->DeleteGroup(21));
    EXPECT_EQ(control->FindGroup(21), nullptr);
    EXPECT_FALSE(list->NewGroup("坏|名字"));
}

TEST_F(FriendListTest, DeleteFriendLeavesEveryPlace) {
    LoginWithFriends();
    udp.TakeSent();
    list->DeleteFriend(*control->FindItem(2003));
    EXPECT_EQ(control->FindItem(2003), nullptr);
    // -1 is the group the data centre reports for a user who is no longer in any group.
    EXPECT_EQ(client->DataCenter().GetUserGroup(2003), -1);
    EXPECT_EQ(Ids(Unframe(udp.TakeSent())), (std::vector<uint32_t>{IM_CMD_DELETE_FRIEND}));
}

TEST_F(FriendListTest, SwitchingTheListModeTwiceGivesTheStartingRows) {
    LoginWithFriends();
    list->SetListMode(1);
    EXPECT_EQ(control->FindItem(2001)->Height(), kZuuRowHeightSmall);
    EXPECT_EQ(client->DataCenter().ListMode(), 1);
    list->SetListMode(0);
    EXPECT_EQ(control->FindItem(2001)->Height(), kZuuRowHeightBig);
    // Switching back also returns the first label to its big-row position.
    EXPECT_EQ(control->FindItem(2001)->Label1()->Pos(), QPoint(50, 5));
    EXPECT_EQ(client->DataCenter().ListMode(), 0);
}

TEST_F(FriendListTest, TheListFollowsTheServerFriendList) {
    LoginWithFriends();
    // 2003 is no longer a friend: the next rebuild drops his row.
    Inject(TServer::FriendList({2001, 2002, 2004}));
    list->RebuildFriendList();
    EXPECT_EQ(control->FindItem(2003), nullptr);
    EXPECT_EQ(Rows(0), (std::vector<std::string>{"zed/0", "Amy/3"}));
}

TEST_F(FriendListTest, ARebuildDropsEveryRowThatLeftOneGroup) {
    LoginWithFriends();
    // Two rows of one group leave in one rebuild, the first of them the group's top row.
    Inject(TServer::FriendList({2003, 2004}));
    list->RebuildFriendList();
    EXPECT_EQ(control->FindItem(2001), nullptr);
    EXPECT_EQ(control->FindItem(2002), nullptr);
    EXPECT_EQ(Rows(0), (std::vector<std::string>{"bob/3"}));
    // bob, the only row left, becomes the top row of group 0.
    EXPECT_EQ(control->FindItem(2003), control->FindGroup(0)->list->GetItem(0));
}
