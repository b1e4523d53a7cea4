/*
 * Tests the data center that keeps one logged-in user's groups, list and send modes, chat font and
 * user cache. It parses and writes a CR LF setting text of UG=, UGn=, LM, SM, FN, FS, FC and FSt
 * lines, moves users between groups, and opens a per-user folder and database under the program
 * folder. SetUp gives each test a fresh temporary ZEPHANE_HOME, so every path the data center
 * derives and every file it writes lands there and is removed in TearDown. Groups are compared as
 * id, name and member triples through GroupsOf, in list order, or through ById when only their
 * content matters.
 */
#include "common/uEncrypt.h"
#include "common/uIniFile.h"
#include "common/uProgramFolder.h"
#include "common/uSettingFiles.h"
#include "im/uDB.h"
#include "im/uDataCenter.h"
#include "zephane/uBranding.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Every test runs in a program folder of its own (ZEPHANE_HOME).
class DataCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the template must end in exactly those
        // six characters and the buffer must be writable, which tmpl.data() gives.
        std::string tmpl = (fs::temp_directory_path() / "imdc-XXXXXX").string();
        // An ASSERT in SetUp ends the test before ZEPHANE_HOME is set if no folder could be made.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_home = tmpl;
        // The overwrite flag 1 replaces any value inherited from the environment, so
        // program-folder paths, such as the IM folder checked later, resolve under m_home.
        setenv("ZEPHANE_HOME", m_home.c_str(), 1);
    }
    void TearDown() override {
        // Unset first, so no later code sees a path to a folder that is being deleted.
        unsetenv("ZEPHANE_HOME");
        std::error_code ec;
        // The error_code overload keeps TearDown from throwing when removal fails or the folder is
        // already gone.
        fs::remove_all(m_home, ec);
    }

    // Copy of just the fields the tests compare; the defaulted == lets EXPECT_EQ compare whole
    // group lists, member order included.
    struct G {
        int id;
        std::string name;
        std::vector<uint32_t> members;
        bool operator==(const G&) const = default;
    };
    static std::vector<G> GroupsOf(const TDataCenter& dc) {
        std::vector<G> out;
        for (const auto& g : dc.Groups()) {
            out.push_back({g.id, g.name, g.members});
        }
        return out;
    }

    // Takes the list by value and sorts the copy by id, for comparisons where a load reorders
    // groups but must keep their content.
    static std::vector<G> ById(std::vector<G> groups) {
        std::sort(groups.begin(), groups.end(), [](const G& a, const G& b) { return a.id < b.id; });
        return groups;
    }

    fs::path m_home;
};

// The exact text BuildSettingText writes for the three built-in groups with users 1001 and 1002 in
// group 0 and all values at their defaults: id|name| pairs, one UGn line per group even when
// empty, a blank line, then the values.
const char* const kEmptyBuilt = "UG=0|我的好友|1|陌生人|2|黑名单|\r\n"
                                "UG0=1001|1002|\r\n"
                                "UG1=\r\n"
                                "UG2=\r\n"
                                "\r\n"
                                "LM=0\r\nSM=0\r\nFN=宋体\r\nFS=10\r\nFC=0\r\nFSt=0\r\n";

} // namespace

// ---- setting text ----

TEST_F(DataCenterTest, EmptySettingTextGivesBuiltInGroupsAndDefaults) {
    TDataCenter dc;
    // The list mode is set to 1 first, so the check below shows that an empty text resets it to 0
    // instead of leaving the old value.
    dc.SetListMode(1);
    dc.ApplySettingText("");
    EXPECT_EQ(GroupsOf(dc),
              (std::vector<G>{{0, "我的好友", {}}, {1, "陌生人", {}}, {2, "黑名单", {}}}));
    EXPECT_EQ(dc.ListMode(), 0);
    EXPECT_EQ(dc.SendMode(), 0);
    EXPECT_EQ(dc.ChatFont().name, "宋体");
    EXPECT_EQ(dc.ChatFont().size, 10);
    EXPECT_EQ(dc.ChatFont().color, 0u);
    EXPECT_EQ(dc.ChatFont().style, 0);
}

