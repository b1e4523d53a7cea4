// Runs every room protocol parser, the length table and the catalogue readers on random bytes.
// Input: one selector byte, then the message. The selected parser's command id is written over
// the first four bytes so that the fuzzer reaches past the id check; whatever parses must build
// into a message that parses again.
#include "room/uGiftCatalogue.h"
#include "room/uRoomMessages.h"
#include "room/uRoomProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

namespace {

// Aborts on a broken rule, which the fuzzer records as a crash; unlike assert it is not turned off
// by NDEBUG.
void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// Parses the input and returns quietly when nothing parses. Otherwise it builds bytes from the
// parsed message and requires those bytes to parse again. Only success of the second parse is
// checked, not that its fields equal the first.
template <auto Parse, auto Build> void RoundTrip(std::span<const uint8_t> in) {
    const auto m = Parse(in);
    if (!m) {
        return;
    }
    // The builder's bytes come from a message the parser accepted, so a failed second parse means
    // the builder and parser disagree on the layout.
    const std::vector<uint8_t> bytes = Build(*m);
    // Exactly sized again, so the second parse is also checked for overreads.
    const std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    Check(Parse(copy).has_value());
}

// Pairs the command id written over the message head with the round-trip routine for one parse and
// build pair.
struct TParser {
    uint32_t id;
    void (*run)(std::span<const uint8_t>);
};

// Pastes the name into both function names: Z_PARSER(ROOM_CMD_CHAT, RoomChat) runs RoundTrip with
// ParseRoomChat and BuildRoomChat. An id may appear twice, once for a Req form and once for the
// answer form, so each form gets its own selector value.
#define Z_PARSER(ID, NAME)                                                                         \
    TParser {                                                                                      \
        ID, RoundTrip<Parse##NAME, Build##NAME>                                                    \
    }

// clang-format off
const TParser kParsers[] = {
    Z_PARSER(ROOM_CMD_LOGIN, RoomLogin),
    Z_PARSER(ROOM_CMD_LOGIN_ANS, RoomLoginAns),
    Z_PARSER(ROOM_CMD_LOGOUT, RoomLogout),
    Z_PARSER(ROOM_CMD_KEEP_ALIVE, RoomKeepAlive),
    Z_PARSER(ROOM_CMD_KEEP_ALIVE_ANS, RoomKeepAliveAns),
    Z_PARSER(ROOM_CMD_SECOND_SERVER, RoomSecondServer),
    Z_PARSER(ROOM_CMD_GET_USERS, RoomGetUsers),
    Z_PARSER(ROOM_CMD_GET_MIC_ORDER, RoomGetMicOrder),
    Z_PARSER(ROOM_CMD_GET_GIFT_BANNER, RoomGetGiftBanner),
    Z_PARSER(ROOM_CMD_GET_ANNOUNCEMENT, RoomGetAnnouncement),
    Z_PARSER(ROOM_CMD_USERS_IN, RoomUsersIn),
    Z_PARSER(ROOM_CMD_USER_OUT, RoomUserOut),
    Z_PARSER(ROOM_CMD_USER_STATE, RoomUserState),
    Z_PARSER(ROOM_CMD_SEAL_CHANGE, RoomSealChange),
    Z_PARSER(ROOM_CMD_ENTER_NOTICE, RoomEnterNotice),
    Z_PARSER(ROOM_CMD_ACCOUNT, RoomAccount),
    Z_PARSER(ROOM_CMD_CHANGE_USER_INFO, RoomChangeUserInfo),
    Z_PARSER(ROOM_CMD_CHANGE_USER_INFO_ANS, RoomChangeUserInfoAns),
    Z_PARSER(ROOM_CMD_RIGHTS_UPDATE, RoomRightsUpdate),
    Z_PARSER(ROOM_CMD_SET_ROOM_INFO, RoomSetRoomInfo),
    Z_PARSER(ROOM_CMD_SET_ROOM_INFO_ANS, RoomSetRoomInfoAns),
    Z_PARSER(ROOM_CMD_ROOM_INFO, RoomRoomInfo),
    Z_PARSER(ROOM_CMD_PERMISSION_TABLE, RoomPermissionTable),
    Z_PARSER(ROOM_CMD_GIFT_BANNER, RoomGiftBanner),
    Z_PARSER(ROOM_CMD_ANNOUNCEMENT, RoomAnnouncement),
    Z_PARSER(ROOM_CMD_SET_SALUTATORY, RoomSetSalutatory),
    Z_PARSER(ROOM_CMD_GET_USER_IP, RoomGetUserIp),
    Z_PARSER(ROOM_CMD_USER_IP, RoomUserIp),
    Z_PARSER(ROOM_CMD_HALL_LOCATE, RoomHallLocate),
    Z_PARSER(ROOM_CMD_HALL_LOCATE_ANS, RoomHallLocateAns),
    Z_PARSER(ROOM_CMD_CHAT, RoomChat),
    Z_PARSER(ROOM_CMD_SPEAKER_ANS, RoomSpeakerAns),
    Z_PARSER(ROOM_CMD_GRAB_MIC, RoomGrabMic),
    Z_PARSER(ROOM_CMD_GRAB_MIC_ANS, RoomGrabMicAns),
    Z_PARSER(ROOM_CMD_RELEASE_MIC, RoomReleaseMic),
    Z_PARSER(ROOM_CMD_MIC_STATE, RoomMicState),
    Z_PARSER(ROOM_CMD_MIC_ORDER, RoomMicOrder),
    Z_PARSER(ROOM_CMD_RECV_PRIVATE_MIC, RoomRecvPrivateMicReq),
    Z_PARSER(ROOM_CMD_RECV_PRIVATE_MIC, RoomRecvPrivateMic),
    Z_PARSER(ROOM_CMD_PRIVATE_MIC_ANSWER, RoomPrivateMicAnswerReq),
    Z_PARSER(ROOM_CMD_PRIVATE_MIC_ANSWER, RoomPrivateMicAnswer),
    Z_PARSER(ROOM_CMD_DROP_PRIVATE_MIC, RoomDropPrivateMicReq),
    Z_PARSER(ROOM_CMD_DROP_PRIVATE_MIC, RoomDropPrivateMic),
    Z_PARSER(ROOM_CMD_VIDEO_CHAT_REQUEST, RoomVideoChatRequest),
    Z_PARSER(ROOM_CMD_VIDEO_CHAT_ANSWER, RoomVideoChatAnswerReq),
    Z_PARSER(ROOM_CMD_VIDEO_CHAT_ANSWER, RoomVideoChatAnswer),
    Z_PARSER(ROOM_CMD_MANAGE, RoomManage),
    Z_PARSER(ROOM_CMD_MANAGE_NOTICE, RoomManageNotice),
    Z_PARSER(ROOM_CMD_VOLUME_NOTICE, RoomVolumeNotice),
    Z_PARSER(ROOM_CMD_SET_USER_FLAGS, RoomSetUserFlags),
    Z_PARSER(ROOM_CMD_ADD_MANAGER, RoomAddManager),
    Z_PARSER(ROOM_CMD_ADD_MANAGER_ANS, RoomAddManagerAns),
    Z_PARSER(ROOM_CMD_REMOVE_MANAGER, RoomRemoveManager),
    Z_PARSER(ROOM_CMD_REMOVE_MANAGER_ANS, RoomRemoveManagerAns),
    Z_PARSER(ROOM_CMD_GET_MANAGERS, RoomGetManagers),
    Z_PARSER(ROOM_CMD_MANAGERS, RoomManagers),
    Z_PARSER(ROOM_CMD_GET_POPULARITY, RoomGetPopularity),
    Z_PARSER(ROOM_CMD_POPULARITY, RoomPopularity),
    Z_PARSER(ROOM_CMD_LOCK_ROOM, RoomLockRoom),
    Z_PARSER(ROOM_CMD_LOCK_ROOM_ANS, RoomLockRoomAns),
    Z_PARSER(ROOM_CMD_CLEAR_KICKED, RoomClearKicked),
    Z_PARSER(ROOM_CMD_CLEAR_IP_BANS, RoomClearIpBans),
    Z_PARSER(ROOM_CMD_ACCLAIM, RoomAcclaim),
    Z_PARSER(ROOM_CMD_ACCLAIM_ANS, RoomAcclaimAns),
    Z_PARSER(ROOM_CMD_ACCLAIM_NOTICE, RoomAcclaimNotice),
    Z_PARSER(ROOM_CMD_VOTE_ANS, RoomVoteAns),
    Z_PARSER(ROOM_CMD_VOTE_NOTICE, RoomVoteNotice),
    Z_PARSER(ROOM_CMD_GIVE_GIFT, RoomGiveGift),
    Z_PARSER(ROOM_CMD_GIVE_GIFT_ANS, RoomGiveGiftAns),
    Z_PARSER(ROOM_CMD_BIG_GIFT_NOTICE, RoomBigGiftNotice),
    Z_PARSER(ROOM_CMD_GIFT_NOTICE, RoomGiftNotice),
    Z_PARSER(ROOM_CMD_GIFT_RECEIVED, RoomGiftReceived),
    Z_PARSER(ROOM_CMD_GIFT_STAT, RoomGiftStat),
    Z_PARSER(ROOM_CMD_LUCKY_GIFT, RoomLuckyGift),
    Z_PARSER(ROOM_CMD_NO_GIFT_MSG, RoomNoGiftMsg),
    Z_PARSER(ROOM_CMD_GET_GIFT_BOX, RoomGetGiftBox),
    Z_PARSER(ROOM_CMD_EXCHANGE_GIFTS, RoomExchangeGifts),
    Z_PARSER(ROOM_CMD_EXCHANGE_GIFTS_ANS, RoomExchangeGiftsAns),
    Z_PARSER(ROOM_CMD_EXCHANGE_POINTS, RoomExchangePoints),
    Z_PARSER(ROOM_CMD_EXCHANGE_POINTS_ANS, RoomExchangePointsAns),
    Z_PARSER(ROOM_CMD_GIVE_SEAL, RoomGiveSeal),
    Z_PARSER(ROOM_CMD_GIVE_SEAL_ANS, RoomGiveSealAns),
    Z_PARSER(ROOM_CMD_CANCEL_SEAL, RoomCancelSeal),
    Z_PARSER(ROOM_CMD_CANCEL_SEAL_ANS, RoomCancelSealAns),
    Z_PARSER(ROOM_CMD_SEAL_NOTICE, RoomSealNotice),
    Z_PARSER(ROOM_CMD_SEAL_MINE, RoomSealMine),
    Z_PARSER(ROOM_CMD_DICE, RoomDice),
    Z_PARSER(ROOM_CMD_DICE_RESULT, RoomDiceResult),
    Z_PARSER(ROOM_CMD_HEAD_UPLOAD, RoomHeadUpload),
    Z_PARSER(ROOM_CMD_HEAD_LIST, RoomHeadList),
    Z_PARSER(ROOM_CMD_GET_HEAD, RoomGetHead),
    Z_PARSER(ROOM_CMD_HEAD_BLOCK, RoomHeadBlock),
};
// clang-format on

#undef Z_PARSER

// Selectors below this count pick a parser. The next three values pick the gift list reader, the
// seal list reader and the chat composer. Higher values only run the length table.
constexpr size_t kParserCount = sizeof(kParsers) / sizeof(kParsers[0]);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty input has no selector byte. The upper limit keeps each run's work bounded.
    if (size < 1 || size > 70000) {
        return 0;
    }
    const uint8_t selector = data[0];
    // An exactly sized heap copy so reads past the end are caught.
    std::vector<uint8_t> msg(data + 1, data + size);

