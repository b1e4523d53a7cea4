#pragma once

#include "im/uDateTime.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

// One row of Messages. Chat history keeps MsgType 0, FromID = the peer, Msg = one HTML piece.
struct TDBMessage {
    int64_t MsgID = 0;
    int32_t MsgType = 0;
    uint32_t FromID = 0;
    std::string Msg;
    TDateTime MsgTime = 0;
    bool ReadFlag = false;
    int32_t Param1 = 0;
    int32_t Param2 = 0;
    int32_t Param3 = 0;
    int32_t Param4 = 0;
};

// One row of UserInfo. GroupID exists in the table but is never written or read.
struct TDBUserInfo {
    uint32_t UserID = 0;
    int32_t GroupID = 0;
    uint32_t Version = 0;
    std::string DetailInfo;
};

using TDBChatHistoryList = std::vector<TDateTime>;

// How opening the file went: Open (connected), NotADatabase (the file is damaged or something
// else: it is left untouched), Failed (it could not be opened for another reason, such as
// rights or a lock held elsewhere).
enum class TDBOpenResult { Open, NotADatabase, Failed };

// The local database of one messenger user: chat history pieces, the cached information of the
// users met and the user's own setting text, in one SQLite file. The memo columns (Msg,
// DetailInfo, Setting) are stored deflated with zlib. Every query binds its values; the schema
// is made (or completed, for a half-made file) in one transaction; WAL journaling with full
// sync keeps every committed row across a crash.
// Not connected (the file could not be opened or is no database): every query gives its empty
// result. User-interface thread only.
class TDB {
public:
    explicit TDB(std::filesystem::path fileName);
    ~TDB();
    TDB(const TDB&) = delete;
    TDB& operator=(const TDB&) = delete;

    bool Connected() const { return m_db != nullptr; }
    [[nodiscard]] TDBOpenResult OpenResult() const { return m_openResult; }
    const std::filesystem::path& FileName() const { return m_fileName; }

    // The new MsgID; -1 when not connected or the row could not be written.
    [[nodiscard]] int64_t AddMessage(const TDBMessage& msg);
    // UserID, Version and DetailInfo of the user's row; false when there is none.
    [[nodiscard]] bool GetUserInfo(uint32_t userId, TDBUserInfo& out);
    // Adds the user's row or edits the one he has.
    bool SetUserInfo(const TDBUserInfo& info);
    // The user ids of UserInfo in table order.
    std::vector<uint32_t> UserIDs();
    // The one setting row; empty text and 0 when there is none. False when not connected.
    bool GetUserSetting(std::string& setting, uint32_t& version);
    bool SetUserSetting(std::string_view setting, uint32_t version);
    // Appends the days that hold messages of the peer, newest first; `days` is not emptied.
    bool GetHistoryDays(uint32_t peerId, TDBChatHistoryList& days);
    // The Msg texts of the peer's rows with day <= MsgTime < day + 1, joined in table order.
    bool GetDayMessages(uint32_t peerId, TDateTime day, std::string& out);
    bool DeleteDayMessages(uint32_t peerId, TDateTime day);

private:
    TDBOpenResult Open();
    // SQLITE_OK, or the code of the statement that failed.
    int MakeSchema();
    void Close();

    std::filesystem::path m_fileName;
    sqlite3* m_db = nullptr;
    TDBOpenResult m_openResult = TDBOpenResult::Failed;
};

// What the user must be told after opening his database. KeptAside: the file was no database;
// it (with its journal files) now has the name `keptAs` and a new database took its place.
// Unavailable: no database could be opened, so nothing is stored this session (`keptAs` is set
// when a damaged file was kept aside all the same).
struct TDBOpenNotice {
    enum class Kind { KeptAside, Unavailable };
    Kind kind = Kind::Unavailable;
    std::filesystem::path file;
    std::filesystem::path keptAs;
};

// Opens the user's database. A file that is no database is kept aside under the first free name
// of file + ".damaged", ".damaged2", ... and a new one is started, so nothing in it is lost and
// new chat lines are stored again. `notice` is set when the user must hear about it. The result
// is never null; it is not connected when the notice says Unavailable.
std::unique_ptr<TDB> OpenUserDB(const std::filesystem::path& file,
                                std::optional<TDBOpenNotice>& notice);
// The notice in plain words for a message box.
std::string DBNoticeText(const TDBOpenNotice& notice);

// The deflated form of the memo columns (zlib stream, level 1) and back. Inflate gives false for
// data that is not a whole zlib stream or would exceed `maxLen`.
std::vector<uint8_t> DeflateMemo(std::string_view text);
bool InflateMemo(const void* data, size_t len, std::string& out, size_t maxLen = 64u << 20);
