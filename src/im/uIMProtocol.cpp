/*
 * Encodes and decodes the instant-messaging packets. Each message struct gets a Fields template
 * that names its members in wire order, and the visitors of common/uFieldList.h turn that one list
 * into building, parsing and fixed or minimal lengths. kTable pairs each listed command id with
 * its name, direction, length, length rule and send mode. Parse checks a packet against that row
 * before decoding, and Z_IM_CODEC stamps out the Build and Parse pair of most messages. Chat lines
 * and user information answers go through private wire structs, because their bytes do not follow
 * their public structs. MakeIMRelay and IMPayloadSender work on payloads carried inside the relay
 * envelope.
 */
#include "im/uIMProtocol.h"

#include "common/uByteStream.h"
#include "common/uFieldList.h"
#include "common/uGbk.h"

#include <algorithm>

// ---- Field lists: the bytes after the id, in wire order ----

template <class V> constexpr void Fields(V& v, TIMUserEntry& m) {
    // The order of these calls is the byte order on the wire, as in every Fields list here, so
    // reordering or inserting a call changes building, parsing and the lengths in kTable all at
    // once.
    v(m.userId);
    v.Gbk(m.nickName, kIMNickPlaces);
    v.Gbk(m.sex, kIMSexPlaces);
    v.Gbk(m.city, kIMCityPlaces);
    v(m.validateType);
    v(m.faceIndex);
    v(m.unread);
}
// Any change to the entry's fields that alters its fixed size fails to compile here, so every
// entry is still read at kIMUserEntryLen bytes.
static_assert(FixedLength<TIMUserEntry>() == kIMUserEntryLen);

template <class V> constexpr void Fields(V& v, TIMLogin& m) {
    v(m.userId);
    v.GbkRaw(m.passwordMd5, kIMPasswordPlaces);
    v.Pad(1);
}

template <class V> constexpr void Fields(V& v, TIMLoginAns& m) {
    v(m.userId);
    v(m.session);
    v(m.unread);
    v(m.onlineCount);
    v(m.experience);
    v(m.expiry);
    v(m.result);
}

template <class V> constexpr void Fields(V& v, TIMLogout& m) {
    v(m.userId);
    v(m.session);
}

template <class V> constexpr void Fields(V& v, TIMLoginReport& m) {
    v(m.session);
    v(m.userId);
    v(m.cusId);
    v.Gbk(m.mac, kIMReportTextPlaces);
    v.Gbk(m.ip, kIMReportTextPlaces);
}

template <class V> constexpr void Fields(V& v, TIMHandshake& m) {
    v(m.userId);
    v.GbkRaw(m.passwordMd5, kIMPasswordPlaces);
    v.Pad(1);
    v(m.fifth);
}

template <class V> constexpr void Fields(V& v, TIMHandshakeAns& m) {
    v(m.userId);
    v(m.onlineCount);
}

template <class V> constexpr void Fields(V& v, TIMGetUserInfo& m) {
    v(m.userId);
    v(m.targetId);
    v(m.session);
    v(m.version);
}

template <class V> constexpr void Fields(V& v, TIMSetUserInfo& m) {
    v(m.userId);
    v(m.session);
    v.Text16(m.detail, kIMMaxPacket - 14);
}

template <class V> constexpr void Fields(V& v, TIMSetUserInfoAns& m) {
    v(m.version);
}

template <class V> constexpr void Fields(V& v, TIMRegState& m) {
    v(m.userId);
    v.List16(m.users, kIMRegStateMaxUsers);
}

template <class V> constexpr void Fields(V& v, TIMUserStateNotify& m) {
    v(m.userId);
    v(m.state);
}

template <class V> constexpr void Fields(V& v, TIMSetState& m) {
    v(m.userId);
    v(m.session);
    v(m.state);
}

template <class V> constexpr void Fields(V& v, TIMFindUser& m) {
    v(m.userId);
    v(m.session);
    v(m.wanted);
}

template <class V> constexpr void Fields(V& v, TIMFindUserAns& m) {
    // The answer is a single user entry, so its length in kTable is fixed and exact.
    v(m.entry);
}

template <class V> constexpr void Fields(V& v, TIMGetOnlineUsers& m) {
    v(m.userId);
}

template <class V> constexpr void Fields(V& v, TIMUserPage& m) {
    // The online-users answer and the search answer share this page layout, and both rows in
    // kTable use its exact length.
    v(m.entries);
}

