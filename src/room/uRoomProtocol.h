#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TByteReader;
class TByteWriter;

// The room protocol: every message between the room connection and the room server is a 32-bit
// command id followed by its fields, little-endian, strings as a length byte and a fixed number
// of GBK places. Outgoing messages get a random 32-bit value in front (FrameRoomPacket); incoming
// ones start with the id. Offsets in the comments count from the id.
//
// Each message has a plain struct, one Build (the bytes from the id on, without the prefix) and
// one Parse (nullopt unless the id and the length rule of kRoomCommands hold), both made from the
// message's one field list (uRoomWire.h). This unit holds
// the framing, the shared records and the login, user and room-state messages; uRoomMessages the
// rest of the catalogue.

// clang-format off
// Login and keep-alive.
constexpr uint32_t ROOM_CMD_LOGIN                = 1001;
constexpr uint32_t ROOM_CMD_LOGIN_ANS            = 1002;
constexpr uint32_t ROOM_CMD_LOGOUT               = 1003;
constexpr uint32_t ROOM_CMD_KEEP_ALIVE           = 1004;
constexpr uint32_t ROOM_CMD_KEEP_ALIVE_ANS       = 1009;
constexpr uint32_t ROOM_CMD_SECOND_SERVER        = 1027;
// Users.
constexpr uint32_t ROOM_CMD_GET_USERS            = 1079;
constexpr uint32_t ROOM_CMD_USERS_IN             = 1013;
constexpr uint32_t ROOM_CMD_USER_OUT             = 1014;
constexpr uint32_t ROOM_CMD_USER_STATE           = 1015;
constexpr uint32_t ROOM_CMD_SEAL_CHANGE          = 1017;
constexpr uint32_t ROOM_CMD_ENTER_NOTICE         = 1016;
constexpr uint32_t ROOM_CMD_ACCOUNT              = 1008;
constexpr uint32_t ROOM_CMD_CHANGE_USER_INFO     = 1005;
constexpr uint32_t ROOM_CMD_CHANGE_USER_INFO_ANS = 1006;
constexpr uint32_t ROOM_CMD_RIGHTS_UPDATE        = 8002;
// Room state.
constexpr uint32_t ROOM_CMD_SET_ROOM_INFO        = 1061;
constexpr uint32_t ROOM_CMD_SET_ROOM_INFO_ANS    = 1062;
constexpr uint32_t ROOM_CMD_ROOM_INFO            = 1063;
constexpr uint32_t ROOM_CMD_PERMISSION_TABLE     = 10018;
constexpr uint32_t ROOM_CMD_GET_MIC_ORDER        = 1080;
constexpr uint32_t ROOM_CMD_GET_GIFT_BANNER      = 1081;
constexpr uint32_t ROOM_CMD_GET_ANNOUNCEMENT     = 1082;
constexpr uint32_t ROOM_CMD_GIFT_BANNER          = 40001;
constexpr uint32_t ROOM_CMD_ANNOUNCEMENT         = 3102;
constexpr uint32_t ROOM_CMD_SET_SALUTATORY       = 3100;
constexpr uint32_t ROOM_CMD_SALUTATORY           = 3101;
// User location through the hall server.
constexpr uint32_t ROOM_CMD_GET_USER_IP          = 1077;
constexpr uint32_t ROOM_CMD_USER_IP              = 1078;
constexpr uint32_t ROOM_CMD_HALL_LOCATE          = 30003;
constexpr uint32_t ROOM_CMD_HALL_LOCATE_ANS      = 30004;
// Chat and loudspeaker.
constexpr uint32_t ROOM_CMD_CHAT                 = 1042;
constexpr uint32_t ROOM_CMD_SPEAKER_ANS          = 1094;
// Mics.
constexpr uint32_t ROOM_CMD_GRAB_MIC             = 2031;
constexpr uint32_t ROOM_CMD_GRAB_MIC_ANS         = 2032;
constexpr uint32_t ROOM_CMD_RELEASE_MIC          = 2033;
constexpr uint32_t ROOM_CMD_MIC_STATE            = 2035;
constexpr uint32_t ROOM_CMD_MIC_ORDER            = 1023;
constexpr uint32_t ROOM_CMD_HALL_MIC_NO_RIGHT    = 20001;
constexpr uint32_t ROOM_CMD_HALL_MIC_BUSY        = 20002;
constexpr uint32_t ROOM_CMD_RECV_PRIVATE_MIC     = 2102;
constexpr uint32_t ROOM_CMD_PRIVATE_MIC_ANSWER   = 2103;
constexpr uint32_t ROOM_CMD_DROP_PRIVATE_MIC     = 2104;
constexpr uint32_t ROOM_CMD_VIDEO_CHAT_REQUEST   = 2105;
constexpr uint32_t ROOM_CMD_VIDEO_CHAT_ANSWER    = 2106;
// Management.
constexpr uint32_t ROOM_CMD_MANAGE               = 1051;
constexpr uint32_t ROOM_CMD_MANAGE_NOTICE        = 1052;
constexpr uint32_t ROOM_CMD_VOLUME_NOTICE        = 1054;
constexpr uint32_t ROOM_CMD_SET_USER_FLAGS       = 1064;
constexpr uint32_t ROOM_CMD_ADD_MANAGER          = 1065;
constexpr uint32_t ROOM_CMD_ADD_MANAGER_ANS      = 1066;
constexpr uint32_t ROOM_CMD_REMOVE_MANAGER       = 1067;
constexpr uint32_t ROOM_CMD_REMOVE_MANAGER_ANS   = 1068;
constexpr uint32_t ROOM_CMD_GET_MANAGERS         = 1069;
constexpr uint32_t ROOM_CMD_MANAGERS             = 1070;
constexpr uint32_t ROOM_CMD_GET_POPULARITY       = 1071;
constexpr uint32_t ROOM_CMD_POPULARITY           = 1072;
constexpr uint32_t ROOM_CMD_LOCK_ROOM            = 1073;
constexpr uint32_t ROOM_CMD_LOCK_ROOM_ANS        = 1074;
constexpr uint32_t ROOM_CMD_CLEAR_KICKED         = 1075;
constexpr uint32_t ROOM_CMD_CLEAR_IP_BANS        = 1076;
// Cheers and votes.
constexpr uint32_t ROOM_CMD_ACCLAIM              = 1090;
constexpr uint32_t ROOM_CMD_ACCLAIM_ANS          = 1091;
constexpr uint32_t ROOM_CMD_ACCLAIM_NOTICE       = 1092;
constexpr uint32_t ROOM_CMD_VOTE_ANS             = 5011;
constexpr uint32_t ROOM_CMD_VOTE_NOTICE          = 5012;
// Gifts and exchanges.
constexpr uint32_t ROOM_CMD_GIVE_GIFT            = 10002;
constexpr uint32_t ROOM_CMD_GIVE_GIFT_ANS        = 10003;
constexpr uint32_t ROOM_CMD_BIG_GIFT_NOTICE      = 10004;
constexpr uint32_t ROOM_CMD_GIFT_NOTICE          = 8001;
constexpr uint32_t ROOM_CMD_GIFT_RECEIVED        = 20003;
constexpr uint32_t ROOM_CMD_GIFT_STAT            = 10012;
constexpr uint32_t ROOM_CMD_LUCKY_GIFT           = 10019;
constexpr uint32_t ROOM_CMD_NO_GIFT_MSG          = 10020;
constexpr uint32_t ROOM_CMD_GET_GIFT_BOX         = 10006;
constexpr uint32_t ROOM_CMD_GIFT_BOX             = 10007;
constexpr uint32_t ROOM_CMD_EXCHANGE_GIFTS       = 10008;
constexpr uint32_t ROOM_CMD_EXCHANGE_GIFTS_ANS   = 10009;
constexpr uint32_t ROOM_CMD_EXCHANGE_POINTS      = 10010;
constexpr uint32_t ROOM_CMD_EXCHANGE_POINTS_ANS  = 10011;
// Seals.
constexpr uint32_t ROOM_CMD_GIVE_SEAL            = 10014;
constexpr uint32_t ROOM_CMD_GIVE_SEAL_ANS        = 10015;
constexpr uint32_t ROOM_CMD_CANCEL_SEAL          = 10016;
constexpr uint32_t ROOM_CMD_CANCEL_SEAL_ANS      = 10017;
constexpr uint32_t ROOM_CMD_SEAL_NOTICE          = 1018;
constexpr uint32_t ROOM_CMD_SEAL_MINE            = 1019;
// Dice.
constexpr uint32_t ROOM_CMD_DICE                 = 1025;
constexpr uint32_t ROOM_CMD_DICE_RESULT          = 1026;
// Head pictures (their ticket field is the entry ticket).
constexpr uint32_t ROOM_CMD_HEAD_BLOCK           = 13000;
constexpr uint32_t ROOM_CMD_HEAD_UPLOAD          = 13001;
constexpr uint32_t ROOM_CMD_HEAD_LIST            = 13002;
constexpr uint32_t ROOM_CMD_GET_HEAD             = 13003;
// Audio and video passed to the room window at once, without the packet queue.
constexpr uint32_t ROOM_CMD_AV_DATA              = 4000;
constexpr uint32_t ROOM_CMD_AV_CTRL              = 4001;
// Accepted and ignored; the client relies on none of their fields.
constexpr uint32_t ROOM_CMD_IGNORED_1024         = 1024;
constexpr uint32_t ROOM_CMD_IGNORED_2034         = 2034;
constexpr uint32_t ROOM_CMD_IGNORED_4003         = 4003;
constexpr uint32_t ROOM_CMD_IGNORED_5001         = 5001;
constexpr uint32_t ROOM_CMD_IGNORED_5002         = 5002;
// clang-format on

