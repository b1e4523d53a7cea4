/*
 * Holds the messenger's shared state behind one re-entrant lock: settings read at construction, a
 * cache of user records keyed by id, the ordered friend groups, and the logged-in user's database.
 * After SetUserID, OpenUser closes any earlier user, creates the user's folders, opens the
 * database, and turns the stored setting text into groups, list and send modes and the chat font
 * through ApplySettingText. It then loads every stored user into the cache. BuildSettingText
 * writes the same line format back, and SaveSetting stores it. The methods take the lock
 * themselves, so they can call one another while it is held.
 */
#include "im/uDataCenter.h"

#include "common/uGbk.h"
#include "common/uIniFile.h"
#include "common/uLogSink.h"
#include "common/uNetTools.h"
#include "common/uProgramFolder.h"
#include "common/uSettingFiles.h"
#include "im/uDB.h"
#include "zephane/uBranding.h"

#include <algorithm>
#include <limits>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Passed to the user cache's constructor.
constexpr uint32_t kUserBuckets = 300;

// Ids 0, 1 and 2; MoveUserToGroup accepts these besides -1 and custom ids.
bool IsBuiltInGroup(int id) {
    return id == kGroupFriends || id == kGroupStrangers || id == kGroupBlocked;
}

// The text up to the next '|' (or the rest when there is none); `rest` moves past the '|'.
std::string_view CutAtBar(std::string_view& rest) {
    const size_t bar = rest.find('|');
    const std::string_view piece = rest.substr(0, bar);
    // With rest "20|Work|" the piece is "20" and rest becomes "Work|". A trailing bar after the
    // last piece leaves rest empty, and with no bar the whole rest is returned and rest emptied,
    // so loops over rest always end.
    rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    return piece;
}

// A decimal value in [lo, hi], or `def`.
int64_t NumberOr(std::string_view text, int64_t lo, int64_t hi, int64_t def) {
    int64_t v = 0;
    // Text that does not parse or lies outside [lo, hi] gives def, so a caller cannot tell a
    // missing value from a wrong one.
    if (!ParseDecimal(text, v) || v < lo || v > hi) {
        return def;
    }
    return v;
}

// A name cut to `places` GBK bytes without splitting a character.
std::string CutName(std::string_view utf8, size_t places) {
    // Converting to GBK first makes the limit count GBK bytes, not UTF-8 bytes.
    return GbkToUtf8(Utf8ToGbkCut(utf8, places));
}

} // namespace

TDataCenter::TDataCenter()
    : m_users(kUserBuckets) {
    // Servers, folders and title are ready before any user is opened.
    LoadSettings();
}

TDataCenter::~TDataCenter() {
    // Zeroes the own id, then empties groups and cache before the database closes.
    auto guard = Guard();
    SetUserID(0);
    ClearGroups();
    ClearUsers();
    m_db.reset();
}

void TDataCenter::LoadSettings() {
    auto guard = Guard();
    TPathInfo& path = m_sysInfo.Path;
    path.programFolder = ProgramFolder();
    path.imFolder = path.programFolder / "IM";
    path.imImagesFolder = path.programFolder / RelativePath(kIMImagesFolder);
    path.faceFolder = path.programFolder / "face";
    path.emotionFolder = path.programFolder / "Emotion";

    const TIniFile ini(ProgramPath(kClientSettingFile));
    const TServerEntry server = ReadServerSetting(ini);
    // Host names become IPv4 addresses here; ports go through PortOrDefault with the built-in
    // defaults.
    m_sysInfo.RegServer = HostToIP(server.regServer);
    m_sysInfo.RegServerPort = PortOrDefault(server.regServerPort, kDefaultRegServerPort);
    m_sysInfo.ChatServer = HostToIP(server.chatServer);
    m_sysInfo.ChatServerPort = PortOrDefault(server.chatServerPort, kDefaultChatServerPort);
    m_sysInfo.TitleName = ReadTitleName(ini);
    // An empty title in the file falls back to the branding title.
    if (m_sysInfo.TitleName.empty()) {
        m_sysInfo.TitleName = BrandTitle(BrandIndex);
    }
}

