/*
 * Describes every room command in one compile-time table sorted by id, giving each its name, a
 * length rule for incoming and outgoing messages and how it is sent. Lookups and length checks are
 * answered from that table. CheckRoomMessage and room_wire::Fits read the id from the first four
 * bytes, find the row by binary search and test the whole message size against the rule for the
 * direction. Outgoing datagrams get a random four-byte prefix in front of the payload. The record
 * helpers and codec lines encode and decode through the field layouts of the message types, the
 * same layouts the length rules are derived from.
 */
#include "room/uRoomProtocol.h"

#include "common/uByteStream.h"
#include "room/uRoomWire.h"

#include <algorithm>

// ---- Length table ----

namespace {

using R = TRoomLenRule;

// A message of T must have exactly MessageLength<T>() bytes, no more and no fewer.
template <class T> constexpr R Exact() {
    return R::Exact(MessageLength<T>());
}

// A minimum: the fixed fields, for messages that may carry more than the client reads.
template <class T> constexpr R AtLeast() {
    return R::AtLeast(MessageMinLength<T>());
}

// The fixed fields plus count x item bytes, for a layout that ends in its one counted part.
template <class T> constexpr R Counted() {
    // The layout is read at compile time, so a type that does not end in exactly one counted part
    // fails to build rather than getting a wrong rule.
    constexpr TFieldLayout layout = LayoutOf<T>();
    static_assert(layout.variableParts == 1 && layout.countBytes > 0 && layout.endsWithVariable,
                  "a counted rule needs one counted part at the end of the layout");
    // The id length is added because the rule's count offset is measured from the start of the
    // whole message. Example: a count at layout offset 8 is read at kMessageIdLen + 8. The asserts
    // keep that offset within a byte and the unit within 16 bits for the casts below.
    static_assert(kMessageIdLen + layout.countAt <= 0xFF && layout.unit <= 0xFFFF);
    return R::Counted(MessageMinLength<T>(), static_cast<uint8_t>(kMessageIdLen + layout.countAt),
                      static_cast<uint8_t>(layout.countBytes), static_cast<uint16_t>(layout.unit));
}

// RoomLengthFits refuses every message against None, so it marks the direction a command never
// takes. A row whose in rule is None is refused by CheckRoomMessage.
constexpr R None = R::None();
// Rows without a size of their own in the table take Any: the ignored ids, the audio-video data
// and ROOM_CMD_SALUTATORY.
constexpr R Any = R::Any();

// clang-format off
constexpr std::array kTable = {
    TRoomCmdInfo{ROOM_CMD_LOGIN,                "ROOM_CMD_LOGIN",                None,                              Exact<TRoomLogin>(),               TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_LOGIN_ANS,            "ROOM_CMD_LOGIN_ANS",            Exact<TRoomLoginAns>(),            None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_LOGOUT,               "ROOM_CMD_LOGOUT",               None,                              Exact<TRoomLogout>(),              TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_KEEP_ALIVE,           "ROOM_CMD_KEEP_ALIVE",           None,                              Exact<TRoomKeepAlive>(),           TRoomSend::Plain},
    TRoomCmdInfo{ROOM_CMD_CHANGE_USER_INFO,     "ROOM_CMD_CHANGE_USER_INFO",     None,                              Exact<TRoomChangeUserInfo>(),      TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_CHANGE_USER_INFO_ANS, "ROOM_CMD_CHANGE_USER_INFO_ANS", Exact<TRoomChangeUserInfoAns>(),   None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_ACCOUNT,              "ROOM_CMD_ACCOUNT",              Exact<TRoomAccount>(),             None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_KEEP_ALIVE_ANS,       "ROOM_CMD_KEEP_ALIVE_ANS",       Exact<TRoomKeepAliveAns>(),        None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_USERS_IN,             "ROOM_CMD_USERS_IN",             Counted<TRoomUsersIn>(),           None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_USER_OUT,             "ROOM_CMD_USER_OUT",             Exact<TRoomUserOut>(),             None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_USER_STATE,           "ROOM_CMD_USER_STATE",           Exact<TRoomUserState>(),           None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_ENTER_NOTICE,         "ROOM_CMD_ENTER_NOTICE",         Exact<TRoomEnterNotice>(),         None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_SEAL_CHANGE,          "ROOM_CMD_SEAL_CHANGE",          Exact<TRoomSealChange>(),          None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_SEAL_NOTICE,          "ROOM_CMD_SEAL_NOTICE",          Exact<TRoomSealNotice>(),          None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_SEAL_MINE,            "ROOM_CMD_SEAL_MINE",            Exact<TRoomSealMine>(),            None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_MIC_ORDER,            "ROOM_CMD_MIC_ORDER",            Counted<TRoomMicOrder>(),          None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_IGNORED_1024,         "ROOM_CMD_IGNORED_1024",         Any,                               None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_DICE,                 "ROOM_CMD_DICE",                 None,                              Exact<TRoomDice>(),                TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_DICE_RESULT,          "ROOM_CMD_DICE_RESULT",          Exact<TRoomDiceResult>(),          None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_SECOND_SERVER,        "ROOM_CMD_SECOND_SERVER",        Exact<TRoomSecondServer>(),        None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_CHAT,                 "ROOM_CMD_CHAT",                 AtLeast<TRoomChat>(),              Counted<TRoomChat>(),              TRoomSend::Plain},
    TRoomCmdInfo{ROOM_CMD_MANAGE,               "ROOM_CMD_MANAGE",               None,                              Exact<TRoomManage>(),              TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_MANAGE_NOTICE,        "ROOM_CMD_MANAGE_NOTICE",        Exact<TRoomManageNotice>(),        None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_VOLUME_NOTICE,        "ROOM_CMD_VOLUME_NOTICE",        Exact<TRoomVolumeNotice>(),        None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_SET_ROOM_INFO,        "ROOM_CMD_SET_ROOM_INFO",        None,                              Exact<TRoomSetRoomInfo>(),         TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_SET_ROOM_INFO_ANS,    "ROOM_CMD_SET_ROOM_INFO_ANS",    Exact<TRoomSetRoomInfoAns>(),      None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_ROOM_INFO,            "ROOM_CMD_ROOM_INFO",            Exact<TRoomRoomInfo>(),            None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_SET_USER_FLAGS,       "ROOM_CMD_SET_USER_FLAGS",       None,                              Exact<TRoomSetUserFlags>(),        TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_ADD_MANAGER,          "ROOM_CMD_ADD_MANAGER",          None,                              Exact<TRoomAddManager>(),          TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_ADD_MANAGER_ANS,      "ROOM_CMD_ADD_MANAGER_ANS",      Exact<TRoomAddManagerAns>(),       None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_REMOVE_MANAGER,       "ROOM_CMD_REMOVE_MANAGER",       None,                              Exact<TRoomRemoveManager>(),       TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_REMOVE_MANAGER_ANS,   "ROOM_CMD_REMOVE_MANAGER_ANS",   Exact<TRoomRemoveManagerAns>(),    None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_GET_MANAGERS,         "ROOM_CMD_GET_MANAGERS",         None,                              Exact<TRoomGetManagers>(),         TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_MANAGERS,             "ROOM_CMD_MANAGERS",             Counted<TRoomManagers>(),          None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_GET_POPULARITY,       "ROOM_CMD_GET_POPULARITY",       None,                              Exact<TRoomGetPopularity>(),       TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_POPULARITY,           "ROOM_CMD_POPULARITY",           Counted<TRoomPopularity>(),        None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_LOCK_ROOM,            "ROOM_CMD_LOCK_ROOM",            None,                              Exact<TRoomLockRoom>(),            TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_LOCK_ROOM_ANS,        "ROOM_CMD_LOCK_ROOM_ANS",        Exact<TRoomLockRoomAns>(),         None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_CLEAR_KICKED,         "ROOM_CMD_CLEAR_KICKED",         None,                              Exact<TRoomClearKicked>(),         TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_CLEAR_IP_BANS,        "ROOM_CMD_CLEAR_IP_BANS",        None,                              Exact<TRoomClearIpBans>(),         TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_GET_USER_IP,          "ROOM_CMD_GET_USER_IP",          None,                              Exact<TRoomGetUserIp>(),           TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_USER_IP,              "ROOM_CMD_USER_IP",              Exact<TRoomUserIp>(),              None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_GET_USERS,            "ROOM_CMD_GET_USERS",            None,                              Exact<TRoomGetUsers>(),            TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_GET_MIC_ORDER,        "ROOM_CMD_GET_MIC_ORDER",        None,                              Exact<TRoomGetMicOrder>(),         TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_GET_GIFT_BANNER,      "ROOM_CMD_GET_GIFT_BANNER",      None,                              Exact<TRoomGetGiftBanner>(),       TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_GET_ANNOUNCEMENT,     "ROOM_CMD_GET_ANNOUNCEMENT",     None,                              Exact<TRoomGetAnnouncement>(),     TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_ACCLAIM,              "ROOM_CMD_ACCLAIM",              None,                              Exact<TRoomAcclaim>(),             TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_ACCLAIM_ANS,          "ROOM_CMD_ACCLAIM_ANS",          Exact<TRoomAcclaimAns>(),          None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_ACCLAIM_NOTICE,       "ROOM_CMD_ACCLAIM_NOTICE",       AtLeast<TRoomAcclaimNotice>(),     None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_SPEAKER_ANS,          "ROOM_CMD_SPEAKER_ANS",          Exact<TRoomSpeakerAns>(),          None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_GRAB_MIC,             "ROOM_CMD_GRAB_MIC",             None,                              Exact<TRoomGrabMic>(),             TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_GRAB_MIC_ANS,         "ROOM_CMD_GRAB_MIC_ANS",         Exact<TRoomGrabMicAns>(),          None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_RELEASE_MIC,          "ROOM_CMD_RELEASE_MIC",          None,                              Exact<TRoomReleaseMic>(),          TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_IGNORED_2034,         "ROOM_CMD_IGNORED_2034",         Any,                               None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_MIC_STATE,            "ROOM_CMD_MIC_STATE",            Exact<TRoomMicState>(),            None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_RECV_PRIVATE_MIC,     "ROOM_CMD_RECV_PRIVATE_MIC",     Exact<TRoomRecvPrivateMic>(),      Exact<TRoomRecvPrivateMicReq>(),   TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_PRIVATE_MIC_ANSWER,   "ROOM_CMD_PRIVATE_MIC_ANSWER",   Exact<TRoomPrivateMicAnswer>(),    Exact<TRoomPrivateMicAnswerReq>(), TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_DROP_PRIVATE_MIC,     "ROOM_CMD_DROP_PRIVATE_MIC",     Exact<TRoomDropPrivateMic>(),      Exact<TRoomDropPrivateMicReq>(),   TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_VIDEO_CHAT_REQUEST,   "ROOM_CMD_VIDEO_CHAT_REQUEST",   Exact<TRoomVideoChatRequest>(),    None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_VIDEO_CHAT_ANSWER,    "ROOM_CMD_VIDEO_CHAT_ANSWER",    Exact<TRoomVideoChatAnswer>(),     Exact<TRoomVideoChatAnswerReq>(),  TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_SET_SALUTATORY,       "ROOM_CMD_SET_SALUTATORY",       None,                              Counted<TRoomSetSalutatory>(),     TRoomSend::Plain},
    TRoomCmdInfo{ROOM_CMD_SALUTATORY,           "ROOM_CMD_SALUTATORY",           Any,                               None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_ANNOUNCEMENT,         "ROOM_CMD_ANNOUNCEMENT",         Counted<TRoomAnnouncement>(),      None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_AV_DATA,              "ROOM_CMD_AV_DATA",              Any,                               None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_AV_CTRL,              "ROOM_CMD_AV_CTRL",              Any,                               None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_IGNORED_4003,         "ROOM_CMD_IGNORED_4003",         Any,                               None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_IGNORED_5001,         "ROOM_CMD_IGNORED_5001",         R::Exact(49),                      None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_IGNORED_5002,         "ROOM_CMD_IGNORED_5002",         R::Exact(16),                      None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_VOTE_ANS,             "ROOM_CMD_VOTE_ANS",             Exact<TRoomVoteAns>(),             None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_VOTE_NOTICE,          "ROOM_CMD_VOTE_NOTICE",          AtLeast<TRoomVoteNotice>(),        None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_GIFT_NOTICE,          "ROOM_CMD_GIFT_NOTICE",          Exact<TRoomGiftNotice>(),          None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_RIGHTS_UPDATE,        "ROOM_CMD_RIGHTS_UPDATE",        Exact<TRoomRightsUpdate>(),        None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_GIVE_GIFT,            "ROOM_CMD_GIVE_GIFT",            None,                              Exact<TRoomGiveGift>(),            TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_GIVE_GIFT_ANS,        "ROOM_CMD_GIVE_GIFT_ANS",        Exact<TRoomGiveGiftAns>(),         None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_BIG_GIFT_NOTICE,      "ROOM_CMD_BIG_GIFT_NOTICE",      Exact<TRoomBigGiftNotice>(),       None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_GET_GIFT_BOX,         "ROOM_CMD_GET_GIFT_BOX",         None,                              Exact<TRoomGetGiftBox>(),          TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_GIFT_BOX,             "ROOM_CMD_GIFT_BOX",             Counted<TRoomGiftBox>(),           None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_EXCHANGE_GIFTS,       "ROOM_CMD_EXCHANGE_GIFTS",       None,                              Exact<TRoomExchangeGifts>(),       TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_EXCHANGE_GIFTS_ANS,   "ROOM_CMD_EXCHANGE_GIFTS_ANS",   Exact<TRoomExchangeGiftsAns>(),    None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_EXCHANGE_POINTS,      "ROOM_CMD_EXCHANGE_POINTS",      None,                              Exact<TRoomExchangePoints>(),      TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_EXCHANGE_POINTS_ANS,  "ROOM_CMD_EXCHANGE_POINTS_ANS",  Exact<TRoomExchangePointsAns>(),   None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_GIFT_STAT,            "ROOM_CMD_GIFT_STAT",            Exact<TRoomGiftStat>(),            None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_GIVE_SEAL,            "ROOM_CMD_GIVE_SEAL",            None,                              Exact<TRoomGiveSeal>(),            TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_GIVE_SEAL_ANS,        "ROOM_CMD_GIVE_SEAL_ANS",        Exact<TRoomGiveSealAns>(),         None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_CANCEL_SEAL,          "ROOM_CMD_CANCEL_SEAL",          None,                              Exact<TRoomCancelSeal>(),          TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_CANCEL_SEAL_ANS,      "ROOM_CMD_CANCEL_SEAL_ANS",      Exact<TRoomCancelSealAns>(),       None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_PERMISSION_TABLE,     "ROOM_CMD_PERMISSION_TABLE",     Counted<TRoomPermissionTable>(),   None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_LUCKY_GIFT,           "ROOM_CMD_LUCKY_GIFT",           Exact<TRoomLuckyGift>(),           None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_NO_GIFT_MSG,          "ROOM_CMD_NO_GIFT_MSG",          None,                              Exact<TRoomNoGiftMsg>(),           TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_HEAD_BLOCK,           "ROOM_CMD_HEAD_BLOCK",           AtLeast<TRoomHeadBlock>(),         None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_HEAD_UPLOAD,          "ROOM_CMD_HEAD_UPLOAD",          Any,                               AtLeast<TRoomHeadUpload>(),        TRoomSend::Reliable},
    // The head list has no field list (see its parser): its head of 12 bytes and one entry.
    TRoomCmdInfo{ROOM_CMD_HEAD_LIST,            "ROOM_CMD_HEAD_LIST",            R::AtLeast(24),                    None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_GET_HEAD,             "ROOM_CMD_GET_HEAD",             None,                              Exact<TRoomGetHead>(),             TRoomSend::Reliable},
    TRoomCmdInfo{ROOM_CMD_HALL_MIC_NO_RIGHT,    "ROOM_CMD_HALL_MIC_NO_RIGHT",    R::Exact(8),                       None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_HALL_MIC_BUSY,        "ROOM_CMD_HALL_MIC_BUSY",        R::Exact(8),                       None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_GIFT_RECEIVED,        "ROOM_CMD_GIFT_RECEIVED",        Exact<TRoomGiftReceived>(),        None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_HALL_LOCATE,          "ROOM_CMD_HALL_LOCATE",          None,                              Exact<TRoomHallLocate>(),          TRoomSend::ReliableToHall},
    TRoomCmdInfo{ROOM_CMD_HALL_LOCATE_ANS,      "ROOM_CMD_HALL_LOCATE_ANS",      Exact<TRoomHallLocateAns>(),       None,                              TRoomSend::None},
    TRoomCmdInfo{ROOM_CMD_GIFT_BANNER,          "ROOM_CMD_GIFT_BANNER",          Counted<TRoomGiftBanner>(),        None,                              TRoomSend::None},
};
// clang-format on

constexpr bool SortedById() {
    // Ids must strictly rise because FindRoomCmd binary-searches the table. A repeated id fails as
    // well, since lower_bound would only ever reach the first of the pair.
    for (size_t i = 1; i < kTable.size(); ++i) {
        if (kTable[i - 1].id >= kTable[i].id) {
            return false;
        }
    }
    return true;
}
// The check runs at compile time, so a row added out of id order stops the build instead of making
// FindRoomCmd miss it.
static_assert(SortedById(), "the room command table must be sorted by id, without repeats");

} // namespace

