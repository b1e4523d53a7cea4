/*
 * Keeps one messenger user's SQLite file. Opening makes the folder, switches to WAL with full sync
 * and builds or completes the schema in one transaction. Each query then runs through a scoped
 * TStatement that binds its values and deflates or inflates the memo columns with zlib. On any
 * open failure TDB closes its handle, so its queries give empty results. OpenUserDB renames a file
 * that is no database, together with its side files, to a free ".damaged" name and opens a fresh
 * file in its place.
 */
#include "im/uDB.h"

#include "common/uLogSink.h"

#include <sqlite3.h>
#include <zlib.h>

#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Tables and indexes in the order they are made. Every statement may run again on an existing
// file, so opening completes a file that has only part of them.
constexpr const char* kCreateMessages =
    "CREATE TABLE IF NOT EXISTS Messages (MsgID INTEGER PRIMARY KEY AUTOINCREMENT, "
    "MsgType INTEGER, FromID INTEGER, Msg BLOB, MsgTime REAL, ReadFlag INTEGER, "
    "Param1 INTEGER, Param2 INTEGER, Param3 INTEGER, Param4 INTEGER)";
constexpr const char* kCreateUserInfo =
    "CREATE TABLE IF NOT EXISTS UserInfo (UserID INTEGER, GroupID INTEGER, Version INTEGER, "
    "DetailInfo BLOB)";
constexpr const char* kCreateUserSetting =
    "CREATE TABLE IF NOT EXISTS UserSetting (Version INTEGER, Setting BLOB)";
constexpr const char* kTables[] = {kCreateMessages, kCreateUserInfo, kCreateUserSetting};
// Unique because SetUserInfo's ON CONFLICT (UserID) needs a unique index as its target; MakeSchema
// removes duplicate users before creating it.
constexpr const char* kIndexes[] = {
    "CREATE UNIQUE INDEX IF NOT EXISTS idxUserID ON UserInfo (UserID)",
    "CREATE INDEX IF NOT EXISTS idxMsgType ON Messages (MsgType)",
    "CREATE INDEX IF NOT EXISTS idxFromID ON Messages (FromID)",
};
// Before the unique index is made on a file that lacks it: a user held twice keeps his first row.
constexpr const char* kOneRowPerUser =
    "DELETE FROM UserInfo WHERE rowid NOT IN (SELECT MIN(rowid) FROM UserInfo GROUP BY UserID)";

void LogDbError(sqlite3* db, std::string_view what) {
    std::string line = "TDB: ";
    line += what;
    line += ": ";
    line += db != nullptr ? sqlite3_errmsg(db) : "no database";
    ZLog(line);
}