void TDataCenter::SetChatFont(const TChatFont& font) {
    auto guard = Guard();
    m_chatFont = font;
    // All fields are copied as given, then only the name is cut to kChatFontNamePlaces GBK bytes.
    m_chatFont.name = CutName(font.name, kChatFontNamePlaces);
}

// ---- user cache ----

TUserRecord* TDataCenter::GetUser(uint32_t userId) {
    auto guard = Guard();
    // A new record has only the id and the offline state byte set; the cache owns it through a
    // unique_ptr while the caller gets the raw pointer.
    if (TUserRecord* found = PeekUser(userId)) {
        return found;
    }
    auto record = std::make_unique<TUserRecord>();
    record->userId = userId;
    record->state[0] = kIMStateOffline;
    TUserRecord* raw = record.get();
    m_users.Add(userId, std::move(record));
    return raw;
}

TUserRecord* TDataCenter::PeekUser(uint32_t userId) {
    auto guard = Guard();
    // FindPtr yields the stored unique_ptr's slot, or null when the id is not cached.
    auto* slot = m_users.FindPtr(userId);
    return slot != nullptr ? slot->get() : nullptr;
}

TUserRecord* TDataCenter::FindUser(uint32_t userId) {
    auto guard = Guard();
    if (TUserRecord* found = PeekUser(userId)) {
        return found;
    }
    // Without a database no record is created. With one, LoadUser(id, false) adds an empty record
    // without reading the database, so the second PeekUser finds it.
    if (m_db == nullptr) {
        return nullptr;
    }
    LoadUser(userId, false);
    return PeekUser(userId);
}

bool TDataCenter::LoadUser(uint32_t userId, bool load) {
    auto guard = Guard();
    if (m_db == nullptr) {
        return false;
    }
    // A missing record is created in both modes, and an existing one makes a load-less call return
    // false. When the read fails, the newly created record stays cached with empty lines.
    TUserRecord* record = PeekUser(userId);
    if (record == nullptr) {
        record = GetUser(userId);
    } else if (!load) {
        return false;
    }
    if (load) {
        TDBUserInfo info;
        if (!m_db->GetUserInfo(userId, info)) {
            return false;
        }
        record->version = info.Version;
        record->detail.SetText(info.DetailInfo);
    }
    return true;
}

bool TDataCenter::SaveUser(uint32_t userId) {
    auto guard = Guard();
    // Only cached users can be saved; their version and detail text go to SetUserInfo.
    const TUserRecord* record = PeekUser(userId);
    if (record == nullptr || m_db == nullptr) {
        return false;
    }
    TDBUserInfo info;
    info.UserID = userId;
    info.Version = record->version;
    info.DetailInfo = record->detail.Text();
    return m_db->SetUserInfo(info);
}

void TDataCenter::LoadAllUsers() {
    auto guard = Guard();
    if (m_db == nullptr) {
        return;
    }
    // Each stored id is loaded with load set, so existing records get their version and lines
    // refreshed and missing ones are created.
    for (const uint32_t id : m_db->UserIDs()) {
        LoadUser(id, true);
    }
}

void TDataCenter::ClearUsers() {
    auto guard = Guard();
    m_users.Clear();
}

std::vector<uint32_t> TDataCenter::UserIds() const {
    auto guard = std::unique_lock<std::recursive_mutex>(m_lock);
    std::vector<uint32_t> ids;
    // Walks the cache's linked items from First, which keeps insertion order.
    ids.reserve(static_cast<size_t>(m_users.Count()));
    for (auto* item = m_users.First(); item != nullptr; item = item->next) {
        ids.push_back(item->key);
    }
    return ids;
}

std::string TDataCenter::GetNickName(uint32_t userId) {
    auto guard = Guard();
    const TUserRecord* record = FindUser(userId);
    // FindUser may add an empty record here. When no record exists, the user is shown by his
    // number as text.
    return record != nullptr ? record->detail.NickName(userId) : std::to_string(userId);
}