// constinit makes the span ready at compile time, so code elsewhere may read it during its own
// static initialization.
constinit const std::span<const TRoomCmdInfo> kRoomCommands{kTable};

// lower_bound finds the first row whose id is not below the one asked, and the id counts as found
// only when that row's id is equal. Asking for an id between two rows lands on the larger one and
// gives nullptr. A returned pointer refers to the static table and stays valid.
const TRoomCmdInfo* FindRoomCmd(uint32_t id) {
    const auto it = std::lower_bound(kTable.begin(), kTable.end(), id,
                                     [](const TRoomCmdInfo& e, uint32_t v) { return e.id < v; });
    if (it == kTable.end() || it->id != id) {
        return nullptr;
    }
    return &*it;
}

std::string_view RoomCmdName(uint32_t id) {
    // Unknown ids get the placeholder "ROOM_CMD_?", so logging never needs a null check.
    const TRoomCmdInfo* info = FindRoomCmd(id);
    return info ? info->name : std::string_view("ROOM_CMD_?");
}

bool RoomLengthFits(const TRoomLenRule& rule, std::span<const uint8_t> msg) {
    // size counts the whole message including the id bytes, the same base as rule.len and
    // rule.countAt.
    const size_t size = msg.size();
    switch (rule.kind) {
        case TRoomLen::None:
            return false;
        case TRoomLen::Exact:
            return size == rule.len;
        case TRoomLen::AtLeast:
            return size >= rule.len;
        case TRoomLen::Counted: {
            // The head holds the count, so it is checked first.
            if (size < rule.len || rule.countAt + size_t{rule.countBytes} > rule.len) {
                return false;
            }
            // Example: with len 20, the count at 12 in 2 bytes and unit 8, a count of 3 requires
            // exactly 20 + 3 × 8 = 44 bytes; 43 or 45 bytes are refused.
            const uint8_t* p = msg.data() + rule.countAt;
            uint64_t count = 0;
            switch (rule.countBytes) {
                case 1:
                    count = p[0];
                    break;
                case 2:
                    count = GetU16(p);
                    break;
                case 4:
                    count = GetU32(p);
                    break;
                // Count widths other than 1, 2 and 4 bytes refuse the message.
                default:
                    return false;
            }
            // 64-bit product of a count below 2^32 and a unit below 2^16: no overflow.
            return static_cast<uint64_t>(size - rule.len) == count * rule.unit;
        }
    }
    // Reached only for a kind not named in the switch, which is refused.
    return false;
}

