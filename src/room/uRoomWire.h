/*
 * Gives every room protocol record and message a Fields template that hands its members, padding
 * and texts to a visitor in wire order. One list therefore drives both BuildMessage and
 * ParseMessage, and the order of the calls is the byte layout. Messages take records such as head,
 * info and own whole, as single visitor calls. The fixed records are tied to their kSize constants
 * by compile-time checks. Parsing goes through room_wire::Parse, which first asks Fits whether the
 * id and length match the direction's rule. Z_ROOM_CODEC stamps out the Build and Parse pair for
 * each message.
 */
#pragma once

#include "common/uFieldList.h"
#include "room/uRoomMessages.h"
#include "room/uRoomProtocol.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The wire layouts of the room protocol units, one field list per record and message, the bytes
// after the command id in wire order (offsets in uRoomProtocol.h and uRoomMessages.h count from
// the id). Shared by the two units, their length table and the connection's dispatcher (which
// reads what the table let through without looking it up again); not part of their interface.

// ---- Records ----

template <class V> constexpr void Fields(V& v, TRoomHead& m) {
    // Messages that embed this record as m.head get these three fields at their front, in this
    // order, so reordering them here moves bytes in every such message.
    v(m.ticket);
    v(m.userId);
    v(m.loginKey);
}

// Only the ticket, for messages whose head carries nothing else.
template <class V> constexpr void Fields(V& v, TRoomH8& m) {
    v(m.ticket);
}

template <class V> constexpr void Fields(V& v, TRoomInfo& m) {
    // The unused fields are still visited, so they keep the later fields at their offsets and a
    // build writes back whatever value they hold.
    v(m.roomId);
    v(m.ownerId);
    v(m.unused8);
    v(m.publicMicCount);
    v(m.maxUsers);
    v(m.msPerPoint);
    v(m.ownerSharePercent);
    v(m.advSwitches);
    v(m.unused21);
    v(m.districtId);
    v(m.unused23);
    // Each text field takes the fixed width given with it, and that width counts toward the size
    // checked against kSize below.
    v.Gbk(m.name, 30);
    v.Gbk(m.description, 100);
    v(m.minLevel);
    v(m.minPoints);
    v.Gbk(m.frontPicture, 100);
    v(m.videoBufferDelay);
    v(m.bitRateIndex);
    v(m.videoSizeIndex);
    v(m.frameRate);
    v.Gbk(m.password, 32);
    v(m.kickBarMs);
    v(m.grabIntervalMs);
    v(m.giftIntervalMs);
    v(m.autoMicMs);
    v(m.chatIntervalMs);
    v(m.switches);
    v(m.unused328);
    // The black list is the record's last field, after the unused328 spacer.
    v(m.blackList);
}

template <class V> constexpr void Fields(V& v, TRoomStateBlock& m) {
    // The mic state, room role and rights of one user, as one fixed block that login answers nest.
    v(m.micState);
    v(m.roomRole);
    v(m.newRights);
    v(m.rightsMarker);
    v(m.flags);
}

template <class V> constexpr void Fields(V& v, TRoomUserEntry& m) {
    // Every Pad here covers bytes that have no member; dropping or resizing one shifts every later
    // field and breaks the size check below.
    v(m.userId);
    v(m.group);
    v.Gbk(m.label, 30);
    v(m.rights);
    v.Pad(4);
    v(m.rank);
    v.Gbk(m.nick, 40);
    v.Gbk(m.sex, 4);
    v.Gbk(m.age, 4);
    v(m.locationHidden);
    v.Pad(3);
    v(m.coins);
    v.Pad(4);
    v(m.points);
    v(m.face);
    v(m.weekStar);
    // The widest gap in the entry, between weekStar and state; its 46 bytes are skipped when
    // parsing.
    v.Pad(46);
    v(m.state);
    v(m.sealId);
    v.Pad(4);
}

template <class V> constexpr void Fields(V& v, TRoomMicChannel& m) {
    v(m.relayIp);
    v(m.relayPort);
    v(m.streamId);
    v(m.key);
}

