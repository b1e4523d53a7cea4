/*
 * Tests TDB, the per-user SQLite store of chat messages, user info and the user setting. The tests
 * cover schema creation, history read by day, rows that are edited in place, deflated memo
 * columns, repair of a half-created file, and how an open failure is classified. OpenUserDB is
 * tested to set a damaged file aside under a ".damaged" name, together with its log, start a new
 * one and return a notice. Each test gets a fresh temporary folder. The fixture opens the file
 * with the raw sqlite3 API to plant or inspect rows behind TDB's back.
 */
#include "im/uDB.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <zlib.h>

#include <fstream>
#include <functional>
#include <optional>
#include <set>

namespace fs = std::filesystem;

namespace {

class DBTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X characters of the template in place, which is why the string's
        // buffer is passed.
        std::string tmpl = (fs::temp_directory_path() / "imdb-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
        // The IM and user-id folders below the temporary folder do not exist yet, so TDB has to
        // create them.
        m_file = m_dir / "IM" / "10001" / "UserData.oskel";
    }
    void TearDown() override {
        std::error_code ec;
        // The error code keeps a failed removal from throwing during teardown.
        fs::remove_all(m_dir, ec);
    }

    // Runs SQL on the file behind TDB's back.
    void Raw(const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(m_file.string().c_str(), &db), SQLITE_OK);
        char* err = nullptr;
        // The error text, when present, is appended to the failure message and then freed.
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(db);
    }
    std::set<std::string> SchemaNames() {
        // Names starting with sqlite_ are SQLite's own, such as the sequence table that
        // AUTOINCREMENT adds, so they are left out of the comparison.
        std::set<std::string> names;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(m_file.string().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'", -1,
                           &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
            names.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        }
        sqlite3_finalize(s);
        sqlite3_close(db);
        return names;
    }
    // Builds a message with only the peer, the HTML and the time set; the other fields keep their
    // defaults.
    static TDBMessage Piece(uint32_t peer, std::string html, TDateTime when) {
        TDBMessage m;
        m.FromID = peer;
        m.Msg = std::move(html);
        m.MsgTime = when;
        return m;
    }

    fs::path m_dir;
    fs::path m_file;
};

// Three tables and three indexes; a file is complete only when exactly these exist.
const std::set<std::string> kSchema = {"Messages",  "UserInfo",   "UserSetting",
                                       "idxUserID", "idxMsgType", "idxFromID"};

void WriteBytes(const fs::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Appends to the whole file name, so "-wal" yields "UserData.oskel-wal" instead of replacing the
// extension.
fs::path WithSuffix(const fs::path& file, const char* suffix) {
    fs::path out = file;
    out += suffix;
    return out;
}

} // namespace

TEST_F(DBTest, NewFileHoldsTheTablesAndIndexesBeforeAnyRow) {
    {
        TDB db(m_file);
        ASSERT_TRUE(db.Connected());
    }
    EXPECT_TRUE(fs::exists(m_file)); // its folders were made too
    EXPECT_EQ(SchemaNames(), kSchema);
}