// ---- The length table ----

enum class TRoomLen : uint8_t {
    None,    // not sent in this direction
    Exact,   // the message has exactly `len` bytes
    AtLeast, // at least `len` bytes
    Counted, // `len` head bytes plus count x unit, the count read at countAt
};

struct TRoomLenRule {
    TRoomLen kind = TRoomLen::None;
    uint16_t len = 0;
    uint8_t countAt = 0;
    uint8_t countBytes = 0; // 1, 2 or 4
    uint16_t unit = 0;

    static constexpr TRoomLenRule None() { return {}; }
    static constexpr TRoomLenRule Exact(uint16_t n) { return {TRoomLen::Exact, n, 0, 0, 0}; }
    static constexpr TRoomLenRule AtLeast(uint16_t n) { return {TRoomLen::AtLeast, n, 0, 0, 0}; }
    // Any length that holds the id.
    static constexpr TRoomLenRule Any() { return AtLeast(4); }
    static constexpr TRoomLenRule Counted(uint16_t head, uint8_t at, uint8_t bytes, uint16_t unit) {
        return {TRoomLen::Counted, head, at, bytes, unit};
    }
};

// How the client sends a message.
enum class TRoomSend : uint8_t {
    None,           // the client never sends it
    Reliable,       // reliable message to the room server
    Plain,          // plain datagram to the room server
    ReliableToHall, // reliable message to the hall server, without the random prefix
};