TEST_F(DataCenterTest, BuildsTheTextOfTheExample) {
    TDataCenter dc;
    dc.ApplySettingText("");
    // A target of -1 puts a user who is in no group into group 0; these two moves produce the
    // UG0=1001|1002| line.
    EXPECT_TRUE(dc.MoveUserToGroup(1001, -1));
    EXPECT_TRUE(dc.MoveUserToGroup(1002, -1));
    EXPECT_EQ(dc.BuildSettingText(), kEmptyBuilt);
}

TEST_F(DataCenterTest, ApplyReadsGroupsMembersAndValues) {
    struct Row {
        const char* name;
        const char* text;
        std::vector<G> groups;
    };
    // Built-in groups 0, 1 and 2 always exist with their built-in names, 0 first and 1 and 2 last,
    // whatever the text says; accepted custom ids keep the order of their first appearance. A
    // trailing field without a bar is still read, and ids 3 to 19, negative ids, empty ids and
    // non-numeric ids are dropped together with their UGn lines.
    const Row rows[] = {
        {"built-in ids keep their names, others are groups",
         "UG=0|Mine|20|Work|1|X|\r\n",
         {{0, "我的好友", {}}, {20, "Work", {}}, {1, "陌生人", {}}, {2, "黑名单", {}}}},
        {"same custom id twice keeps the later name",
         "UG=20|A|21|B|20|C|\r\n",
         {{0, "我的好友", {}}, {20, "C", {}}, {21, "B", {}}, {1, "陌生人", {}}, {2, "黑名单", {}}}},
        {"only non-zero numbers become members",
         "UG=20|Work|\r\nUG20=0|abc|1007|\r\nUG0=5\r\n",
         {{0, "我的好友", {5}}, {20, "Work", {1007}}, {1, "陌生人", {}}, {2, "黑名单", {}}}},
        {"a missing bar takes the rest",
         "UG=20|Tail\r\nUG20=7|8",
         {{0, "我的好友", {}}, {20, "Tail", {7, 8}}, {1, "陌生人", {}}, {2, "黑名单", {}}}},
        {"a user twice in one group is kept once, in two groups twice",
         "UG0=9|9|\r\nUG2=9|\r\n",
         {{0, "我的好友", {9}}, {1, "陌生人", {}}, {2, "黑名单", {9}}}},
        {"ids below 20 are no groups",
         "UG=5|Old|20|Work|\r\nUG5=3|\r\nUG20=0|abc|1007|\r\n",
         {{0, "我的好友", {}}, {20, "Work", {1007}}, {1, "陌生人", {}}, {2, "黑名单", {}}}},
        {"neither are 19, negative or non-numeric ids",
         "UG=19|a|-20|b|x20|c||d|21|e|\r\nUG19=4|\r\n",
         {{0, "我的好友", {}}, {21, "e", {}}, {1, "陌生人", {}}, {2, "黑名单", {}}}},
    };
    // SCOPED_TRACE puts the row's name into any failure message, and a new TDataCenter per row
    // keeps the rows independent.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TDataCenter dc;
        dc.ApplySettingText(row.text);
        EXPECT_EQ(GroupsOf(dc), row.groups);
    }
}

TEST_F(DataCenterTest, ValuesThatAreNoNumbersTakeTheDefaults) {
    TDataCenter dc;
    // SM and FS are not numbers and FSt is negative, so they fall back to 0, 10 and 0; FC at
    // 4294967295 still fits an unsigned 32-bit value and is kept as 0xFFFFFFFF.
    dc.ApplySettingText("UG0=1|\r\nLM=1\r\nSM=x\r\nFN=Arial\r\nFS=big\r\nFC=4294967295\r\n"
                        "FSt=-3\r\n");
    EXPECT_EQ(dc.ListMode(), 1);
    EXPECT_EQ(dc.SendMode(), 0);
    EXPECT_EQ(dc.ChatFont().name, "Arial");
    EXPECT_EQ(dc.ChatFont().size, 10);
    EXPECT_EQ(dc.ChatFont().color, 0xFFFFFFFFu);
    EXPECT_EQ(dc.ChatFont().style, 0);
    // A UG0 line works without any UG= line, because group 0 always exists.
    EXPECT_EQ(dc.FindGroup(0)->members, (std::vector<uint32_t>{1}));
}

