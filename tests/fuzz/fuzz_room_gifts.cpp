// The gift, seal and exchange answers as the room window dispatches them: each message goes to
// the feature that handles its id, the gift banner to the banner drawing, over stand-ins of the
// connection and the window.
// Input: records of a command byte, a selector byte, a 16-bit little-endian length and that many
// message bytes.
//   bit 0 of the command: the first four bytes become the id the selector picks;
//   bit 1: the own user is not logged in for this message;
//   bit 2: the room is in privacy mode and the own user holds right 10;
//   bit 3: the other users leave the table (bit 4 brings them back).
// Checked: every statistics record holds a count the client could have given and a direction.
#include "common/uByteStream.h"
#include "fuzz/uFuzzRecords.h"
#include "room/uRoomExchanges.h"
#include "room/uRoomGiftFakes.h"
#include "room/uRoomGifts.h"
#include "room/uRoomMessages.h"
#include "room/uRoomRights.h"
#include "room/uRoomSeals.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

constexpr std::array<uint32_t, 13> kIds = {
    ROOM_CMD_GIVE_GIFT_ANS,      ROOM_CMD_BIG_GIFT_NOTICE,     ROOM_CMD_GIFT_STAT,
    ROOM_CMD_LUCKY_GIFT,         ROOM_CMD_GIVE_SEAL_ANS,       ROOM_CMD_CANCEL_SEAL_ANS,
    ROOM_CMD_SEAL_NOTICE,        ROOM_CMD_SEAL_MINE,           ROOM_CMD_ACCOUNT,
    ROOM_CMD_EXCHANGE_GIFTS_ANS, ROOM_CMD_EXCHANGE_POINTS_ANS, ROOM_CMD_GIFT_BOX,
    ROOM_CMD_GIFT_BANNER,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TGiftTable gifts;
    gifts.Add(101, TGift{101, 100, "玫瑰", 1, false, 80});
    gifts.Add(511, TGift{511, 2147483647, "飞机", 5, true, 100});
    gifts.Add(-1, TGift{-1, -2147483647 - 1, "负", 7, false, -100});
    TSealTable seals;
    seals.Add(101, TSeal{101, "帅哥", 500, 1, 0, 0, 30});
    TFakeRoomFeatureHost room;
    room.ownId = 5000;
    TFakeGiftLink link;
    TFakeGiftHost host;
    TRoomGifts bar(room, host, link, gifts);
    TRoomSeals seal(room, host, link, seals, [&bar] { bar.SelectGift(0); });
    TRoomExchanges exchanges(room, host, link, gifts);
    const auto addOthers = [&] {
        room.AddUser(5000).entry.nick = "我";
        TRoomUser& she = room.AddUser(6000);
        she.entry.nick = "她";
        she.entry.sealId = 101;
        room.AddUser(0xFFFFFFFF, 0).entry.nick = "<b>";
    };
    addOthers();
    bar.EnterRoom();

    size_t pos = 0;
    TFuzzRecord record;
    while (NextFuzzRecord(data, size, pos, record)) {
        std::vector<uint8_t>& msg = record.datagram;
        const uint32_t chosen = kIds[record.selector % kIds.size()];
        if ((record.command & 1) != 0) {
            if (msg.size() < 4) {
                msg.resize(4, 0);
            }
            PutU32(msg.data(), chosen);
        }
        room.loggedIn = (record.command & 2) == 0;
        link.privacy = (record.command & 4) != 0;
        if ((record.command & 8) != 0) {
            room.users.clear();
        }
        if ((record.command & 16) != 0) {
            addOthers();
        }
        if (TRoomUser* own = room.UserRecord(room.ownId)) {
            own->entry.rights = TVChatClient::SetRightBit(0, kRightManageGroup2, link.privacy);
        }
        // The window's dispatcher: nothing below 4 bytes or before the login.
        if (msg.size() < 4 || !room.loggedIn) {
            continue;
        }
        const uint32_t id = GetU32(msg.data());
        const std::span<const uint8_t> bytes(msg.data(), msg.size());
        if (TRoomGifts::Handles(id)) {
            bar.OnRoomPacket(id, bytes);
        } else if (TRoomSeals::Handles(id)) {
            seal.OnRoomPacket(id, bytes);
        } else if (TRoomExchanges::Handles(id)) {
            exchanges.OnRoomPacket(id, bytes);
        } else if (id == ROOM_CMD_GIFT_BANNER) {
            if (const auto banner = ParseRoomGiftBanner(bytes)) {
                bar.ShowGiftBanner(banner->text);
            }
        }
        for (const TSeReGiftInfo& r : bar.Records()) {
            FuzzCheck(r.count >= 1 && r.count <= kMaxGiftCount);
            FuzzCheck(r.direction == kGiftSent || r.direction == kGiftReceived);
        }
    }
    return 0;
}