struct TRoomCmdInfo {
    uint32_t id;
    std::string_view name;
    TRoomLenRule in;  // server to client: what a handler may see
    TRoomLenRule out; // client to server: what the client builds
    TRoomSend send;
};

// Sorted by id; the lengths of messages with a field list come from that list.
extern const std::span<const TRoomCmdInfo> kRoomCommands;

// The entry of an id; nullptr for an id that is not in the table.
[[nodiscard]] const TRoomCmdInfo* FindRoomCmd(uint32_t id);
// The id's constant name for logs; "ROOM_CMD_?" for an unknown id.
[[nodiscard]] std::string_view RoomCmdName(uint32_t id);
// True when `msg` has a length the rule allows (a count is read only once the head is there).
[[nodiscard]] bool RoomLengthFits(const TRoomLenRule& rule, std::span<const uint8_t> msg);
// The entry of a received message when its id is known and its length fits the incoming rule;
// nullptr otherwise (the message is then ignored without effect).
[[nodiscard]] const TRoomCmdInfo* CheckRoomMessage(std::span<const uint8_t> msg);

// ---- Framing ----

// Random numbers for the message prefix and the dice; tests inject a fixed source.
class IRoomRandom {
public:
    virtual ~IRoomRandom() = default;
    // A number in lo..hi (both included).
    virtual uint32_t Next(uint32_t lo, uint32_t hi) = 0;
};

// Seeded from the system's random device; not thread-safe (one per connection).
class TRoomRandom final : public IRoomRandom {
public:
    TRoomRandom();
    uint32_t Next(uint32_t lo, uint32_t hi) override;

private:
    std::mt19937 m_engine;
};

// The message layer refuses to send a plain datagram whose first uint32 is above this value, so
// the prefix is drawn from 0..kRoomPrefixMax and never costs a chat line.
constexpr uint32_t kRoomPrefixMax = 0xFFFF0000;
[[nodiscard]] uint32_t DrawRoomPrefix(IRoomRandom& random);
// The prefix followed by the payload (which starts with the command id).
[[nodiscard]] std::vector<uint8_t> FrameRoomPacket(uint32_t prefix,
                                                   std::span<const uint8_t> payload);

// ---- Records ----

constexpr uint32_t kFirstGuestId = 144000001;
inline bool IsGuestId(uint32_t userId) {
    return userId >= kFirstGuestId;
}

// Head H16 of most requests: id, ticket, own user id, login key.
struct TRoomHead {
    uint32_t ticket = 0;
    uint32_t userId = 0;
    uint32_t loginKey = 0;

    friend bool operator==(const TRoomHead&, const TRoomHead&) = default;
};

// Room login parameters, copied from the room entry at each entry.
struct TLoginParam {
    int32_t userId = 0;
    std::string textA; // left empty at every entry
    std::string textB; // left empty at every entry
    int16_t word = 0;
    std::string passwordDigest; // MD5 text of the own password; never logged
    std::string roomPassword;
    uint32_t serverIp = 0; // IPv4 of the room server, first octet in the low byte
    uint16_t serverPort = 0;
    int32_t entryValue = 1;

