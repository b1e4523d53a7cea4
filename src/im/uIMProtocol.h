#pragma once

#include "im/uDateTime.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The messenger protocol: requests to the chat server, its answers and notices, and the payloads
// one user relays to another inside IM_CMD_RELAY. Every message is a plain struct with one Build
// and one Parse function, both made from its one field list. Integers are little-endian; texts
// inside the structs are UTF-8 and GBK on the wire. A Parse function checks the id, the length
// rule of kIMCmds and every inner length against the received bytes, and gives nothing for a
// packet that fails any of them.

// clang-format off
constexpr uint32_t IM_CMD_LOGIN                = 100;
constexpr uint32_t IM_CMD_LOGIN_ANS            = 101;
constexpr uint32_t IM_CMD_LOGOUT               = 102;
constexpr uint32_t IM_CMD_LOGIN_REPORT         = 103;
constexpr uint32_t IM_CMD_GET_USER_INFO        = 201;
constexpr uint32_t IM_CMD_GET_USER_INFO_ANS    = 202;
constexpr uint32_t IM_CMD_SET_USER_INFO        = 203;
constexpr uint32_t IM_CMD_SET_USER_INFO_ANS    = 204;
constexpr uint32_t IM_CMD_REG_STATE            = 210;
constexpr uint32_t IM_CMD_USER_STATE_NOTIFY    = 213;
constexpr uint32_t IM_CMD_SET_STATE            = 216;
constexpr uint32_t IM_CMD_FIND_USER            = 220;
constexpr uint32_t IM_CMD_FIND_USER_ANS        = 221;
constexpr uint32_t IM_CMD_GET_ONLINE_USERS     = 222;
constexpr uint32_t IM_CMD_GET_ONLINE_USERS_ANS = 223;
constexpr uint32_t IM_CMD_SEARCH               = 224;
constexpr uint32_t IM_CMD_SEARCH_ANS           = 225;
constexpr uint32_t IM_CMD_GET_SETTING          = 230;
constexpr uint32_t IM_CMD_SETTING_NOTIFY       = 231;
constexpr uint32_t IM_CMD_SAVE_SETTING         = 232;
constexpr uint32_t IM_CMD_SAVE_SETTING_ANS     = 233;
constexpr uint32_t IM_CMD_GET_OFFLINE          = 240;
constexpr uint32_t IM_CMD_GET_FRIEND_LIST      = 300;
constexpr uint32_t IM_CMD_FRIEND_LIST          = 301;
constexpr uint32_t IM_CMD_ADD_FRIEND           = 302;
constexpr uint32_t IM_CMD_ADD_FRIEND_ANS       = 303;
constexpr uint32_t IM_CMD_DELETE_FRIEND        = 304;
constexpr uint32_t IM_CMD_RELAY                = 502;
constexpr uint32_t IM_CMD_HANDSHAKE            = 700;
constexpr uint32_t IM_CMD_HANDSHAKE_ANS        = 701;
constexpr uint32_t IM_CMD_CHAT                 = 5000;
constexpr uint32_t IM_CMD_FILE_OFFER           = 5100;
constexpr uint32_t IM_CMD_FILE_OFFER_ANS       = 5102;
constexpr uint32_t IM_CMD_CANCEL_SEND          = 5104;
constexpr uint32_t IM_CMD_CANCEL_READ          = 5106;
constexpr uint32_t IM_CMD_FILE_BLOCK           = 5150;
constexpr uint32_t IM_CMD_INVITE               = 5200;
constexpr uint32_t IM_CMD_INVITE_ANS           = 5202;
constexpr uint32_t IM_CMD_END_AV               = 5300;
constexpr uint32_t IM_CMD_PEER_DATA            = 5302;
constexpr uint32_t IM_CMD_SERVER_NOTICE        = 10000;
// clang-format on