TEST_F(DataCenterTest, LongFontNameIsCutTo30Bytes) {
    TDataCenter dc;
    // A 40-byte name is cut to its first 30 bytes.
    dc.ApplySettingText("FN=" + std::string(40, 'f') + "\r\n");
    EXPECT_EQ(dc.ChatFont().name, std::string(30, 'f'));
    // The 29 ASCII bytes are followed by a three-byte UTF-8 character; a 30-byte cut would split
    // it, so the whole character is dropped and 29 bytes remain.
    dc.ApplySettingText("FN=" + std::string(29, 'f') + "宋体\r\n"); // never half a character
    EXPECT_EQ(dc.ChatFont().name, std::string(29, 'f'));
}

TEST_F(DataCenterTest, BuildThenApplyGivesTheSameBack) {
    TDataCenter dc;
    dc.ApplySettingText("");
    // AddGroup returns a list position, and -1 on refusal; these first two adds get ids 20 and 21,
    // the lowest free ids from 20 up.
    ASSERT_GE(dc.AddGroup("Work"), 0);
    ASSERT_GE(dc.AddGroup("家人"), 0);
    dc.MoveUserToGroup(1001, 0);
    dc.MoveUserToGroup(1002, 20);
    dc.MoveUserToGroup(1003, 21);
    dc.MoveUserToGroup(1004, kGroupStrangers);
    dc.MoveUserToGroup(1005, kGroupBlocked);
    // Moving a user to id 300, which is not a group yet, creates it with the default name; it is
    // listed after the custom groups and before 1 and 2.
    dc.MoveUserToGroup(1007, 300);
    dc.SetListMode(1);
    dc.SetSendMode(1);
    dc.SetChatFont({"黑体", 12, 0x00FF8000u, 5});
    const std::string text = dc.BuildSettingText();

    TDataCenter other;
    // A second data center reads the built text back, so this checks the whole round trip rather
    // than one object's state.
    other.ApplySettingText(text);
    // Same groups, names and members; the list order puts strangers and blocked last.
    EXPECT_EQ(GroupsOf(other), (std::vector<G>{{0, "我的好友", {1001}},
                                               {20, "Work", {1002}},
                                               {21, "家人", {1003}},
                                               {300, "未命名分组", {1007}},
                                               {1, "陌生人", {1004}},
                                               {2, "黑名单", {1005}}}));
    EXPECT_EQ(other.ListMode(), 1);
    EXPECT_EQ(other.SendMode(), 1);
    EXPECT_EQ(other.ChatFont().name, "黑体");
    EXPECT_EQ(other.ChatFont().size, 12);
    EXPECT_EQ(other.ChatFont().color, 0x00FF8000u);
    EXPECT_EQ(other.ChatFont().style, 5);
    // And the text is stable from there on.
    const std::string again = other.BuildSettingText();
    TDataCenter third;
    third.ApplySettingText(again);
    // One round of build and apply reaches a fixed point: building the re-applied text gives
    // byte-identical output.
    EXPECT_EQ(third.BuildSettingText(), again);
}

// ---- groups ----

TEST_F(DataCenterTest, AddGroupTakesTheFirstFreeIdAndRefusesBadNames) {
    TDataCenter dc;
    // Ids 20 and 22 are taken, so the lowest free id is 21, yet the new group is appended at the
    // end of the list regardless of its id.
    dc.ApplySettingText("UG=20|a|22|b|\r\n");
    const int pos = dc.AddGroup("c");
    ASSERT_GE(pos, 0);
    EXPECT_EQ(dc.Groups()[static_cast<size_t>(pos)].id, 21);
    EXPECT_EQ(pos, static_cast<int>(dc.Groups().size()) - 1);
    // Names containing the bar or a line break are refused with -1, because they would split a
    // name field or add a line of their own, such as UG0=1, to the setting text.
    EXPECT_EQ(dc.AddGroup("a|b"), -1);
    EXPECT_EQ(dc.AddGroup("a\r\nUG0=1"), -1);
    EXPECT_EQ(dc.AddGroup("a\nb"), -1);

    // AddGroup hands out ids only up to 255: once every free id up to there is used, the next add
    // is refused while group 255 exists. Moves can still create higher ids such as 300.
    for (int i = 0; i < 300; ++i) {
        (void)dc.AddGroup("g");
    }
    EXPECT_EQ(dc.AddGroup("full"), -1);
    EXPECT_NE(dc.FindGroup(255), nullptr);
}