    // The length table on the message as it came.
    if (const TRoomCmdInfo* info = CheckRoomMessage(msg)) {
        // Checks that a message the length table recognises by its own id also has a length that
        // fits the table's rule for incoming messages.
        Check(RoomLengthFits(info->in, msg));
    }

    if (selector < kParserCount) {
        const TParser& p = kParsers[selector];
        // Writes the id low byte first, so 0x01020304 becomes 04 03 02 01. A message shorter than
        // four bytes gets only the bytes that fit, so short messages still reach the parser's own
        // length check.
        for (size_t i = 0; i < 4 && i < msg.size(); ++i) {
            msg[i] = static_cast<uint8_t>(p.id >> (8 * i));
        }
        // The vector becomes a span over exactly its bytes, so a read past the end is caught.
        p.run(msg);
        return 0;
    }

    // The catalogue readers and the composer take the same bytes as text, with any zero bytes kept
    // inside the view.
    const std::string_view text(reinterpret_cast<const char*>(msg.data()), msg.size());
    // The selector is at least kParserCount here, so the subtraction does not wrap: a selector
    // equal to kParserCount gives case 0.
    switch (selector - kParserCount) {
        case 0: {
            TGiftTable gifts;
            const TCatalogueResult r = ReadGiftList(gifts, text);
            // The reader may report more items than the table ends up holding, but never fewer.
            Check(r.items >= gifts.Size());
            break;
        }
        case 1: {
            TSealTable seals;
            const TCatalogueResult r = ReadSealList(seals, text);
            Check(r.items >= seals.Size());
            break;
        }
        case 2:
            // Runs each of four kinds, with the first two texts cut to at most 40 and 50 bytes, or
            // the whole text when it is shorter. The results are dropped: only a crash or an
            // out-of-bounds read counts here.
            for (uint8_t kind = 0; kind < 4; ++kind) {
                (void)ComposeChatText(kind, text.substr(0, 40), text.substr(0, 50), text);
            }
            break;
        // Selectors past the three extra cases have already run the length table and do nothing
        // more.
        default:
            break;
    }
    return 0;
}
