/*
 * Checks the pure helpers behind the room's user-list rows: the level picture chosen from rights,
 * room role and group, the drawing plan for one row, nick cutting, hover hints by x position,
 * mic-state icons and animations, and where a user sorts into a list. Each test walks a table of
 * cases, and SCOPED_TRACE names the case that fails. The list tests reach UserListPosition through
 * a TUserListAccess built from lambdas over a vector of row ids and a map of users, so the helper
 * can read rows, look users up and delete rows.
 */
#include "room/uRoomUserRows.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Rights as bits of the 32-bit set (right n is bit 8 (n / 8) + 7 - n % 8).
constexpr uint32_t kRight8 = 0x8000;
// Worked through the rule above: right 25 is 8 × 3 + 7 − 1 = 30, so bit 30, and right 26 lands on
// bit 29.
constexpr uint32_t kRight25 = 0x40000000;
constexpr uint32_t kRight26 = 0x20000000;

// Defaults give a plain group-6 user with no rights, role 0 and rank 0; the nick is "u" plus the
// id, so every user's nick differs.
TRoomUser User(uint32_t id, uint8_t group = 6, uint32_t rights = 0, uint8_t role = 0,
               int32_t rank = 0) {
    TRoomUser u;
    u.entry.userId = id;
    u.entry.group = group;
    u.entry.rights = rights;
    u.entry.state.roomRole = role;
    u.entry.rank = rank;
    u.entry.nick = "u" + std::to_string(id);
    return u;
}

TEST(RoomUserRowsTest, LevelPictureNumbers) {
    struct TCase {
        const char* name;
        uint32_t rights;
        uint8_t role;
        uint8_t group;
        std::optional<int> level;
    };
    // The cases fix the precedence: right 25 wins over right 26, the owner role and group 21 (22);
    // right 26 gives 23 before the vice-owner role; roles 1 and 2 give 3 and 4 before any group;
    // groups 2, 20 and 21 give their own number; role 3 and a plain member give none.
    const std::vector<TCase> cases = {
        {"right 25 over anything", kRight25 | kRight26, 1, 21, 22},
        {"right 26", kRight26, 2, 20, 23},
        {"owner", 0, 1, 6, 3},
        {"vice owner", 0, 2, 21, 4},
        {"group 21", 0, 0, 21, 21},
        {"group 20", 0, 0, 20, 20},
        {"group 2", 0, 0, 2, 2},
        {"manager role has none", 0, 3, 7, std::nullopt},
        {"plain member", 0, 0, 6, std::nullopt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LevelPictureNumber(c.rights, c.role, c.group), c.level);
    }
}