const TRoomCmdInfo* CheckRoomMessage(std::span<const uint8_t> msg) {
    // Fewer than four bytes cannot hold the id, so such a message is refused before the lookup.
    if (msg.size() < 4) {
        return nullptr;
    }
    // Only the in rule is used, so a command the client only sends (in rule None) is refused when
    // it arrives.
    const TRoomCmdInfo* info = FindRoomCmd(GetU32(msg.data()));
    if (!info || !RoomLengthFits(info->in, msg)) {
        return nullptr;
    }
    return info;
}

bool room_wire::Fits(uint32_t id, TDir dir, std::span<const uint8_t> in) {
    // The bytes must begin with the expected id, so a parse for one command cannot accept another
    // command's message that happens to fit in size.
    if (in.size() < 4 || GetU32(in.data()) != id) {
        return false;
    }
    const TRoomCmdInfo* info = FindRoomCmd(id);
    // dir picks the column: In for messages received, Out for messages sent.
    return info && RoomLengthFits(dir == TDir::In ? info->in : info->out, in);
}

// ---- Framing ----

TRoomRandom::TRoomRandom()
    : m_engine(std::random_device{}()) {
}

uint32_t TRoomRandom::Next(uint32_t lo, uint32_t hi) {
    // Reversed bounds are swapped, so Next(10, 3) draws from 3 to 10. Both ends are inclusive, as
    // std::uniform_int_distribution defines them, and the engine is seeded once in the
    // constructor.
    if (hi < lo) {
        std::swap(lo, hi);
    }
    return std::uniform_int_distribution<uint32_t>(lo, hi)(m_engine);
}