TEST_F(DataCenterTest, MoveUserToGroup) {
    TDataCenter dc;
    dc.ApplySettingText("UG=20|Work|\r\n");
    EXPECT_TRUE(dc.MoveUserToGroup(7, -1)); // in no group: into friends
    EXPECT_EQ(dc.GetUserGroup(7), 0);
    EXPECT_FALSE(dc.MoveUserToGroup(7, -1)); // -1 moves nobody who has a group
    EXPECT_FALSE(dc.MoveUserToGroup(7, 0));  // already there
    EXPECT_TRUE(dc.MoveUserToGroup(7, 20));
    EXPECT_EQ(dc.GetUserGroup(7), 20);
    EXPECT_TRUE(dc.FindGroup(0)->members.empty());
    // A target of -2 is refused and leaves the user in his group.
    EXPECT_FALSE(dc.MoveUserToGroup(7, -2));
    EXPECT_EQ(dc.GetUserGroup(7), 20);

    // Moving to a group that does not exist yet creates it at the end of the list with the default
    // name.
    EXPECT_TRUE(dc.MoveUserToGroup(8, 21));
    EXPECT_EQ(dc.Groups().back().id, 21);
    EXPECT_EQ(dc.Groups().back().name, "未命名分组");

    // RemoveUserFromGroups returns true only when it removed the user somewhere; afterwards
    // GetUserGroup gives -1.
    EXPECT_TRUE(dc.RemoveUserFromGroups(8));
    EXPECT_FALSE(dc.RemoveUserFromGroups(8));
    EXPECT_EQ(dc.GetUserGroup(8), -1);
}

