#pragma once

#include "common/uChatFont.h"
#include "common/uDataStructure.h"
#include "im/uIMProtocol.h"
#include "im/uUserDetail.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TDB;
struct TDBOpenNotice;

// One user the messenger has met: his state block, the version and lines of his information,
// and whether IM_CMD_REG_STATE has been sent for him since he was cached.
struct TUserRecord {
    uint32_t userId = 0;
    TIMStateBlock state{}; // byte 0 = online state, 3 (offline) in a new record
    uint32_t version = 0;
    TUserDetail detail; // never holds the password digest
    bool registered = false;
};

// A friend group: built-in 0 friends, 1 strangers, 2 block list; custom groups 20..255.
struct TUserGroup {
    int id = 0;
    std::string name;
    std::vector<uint32_t> members; // in insertion order
};

constexpr int kGroupFriends = 0;
constexpr int kGroupStrangers = 1;
constexpr int kGroupBlocked = 2;
constexpr int kFirstCustomGroup = 20;
constexpr int kLastCustomGroup = 255;
inline constexpr std::string_view kGroupFriendsName = "我的好友";
inline constexpr std::string_view kGroupStrangersName = "陌生人";
inline constexpr std::string_view kGroupBlockedName = "黑名单";
inline constexpr std::string_view kUnnamedGroupName = "未命名分组";

inline constexpr std::string_view kUserDataFile = "UserData.oskel";

// The messenger's pictures below the program folder: the chat log's and the shared resources'
// (avdefault.bmp, Expanding.bmp), shipped in one folder of this name. Names of files are
// case-sensitive here, so every reader uses this one spelling.
inline constexpr std::string_view kIMImagesFolder = "IM\\images";

// The program's folders; the last four belong to the user opened at login.
struct TPathInfo {
    std::filesystem::path programFolder;
    std::filesystem::path imFolder;       // program folder + "IM"
    std::filesystem::path imImagesFolder; // program folder + kIMImagesFolder
    std::filesystem::path faceFolder;     // program folder + "face"
    std::filesystem::path emotionFolder;  // program folder + "Emotion"
    std::filesystem::path userFolder;     // IM folder + own user number
    std::filesystem::path tempFilesFolder;
    std::filesystem::path recvFilesFolder;
    // User folder + "Pictures": the pictures pasted into chat lines, kept while the stored
    // conversation shows them.
    std::filesystem::path picturesFolder;
};

// Server addresses (IPv4 in network byte order) and ports, folders and title.
struct TSysInfo {
    uint32_t RegServer = 0;
    uint16_t RegServerPort = 10000;
    uint32_t ChatServer = 0;
    uint16_t ChatServerPort = 8190;
    TPathInfo Path;
    std::string TitleName;
};

// Everything the messenger knows about its user and the people he deals with: servers and
// folders, the own number, session and password digest, the cache of user records in insertion
// order, the friend groups, the user's settings and his local database.
//
// User-interface thread. The lock is re-entrant; every operation takes it for itself, and a
// caller that keeps a record pointer or reads a record's lines holds it around that use.
// Records and groups belong to the data store. A record pointer stays valid until the record is
// removed (ClearUsers, CloseUser); a group pointer only until the group list changes.
class TDataCenter {
public:
    // Reads the settings at once.
    TDataCenter();
    ~TDataCenter();
    TDataCenter(const TDataCenter&) = delete;
    TDataCenter& operator=(const TDataCenter&) = delete;

    // Servers and title from "Setting\ClientSetting.ini" (an empty title: the title of the
    // branding BrandIndex); the folders that do not depend on the user.
    void LoadSettings();

    void Lock() { m_lock.lock(); }
    void Unlock() { m_lock.unlock(); }
    std::unique_lock<std::recursive_mutex> Guard() {
        return std::unique_lock<std::recursive_mutex>(m_lock);
    }

    // ---- own user ----
    uint32_t UserID() const { return m_userId; }
    void SetUserID(uint32_t userId) { m_userId = userId; }
    uint32_t SessionID() const { return m_sessionId; }
    void SetSessionID(uint32_t session) { m_sessionId = session; }
    const std::string& PasswordMD5() const { return m_passwordMd5; }
    void SetPasswordMD5(std::string digest) { m_passwordMd5 = std::move(digest); }
    bool OfflineAllowed() const { return m_offlineAllowed; }
    void SetOfflineAllowed(bool allowed) { m_offlineAllowed = allowed; }
    bool DisableLoginRing() const { return m_disableLoginRing; }
    void SetDisableLoginRing(bool disable) { m_disableLoginRing = disable; }
    const TSysInfo& SysInfo() const { return m_sysInfo; }