template <class V> constexpr void Fields(V& v, TIMSearch& m) {
    v(m.session);
    v.Pad(5);
    v(m.sex);
    v.Gbk(m.province, kIMCityPlaces);
    v.Gbk(m.city, kIMCityPlaces);
    v(m.age);
}

template <class V> constexpr void Fields(V& v, TIMSessionRequest& m) {
    v(m.userId);
    v(m.session);
}

template <class V> constexpr void Fields(V& v, TIMSettingNotify& m) {
    v(m.unread);
    v.Text16(m.setting, kIMMaxPacket - 10);
    v.End();
}

template <class V> constexpr void Fields(V& v, TIMSaveSetting& m) {
    v(m.userId);
    v(m.session);
    v.Text16(m.setting, kIMMaxPacket - 14);
}

template <class V> constexpr void Fields(V& v, TIMSaveSettingAns& m) {
    v(m.unread);
    v(m.answer);
}

template <class V> constexpr void Fields(V& v, TIMFriendList& m) {
    v.List16(m.users, kIMFriendListMaxUsers);
}

template <class V> constexpr void Fields(V& v, TIMAddFriend& m) {
    v(m.userId);
    v(m.session);
    v(m.targetId);
    v.Gbk(m.message, kIMAddFriendTextPlaces);
}

template <class V> constexpr void Fields(V& v, TIMAddFriendAns& m) {
    v(m.userId);
    v(m.session);
    v(m.requesterId);
    v(m.result);
    v.Gbk(m.reply, kIMAddFriendTextPlaces);
}

template <class V> constexpr void Fields(V& v, TIMDeleteFriend& m) {
    v(m.userId);
    v(m.friendId);
    v(m.session);
}

template <class V> constexpr void Fields(V& v, TIMRelay& m) {
    v(m.targetId);
    v(m.store);
    v(m.reliable);
    v.Bytes16(m.payload, kIMMaxRelayPayload);
    v.End();
}

template <class V> constexpr void Fields(V& v, TIMFileOffer& m) {
    v(m.fromId);
    v(m.toId);
    v(m.taskId);
    v.Gbk(m.fileName, kIMFileNamePlaces);
    v(m.fileSize);
    v(m.flag);
}

template <class V> constexpr void Fields(V& v, TIMFileOfferAns& m) {
    v(m.offererId);
    v(m.answererId);
    v(m.taskId);
    v(m.accepted);
}

template <class V> constexpr void Fields(V& v, TIMFileCancel& m) {
    v(m.senderId);
    v(m.receiverId);
    v(m.taskId);
}

// An item is at least an 8-byte acknowledgement.
template <class V> constexpr void Fields(V& v, TIMFileBlock& m) {
    // Everything after the packet id is taken as the item, between the 8-byte minimum and the
    // relay payload cap less four bytes.
    v.Rest(m.item, 8, kIMMaxRelayPayload - 4);
}

template <class V> constexpr void Fields(V& v, TIMInvite& m) {
    v(m.fromId);
    v(m.toId);
    v(m.type);
    v(m.params);
}

template <class V> constexpr void Fields(V& v, TIMInviteAns& m) {
    v(m.fromId);
    v(m.toId);
    v(m.type);
    v(m.accepted);
}

template <class V> constexpr void Fields(V& v, TIMEndAV& m) {
    v(m.fromId);
}

// Exactly the data and its one pad byte.
template <class V> constexpr void Fields(V& v, TIMPeerData& m) {
    v(m.fromId);
    v.Bytes16(m.data, kIMMaxRelayPayload - 11);
    v.Pad(1);
    v.End();
}

template <class V> constexpr void Fields(V& v, TIMServerNotice& m) {
    v.Text32(m.text, kIMMaxPacket - 8);
    v.End();
}