TEST_F(DBTest, InsertDayListDayReadAndDelete) {
    TDB db(m_file);
    ASSERT_TRUE(db.Connected());
    // TDateTime counts days as a double, so day1 + 0.5 is noon of day1 and 23:59 still belongs to
    // day1.
    const TDateTime day1 = EncodeDateTime(2024, 3, 1);
    const TDateTime day2 = EncodeDateTime(2024, 3, 2);
    const int64_t first = db.AddMessage(Piece(20002, "<p>a</p>", day1 + 0.5));
    EXPECT_GT(first, 0);
    // AddMessage returns the new row id, and the ids are consecutive.
    EXPECT_EQ(db.AddMessage(Piece(20002, "<p>late</p>", EncodeDateTime(2024, 3, 1, 23, 59))),
              first + 1);
    (void)db.AddMessage(Piece(20002, "<p>next</p>", EncodeDateTime(2024, 3, 2, 0, 1)));
    (void)db.AddMessage(Piece(30003, "<p>other</p>", day1 + 0.25));
    // An earlier time stored later still reads in table order.
    (void)db.AddMessage(Piece(20002, "<p>early</p>", day1 + 0.1));

    // The list already holds 1.0, which must survive at the front.
    TDBChatHistoryList days{1.0}; // appended to, not emptied
    ASSERT_TRUE(db.GetHistoryDays(20002, days));
    // Days come newest first, each day once, after the values already there.
    EXPECT_EQ(days, (TDBChatHistoryList{1.0, day2, day1}));

    // The stale text is replaced, not appended to.
    std::string text = "stale";
    ASSERT_TRUE(db.GetDayMessages(20002, day1, text));
    // One day's pieces are joined in insertion order, so the early piece, stored last, comes last.
    EXPECT_EQ(text, "<p>a</p><p>late</p><p>early</p>");
    ASSERT_TRUE(db.GetDayMessages(20002, EncodeDateTime(2024, 3, 5), text));
    // A day with no rows still succeeds, with empty text.
    EXPECT_EQ(text, "");

    // Deleting day1 for 20002 leaves that peer's day2 and the other peer's day1 alone.
    ASSERT_TRUE(db.DeleteDayMessages(20002, day1));
    ASSERT_TRUE(db.GetDayMessages(20002, day1, text));
    EXPECT_EQ(text, "");
    ASSERT_TRUE(db.GetDayMessages(20002, day2, text));
    EXPECT_EQ(text, "<p>next</p>");
    ASSERT_TRUE(db.GetDayMessages(30003, day1, text));
    EXPECT_EQ(text, "<p>other</p>");
}

TEST_F(DBTest, PeerWithoutMessagesGivesNoDays) {
    TDB db(m_file);
    TDBChatHistoryList days;
    EXPECT_TRUE(db.GetHistoryDays(424242, days));
    EXPECT_TRUE(days.empty());
}

TEST_F(DBTest, RowsSurviveReopening) {
    // Text holding SQL syntax and multibyte characters must come back byte for byte after
    // reopening.
    const std::string html = "<b>'; DROP TABLE Messages; --</b> 你好";
    {
        TDB db(m_file);
        (void)db.AddMessage(Piece(20002, html, EncodeDateTime(2024, 3, 1, 10)));
        db.SetUserInfo({20002, 0, 7, "NickName=Ann\r\n"});
        db.SetUserSetting("LM=1\r\n", 3);
    }
    TDB db(m_file);
    std::string text;
    ASSERT_TRUE(db.GetDayMessages(20002, EncodeDateTime(2024, 3, 1), text));
    EXPECT_EQ(text, html);
    TDBUserInfo info;
    ASSERT_TRUE(db.GetUserInfo(20002, info));
    EXPECT_EQ(info.Version, 7u);
    EXPECT_EQ(info.DetailInfo, "NickName=Ann\r\n");
    std::string setting;
    uint32_t version = 0;
    ASSERT_TRUE(db.GetUserSetting(setting, version));
    EXPECT_EQ(setting, "LM=1\r\n");
    EXPECT_EQ(version, 3u);
}