    // ---- settings ----
    int ListMode() const { return m_listMode; }
    void SetListMode(int mode) { m_listMode = mode; }
    int SendMode() const { return m_sendMode; }
    void SetSendMode(int mode) { m_sendMode = mode; }
    const TChatFont& ChatFont() const { return m_chatFont; }
    void SetChatFont(const TChatFont& font);
    uint32_t SettingVersion() const { return m_settingVersion; }

    // ---- user cache ----
    // The cached record, or a new one (state offline, empty lines) added to the cache.
    TUserRecord* GetUser(uint32_t userId);
    // The cached record only.
    TUserRecord* PeekUser(uint32_t userId);
    // The cached record; when absent and a database is open, a new record added to the cache.
    TUserRecord* FindUser(uint32_t userId);
    // With `load`: the user's stored information into his record (created when missing); false
    // when nothing is stored. Without: creates the record only, false when it existed. False
    // when no database is open.
    bool LoadUser(uint32_t userId, bool load);
    // Writes the cached user's version and detail text to the database.
    bool SaveUser(uint32_t userId);
    void LoadAllUsers();
    void ClearUsers();
    // The cached user ids in insertion order.
    std::vector<uint32_t> UserIds() const;
    std::string GetNickName(uint32_t userId);
    // Zeros when the user is not found.
    TIMStateBlock GetUserState(uint32_t userId);

    // ---- groups and the setting text ----
    // Groups are read only for ids of 20 and above (besides the built-in 0, 1 and 2).
    void ApplySettingText(std::string_view text);
    std::string BuildSettingText() const;
    // Stores the setting text and version in the database (when a user is open).
    void SaveSetting();
    // A custom group with the first free id from 20 to 255; its list position, or -1 when every
    // id is taken or the name holds "|" or a line break (it would break the setting text).
    int AddGroup(std::string_view name);
    // Only an empty custom group (id 20 or above).
    bool DeleteGroup(int groupId);
    // False for a missing group or a name with "|" or a line break, as AddGroup.
    bool RenameGroup(int groupId, std::string_view name);
    TUserGroup* FindGroup(int groupId);
    const std::vector<TUserGroup>& Groups() const { return m_groups; }
    void ClearGroups();
    // The id of the first group holding the user, or -1.
    int GetUserGroup(uint32_t userId) const;
    // -1 as the target puts the user into the friends group only when he is in no group. A
    // target that is neither -1, a built-in group nor 20 or above is refused (false).
    bool MoveUserToGroup(uint32_t userId, int groupId);
    bool RemoveUserFromGroups(uint32_t userId);
    // The server's friend list: friends and custom groups keep only the listed users, then each
    // listed user in no group joins the friends group. Strangers and blocked users stay.
    void SetFriendList(std::span<const uint32_t> userIds);

    // ---- opening and closing the own user ----
    // Called once for each time opening the user's database needed the user told (a damaged file
    // kept aside, or no database at all; DBNoticeText gives the words). Runs on the calling
    // thread after OpenUser has let go of the lock. The messenger window connects it.
    using TDBNoticeListener = std::function<void(const TDBOpenNotice& notice)>;
    void SetOnDBNotice(TDBNoticeListener listener) { m_onDBNotice = std::move(listener); }
    // Folders of the user, his database, settings and cached users. Nothing when UserID is 0. A
    // database file that is no database is kept aside and a new one started (OpenUserDB).
    void OpenUser();
    // No groups, empty cache, database closed.
    void CloseUser();
    // The open database, or nothing.
    TDB* DB() { return m_db.get(); }

private:
    TUserGroup& AppendGroup(int id, std::string_view name);

    mutable std::recursive_mutex m_lock;
    THashList<std::unique_ptr<TUserRecord>> m_users;
    std::unique_ptr<TDB> m_db;
    uint32_t m_userId = 0;
    TSysInfo m_sysInfo;
    uint32_t m_settingVersion = 0;
    TChatFont m_chatFont;
    std::vector<TUserGroup> m_groups;
    int m_listMode = 0;
    int m_sendMode = 0;
    uint32_t m_sessionId = 0;
    bool m_offlineAllowed = false;
    std::string m_passwordMd5;
    bool m_disableLoginRing = false;
    TDBNoticeListener m_onDBNotice;
};