    friend bool operator==(const TLoginParam&, const TLoginParam&) = default;
};

// Bits of TRoomInfo::advSwitches.
constexpr int kRoomAdvPrivacy = 1;
constexpr int kRoomAdvNoPeerToPeer = 2;
constexpr int kRoomAdvOnTop = 3;
// Bits of TRoomInfo::switches.
constexpr int kRoomNoPublicChat = 0;
constexpr int kRoomNoPrivateChat = 1;
constexpr int kRoomNoCheers = 2;
constexpr int kRoomManualMicOrder = 3;
constexpr int kRoomLocked = 6;
constexpr int kRoomNoLoudspeaker = 8;
constexpr int kRoomVip = 9;

// Room information, 376 bytes. Bytes the client does not use are carried unchanged so that a
// changed record sent back loses nothing.
struct TRoomInfo {
    static constexpr size_t kSize = 376;

    uint32_t roomId = 0;                 // 0
    uint32_t ownerId = 0;                // 4
    uint8_t unused8 = 0;                 // 8
    uint8_t publicMicCount = 0;          // 9: 0..3
    uint16_t maxUsers = 0;               // 10
    int32_t msPerPoint = 0;              // 12: negative takes points, positive gives
    int32_t ownerSharePercent = 0;       // 16
    uint8_t advSwitches = 0;             // 20: kRoomAdv* bits
    uint8_t unused21 = 0;                // 21
    uint8_t districtId = 0;              // 22
    std::array<uint8_t, 2> unused23{};   // 23
    std::string name;                    // 25: s[30]
    std::string description;             // 56: s[100]
    int32_t minLevel = 0;                // 157
    int32_t minPoints = 0;               // 161
    std::string frontPicture;            // 165: s[100]
    uint32_t videoBufferDelay = 0;       // 266
    uint8_t bitRateIndex = 0;            // 270: 0..4 = 64K..512K
    uint8_t videoSizeIndex = 0;          // 271: 0..4
    uint8_t frameRate = 0;               // 272: 1..15
    std::string password;                // 273: s[32]
    uint32_t kickBarMs = 0;              // 306
    uint32_t grabIntervalMs = 0;         // 310
    uint32_t giftIntervalMs = 0;         // 314
    uint32_t autoMicMs = 0;              // 318
    uint32_t chatIntervalMs = 0;         // 322
    std::array<uint8_t, 2> switches{};   // 326: kRoom* bits
    std::array<uint8_t, 24> unused328{}; // 328
    std::array<uint32_t, 6> blackList{}; // 352: 0 = empty place

    friend bool operator==(const TRoomInfo&, const TRoomInfo&) = default;
};

// Bits of TRoomStateBlock::flags.
constexpr int kUserFlagNoSpeak = 3;
constexpr int kUserFlagHidden = 4;
// TRoomStateBlock::rightsMarker value that makes newRights replace the user's rights.
constexpr uint32_t kRightsReplaceMarker = 999999;

// Mic states (TRoomStateBlock::micState); 1..5 are also the kinds of ROOM_CMD_GRAB_MIC.
constexpr uint8_t kMicNone = 0;
constexpr uint8_t kMicPublic = 1;
constexpr uint8_t kMicLive = 2;
constexpr uint8_t kMicPrivateOpen = 3;
constexpr uint8_t kMicPrivateVip = 4;
constexpr uint8_t kMicPrivateConfirm = 5;
constexpr uint8_t kMicOneToOneVideo = 6;

// Room roles (TRoomStateBlock::roomRole).
constexpr uint8_t kRoleNone = 0;
constexpr uint8_t kRoleOwner = 1;
constexpr uint8_t kRoleViceOwner = 2;
constexpr uint8_t kRoleManager = 3;
constexpr uint8_t kRoleTempManager = 4;

// The 20-byte state block of a user entry; ROOM_CMD_USER_STATE replaces it whole.
struct TRoomStateBlock {
    static constexpr size_t kSize = 20;

    uint8_t micState = 0;            // 0
    uint8_t roomRole = 0;            // 1
    uint32_t newRights = 0;          // 2: valid when rightsMarker is kRightsReplaceMarker
    uint32_t rightsMarker = 0;       // 6
    std::array<uint8_t, 10> flags{}; // 10: kUserFlag* bits; the others are carried unchanged

    friend bool operator==(const TRoomStateBlock&, const TRoomStateBlock&) = default;
};

// The 202-byte user entry. Bytes the client does not use are not kept.
struct TRoomUserEntry {
    static constexpr size_t kSize = 202;