enum class TIMDirection : uint8_t { ToServer, FromServer, Both, Relayed };
// Exact: any other length is dropped. AtLeast: a minimum; the parser checks the inner lengths.
enum class TIMLengthRule : uint8_t { Exact, AtLeast };
// How the client sends it; for a relayed payload, how its relay envelope goes.
enum class TIMSend : uint8_t { None, Reliable, Plain, ByFlag };

struct TIMCmdInfo {
    uint32_t id;
    std::string_view name;
    TIMDirection direction;
    uint16_t length;
    TIMLengthRule rule;
    TIMSend send;
};

// The lengths of messages with a field list come from that list.
extern const std::span<const TIMCmdInfo> kIMCmds;

// Nothing for an id the messenger does not know.
[[nodiscard]] const TIMCmdInfo* FindIMCmd(uint32_t id);
// The table's length rule for a received packet of `len` bytes (inner lengths are the parser's).
[[nodiscard]] bool IMLengthOk(const TIMCmdInfo& info, size_t len);
// The first u32 of a packet; nothing when it has fewer than 4 bytes.
[[nodiscard]] std::optional<uint32_t> IMPacketId(std::span<const uint8_t> packet);

// Limits that keep every message inside one reliable message of the UDP layer (65535 bytes)
// and every relayed payload inside its envelope.
constexpr size_t kIMMaxPacket = 65535;
constexpr size_t kIMRelayHeadLen = 12;
constexpr size_t kIMMaxRelayPayload = kIMMaxPacket - kIMRelayHeadLen;

// Places of the text[N] fields.
constexpr size_t kIMPasswordPlaces = 32;
constexpr size_t kIMReportTextPlaces = 16;
constexpr size_t kIMNickPlaces = 16;
constexpr size_t kIMSexPlaces = 2;
constexpr size_t kIMCityPlaces = 10;
constexpr size_t kIMAddFriendTextPlaces = 100;
constexpr size_t kIMFileNamePlaces = 100;
// The font name and its "?" together are at most 31 characters.
constexpr size_t kIMChatFontNameMax = 30;

// The 21-byte state block: byte 0 is the online state, bytes 1 to 20 are the server's and travel
// unchanged.
constexpr size_t kIMStateBlockLen = 21;
using TIMStateBlock = std::array<uint8_t, kIMStateBlockLen>;
constexpr uint8_t kIMStateOnline = 0;
constexpr uint8_t kIMStateAway = 1;
constexpr uint8_t kIMStateHidden = 2;
constexpr uint8_t kIMStateOffline = 3;

// The 49-byte user entry of the search answers; userId 0 marks an empty place of the page.
constexpr size_t kIMUserEntryLen = 49;
constexpr size_t kIMUserPageEntries = 12;
struct TIMUserEntry {
    uint32_t userId = 0;
    std::string nickName;
    std::string sex;
    std::string city;
    uint8_t validateType = 0; // 0 anyone may add him, 1 needs his consent, 2 nobody
    uint32_t faceIndex = 0;
    std::array<uint8_t, 9> unread{};
};

// ---- session ----

struct TIMLogin { // 100, also the first 42 bytes of IM_CMD_HANDSHAKE
    uint32_t userId = 0;
    std::string passwordMd5; // 32 hexadecimal digits
};
struct TIMLoginAns { // 101
    uint32_t userId = 0;
    uint32_t session = 0;
    uint8_t unread = 0; // offset 12, the server's
    uint32_t onlineCount = 0;
    uint8_t experience = 0; // non-zero: an experience account with an expiry date
    TDateTime expiry = 0;
    uint8_t result = 0; // 0 accepted
};
struct TIMLogout { // 102
    uint32_t userId = 0;
    uint32_t session = 0;
};
struct TIMLoginReport { // 103
    uint32_t session = 0;
    uint32_t userId = 0;
    uint32_t cusId = 0;
    std::string mac; // 12 hexadecimal digits
    std::string ip;  // dotted text
};
struct TIMHandshake { // 700
    uint32_t userId = 0;
    std::string passwordMd5;
    uint8_t fifth = 0; // 1 on every fifth handshake after the login
};
struct TIMHandshakeAns { // 701
    uint32_t userId = 0;
    uint32_t onlineCount = 0; // 0 = unchanged
};