// One prepared statement, finalised at scope end.
class TStatement {
public:
    // On a failed prepare m_stmt stays null, so Ok() is false and Step() returns SQLITE_ERROR
    // without calling SQLite.
    TStatement(sqlite3* db, const char* sql)
        : m_db(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
            LogDbError(db, "prepare");
            m_stmt = nullptr;
        }
    }
    ~TStatement() { sqlite3_finalize(m_stmt); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    bool Ok() const { return m_stmt != nullptr; }
    void Int(int index, int64_t v) { sqlite3_bind_int64(m_stmt, index, v); }
    void Real(int index, double v) { sqlite3_bind_double(m_stmt, index, v); }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since b is freed when Memo returns.
    void Memo(int index, std::string_view text) {
        const auto b = DeflateMemo(text);
        sqlite3_bind_blob(m_stmt, index, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    }
    // SQLITE_ROW, SQLITE_DONE or an error code (logged).
    int Step() {
        if (m_stmt == nullptr) {
            return SQLITE_ERROR;
        }
        const int rc = sqlite3_step(m_stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            LogDbError(m_db, "step");
        }
        return rc;
    }
    // Only SQLITE_DONE counts, so Run suits INSERT, UPDATE and DELETE; a statement that yields a
    // row reports false.
    bool Run() { return Step() == SQLITE_DONE; }
    int64_t ColInt(int col) const { return sqlite3_column_int64(m_stmt, col); }
    double ColReal(int col) const { return sqlite3_column_double(m_stmt, col); }
    std::string ColMemo(int col) const {
        const void* data = sqlite3_column_blob(m_stmt, col);
        const int len = sqlite3_column_bytes(m_stmt, col);
        std::string out;
        // A NULL or empty blob gives empty text without inflating; data that is not one whole zlib
        // stream, or that inflates past InflateMemo's 64 MiB default, is logged and read as empty.
        if (data != nullptr && len > 0 && !InflateMemo(data, static_cast<size_t>(len), out)) {
            ZLog("TDB: a stored text could not be inflated");
            out.clear();
        }
        return out;
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// SQLITE_OK or the failing code (logged).
int ExecCode(sqlite3* db, const char* sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string line = "TDB: ";
        line += err != nullptr ? err : "error";
        ZLog(line);
        // The message comes from SQLite's allocator, so it is freed once it has been copied into
        // the log line.
        sqlite3_free(err);
    }
    return rc;
}

bool Exec(sqlite3* db, const char* sql) {
    return ExecCode(db, sql) == SQLITE_OK;
}

TDBOpenResult ResultOf(int rc) {
    if (rc == SQLITE_OK) {
        return TDBOpenResult::Open;
    }
    // Extended codes keep the primary code in the low 8 bits: SQLITE_CORRUPT_INDEX, 779 = (3 << 8)
    // | 11, masks to 11, SQLITE_CORRUPT, and gives NotADatabase. Other failures, such as
    // SQLITE_BUSY or SQLITE_CANTOPEN, give Failed.
    const int primary = rc & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT ? TDBOpenResult::NotADatabase
                                                                 : TDBOpenResult::Failed;
}

// The files SQLite keeps beside a database; the write-ahead log may hold committed rows.
constexpr const char* kSideFiles[] = {"-wal", "-shm", "-journal"};

// The suffix joins the last name itself: "data/u.db" with "-wal" gives "data/u.db-wal", not a new
// path part.
fs::path WithSuffix(const fs::path& file, std::string_view suffix) {
    fs::path out = file;
    out += std::string(suffix);
    return out;
}

// A check that errors counts as existing, so KeepAside skips that name instead of renaming onto
// it.
bool AnyExists(const fs::path& file) {
    std::error_code ec;
    if (fs::exists(file, ec) || ec) {
        return true;
    }
    for (const char* side : kSideFiles) {
        if (fs::exists(WithSuffix(file, side), ec) || ec) {
            return true;
        }
    }
    return false;
}

// Renames the file and its side files to the first free ".damaged" name; empty on failure.
fs::path KeepAside(const fs::path& file) {
    constexpr int kMaxTries = 1000;
    for (int n = 1; n <= kMaxTries; ++n) {
        // Tries "u.db.damaged", then "u.db.damaged2" and so on up to "u.db.damaged1000", skipping
        // any name whose file or side files exist, so an earlier kept file and its log stay in
        // place.
        const fs::path keptAs =
            WithSuffix(file, n == 1 ? std::string(".damaged") : ".damaged" + std::to_string(n));
        if (AnyExists(keptAs)) {
            continue;
        }
        std::error_code ec;
        // Side file names are built from keptAs, so "u.db-wal" becomes "u.db.damaged-wal" and
        // stays paired with the kept file.
        for (const char* side : kSideFiles) {
            const fs::path from = WithSuffix(file, side);
            if (fs::exists(from, ec)) {
                fs::rename(from, WithSuffix(keptAs, side), ec);
                if (ec) {
                    ZLog("TDB: cannot keep " + from.string() + " aside: " + ec.message());
                    return {};
                }
            }
        }
        fs::rename(file, keptAs, ec);
        if (ec) {
            ZLog("TDB: cannot keep " + file.string() + " aside: " + ec.message());
            return {};
        }
        return keptAs;
    }
    // All 1000 names are in use: nothing was moved, and the empty path tells OpenUserDB to leave
    // the file where it is.
    return {};
}

} // namespace

std::vector<uint8_t> DeflateMemo(std::string_view text) {
    // compressBound is the most deflate can produce for this size, so the buffer always fits, and
    // len comes back as the bytes written. Level 1 favours speed. On failure the memo is stored
    // empty.
    uLongf len = compressBound(static_cast<uLong>(text.size()));
    std::vector<uint8_t> out(len);
    if (compress2(out.data(), &len, reinterpret_cast<const Bytef*>(text.data()),
                  static_cast<uLong>(text.size()), 1) != Z_OK) {
        return {};
    }
    out.resize(len);
    return out;
}

bool InflateMemo(const void* data, size_t len, std::string& out, size_t maxLen) {
    out.clear();
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        return false;
    }
    zs.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    zs.avail_in = static_cast<uInt>(len);
    char buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        const size_t got = sizeof buf - zs.avail_out;
        // Checked before appending, so out never exceeds maxLen and the subtraction cannot wrap.
        // With the 64 MiB default, data that inflates to 70 MiB fails at the chunk that would
        // cross the limit.
        if (got > maxLen - out.size()) {
            rc = Z_MEM_ERROR;
            break;
        }
        out.append(buf, got);
        // All input used and nothing produced means the data ended inside the stream; stopping
        // here keeps the loop from spinning.
        if (rc == Z_OK && zs.avail_in == 0 && got == 0) {
            rc = Z_BUF_ERROR; // cut short
        }
    }
    // The whole input must be one stream.
    const bool ok = rc == Z_STREAM_END && zs.avail_in == 0;
    inflateEnd(&zs);
    if (!ok) {
        out.clear();
    }
    return ok;
}

