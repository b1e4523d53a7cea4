#pragma once

#include "room/uRoomProtocol.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The room messages for chat, mics, management, cheers, votes, gifts, seals, exchanges, dice
// and head pictures. Framing, heads and records are those of uRoomProtocol. Where the client
// sends an id with another layout than the server, the client's struct ends in "Req".

// ---- Chat and loudspeaker ----

// Chat kinds (TRoomChat::kind).
constexpr uint8_t kChatLine = 0;         // text: font name, "|", the message
constexpr uint8_t kChatAnnouncement = 1; // temporary announcement, target forced to 0
constexpr uint8_t kChatSystem = 2;       // needs right 1
constexpr uint8_t kChatSpeaker = 3;      // text: own nick, "*", font name, "|", the message

// ROOM_CMD_CHAT: 33 + length bytes sent (plain), at least 33 received.
struct TRoomChat {
    uint32_t ticket = 0;    // 4
    uint8_t kind = 0;       // 8
    uint8_t fontSize = 0;   // 9: the sender's font record, copied unchanged
    uint32_t colour = 0;    // 10
    uint8_t style = 0;      // 14
    uint32_t senderId = 0;  // 15: own id when sent
    uint32_t loginKey = 0;  // 19
    uint32_t target = 0;    // 23: 0 = everybody; kind 3: repeat count
    uint8_t publicFlag = 0; // 27: 1 public, 0 whisper; kind 1: 1; kind 3: large loudspeaker
    uint8_t extra = 0;      // 28: 0; kind 3: background index
    std::string text;       // 29: uint32 length of the GBK bytes; 33: the text, UTF-8 here

    friend bool operator==(const TRoomChat&, const TRoomChat&) = default;
};
// A kind 1 line is always built with target 0 and the public flag 1.
[[nodiscard]] std::vector<uint8_t> BuildRoomChat(const TRoomChat& m);
// Received lines: the length at 29 must fit the bytes that follow; later bytes are ignored.
[[nodiscard]] std::optional<TRoomChat> ParseRoomChat(std::span<const uint8_t> in);
// The text a sender puts in a line: kinds 0 and 3 start with the font name and "|" (cut to 31
// GBK bytes in all), kind 3 further with the nick and "*" (cut to 41); the other kinds carry the
// message unchanged.
[[nodiscard]] std::string ComposeChatText(uint8_t kind, std::string_view fontName,
                                          std::string_view nick, std::string_view message);

// ROOM_CMD_SPEAKER_ANS, 21 bytes.
struct TRoomSpeakerAns {
    uint8_t result = 0; // 12: 0 sent, 1 not enough coins, 2 forbidden in the room, 3 user forbidden
    int64_t coins = 0;  // 13: own coins (results 0 and 1)