// These checks fail the build when a field list and its record's kSize constant disagree, so a
// change to a layout must change both.
static_assert(FixedLength<TRoomInfo>() == TRoomInfo::kSize);
static_assert(FixedLength<TRoomStateBlock>() == TRoomStateBlock::kSize);
static_assert(FixedLength<TRoomUserEntry>() == TRoomUserEntry::kSize);
static_assert(FixedLength<TRoomMicChannel>() == TRoomMicChannel::kSize);

// ---- Login, users and room state ----

// The device byte keeps the room's bit order: bit n under the mask 0x80 >> n (uRoomBits.h).
constexpr uint8_t DeviceBitMask(int bit) {
    // Bit 0 gives 0x80, bit 3 gives 0x10 and bit 7 gives 0x01; a bit of 8 or more shifts out to 0.
    return static_cast<uint8_t>(0x80 >> bit);
}

template <class V> constexpr void Fields(V& v, TRoomLogin& m) {
    // The login begins with ticket and userId itself, followed by fixed-width texts, rather than
    // with a head record.
    v(m.ticket);
    v(m.userId);
    v.Gbk(m.textA, 40);
    v.Gbk(m.passwordDigest, 32);
    v.Gbk(m.roomPassword, 32);
    v.Gbk(m.textB, 4);
    v(m.word);
    v(m.localIp);
    v(m.entryValue);
    v.Gbk(m.macText, 12);
    v.Gbk(m.machineId, 32);
    // Ten skipped bytes put the device byte at its offset, and nine more follow it before
    // serverIp.
    v.Pad(10);
    // The three booleans share one byte, each read and written under its own mask, so adding a
    // flag means choosing a mask not already used here.
    v.Flags({{m.audioPresent, DeviceBitMask(kLoginAudioPresent)},
             {m.videoPresent, DeviceBitMask(kLoginVideoPresent)},
             {m.linkFlag, DeviceBitMask(kLoginLinkFlag)}});
    v.Pad(9);
    v(m.serverIp);
}

template <class V> constexpr void Fields(V& v, TRoomLoginAns& m) {
    // The answer nests the room info, the user's own state block, the public slots and the live
    // mic after its own fields.
    v(m.unused4);
    v(m.userId);
    v(m.loginKey);
    v(m.result);
    v(m.previousLoginTime);
    v(m.previousLoginIp);
    v(m.ticket);
    v(m.unused33);
    v(m.info);
    v(m.own);
    v(m.publicSlots);
    v(m.liveMic);
}

template <class V> constexpr void Fields(V& v, TRoomKeepAliveAns& m) {
    // Of the keep-alive answer only the user id is kept; the four bytes on either side are
    // skipped.
    v.Pad(4);
    v(m.userId);
    v.Pad(4);
}

template <class V> constexpr void Fields(V& v, TRoomSecondServer& m) {
    v.Pad(4);
    v(m.port);
    v.Pad(2); // the rest of its 32-bit slot
}

template <class V> constexpr void Fields(V& v, TRoomUsersIn& m) {
    // After four skipped bytes the rest is one counted list of users.
    v.Pad(4);
    v.List16(m.users);
}

template <class V> constexpr void Fields(V& v, TRoomUserOut& m) {
    // The trailing skipped byte is part of the message's length.
    v.Pad(4);
    v(m.userId);
    v.Pad(1);
}

template <class V> constexpr void Fields(V& v, TRoomUserState& m) {
    v.Pad(4);
    v(m.userId);
    v(m.state);
}

template <class V> constexpr void Fields(V& v, TRoomSealChange& m) {
    v.Pad(4);
    v(m.userId);
    v(m.sealId);
}

template <class V> constexpr void Fields(V& v, TRoomEnterNotice& m) {
    v.Pad(4);
    v(m.levelPicture);
    v.Gbk(m.label, 30);
    v(m.userId);
    v.Pad(4);
    v.Gbk(m.nick, 40);
    v(m.roomId);
    v.Gbk(m.roomName, 34);
}

template <class V> constexpr void Fields(V& v, TRoomAccount& m) {
    v.Pad(4);
    v(m.userId);
    v(m.coins);
    v(m.points);
}