// sqlite3_open_v2 can return a handle even on failure, so any other result closes it; Connected()
// is then false and queries return their empty results.
TDB::TDB(fs::path fileName)
    : m_fileName(std::move(fileName)) {
    m_openResult = Open();
    if (m_openResult != TDBOpenResult::Open) {
        Close();
    }
}

TDB::~TDB() {
    Close();
}

void TDB::Close() {
    if (m_db != nullptr) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

TDBOpenResult TDB::Open() {
    std::error_code ec;
    if (m_fileName.has_parent_path()) {
        fs::create_directories(m_fileName.parent_path(), ec);
    }
    const std::string name = m_fileName.string();
    const int rc =
        sqlite3_open_v2(name.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        LogDbError(m_db, "open");
        return ResultOf(rc);
    }
    // A lock held by another connection is waited on for up to 2000 ms before a statement fails
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(m_db, 2000);
    // Closing checkpoints the write-ahead log into the file and deletes it; a file that turns
    // out damaged must keep its log as it is, since the log may hold the last committed rows.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, static_cast<int*>(nullptr));
    // The first statement reads the file, so a file that is no database fails here; a damaged
    // schema fails in MakeSchema.
    for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL"}) {
        if (const int code = ExecCode(m_db, sql); code != SQLITE_OK) {
            return ResultOf(code);
        }
    }
    const int schema = MakeSchema();
    // Only a complete schema turns the close-time checkpoint back on; after a failure the handle
    // is closed with the checkpoint still off.
    if (schema == SQLITE_OK) {
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, static_cast<int*>(nullptr));
    }
    return ResultOf(schema);
}

int TDB::MakeSchema() {
    // IMMEDIATE takes the write lock before any CREATE, so lock waits happen here under the busy
    // timeout. Once a step fails, rc keeps its code and the later loops skip their statements, so
    // one ROLLBACK undoes the part already done.
    if (const int rc = ExecCode(m_db, "BEGIN IMMEDIATE"); rc != SQLITE_OK) {
        return rc;
    }
    int rc = SQLITE_OK;
    for (const char* sql : kTables) {
        if (rc == SQLITE_OK) {
            rc = ExecCode(m_db, sql);
        }
    }
    if (rc == SQLITE_OK) {
        TStatement has(m_db, "SELECT 1 FROM sqlite_master WHERE type = 'index' "
                             "AND name = 'idxUserID'");
        const int step = has.Step();
        // Duplicates are removed only when idxUserID is missing, since the unique index forbids
        // them once it exists; a step error passes its code on.
        rc = step == SQLITE_ROW    ? SQLITE_OK
             : step == SQLITE_DONE ? ExecCode(m_db, kOneRowPerUser)
                                   : step;
    }
    for (const char* sql : kIndexes) {
        if (rc == SQLITE_OK) {
            rc = ExecCode(m_db, sql);
        }
    }
    if (rc != SQLITE_OK) {
        Exec(m_db, "ROLLBACK");
        return rc;
    }
    return ExecCode(m_db, "COMMIT");
}

