/*
 * Checks TRoomUserList's row placement against UserListPosition run over a plain vector, and also
 * its selection, FindRow, RemoveUser and clear behaviour. TListPair keeps one user table that both
 * sides read: the list reads it through the source set in the constructor, and the vector through
 * a TUserListAccess built on every arrival. An arrival first takes away the user's existing rows.
 * A departure drops the table record and the rows together, while a quiet departure drops only the
 * record, leaving stale rows that a later arrival's scan may remove.
 */
#include "room/uRoomUserList.h"
#include "room/uRoomUserRows.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Given to about one arrival in 25 in the random test.
constexpr uint32_t kRight25 = 0x40000000;

// The users list beside the scan it replaces: the same arrivals, refreshes and departures go to
// the list and to a plain vector placed by UserListPosition, over one user table.
struct TListPair {
    // Both sides resolve ids only through table, so erasing a record is what makes its rows count
    // as gone.
    TListPair() {
        list.SetSource(
            [this](uint32_t id) -> const TRoomUser* {
                const auto it = table.find(id);
                return it == table.end() ? nullptr : &it->second;
            },
            nullptr, true);
    }

    // Arrival and refresh share this path: the new record goes in first, then the user's old rows
    // leave both sides, so a refresh is placed like a new arrival at its new rank.
    void Arrive(const TRoomUser& user) {
        const uint32_t id = user.entry.userId;
        table[id] = user;
        list.TakeUserRows(id);
        std::erase(reference, id);
        list.InsertRanked(user.entry, QString::number(id), 0);
        TUserListAccess access;
        access.rowCount = [this] { return static_cast<int>(reference.size()); };
        access.rowUser = [this](int row) { return reference[static_cast<size_t>(row)]; };
        // The scan may delete rows it passes, which is how stale rows of quietly departed users
        // leave reference.
        access.removeRow = [this](int row) { reference.erase(reference.begin() + row); };
        access.find = [this](uint32_t other) -> const TRoomUser* {
            const auto it = table.find(other);
            return it == table.end() ? nullptr : &it->second;
        };
        const int at = UserListPosition(id, access);
        reference.insert(reference.begin() + at, id);
    }

    void Leave(uint32_t id) {
        table.erase(id);
        list.RemoveUser(id);
        std::erase(reference, id);
    }

    // The record goes, the rows stay.
    void LeaveQuietly(uint32_t id) {
        table.erase(id);
        list.MarkGone(id);
    }

    std::vector<uint32_t> Rows() const {
        std::vector<uint32_t> rows;
        for (int i = 0; i < list.count(); ++i) {
            rows.push_back(list.RowUser(i));
        }
        return rows;
    }

    std::map<uint32_t, TRoomUser> table;
    TRoomUserList list;
    std::vector<uint32_t> reference;
};

TRoomUser User(uint32_t id, int32_t rank, uint32_t rights = 0) {
    TRoomUser u;
    u.entry.userId = id;
    u.entry.rank = rank;
    u.entry.rights = rights;
    u.entry.group = 6;
    return u;
}

// The fixed seed is traced so a failure replays. Kinds 0 to 5, or any kind while nobody is
// present, arrive one of ids 1 to 400 at rank -4 to 4; kinds 6 to 8 leave, and 9 leaves quietly.
// Ids repeat, so refreshes and returns after quiet departures are common, and the assertion stops
// at the first step where the orders differ.
TEST(RoomUserListTest, PlacesRowsAsTheScanRuleDoes) {
    const unsigned seed = 20261213;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    TListPair pair;
    std::vector<uint32_t> present;
    for (int step = 0; step < 3000; ++step) {
        const unsigned kind = random() % 10;
        if (kind < 6 || present.empty()) {
            // Arrivals of new users and refreshes of present ones, a few city lords among them.
            const uint32_t id = 1 + random() % 400;
            const uint32_t rights = random() % 25 == 0 ? kRight25 : 0;
            pair.Arrive(User(id, static_cast<int32_t>(random() % 9) - 4, rights));
            if (std::find(present.begin(), present.end(), id) == present.end()) {
                present.push_back(id);
            }
        } else {
            const size_t at = random() % present.size();
            const uint32_t id = present[at];
            present.erase(present.begin() + static_cast<std::ptrdiff_t>(at));
            if (kind < 9) {
                pair.Leave(id);
            } else {
                pair.LeaveQuietly(id);
            }
        }
        ASSERT_EQ(pair.Rows(), pair.reference) << "step " << step;
    }
}

// Lower ranks come first, and equal ranks go after the rows already there. 9 at rank 0 lands at
// row 0 without reaching the stale rows; 13 at rank 1 passes 10, meets 11 and 12 with no records,
// drops them and lands at the end.
TEST(RoomUserListTest, RowsOfUsersGoneFromTheTableLeaveWhenAnArrivalPassesThem) {
    TListPair pair;
    pair.Arrive(User(10, 1));
    pair.Arrive(User(11, 1));
    pair.Arrive(User(12, 5));
    pair.LeaveQuietly(11);
    pair.LeaveQuietly(12);
    EXPECT_EQ(pair.Rows(), (std::vector<uint32_t>{10, 11, 12}));
    pair.Arrive(User(9, 0)); // placed before them: they stay
    EXPECT_EQ(pair.Rows(), (std::vector<uint32_t>{9, 10, 11, 12}));
    // Placed between them: the scan passes 11 and 12 on its way to the end.
    pair.Arrive(User(13, 1));
    EXPECT_EQ(pair.Rows(), (std::vector<uint32_t>{9, 10, 13}));
    EXPECT_EQ(pair.Rows(), pair.reference);
}