template <class V> constexpr void Fields(V& v, TRoomChangeUserInfo& m) {
    // The head comes first, then the current and new digests and the new profile texts, ending
    // with two flags.
    v(m.head);
    v.Gbk(m.currentDigest, 32);
    v.Gbk(m.newDigest, 32);
    v.Gbk(m.nick, 40);
    v.Gbk(m.sex, 4);
    v.Gbk(m.age, 4);
    v(m.locationVisible);
    v(m.hidden);
}

template <class V> constexpr void Fields(V& v, TRoomChangeUserInfoAns& m) {
    v.Pad(8);
    v(m.result);
}

template <class V> constexpr void Fields(V& v, TRoomRightsUpdate& m) {
    // Four fields with no head or skipped bytes in front.
    v(m.loses25);
    v(m.loses26);
    v(m.gains25);
    v(m.gains26);
}

template <class V> constexpr void Fields(V& v, TRoomSetRoomInfo& m) {
    v(m.head);
    v(m.info);
}

template <class V> constexpr void Fields(V& v, TRoomSetRoomInfoAns& m) {
    v.Pad(4);
    v(m.result);
}

template <class V> constexpr void Fields(V& v, TRoomRoomInfo& m) {
    // The id of whoever changed the room comes before the full room info record.
    v.Pad(4);
    v(m.changerId);
    v(m.info);
}

template <class V> constexpr void Fields(V& v, TRoomPermissionTable& m) {
    v.Pad(4);
    v.Bytes16(m.text); // ASCII, kept as it came
}

template <class V> constexpr void Fields(V& v, TRoomGiftBanner& m) {
    // Messages made of a single text, with nothing before it.
    v.Text32(m.text);
}

template <class V> constexpr void Fields(V& v, TRoomAnnouncement& m) {
    v.Text32(m.text);
}

template <class V> constexpr void Fields(V& v, TRoomSetSalutatory& m) {
    v(m.head);
    v.Text32(m.text);
}

template <class V> constexpr void Fields(V& v, TRoomGetUserIp& m) {
    v(m.head);
    v(m.userId);
}

template <class V> constexpr void Fields(V& v, TRoomUserIp& m) {
    v.Pad(4);
    v(m.valueA);
    v(m.ip);
}

template <class V> constexpr void Fields(V& v, TRoomHallLocate& m) {
    v(m.ticket);
    v(m.valueA);
    v(m.ip);
}

template <class V> constexpr void Fields(V& v, TRoomHallLocateAns& m) {
    v.Pad(4);
    v(m.userId);
    v.Gbk(m.location, 80);
}

// ---- Chat and mics ----

template <class V> constexpr void Fields(V& v, TRoomChat& m) {
    // The chat spells out ticket, sender and login key itself because kind, font size, colour and
    // style sit between the ticket and the sender.
    v(m.ticket);
    v(m.kind);
    v(m.fontSize);
    v(m.colour);
    v(m.style);
    v(m.senderId);
    v(m.loginKey);
    v(m.target);
    v(m.publicFlag);
    v(m.extra);
    v.Text32(m.text);
}

template <class V> constexpr void Fields(V& v, TRoomSpeakerAns& m) {
    v.Pad(8);
    v(m.result);
    v(m.coins);
}

template <class V> constexpr void Fields(V& v, TRoomGrabMic& m) {
    v(m.head);
    v(m.kind);
}

template <class V> constexpr void Fields(V& v, TRoomGrabMicAns& m) {
    // Only the report byte is kept, between five and seven skipped bytes.
    v.Pad(5);
    v(m.report);
    v.Pad(7);
}

template <class V> constexpr void Fields(V& v, TRoomMicState& m) {
    // The relay fields and the on switch are separated by four skipped bytes, and the slot index
    // closes the message.
    v.Pad(4);
    v(m.roomValue);
    v(m.relayIp);
    v(m.relayPort);
    v(m.streamId);
    v.Pad(4);
    v(m.on);
    v(m.key);
    v(m.slotIndex);
}

template <class V> constexpr void Fields(V& v, TRoomMicOrderEntry& m) {
    v(m.userId);
    v(m.slotIndex);
}