namespace {

// A chat line as it travels: the font name and the message are one GBK text, "name?message".
struct TIMChatWire {
    TIMChat line; // its font name and message travel in `text`
    std::string text;
};

template <class V> constexpr void Fields(V& v, TIMChatWire& m) {
    v(m.line.fromId);
    v(m.line.toId);
    v(m.line.sendTime);
    v(m.line.fontSize);
    v(m.line.fontColor);
    v(m.line.fontStyle);
    // The text has no cap in this list; BuildIMChat cuts it before building, and the IM_CMD_CHAT
    // row only requires the fixed head.
    v.Bytes16(m.text);
}

// The user information answer as it travels: the text's length stands before the level byte.
struct TIMUserInfoAnsWire {
    TIMGetUserInfoAns answer; // its detail travels in `gbk`
    std::vector<uint8_t> gbk;
};

template <class V> constexpr void Fields(V& v, TIMUserInfoAnsWire& m) {
    v(m.answer.unread);
    v(m.answer.userId);
    v(m.answer.version);
    // Count16 stands where the length is on the wire, before userLevel, and its result tells Items
    // how many bytes follow the level byte; moving either call breaks that pairing.
    const TFieldCount length = v.Count16(m.gbk);
    v(m.answer.userLevel);
    v.Items(m.gbk, length);
}

// These short aliases keep each row of kTable on one aligned line.
constexpr auto kTo = TIMDirection::ToServer;
constexpr auto kFrom = TIMDirection::FromServer;
constexpr auto kBoth = TIMDirection::Both;
constexpr auto kRelayed = TIMDirection::Relayed;
constexpr auto kExact = TIMLengthRule::Exact;
constexpr auto kAtLeast = TIMLengthRule::AtLeast;

// clang-format off
constexpr TIMCmdInfo kTable[] = {
    {IM_CMD_LOGIN,                "IM_CMD_LOGIN",                kTo,      MessageLength<TIMLogin>(),              kExact,   TIMSend::Reliable},
    {IM_CMD_LOGIN_ANS,            "IM_CMD_LOGIN_ANS",            kFrom,    MessageMinLength<TIMLoginAns>(),        kAtLeast, TIMSend::None},
    {IM_CMD_LOGOUT,               "IM_CMD_LOGOUT",               kTo,      MessageLength<TIMLogout>(),             kExact,   TIMSend::Reliable},
    {IM_CMD_LOGIN_REPORT,         "IM_CMD_LOGIN_REPORT",         kTo,      MessageLength<TIMLoginReport>(),        kExact,   TIMSend::Reliable},
    {IM_CMD_GET_USER_INFO,        "IM_CMD_GET_USER_INFO",        kTo,      MessageLength<TIMGetUserInfo>(),        kExact,   TIMSend::Reliable},
    {IM_CMD_GET_USER_INFO_ANS,    "IM_CMD_GET_USER_INFO_ANS",    kFrom,    MessageMinLength<TIMUserInfoAnsWire>(), kAtLeast, TIMSend::None},
    {IM_CMD_SET_USER_INFO,        "IM_CMD_SET_USER_INFO",        kTo,      MessageMinLength<TIMSetUserInfo>(),     kAtLeast, TIMSend::Reliable},
    {IM_CMD_SET_USER_INFO_ANS,    "IM_CMD_SET_USER_INFO_ANS",    kFrom,    MessageLength<TIMSetUserInfoAns>(),     kExact,   TIMSend::None},
    {IM_CMD_REG_STATE,            "IM_CMD_REG_STATE",            kTo,      MessageMinLength<TIMRegState>(),        kAtLeast, TIMSend::Reliable},
    {IM_CMD_USER_STATE_NOTIFY,    "IM_CMD_USER_STATE_NOTIFY",    kFrom,    MessageLength<TIMUserStateNotify>(),    kExact,   TIMSend::None},
    {IM_CMD_SET_STATE,            "IM_CMD_SET_STATE",            kTo,      MessageLength<TIMSetState>(),           kExact,   TIMSend::Reliable},
    {IM_CMD_FIND_USER,            "IM_CMD_FIND_USER",            kTo,      MessageLength<TIMFindUser>(),           kExact,   TIMSend::Reliable},
    {IM_CMD_FIND_USER_ANS,        "IM_CMD_FIND_USER_ANS",        kFrom,    MessageLength<TIMFindUserAns>(),        kExact,   TIMSend::None},
    {IM_CMD_GET_ONLINE_USERS,     "IM_CMD_GET_ONLINE_USERS",     kTo,      MessageLength<TIMGetOnlineUsers>(),     kExact,   TIMSend::Reliable},
    {IM_CMD_GET_ONLINE_USERS_ANS, "IM_CMD_GET_ONLINE_USERS_ANS", kFrom,    MessageLength<TIMUserPage>(),           kExact,   TIMSend::None},
    {IM_CMD_SEARCH,               "IM_CMD_SEARCH",               kTo,      MessageLength<TIMSearch>(),             kExact,   TIMSend::Reliable},
    {IM_CMD_SEARCH_ANS,           "IM_CMD_SEARCH_ANS",           kFrom,    MessageLength<TIMUserPage>(),           kExact,   TIMSend::None},
    {IM_CMD_GET_SETTING,          "IM_CMD_GET_SETTING",          kTo,      MessageLength<TIMGetSetting>(),         kExact,   TIMSend::Reliable},
    {IM_CMD_SETTING_NOTIFY,       "IM_CMD_SETTING_NOTIFY",       kFrom,    MessageMinLength<TIMSettingNotify>(),   kAtLeast, TIMSend::None},
    {IM_CMD_SAVE_SETTING,         "IM_CMD_SAVE_SETTING",         kTo,      MessageMinLength<TIMSaveSetting>(),     kAtLeast, TIMSend::Reliable},
    {IM_CMD_SAVE_SETTING_ANS,     "IM_CMD_SAVE_SETTING_ANS",     kFrom,    MessageLength<TIMSaveSettingAns>(),     kExact,   TIMSend::None},
    {IM_CMD_GET_OFFLINE,          "IM_CMD_GET_OFFLINE",          kTo,      MessageLength<TIMGetOffline>(),         kExact,   TIMSend::Reliable},
    {IM_CMD_GET_FRIEND_LIST,      "IM_CMD_GET_FRIEND_LIST",      kTo,      MessageLength<TIMGetFriendList>(),      kExact,   TIMSend::Reliable},
    {IM_CMD_FRIEND_LIST,          "IM_CMD_FRIEND_LIST",          kFrom,    MessageMinLength<TIMFriendList>(),      kAtLeast, TIMSend::None},
    {IM_CMD_ADD_FRIEND,           "IM_CMD_ADD_FRIEND",           kBoth,    MessageMinLength<TIMAddFriend>(),       kAtLeast, TIMSend::Reliable},
    {IM_CMD_ADD_FRIEND_ANS,       "IM_CMD_ADD_FRIEND_ANS",       kBoth,    MessageLength<TIMAddFriendAns>(),       kExact,   TIMSend::Reliable},
    {IM_CMD_DELETE_FRIEND,        "IM_CMD_DELETE_FRIEND",        kTo,      MessageLength<TIMDeleteFriend>(),       kExact,   TIMSend::Reliable},
    {IM_CMD_RELAY,                "IM_CMD_RELAY",                kTo,      MessageMinLength<TIMRelay>(),           kAtLeast, TIMSend::ByFlag},
    {IM_CMD_HANDSHAKE,            "IM_CMD_HANDSHAKE",            kTo,      MessageLength<TIMHandshake>(),          kExact,   TIMSend::Reliable},
    {IM_CMD_HANDSHAKE_ANS,        "IM_CMD_HANDSHAKE_ANS",        kFrom,    MessageMinLength<TIMHandshakeAns>(),    kAtLeast, TIMSend::None},
    {IM_CMD_CHAT,                 "IM_CMD_CHAT",                 kRelayed, MessageMinLength<TIMChatWire>(),        kAtLeast, TIMSend::Reliable},
    {IM_CMD_FILE_OFFER,           "IM_CMD_FILE_OFFER",           kRelayed, MessageLength<TIMFileOffer>(),          kExact,   TIMSend::Reliable},
    {IM_CMD_FILE_OFFER_ANS,       "IM_CMD_FILE_OFFER_ANS",       kRelayed, MessageLength<TIMFileOfferAns>(),       kExact,   TIMSend::Reliable},
    {IM_CMD_CANCEL_SEND,          "IM_CMD_CANCEL_SEND",          kRelayed, MessageLength<TIMCancelSend>(),         kExact,   TIMSend::Reliable},
    {IM_CMD_CANCEL_READ,          "IM_CMD_CANCEL_READ",          kRelayed, MessageLength<TIMCancelRead>(),         kExact,   TIMSend::Reliable},
    {IM_CMD_FILE_BLOCK,           "IM_CMD_FILE_BLOCK",           kRelayed, MessageMinLength<TIMFileBlock>(),       kAtLeast, TIMSend::Plain},
    {IM_CMD_INVITE,               "IM_CMD_INVITE",               kRelayed, MessageLength<TIMInvite>(),             kExact,   TIMSend::Reliable},
    {IM_CMD_INVITE_ANS,           "IM_CMD_INVITE_ANS",           kRelayed, MessageLength<TIMInviteAns>(),          kExact,   TIMSend::Reliable},
    {IM_CMD_END_AV,               "IM_CMD_END_AV",               kRelayed, MessageLength<TIMEndAV>(),              kExact,   TIMSend::Reliable},
    {IM_CMD_PEER_DATA,            "IM_CMD_PEER_DATA",            kRelayed, MessageMinLength<TIMPeerData>(),        kAtLeast, TIMSend::Reliable},
    {IM_CMD_SERVER_NOTICE,        "IM_CMD_SERVER_NOTICE",        kFrom,    MessageMinLength<TIMServerNotice>(),    kAtLeast, TIMSend::None},
};
// clang-format on

// The fields of a packet that carries `id` and passes the table's length rule; nothing
// otherwise.
template <class T> std::optional<T> Parse(TIMBytes in, uint32_t id) {
    // Rows with the Exact rule take MessageLength of their struct, and AtLeast rows take
    // MessageMinLength, which is the size with empty texts and lists.
    const TIMCmdInfo* info = FindIMCmd(id);
    const auto got = IMPacketId(in);
    // Four checks come before decoding: the id is in the table, the packet has an id, that id is
    // the one asked for, and the length passes the row's rule. A login packet one byte too long,
    // or a chat packet handed to the login parser, gives nothing.
    if (info == nullptr || !got || *got != id || !IMLengthOk(*info, in.size())) {
        return std::nullopt;
    }
    // ParseMessage can still fail after these checks, and its optional is returned as it is.
    return ParseMessage<T>(in);
}

} // namespace