TEST_F(DBTest, SettingAndUserRowsAreEditedNotAdded) {
    TDB db(m_file);
    std::string setting = "x";
    uint32_t version = 9;
    // With no setting row, the read succeeds and clears both outputs.
    ASSERT_TRUE(db.GetUserSetting(setting, version));
    EXPECT_EQ(setting, "");
    EXPECT_EQ(version, 0u);

    ASSERT_TRUE(db.SetUserSetting("first", 1));
    ASSERT_TRUE(db.SetUserSetting("second", 2));
    ASSERT_TRUE(db.SetUserInfo({20002, 0, 1, "A=1\r\n"}));
    ASSERT_TRUE(db.SetUserInfo({30003, 0, 1, "B=1\r\n"}));
    ASSERT_TRUE(db.SetUserInfo({20002, 0, 2, "A=2\r\n"}));
    ASSERT_TRUE(db.GetUserSetting(setting, version));
    EXPECT_EQ(setting, "second");
    EXPECT_EQ(version, 2u);
    // A second SetUserInfo for 20002 replaces its row, so only two ids are listed.
    EXPECT_EQ(db.UserIDs(), (std::vector<uint32_t>{20002, 30003}));
    TDBUserInfo info;
    ASSERT_TRUE(db.GetUserInfo(20002, info));
    EXPECT_EQ(info.DetailInfo, "A=2\r\n");
    EXPECT_FALSE(db.GetUserInfo(40004, info));

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(m_file.string().c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(raw,
                       "SELECT (SELECT COUNT(*) FROM UserSetting), "
                       "(SELECT COUNT(*) FROM UserInfo)",
                       -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    // Counting rows directly confirms that one setting row and two user rows exist after all the
    // writes.
    EXPECT_EQ(sqlite3_column_int(s, 0), 1);
    EXPECT_EQ(sqlite3_column_int(s, 1), 2);
    sqlite3_finalize(s);
    sqlite3_close(raw);
}

TEST_F(DBTest, MemoColumnsAreStoredDeflated) {
    const std::string html(2000, 'h');
    {
        TDB db(m_file);
        (void)db.AddMessage(Piece(20002, html, 1.0));
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(m_file.string().c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(raw, "SELECT Msg FROM Messages", -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(s, 0));
    const int len = sqlite3_column_bytes(s, 0);
    ASSERT_GE(len, 2);
    // 2000 repeated bytes must shrink below 100 once deflated.
    EXPECT_LT(len, 100);
    EXPECT_EQ(blob[0], 0x78); // zlib stream
    EXPECT_EQ(blob[1], 0x01); // level 1
    std::vector<uint8_t> out(html.size());
    uLongf outLen = out.size();
    // zlib's uncompress must rebuild exactly the original text.
    EXPECT_EQ(uncompress(out.data(), &outLen, blob, static_cast<uLong>(len)), Z_OK);
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(outLen)), html);
    sqlite3_finalize(s);
    sqlite3_close(raw);
}

TEST_F(DBTest, HalfCreatedFileIsRepaired) {
    fs::create_directories(m_file.parent_path());
    // The file holds only two of the tables, no indexes, and user 5 twice.
    Raw("CREATE TABLE Messages (MsgID INTEGER PRIMARY KEY AUTOINCREMENT, MsgType INTEGER, "
        "FromID INTEGER, Msg BLOB, MsgTime REAL, ReadFlag INTEGER, Param1 INTEGER, "
        "Param2 INTEGER, Param3 INTEGER, Param4 INTEGER);"
        "CREATE TABLE UserInfo (UserID INTEGER, GroupID INTEGER, Version INTEGER, "
        "DetailInfo BLOB);"
        "INSERT INTO UserInfo (UserID, Version) VALUES (5, 1), (5, 2), (6, 1);");
    {
        TDB db(m_file);
        ASSERT_TRUE(db.Connected());
        EXPECT_EQ(db.UserIDs(), (std::vector<uint32_t>{5, 6})); // the first row of 5 stays
        TDBUserInfo info;
        ASSERT_TRUE(db.GetUserInfo(5, info));
        EXPECT_EQ(info.Version, 1u);
        // Writing the setting proves the missing UserSetting table was created.
        EXPECT_TRUE(db.SetUserSetting("s", 1));
    }
    EXPECT_EQ(SchemaNames(), kSchema);
}

TEST_F(DBTest, EmptyFileBecomesADatabase) {
    fs::create_directories(m_file.parent_path());
    // A zero-byte file is treated as a new database rather than as damage.
    std::ofstream(m_file).close();
    TDB db(m_file);
    ASSERT_TRUE(db.Connected());
    EXPECT_GT(db.AddMessage(Piece(1, "x", 1.0)), 0);
}

TEST_F(DBTest, FileThatIsNoDatabaseGivesEmptyResultsAndIsKept) {
    fs::create_directories(m_file.parent_path());
    const std::string junk(4096, 'J');
    // 4096 bytes of the same letter are not a database.
    std::ofstream(m_file, std::ios::binary) << junk;
    {
        TDB db(m_file);
        EXPECT_FALSE(db.Connected());
        EXPECT_EQ(db.OpenResult(), TDBOpenResult::NotADatabase);
        // Every call fails: AddMessage returns -1, the reads return false, and the outputs are
        // cleared.
        EXPECT_EQ(db.AddMessage(Piece(1, "x", 1.0)), -1);
        TDBUserInfo info;
        EXPECT_FALSE(db.GetUserInfo(1, info));
        EXPECT_FALSE(db.SetUserInfo({1, 0, 1, "A=1"}));
        std::string text = "stale";
        uint32_t version = 4;
        EXPECT_FALSE(db.GetUserSetting(text, version));
        EXPECT_EQ(text, "");
        EXPECT_EQ(version, 0u);
        TDBChatHistoryList days;
        EXPECT_FALSE(db.GetHistoryDays(1, days));
        EXPECT_FALSE(db.GetDayMessages(1, 1.0, text));
        EXPECT_TRUE(db.UserIDs().empty());
    }
    std::ifstream in(m_file, std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The junk file is left byte for byte as it was.
    EXPECT_EQ(kept, junk);
}

TEST_F(DBTest, OpenResultTellsDamageFromOtherFailures) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        TDBOpenResult want;
    } cases[] = {
        {"no file", [](const fs::path&) {}, TDBOpenResult::Open},
        {"empty file", [](const fs::path& f) { std::ofstream(f).close(); }, TDBOpenResult::Open},
        {"garbage", [](const fs::path& f) { WriteBytes(f, std::string(3000, 'G')); },
         TDBOpenResult::NotADatabase},
        {"a database whose pages after the header are overwritten",
         [](const fs::path& f) {
             { TDB(f).SetUserSetting("s", 1); }
             std::string bytes = ReadBytes(f);
             // Overwrites everything after the 100-byte SQLite header, so the header still looks
             // valid but the pages do not.
             bytes.replace(100, bytes.size() - 100, bytes.size() - 100, 'A');
             WriteBytes(f, bytes);
             // Removing the log files leaves only the damaged main file to be read.
             fs::remove(WithSuffix(f, "-wal"));
             fs::remove(WithSuffix(f, "-shm"));
         },
         TDBOpenResult::NotADatabase},
        {"a folder in its place", [](const fs::path& f) { fs::create_directories(f); },
         TDBOpenResult::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Each case starts from an empty folder, so nothing from the case before leaks into it.
        fs::remove_all(m_file.parent_path(), ec);
        fs::create_directories(m_file.parent_path());
        c.make(m_file);
        TDB db(m_file);
        EXPECT_EQ(db.OpenResult(), c.want);
        EXPECT_EQ(db.Connected(), c.want == TDBOpenResult::Open);
    }
}

TEST_F(DBTest, DamagedFileIsKeptAsideAndANewOneStarted) {
    fs::create_directories(m_file.parent_path());
    const std::string junk(5000, 'J');
    const std::string junkLog = "not a log";
    WriteBytes(m_file, junk);
    // A junk log next to the file must travel with it when it is set aside.
    WriteBytes(WithSuffix(m_file, "-wal"), junkLog);

    std::optional<TDBOpenNotice> notice;
    // OpenUserDB reports what it did through the optional notice and still hands back a usable
    // store.
    std::unique_ptr<TDB> db = OpenUserDB(m_file, notice);
    ASSERT_TRUE(db->Connected());
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->kind, TDBOpenNotice::Kind::KeptAside);
    EXPECT_EQ(notice->file, m_file);
    const fs::path keptAs = m_dir / "IM" / "10001" / "UserData.oskel.damaged";
    EXPECT_EQ(notice->keptAs, keptAs);
    // The damaged bytes, log included, are all still there under the new name.
    EXPECT_EQ(ReadBytes(keptAs), junk);
    EXPECT_EQ(ReadBytes(WithSuffix(keptAs, "-wal")), junkLog);
    // The text shown to the user names the new path of the kept file.
    EXPECT_NE(DBNoticeText(*notice).find(keptAs.string()), std::string::npos);
    // New chat lines are stored again.
    EXPECT_GT(db->AddMessage(Piece(7, "<p>hi</p>", 45000.5)), 0);
    std::string day;
    // The row stored at 45000.5 is found under its day, 45000.0.
    EXPECT_TRUE(db->GetDayMessages(7, 45000.0, day));
    EXPECT_EQ(day, "<p>hi</p>");
    db.reset();

    // A good file opens with nothing to tell; the next damaged one takes the next free name.
    db = OpenUserDB(m_file, notice);
    EXPECT_TRUE(db->Connected());
    EXPECT_FALSE(notice.has_value());
    db.reset();
    WriteBytes(m_file, junk);
    fs::remove(WithSuffix(m_file, "-wal"));
    fs::remove(WithSuffix(m_file, "-shm"));
    db = OpenUserDB(m_file, notice);
    ASSERT_TRUE(notice.has_value());
    // The first name is taken, so the second damaged file gets "2" appended, and the earlier copy
    // stays.
    EXPECT_EQ(notice->keptAs, WithSuffix(keptAs, "2"));
    EXPECT_EQ(ReadBytes(WithSuffix(keptAs, "2")), junk);
    EXPECT_EQ(ReadBytes(keptAs), junk);
}

TEST_F(DBTest, UnopenableFileIsLeftAloneAndReported) {
    fs::create_directories(m_file); // a folder where the file should be
    std::optional<TDBOpenNotice> notice;
    const std::unique_ptr<TDB> db = OpenUserDB(m_file, notice);
    EXPECT_FALSE(db->Connected());
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->kind, TDBOpenNotice::Kind::Unavailable);
    EXPECT_TRUE(notice->keptAs.empty());
    // The folder is left in place, and no copy is made.
    EXPECT_TRUE(fs::is_directory(m_file));
    EXPECT_FALSE(fs::exists(WithSuffix(m_file, ".damaged")));
    EXPECT_NE(DBNoticeText(*notice).find(m_file.string()), std::string::npos);
}

TEST(DBMemo, InflateRefusesDamagedOrOversizedData) {
    const auto packed = DeflateMemo(std::string(1000, 'a'));
    std::string out;
    // Data round-trips through DeflateMemo and InflateMemo.
    EXPECT_TRUE(InflateMemo(packed.data(), packed.size(), out));
    EXPECT_EQ(out.size(), 1000u);
    // A stream cut short fails, and the output is emptied.
    EXPECT_FALSE(InflateMemo(packed.data(), packed.size() - 1, out)); // cut short
    EXPECT_EQ(out, "");
    // A limit of 999 bytes refuses an output of 1000 bytes.
    EXPECT_FALSE(InflateMemo(packed.data(), packed.size(), out, 999));
    const uint8_t junk[] = {1, 2, 3, 4};
    EXPECT_FALSE(InflateMemo(junk, sizeof junk, out));
    auto trailing = packed;
    trailing.push_back(0);
    // Extra bytes after a complete stream also fail.
    EXPECT_FALSE(InflateMemo(trailing.data(), trailing.size(), out));
}