TIMStateBlock TDataCenter::GetUserState(uint32_t userId) {
    auto guard = Guard();
    const TUserRecord* record = FindUser(userId);
    // A missing record gives a zeroed state block, not the offline byte a new record holds.
    return record != nullptr ? record->state : TIMStateBlock{};
}

// ---- groups and the setting text ----

TUserGroup& TDataCenter::AppendGroup(int id, std::string_view name) {
    // Neither locks nor checks for a duplicate id; callers hold the lock and check with FindGroup.
    // The returned reference is invalidated by the next push_back into m_groups.
    TUserGroup group;
    group.id = id;
    group.name = std::string(name);
    m_groups.push_back(std::move(group));
    return m_groups.back();
}

void TDataCenter::ApplySettingText(std::string_view text) {
    auto guard = Guard();
    const TNameValueLines lines(text);

    // The list is rebuilt from scratch: friends first, custom groups in text order, then strangers
    // and the block list, each built-in group under its fixed name.
    ClearGroups();
    AppendGroup(kGroupFriends, kGroupFriendsName);
    // id|name| pairs. Only custom ids count: the built-in groups keep their own names, and no
    // road of ours makes any other id below 20.
    const std::string pairs = lines.Value("UG");
    std::string_view rest = pairs;
    while (!rest.empty()) {
        // For UG=20|Work|5|Old|20|Home| the id 5 is skipped, and 20 is appended as Work and then
        // renamed Home. An id that does not parse becomes 0 and is skipped too.
        const int64_t id = NumberOr(CutAtBar(rest), 0, std::numeric_limits<int>::max(), 0);
        const std::string_view name = CutAtBar(rest);
        if (id < kFirstCustomGroup) {
            continue;
        }
        if (TUserGroup* found = FindGroup(static_cast<int>(id))) {
            found->name = std::string(name);
        } else {
            AppendGroup(static_cast<int>(id), name);
        }
    }
    AppendGroup(kGroupStrangers, kGroupStrangersName);
    AppendGroup(kGroupBlocked, kGroupBlockedName);

    // Members are read for every group, built-in ones included, from its line UG<id>.
    for (auto& group : m_groups) {
        const std::string members = lines.Value("UG" + std::to_string(group.id));
        std::string_view left = members;
        while (!left.empty()) {
            // Ids that do not parse, and 0, come out as 0 and are dropped, so UG20=7|7|0| gives
            // group 20 the single member 7.
            const auto id = static_cast<uint32_t>(
                NumberOr(CutAtBar(left), 1, std::numeric_limits<uint32_t>::max(), 0));
            // Listed twice in one group would need two removals to leave it.
            if (id != 0 &&
                std::find(group.members.begin(), group.members.end(), id) == group.members.end()) {
                group.members.push_back(id);
            }
        }
    }

    // Modes take any int; missing or unreadable ones become 0.
    m_listMode = static_cast<int>(NumberOr(lines.Value("LM"), std::numeric_limits<int>::min(),
                                           std::numeric_limits<int>::max(), 0));
    m_sendMode = static_cast<int>(NumberOr(lines.Value("SM"), std::numeric_limits<int>::min(),
                                           std::numeric_limits<int>::max(), 0));
    const std::string fontName = lines.Value("FN");
    // An empty or missing FN gives the default font name, cut to the same GBK byte limit as
    // SetChatFont.
    m_chatFont.name =
        CutName(fontName.empty() ? std::string_view("宋体") : fontName, kChatFontNamePlaces);
    // Values that are no decimal number of their field's range take the defaults.
    m_chatFont.size = static_cast<uint8_t>(NumberOr(lines.Value("FS"), 0, 255, 10));
    // Negative values in the signed 32-bit range are accepted and wrap in the conversion to
    // uint32_t, so -1 becomes 4294967295.
    m_chatFont.color =
        static_cast<uint32_t>(NumberOr(lines.Value("FC"), std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<uint32_t>::max(), 0));
    m_chatFont.style = static_cast<uint8_t>(NumberOr(lines.Value("FSt"), 0, 255, 0));
}