// ---- user information and state ----

struct TIMGetUserInfo { // 201
    uint32_t userId = 0;
    uint32_t targetId = 0;
    uint32_t session = 0;
    uint32_t version = 0; // the version held for the target, 0 when none
};
struct TIMGetUserInfoAns { // 202
    uint32_t unread = 0;
    uint32_t userId = 0;
    uint32_t version = 0;
    uint8_t userLevel = 0;
    std::string detail; // Name=Value lines
};
struct TIMSetUserInfo { // 203
    uint32_t userId = 0;
    uint32_t session = 0;
    std::string detail; // the changed lines
};
struct TIMSetUserInfoAns { // 204
    uint32_t version = 0;  // 0 = refused
};
struct TIMRegState { // 210
    uint32_t userId = 0;
    std::vector<uint32_t> users;
};
constexpr size_t kIMRegStateMaxUsers = (kIMMaxPacket - 10) / 4;
struct TIMUserStateNotify { // 213
    uint32_t userId = 0;
    TIMStateBlock state{};
};
struct TIMSetState { // 216
    uint32_t userId = 0;
    uint32_t session = 0;
    TIMStateBlock state{};
};

// ---- search ----

struct TIMFindUser { // 220
    uint32_t userId = 0;
    uint32_t session = 0;
    uint32_t wanted = 0;
};
struct TIMFindUserAns { // 221
    TIMUserEntry entry;
};
struct TIMGetOnlineUsers { // 222
    uint32_t userId = 0;
};
struct TIMUserPage { // 223 and 225
    std::array<TIMUserEntry, kIMUserPageEntries> entries;
};
using TIMGetOnlineUsersAns = TIMUserPage;
using TIMSearchAns = TIMUserPage;
struct TIMSearch { // 224
    uint32_t session = 0;
    uint8_t sex = 0; // 0 any, 1 male, 2 female
    std::string province;
    std::string city;
    uint8_t age = 0; // 0 any, 1..5 the ranges of the search dialog
};

// ---- settings and offline messages ----

struct TIMSessionRequest { // 230, 240, 300
    uint32_t userId = 0;
    uint32_t session = 0;
};
using TIMGetSetting = TIMSessionRequest;
using TIMGetOffline = TIMSessionRequest;
using TIMGetFriendList = TIMSessionRequest;
struct TIMSettingNotify { // 231
    uint32_t unread = 0;
    std::string setting;
};
struct TIMSaveSetting { // 232
    uint32_t userId = 0;
    uint32_t session = 0;
    std::string setting;
};
struct TIMSaveSettingAns { // 233
    uint32_t unread = 0;
    int32_t answer = 0;
};

// ---- friends ----

struct TIMFriendList { // 301
    std::vector<uint32_t> users;
};
constexpr size_t kIMFriendListMaxUsers = (kIMMaxPacket - 6) / 4;
struct TIMAddFriend { // 302: the requesting user, his session, the user to add, the message
    uint32_t userId = 0;
    uint32_t session = 0;
    uint32_t targetId = 0;
    std::string message;
};
struct TIMAddFriendAns { // 303
    uint32_t userId = 0; // the answering user
    uint32_t session = 0;
    uint32_t requesterId = 0;
    uint8_t result = 0; // 0 refused, 1 accepted, 2 added by the server
    std::string reply;
};
struct TIMDeleteFriend { // 304
    uint32_t userId = 0;
    uint32_t friendId = 0;
    uint32_t session = 0;
};

// ---- relay envelope and relayed payloads ----

