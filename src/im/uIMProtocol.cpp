#include "im/uIMProtocol.h"

#include "common/uByteStream.h"
#include "common/uGbk.h"

#include <algorithm>

namespace {

TByteWriter Start(uint32_t id) {
    TByteWriter w;
    w.U32(id);
    return w;
}

// A reader past the id of a packet that carries `id` and passes the table's length rule;
// nothing otherwise.
std::optional<TByteReader> Open(TIMBytes in, uint32_t id) {
    const TIMCmdInfo* info = FindIMCmd(id);
    const auto got = IMPacketId(in);
    if (info == nullptr || !got || *got != id || !IMLengthOk(*info, in.size())) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(4);
    return r;
}

// A variable text: u16 length, then the GBK bytes, cut to `maxBytes`.
void VarText16(TByteWriter& w, std::string_view utf8, size_t maxBytes) {
    const std::string gbk = Utf8ToGbkCut(utf8, std::min<size_t>(maxBytes, 0xFFFF));
    w.U16(static_cast<uint16_t>(gbk.size()));
    w.Bytes(gbk);
}

void WriteState(TByteWriter& w, const TIMStateBlock& s) {
    w.Bytes(std::span<const uint8_t>(s));
}

TIMStateBlock ReadState(TByteReader& r) {
    TIMStateBlock s{};
    const auto b = r.Bytes(s.size());
    if (!b.empty()) {
        std::copy(b.begin(), b.end(), s.begin());
    }
    return s;
}

void WriteEntry(TByteWriter& w, const TIMUserEntry& e) {
    w.U32(e.userId);
    w.GbkField(e.nickName, kIMNickPlaces);
    w.GbkField(e.sex, kIMSexPlaces);
    w.GbkField(e.city, kIMCityPlaces);
    w.U8(e.validateType);
    w.U32(e.faceIndex);
    w.Bytes(std::span<const uint8_t>(e.unread));
}

TIMUserEntry ReadEntry(TByteReader& r) {
    TIMUserEntry e;
    e.userId = r.U32();
    e.nickName = r.GbkField(kIMNickPlaces);
    e.sex = r.GbkField(kIMSexPlaces);
    e.city = r.GbkField(kIMCityPlaces);
    e.validateType = r.U8();
    e.faceIndex = r.U32();
    const auto b = r.Bytes(e.unread.size());
    if (!b.empty()) {
        std::copy(b.begin(), b.end(), e.unread.begin());
    }
    return e;
}

std::vector<uint8_t> BuildUserPage(uint32_t id, const TIMUserPage& m) {
    auto w = Start(id);
    for (const auto& e : m.entries) {
        WriteEntry(w, e);
    }
    return w.Take();
}

std::optional<TIMUserPage> ParseUserPage(TIMBytes in, uint32_t id) {
    auto r = Open(in, id);
    if (!r) {
        return std::nullopt;
    }
    TIMUserPage m;
    for (auto& e : m.entries) {
        e = ReadEntry(*r);
    }
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildSessionRequest(uint32_t id, const TIMSessionRequest& m) {
    auto w = Start(id);
    w.U32(m.userId);
    w.U32(m.session);
    return w.Take();
}

std::optional<TIMSessionRequest> ParseSessionRequest(TIMBytes in, uint32_t id) {
    auto r = Open(in, id);
    if (!r) {
        return std::nullopt;
    }
    TIMSessionRequest m;
    m.userId = r->U32();
    m.session = r->U32();
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildFileCancel(uint32_t id, const TIMFileCancel& m) {
    auto w = Start(id);
    w.U32(m.senderId);
    w.U32(m.receiverId);
    w.U32(m.taskId);
    return w.Take();
}

std::optional<TIMFileCancel> ParseFileCancel(TIMBytes in, uint32_t id) {
    auto r = Open(in, id);
    if (!r) {
        return std::nullopt;
    }
    TIMFileCancel m;
    m.senderId = r->U32();
    m.receiverId = r->U32();
    m.taskId = r->U32();
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

// u16 count, then count u32 ids; the count must fit the received bytes.
std::vector<uint32_t> ReadIdList(TByteReader& r) {
    const uint16_t count = r.U16();
    if (static_cast<size_t>(count) > r.Remaining() / 4) {
        r.Skip(r.Remaining() + 1); // marks the reader bad
        return {};
    }
    std::vector<uint32_t> ids(count);
    for (auto& id : ids) {
        id = r.U32();
    }
    return ids;
}

void WriteIdList(TByteWriter& w, const std::vector<uint32_t>& ids) {
    w.U16(static_cast<uint16_t>(ids.size()));
    for (const uint32_t id : ids) {
        w.U32(id);
    }
}

} // namespace

const TIMCmdInfo* FindIMCmd(uint32_t id) {
    for (const auto& info : kIMCmds) {
        if (info.id == id) {
            return &info;
        }
    }
    return nullptr;
}

bool IMLengthOk(const TIMCmdInfo& info, size_t len) {
    return info.rule == TIMLengthRule::Exact ? len == info.length : len >= info.length;
}

std::optional<uint32_t> IMPacketId(std::span<const uint8_t> packet) {
    if (packet.size() < 4) {
        return std::nullopt;
    }
    return GetU32(packet.data());
}

TIMRelay MakeIMRelay(uint32_t targetId, std::vector<uint8_t> payload) {
    TIMRelay m;
    m.targetId = targetId;
    const auto id = IMPacketId(payload);
    m.store = id == IM_CMD_CHAT ? 1 : 0;
    m.reliable = id == IM_CMD_FILE_BLOCK ? 0 : 1;
    m.payload = std::move(payload);
    return m;
}

// ---- session ----

std::vector<uint8_t> BuildIMLogin(const TIMLogin& m) {
    auto w = Start(IM_CMD_LOGIN);
    w.U32(m.userId);
    w.RawField(m.passwordMd5, kIMPasswordPlaces);
    w.U8(0);
    return w.Take();
}

std::optional<TIMLogin> ParseIMLogin(TIMBytes in) {
    auto r = Open(in, IM_CMD_LOGIN);
    if (!r) {
        return std::nullopt;
    }
    TIMLogin m;
    m.userId = r->U32();
    m.passwordMd5 = r->RawField(kIMPasswordPlaces);
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildIMLoginAns(const TIMLoginAns& m) {
    auto w = Start(IM_CMD_LOGIN_ANS);
    w.U32(m.userId);
    w.U32(m.session);
    w.U8(m.unread);
    w.U32(m.onlineCount);
    w.U8(m.experience);
    w.U64(DateTimeBits(m.expiry));
    w.U8(m.result);
    return w.Take();
}

std::optional<TIMLoginAns> ParseIMLoginAns(TIMBytes in) {
    auto r = Open(in, IM_CMD_LOGIN_ANS);
    if (!r) {
        return std::nullopt;
    }
    TIMLoginAns m;
    m.userId = r->U32();
    m.session = r->U32();
    m.unread = r->U8();
    m.onlineCount = r->U32();
    m.experience = r->U8();
    m.expiry = DateTimeFromBits(r->U64());
    m.result = r->U8();
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildIMLogout(const TIMLogout& m) {
    auto w = Start(IM_CMD_LOGOUT);
    w.U32(m.userId);
    w.U32(m.session);
    return w.Take();
}

std::optional<TIMLogout> ParseIMLogout(TIMBytes in) {
    auto r = Open(in, IM_CMD_LOGOUT);
    if (!r) {
        return std::nullopt;
    }
    TIMLogout m;
    m.userId = r->U32();
    m.session = r->U32();
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildIMLoginReport(const TIMLoginReport& m) {
    auto w = Start(IM_CMD_LOGIN_REPORT);
    w.U32(m.session);
    w.U32(m.userId);
    w.U32(m.cusId);
    w.GbkField(m.mac, kIMReportTextPlaces);
    w.GbkField(m.ip, kIMReportTextPlaces);
    return w.Take();
}

std::optional<TIMLoginReport> ParseIMLoginReport(TIMBytes in) {
    auto r = Open(in, IM_CMD_LOGIN_REPORT);
    if (!r) {
        return std::nullopt;
    }
    TIMLoginReport m;
    m.session = r->U32();
    m.userId = r->U32();
    m.cusId = r->U32();
    m.mac = r->GbkField(kIMReportTextPlaces);
    m.ip = r->GbkField(kIMReportTextPlaces);
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildIMHandshake(const TIMHandshake& m) {
    auto w = Start(IM_CMD_HANDSHAKE);
    w.U32(m.userId);
    w.RawField(m.passwordMd5, kIMPasswordPlaces);
    w.U8(0);
    w.U8(m.fifth);
    return w.Take();
}

std::optional<TIMHandshake> ParseIMHandshake(TIMBytes in) {
    auto r = Open(in, IM_CMD_HANDSHAKE);
    if (!r) {
        return std::nullopt;
    }
    TIMHandshake m;
    m.userId = r->U32();
    m.passwordMd5 = r->RawField(kIMPasswordPlaces);
    r->Skip(1);
    m.fifth = r->U8();
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildIMHandshakeAns(const TIMHandshakeAns& m) {
    auto w = Start(IM_CMD_HANDSHAKE_ANS);
    w.U32(m.userId);
    w.U32(m.onlineCount);
    return w.Take();
}

std::optional<TIMHandshakeAns> ParseIMHandshakeAns(TIMBytes in) {
    auto r = Open(in, IM_CMD_HANDSHAKE_ANS);
    if (!r) {
        return std::nullopt;
    }
    TIMHandshakeAns m;
    m.userId = r->U32();
    m.onlineCount = r->U32();
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

// ---- user information and state ----

std::vector<uint8_t> BuildIMGetUserInfo(const TIMGetUserInfo& m) {
    auto w = Start(IM_CMD_GET_USER_INFO);
    w.U32(m.userId);
    w.U32(m.targetId);
    w.U32(m.session);
    w.U32(m.version);
    return w.Take();
}

std::optional<TIMGetUserInfo> ParseIMGetUserInfo(TIMBytes in) {
    auto r = Open(in, IM_CMD_GET_USER_INFO);
    if (!r) {
        return std::nullopt;
    }
    TIMGetUserInfo m;
    m.userId = r->U32();
    m.targetId = r->U32();
    m.session = r->U32();
    m.version = r->U32();
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildIMGetUserInfoAns(const TIMGetUserInfoAns& m) {
    const std::string gbk = Utf8ToGbkCut(m.detail, kIMMaxPacket - 19);
    auto w = Start(IM_CMD_GET_USER_INFO_ANS);
    w.U32(m.unread);
    w.U32(m.userId);
    w.U32(m.version);
    w.U16(static_cast<uint16_t>(gbk.size()));
    w.U8(m.userLevel);
    w.Bytes(gbk);
    return w.Take();
}

std::optional<TIMGetUserInfoAns> ParseIMGetUserInfoAns(TIMBytes in) {
    auto r = Open(in, IM_CMD_GET_USER_INFO_ANS);
    if (!r) {
        return std::nullopt;
    }
    TIMGetUserInfoAns m;
    m.unread = r->U32();
    m.userId = r->U32();
    m.version = r->U32();
    const uint16_t len = r->U16();
    m.userLevel = r->U8();
    const std::string gbk = r->String(len);
    if (!r->Ok()) {
        return std::nullopt;
    }
    m.detail = GbkToUtf8(gbk);
    return m;
}

std::vector<uint8_t> BuildIMSetUserInfo(const TIMSetUserInfo& m) {
    auto w = Start(IM_CMD_SET_USER_INFO);
    w.U32(m.userId);
    w.U32(m.session);
    VarText16(w, m.detail, kIMMaxPacket - 14);
    return w.Take();
}

std::optional<TIMSetUserInfo> ParseIMSetUserInfo(TIMBytes in) {
    auto r = Open(in, IM_CMD_SET_USER_INFO);
    if (!r) {
        return std::nullopt;
    }
    TIMSetUserInfo m;
    m.userId = r->U32();
    m.session = r->U32();
    const std::string gbk = r->String(r->U16());
    if (!r->Ok()) {
        return std::nullopt;
    }
    m.detail = GbkToUtf8(gbk);
    return m;
}

std::vector<uint8_t> BuildIMSetUserInfoAns(const TIMSetUserInfoAns& m) {
    auto w = Start(IM_CMD_SET_USER_INFO_ANS);
    w.U32(m.version);
    return w.Take();
}

std::optional<TIMSetUserInfoAns> ParseIMSetUserInfoAns(TIMBytes in) {
    auto r = Open(in, IM_CMD_SET_USER_INFO_ANS);
    if (!r) {
        return std::nullopt;
    }
    TIMSetUserInfoAns m;
    m.version = r->U32();
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildIMRegState(const TIMRegState& m) {
    if (m.users.size() > kIMRegStateMaxUsers) {
        return {};
    }
    auto w = Start(IM_CMD_REG_STATE);
    w.U32(m.userId);
    WriteIdList(w, m.users);
    return w.Take();
}

std::optional<TIMRegState> ParseIMRegState(TIMBytes in) {
    auto r = Open(in, IM_CMD_REG_STATE);
    if (!r) {
        return std::nullopt;
    }
    TIMRegState m;
    m.userId = r->U32();
    m.users = ReadIdList(*r);
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildIMUserStateNotify(const TIMUserStateNotify& m) {
    auto w = Start(IM_CMD_USER_STATE_NOTIFY);
    w.U32(m.userId);
    WriteState(w, m.state);
    return w.Take();
}

std::optional<TIMUserStateNotify> ParseIMUserStateNotify(TIMBytes in) {
    auto r = Open(in, IM_CMD_USER_STATE_NOTIFY);
    if (!r) {
        return std::nullopt;
    }
    TIMUserStateNotify m;
    m.userId = r->U32();
    m.state = ReadState(*r);
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildIMSetState(const TIMSetState& m) {
    auto w = Start(IM_CMD_SET_STATE);
    w.U32(m.userId);
    w.U32(m.session);
    WriteState(w, m.state);
    return w.Take();
}

std::optional<TIMSetState> ParseIMSetState(TIMBytes in) {
    auto r = Open(in, IM_CMD_SET_STATE);
    if (!r) {
        return std::nullopt;
    }
    TIMSetState m;
    m.userId = r->U32();
    m.session = r->U32();
    m.state = ReadState(*r);
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

// ---- search ----

std::vector<uint8_t> BuildIMFindUser(const TIMFindUser& m) {
    auto w = Start(IM_CMD_FIND_USER);
    w.U32(m.userId);
    w.U32(m.session);
    w.U32(m.wanted);
    return w.Take();
}

std::optional<TIMFindUser> ParseIMFindUser(TIMBytes in) {
    auto r = Open(in, IM_CMD_FIND_USER);
    if (!r) {
        return std::nullopt;
    }
    TIMFindUser m;
    m.userId = r->U32();
    m.session = r->U32();
    m.wanted = r->U32();
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildIMFindUserAns(const TIMFindUserAns& m) {
    auto w = Start(IM_CMD_FIND_USER_ANS);
    WriteEntry(w, m.entry);
    return w.Take();
}

std::optional<TIMFindUserAns> ParseIMFindUserAns(TIMBytes in) {
    auto r = Open(in, IM_CMD_FIND_USER_ANS);
    if (!r) {
        return std::nullopt;
    }
    TIMFindUserAns m;
    m.entry = ReadEntry(*r);
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildIMGetOnlineUsers(const TIMGetOnlineUsers& m) {
    auto w = Start(IM_CMD_GET_ONLINE_USERS);
    w.U32(m.userId);
    return w.Take();
}

std::optional<TIMGetOnlineUsers> ParseIMGetOnlineUsers(TIMBytes in) {
    auto r = Open(in, IM_CMD_GET_ONLINE_USERS);
    if (!r) {
        return std::nullopt;
    }
    TIMGetOnlineUsers m;
    m.userId = r->U32();
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildIMGetOnlineUsersAns(const TIMGetOnlineUsersAns& m) {
    return BuildUserPage(IM_CMD_GET_ONLINE_USERS_ANS, m);
}

std::optional<TIMGetOnlineUsersAns> ParseIMGetOnlineUsersAns(TIMBytes in) {
    return ParseUserPage(in, IM_CMD_GET_ONLINE_USERS_ANS);
}

std::vector<uint8_t> BuildIMSearch(const TIMSearch& m) {
    auto w = Start(IM_CMD_SEARCH);
    w.U32(m.session);
    w.U32(0);
    w.U8(0);
    w.U8(m.sex);
    w.GbkField(m.province, kIMCityPlaces);
    w.GbkField(m.city, kIMCityPlaces);
    w.U8(m.age);
    return w.Take();
}

std::optional<TIMSearch> ParseIMSearch(TIMBytes in) {
    auto r = Open(in, IM_CMD_SEARCH);
    if (!r) {
        return std::nullopt;
    }
    TIMSearch m;
    m.session = r->U32();
    r->Skip(5);
    m.sex = r->U8();
    m.province = r->GbkField(kIMCityPlaces);
    m.city = r->GbkField(kIMCityPlaces);
    m.age = r->U8();
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildIMSearchAns(const TIMSearchAns& m) {
    return BuildUserPage(IM_CMD_SEARCH_ANS, m);
}

std::optional<TIMSearchAns> ParseIMSearchAns(TIMBytes in) {
    return ParseUserPage(in, IM_CMD_SEARCH_ANS);
}

// ---- settings and offline messages ----

std::vector<uint8_t> BuildIMGetSetting(const TIMGetSetting& m) {
    return BuildSessionRequest(IM_CMD_GET_SETTING, m);
}

std::optional<TIMGetSetting> ParseIMGetSetting(TIMBytes in) {
    return ParseSessionRequest(in, IM_CMD_GET_SETTING);
}

std::vector<uint8_t> BuildIMGetOffline(const TIMGetOffline& m) {
    return BuildSessionRequest(IM_CMD_GET_OFFLINE, m);
}

std::optional<TIMGetOffline> ParseIMGetOffline(TIMBytes in) {
    return ParseSessionRequest(in, IM_CMD_GET_OFFLINE);
}

std::vector<uint8_t> BuildIMGetFriendList(const TIMGetFriendList& m) {
    return BuildSessionRequest(IM_CMD_GET_FRIEND_LIST, m);
}

std::optional<TIMGetFriendList> ParseIMGetFriendList(TIMBytes in) {
    return ParseSessionRequest(in, IM_CMD_GET_FRIEND_LIST);
}

std::vector<uint8_t> BuildIMSettingNotify(const TIMSettingNotify& m) {
    auto w = Start(IM_CMD_SETTING_NOTIFY);
    w.U32(m.unread);
    VarText16(w, m.setting, kIMMaxPacket - 10);
    return w.Take();
}

std::optional<TIMSettingNotify> ParseIMSettingNotify(TIMBytes in) {
    auto r = Open(in, IM_CMD_SETTING_NOTIFY);
    if (!r) {
        return std::nullopt;
    }
    TIMSettingNotify m;
    m.unread = r->U32();
    const std::string gbk = r->String(r->U16());
    if (!r->Ok() || r->Remaining() != 0) {
        return std::nullopt;
    }
    m.setting = GbkToUtf8(gbk);
    return m;
}

std::vector<uint8_t> BuildIMSaveSetting(const TIMSaveSetting& m) {
    auto w = Start(IM_CMD_SAVE_SETTING);
    w.U32(m.userId);
    w.U32(m.session);
    VarText16(w, m.setting, kIMMaxPacket - 14);
    return w.Take();
}

std::optional<TIMSaveSetting> ParseIMSaveSetting(TIMBytes in) {
    auto r = Open(in, IM_CMD_SAVE_SETTING);
    if (!r) {
        return std::nullopt;
    }
    TIMSaveSetting m;
    m.userId = r->U32();
    m.session = r->U32();
    const std::string gbk = r->String(r->U16());
    if (!r->Ok()) {
        return std::nullopt;
    }
    m.setting = GbkToUtf8(gbk);
    return m;
}

std::vector<uint8_t> BuildIMSaveSettingAns(const TIMSaveSettingAns& m) {
    auto w = Start(IM_CMD_SAVE_SETTING_ANS);
    w.U32(m.unread);
    w.I32(m.answer);
    return w.Take();
}

std::optional<TIMSaveSettingAns> ParseIMSaveSettingAns(TIMBytes in) {
    auto r = Open(in, IM_CMD_SAVE_SETTING_ANS);
    if (!r) {
        return std::nullopt;
    }
    TIMSaveSettingAns m;
    m.unread = r->U32();
    m.answer = r->I32();
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

// ---- friends ----

std::vector<uint8_t> BuildIMFriendList(const TIMFriendList& m) {
    if (m.users.size() > kIMFriendListMaxUsers) {
        return {};
    }
    auto w = Start(IM_CMD_FRIEND_LIST);
    WriteIdList(w, m.users);
    return w.Take();
}

std::optional<TIMFriendList> ParseIMFriendList(TIMBytes in) {
    auto r = Open(in, IM_CMD_FRIEND_LIST);
    if (!r) {
        return std::nullopt;
    }
    TIMFriendList m;
    m.users = ReadIdList(*r);
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildIMAddFriend(const TIMAddFriend& m) {
    auto w = Start(IM_CMD_ADD_FRIEND);
    w.U32(m.userId);
    w.U32(m.session);
    w.U32(m.targetId);
    w.GbkField(m.message, kIMAddFriendTextPlaces);
    return w.Take();
}

std::optional<TIMAddFriend> ParseIMAddFriend(TIMBytes in) {
    auto r = Open(in, IM_CMD_ADD_FRIEND);
    if (!r) {
        return std::nullopt;
    }
    TIMAddFriend m;
    m.userId = r->U32();
    m.session = r->U32();
    m.targetId = r->U32();
    m.message = r->GbkField(kIMAddFriendTextPlaces);
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildIMAddFriendAns(const TIMAddFriendAns& m) {
    auto w = Start(IM_CMD_ADD_FRIEND_ANS);
    w.U32(m.userId);
    w.U32(m.session);
    w.U32(m.requesterId);
    w.U8(m.result);
    w.GbkField(m.reply, kIMAddFriendTextPlaces);
    return w.Take();
}

std::optional<TIMAddFriendAns> ParseIMAddFriendAns(TIMBytes in) {
    auto r = Open(in, IM_CMD_ADD_FRIEND_ANS);
    if (!r) {
        return std::nullopt;
    }
    TIMAddFriendAns m;
    m.userId = r->U32();
    m.session = r->U32();
    m.requesterId = r->U32();
    m.result = r->U8();
    m.reply = r->GbkField(kIMAddFriendTextPlaces);
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildIMDeleteFriend(const TIMDeleteFriend& m) {
    auto w = Start(IM_CMD_DELETE_FRIEND);
    w.U32(m.userId);
    w.U32(m.friendId);
    w.U32(m.session);
    return w.Take();
}

std::optional<TIMDeleteFriend> ParseIMDeleteFriend(TIMBytes in) {
    auto r = Open(in, IM_CMD_DELETE_FRIEND);
    if (!r) {
        return std::nullopt;
    }
    TIMDeleteFriend m;
    m.userId = r->U32();
    m.friendId = r->U32();
    m.session = r->U32();
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

// ---- relay envelope and relayed payloads ----

std::vector<uint8_t> BuildIMRelay(const TIMRelay& m) {
    if (m.payload.size() > kIMMaxRelayPayload) {
        return {};
    }
    auto w = Start(IM_CMD_RELAY);
    w.U32(m.targetId);
    w.U8(m.store);
    w.U8(m.reliable);
    w.U16(static_cast<uint16_t>(m.payload.size()));
    w.Bytes(m.payload);
    return w.Take();
}

std::optional<TIMRelay> ParseIMRelay(TIMBytes in) {
    auto r = Open(in, IM_CMD_RELAY);
    if (!r) {
        return std::nullopt;
    }
    TIMRelay m;
    m.targetId = r->U32();
    m.store = r->U8();
    m.reliable = r->U8();
    const auto payload = r->Bytes(r->U16());
    if (!r->Ok() || r->Remaining() != 0) {
        return std::nullopt;
    }
    m.payload.assign(payload.begin(), payload.end());
    return m;
}

std::vector<uint8_t> BuildIMChat(const TIMChat& m) {
    // The "?" must survive any cut, so the name alone is cut to 30 bytes.
    std::string text = Utf8ToGbkCut(m.fontName, kIMChatFontNameMax);
    text.push_back('?');
    text += Utf8ToGbkCut(m.message, kIMMaxRelayPayload - 28 - text.size());
    auto w = Start(IM_CMD_CHAT);
    w.U32(m.fromId);
    w.U32(m.toId);
    w.U64(DateTimeBits(m.sendTime));
    w.U8(m.fontSize);
    w.U32(m.fontColor);
    w.U8(m.fontStyle);
    w.U16(static_cast<uint16_t>(text.size()));
    w.Bytes(text);
    return w.Take();
}

std::optional<TIMChat> ParseIMChat(TIMBytes in) {
    auto r = Open(in, IM_CMD_CHAT);
    if (!r) {
        return std::nullopt;
    }
    TIMChat m;
    m.fromId = r->U32();
    m.toId = r->U32();
    m.sendTime = DateTimeFromBits(r->U64());
    m.fontSize = r->U8();
    m.fontColor = r->U32();
    m.fontStyle = r->U8();
    const std::string text = r->String(r->U16());
    if (!r->Ok()) {
        return std::nullopt;
    }
    // '?' (0x3F) is never the second byte of a GBK character, so the byte split is safe.
    const size_t mark = text.find('?');
    if (mark == std::string::npos) {
        m.message = GbkToUtf8(text);
    } else {
        const std::string_view name(text.data(), mark);
        m.fontName = GbkToUtf8(name.substr(0, GbkCutLength(name, kIMChatFontNameMax)));
        m.message = GbkToUtf8(std::string_view(text).substr(mark + 1));
    }
    return m;
}

std::vector<uint8_t> BuildIMFileOffer(const TIMFileOffer& m) {
    auto w = Start(IM_CMD_FILE_OFFER);
    w.U32(m.fromId);
    w.U32(m.toId);
    w.U32(m.taskId);
    w.GbkField(m.fileName, kIMFileNamePlaces);
    w.U32(m.fileSize);
    w.U8(m.flag);
    return w.Take();
}

std::optional<TIMFileOffer> ParseIMFileOffer(TIMBytes in) {
    auto r = Open(in, IM_CMD_FILE_OFFER);
    if (!r) {
        return std::nullopt;
    }
    TIMFileOffer m;
    m.fromId = r->U32();
    m.toId = r->U32();
    m.taskId = r->U32();
    m.fileName = r->GbkField(kIMFileNamePlaces);
    m.fileSize = r->U32();
    m.flag = r->U8();
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildIMFileOfferAns(const TIMFileOfferAns& m) {
    auto w = Start(IM_CMD_FILE_OFFER_ANS);
    w.U32(m.offererId);
    w.U32(m.answererId);
    w.U32(m.taskId);
    w.U8(m.accepted);
    return w.Take();
}

std::optional<TIMFileOfferAns> ParseIMFileOfferAns(TIMBytes in) {
    auto r = Open(in, IM_CMD_FILE_OFFER_ANS);
    if (!r) {
        return std::nullopt;
    }
    TIMFileOfferAns m;
    m.offererId = r->U32();
    m.answererId = r->U32();
    m.taskId = r->U32();
    m.accepted = r->U8();
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildIMCancelSend(const TIMCancelSend& m) {
    return BuildFileCancel(IM_CMD_CANCEL_SEND, m);
}

std::optional<TIMCancelSend> ParseIMCancelSend(TIMBytes in) {
    return ParseFileCancel(in, IM_CMD_CANCEL_SEND);
}

std::vector<uint8_t> BuildIMCancelRead(const TIMCancelRead& m) {
    return BuildFileCancel(IM_CMD_CANCEL_READ, m);
}

std::optional<TIMCancelRead> ParseIMCancelRead(TIMBytes in) {
    return ParseFileCancel(in, IM_CMD_CANCEL_READ);
}

std::vector<uint8_t> BuildIMFileBlock(const TIMFileBlock& m) {
    // An item is at least an 8-byte acknowledgement.
    if (m.item.size() < 8 || m.item.size() > kIMMaxRelayPayload - 4) {
        return {};
    }
    auto w = Start(IM_CMD_FILE_BLOCK);
    w.Bytes(m.item);
    return w.Take();
}

std::optional<TIMFileBlock> ParseIMFileBlock(TIMBytes in) {
    auto r = Open(in, IM_CMD_FILE_BLOCK);
    if (!r) {
        return std::nullopt;
    }
    TIMFileBlock m;
    const auto item = r->Rest();
    m.item.assign(item.begin(), item.end());
    return m;
}

std::vector<uint8_t> BuildIMInvite(const TIMInvite& m) {
    auto w = Start(IM_CMD_INVITE);
    w.U32(m.fromId);
    w.U32(m.toId);
    w.U8(m.type);
    w.Bytes(std::span<const uint8_t>(m.params));
    return w.Take();
}

std::optional<TIMInvite> ParseIMInvite(TIMBytes in) {
    auto r = Open(in, IM_CMD_INVITE);
    if (!r) {
        return std::nullopt;
    }
    TIMInvite m;
    m.fromId = r->U32();
    m.toId = r->U32();
    m.type = r->U8();
    const auto params = r->Bytes(m.params.size());
    if (!r->Ok()) {
        return std::nullopt;
    }
    std::copy(params.begin(), params.end(), m.params.begin());
    return m;
}

std::vector<uint8_t> BuildIMInviteAns(const TIMInviteAns& m) {
    auto w = Start(IM_CMD_INVITE_ANS);
    w.U32(m.fromId);
    w.U32(m.toId);
    w.U8(m.type);
    w.U8(m.accepted);
    return w.Take();
}

std::optional<TIMInviteAns> ParseIMInviteAns(TIMBytes in) {
    auto r = Open(in, IM_CMD_INVITE_ANS);
    if (!r) {
        return std::nullopt;
    }
    TIMInviteAns m;
    m.fromId = r->U32();
    m.toId = r->U32();
    m.type = r->U8();
    m.accepted = r->U8();
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildIMEndAV(const TIMEndAV& m) {
    auto w = Start(IM_CMD_END_AV);
    w.U32(m.fromId);
    return w.Take();
}

std::optional<TIMEndAV> ParseIMEndAV(TIMBytes in) {
    auto r = Open(in, IM_CMD_END_AV);
    if (!r) {
        return std::nullopt;
    }
    TIMEndAV m;
    m.fromId = r->U32();
    if (!r->Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildIMPeerData(const TIMPeerData& m) {
    if (m.data.size() > kIMMaxRelayPayload - 11) {
        return {};
    }
    auto w = Start(IM_CMD_PEER_DATA);
    w.U32(m.fromId);
    w.U16(static_cast<uint16_t>(m.data.size()));
    w.Bytes(m.data);
    w.U8(0);
    return w.Take();
}

std::optional<TIMPeerData> ParseIMPeerData(TIMBytes in) {
    auto r = Open(in, IM_CMD_PEER_DATA);
    if (!r) {
        return std::nullopt;
    }
    TIMPeerData m;
    m.fromId = r->U32();
    const auto data = r->Bytes(r->U16());
    // Exactly the data and its one pad byte.
    if (!r->Ok() || r->Remaining() != 1) {
        return std::nullopt;
    }
    m.data.assign(data.begin(), data.end());
    return m;
}

// ---- server notice ----

std::vector<uint8_t> BuildIMServerNotice(const TIMServerNotice& m) {
    const std::string gbk = Utf8ToGbkCut(m.text, kIMMaxPacket - 8);
    auto w = Start(IM_CMD_SERVER_NOTICE);
    w.U32(static_cast<uint32_t>(gbk.size()));
    w.Bytes(gbk);
    return w.Take();
}

std::optional<TIMServerNotice> ParseIMServerNotice(TIMBytes in) {
    auto r = Open(in, IM_CMD_SERVER_NOTICE);
    if (!r) {
        return std::nullopt;
    }
    const uint32_t len = r->U32();
    if (!r->Ok() || len != r->Remaining()) {
        return std::nullopt;
    }
    TIMServerNotice m;
    m.text = GbkToUtf8(r->String(len));
    return m;
}