TEST(RoomUserRowsTest, RowPlans) {
    struct TCase {
        const char* name;
        TRoomUser user;
        bool inTable;
        bool usersList;
        bool selected;
        int position;
        int faceCount;
        int face;
        // expected
        uint32_t background;
        int groupIcon;
        int levelItem;
        int faceIndex;
        bool redFont;
        bool drawPicture;
    };
    // Position 0 or 2 takes the even background and 1 the odd one, while a selection overrides
    // parity with its own colour for the users list and for other lists. levelItem is the level
    // picture minus one (22→21, 23→22, owner 3→2) or -1 without one. faceIndex is face − 1 inside
    // 1..faceCount (5→4) and 0 otherwise (0 and 200 of 80). The red font appears only in the case
    // that holds right 8.
    const std::vector<TCase> cases = {
        {"right 25, group 6", User(1, 6, kRight25), true, true, false, 0, 80, 3, kRowEven, 22, 21,
         0, false, true},
        {"right 26", User(1, 7, kRight26), true, true, false, 1, 80, 3, kRowOdd, 23, 22, 0, false,
         true},
        {"owner of group 6", User(1, 6, 0, 1), true, false, false, 2, 80, 3, kRowEven, 6, 2, 0,
         false, true},
        {"face 200 of 80 shows face 1", User(1), true, true, false, 0, 80, 200, kRowEven, 6, -1, 0,
         false, true},
        {"face 0 shows face 1", User(1), true, true, false, 0, 80, 0, kRowEven, 6, -1, 0, false,
         true},
        {"face 5", User(1), true, true, false, 0, 80, 5, kRowEven, 6, -1, 4, false, true},
        {"selected in the users list", User(1, 6, kRight8), true, true, true, 0, 80, 1,
         kRowSelectedUsers, 6, -1, 0, true, true},
        {"selected in another list", User(1), true, false, true, 3, 80, 1, kRowSelectedOther, 6, -1,
         0, false, true},
        {"gone from the table: no rights, no picture", User(1, 6, kRight25), false, true, false, 0,
         80, 1, kRowEven, 6, -1, 0, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The row keeps its own face, while rights and role count only through the table user: the
        // last case holds right 25 in the row yet gets group icon 6 and no level item.
        TRoomUserEntry row = c.user.entry;
        row.face = c.face;
        TUserRowInput in;
        in.row = &row;
        // A null table user is a user who has left the room while the row still shows them.
        in.tableUser = c.inTable ? &c.user : nullptr;
        in.usersList = c.usersList;
        in.selected = c.selected;
        in.position = c.position;
        in.faceCount = c.faceCount;
        const TUserRowPlan plan = PlanUserRow(in);
        EXPECT_EQ(plan.background, c.background);
        EXPECT_EQ(plan.groupIcon, c.groupIcon);
        EXPECT_EQ(plan.levelItem, c.levelItem);
        EXPECT_EQ(plan.faceIndex, c.faceIndex);
        EXPECT_EQ(plan.redFont, c.redFont);
        EXPECT_EQ(plan.drawPicture, c.drawPicture);
        // Widening depends only on the list: 0 in the users list, 100 in any other.
        EXPECT_EQ(plan.widen, c.usersList ? 0 : 100);
        // The id text is the user id in decimal, "1" in every case.
        EXPECT_EQ(plan.idText, "1");
    }
}

// Past 16 bytes the nick keeps 14 bytes plus "..", so 17 letters become 14 letters and the dots.
// With "a" followed by two-byte characters, byte 14 would split a character, so only 13 bytes (the
// letter and six characters) stay before the dots.
TEST(RoomUserRowsTest, NickIsCutAfterSixteenBytes) {
    EXPECT_EQ(RowNick("abcdefghijklmnop"), "abcdefghijklmnop");  // 16 bytes
    EXPECT_EQ(RowNick("abcdefghijklmnopq"), "abcdefghijklmn.."); // 17 bytes
    EXPECT_EQ(RowNick("一二三四五六七八"), "一二三四五六七八");  // 16 GBK bytes
    EXPECT_EQ(RowNick("a一二三四五六七八"), "a一二三四五六..");  // 17: cut before a split
}

TEST(RoomUserRowsTest, HintZones) {
    struct TCase {
        int x;
        uint8_t group;
        uint8_t mic;
        uint8_t role;
        std::optional<std::string> hint;
    };
    // x picks a zone: around 10 the group text (none for group 30), around 30 the mic text (only
    // mic 4 of those tried), around 50 the role or group-21 text, from 63 on the caption passed
    // in; 0, 22, 42 and 62 fall in gaps with no hint.
    const std::vector<TCase> cases = {
        {0, 6, 1, 0, std::nullopt},   {10, 6, 1, 0, "普通注册用户"}, {22, 6, 1, 0, std::nullopt},
        {30, 6, 4, 0, "仅VIP可接收"}, {30, 6, 9, 0, std::nullopt},   {42, 6, 1, 1, std::nullopt},
        {50, 6, 1, 1, "室主"},        {50, 6, 1, 2, "副室主"},       {50, 21, 1, 0, "超管"},
        {62, 6, 1, 0, std::nullopt},  {63, 6, 1, 0, "caption"},      {10, 30, 1, 0, std::nullopt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(RowHint(c.x, c.group, c.mic, c.role, "caption"), c.hint);
    }
}

TEST(RoomUserRowsTest, MicStateIconsAndAnimation) {
    // The state-to-icon mapping is not in order (2→5, 3→2, 6→6), and state 7 falls back to icon 0.
    const std::vector<std::pair<uint8_t, int>> icons = {{0, 0}, {1, 1}, {2, 5}, {3, 2},
                                                        {4, 3}, {5, 4}, {6, 6}, {7, 0}};
    for (const auto& [state, icon] : icons) {
        EXPECT_EQ(MicStateIcon(state), icon) << int(state);
    }
    struct TCase {
        const char* name;
        uint32_t rights;
        uint8_t role;
        uint8_t group;
        std::optional<int> item;
        bool atLevel;
    };
    // With a level picture the animation plays at the level column, and its item is that picture
    // minus one (22→21, 3→2, 4→3, 20→19, 2→1). Otherwise it plays over the group icon with item
    // group − 1 (6→5), group 0 gives item 0, and group 1 gives no animation at all.
    const std::vector<TCase> cases = {
        {"group 1 is never animated", 0, 0, 1, std::nullopt, false},
        {"right 25", kRight25, 0, 1, 21, true},
        {"owner", 0, 1, 6, 2, true},
        {"vice owner", 0, 2, 6, 3, true},
        {"group 20", 0, 0, 20, 19, true},
        {"group 2", 0, 0, 2, 1, true},
        {"group 6 over the group icon", 0, 0, 6, 5, false},
        {"group 0", 0, 0, 0, 0, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TRowAnimation> a = RowAnimation(c.rights, c.role, c.group);
        ASSERT_EQ(a.has_value(), c.item.has_value());
        if (a) {
            EXPECT_EQ(a->item, *c.item);
            EXPECT_EQ(a->atLevelColumn, c.atLevel);
        }
    }
}

// A list of rows over a user table.
struct TList {
    // Rows hold user ids in list order, and the table holds every user the room knows, so a row
    // can name an id the table no longer has.
    std::vector<uint32_t> rows;
    std::map<uint32_t, TRoomUser> table;

    // The lambdas capture this, so the TList has to outlive the access and stay in place;
    // removeRow erases from rows, so deletions made by the helper show up in rows.
    TUserListAccess Access() {
        TUserListAccess a;
        a.rowCount = [this] { return static_cast<int>(rows.size()); };
        a.rowUser = [this](int row) { return rows[static_cast<size_t>(row)]; };
        a.removeRow = [this](int row) { rows.erase(rows.begin() + row); };
        a.find = [this](uint32_t id) -> const TRoomUser* {
            const auto it = table.find(id);
            return it == table.end() ? nullptr : &it->second;
        };
        return a;
    }
    // Passing listed = false puts the user in the table only, as for a user whose row is about to
    // be inserted.
    void Add(const TRoomUser& u, bool listed = true) {
        table[u.entry.userId] = u;
        if (listed) {
            rows.push_back(u.entry.userId);
        }
    }
};

// Rows start as 30 (right 25), 10 and 20 (rank 1) and 40 (rank 3). A right-26 user goes to 0
// despite rank 9; rank −5 still comes after the right-25 row, at 1; ids 15 and 25 of rank 1 sort
// by id to 2 and 3; rank 4 follows rank 3, at 4.
TEST(RoomUserRowsTest, ListPositionByRankThenId) {
    TList list;
    list.Add(User(30, 6, kRight25));
    list.Add(User(10, 6, 0, 0, 1));
    list.Add(User(20, 6, 0, 0, 1));
    list.Add(User(40, 6, 0, 0, 3));
    struct TCase {
        const char* name;
        TRoomUser user;
        int position;
    };
    const std::vector<TCase> cases = {
        {"a city lord goes first", User(99, 6, kRight26, 0, 9), 0},
        {"smallest rank", User(50, 6, 0, 0, -5), 1},
        {"same rank, id between", User(15, 6, 0, 0, 1), 2},
        {"same rank, largest id", User(25, 6, 0, 0, 1), 3},
        {"largest rank", User(50, 6, 0, 0, 4), 4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The user goes into the table only, so rows stay the same from case to case; the second
        // id-50 entry replaces the first.
        list.table[c.user.entry.userId] = c.user;
        EXPECT_EQ(UserListPosition(c.user.entry.userId, list.Access()), c.position);
    }
    // An id missing from the table gets position 0, and so does any id when the list has no rows.
    EXPECT_EQ(UserListPosition(777, list.Access()), 0); // not in the table
    TList empty;
    empty.Add(User(1), false);
    EXPECT_EQ(UserListPosition(1, empty.Access()), 0);
}

// Rows 10, 11 and 12, with 11 and 12 then dropped from the table: user 13 (rank 1, larger id)
// sorts after 10 at position 1. The rows whose users left are erased during the walk, which leaves
// only 10.
TEST(RoomUserRowsTest, ListPositionDropsRowsOfUsersWhoLeft) {
    TList list;
    list.Add(User(10, 6, 0, 0, 1));
    list.Add(User(11, 6, 0, 0, 1));
    list.Add(User(12, 6, 0, 0, 5));
    list.table.erase(11);
    list.table.erase(12);
    list.Add(User(13, 6, 0, 0, 1), false);
    EXPECT_EQ(UserListPosition(13, list.Access()), 1);
    EXPECT_EQ(list.rows, (std::vector<uint32_t>{10}));
}

} // namespace