template <class V> constexpr void Fields(V& v, TRoomMicOrder& m) {
    v.Pad(4);
    // Count8 handles the entry count at its own place, but the entries come only after the live
    // holder's fields, so the count is kept here and handed to Items at the end; the two calls
    // must stay in this order.
    const TFieldCount entries = v.Count8(m.entries);
    v(m.liveMic);
    v(m.liveHolder);
    v.Gbk(m.liveHolderNick, 40);
    v(m.livePanelValue);
    v(m.liveHolderLevel);
    v.Items(m.entries, entries);
}

template <class V> constexpr void Fields(V& v, TRoomRecvPrivateMicReq& m) {
    v(m.head);
    v(m.owner);
}

template <class V> constexpr void Fields(V& v, TRoomRecvPrivateMic& m) {
    v.Pad(4);
    v(m.asker);
    v.Pad(4);
    v(m.owner);
}

// Bytes 21..34 of the client's answers are the relay fields the server fills in.
template <class V> constexpr void Fields(V& v, TRoomPrivateMicAnswerReq& m) {
    v(m.head);
    v(m.asker);
    v(m.allow);
    v.Pad(14);
}

template <class V> constexpr void Fields(V& v, TRoomVideoChatAnswerReq& m) {
    // The same fourteen trailing relay bytes as the private mic answer above.
    v(m.head);
    v(m.asker);
    v(m.answer);
    v.Pad(14);
}

template <class V> constexpr void Fields(V& v, TRoomMediaAnswer& m) {
    // The relay ip, port, stream and key come after the answer byte, as in the mic state.
    v.Pad(4);
    v(m.from);
    v.Pad(8);
    v(m.answer);
    v(m.relayIp);
    v(m.relayPort);
    v(m.streamId);
    v(m.key);
}

template <class V> constexpr void Fields(V& v, TRoomDropPrivateMicReq& m) {
    v(m.head);
    v(m.other);
    v(m.code);
}

template <class V> constexpr void Fields(V& v, TRoomDropPrivateMic& m) {
    v.Pad(4);
    v(m.other);
    v.Pad(4);
    v(m.target);
    v(m.code);
}

template <class V> constexpr void Fields(V& v, TRoomVideoChatRequest& m) {
    v.Pad(4);
    v(m.asker);
    v.Pad(8);
}

// ---- Management ----

template <class V> constexpr void Fields(V& v, TRoomManage& m) {
    // The management request carries ticket, sub-command, actor and login key itself, and ends
    // with four skipped bytes.
    v(m.ticket);
    v(m.sub);
    v(m.actor);
    v(m.loginKey);
    v(m.target);
    v(m.value);
    v.Pad(4);
}

template <class V> constexpr void Fields(V& v, TRoomManageNotice& m) {
    v.Pad(4);
    v(m.sub);
    v(m.actor);
    v(m.target);
    v(m.value);
    v.Pad(5);
}

template <class V> constexpr void Fields(V& v, TRoomVolumeNotice& m) {
    v.Pad(4);
    v(m.manager);
    v(m.status);
    v(m.change);
    v.Pad(4);
}

template <class V> constexpr void Fields(V& v, TRoomSetUserFlags& m) {
    v(m.head);
    v(m.target);
    v(m.flags);
}

template <class V> constexpr void Fields(V& v, TRoomManagerChange& m) {
    // The list, own id and login key follow the ticket, with the user changed last.
    v(m.ticket);
    v(m.list);
    v(m.ownId);
    v(m.loginKey);
    v(m.user);
}

template <class V> constexpr void Fields(V& v, TRoomManagerChangeAns& m) {
    v.Pad(4);
    v(m.list);
    v(m.user);
}

template <class V> constexpr void Fields(V& v, TRoomGetManagers& m) {
    v(m.ticket);
    v(m.list);
    v(m.ownId);
    v(m.loginKey);
}

template <class V> constexpr void Fields(V& v, TRoomManagerEntry& m) {
    v(m.userId);
    v.Pad(1);
    v.Gbk(m.nick, 40);
}