// The result lies from 0 to kRoomPrefixMax inclusive.
uint32_t DrawRoomPrefix(IRoomRandom& random) {
    // Clamped as well, so a faulty source cannot make the message layer drop the datagram.
    return std::min(random.Next(0, kRoomPrefixMax), kRoomPrefixMax);
}

// The prefix comes first as four bytes through TByteWriter::U32, then the payload unchanged, so
// the frame is four bytes longer than the payload.
std::vector<uint8_t> FrameRoomPacket(uint32_t prefix, std::span<const uint8_t> payload) {
    TByteWriter w;
    w.U32(prefix);
    w.Bytes(payload);
    return w.Take();
}

// ---- Records ----

namespace {

// clang-format off
constexpr std::array<std::string_view, 22> kUserGroupNames = {
    "游客", "系统管理员", "巡管", "室主", "副室主", "代理", "普通注册用户", "一级主持",
    "二级主持", "三级主持", "MC主持", "四星主持", "五星主持", "超级主持", "VIP1", "VIP2",
    "VIP3", "VIP4", "大亨", "超级大亨", "财主", "超管",
};
// clang-format on

std::string TrimBlanks(std::string_view s) {
    // Only spaces and tabs are removed, at both ends. A string of blanks only, or an empty one,
    // gives an empty string. Example: " ab\t" gives "ab".
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = s.find_last_not_of(" \t");
    return std::string(s.substr(first, last - first + 1));
}

// Records have no caps, so writing one cannot refuse.
template <class T> void WriteRecord(TByteWriter& w, const T& record) {
    // The static_assert rejects record types with a variable layout at compile time.
    static_assert(LayoutOf<T>().isFixed);
    [[maybe_unused]] const bool written = WriteFields(w, record);
}

} // namespace