// constinit forces this span to be set at compile time, so code in other files can read kIMCmds
// during its own static initialisation.
constinit const std::span<const TIMCmdInfo> kIMCmds{kTable};

const TIMCmdInfo* FindIMCmd(uint32_t id) {
    // The scan is linear over the table, the first row with the id wins, and an unlisted id gives
    // null, which Parse treats as a failure.
    for (const auto& info : kTable) {
        if (info.id == id) {
            return &info;
        }
    }
    return nullptr;
}

bool IMLengthOk(const TIMCmdInfo& info, size_t len) {
    // With info.length 20, a length of 21 fails the Exact rule but passes AtLeast.
    return info.rule == TIMLengthRule::Exact ? len == info.length : len >= info.length;
}

std::optional<uint32_t> IMPacketId(std::span<const uint8_t> packet) {
    // Anything shorter than four bytes, including an empty payload, has no id.
    if (packet.size() < 4) {
        return std::nullopt;
    }
    // The id is the first four bytes, read by GetU32.
    return GetU32(packet.data());
}

TIMRelay MakeIMRelay(uint32_t targetId, std::vector<uint8_t> payload) {
    TIMRelay m;
    m.targetId = targetId;
    const auto id = IMPacketId(payload);
    // Only chat payloads are marked for storing, and only file blocks go unreliable, which matches
    // the Plain send of the IM_CMD_FILE_BLOCK row. A payload under four bytes has no id, so it
    // compares unequal to both and gets store 0 and reliable 1.
    m.store = id == IM_CMD_CHAT ? 1 : 0;
    m.reliable = id == IM_CMD_FILE_BLOCK ? 0 : 1;
    m.payload = std::move(payload);
    return m;
}