template <class V> constexpr void Fields(V& v, TRoomManagers& m) {
    // The list kind comes before a counted list of manager entries.
    v.Pad(4);
    v(m.list);
    v.List8(m.entries);
}

template <class V> constexpr void Fields(V& v, TRoomPopularityEntry& m) {
    v(m.roomId);
    v(m.index);
}

template <class V> constexpr void Fields(V& v, TRoomPopularity& m) {
    v.Pad(4);
    v.List8(m.entries);
}

template <class V> constexpr void Fields(V& v, TRoomLockRoom& m) {
    v(m.head);
    v(m.lock);
}

template <class V> constexpr void Fields(V& v, TRoomLockRoomAns& m) {
    // Eight skipped bytes, then a single locked byte.
    v.Pad(8);
    v(m.locked);
}

// ---- Cheers and votes ----

template <class V> constexpr void Fields(V& v, TRoomAcclaim& m) {
    v(m.head);
    v(m.target);
}

template <class V> constexpr void Fields(V& v, TRoomAcclaimAns& m) {
    // Twelve bytes are skipped before the result and the coins.
    v.Pad(12);
    v(m.result);
    v(m.coins);
}

template <class V> constexpr void Fields(V& v, TRoomAcclaimNotice& m) {
    v.Pad(4);
    v(m.cheering);
    v(m.cheered);
}

template <class V> constexpr void Fields(V& v, TRoomVoteAns& m) {
    v.Pad(8);
    v(m.host);
    v(m.votesLeft);
    v(m.result);
}

template <class V> constexpr void Fields(V& v, TRoomVoteNotice& m) {
    v.Pad(4);
    v(m.voter);
    v(m.host);
    v(m.total);
}

// ---- Gifts and exchanges ----

template <class V> constexpr void Fields(V& v, TRoomGiveGift& m) {
    v(m.head);
    v(m.receiver);
    v(m.kind);
    v(m.giftId);
    v(m.count);
    v.Gbk(m.greeting, 40);
}

template <class V> constexpr void Fields(V& v, TRoomGiveGiftAns& m) {
    v.Pad(4);
    v(m.giver);
    v(m.receiver);
    v(m.giftId);
    v(m.count);
    v(m.coins);
    v(m.result);
}

template <class V> constexpr void Fields(V& v, TRoomBigGiftNotice& m) {
    v.Pad(4);
    v(m.giver);
    v(m.receiver);
    v(m.giftId);
    v(m.count);
}

template <class V> constexpr void Fields(V& v, TRoomGiftNotice& m) {
    // Unlike most notices this one has no leading skipped bytes, only one after the count.
    v(m.giver);
    v(m.receiver);
    v(m.giftId);
    v(m.count);
    v.Pad(1);
}

template <class V> constexpr void Fields(V& v, TRoomGiftReceived& m) {
    // Only the giver, gift id and count are taken; the 39 and 45 skipped bytes are laid out around
    // them.
    v.Pad(39);
    v(m.giver);
    v.Pad(45);
    v(m.giftId);
    v(m.count);
}

template <class V> constexpr void Fields(V& v, TRoomGiftStat& m) {
    v.Pad(4);
    v(m.giver);
    v(m.giftId);
    v(m.count);
}

template <class V> constexpr void Fields(V& v, TRoomLuckyGift& m) {
    v.Pad(4);
    v(m.winner);
    v.Pad(4);
    v(m.giftId);
    v(m.multiple);
}

template <class V> constexpr void Fields(V& v, TRoomNoGiftMsg& m) {
    // Ticket, switch and own id, with no head.
    v(m.ticket);
    v(m.on);
    v(m.ownId);
}

template <class V> constexpr void Fields(V& v, TRoomGiftBoxEntry& m) {
    v(m.giftId);
    v(m.count);
}

template <class V> constexpr void Fields(V& v, TRoomGiftBox& m) {
    // A counted list of gift id and count pairs right after the ticket.
    v(m.ticket);
    v.List16(m.entries);
}

template <class V> constexpr void Fields(V& v, TRoomExchangeGiftsAns& m) {
    v.Pad(8);
    v(m.coinsGained);
    v(m.coinsNow);
    v(m.done);
}