std::string TDataCenter::BuildSettingText() const {
    auto guard = std::unique_lock<std::recursive_mutex>(m_lock);
    // Writes what ApplySettingText reads: UG with an id|name| pair per group, one UG<id> member
    // line per group, a blank line, then LM, SM, FN, FS, FC and FSt. Built-in groups are written
    // into UG too, but on reading only ids of 20 and above take their names from it.
    std::string out = "UG=";
    for (const auto& group : m_groups) {
        out += std::to_string(group.id) + "|" + group.name + "|";
    }
    out += "\r\n";
    for (const auto& group : m_groups) {
        out += "UG" + std::to_string(group.id) + "=";
        for (const uint32_t member : group.members) {
            out += std::to_string(member) + "|";
        }
        out += "\r\n";
    }
    out += "\r\n";
    out += "LM=" + std::to_string(m_listMode) + "\r\n";
    out += "SM=" + std::to_string(m_sendMode) + "\r\n";
    out += "FN=" + m_chatFont.name + "\r\n";
    // Size and style are uint8_t; std::to_string promotes them to int, so they are written as
    // numbers, not characters.
    out += "FS=" + std::to_string(m_chatFont.size) + "\r\n";
    out += "FC=" + std::to_string(m_chatFont.color) + "\r\n";
    out += "FSt=" + std::to_string(m_chatFont.style) + "\r\n";
    return out;
}

void TDataCenter::SaveSetting() {
    auto guard = Guard();
    // Nothing is stored before a user is opened or after the database closes, and a failed store
    // is only logged.
    if (m_userId == 0 || m_db == nullptr) {
        return;
    }
    if (!m_db->SetUserSetting(BuildSettingText(), m_settingVersion)) {
        ZLog("TDataCenter: the setting text could not be stored");
    }
}

namespace {

// A group name travels between "|" marks on one line of the setting text.
bool GroupNameFits(std::string_view name) {
    // Any of these characters would end the UG line or shift the id|name pairs.
    return name.find_first_of("|\r\n") == std::string_view::npos;
}

} // namespace

int TDataCenter::AddGroup(std::string_view name) {
    auto guard = Guard();
    if (!GroupNameFits(name)) {
        return -1;
    }
    // Takes the lowest free id in 20..255. The group goes to the end of the list, after strangers
    // and the block list, and the return value is that index, not the id.
    for (int id = kFirstCustomGroup; id <= kLastCustomGroup; ++id) {
        if (FindGroup(id) == nullptr) {
            AppendGroup(id, name);
            return static_cast<int>(m_groups.size()) - 1;
        }
    }
    return -1;
}

bool TDataCenter::RenameGroup(int groupId, std::string_view name) {
    auto guard = Guard();
    TUserGroup* group = FindGroup(groupId);
    if (group == nullptr || !GroupNameFits(name)) {
        return false;
    }
    group->name = std::string(name);
    return true;
}

bool TDataCenter::DeleteGroup(int groupId) {
    auto guard = Guard();
    // Ids below 20, the built-in ones among them, are never deleted, and neither is a group with
    // members.
    if (groupId < kFirstCustomGroup) {
        return false;
    }
    const auto it = std::find_if(m_groups.begin(), m_groups.end(),
                                 [groupId](const TUserGroup& g) { return g.id == groupId; });
    if (it == m_groups.end() || !it->members.empty()) {
        return false;
    }
    m_groups.erase(it);
    return true;
}

TUserGroup* TDataCenter::FindGroup(int groupId) {
    auto guard = Guard();
    for (auto& group : m_groups) {
        if (group.id == groupId) {
            return &group;
        }
    }
    return nullptr;
}

void TDataCenter::ClearGroups() {
    auto guard = Guard();
    m_groups.clear();
}

int TDataCenter::GetUserGroup(uint32_t userId) const {
    auto guard = std::unique_lock<std::recursive_mutex>(m_lock);
    for (const auto& group : m_groups) {
        // A user listed in several groups reports the first in list order.
        if (std::find(group.members.begin(), group.members.end(), userId) != group.members.end()) {
            return group.id;
        }
    }
    return -1;
}

