/*
 * Builds outgoing room messages and parses incoming ones. Most codec pairs come from Z_ROOM_CODEC
 * lines, each naming a struct, a command and a direction. Chat, chat-text composing, dice, the
 * head-picture list and the head block are written by hand. Parsers go through room_wire with
 * TDir::In and return nothing when the bytes do not fit. Builders return the full message bytes.
 */
#include "room/uRoomMessages.h"

#include "common/uByteStream.h"
#include "common/uGbk.h"
#include "room/uRoomWire.h"

#include <algorithm>

namespace {

// The GBK bytes of `utf8` cut to at most `maxBytes`, back as UTF-8.
std::string CutGbk(std::string_view utf8, size_t maxBytes) {
    // The cut happens on the GBK form, so the limit counts wire bytes, not UTF-8 bytes; a Chinese
    // character costs 2 bytes here, not 3.
    return GbkToUtf8(Utf8ToGbkCut(utf8, maxBytes));
}

} // namespace

// ---- Chat and loudspeaker ----

std::vector<uint8_t> BuildRoomChat(const TRoomChat& m) {
    // Works on a copy, so the caller's struct keeps its own target and flag even for an
    // announcement.
    TRoomChat sent = m;
    if (m.kind == kChatAnnouncement) {
        sent.target = 0;
        sent.publicFlag = 1;
    }
    return BuildMessage(ROOM_CMD_CHAT, sent);
}
// A received line's text length must fit the bytes that follow; later bytes are ignored.
std::optional<TRoomChat> ParseRoomChat(std::span<const uint8_t> in) {
    return room_wire::Parse<TRoomChat>(ROOM_CMD_CHAT, room_wire::TDir::In, in);
}

std::string ComposeChatText(uint8_t kind, std::string_view fontName, std::string_view nick,
                            std::string_view message) {
    // Announcements, system lines and any other kind value skip the font and nick prefix entirely.
    if (kind != kChatLine && kind != kChatSpeaker) {
        return std::string(message);
    }
    std::string font(fontName);
    font += '|';
    std::string out;
    // The nick part goes first and has its own limit, so a long nick cannot eat into the font
    // part's 31 bytes.
    if (kind == kChatSpeaker) {
        std::string who(nick);
        who += '*';
        out = CutGbk(who, 41);
    }
    out += CutGbk(font, 31);
    // Only the prefixes are cut; the message itself is appended whole. For example, font "SimSun"
    // and message "hi" give "SimSun|hi" for kind 0.
    out += message;
    return out;
}

Z_ROOM_CODEC(RoomSpeakerAns, ROOM_CMD_SPEAKER_ANS, In)

// ---- Mics ----

Z_ROOM_CODEC(RoomGrabMic, ROOM_CMD_GRAB_MIC, Out)
Z_ROOM_CODEC(RoomGrabMicAns, ROOM_CMD_GRAB_MIC_ANS, In)
Z_ROOM_CODEC(RoomReleaseMic, ROOM_CMD_RELEASE_MIC, Out)
Z_ROOM_CODEC(RoomMicState, ROOM_CMD_MIC_STATE, In)
Z_ROOM_CODEC(RoomMicOrder, ROOM_CMD_MIC_ORDER, In)
Z_ROOM_CODEC(RoomRecvPrivateMicReq, ROOM_CMD_RECV_PRIVATE_MIC, Out)
Z_ROOM_CODEC(RoomRecvPrivateMic, ROOM_CMD_RECV_PRIVATE_MIC, In)
Z_ROOM_CODEC(RoomPrivateMicAnswerReq, ROOM_CMD_PRIVATE_MIC_ANSWER, Out)
Z_ROOM_CODEC(RoomPrivateMicAnswer, ROOM_CMD_PRIVATE_MIC_ANSWER, In)
Z_ROOM_CODEC(RoomDropPrivateMicReq, ROOM_CMD_DROP_PRIVATE_MIC, Out)
Z_ROOM_CODEC(RoomDropPrivateMic, ROOM_CMD_DROP_PRIVATE_MIC, In)
Z_ROOM_CODEC(RoomVideoChatRequest, ROOM_CMD_VIDEO_CHAT_REQUEST, In)
Z_ROOM_CODEC(RoomVideoChatAnswerReq, ROOM_CMD_VIDEO_CHAT_ANSWER, Out)
Z_ROOM_CODEC(RoomVideoChatAnswer, ROOM_CMD_VIDEO_CHAT_ANSWER, In)