std::string_view UserGroupName(uint8_t group) {
    // The group indexes the 22-name table directly, and an out-of-range group gives an empty name.
    // Example: 3 gives "室主"; 22 or more gives "".
    return group < kUserGroupNames.size() ? kUserGroupNames[group] : std::string_view();
}

// Each pair below uses the one field layout of its record type for both writing and reading.
void WriteRoomInfo(TByteWriter& w, const TRoomInfo& info) {
    WriteRecord(w, info);
}
TRoomInfo ReadRoomInfo(TByteReader& r) {
    return ReadFields<TRoomInfo>(r);
}
void WriteStateBlock(TByteWriter& w, const TRoomStateBlock& block) {
    WriteRecord(w, block);
}
TRoomStateBlock ReadStateBlock(TByteReader& r) {
    return ReadFields<TRoomStateBlock>(r);
}
void WriteUserEntry(TByteWriter& w, const TRoomUserEntry& entry) {
    WriteRecord(w, entry);
}
TRoomUserEntry ReadUserEntry(TByteReader& r) {
    return ReadFields<TRoomUserEntry>(r);
}
void WriteMicChannel(TByteWriter& w, const TRoomMicChannel& channel) {
    WriteRecord(w, channel);
}
TRoomMicChannel ReadMicChannel(TByteReader& r) {
    return ReadFields<TRoomMicChannel>(r);
}

