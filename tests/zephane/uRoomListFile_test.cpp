/*
 * Checks the room list file, which stores id=label lines as GBK text with CR LF endings. It serves
 * both as a five-entry history with the newest first and as a collection appended in order. Adding
 * a listed room relabels its line in place, and deleting removes its line. Lines that do not parse
 * as rooms are skipped on load but written back untouched.
 */
#include "common/uGbk.h"
#include "support/uTempHome.h"
#include "zephane/uRoomListFile.h"

#include <gtest/gtest.h>

namespace {

// Flattens entries to "id:label;" each, so a whole list compares as one string.
std::string Rooms(const std::vector<TRoomListEntry>& rooms) {
    std::string out;
    for (const auto& r : rooms) {
        out += std::to_string(r.roomId) + ":" + r.label + ";";
    }
    return out;
}

} // namespace

TEST(RoomListFile, HistoryKeepsFiveNewestFirstAndRelabelsInPlace) {
    TTempHome home;
    TRoomListFile history(home / "Setting/History.oskel");
    for (uint32_t id = 1; id <= 5; ++id) {
        ASSERT_TRUE(history.AddHistory(id, "r" + std::to_string(id)));
    }
    EXPECT_EQ(Rooms(history.Load()), "5:r5;4:r4;3:r3;2:r2;1:r1;");
    // A sixth room drops the oldest line.
    ASSERT_TRUE(history.AddHistory(6, "r6"));
    // Adding 6 to five entries puts it first and drops room 1, the oldest.
    EXPECT_EQ(home.Read("Setting/History.oskel"), "6=r6\r\n5=r5\r\n4=r4\r\n3=r3\r\n2=r2\r\n");
    // Re-entering a listed room keeps its place and takes the new label.
    ASSERT_TRUE(history.AddHistory(4, " - 大厅(4)"));
    EXPECT_EQ(Rooms(history.Load()), "6:r6;5:r5;4: - 大厅(4);3:r3;2:r2;");
    // The file is GBK text.
    EXPECT_EQ(home.Read("Setting/History.oskel"),
              "6=r6\r\n5=r5\r\n" + Utf8ToGbk("4= - 大厅(4)") + "\r\n3=r3\r\n2=r2\r\n");
}

TEST(RoomListFile, CollectionAppendsInOrderAndDeletes) {
    TTempHome home;
    TRoomListFile collection(home / "Setting/Collection.oskel");
    ASSERT_TRUE(collection.AddCollection(300, "c"));
    ASSERT_TRUE(collection.AddCollection(100, "a"));
    // Re-adding 300 replaces its label and keeps it ahead of 100.
    ASSERT_TRUE(collection.AddCollection(300, "c2"));
    EXPECT_EQ(home.Read("Setting/Collection.oskel"), "300=c2\r\n100=a\r\n");
    ASSERT_TRUE(collection.Delete(300));
    // Deleting an id that is not listed still reports success.
    ASSERT_TRUE(collection.Delete(999)); // not listed: nothing changes
    EXPECT_EQ(home.Read("Setting/Collection.oskel"), "100=a\r\n");
}

TEST(RoomListFile, LineBreaksInALabelBecomeBlanks) {
    TTempHome home;
    TRoomListFile collection(home / "Setting/Collection.oskel");
    ASSERT_TRUE(collection.AddCollection(7, "one\r\ntwo\nthree\r"));
    // Each CR LF pair turns into two blanks, and each lone LF or CR into one.
    EXPECT_EQ(home.Read("Setting/Collection.oskel"), "7=one  two three \r\n");
    EXPECT_EQ(Rooms(collection.Load()), "7:one  two three ;");
}

TEST(RoomListFile, LinesThatAreNoRoomsAreSkippedButKept) {
    TTempHome home;
    home.Write("Setting/Collection.oskel",
               "abc=x\r\n12=twelve\r\n=empty\r\nnoequals\r\n12a=y\r\n-5=neg\r\n 9 =nine\r\n");
    TRoomListFile collection(home / "Setting/Collection.oskel");
    // A negative id is what an older signed write made of an id above 2^31 - 1.
    EXPECT_EQ(Rooms(collection.Load()), "12:twelve;4294967291:neg;9:nine;");
    ASSERT_TRUE(collection.AddCollection(13, "t"));
    // The new line goes after every old line, skipped ones included.
    EXPECT_EQ(
        home.Read("Setting/Collection.oskel"),
        "abc=x\r\n12=twelve\r\n=empty\r\nnoequals\r\n12a=y\r\n-5=neg\r\n 9 =nine\r\n13=t\r\n");
}

TEST(RoomListFile, MissingFileHasNoRooms) {
    TTempHome home;
    TRoomListFile history(home / "Setting/History.oskel");
    EXPECT_TRUE(history.Load().empty());
    // Deleting from a missing file succeeds and does not create it.
    ASSERT_TRUE(history.Delete(1));
    EXPECT_FALSE(std::filesystem::exists(home / "Setting/History.oskel"));
}