// BuildIMX and ParseIMX of a message whose struct is TIMX and whose layout is its field list.
#define Z_IM_CODEC(NAME, ID)                                                                       \
    std::vector<uint8_t> Build##NAME(const T##NAME& m) {                                           \
        return BuildMessage(ID, m);                                                                \
    }                                                                                              \
    std::optional<T##NAME> Parse##NAME(TIMBytes in) {                                              \
        return Parse<T##NAME>(in, ID);                                                             \
    }

// ---- session ----

Z_IM_CODEC(IMLogin, IM_CMD_LOGIN)
Z_IM_CODEC(IMLoginAns, IM_CMD_LOGIN_ANS)
Z_IM_CODEC(IMLogout, IM_CMD_LOGOUT)
Z_IM_CODEC(IMLoginReport, IM_CMD_LOGIN_REPORT)
Z_IM_CODEC(IMHandshake, IM_CMD_HANDSHAKE)
Z_IM_CODEC(IMHandshakeAns, IM_CMD_HANDSHAKE_ANS)

// ---- user information and state ----

Z_IM_CODEC(IMGetUserInfo, IM_CMD_GET_USER_INFO)

std::vector<uint8_t> BuildIMGetUserInfoAns(const TIMGetUserInfoAns& m) {
    // The head is the answer's size with an empty text, so the room left for the detail is
    // whatever kIMMaxPacket leaves after it.
    constexpr size_t head = MessageMinLength<TIMUserInfoAnsWire>();
    // The detail is converted to GBK and cut to that room, so the built packet stays within
    // kIMMaxPacket.
    const std::string gbk = Utf8ToGbkCut(m.detail, kIMMaxPacket - head);
    return BuildMessage(IM_CMD_GET_USER_INFO_ANS,
                        TIMUserInfoAnsWire{m, std::vector<uint8_t>(gbk.begin(), gbk.end())});
}