int64_t TDB::AddMessage(const TDBMessage& msg) {
    if (m_db == nullptr) {
        return -1;
    }
    // MsgID is not bound, so AUTOINCREMENT assigns it and msg.MsgID is ignored; a failed prepare
    // also ends in -1, through Run.
    TStatement s(m_db, "INSERT INTO Messages (MsgType, FromID, Msg, MsgTime, ReadFlag, Param1, "
                       "Param2, Param3, Param4) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    s.Int(1, msg.MsgType);
    s.Int(2, msg.FromID);
    s.Memo(3, msg.Msg);
    s.Real(4, msg.MsgTime);
    s.Int(5, msg.ReadFlag ? 1 : 0);
    s.Int(6, msg.Param1);
    s.Int(7, msg.Param2);
    s.Int(8, msg.Param3);
    s.Int(9, msg.Param4);
    if (!s.Run()) {
        return -1;
    }
    return sqlite3_last_insert_rowid(m_db);
}

bool TDB::GetUserInfo(uint32_t userId, TDBUserInfo& out) {
    if (m_db == nullptr) {
        return false;
    }
    // The unique idxUserID allows at most one row, so one Step is enough; out changes only when a
    // row is found, and its GroupID is never changed.
    TStatement s(m_db, "SELECT UserID, Version, DetailInfo FROM UserInfo WHERE UserID = ?1");
    s.Int(1, userId);
    if (s.Step() != SQLITE_ROW) {
        return false;
    }
    out.UserID = static_cast<uint32_t>(s.ColInt(0));
    out.Version = static_cast<uint32_t>(s.ColInt(1));
    out.DetailInfo = s.ColMemo(2);
    return true;
}

bool TDB::SetUserInfo(const TDBUserInfo& info) {
    if (m_db == nullptr) {
        return false;
    }
    // An edited row keeps its rowid, so its place in UserIDs does not change.
    TStatement s(m_db, "INSERT INTO UserInfo (UserID, Version, DetailInfo) VALUES (?1, ?2, ?3) "
                       "ON CONFLICT (UserID) DO UPDATE SET Version = excluded.Version, "
                       "DetailInfo = excluded.DetailInfo");
    s.Int(1, info.UserID);
    s.Int(2, info.Version);
    s.Memo(3, info.DetailInfo);
    return s.Run();
}

std::vector<uint32_t> TDB::UserIDs() {
    std::vector<uint32_t> ids;
    if (m_db == nullptr) {
        return ids;
    }
    TStatement s(m_db, "SELECT UserID FROM UserInfo ORDER BY rowid");
    while (s.Step() == SQLITE_ROW) {
        ids.push_back(static_cast<uint32_t>(s.ColInt(0)));
    }
    return ids;
}

bool TDB::GetUserSetting(std::string& setting, uint32_t& version) {
    // Reset first, so empty text and 0 come back when not connected, when the table is empty and
    // when the step fails; of these, only not being connected returns false.
    setting.clear();
    version = 0;
    if (m_db == nullptr) {
        return false;
    }
    TStatement s(m_db, "SELECT Version, Setting FROM UserSetting ORDER BY rowid LIMIT 1");
    if (s.Step() == SQLITE_ROW) {
        version = static_cast<uint32_t>(s.ColInt(0));
        setting = s.ColMemo(1);
    }
    return true;
}

bool TDB::SetUserSetting(std::string_view setting, uint32_t version) {
    // Edit and insert share one BEGIN IMMEDIATE transaction, so two writers cannot both find the
    // table empty and each add a row.
    if (m_db == nullptr || !Exec(m_db, "BEGIN IMMEDIATE")) {
        return false;
    }
    bool ok = false;
    {
        TStatement edit(m_db, "UPDATE UserSetting SET Version = ?1, Setting = ?2 "
                              "WHERE rowid = (SELECT MIN(rowid) FROM UserSetting)");
        edit.Int(1, version);
        edit.Memo(2, setting);
        ok = edit.Run();
    }
    // No row changed means the table is empty: the first call inserts rowid 1, and later calls
    // update that row.
    if (ok && sqlite3_changes(m_db) == 0) {
        TStatement add(m_db, "INSERT INTO UserSetting (Version, Setting) VALUES (?1, ?2)");
        add.Int(1, version);
        add.Memo(2, setting);
        ok = add.Run();
    }
    if (!ok) {
        Exec(m_db, "ROLLBACK");
        return false;
    }
    return Exec(m_db, "COMMIT");
}

bool TDB::GetHistoryDays(uint32_t peerId, TDBChatHistoryList& days) {
    if (m_db == nullptr) {
        return false;
    }
    TStatement s(m_db, "SELECT MsgTime FROM Messages WHERE FromID = ?1 ORDER BY MsgTime DESC");
    s.Int(1, peerId);
    std::optional<TDateTime> last;
    while (s.Step() == SQLITE_ROW) {
        // A day is appended only when it differs from the previous row's day, so a run of rows on
        // one day adds one entry; a step error still returns true.
        const TDateTime day = DateOf(s.ColReal(0));
        if (!last || *last != day) {
            days.push_back(day);
            last = day;
        }
    }
    return true;
}

bool TDB::GetDayMessages(uint32_t peerId, TDateTime day, std::string& out) {
    out.clear();
    if (m_db == nullptr) {
        return false;
    }
    // Half-open range: for day 45000 the bounds are 45000 and 45001, so a row at exactly 45001
    // belongs to the next day. Pieces are joined with nothing between them, in MsgID order, which
    // AUTOINCREMENT keeps as insertion order.
    TStatement s(m_db, "SELECT Msg FROM Messages WHERE FromID = ?1 AND MsgTime >= ?2 "
                       "AND MsgTime < ?3 ORDER BY MsgID");
    s.Int(1, peerId);
    s.Real(2, day);
    s.Real(3, day + 1);
    while (s.Step() == SQLITE_ROW) {
        out += s.ColMemo(0);
    }
    return true;
}

bool TDB::DeleteDayMessages(uint32_t peerId, TDateTime day) {
    if (m_db == nullptr) {
        return false;
    }
    // Same range as GetDayMessages, so it removes exactly the rows that call returns; it returns
    // true even when no row matched.
    TStatement s(m_db, "DELETE FROM Messages WHERE FromID = ?1 AND MsgTime >= ?2 AND MsgTime < ?3");
    s.Int(1, peerId);
    s.Real(2, day);
    s.Real(3, day + 1);
    return s.Run();
}

std::unique_ptr<TDB> OpenUserDB(const fs::path& file, std::optional<TDBOpenNotice>& notice) {
    notice.reset();
    auto db = std::make_unique<TDB>(file);
    fs::path keptAs;
    if (db->OpenResult() == TDBOpenResult::NotADatabase) {
        // The failed TDB closed its handle in its constructor, so it no longer holds the file; a
        // Failed result never moves anything.
        keptAs = KeepAside(file);
        if (!keptAs.empty()) {
            ZLog("TDB: " + file.string() + " is no database; kept as " + keptAs.string());
            // A fresh empty database starts at the old path; if it cannot open, the Unavailable
            // notice below still carries keptAs.
            db = std::make_unique<TDB>(file);
            if (db->Connected()) {
                notice = TDBOpenNotice{TDBOpenNotice::Kind::KeptAside, file, keptAs};
                return db;
            }
        }
    }
    // Also reached when the rename failed; keptAs is then empty, and the notice only says that
    // nothing is saved.
    if (!db->Connected()) {
        notice = TDBOpenNotice{TDBOpenNotice::Kind::Unavailable, file, keptAs};
    }
    return db;
}

std::string DBNoticeText(const TDBOpenNotice& notice) {
    // The KeptAside text names both paths; the other text names the file and adds the kept name
    // only when keptAs is set.
    if (notice.kind == TDBOpenNotice::Kind::KeptAside) {
        return "聊天记录文件“" + notice.file.string() + "”已损坏，无法读取。原文件已保留为“" +
               notice.keptAs.string() + "”，并已新建聊天记录文件，以后的聊天记录将保存在新文件中。";
    }
    std::string text =
        "无法打开聊天记录文件“" + notice.file.string() + "”，本次登录的聊天记录将不会被保存。";
    if (!notice.keptAs.empty()) {
        text += "损坏的原文件已保留为“" + notice.keptAs.string() + "”。";
    }
    return text;
}