struct TIMRelay { // 502
    uint32_t targetId = 0;
    uint8_t store = 0;    // 1 for IM_CMD_CHAT
    uint8_t reliable = 1; // 0 for IM_CMD_FILE_BLOCK; the envelope goes reliably exactly when 1
    std::vector<uint8_t> payload;
};
// The envelope for a payload with the flags its id calls for.
[[nodiscard]] TIMRelay MakeIMRelay(uint32_t targetId, std::vector<uint8_t> payload);
// The user a relayed payload names as the one who sent it; nothing when it is no relayed
// payload, does not parse, or names nobody (a file block).
[[nodiscard]] std::optional<uint32_t> IMPayloadSender(std::span<const uint8_t> payload);

struct TIMChat { // 5000
    uint32_t fromId = 0;
    uint32_t toId = 0;
    TDateTime sendTime = 0;
    uint8_t fontSize = 0;
    uint32_t fontColor = 0;
    uint8_t fontStyle = 0; // 1 bold, 2 italic, 4 underline
    std::string fontName;  // on the wire: name "?" message
    std::string message;   // the wire form of the message codec
};
struct TIMFileOffer { // 5100
    uint32_t fromId = 0;
    uint32_t toId = 0;
    uint32_t taskId = 0;
    std::string fileName; // without folder, as the sender gives it
    uint32_t fileSize = 0;
    uint8_t flag = 0; // 0 ask, 1 accept at once, 5 the bytes are a messenger packet
};
struct TIMFileOfferAns { // 5102
    uint32_t offererId = 0;
    uint32_t answererId = 0;
    uint32_t taskId = 0;
    uint8_t accepted = 0;
};
struct TIMFileCancel { // 5104 and 5106
    uint32_t senderId = 0;
    uint32_t receiverId = 0;
    uint32_t taskId = 0;
};
using TIMCancelSend = TIMFileCancel;
using TIMCancelRead = TIMFileCancel;
struct TIMFileBlock { // 5150: one item of the file transfer (a data block or an acknowledgement)
    std::vector<uint8_t> item;
};
struct TIMInvite { // 5200
    uint32_t fromId = 0;
    uint32_t toId = 0;
    uint8_t type = 0; // 0 video call, 1 voice call, 2 room
    std::array<uint8_t, 8> params{};
};
struct TIMInviteAns { // 5202
    uint32_t fromId = 0;
    uint32_t toId = 0;
    uint8_t type = 0;
    uint8_t accepted = 0;
};
struct TIMEndAV { // 5300
    uint32_t fromId = 0;
};
struct TIMPeerData { // 5302
    uint32_t fromId = 0;
    std::vector<uint8_t> data;
};

// ---- server notice ----

struct TIMServerNotice { // 10000
    std::string text;
};