TEST_F(DataCenterTest, MovesNeverMakeAGroupTheSettingTextWouldLose) {
    struct Row {
        int target;
        bool moved;
    } rows[] = {
        {-2, false}, {3, false}, {5, false}, {19, false}, // would not come back from a save
        {-1, true},  {0, true},  {1, true},  {2, true},   {20, true}, {255, true}, {300, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        TDataCenter dc;
        dc.ApplySettingText("UG=20|Work|\r\n");
        EXPECT_EQ(dc.MoveUserToGroup(9, row.target), row.moved);
        // A move to -1 lands in group 0, hence max(target, 0); a refused move leaves the user in
        // no group.
        EXPECT_EQ(dc.GetUserGroup(9), row.moved ? std::max(row.target, 0) : -1);
        // Whatever a move made survives a save and a load (a load lists 1 and 2 last).
        TDataCenter other;
        other.ApplySettingText(dc.BuildSettingText());
        // Sorted by id on both sides, because a load puts groups 1 and 2 last, while a move may
        // have appended them elsewhere.
        EXPECT_EQ(ById(GroupsOf(other)), ById(GroupsOf(dc)));
    }
}

TEST_F(DataCenterTest, DeleteGroupOnlyEmptyCustomOnes) {
    TDataCenter dc;
    dc.ApplySettingText("UG=20|a|21|b|\r\nUG21=5|\r\n");
    // Moving user 6 to 300 creates that group, and removing him leaves it empty, so it becomes
    // deletable.
    dc.MoveUserToGroup(6, 300);
    dc.RemoveUserFromGroups(6);
    // Built-in groups are never deleted, even when empty.
    EXPECT_FALSE(dc.DeleteGroup(0));
    EXPECT_FALSE(dc.DeleteGroup(1));
    EXPECT_FALSE(dc.DeleteGroup(2));
    EXPECT_FALSE(dc.DeleteGroup(21)); // has a member
    EXPECT_FALSE(dc.DeleteGroup(99));
    EXPECT_TRUE(dc.DeleteGroup(20));
    EXPECT_TRUE(dc.DeleteGroup(300));
    EXPECT_EQ(dc.FindGroup(20), nullptr);
    // Four groups remain: 0, 21, 1 and 2.
    EXPECT_EQ(dc.Groups().size(), 4u);
}

TEST_F(DataCenterTest, FriendListTrimsFriendGroupsAndFillsTheDefault) {
    TDataCenter dc;
    dc.ApplySettingText("UG=20|Work|\r\nUG0=1|2|\r\nUG20=3|4|\r\nUG1=5|\r\nUG2=6|\r\n");
    const uint32_t list[] = {2, 4, 7, 5};
    // From the list 2, 4, 7, 5: groups 0 and 20 keep only listed ids, so 1 and 3 go. Listed id 7,
    // in no group, is appended to group 0, and 5 stays in group 1 because groups 1 and 2 are never
    // trimmed or used for filling.
    dc.SetFriendList(list);
    EXPECT_EQ(dc.FindGroup(0)->members, (std::vector<uint32_t>{2, 7}));
    EXPECT_EQ(dc.FindGroup(20)->members, (std::vector<uint32_t>{4}));
    EXPECT_EQ(dc.FindGroup(1)->members, (std::vector<uint32_t>{5})); // a stranger stays one
    EXPECT_EQ(dc.FindGroup(2)->members, (std::vector<uint32_t>{6}));

    // An empty list empties groups 0 and 20, but groups 1 and 2 keep their members.
    dc.SetFriendList({});
    EXPECT_TRUE(dc.FindGroup(0)->members.empty());
    EXPECT_TRUE(dc.FindGroup(20)->members.empty());
    EXPECT_EQ(dc.FindGroup(1)->members, (std::vector<uint32_t>{5}));
    EXPECT_EQ(dc.FindGroup(2)->members, (std::vector<uint32_t>{6}));
}

// ---- cache ----

TEST_F(DataCenterTest, CacheWithoutDatabase) {
    // Without an open user there is no database: FindUser and LoadUser find nothing, the nickname
    // falls back to the decimal id, and the state is a default block.
    TDataCenter dc;
    EXPECT_EQ(dc.FindUser(5), nullptr);
    EXPECT_FALSE(dc.LoadUser(5, true));
    EXPECT_EQ(dc.GetNickName(5), "5");
    EXPECT_EQ(dc.GetUserState(5), TIMStateBlock{});

    // GetUser creates a cached record, offline and at version 0, and returns the same pointer on
    // every later call, which FindUser then also returns.
    TUserRecord* r = dc.GetUser(5);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->state[0], kIMStateOffline);
    EXPECT_EQ(r->version, 0u);
    EXPECT_EQ(dc.GetUser(5), r);
    EXPECT_EQ(dc.FindUser(5), r);
    EXPECT_EQ(dc.GetUserState(5)[0], kIMStateOffline);
    EXPECT_EQ(dc.GetNickName(5), "5");
    // The nickname comes from the NickName key of the record's detail text once that is set.
    r->detail.SetText("NickName=Five\r\n");
    EXPECT_EQ(dc.GetNickName(5), "Five");
    // Saving needs a database, so it fails here even though the record exists.
    EXPECT_FALSE(dc.SaveUser(5));

    dc.GetUser(3);
    dc.GetUser(9);
    EXPECT_EQ(dc.UserIds(), (std::vector<uint32_t>{5, 3, 9})); // insertion order
    // ClearUsers empties the cache.
    dc.ClearUsers();
    EXPECT_TRUE(dc.UserIds().empty());
}

// ---- opening a user ----