// The user on whose row the selection shows, 0 for none.
uint32_t Highlighted(const TRoomUserList& list) {
    const QList<QListWidgetItem*> selected = list.selectedItems();
    return selected.size() == 1 ? static_cast<const TRoomUserRow*>(selected[0])->entry.userId : 0;
}

// Every case starts from 10, 20 and 30 at ranks 1, 2 and 3 with 20 selected. The selection follows
// 20 through refreshes that move his row and through a rebuild by AddRow, and it is lost once his
// rows go, even if he arrives again.
TEST(RoomUserListTest, TheSelectionStaysOnItsUserUntilHeLeaves) {
    struct TCase {
        const char* what;
        std::function<void(TListPair&)> change;
        uint32_t highlighted; // after the change
    };
    const auto update = [](uint32_t id, int32_t rank) {
        return [id, rank](TListPair& p) { p.Arrive(User(id, rank)); };
    };
    const TCase cases[] = {
        {"his row updated in its place", update(20, 2), 20},
        {"his row updated to the end", update(20, 9), 20},
        {"the next user's row updated", update(30, 3), 20},
        {"an arrival above him", update(5, 0), 20},
        {"the next user leaves", [](TListPair& p) { p.Leave(30); }, 20},
        {"the list rebuilt by its own clear",
         [](TListPair& p) {
             p.list.clear();
             for (const uint32_t id : {10u, 30u, 20u}) {
                 p.list.AddRow(p.table[id].entry, QString::number(id), 0);
             }
         },
         20},
        {"he leaves", [](TListPair& p) { p.Leave(20); }, 0},
        {"he leaves and comes back",
         [](TListPair& p) {
             p.Leave(20);
             p.Arrive(User(20, 2));
         },
         0},
        {"his rows leave quietly and an arrival passes them",
         [](TListPair& p) {
             // 25 at rank 2 passes 10, meets 20's stale row and removes it before stopping at 30.
             p.LeaveQuietly(20);
             p.Arrive(User(25, 2));
         },
         0},
        {"the room left and entered again",
         [](TListPair& p) {
             p.list.Reset();
             p.Arrive(User(20, 2));
         },
         0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TListPair pair;
        for (const TRoomUser& user : {User(10, 1), User(20, 2), User(30, 3)}) {
            pair.Arrive(user);
        }
        pair.list.setCurrentRow(pair.list.FindRow(20)); // the user's choice
        ASSERT_EQ(Highlighted(pair.list), 20u);
        c.change(pair);
        EXPECT_EQ(Highlighted(pair.list), c.highlighted);
    }
}

// After 20 moves to row 0 and 10 is refreshed at row 1, the later choice, 10, is still selected.
TEST(RoomUserListTest, AnotherChoiceMovesTheSelection) {
    TListPair pair;
    for (const TRoomUser& user : {User(10, 1), User(20, 2)}) {
        pair.Arrive(user);
    }
    pair.list.setCurrentRow(pair.list.FindRow(20));
    pair.list.setCurrentRow(pair.list.FindRow(10));
    pair.Arrive(User(20, 0)); // now above 10
    pair.Arrive(User(10, 1));
    EXPECT_EQ(Highlighted(pair.list), 10u);
    EXPECT_EQ(pair.list.FindRow(10), 1);
}

// AddRow appends without ranking and allows several rows per user. FindRow gives the first,
// RemoveUser drops all of them and reports whether any went, and clear and takeItem keep the id
// index in step.
TEST(RoomUserListTest, AppendedRowsFoundRemovedAndClearedByUser) {
    TRoomUserList list;
    TRoomUserEntry a;
    a.userId = 7;
    TRoomUserEntry b;
    b.userId = 8;
    list.AddRow(a, "a", 0);
    list.AddRow(b, "b", 0);
    list.AddRow(a, "a again", 0);
    EXPECT_EQ(list.FindRow(7), 0);
    EXPECT_EQ(list.FindRow(8), 1);
    EXPECT_EQ(list.FindRow(9), -1);
    EXPECT_TRUE(list.RemoveUser(7)); // both of his rows
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(list.FindRow(8), 0);
    EXPECT_FALSE(list.RemoveUser(7));
    // The list's own clear leaves the index empty too.
    list.clear();
    EXPECT_EQ(list.FindRow(8), -1);
    list.AddRow(b, "b", 0);
    EXPECT_EQ(list.FindRow(8), 0);
    // The text given to AddRow is not the shown nick: ShownNick is empty here, while IdText is the
    // id in decimal.
    EXPECT_EQ(list.Row(0)->ShownNick().toStdString(), "");
    EXPECT_EQ(list.Row(0)->IdText().toStdString(), "8");
    delete list.takeItem(0); // taken by the list's own call
    EXPECT_EQ(list.FindRow(8), -1);
}

} // namespace