// ---- Login and keep-alive ----

TRoomLogin RoomLoginFromParam(const TLoginParam& param, uint32_t entryTicket) {
    // Fields not set here, machineId among them, keep TRoomLogin's defaults. The ticket comes from
    // the caller, not from param, and userId is cast to 32 bits.
    TRoomLogin m;
    m.ticket = entryTicket;
    m.userId = static_cast<uint32_t>(param.userId);
    m.textA = param.textA;
    m.passwordDigest = param.passwordDigest;
    m.roomPassword = param.roomPassword;
    m.textB = param.textB;
    m.word = param.word;
    m.entryValue = param.entryValue;
    m.serverIp = param.serverIp;
    return m;
}

std::vector<uint8_t> BuildRoomLogin(const TRoomLogin& m) {
    // A copy is trimmed so the caller's message keeps its machine id as given. Only spaces and
    // tabs at the ends are removed before encoding.
    TRoomLogin sent = m;
    sent.machineId = TrimBlanks(m.machineId);
    return BuildMessage(ROOM_CMD_LOGIN, sent);
}
std::optional<TRoomLogin> ParseRoomLogin(std::span<const uint8_t> in) {
    // The login is only ever sent, so its bytes are checked against the table's out rule and must
    // begin with ROOM_CMD_LOGIN.
    return room_wire::Parse<TRoomLogin>(ROOM_CMD_LOGIN, room_wire::TDir::Out, in);
}