std::optional<TIMGetUserInfoAns> ParseIMGetUserInfoAns(TIMBytes in) {
    // The length rule is checked against the wire struct, whose minimum already counts the length
    // field placed before the level byte.
    auto wire = Parse<TIMUserInfoAnsWire>(in, IM_CMD_GET_USER_INFO_ANS);
    if (!wire) {
        return std::nullopt;
    }
    TIMGetUserInfoAns m = std::move(wire->answer);
    // Only the detail changes encoding; every other field is returned as parsed.
    m.detail = GbkToUtf8(std::string(wire->gbk.begin(), wire->gbk.end()));
    return m;
}

Z_IM_CODEC(IMSetUserInfo, IM_CMD_SET_USER_INFO)
Z_IM_CODEC(IMSetUserInfoAns, IM_CMD_SET_USER_INFO_ANS)
Z_IM_CODEC(IMRegState, IM_CMD_REG_STATE)
Z_IM_CODEC(IMUserStateNotify, IM_CMD_USER_STATE_NOTIFY)
Z_IM_CODEC(IMSetState, IM_CMD_SET_STATE)

// ---- search ----

Z_IM_CODEC(IMFindUser, IM_CMD_FIND_USER)
Z_IM_CODEC(IMFindUserAns, IM_CMD_FIND_USER_ANS)
Z_IM_CODEC(IMGetOnlineUsers, IM_CMD_GET_ONLINE_USERS)
Z_IM_CODEC(IMGetOnlineUsersAns, IM_CMD_GET_ONLINE_USERS_ANS)
Z_IM_CODEC(IMSearch, IM_CMD_SEARCH)
Z_IM_CODEC(IMSearchAns, IM_CMD_SEARCH_ANS)

// ---- settings and offline messages ----

Z_IM_CODEC(IMGetSetting, IM_CMD_GET_SETTING)
Z_IM_CODEC(IMGetOffline, IM_CMD_GET_OFFLINE)
Z_IM_CODEC(IMGetFriendList, IM_CMD_GET_FRIEND_LIST)
Z_IM_CODEC(IMSettingNotify, IM_CMD_SETTING_NOTIFY)
Z_IM_CODEC(IMSaveSetting, IM_CMD_SAVE_SETTING)
Z_IM_CODEC(IMSaveSettingAns, IM_CMD_SAVE_SETTING_ANS)

// ---- friends ----

Z_IM_CODEC(IMFriendList, IM_CMD_FRIEND_LIST)
Z_IM_CODEC(IMAddFriend, IM_CMD_ADD_FRIEND)
Z_IM_CODEC(IMAddFriendAns, IM_CMD_ADD_FRIEND_ANS)
Z_IM_CODEC(IMDeleteFriend, IM_CMD_DELETE_FRIEND)

// ---- relay envelope and relayed payloads ----

Z_IM_CODEC(IMRelay, IM_CMD_RELAY)

std::vector<uint8_t> BuildIMChat(const TIMChat& m) {
    // The "?" must survive any cut, so the name alone is cut to 30 bytes.
    std::string text = Utf8ToGbkCut(m.fontName, kIMChatFontNameMax);
    // The mark goes in after the name has been cut, so no cut can remove it.
    text.push_back('?');
    // The head is the chat packet's fixed part, without the text.
    constexpr size_t head = MessageMinLength<TIMChatWire>();
    // The message gets what the relay payload cap leaves after the head and the name with its
    // mark; a 5-byte name takes 6 bytes, leaving 6 fewer for the message. The cap is the relay
    // payload cap because chat lines travel inside a relay.
    text += Utf8ToGbkCut(m.message, kIMMaxRelayPayload - head - text.size());
    return BuildMessage(IM_CMD_CHAT, TIMChatWire{m, std::move(text)});
}