    uint32_t userId = 0;        // 0
    uint8_t group = 0;          // 4: user group (UserGroupName)
    std::string label;          // 5: s[30], shown after the name in entry notices
    uint32_t rights = 0;        // 36: rights bit set (uRoomBits)
    int32_t rank = 0;           // 44: ascending rank, then ascending id
    std::string nick;           // 48: s[40]
    std::string sex;            // 89: s[4]
    std::string age;            // 94: s[4]
    uint8_t locationHidden = 0; // 99
    int64_t coins = 0;          // 103
    int64_t points = 0;         // 115
    int32_t face = 0;           // 123: 254 and 255 mark a custom head picture
    uint8_t weekStar = 0;       // 127: 0 = none
    TRoomStateBlock state;      // 174
    uint32_t sealId = 0;        // 194: 0 = no seal

    friend bool operator==(const TRoomUserEntry&, const TRoomUserEntry&) = default;
};

// One user of the connection's table: the entry and the connection's own fields. A newer entry
// for the same id replaces `entry` and keeps the rest.
struct TRoomUser {
    TRoomUserEntry entry;
    int32_t spare = 0;
    uint8_t privateMicRequest = 0; // this user asked to receive my private mic
    uint8_t privateMicLink = 0;    // this user is receiving my private mic
    uint8_t headKind = 0;          // from ROOM_CMD_HEAD_BLOCK
    uint32_t headValue1 = 0;
    uint32_t headValue2 = 0;
    uint8_t previousHidden = 0; // flag bit 4 before the last state change

    friend bool operator==(const TRoomUser&, const TRoomUser&) = default;
};

// A mic channel, 14 bytes.
struct TRoomMicChannel {
    static constexpr size_t kSize = 14;

    uint32_t relayIp = 0;   // 0
    uint16_t relayPort = 0; // 4
    uint32_t streamId = 0;  // 6
    uint32_t key = 0;       // 10

    friend bool operator==(const TRoomMicChannel&, const TRoomMicChannel&) = default;
};

// The key the media panels get for a channel key.
inline uint32_t MediaChannelKey(uint32_t channelKey, uint32_t ticket) {
    return channelKey ^ ~ticket;
}

// Name of a user group (0..21) as the user lists show it; empty for another value.
[[nodiscard]] std::string_view UserGroupName(uint8_t group);

void WriteRoomInfo(TByteWriter& w, const TRoomInfo& info);
[[nodiscard]] TRoomInfo ReadRoomInfo(TByteReader& r);
void WriteStateBlock(TByteWriter& w, const TRoomStateBlock& block);
[[nodiscard]] TRoomStateBlock ReadStateBlock(TByteReader& r);
void WriteUserEntry(TByteWriter& w, const TRoomUserEntry& entry);
[[nodiscard]] TRoomUserEntry ReadUserEntry(TByteReader& r);
void WriteMicChannel(TByteWriter& w, const TRoomMicChannel& channel);
[[nodiscard]] TRoomMicChannel ReadMicChannel(TByteReader& r);

// ---- Login and keep-alive ----

// Bits of the login's device byte (offset 190).
constexpr int kLoginAudioPresent = 0;
constexpr int kLoginVideoPresent = 1;
constexpr int kLoginLinkFlag = 4;

// ROOM_CMD_LOGIN, 204 bytes, reliable.
struct TRoomLogin {
    uint32_t ticket = 0;        // 4: the entry ticket
    uint32_t userId = 0;        // 8
    std::string textA;          // 12: s[40]
    std::string passwordDigest; // 53: s[32]
    std::string roomPassword;   // 86: s[32]
    std::string textB;          // 119: s[4]
    int16_t word = 0;           // 124
    uint32_t localIp = 0;       // 126
    int32_t entryValue = 0;     // 130
    std::string macText;        // 134: s[12]
    std::string machineId;      // 147: s[32], blanks trimmed when built
    bool audioPresent = false;  // 190 bit 0
    bool videoPresent = false;  // 190 bit 1
    bool linkFlag = false;      // 190 bit 4
    uint32_t serverIp = 0;      // 200

    friend bool operator==(const TRoomLogin&, const TRoomLogin&) = default;
};
// The login fields that come from the login parameters; the caller adds the machine's fields.
[[nodiscard]] TRoomLogin RoomLoginFromParam(const TLoginParam& param, uint32_t entryTicket);
[[nodiscard]] std::vector<uint8_t> BuildRoomLogin(const TRoomLogin& m);
[[nodiscard]] std::optional<TRoomLogin> ParseRoomLogin(std::span<const uint8_t> in);