template <class V> constexpr void Fields(V& v, TRoomExchangePoints& m) {
    v(m.head);
    v(m.points);
}

template <class V> constexpr void Fields(V& v, TRoomExchangePointsAns& m) {
    v.Pad(8);
    v(m.pointsExchanged);
    v(m.coinsGained);
    v(m.coinsNow);
    v(m.pointsNow);
    v(m.done);
}

// ---- Seals and dice ----

template <class V> constexpr void Fields(V& v, TRoomSealAction& m) {
    v(m.head);
    v(m.target);
    v(m.value);
    v(m.sealId);
}

template <class V> constexpr void Fields(V& v, TRoomGiveSealAns& m) {
    v.Pad(4);
    v(m.giver);
    v.Pad(12);
    v(m.coins);
    v(m.result);
}

template <class V> constexpr void Fields(V& v, TRoomCancelSealAns& m) {
    v.Pad(4);
    v(m.remover);
    v.Pad(4);
    v(m.sealId);
    v.Pad(4);
    v(m.coins);
    v(m.result);
}

template <class V> constexpr void Fields(V& v, TRoomSealNotice& m) {
    // The putter, sealed user and seal id, with no head or skipped bytes.
    v(m.putter);
    v(m.sealed);
    v(m.sealId);
}

template <class V> constexpr void Fields(V& v, TRoomSealMine& m) {
    v(m.putter);
    v.Pad(4);
    v(m.sealId);
}

template <class V> constexpr void Fields(V& v, TRoomDice& m) {
    v(m.ticket);
    v(m.ownId);
    v(m.die1);
    v(m.die2);
}

template <class V> constexpr void Fields(V& v, TRoomDiceResult& m) {
    v.Pad(4);
    v(m.userId);
    v(m.die1);
    v(m.die2);
}

// ---- Head pictures ----

template <class V> constexpr void Fields(V& v, TRoomHeadUpload& m) {
    // The upload's bytes follow the entry ticket as the list's final step.
    v(m.entryTicket);
    v.Rest(m.bytes);
}

template <class V> constexpr void Fields(V& v, TRoomGetHead& m) {
    v(m.entryTicket);
    v(m.userId);
    v(m.ownId);
}

template <class V> constexpr void Fields(V& v, TRoomHeadPieceHead& m) {
    v(m.taskId);
    v(m.userId);
    v(m.totalLength);
    v(m.offset);
    v(m.pieceLength);
}

// The item's piece head is read from the item after the parse (TRoomHeadBlock::piece).
template <class V> constexpr void Fields(V& v, TRoomHeadBlock& m) {
    v.Pad(8);
    v(m.headValue1);
    v(m.headValue2);
    v(m.headKind);
    // The item is taken as the list's last step, after eight skipped bytes and three head values.
    v.Rest(m.item);
}

// ---- Codecs ----

namespace room_wire {

// Chooses which of an id's two length rules Fits checks.
enum class TDir { In, Out };

// True when the message carries `id` and its length fits that id's rule in direction `dir`.
bool Fits(uint32_t id, TDir dir, std::span<const uint8_t> in);

template <class T> std::optional<T> Parse(uint32_t id, TDir dir, std::span<const uint8_t> in) {
    // A message whose id or length does not match the rule yields nullopt before ParseMessage
    // reads any field.
    if (!Fits(id, dir, in)) {
        return std::nullopt;
    }
    return ParseMessage<T>(in);
}

} // namespace room_wire

// BuildRoomX and ParseRoomX of a message whose struct is TRoomX and whose layout is that struct's
// field list. `DIR` is the direction whose length rule the parser checks: In for what the server
// sends, Out for what the client sends.
#define Z_ROOM_CODEC(NAME, ID, DIR)                                                                \
    std::vector<uint8_t> Build##NAME(const T##NAME& m) {                                           \
        return BuildMessage(ID, m);                                                                \
    }                                                                                              \
    std::optional<T##NAME> Parse##NAME(std::span<const uint8_t> in) {                              \
        return room_wire::Parse<T##NAME>(ID, room_wire::TDir::DIR, in);                            \
    }