// ---- Management ----

Z_ROOM_CODEC(RoomManage, ROOM_CMD_MANAGE, Out)
Z_ROOM_CODEC(RoomManageNotice, ROOM_CMD_MANAGE_NOTICE, In)
Z_ROOM_CODEC(RoomVolumeNotice, ROOM_CMD_VOLUME_NOTICE, In)
Z_ROOM_CODEC(RoomSetUserFlags, ROOM_CMD_SET_USER_FLAGS, Out)
Z_ROOM_CODEC(RoomAddManager, ROOM_CMD_ADD_MANAGER, Out)
Z_ROOM_CODEC(RoomRemoveManager, ROOM_CMD_REMOVE_MANAGER, Out)
Z_ROOM_CODEC(RoomAddManagerAns, ROOM_CMD_ADD_MANAGER_ANS, In)
Z_ROOM_CODEC(RoomRemoveManagerAns, ROOM_CMD_REMOVE_MANAGER_ANS, In)
Z_ROOM_CODEC(RoomGetManagers, ROOM_CMD_GET_MANAGERS, Out)
Z_ROOM_CODEC(RoomManagers, ROOM_CMD_MANAGERS, In)
Z_ROOM_CODEC(RoomGetPopularity, ROOM_CMD_GET_POPULARITY, Out)
Z_ROOM_CODEC(RoomPopularity, ROOM_CMD_POPULARITY, In)
Z_ROOM_CODEC(RoomLockRoom, ROOM_CMD_LOCK_ROOM, Out)
Z_ROOM_CODEC(RoomLockRoomAns, ROOM_CMD_LOCK_ROOM_ANS, In)
Z_ROOM_CODEC(RoomClearKicked, ROOM_CMD_CLEAR_KICKED, Out)
Z_ROOM_CODEC(RoomClearIpBans, ROOM_CMD_CLEAR_IP_BANS, Out)

// ---- Cheers and votes ----

Z_ROOM_CODEC(RoomAcclaim, ROOM_CMD_ACCLAIM, Out)
Z_ROOM_CODEC(RoomAcclaimAns, ROOM_CMD_ACCLAIM_ANS, In)
Z_ROOM_CODEC(RoomAcclaimNotice, ROOM_CMD_ACCLAIM_NOTICE, In)
Z_ROOM_CODEC(RoomVoteAns, ROOM_CMD_VOTE_ANS, In)
Z_ROOM_CODEC(RoomVoteNotice, ROOM_CMD_VOTE_NOTICE, In)

// ---- Gifts and exchanges ----

Z_ROOM_CODEC(RoomGiveGift, ROOM_CMD_GIVE_GIFT, Out)
Z_ROOM_CODEC(RoomGiveGiftAns, ROOM_CMD_GIVE_GIFT_ANS, In)
Z_ROOM_CODEC(RoomBigGiftNotice, ROOM_CMD_BIG_GIFT_NOTICE, In)
Z_ROOM_CODEC(RoomGiftNotice, ROOM_CMD_GIFT_NOTICE, In)
Z_ROOM_CODEC(RoomGiftReceived, ROOM_CMD_GIFT_RECEIVED, In)
Z_ROOM_CODEC(RoomGiftStat, ROOM_CMD_GIFT_STAT, In)
Z_ROOM_CODEC(RoomLuckyGift, ROOM_CMD_LUCKY_GIFT, In)
Z_ROOM_CODEC(RoomNoGiftMsg, ROOM_CMD_NO_GIFT_MSG, Out)
Z_ROOM_CODEC(RoomGetGiftBox, ROOM_CMD_GET_GIFT_BOX, Out)
Z_ROOM_CODEC(RoomGiftBox, ROOM_CMD_GIFT_BOX, In)
Z_ROOM_CODEC(RoomExchangeGifts, ROOM_CMD_EXCHANGE_GIFTS, Out)
Z_ROOM_CODEC(RoomExchangeGiftsAns, ROOM_CMD_EXCHANGE_GIFTS_ANS, In)
Z_ROOM_CODEC(RoomExchangePoints, ROOM_CMD_EXCHANGE_POINTS, Out)
Z_ROOM_CODEC(RoomExchangePointsAns, ROOM_CMD_EXCHANGE_POINTS_ANS, In)