// Each Z_ROOM_CODEC line names the message, its command id and a direction matching the table
// column that sizes it: In for received messages, Out for sent ones.
Z_ROOM_CODEC(RoomLoginAns, ROOM_CMD_LOGIN_ANS, In)

std::span<const TRoomMicChannel> UsedPublicSlots(const TRoomLoginAns& m) {
    // The server's count is capped by the slot array's size, so a larger count yields only the
    // slots the array holds. Example: a count of 5 with 3 slots gives 3.
    const size_t count = std::min<size_t>(m.info.publicMicCount, m.publicSlots.size());
    return std::span<const TRoomMicChannel>(m.publicSlots.data(), count);
}

// Logout and keep-alive go out; their answer and the second-server message come in.
Z_ROOM_CODEC(RoomLogout, ROOM_CMD_LOGOUT, Out)
Z_ROOM_CODEC(RoomKeepAlive, ROOM_CMD_KEEP_ALIVE, Out)
Z_ROOM_CODEC(RoomKeepAliveAns, ROOM_CMD_KEEP_ALIVE_ANS, In)
Z_ROOM_CODEC(RoomSecondServer, ROOM_CMD_SECOND_SERVER, In)

// ---- H8 requests ----

Z_ROOM_CODEC(RoomGetUsers, ROOM_CMD_GET_USERS, Out)
Z_ROOM_CODEC(RoomGetMicOrder, ROOM_CMD_GET_MIC_ORDER, Out)
Z_ROOM_CODEC(RoomGetGiftBanner, ROOM_CMD_GET_GIFT_BANNER, Out)
Z_ROOM_CODEC(RoomGetAnnouncement, ROOM_CMD_GET_ANNOUNCEMENT, Out)

// ---- Users ----

Z_ROOM_CODEC(RoomUsersIn, ROOM_CMD_USERS_IN, In)
Z_ROOM_CODEC(RoomUserOut, ROOM_CMD_USER_OUT, In)
Z_ROOM_CODEC(RoomUserState, ROOM_CMD_USER_STATE, In)
Z_ROOM_CODEC(RoomSealChange, ROOM_CMD_SEAL_CHANGE, In)
Z_ROOM_CODEC(RoomEnterNotice, ROOM_CMD_ENTER_NOTICE, In)
Z_ROOM_CODEC(RoomAccount, ROOM_CMD_ACCOUNT, In)
Z_ROOM_CODEC(RoomChangeUserInfo, ROOM_CMD_CHANGE_USER_INFO, Out)
Z_ROOM_CODEC(RoomChangeUserInfoAns, ROOM_CMD_CHANGE_USER_INFO_ANS, In)
Z_ROOM_CODEC(RoomRightsUpdate, ROOM_CMD_RIGHTS_UPDATE, In)

// ---- Room state ----

Z_ROOM_CODEC(RoomSetRoomInfo, ROOM_CMD_SET_ROOM_INFO, Out)
Z_ROOM_CODEC(RoomSetRoomInfoAns, ROOM_CMD_SET_ROOM_INFO_ANS, In)
Z_ROOM_CODEC(RoomRoomInfo, ROOM_CMD_ROOM_INFO, In)
Z_ROOM_CODEC(RoomPermissionTable, ROOM_CMD_PERMISSION_TABLE, In)
Z_ROOM_CODEC(RoomGiftBanner, ROOM_CMD_GIFT_BANNER, In)
Z_ROOM_CODEC(RoomAnnouncement, ROOM_CMD_ANNOUNCEMENT, In)
Z_ROOM_CODEC(RoomSetSalutatory, ROOM_CMD_SET_SALUTATORY, Out)

// ---- User location ----

Z_ROOM_CODEC(RoomGetUserIp, ROOM_CMD_GET_USER_IP, Out)
Z_ROOM_CODEC(RoomUserIp, ROOM_CMD_USER_IP, In)
Z_ROOM_CODEC(RoomHallLocate, ROOM_CMD_HALL_LOCATE, Out)
Z_ROOM_CODEC(RoomHallLocateAns, ROOM_CMD_HALL_LOCATE_ANS, In)