TEST_F(DataCenterTest, OpenUserMakesFoldersAndDatabaseAndKeepsWhatWasSaved) {
    {
        TDataCenter dc;
        // The user id must be set before OpenUser, which derives the folder IM/<id> under the
        // program folder from it.
        dc.SetUserID(10001);
        dc.OpenUser();
        const TPathInfo& path = dc.SysInfo().Path;
        EXPECT_EQ(path.userFolder, m_home / "IM" / "10001");
        EXPECT_TRUE(fs::is_directory(path.tempFilesFolder));
        EXPECT_TRUE(fs::is_directory(path.recvFilesFolder));
        EXPECT_EQ(path.picturesFolder, m_home / "IM" / "10001" / "Pictures");
        EXPECT_TRUE(fs::is_directory(path.picturesFolder));
        ASSERT_NE(dc.DB(), nullptr);
        EXPECT_TRUE(dc.DB()->Connected());
        EXPECT_TRUE(fs::exists(path.userFolder / "UserData.oskel"));
        // A new user starts with the three built-in groups, and the cache holds only his own
        // record.
        EXPECT_EQ(dc.Groups().size(), 3u);
        EXPECT_EQ(dc.UserIds(), (std::vector<uint32_t>{10001}));

        dc.AddGroup("Work");
        dc.MoveUserToGroup(30003, 20);
        dc.SetListMode(1);
        // Stores the groups and list mode, so the second OpenUser below reads them back.
        dc.SaveSetting();

        TUserRecord* friendRec = dc.GetUser(30003);
        friendRec->version = 4;
        friendRec->detail.SetText("NickName=Ann\r\n");
        EXPECT_TRUE(dc.SaveUser(30003));
        TUserRecord* own = dc.GetUser(10001);
        own->version = 2;
        // What the settings window writes back after a password change.
        own->detail.Merge("NickName=Me\r\nUserPass=0123456789ABCDEF0123456789ABCDEF\r\n");
        EXPECT_TRUE(dc.SaveUser(10001));
        // A second save of the same user updates his row; the reopened cache lists each id only
        // once.
        EXPECT_TRUE(dc.SaveUser(30003)); // saved again: still one row
    }
    // A new data center on the same folder reloads the settings and the saved users, in the order
    // 10001 then 30003.
    TDataCenter dc;
    dc.SetUserID(10001);
    dc.OpenUser();
    EXPECT_EQ(dc.ListMode(), 1);
    ASSERT_NE(dc.FindGroup(20), nullptr);
    EXPECT_EQ(dc.FindGroup(20)->members, (std::vector<uint32_t>{30003}));
    EXPECT_EQ(dc.UserIds(), (std::vector<uint32_t>{10001, 30003}));
    EXPECT_EQ(dc.PeekUser(30003)->version, 4u);
    EXPECT_EQ(dc.GetNickName(30003), "Ann");
    EXPECT_EQ(dc.PeekUser(10001)->detail.Text(), "NickName=Me\r\n");
    TDBUserInfo stored;
    ASSERT_TRUE(dc.DB()->GetUserInfo(10001, stored));
    EXPECT_EQ(stored.DetailInfo.find("UserPass"), std::string::npos);

    // FindUser of a user the database has no row for adds a bare record.
    TUserRecord* bare = dc.FindUser(40004);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->version, 0u);
    // LoadUser with false refuses a user who is already cached; with true it reloads, and there is
    // no stored row to read.
    EXPECT_FALSE(dc.LoadUser(40004, false)); // cached already
    EXPECT_FALSE(dc.LoadUser(40004, true));  // nothing stored

    // CloseUser drops the database, the groups and the cache but keeps the user id.
    dc.CloseUser();
    EXPECT_EQ(dc.DB(), nullptr);
    EXPECT_TRUE(dc.Groups().empty());
    EXPECT_TRUE(dc.UserIds().empty());
    EXPECT_EQ(dc.UserID(), 10001u); // stays until the next login
}

TEST_F(DataCenterTest, OpenUserWithoutAUserOpensNothing) {
    TDataCenter dc;
    // With no user id set, OpenUser creates no folder, no database and no groups, and SaveSetting
    // then does nothing harmful.
    dc.OpenUser();
    EXPECT_EQ(dc.DB(), nullptr);
    EXPECT_TRUE(dc.Groups().empty());
    EXPECT_FALSE(fs::exists(m_home / "IM"));
    dc.SaveSetting(); // nothing to store into
}