// ---- Seals ----

Z_ROOM_CODEC(RoomGiveSeal, ROOM_CMD_GIVE_SEAL, Out)
Z_ROOM_CODEC(RoomCancelSeal, ROOM_CMD_CANCEL_SEAL, Out)
Z_ROOM_CODEC(RoomGiveSealAns, ROOM_CMD_GIVE_SEAL_ANS, In)
Z_ROOM_CODEC(RoomCancelSealAns, ROOM_CMD_CANCEL_SEAL_ANS, In)
Z_ROOM_CODEC(RoomSealNotice, ROOM_CMD_SEAL_NOTICE, In)
Z_ROOM_CODEC(RoomSealMine, ROOM_CMD_SEAL_MINE, In)

// ---- Dice ----

Z_ROOM_CODEC(RoomDice, ROOM_CMD_DICE, Out)
Z_ROOM_CODEC(RoomDiceResult, ROOM_CMD_DICE_RESULT, In)

uint32_t DrawDie(IRoomRandom& random) {
    // The clamp keeps the die in 1..6 whatever Next returns; a 0 becomes 1 and a 9 becomes 6.
    return std::clamp<uint32_t>(random.Next(1, 6), 1, 6);
}

// ---- Head pictures ----

Z_ROOM_CODEC(RoomHeadUpload, ROOM_CMD_HEAD_UPLOAD, Out)
Z_ROOM_CODEC(RoomGetHead, ROOM_CMD_GET_HEAD, Out)

// Written by hand: the builder pads a short list to the message's least length, and the parser
// reads only the entries that lie inside the message, whatever the count says.
namespace {
// The head is the command, 4 bytes and the uint32 count; each entry is a user id and 8 more bytes;
// the least length is one head plus one entry.
constexpr size_t kHeadListHead = 12;
constexpr size_t kHeadListEntry = 12;
constexpr size_t kHeadListMinLen = 24;
} // namespace

std::vector<uint8_t> BuildRoomHeadList(const TRoomHeadList& m) {
    TByteWriter w;
    w.U32(ROOM_CMD_HEAD_LIST);
    // Bytes 4..7 go out as zero.
    w.Zeros(4);
    w.U32(static_cast<uint32_t>(m.userIds.size()));
    for (uint32_t id : m.userIds) {
        w.U32(id);
        w.Zeros(kHeadListEntry - 4);
    }
    // An empty list gives 12 bytes, which are padded with 12 zeros to 24 while the count stays 0.
    if (w.Size() < kHeadListMinLen) {
        w.Zeros(kHeadListMinLen - w.Size());
    }
    return w.Take();
}

std::optional<TRoomHeadList> ParseRoomHeadList(std::span<const uint8_t> in) {
    if (!room_wire::Fits(ROOM_CMD_HEAD_LIST, room_wire::TDir::In, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    // Passes over the command and bytes 4..7 to reach the count.
    r.Skip(8);
    const uint32_t count = r.U32();
    // Counts only the whole entries after the head. A 40-byte message holds (40 - 12) / 12 = 2, so
    // a count of 5 reads 2 ids and a count of 0 reads none.
    const size_t present = (in.size() - kHeadListHead) / kHeadListEntry;
    TRoomHeadList m;
    m.userIds.resize(std::min<size_t>(count, present));
    for (uint32_t& id : m.userIds) {
        id = r.U32();
        r.Skip(kHeadListEntry - 4);
    }
    // A failed read anywhere drops the whole list rather than returning a partial one.
    if (!r.Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> BuildRoomHeadBlock(const TRoomHeadBlock& m) {
    return BuildMessage(ROOM_CMD_HEAD_BLOCK, m);
}
std::optional<TRoomHeadBlock> ParseRoomHeadBlock(std::span<const uint8_t> in) {
    auto m = room_wire::Parse<TRoomHeadBlock>(ROOM_CMD_HEAD_BLOCK, room_wire::TDir::In, in);
    // The piece head is decoded only when the item holds at least its fixed length. A shorter item
    // still yields the block, with piece left empty.
    if (m && m->item.size() >= FixedLength<TRoomHeadPieceHead>()) {
        TByteReader piece(m->item);
        m->piece = ReadFields<TRoomHeadPieceHead>(piece);
    }
    return m;
}