bool TDataCenter::MoveUserToGroup(uint32_t userId, int groupId) {
    auto guard = Guard();
    // The setting text keeps only the built-in groups and ids from 20 on; a group with any
    // other id would be lost at the next save, and -1 is the only target of its own.
    if (groupId != -1 && !IsBuiltInGroup(groupId) && groupId < kFirstCustomGroup) {
        return false;
    }
    // The user leaves only the first group that holds him. With -1, any membership ends the call
    // with false, as does a move to the group he is already in.
    for (auto& group : m_groups) {
        const auto it = std::find(group.members.begin(), group.members.end(), userId);
        if (it == group.members.end()) {
            continue;
        }
        if (groupId == -1 || groupId == group.id) {
            return false;
        }
        group.members.erase(it);
        break;
    }
    if (groupId == -1) {
        // From here -1 means the friends group.
        groupId = kGroupFriends;
    }
    TUserGroup* target = FindGroup(groupId);
    if (target == nullptr) {
        // A target missing from the list is appended under the unnamed-group name, so moving to 30
        // when there is no group 30 creates it.
        target = &AppendGroup(groupId, kUnnamedGroupName);
    }
    target->members.push_back(userId);
    return true;
}

bool TDataCenter::RemoveUserFromGroups(uint32_t userId) {
    auto guard = Guard();
    for (auto& group : m_groups) {
        const auto it = std::find(group.members.begin(), group.members.end(), userId);
        if (it != group.members.end()) {
            // Removes him from the first group holding him and stops there.
            group.members.erase(it);
            return true;
        }
    }
    return false;
}

void TDataCenter::SetFriendList(std::span<const uint32_t> userIds) {
    {
        // The lock covers only the pruning; each MoveUserToGroup below takes it for itself.
        auto guard = Guard();
        for (auto& group : m_groups) {
            if (group.id == kGroupStrangers || group.id == kGroupBlocked) {
                continue;
            }
            std::erase_if(group.members, [userIds](uint32_t member) {
                return std::find(userIds.begin(), userIds.end(), member) == userIds.end();
            });
        }
    }
    // With the list {5, 9}: friend 7 is dropped, 5 already in custom group 20 stays there, and 9
    // in no group joins friends. A listed 9 in strangers stays there, since -1 never moves a
    // grouped user.
    for (const uint32_t id : userIds) {
        MoveUserToGroup(id, -1);
    }
}

// ---- opening and closing the own user ----

void TDataCenter::OpenUser() {
    // Runs even when no user id is set, so a call with id 0 leaves nothing open.
    CloseUser();
    std::optional<TDBOpenNotice> notice;
    {
        auto guard = Guard();
        if (m_userId == 0) {
            return;
        }
        // The own record is cached before the database is opened.
        GetUser(m_userId);
        TPathInfo& path = m_sysInfo.Path;
        path.userFolder = path.imFolder / std::to_string(m_userId);
        path.tempFilesFolder = path.userFolder / "TempFiles";
        path.recvFilesFolder = path.userFolder / "RecvFiles";
        path.picturesFolder = path.userFolder / "Pictures";
        // Failures are logged and the open goes on.
        for (const auto* folder : {&path.userFolder, &path.tempFilesFolder, &path.recvFilesFolder,
                                   &path.picturesFolder}) {
            std::error_code ec;
            fs::create_directories(*folder, ec);
            if (ec) {
                ZLog("TDataCenter: cannot create " + folder->string());
            }
        }
        m_db = OpenUserDB(path.userFolder / kUserDataFile, notice);
        std::string setting;
        // Reset before the read. An empty setting text still yields the three built-in groups and
        // the default modes and font through ApplySettingText.
        m_settingVersion = 0;
        m_db->GetUserSetting(setting, m_settingVersion);
        ApplySettingText(setting);
        // Comes after m_db is set, because LoadUser refuses when no database is open.
        LoadAllUsers();
    }
    // Outside the lock: the window shows a message box, which runs the event loop.
    if (notice && m_onDBNotice) {
        m_onDBNotice(*notice);
    }
}

void TDataCenter::CloseUser() {
    // Only groups, cache and database go; the own id, session and folder paths stay set.
    auto guard = Guard();
    ClearGroups();
    ClearUsers();
    m_db.reset();
}