    friend bool operator==(const TRoomSpeakerAns&, const TRoomSpeakerAns&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomSpeakerAns(const TRoomSpeakerAns& m);
[[nodiscard]] std::optional<TRoomSpeakerAns> ParseRoomSpeakerAns(std::span<const uint8_t> in);

// ---- Mics ----

// ROOM_CMD_GRAB_MIC, 17 bytes, reliable.
struct TRoomGrabMic {
    TRoomHead head;
    uint8_t kind = 0; // 16: kMicPublic .. kMicPrivateConfirm

    friend bool operator==(const TRoomGrabMic&, const TRoomGrabMic&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomGrabMic(const TRoomGrabMic& m);
[[nodiscard]] std::optional<TRoomGrabMic> ParseRoomGrabMic(std::span<const uint8_t> in);

// ROOM_CMD_GRAB_MIC_ANS, 17 bytes.
struct TRoomGrabMicAns {
    uint8_t report = 0; // 9: non-zero = reported to the room window

    friend bool operator==(const TRoomGrabMicAns&, const TRoomGrabMicAns&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomGrabMicAns(const TRoomGrabMicAns& m);
[[nodiscard]] std::optional<TRoomGrabMicAns> ParseRoomGrabMicAns(std::span<const uint8_t> in);

// ROOM_CMD_RELEASE_MIC, 16 bytes, reliable: H16 only.
using TRoomReleaseMic = TRoomHead;
[[nodiscard]] std::vector<uint8_t> BuildRoomReleaseMic(const TRoomReleaseMic& m);
[[nodiscard]] std::optional<TRoomReleaseMic> ParseRoomReleaseMic(std::span<const uint8_t> in);

// ROOM_CMD_MIC_STATE, 30 bytes.
struct TRoomMicState {
    uint32_t roomValue = 0; // 8: for the send panel
    uint32_t relayIp = 0;   // 12
    uint16_t relayPort = 0; // 16
    uint16_t streamId = 0;  // 18
    uint8_t on = 0;         // 24: 1 the own mic was granted, 0 it ended
    uint32_t key = 0;       // 25
    uint8_t slotIndex = 0;  // 29: public slot (kind 1)

    friend bool operator==(const TRoomMicState&, const TRoomMicState&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomMicState(const TRoomMicState& m);
[[nodiscard]] std::optional<TRoomMicState> ParseRoomMicState(std::span<const uint8_t> in);

// ROOM_CMD_MIC_ORDER, 76 + 8 n bytes.
struct TRoomMicOrderEntry {
    uint32_t userId = 0;
    int32_t slotIndex = -1; // public slot, -1 = waiting in the queue

    friend bool operator==(const TRoomMicOrderEntry&, const TRoomMicOrderEntry&) = default;
};
struct TRoomMicOrder {
    TRoomMicChannel liveMic;                 // 9
    uint32_t liveHolder = 0;                 // 23: 0 = none
    std::string liveHolderNick;              // 27: s[40]
    int32_t livePanelValue = 0;              // 68
    int32_t liveHolderLevel = 0;             // 72: level picture index
    std::vector<TRoomMicOrderEntry> entries; // count: uint8 at 8; from 76

    friend bool operator==(const TRoomMicOrder&, const TRoomMicOrder&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomMicOrder(const TRoomMicOrder& m);
[[nodiscard]] std::optional<TRoomMicOrder> ParseRoomMicOrder(std::span<const uint8_t> in);

// ROOM_CMD_RECV_PRIVATE_MIC sent, 20 bytes, reliable: ask to receive a private mic.
struct TRoomRecvPrivateMicReq {
    TRoomHead head;
    uint32_t owner = 0; // 16

    friend bool operator==(const TRoomRecvPrivateMicReq&, const TRoomRecvPrivateMicReq&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomRecvPrivateMicReq(const TRoomRecvPrivateMicReq& m);
[[nodiscard]] std::optional<TRoomRecvPrivateMicReq>
ParseRoomRecvPrivateMicReq(std::span<const uint8_t> in);

// ROOM_CMD_RECV_PRIVATE_MIC received, 20 bytes.
struct TRoomRecvPrivateMic {
    uint32_t asker = 0; // 8
    uint32_t owner = 0; // 16: handled only when it is the own id

    friend bool operator==(const TRoomRecvPrivateMic&, const TRoomRecvPrivateMic&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomRecvPrivateMic(const TRoomRecvPrivateMic& m);
[[nodiscard]] std::optional<TRoomRecvPrivateMic>
ParseRoomRecvPrivateMic(std::span<const uint8_t> in);

// ROOM_CMD_PRIVATE_MIC_ANSWER sent, 35 bytes, reliable; bytes 21..34 are zero (the server fills
// the relay fields when it forwards the answer).
struct TRoomPrivateMicAnswerReq {
    TRoomHead head;
    uint32_t asker = 0; // 16
    uint8_t allow = 0;  // 20: 1 = allowed

    friend bool operator==(const TRoomPrivateMicAnswerReq&,
                           const TRoomPrivateMicAnswerReq&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomPrivateMicAnswerReq(const TRoomPrivateMicAnswerReq& m);
[[nodiscard]] std::optional<TRoomPrivateMicAnswerReq>
ParseRoomPrivateMicAnswerReq(std::span<const uint8_t> in);

// ROOM_CMD_PRIVATE_MIC_ANSWER and ROOM_CMD_VIDEO_CHAT_ANSWER received, 35 bytes.
struct TRoomMediaAnswer {
    uint32_t from = 0;      // 8: owner of the private mic / user who answered
    uint8_t answer = 0;     // 20: non-zero = allowed / accepted
    uint32_t relayIp = 0;   // 21
    uint16_t relayPort = 0; // 25
    uint32_t streamId = 0;  // 27
    uint32_t key = 0;       // 31: give MediaChannelKey(key, ticket) to the panels

    friend bool operator==(const TRoomMediaAnswer&, const TRoomMediaAnswer&) = default;
};
using TRoomPrivateMicAnswer = TRoomMediaAnswer;
[[nodiscard]] std::vector<uint8_t> BuildRoomPrivateMicAnswer(const TRoomPrivateMicAnswer& m);
[[nodiscard]] std::optional<TRoomPrivateMicAnswer>
ParseRoomPrivateMicAnswer(std::span<const uint8_t> in);

// Codes of ROOM_CMD_DROP_PRIVATE_MIC.
constexpr uint8_t kPrivateMicStarted = 0;
constexpr uint8_t kPrivateMicStopped = 1;
constexpr uint8_t kPrivateMicDisconnect = 2;

// ROOM_CMD_DROP_PRIVATE_MIC sent, 21 bytes, reliable.
struct TRoomDropPrivateMicReq {
    TRoomHead head;
    uint32_t other = 0; // 16
    uint8_t code = 0;   // 20

    friend bool operator==(const TRoomDropPrivateMicReq&, const TRoomDropPrivateMicReq&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomDropPrivateMicReq(const TRoomDropPrivateMicReq& m);
[[nodiscard]] std::optional<TRoomDropPrivateMicReq>
ParseRoomDropPrivateMicReq(std::span<const uint8_t> in);

// ROOM_CMD_DROP_PRIVATE_MIC received, 21 bytes.
struct TRoomDropPrivateMic {
    uint32_t other = 0;  // 8
    uint32_t target = 0; // 16: must be the own id
    uint8_t code = 0;    // 20

    friend bool operator==(const TRoomDropPrivateMic&, const TRoomDropPrivateMic&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomDropPrivateMic(const TRoomDropPrivateMic& m);
[[nodiscard]] std::optional<TRoomDropPrivateMic>
ParseRoomDropPrivateMic(std::span<const uint8_t> in);

// ROOM_CMD_VIDEO_CHAT_REQUEST, 20 bytes.
struct TRoomVideoChatRequest {
    uint32_t asker = 0; // 8

    friend bool operator==(const TRoomVideoChatRequest&, const TRoomVideoChatRequest&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomVideoChatRequest(const TRoomVideoChatRequest& m);
[[nodiscard]] std::optional<TRoomVideoChatRequest>
ParseRoomVideoChatRequest(std::span<const uint8_t> in);

// ROOM_CMD_VIDEO_CHAT_ANSWER sent, 35 bytes, reliable; bytes 21..34 are zero.
struct TRoomVideoChatAnswerReq {
    TRoomHead head;
    uint32_t asker = 0; // 16
    uint8_t answer = 0; // 20

    friend bool operator==(const TRoomVideoChatAnswerReq&,
                           const TRoomVideoChatAnswerReq&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomVideoChatAnswerReq(const TRoomVideoChatAnswerReq& m);
[[nodiscard]] std::optional<TRoomVideoChatAnswerReq>
ParseRoomVideoChatAnswerReq(std::span<const uint8_t> in);

// ROOM_CMD_VIDEO_CHAT_ANSWER received, 35 bytes.
using TRoomVideoChatAnswer = TRoomMediaAnswer;
[[nodiscard]] std::vector<uint8_t> BuildRoomVideoChatAnswer(const TRoomVideoChatAnswer& m);
[[nodiscard]] std::optional<TRoomVideoChatAnswer>
ParseRoomVideoChatAnswer(std::span<const uint8_t> in);

// ---- Management ----

// Sub-commands of ROOM_CMD_MANAGE and ROOM_CMD_MANAGE_NOTICE.
constexpr uint8_t kManageKick =
    0; // value 0 kick, 1 and bar, 2 and bar the IP, 3 and bar the machine
constexpr uint8_t kManageSetTempManager = 1;
constexpr uint8_t kManageEndTempManager = 2;
constexpr uint8_t kManageCancelMic = 3;
constexpr uint8_t kManagePrepareMic = 4;
constexpr uint8_t kManageAddToMicOrder = 5;
constexpr uint8_t kManageAddMicTime = 6; // value: milliseconds
constexpr uint8_t kManageForbidSpeaker = 7;
constexpr int32_t kAddMicTimeMs = 180000;

// ROOM_CMD_MANAGE, 29 bytes, reliable.
struct TRoomManage {
    uint32_t ticket = 0;   // 4
    uint8_t sub = 0;       // 8
    uint32_t actor = 0;    // 9: own id
    uint32_t loginKey = 0; // 13
    uint32_t target = 0;   // 17
    int32_t value = 0;     // 21; 25 int32 0

    friend bool operator==(const TRoomManage&, const TRoomManage&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomManage(const TRoomManage& m);
[[nodiscard]] std::optional<TRoomManage> ParseRoomManage(std::span<const uint8_t> in);

// ROOM_CMD_MANAGE_NOTICE, 26 bytes.
struct TRoomManageNotice {
    uint8_t sub = 0;     // 8
    uint32_t actor = 0;  // 9
    uint32_t target = 0; // 13
    int32_t value = 0;   // 17

    friend bool operator==(const TRoomManageNotice&, const TRoomManageNotice&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomManageNotice(const TRoomManageNotice& m);
[[nodiscard]] std::optional<TRoomManageNotice> ParseRoomManageNotice(std::span<const uint8_t> in);

// ROOM_CMD_VOLUME_NOTICE, 21 bytes.
struct TRoomVolumeNotice {
    uint32_t manager = 0; // 8
    uint8_t status = 0;   // 12: 0 = applied
    int32_t change = 0;   // 13: change of the own microphone volume

    friend bool operator==(const TRoomVolumeNotice&, const TRoomVolumeNotice&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomVolumeNotice(const TRoomVolumeNotice& m);
[[nodiscard]] std::optional<TRoomVolumeNotice> ParseRoomVolumeNotice(std::span<const uint8_t> in);

// ROOM_CMD_SET_USER_FLAGS, 30 bytes, reliable.
struct TRoomSetUserFlags {
    TRoomHead head;
    uint32_t target = 0;             // 16
    std::array<uint8_t, 10> flags{}; // 20: the target's flag bytes as they should become

    friend bool operator==(const TRoomSetUserFlags&, const TRoomSetUserFlags&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomSetUserFlags(const TRoomSetUserFlags& m);
[[nodiscard]] std::optional<TRoomSetUserFlags> ParseRoomSetUserFlags(std::span<const uint8_t> in);

// Manager lists.
constexpr uint8_t kListManagers = 1;
constexpr uint8_t kListViceOwners = 2;

// ROOM_CMD_ADD_MANAGER and ROOM_CMD_REMOVE_MANAGER, 21 bytes, reliable.
struct TRoomManagerChange {
    uint32_t ticket = 0;   // 4
    uint8_t list = 0;      // 8
    uint32_t ownId = 0;    // 9
    uint32_t loginKey = 0; // 13
    uint32_t user = 0;     // 17: removing 0 clears the whole list

    friend bool operator==(const TRoomManagerChange&, const TRoomManagerChange&) = default;
};
using TRoomAddManager = TRoomManagerChange;
[[nodiscard]] std::vector<uint8_t> BuildRoomAddManager(const TRoomAddManager& m);
[[nodiscard]] std::optional<TRoomAddManager> ParseRoomAddManager(std::span<const uint8_t> in);
using TRoomRemoveManager = TRoomManagerChange;
[[nodiscard]] std::vector<uint8_t> BuildRoomRemoveManager(const TRoomRemoveManager& m);
[[nodiscard]] std::optional<TRoomRemoveManager> ParseRoomRemoveManager(std::span<const uint8_t> in);

// ROOM_CMD_ADD_MANAGER_ANS and ROOM_CMD_REMOVE_MANAGER_ANS, 13 bytes.
struct TRoomManagerChangeAns {
    uint8_t list = 0;  // 8
    uint32_t user = 0; // 9: removed: 0 = list cleared

    friend bool operator==(const TRoomManagerChangeAns&, const TRoomManagerChangeAns&) = default;
};
using TRoomAddManagerAns = TRoomManagerChangeAns;
[[nodiscard]] std::vector<uint8_t> BuildRoomAddManagerAns(const TRoomAddManagerAns& m);
[[nodiscard]] std::optional<TRoomAddManagerAns> ParseRoomAddManagerAns(std::span<const uint8_t> in);
using TRoomRemoveManagerAns = TRoomManagerChangeAns;
[[nodiscard]] std::vector<uint8_t> BuildRoomRemoveManagerAns(const TRoomRemoveManagerAns& m);
[[nodiscard]] std::optional<TRoomRemoveManagerAns>
ParseRoomRemoveManagerAns(std::span<const uint8_t> in);

// ROOM_CMD_GET_MANAGERS, 17 bytes, reliable.
struct TRoomGetManagers {
    uint32_t ticket = 0;   // 4
    uint8_t list = 0;      // 8
    uint32_t ownId = 0;    // 9
    uint32_t loginKey = 0; // 13

    friend bool operator==(const TRoomGetManagers&, const TRoomGetManagers&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomGetManagers(const TRoomGetManagers& m);
[[nodiscard]] std::optional<TRoomGetManagers> ParseRoomGetManagers(std::span<const uint8_t> in);

// ROOM_CMD_MANAGERS, 10 + 46 n bytes.
struct TRoomManagerEntry {
    uint32_t userId = 0;
    std::string nick; // s[40] after one byte that is not read

    friend bool operator==(const TRoomManagerEntry&, const TRoomManagerEntry&) = default;
};
struct TRoomManagers {
    uint8_t list = 0;                       // 8
    std::vector<TRoomManagerEntry> entries; // count: uint8 at 9; from 10

    friend bool operator==(const TRoomManagers&, const TRoomManagers&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomManagers(const TRoomManagers& m);
[[nodiscard]] std::optional<TRoomManagers> ParseRoomManagers(std::span<const uint8_t> in);

// ROOM_CMD_GET_POPULARITY, 16 bytes, reliable: H16 only.
using TRoomGetPopularity = TRoomHead;
[[nodiscard]] std::vector<uint8_t> BuildRoomGetPopularity(const TRoomGetPopularity& m);
[[nodiscard]] std::optional<TRoomGetPopularity> ParseRoomGetPopularity(std::span<const uint8_t> in);

// ROOM_CMD_POPULARITY, 9 + 8 n bytes.
struct TRoomPopularityEntry {
    uint32_t roomId = 0;
    int32_t index = 0;

    friend bool operator==(const TRoomPopularityEntry&, const TRoomPopularityEntry&) = default;
};
struct TRoomPopularity {
    std::vector<TRoomPopularityEntry> entries; // count: uint8 at 8; from 9

    friend bool operator==(const TRoomPopularity&, const TRoomPopularity&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomPopularity(const TRoomPopularity& m);
[[nodiscard]] std::optional<TRoomPopularity> ParseRoomPopularity(std::span<const uint8_t> in);

// ROOM_CMD_LOCK_ROOM, 17 bytes, reliable.
struct TRoomLockRoom {
    TRoomHead head;
    uint8_t lock = 0; // 16: 1 lock, 0 unlock

    friend bool operator==(const TRoomLockRoom&, const TRoomLockRoom&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomLockRoom(const TRoomLockRoom& m);
[[nodiscard]] std::optional<TRoomLockRoom> ParseRoomLockRoom(std::span<const uint8_t> in);

// ROOM_CMD_LOCK_ROOM_ANS, 13 bytes.
struct TRoomLockRoomAns {
    uint8_t locked = 0; // 12: non-zero = locked

    friend bool operator==(const TRoomLockRoomAns&, const TRoomLockRoomAns&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomLockRoomAns(const TRoomLockRoomAns& m);
[[nodiscard]] std::optional<TRoomLockRoomAns> ParseRoomLockRoomAns(std::span<const uint8_t> in);

// ROOM_CMD_CLEAR_KICKED and ROOM_CMD_CLEAR_IP_BANS, 16 bytes, reliable: H16 only.
using TRoomClearKicked = TRoomHead;
[[nodiscard]] std::vector<uint8_t> BuildRoomClearKicked(const TRoomClearKicked& m);
[[nodiscard]] std::optional<TRoomClearKicked> ParseRoomClearKicked(std::span<const uint8_t> in);
using TRoomClearIpBans = TRoomHead;
[[nodiscard]] std::vector<uint8_t> BuildRoomClearIpBans(const TRoomClearIpBans& m);
[[nodiscard]] std::optional<TRoomClearIpBans> ParseRoomClearIpBans(std::span<const uint8_t> in);

// ---- Cheers and votes ----

// ROOM_CMD_ACCLAIM, 20 bytes, reliable.
struct TRoomAcclaim {
    TRoomHead head;
    uint32_t target = 0; // 16

    friend bool operator==(const TRoomAcclaim&, const TRoomAcclaim&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomAcclaim(const TRoomAcclaim& m);
[[nodiscard]] std::optional<TRoomAcclaim> ParseRoomAcclaim(std::span<const uint8_t> in);

// ROOM_CMD_ACCLAIM_ANS, 25 bytes.
struct TRoomAcclaimAns {
    uint8_t result = 0; // 16: 0 done, 1 not enough coins, 2 cheers forbidden in the room
    int64_t coins = 0;  // 17: own coins (results 0 and 1)

    friend bool operator==(const TRoomAcclaimAns&, const TRoomAcclaimAns&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomAcclaimAns(const TRoomAcclaimAns& m);
[[nodiscard]] std::optional<TRoomAcclaimAns> ParseRoomAcclaimAns(std::span<const uint8_t> in);

// ROOM_CMD_ACCLAIM_NOTICE, at least 16 bytes.
struct TRoomAcclaimNotice {
    uint32_t cheering = 0; // 8
    uint32_t cheered = 0;  // 12: 0 = everybody

    friend bool operator==(const TRoomAcclaimNotice&, const TRoomAcclaimNotice&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomAcclaimNotice(const TRoomAcclaimNotice& m);
[[nodiscard]] std::optional<TRoomAcclaimNotice> ParseRoomAcclaimNotice(std::span<const uint8_t> in);

// ROOM_CMD_VOTE_ANS, 21 bytes.
struct TRoomVoteAns {
    uint32_t host = 0;      // 12
    uint32_t votesLeft = 0; // 16: today
    uint8_t result = 0;     // 20: 0 counted, 1 new users after 24 hours, 2 no votes left today

    friend bool operator==(const TRoomVoteAns&, const TRoomVoteAns&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomVoteAns(const TRoomVoteAns& m);
[[nodiscard]] std::optional<TRoomVoteAns> ParseRoomVoteAns(std::span<const uint8_t> in);

// ROOM_CMD_VOTE_NOTICE, at least 20 bytes.
struct TRoomVoteNotice {
    uint32_t voter = 0; // 8
    uint32_t host = 0;  // 12
    uint32_t total = 0; // 16: the host's total votes

    friend bool operator==(const TRoomVoteNotice&, const TRoomVoteNotice&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomVoteNotice(const TRoomVoteNotice& m);
[[nodiscard]] std::optional<TRoomVoteNotice> ParseRoomVoteNotice(std::span<const uint8_t> in);

// ---- Gifts and exchanges ----

constexpr uint8_t kGiftKindGreeting = 5;

// ROOM_CMD_GIVE_GIFT, 70 bytes, reliable.
struct TRoomGiveGift {
    TRoomHead head;
    uint32_t receiver = 0; // 16
    uint8_t kind = 0;      // 20: kGiftKindGreeting for a greeting gift
    uint32_t giftId = 0;   // 21
    uint32_t count = 0;    // 25
    std::string greeting;  // 29: s[40]

    friend bool operator==(const TRoomGiveGift&, const TRoomGiveGift&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomGiveGift(const TRoomGiveGift& m);
[[nodiscard]] std::optional<TRoomGiveGift> ParseRoomGiveGift(std::span<const uint8_t> in);

// ROOM_CMD_GIVE_GIFT_ANS, 33 bytes.
struct TRoomGiveGiftAns {
    uint32_t giver = 0;    // 8
    uint32_t receiver = 0; // 12
    uint32_t giftId = 0;   // 16
    uint32_t count = 0;    // 20
    int64_t coins = 0;     // 24: the giver's coins
    uint8_t result = 0;    // 32: 0 given, 1 not enough coins, 2 gifts forbidden in the room

    friend bool operator==(const TRoomGiveGiftAns&, const TRoomGiveGiftAns&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomGiveGiftAns(const TRoomGiveGiftAns& m);
[[nodiscard]] std::optional<TRoomGiveGiftAns> ParseRoomGiveGiftAns(std::span<const uint8_t> in);

// ROOM_CMD_BIG_GIFT_NOTICE, 24 bytes.
struct TRoomBigGiftNotice {
    uint32_t giver = 0;    // 8
    uint32_t receiver = 0; // 12
    uint32_t giftId = 0;   // 16
    uint32_t count = 0;    // 20

    friend bool operator==(const TRoomBigGiftNotice&, const TRoomBigGiftNotice&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomBigGiftNotice(const TRoomBigGiftNotice& m);
[[nodiscard]] std::optional<TRoomBigGiftNotice> ParseRoomBigGiftNotice(std::span<const uint8_t> in);

// ROOM_CMD_GIFT_NOTICE, 21 bytes.
struct TRoomGiftNotice {
    uint32_t giver = 0;    // 4
    uint32_t receiver = 0; // 8
    uint32_t giftId = 0;   // 12
    uint32_t count = 0;    // 16

    friend bool operator==(const TRoomGiftNotice&, const TRoomGiftNotice&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomGiftNotice(const TRoomGiftNotice& m);
[[nodiscard]] std::optional<TRoomGiftNotice> ParseRoomGiftNotice(std::span<const uint8_t> in);

// ROOM_CMD_GIFT_RECEIVED, 100 bytes.
struct TRoomGiftReceived {
    uint32_t giver = 0;  // 43
    uint32_t giftId = 0; // 92
    uint32_t count = 0;  // 96

    friend bool operator==(const TRoomGiftReceived&, const TRoomGiftReceived&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomGiftReceived(const TRoomGiftReceived& m);
[[nodiscard]] std::optional<TRoomGiftReceived> ParseRoomGiftReceived(std::span<const uint8_t> in);

// ROOM_CMD_GIFT_STAT, 20 bytes.
struct TRoomGiftStat {
    uint32_t giver = 0;  // 8
    uint32_t giftId = 0; // 12
    uint32_t count = 0;  // 16

    friend bool operator==(const TRoomGiftStat&, const TRoomGiftStat&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomGiftStat(const TRoomGiftStat& m);
[[nodiscard]] std::optional<TRoomGiftStat> ParseRoomGiftStat(std::span<const uint8_t> in);

// ROOM_CMD_LUCKY_GIFT, 24 bytes.
struct TRoomLuckyGift {
    uint32_t winner = 0;   // 8
    uint32_t giftId = 0;   // 16
    uint32_t multiple = 0; // 20: multiple of the gift price paid back

    friend bool operator==(const TRoomLuckyGift&, const TRoomLuckyGift&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomLuckyGift(const TRoomLuckyGift& m);
[[nodiscard]] std::optional<TRoomLuckyGift> ParseRoomLuckyGift(std::span<const uint8_t> in);

// ROOM_CMD_NO_GIFT_MSG, 13 bytes, reliable.
struct TRoomNoGiftMsg {
    uint32_t ticket = 0; // 4
    uint8_t on = 0;      // 8: 1 = I want no gift messages
    uint32_t ownId = 0;  // 9

    friend bool operator==(const TRoomNoGiftMsg&, const TRoomNoGiftMsg&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomNoGiftMsg(const TRoomNoGiftMsg& m);
[[nodiscard]] std::optional<TRoomNoGiftMsg> ParseRoomNoGiftMsg(std::span<const uint8_t> in);

// ROOM_CMD_GET_GIFT_BOX and ROOM_CMD_EXCHANGE_GIFTS, 16 bytes, reliable: H16 only.
using TRoomGetGiftBox = TRoomHead;
[[nodiscard]] std::vector<uint8_t> BuildRoomGetGiftBox(const TRoomGetGiftBox& m);
[[nodiscard]] std::optional<TRoomGetGiftBox> ParseRoomGetGiftBox(std::span<const uint8_t> in);
using TRoomExchangeGifts = TRoomHead;
[[nodiscard]] std::vector<uint8_t> BuildRoomExchangeGifts(const TRoomExchangeGifts& m);
[[nodiscard]] std::optional<TRoomExchangeGifts> ParseRoomExchangeGifts(std::span<const uint8_t> in);

// ROOM_CMD_GIFT_BOX, 10 + 8 n bytes: the answer to ROOM_CMD_GET_GIFT_BOX, the own user's
// received gifts, one entry per gift kind. The service leaves the layout to the client; ours is
//   0 uint32 id; 4 uint32 ticket (not read); 8 uint16 n; 10 n entries of 8 bytes:
//   uint32 gift id, uint32 count of that gift received.
// The gift box window shows one row per entry: the gift's name (its id when the catalogue lacks
// it) and the count.
struct TRoomGiftBoxEntry {
    uint32_t giftId = 0;
    uint32_t count = 0;

    friend bool operator==(const TRoomGiftBoxEntry&, const TRoomGiftBoxEntry&) = default;
};
struct TRoomGiftBox {
    uint32_t ticket = 0;                    // 4
    std::vector<TRoomGiftBoxEntry> entries; // count: uint16 at 8; from 10

    friend bool operator==(const TRoomGiftBox&, const TRoomGiftBox&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomGiftBox(const TRoomGiftBox& m);
[[nodiscard]] std::optional<TRoomGiftBox> ParseRoomGiftBox(std::span<const uint8_t> in);

// ROOM_CMD_EXCHANGE_GIFTS_ANS, 29 bytes.
struct TRoomExchangeGiftsAns {
    int64_t coinsGained = 0; // 12
    int64_t coinsNow = 0;    // 20
    uint8_t done = 0;        // 28: non-zero = done

    friend bool operator==(const TRoomExchangeGiftsAns&, const TRoomExchangeGiftsAns&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomExchangeGiftsAns(const TRoomExchangeGiftsAns& m);
[[nodiscard]] std::optional<TRoomExchangeGiftsAns>
ParseRoomExchangeGiftsAns(std::span<const uint8_t> in);

// ROOM_CMD_EXCHANGE_POINTS, 24 bytes, reliable.
struct TRoomExchangePoints {
    TRoomHead head;
    int64_t points = 0; // 16

    friend bool operator==(const TRoomExchangePoints&, const TRoomExchangePoints&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomExchangePoints(const TRoomExchangePoints& m);
[[nodiscard]] std::optional<TRoomExchangePoints>
ParseRoomExchangePoints(std::span<const uint8_t> in);

// ROOM_CMD_EXCHANGE_POINTS_ANS, 45 bytes.
struct TRoomExchangePointsAns {
    int64_t pointsExchanged = 0; // 12
    int64_t coinsGained = 0;     // 20
    int64_t coinsNow = 0;        // 28
    int64_t pointsNow = 0;       // 36
    uint8_t done = 0;            // 44: non-zero = done

    friend bool operator==(const TRoomExchangePointsAns&, const TRoomExchangePointsAns&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomExchangePointsAns(const TRoomExchangePointsAns& m);
[[nodiscard]] std::optional<TRoomExchangePointsAns>
ParseRoomExchangePointsAns(std::span<const uint8_t> in);

// ---- Seals ----

// ROOM_CMD_GIVE_SEAL and ROOM_CMD_CANCEL_SEAL, 25 bytes, reliable.
struct TRoomSealAction {
    TRoomHead head;
    uint32_t target = 0; // 16
    uint8_t value = 0;   // 20: given by the seal window
    uint32_t sealId = 0; // 21

    friend bool operator==(const TRoomSealAction&, const TRoomSealAction&) = default;
};
using TRoomGiveSeal = TRoomSealAction;
[[nodiscard]] std::vector<uint8_t> BuildRoomGiveSeal(const TRoomGiveSeal& m);
[[nodiscard]] std::optional<TRoomGiveSeal> ParseRoomGiveSeal(std::span<const uint8_t> in);
using TRoomCancelSeal = TRoomSealAction;
[[nodiscard]] std::vector<uint8_t> BuildRoomCancelSeal(const TRoomCancelSeal& m);
[[nodiscard]] std::optional<TRoomCancelSeal> ParseRoomCancelSeal(std::span<const uint8_t> in);

// ROOM_CMD_GIVE_SEAL_ANS, 33 bytes.
struct TRoomGiveSealAns {
    uint32_t giver = 0; // 8
    int64_t coins = 0;  // 24: the giver's coins
    uint8_t result = 0; // 32: 0 given, 1 not enough coins, 2 gifts forbidden in the room

    friend bool operator==(const TRoomGiveSealAns&, const TRoomGiveSealAns&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomGiveSealAns(const TRoomGiveSealAns& m);
[[nodiscard]] std::optional<TRoomGiveSealAns> ParseRoomGiveSealAns(std::span<const uint8_t> in);

// ROOM_CMD_CANCEL_SEAL_ANS, 33 bytes.
struct TRoomCancelSealAns {
    uint32_t remover = 0; // 8
    uint32_t sealId = 0;  // 16
    int64_t coins = 0;    // 24: the remover's coins
    uint8_t result = 0;   // 32: 0 removed, 1 not enough coins

    friend bool operator==(const TRoomCancelSealAns&, const TRoomCancelSealAns&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomCancelSealAns(const TRoomCancelSealAns& m);
[[nodiscard]] std::optional<TRoomCancelSealAns> ParseRoomCancelSealAns(std::span<const uint8_t> in);

// ROOM_CMD_SEAL_NOTICE, 16 bytes.
struct TRoomSealNotice {
    uint32_t putter = 0; // 4
    uint32_t sealed = 0; // 8
    uint32_t sealId = 0; // 12

    friend bool operator==(const TRoomSealNotice&, const TRoomSealNotice&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomSealNotice(const TRoomSealNotice& m);
[[nodiscard]] std::optional<TRoomSealNotice> ParseRoomSealNotice(std::span<const uint8_t> in);

// ROOM_CMD_SEAL_MINE, 16 bytes.
struct TRoomSealMine {
    uint32_t putter = 0; // 4
    uint32_t sealId = 0; // 12: put on me

    friend bool operator==(const TRoomSealMine&, const TRoomSealMine&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomSealMine(const TRoomSealMine& m);
[[nodiscard]] std::optional<TRoomSealMine> ParseRoomSealMine(std::span<const uint8_t> in);

// ---- Dice ----

// ROOM_CMD_DICE, 20 bytes, reliable.
struct TRoomDice {
    uint32_t ticket = 0; // 4
    uint32_t ownId = 0;  // 8
    uint32_t die1 = 0;   // 12: 1..6
    uint32_t die2 = 0;   // 16: 1..6

    friend bool operator==(const TRoomDice&, const TRoomDice&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomDice(const TRoomDice& m);
[[nodiscard]] std::optional<TRoomDice> ParseRoomDice(std::span<const uint8_t> in);
// A fresh die: 1..6.
[[nodiscard]] uint32_t DrawDie(IRoomRandom& random);

// ROOM_CMD_DICE_RESULT, 20 bytes.
struct TRoomDiceResult {
    uint32_t userId = 0; // 8
    uint32_t die1 = 0;   // 12
    uint32_t die2 = 0;   // 16

    friend bool operator==(const TRoomDiceResult&, const TRoomDiceResult&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomDiceResult(const TRoomDiceResult& m);
[[nodiscard]] std::optional<TRoomDiceResult> ParseRoomDiceResult(std::span<const uint8_t> in);

// ---- Head pictures (ticket = the entry ticket) ----

// ROOM_CMD_HEAD_UPLOAD sent, 8 + n bytes, reliable: the bytes the head-picture transfer hands
// out (its acknowledgements). Received from the server it is ignored.
struct TRoomHeadUpload {
    uint32_t entryTicket = 0;   // 4
    std::vector<uint8_t> bytes; // 8

    friend bool operator==(const TRoomHeadUpload&, const TRoomHeadUpload&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomHeadUpload(const TRoomHeadUpload& m);
[[nodiscard]] std::optional<TRoomHeadUpload> ParseRoomHeadUpload(std::span<const uint8_t> in);

// ROOM_CMD_HEAD_LIST, at least 24 bytes: the users who have a head picture.
struct TRoomHeadList {
    // count: uint32 at 8; entries of 12 bytes from 12 (user id, 8 bytes not read). Only the
    // entries that lie inside the message are read.
    std::vector<uint32_t> userIds;

    friend bool operator==(const TRoomHeadList&, const TRoomHeadList&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomHeadList(const TRoomHeadList& m);
[[nodiscard]] std::optional<TRoomHeadList> ParseRoomHeadList(std::span<const uint8_t> in);

// ROOM_CMD_GET_HEAD, 16 bytes, reliable.
struct TRoomGetHead {
    uint32_t entryTicket = 0; // 4
    uint32_t userId = 0;      // 8: whose picture is wanted
    uint32_t ownId = 0;       // 12

    friend bool operator==(const TRoomGetHead&, const TRoomGetHead&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomGetHead(const TRoomGetHead& m);
[[nodiscard]] std::optional<TRoomGetHead> ParseRoomGetHead(std::span<const uint8_t> in);

// The 18-byte head of a head-picture piece, read from an item of 18 bytes or more.
struct TRoomHeadPieceHead {
    uint32_t taskId = 0;
    uint32_t userId = 0;
    uint32_t totalLength = 0;
    uint32_t offset = 0;
    uint16_t pieceLength = 0;

    friend bool operator==(const TRoomHeadPieceHead&, const TRoomHeadPieceHead&) = default;
};

// ROOM_CMD_HEAD_BLOCK, at least 21 bytes.
struct TRoomHeadBlock {
    uint32_t headValue1 = 0;                 // 12
    uint32_t headValue2 = 0;                 // 16
    uint8_t headKind = 0;                    // 20
    std::vector<uint8_t> item;               // 21 to the end: one item of the transfer
    std::optional<TRoomHeadPieceHead> piece; // the item's piece head when it has 18 bytes

    friend bool operator==(const TRoomHeadBlock&, const TRoomHeadBlock&) = default;
};
[[nodiscard]] std::vector<uint8_t> BuildRoomHeadBlock(const TRoomHeadBlock& m);
[[nodiscard]] std::optional<TRoomHeadBlock> ParseRoomHeadBlock(std::span<const uint8_t> in);