// Builders give the message bytes. Texts of text[N] fields are cut to N bytes, variable texts to
// what the message can carry, never splitting a double-byte character. Binary contents that do
// not fit (a relay payload, peer data, a file block item, an id list) are refused: the result is
// empty.
[[nodiscard]] std::vector<uint8_t> BuildIMLogin(const TIMLogin& m);
[[nodiscard]] std::vector<uint8_t> BuildIMLoginAns(const TIMLoginAns& m);
[[nodiscard]] std::vector<uint8_t> BuildIMLogout(const TIMLogout& m);
[[nodiscard]] std::vector<uint8_t> BuildIMLoginReport(const TIMLoginReport& m);
[[nodiscard]] std::vector<uint8_t> BuildIMHandshake(const TIMHandshake& m);
[[nodiscard]] std::vector<uint8_t> BuildIMHandshakeAns(const TIMHandshakeAns& m);
[[nodiscard]] std::vector<uint8_t> BuildIMGetUserInfo(const TIMGetUserInfo& m);
[[nodiscard]] std::vector<uint8_t> BuildIMGetUserInfoAns(const TIMGetUserInfoAns& m);
[[nodiscard]] std::vector<uint8_t> BuildIMSetUserInfo(const TIMSetUserInfo& m);
[[nodiscard]] std::vector<uint8_t> BuildIMSetUserInfoAns(const TIMSetUserInfoAns& m);
[[nodiscard]] std::vector<uint8_t> BuildIMRegState(const TIMRegState& m);
[[nodiscard]] std::vector<uint8_t> BuildIMUserStateNotify(const TIMUserStateNotify& m);
[[nodiscard]] std::vector<uint8_t> BuildIMSetState(const TIMSetState& m);
[[nodiscard]] std::vector<uint8_t> BuildIMFindUser(const TIMFindUser& m);
[[nodiscard]] std::vector<uint8_t> BuildIMFindUserAns(const TIMFindUserAns& m);
[[nodiscard]] std::vector<uint8_t> BuildIMGetOnlineUsers(const TIMGetOnlineUsers& m);
[[nodiscard]] std::vector<uint8_t> BuildIMGetOnlineUsersAns(const TIMGetOnlineUsersAns& m);
[[nodiscard]] std::vector<uint8_t> BuildIMSearch(const TIMSearch& m);
[[nodiscard]] std::vector<uint8_t> BuildIMSearchAns(const TIMSearchAns& m);
[[nodiscard]] std::vector<uint8_t> BuildIMGetSetting(const TIMGetSetting& m);
[[nodiscard]] std::vector<uint8_t> BuildIMSettingNotify(const TIMSettingNotify& m);
[[nodiscard]] std::vector<uint8_t> BuildIMSaveSetting(const TIMSaveSetting& m);
[[nodiscard]] std::vector<uint8_t> BuildIMSaveSettingAns(const TIMSaveSettingAns& m);
[[nodiscard]] std::vector<uint8_t> BuildIMGetOffline(const TIMGetOffline& m);
[[nodiscard]] std::vector<uint8_t> BuildIMGetFriendList(const TIMGetFriendList& m);
[[nodiscard]] std::vector<uint8_t> BuildIMFriendList(const TIMFriendList& m);
[[nodiscard]] std::vector<uint8_t> BuildIMAddFriend(const TIMAddFriend& m);
[[nodiscard]] std::vector<uint8_t> BuildIMAddFriendAns(const TIMAddFriendAns& m);
[[nodiscard]] std::vector<uint8_t> BuildIMDeleteFriend(const TIMDeleteFriend& m);
[[nodiscard]] std::vector<uint8_t> BuildIMRelay(const TIMRelay& m);
[[nodiscard]] std::vector<uint8_t> BuildIMChat(const TIMChat& m);
[[nodiscard]] std::vector<uint8_t> BuildIMFileOffer(const TIMFileOffer& m);
[[nodiscard]] std::vector<uint8_t> BuildIMFileOfferAns(const TIMFileOfferAns& m);
[[nodiscard]] std::vector<uint8_t> BuildIMCancelSend(const TIMCancelSend& m);
[[nodiscard]] std::vector<uint8_t> BuildIMCancelRead(const TIMCancelRead& m);
[[nodiscard]] std::vector<uint8_t> BuildIMFileBlock(const TIMFileBlock& m);
[[nodiscard]] std::vector<uint8_t> BuildIMInvite(const TIMInvite& m);
[[nodiscard]] std::vector<uint8_t> BuildIMInviteAns(const TIMInviteAns& m);
[[nodiscard]] std::vector<uint8_t> BuildIMEndAV(const TIMEndAV& m);
[[nodiscard]] std::vector<uint8_t> BuildIMPeerData(const TIMPeerData& m);
[[nodiscard]] std::vector<uint8_t> BuildIMServerNotice(const TIMServerNotice& m);