std::optional<TIMChat> ParseIMChat(TIMBytes in) {
    // The font size, colour, style, ids and time come straight from the fixed head, and only the
    // text is split below.
    auto wire = Parse<TIMChatWire>(in, IM_CMD_CHAT);
    if (!wire) {
        return std::nullopt;
    }
    TIMChat m = std::move(wire->line);
    const std::string_view text = wire->text;
    // '?' (0x3F) is never the second byte of a GBK character, so the byte split is safe.
    const size_t mark = text.find('?');
    if (mark == std::string::npos) {
        // With no mark the whole text is the message, and fontName keeps whatever value the parsed
        // line had.
        m.message = GbkToUtf8(text);
    } else {
        const std::string_view name = text.substr(0, mark);
        // A name longer than kIMChatFontNameMax from the peer is cut again here, so a parsed name
        // is never longer than a built one.
        m.fontName = GbkToUtf8(name.substr(0, GbkCutLength(name, kIMChatFontNameMax)));
        m.message = GbkToUtf8(text.substr(mark + 1));
    }
    return m;
}

// Each line expands into a Build function that prefixes the command id through BuildMessage and a
// Parse function that goes through the checked Parse; IMFileOffer gives BuildIMFileOffer(const
// TIMFileOffer&) and ParseIMFileOffer.
Z_IM_CODEC(IMFileOffer, IM_CMD_FILE_OFFER)
Z_IM_CODEC(IMFileOfferAns, IM_CMD_FILE_OFFER_ANS)
Z_IM_CODEC(IMCancelSend, IM_CMD_CANCEL_SEND)
Z_IM_CODEC(IMCancelRead, IM_CMD_CANCEL_READ)
Z_IM_CODEC(IMFileBlock, IM_CMD_FILE_BLOCK)
Z_IM_CODEC(IMInvite, IM_CMD_INVITE)
Z_IM_CODEC(IMInviteAns, IM_CMD_INVITE_ANS)
Z_IM_CODEC(IMEndAV, IM_CMD_END_AV)
Z_IM_CODEC(IMPeerData, IM_CMD_PEER_DATA)

// ---- server notice ----

Z_IM_CODEC(IMServerNotice, IM_CMD_SERVER_NOTICE)

std::optional<uint32_t> IMPayloadSender(std::span<const uint8_t> payload) {
    // The id only chooses the parser; the payload then has to pass that kind's full checks before
    // a sender is returned.
    const auto id = IMPacketId(payload);
    if (!id) {
        return std::nullopt;
    }
    // The lambda reads one member through a pointer to member from the parsed message, and a
    // failed parse gives nothing.
    const auto field = [](const auto& message, auto member) -> std::optional<uint32_t> {
        if (!message) {
            return std::nullopt;
        }
        return (*message).*member;
    };
    switch (*id) {
        case IM_CMD_CHAT:
            return field(ParseIMChat(payload), &TIMChat::fromId);
        case IM_CMD_FILE_OFFER:
            return field(ParseIMFileOffer(payload), &TIMFileOffer::fromId);
        case IM_CMD_FILE_OFFER_ANS:
            // The sender is whoever sent this kind: the answerer for an offer answer, and the
            // receiver for a read cancellation.
            return field(ParseIMFileOfferAns(payload), &TIMFileOfferAns::answererId);
        case IM_CMD_CANCEL_SEND:
            return field(ParseIMCancelSend(payload), &TIMFileCancel::senderId);
        case IM_CMD_CANCEL_READ:
            return field(ParseIMCancelRead(payload), &TIMFileCancel::receiverId);
        case IM_CMD_INVITE:
            return field(ParseIMInvite(payload), &TIMInvite::fromId);
        case IM_CMD_INVITE_ANS:
            return field(ParseIMInviteAns(payload), &TIMInviteAns::fromId);
        case IM_CMD_END_AV:
            return field(ParseIMEndAV(payload), &TIMEndAV::fromId);
        case IM_CMD_PEER_DATA:
            return field(ParseIMPeerData(payload), &TIMPeerData::fromId);
        default:
            // Ids that are not relayed payload kinds, such as login or relay packets, give no
            // sender.
            return std::nullopt;
    }
}