TEST_F(DataCenterTest, DamagedDatabaseIsKeptAsideAndTheUserToldOnce) {
    const fs::path folder = m_home / "IM" / "10001";
    fs::create_directories(folder);
    // 3000 identical bytes, which no database can open.
    const std::string junk(3000, '\x5A');
    std::ofstream(folder / "UserData.oskel", std::ios::binary) << junk;

    TDataCenter dc;
    std::vector<TDBOpenNotice> told;
    dc.SetOnDBNotice([&](const TDBOpenNotice& notice) { told.push_back(notice); });
    dc.SetUserID(10001);
    dc.OpenUser();
    // Exactly one notice: the damaged file was renamed beside the new database with a .damaged
    // suffix, and its bytes are unchanged.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, TDBOpenNotice::Kind::KeptAside);
    EXPECT_EQ(told[0].keptAs, folder / "UserData.oskel.damaged");
    std::ifstream in(told[0].keptAs, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), junk);

    // The new database works: settings, users and chat lines are stored again.
    ASSERT_TRUE(dc.DB()->Connected());
    EXPECT_EQ(dc.Groups().size(), 3u);
    dc.SetListMode(1);
    dc.SaveSetting();
    // AddMessage returns a positive row id; the time 45000.5 lies within the day that starts at
    // 45000.0, which GetDayMessages reads below.
    EXPECT_GT(dc.DB()->AddMessage(TDBMessage{0, 0, 30003, "<p>x</p>", 45000.5}), 0);
    // Reopening the same user finds a good file, so no second notice comes, and the saved list
    // mode is read back.
    dc.OpenUser(); // the next login finds a good file: nothing more to tell
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(dc.ListMode(), 1);
    std::string day;
    EXPECT_TRUE(dc.DB()->GetDayMessages(30003, 45000.0, day));
    EXPECT_EQ(day, "<p>x</p>");
}

// ---- settings file ----

TEST_F(DataCenterTest, LoadSettingsReadsTheScrambledServerEntries) {
    // The setting file is written before the data center is made, since SysInfo is read below with
    // no further call.
    TIniFile ini(ProgramPath(kClientSettingFile));
    TServerEntry server;
    server.regServer = "10.1.2.3";
    server.regServerPort = "10500";
    server.chatServer = "127.0.0.1";
    // An empty chat server port falls back to 8190.
    server.chatServerPort = "";
    WriteServerSetting(ini, server);
    WriteEncryptedIni(ini, "Title", "TitleName", "我的标题");
    ASSERT_TRUE(ini.Save());

    TDataCenter dc;
    const TSysInfo& sys = dc.SysInfo();
    EXPECT_EQ(sys.RegServer, 0x0302010Au); // network byte order
    EXPECT_EQ(sys.RegServerPort, 10500);
    EXPECT_EQ(sys.ChatServer, 0x0100007Fu);
    EXPECT_EQ(sys.ChatServerPort, 8190);
    EXPECT_EQ(sys.TitleName, "我的标题");
    EXPECT_EQ(sys.Path.imFolder, m_home / "IM");
    EXPECT_EQ(sys.Path.imImagesFolder, m_home / "IM" / "images");
    EXPECT_EQ(sys.Path.faceFolder, m_home / "face");
    EXPECT_EQ(sys.Path.emotionFolder, m_home / "Emotion");
}

TEST_F(DataCenterTest, MissingSettingsGiveDefaultsAndTheBrandingTitle) {
    struct Row {
        int brand;
        const char* title;
    };
    // BrandIndex is global; it is saved here and restored after the loop, which uses only EXPECTs,
    // so the restore always runs.
    const int saved = BrandIndex;
    // Without a setting file the title comes from the brand index; index 2 gives the same title as
    // 0.
    for (const Row row : {Row{0, "Lumora"}, Row{1, "Taviq"}, Row{2, "Lumora"}}) {
        SCOPED_TRACE(row.brand);
        BrandIndex = row.brand;
        TDataCenter dc;
        EXPECT_EQ(dc.SysInfo().TitleName, row.title);
        EXPECT_EQ(dc.SysInfo().RegServer, 0u);
        EXPECT_EQ(dc.SysInfo().RegServerPort, 10000);
        EXPECT_EQ(dc.SysInfo().ChatServer, 0u);
        EXPECT_EQ(dc.SysInfo().ChatServerPort, 8190);
    }
    BrandIndex = saved;
}