using TIMBytes = std::span<const uint8_t>;
[[nodiscard]] std::optional<TIMLogin> ParseIMLogin(TIMBytes in);
[[nodiscard]] std::optional<TIMLoginAns> ParseIMLoginAns(TIMBytes in);
[[nodiscard]] std::optional<TIMLogout> ParseIMLogout(TIMBytes in);
[[nodiscard]] std::optional<TIMLoginReport> ParseIMLoginReport(TIMBytes in);
[[nodiscard]] std::optional<TIMHandshake> ParseIMHandshake(TIMBytes in);
[[nodiscard]] std::optional<TIMHandshakeAns> ParseIMHandshakeAns(TIMBytes in);
[[nodiscard]] std::optional<TIMGetUserInfo> ParseIMGetUserInfo(TIMBytes in);
[[nodiscard]] std::optional<TIMGetUserInfoAns> ParseIMGetUserInfoAns(TIMBytes in);
[[nodiscard]] std::optional<TIMSetUserInfo> ParseIMSetUserInfo(TIMBytes in);
[[nodiscard]] std::optional<TIMSetUserInfoAns> ParseIMSetUserInfoAns(TIMBytes in);
[[nodiscard]] std::optional<TIMRegState> ParseIMRegState(TIMBytes in);
[[nodiscard]] std::optional<TIMUserStateNotify> ParseIMUserStateNotify(TIMBytes in);
[[nodiscard]] std::optional<TIMSetState> ParseIMSetState(TIMBytes in);
[[nodiscard]] std::optional<TIMFindUser> ParseIMFindUser(TIMBytes in);
[[nodiscard]] std::optional<TIMFindUserAns> ParseIMFindUserAns(TIMBytes in);
[[nodiscard]] std::optional<TIMGetOnlineUsers> ParseIMGetOnlineUsers(TIMBytes in);
[[nodiscard]] std::optional<TIMGetOnlineUsersAns> ParseIMGetOnlineUsersAns(TIMBytes in);
[[nodiscard]] std::optional<TIMSearch> ParseIMSearch(TIMBytes in);
[[nodiscard]] std::optional<TIMSearchAns> ParseIMSearchAns(TIMBytes in);
[[nodiscard]] std::optional<TIMGetSetting> ParseIMGetSetting(TIMBytes in);
[[nodiscard]] std::optional<TIMSettingNotify> ParseIMSettingNotify(TIMBytes in);
[[nodiscard]] std::optional<TIMSaveSetting> ParseIMSaveSetting(TIMBytes in);
[[nodiscard]] std::optional<TIMSaveSettingAns> ParseIMSaveSettingAns(TIMBytes in);
[[nodiscard]] std::optional<TIMGetOffline> ParseIMGetOffline(TIMBytes in);
[[nodiscard]] std::optional<TIMGetFriendList> ParseIMGetFriendList(TIMBytes in);
[[nodiscard]] std::optional<TIMFriendList> ParseIMFriendList(TIMBytes in);
[[nodiscard]] std::optional<TIMAddFriend> ParseIMAddFriend(TIMBytes in);
[[nodiscard]] std::optional<TIMAddFriendAns> ParseIMAddFriendAns(TIMBytes in);
[[nodiscard]] std::optional<TIMDeleteFriend> ParseIMDeleteFriend(TIMBytes in);
[[nodiscard]] std::optional<TIMRelay> ParseIMRelay(TIMBytes in);
[[nodiscard]] std::optional<TIMChat> ParseIMChat(TIMBytes in);
[[nodiscard]] std::optional<TIMFileOffer> ParseIMFileOffer(TIMBytes in);
[[nodiscard]] std::optional<TIMFileOfferAns> ParseIMFileOfferAns(TIMBytes in);
[[nodiscard]] std::optional<TIMCancelSend> ParseIMCancelSend(TIMBytes in);
[[nodiscard]] std::optional<TIMCancelRead> ParseIMCancelRead(TIMBytes in);
[[nodiscard]] std::optional<TIMFileBlock> ParseIMFileBlock(TIMBytes in);
[[nodiscard]] std::optional<TIMInvite> ParseIMInvite(TIMBytes in);
[[nodiscard]] std::optional<TIMInviteAns> ParseIMInviteAns(TIMBytes in);
[[nodiscard]] std::optional<TIMEndAV> ParseIMEndAV(TIMBytes in);
[[nodiscard]] std::optional<TIMPeerData> ParseIMPeerData(TIMBytes in);
[[nodiscard]] std::optional<TIMServerNotice> ParseIMServerNotice(TIMBytes in);