// ROOM_CMD_LOGIN_ANS, 671 bytes.
struct TRoomLoginAns {
    uint32_t unused4 = 0;                         // 4
    uint32_t userId = 0;                          // 8
    uint32_t loginKey = 0;                        // 12
    uint8_t result = 0;                           // 16: 0 entered, else LoginRefusalText
    double previousLoginTime = 0;                 // 17: days since 1899-12-30
    uint32_t previousLoginIp = 0;                 // 25
    uint32_t ticket = 0;                          // 29: ticket of all later requests
    uint32_t unused33 = 0;                        // 33
    TRoomInfo info;                               // 37
    TRoomUserEntry own;                           // 413
    std::array<TRoomMicChannel, 3> publicSlots{}; // 615, 629, 643
    TRoomMicChannel liveMic;                      // 657

    friend bool operator==(const TRoomLoginAns&, const TRoomLoginAns&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomLoginAns(const TRoomLoginAns& m);
[[nodiscard]] std::optional<TRoomLoginAns> ParseRoomLoginAns(std::span<const uint8_t> in);
// The public slots in use: as many as the room's public mic count (at most 3).
[[nodiscard]] std::span<const TRoomMicChannel> UsedPublicSlots(const TRoomLoginAns& m);

// ROOM_CMD_LOGOUT and ROOM_CMD_KEEP_ALIVE: H16 only.
using TRoomLogout = TRoomHead;
[[nodiscard]] std::vector<uint8_t> BuildRoomLogout(const TRoomLogout& m);
[[nodiscard]] std::optional<TRoomLogout> ParseRoomLogout(std::span<const uint8_t> in);
using TRoomKeepAlive = TRoomHead;
[[nodiscard]] std::vector<uint8_t> BuildRoomKeepAlive(const TRoomKeepAlive& m);
[[nodiscard]] std::optional<TRoomKeepAlive> ParseRoomKeepAlive(std::span<const uint8_t> in);

// ROOM_CMD_KEEP_ALIVE_ANS, 16 bytes.
struct TRoomKeepAliveAns {
    uint32_t userId = 0; // 8: handled only when it is the own id

    friend bool operator==(const TRoomKeepAliveAns&, const TRoomKeepAliveAns&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomKeepAliveAns(const TRoomKeepAliveAns& m);
[[nodiscard]] std::optional<TRoomKeepAliveAns> ParseRoomKeepAliveAns(std::span<const uint8_t> in);

// ROOM_CMD_SECOND_SERVER, 12 bytes: the port of the second server; its address is the room
// server's.
struct TRoomSecondServer {
    uint16_t port = 0; // 8, in a 32-bit slot

    friend bool operator==(const TRoomSecondServer&, const TRoomSecondServer&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomSecondServer(const TRoomSecondServer& m);
[[nodiscard]] std::optional<TRoomSecondServer> ParseRoomSecondServer(std::span<const uint8_t> in);

// ---- Requests with the short head H8 (id and ticket) ----

struct TRoomH8 {
    uint32_t ticket = 0;

    friend bool operator==(const TRoomH8&, const TRoomH8&) = default;
};
using TRoomGetUsers = TRoomH8;
[[nodiscard]] std::vector<uint8_t> BuildRoomGetUsers(const TRoomGetUsers& m);
[[nodiscard]] std::optional<TRoomGetUsers> ParseRoomGetUsers(std::span<const uint8_t> in);
using TRoomGetMicOrder = TRoomH8;
[[nodiscard]] std::vector<uint8_t> BuildRoomGetMicOrder(const TRoomGetMicOrder& m);
[[nodiscard]] std::optional<TRoomGetMicOrder> ParseRoomGetMicOrder(std::span<const uint8_t> in);
using TRoomGetGiftBanner = TRoomH8;
[[nodiscard]] std::vector<uint8_t> BuildRoomGetGiftBanner(const TRoomGetGiftBanner& m);
[[nodiscard]] std::optional<TRoomGetGiftBanner> ParseRoomGetGiftBanner(std::span<const uint8_t> in);
using TRoomGetAnnouncement = TRoomH8;
[[nodiscard]] std::vector<uint8_t> BuildRoomGetAnnouncement(const TRoomGetAnnouncement& m);
[[nodiscard]] std::optional<TRoomGetAnnouncement>
ParseRoomGetAnnouncement(std::span<const uint8_t> in);

// ---- Users ----

// ROOM_CMD_USERS_IN, 10 + 202 n bytes.
struct TRoomUsersIn {
    std::vector<TRoomUserEntry> users; // count: uint16 at 8; entry i at 10 + 202 i

    friend bool operator==(const TRoomUsersIn&, const TRoomUsersIn&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomUsersIn(const TRoomUsersIn& m);
[[nodiscard]] std::optional<TRoomUsersIn> ParseRoomUsersIn(std::span<const uint8_t> in);

// ROOM_CMD_USER_OUT, 13 bytes.
struct TRoomUserOut {
    uint32_t userId = 0; // 8

    friend bool operator==(const TRoomUserOut&, const TRoomUserOut&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomUserOut(const TRoomUserOut& m);
[[nodiscard]] std::optional<TRoomUserOut> ParseRoomUserOut(std::span<const uint8_t> in);

// ROOM_CMD_USER_STATE, 32 bytes.
struct TRoomUserState {
    uint32_t userId = 0;   // 8
    TRoomStateBlock state; // 12

    friend bool operator==(const TRoomUserState&, const TRoomUserState&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomUserState(const TRoomUserState& m);
[[nodiscard]] std::optional<TRoomUserState> ParseRoomUserState(std::span<const uint8_t> in);

// ROOM_CMD_SEAL_CHANGE, 16 bytes.
struct TRoomSealChange {
    uint32_t userId = 0; // 8
    uint32_t sealId = 0; // 12

    friend bool operator==(const TRoomSealChange&, const TRoomSealChange&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomSealChange(const TRoomSealChange& m);
[[nodiscard]] std::optional<TRoomSealChange> ParseRoomSealChange(std::span<const uint8_t> in);

// ROOM_CMD_ENTER_NOTICE, 131 bytes.
struct TRoomEnterNotice {
    uint32_t levelPicture = 0; // 8
    std::string label;         // 12: s[30]
    uint32_t userId = 0;       // 43
    std::string nick;          // 51: s[40]
    uint32_t roomId = 0;       // 92
    std::string roomName;      // 96: s[34]

    friend bool operator==(const TRoomEnterNotice&, const TRoomEnterNotice&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomEnterNotice(const TRoomEnterNotice& m);
[[nodiscard]] std::optional<TRoomEnterNotice> ParseRoomEnterNotice(std::span<const uint8_t> in);

// ROOM_CMD_ACCOUNT, 28 bytes.
struct TRoomAccount {
    uint32_t userId = 0; // 8
    int64_t coins = 0;   // 12
    int64_t points = 0;  // 20

    friend bool operator==(const TRoomAccount&, const TRoomAccount&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomAccount(const TRoomAccount& m);
[[nodiscard]] std::optional<TRoomAccount> ParseRoomAccount(std::span<const uint8_t> in);

// ROOM_CMD_CHANGE_USER_INFO, 135 bytes, reliable.
struct TRoomChangeUserInfo {
    TRoomHead head;
    std::string currentDigest;   // 16: s[32]
    std::string newDigest;       // 49: s[32], empty = unchanged
    std::string nick;            // 82: s[40]
    std::string sex;             // 123: s[4]
    std::string age;             // 128: s[4]
    uint8_t locationVisible = 0; // 133: 1 = others may see my location
    uint8_t hidden = 0;          // 134: 1 = hidden

    friend bool operator==(const TRoomChangeUserInfo&, const TRoomChangeUserInfo&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomChangeUserInfo(const TRoomChangeUserInfo& m);
[[nodiscard]] std::optional<TRoomChangeUserInfo>
ParseRoomChangeUserInfo(std::span<const uint8_t> in);

// ROOM_CMD_CHANGE_USER_INFO_ANS, 13 bytes.
struct TRoomChangeUserInfoAns {
    uint8_t result = 0; // 12: 0 changed

    friend bool operator==(const TRoomChangeUserInfoAns&, const TRoomChangeUserInfoAns&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomChangeUserInfoAns(const TRoomChangeUserInfoAns& m);
[[nodiscard]] std::optional<TRoomChangeUserInfoAns>
ParseRoomChangeUserInfoAns(std::span<const uint8_t> in);

// ROOM_CMD_RIGHTS_UPDATE, 20 bytes (0 = nobody).
struct TRoomRightsUpdate {
    uint32_t loses25 = 0; // 4
    uint32_t loses26 = 0; // 8
    uint32_t gains25 = 0; // 12
    uint32_t gains26 = 0; // 16

    friend bool operator==(const TRoomRightsUpdate&, const TRoomRightsUpdate&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomRightsUpdate(const TRoomRightsUpdate& m);
[[nodiscard]] std::optional<TRoomRightsUpdate> ParseRoomRightsUpdate(std::span<const uint8_t> in);

// ---- Room state ----

// ROOM_CMD_SET_ROOM_INFO, 392 bytes, reliable.
struct TRoomSetRoomInfo {
    TRoomHead head;
    TRoomInfo info; // 16

    friend bool operator==(const TRoomSetRoomInfo&, const TRoomSetRoomInfo&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomSetRoomInfo(const TRoomSetRoomInfo& m);
[[nodiscard]] std::optional<TRoomSetRoomInfo> ParseRoomSetRoomInfo(std::span<const uint8_t> in);

// ROOM_CMD_SET_ROOM_INFO_ANS, 9 bytes.
struct TRoomSetRoomInfoAns {
    uint8_t result = 0; // 8: 0 accepted

    friend bool operator==(const TRoomSetRoomInfoAns&, const TRoomSetRoomInfoAns&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomSetRoomInfoAns(const TRoomSetRoomInfoAns& m);
[[nodiscard]] std::optional<TRoomSetRoomInfoAns>
ParseRoomSetRoomInfoAns(std::span<const uint8_t> in);

// ROOM_CMD_ROOM_INFO, 388 bytes.
struct TRoomRoomInfo {
    uint32_t changerId = 0; // 8: 1 = the system administration
    TRoomInfo info;         // 12

    friend bool operator==(const TRoomRoomInfo&, const TRoomRoomInfo&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomRoomInfo(const TRoomRoomInfo& m);
[[nodiscard]] std::optional<TRoomRoomInfo> ParseRoomRoomInfo(std::span<const uint8_t> in);

// ROOM_CMD_PERMISSION_TABLE, 10 + length bytes: lines of four decimal numbers split by "|".
struct TRoomPermissionTable {
    std::string text; // 8: uint16 length; 10: the text (ASCII)

    friend bool operator==(const TRoomPermissionTable&, const TRoomPermissionTable&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomPermissionTable(const TRoomPermissionTable& m);
[[nodiscard]] std::optional<TRoomPermissionTable>
ParseRoomPermissionTable(std::span<const uint8_t> in);

// ROOM_CMD_GIFT_BANNER, 8 + length bytes.
struct TRoomGiftBanner {
    std::string text; // 4: uint32 length; 8: the text, UTF-8 here

    friend bool operator==(const TRoomGiftBanner&, const TRoomGiftBanner&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomGiftBanner(const TRoomGiftBanner& m);
[[nodiscard]] std::optional<TRoomGiftBanner> ParseRoomGiftBanner(std::span<const uint8_t> in);

// ROOM_CMD_ANNOUNCEMENT, 8 + length bytes: up to four parts joined by "-".
struct TRoomAnnouncement {
    std::string text; // 4: uint32 length; 8: the text, UTF-8 here

    friend bool operator==(const TRoomAnnouncement&, const TRoomAnnouncement&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomAnnouncement(const TRoomAnnouncement& m);
[[nodiscard]] std::optional<TRoomAnnouncement> ParseRoomAnnouncement(std::span<const uint8_t> in);

// ROOM_CMD_SET_SALUTATORY, 20 + length bytes, plain: the four welcome parts joined by "-".
struct TRoomSetSalutatory {
    TRoomHead head;
    std::string text; // 16: uint32 length; 20: the text, UTF-8 here

    friend bool operator==(const TRoomSetSalutatory&, const TRoomSetSalutatory&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomSetSalutatory(const TRoomSetSalutatory& m);
[[nodiscard]] std::optional<TRoomSetSalutatory> ParseRoomSetSalutatory(std::span<const uint8_t> in);

// ---- User location through the hall server ----

// ROOM_CMD_GET_USER_IP, 20 bytes, reliable.
struct TRoomGetUserIp {
    TRoomHead head;
    uint32_t userId = 0; // 16

    friend bool operator==(const TRoomGetUserIp&, const TRoomGetUserIp&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomGetUserIp(const TRoomGetUserIp& m);
[[nodiscard]] std::optional<TRoomGetUserIp> ParseRoomGetUserIp(std::span<const uint8_t> in);

// ROOM_CMD_USER_IP, 16 bytes.
struct TRoomUserIp {
    uint32_t valueA = 0; // 8: passed on to the hall server unchanged
    uint32_t ip = 0;     // 12

    friend bool operator==(const TRoomUserIp&, const TRoomUserIp&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomUserIp(const TRoomUserIp& m);
[[nodiscard]] std::optional<TRoomUserIp> ParseRoomUserIp(std::span<const uint8_t> in);

// ROOM_CMD_HALL_LOCATE, 16 bytes, to the hall server, reliable, without prefix.
struct TRoomHallLocate {
    uint32_t ticket = 0; // 4
    uint32_t valueA = 0; // 8
    uint32_t ip = 0;     // 12

    friend bool operator==(const TRoomHallLocate&, const TRoomHallLocate&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomHallLocate(const TRoomHallLocate& m);
[[nodiscard]] std::optional<TRoomHallLocate> ParseRoomHallLocate(std::span<const uint8_t> in);

// ROOM_CMD_HALL_LOCATE_ANS, 93 bytes.
struct TRoomHallLocateAns {
    uint32_t userId = 0;  // 8
    std::string location; // 12: s[80]

    friend bool operator==(const TRoomHallLocateAns&, const TRoomHallLocateAns&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomHallLocateAns(const TRoomHallLocateAns& m);
[[nodiscard]] std::optional<TRoomHallLocateAns> ParseRoomHallLocateAns(std::span<const uint8_t> in);
