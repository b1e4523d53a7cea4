/*
 * Checks the hall protocol's byte layouts: builders must produce fixed byte sequences, the message
 * table must give per-direction lengths, and each parser must accept only messages with the right
 * id and length. Each message starts with its id as 32 bits, and multi-byte fields are
 * little-endian, so 12345 (0x3039) appears as 39 30 00 00. The cases focus on boundaries: one byte
 * short or long, empty input, and length fields large enough to wrap when added to.
 */
#include "support/uHex.h"
#include "zephane/uHallProtocol.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

} // namespace

TEST(HallProtocol, RequestsHaveTheirGoldenBytes) {
    struct TCase {
        const char* name;
        Bytes built;
        const char* hex;
    };
    const TCase cases[] = {
        {"HALL_ENTER_ROOM 12345", BuildHallEnterRoom(12345), "d9 07 00 00 39 30 00 00"},
        {"HALL_ROOM_ADDRESS refresh", BuildHallRoomRefresh(), "da 07 00 00"},
        {"HALL_ROOM_TICKET 12345", BuildHallRoomTicket(12345), "d3 07 00 00 39 30 00 00"},
        {"HALL_ROOM_TICKET 0xfedcba98", BuildHallRoomTicket(0xFEDCBA98), "d3 07 00 00 98 ba dc fe"},
        {"HALL_GET_RELAYS", BuildHallGetRelays(), "ba 0b 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing hex strings makes a failing case print readable bytes.
        EXPECT_EQ(ToHex(c.built), ToHex(Hex(c.hex)));
    }
}

TEST(HallProtocol, TableGivesLengthsPerDirection) {
    const THallMsgInfo* request = FindHallMsg(HALL_ROOM_ADDRESS, THallDirection::ToServer);
    const THallMsgInfo* answer = FindHallMsg(HALL_ROOM_ADDRESS, THallDirection::FromServer);
    ASSERT_NE(request, nullptr);
    ASSERT_NE(answer, nullptr);
    // One id can have different lengths per direction: the refresh request is the id alone, 4
    // bytes, while the answer carries 19.
    EXPECT_EQ(request->length, 4);
    EXPECT_EQ(answer->length, 19);
    EXPECT_EQ(answer->name, "HALL_ROOM_ADDRESS");
    // A message listed for one direction is not found for the other, and an unlisted id is not
    // found at all.
    EXPECT_EQ(FindHallMsg(HALL_ENTER_ROOM, THallDirection::FromServer), nullptr);
    EXPECT_EQ(FindHallMsg(2005, THallDirection::FromServer), nullptr);
    EXPECT_TRUE(HallLengthOk(*answer, 19));
    EXPECT_FALSE(HallLengthOk(*answer, 20));
    const THallMsgInfo* count = FindHallMsg(HALL_ONLINE_COUNT, THallDirection::FromServer);
    ASSERT_NE(count, nullptr);
    // For the online count the table length is a minimum (5 fails, while 6 and 60 pass); for the
    // room address it is exact.
    EXPECT_FALSE(HallLengthOk(*count, 5));
    EXPECT_TRUE(HallLengthOk(*count, 6));
    EXPECT_TRUE(HallLengthOk(*count, 60));
}

TEST(HallProtocol, RoomAddressFields) {
    // room 12345, 127.0.0.1, port 3000, price -500, password flag 1
    auto m = ParseHallRoomAddress(Hex("da 07 00 00 39 30 00 00 7f 00 00 01 b8 0b 0c fe ff ff 01"));
    // The 19 bytes are id 4, room 4, IP 4, port 2, price 4 and flag 1.
    ASSERT_TRUE(m);
    EXPECT_EQ(m->roomId, 12345u);
    EXPECT_EQ(m->serverIp, 0x0100007Fu); // network byte order as read little-endian
    EXPECT_EQ(m->serverPort, 3000);
    // The price is signed: 0c fe ff ff is 0xFFFFFE0C, which as int32 is -500.
    EXPECT_EQ(m->price, -500);
    EXPECT_EQ(m->passwordFlag, 1);
}

TEST(HallProtocol, RoomAddressOnlyAtExactly19Bytes) {
    const Bytes good = Hex("da 07 00 00 39 30 00 00 7f 00 00 01 b8 0b 0c fe ff ff 01");
    Bytes shorter(good.begin(), good.end() - 1);
    Bytes longer = good;
    longer.push_back(0);
    Bytes otherId = good;
    otherId[0] = 0xd9;
    EXPECT_FALSE(ParseHallRoomAddress(shorter));
    EXPECT_FALSE(ParseHallRoomAddress(longer));
    // Changing only the first id byte is enough to reject an otherwise valid message.
    EXPECT_FALSE(ParseHallRoomAddress(otherId));
    EXPECT_FALSE(ParseHallRoomAddress({}));
}

TEST(HallProtocol, TicketAnswer) {
    struct TCase {
        const char* name;
        const char* hex;
        bool ok;
    };
    // Layout: id, text length n, ticket (78 56 34 12 is 0x12345678), n text bytes, then four more
    // bytes. The total must be exactly n + 16, so n = 2 needs 18 bytes and n = 0 needs 16.
    const TCase cases[] = {
        {"text of 2, 18 bytes", "d4 07 00 00 02 00 00 00 78 56 34 12 6f 6b 00 00 00 00", true},
        {"empty text, 16 bytes", "d4 07 00 00 00 00 00 00 78 56 34 12 aa bb cc dd", true},
        {"one byte short", "d4 07 00 00 02 00 00 00 78 56 34 12 6f 6b 00 00 00", false},
        {"one byte long", "d4 07 00 00 02 00 00 00 78 56 34 12 6f 6b 00 00 00 00 00", false},
        {"11 bytes", "d4 07 00 00 00 00 00 00 78 56 34", false},
        // n + 16 wraps to 12 in 32 bits: must not pass for a 12-byte message.
        {"head only, huge length", "d4 07 00 00 fc ff ff ff 78 56 34 12", false},
        {"head only, length 0", "d4 07 00 00 00 00 00 00 78 56 34 12", false},
        {"other id", "d5 07 00 00 00 00 00 00 78 56 34 12 00 00 00 00", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = ParseHallRoomTicketAns(Hex(c.hex));
        ASSERT_EQ(m.has_value(), c.ok);
        if (m) {
            EXPECT_EQ(m->ticket, 0x12345678u);
        }
    }
}

TEST(HallProtocol, NoticeLengths) {
    struct TCase {
        const char* name;
        const char* hex;
        bool ok;
    };
    // A notice is id, length n and n text bytes, exactly n + 8 in all. The huge length f8 ff ff ff
    // plus 8 wraps to 0 in 32 bits, and the 8-byte message must still be rejected.
    const TCase cases[] = {
        {"text of 3", "d6 07 00 00 03 00 00 00 61 62 63", true},
        {"empty text", "d6 07 00 00 00 00 00 00", true},
        {"text shorter than its length", "d6 07 00 00 04 00 00 00 61 62 63", false},
        {"text longer than its length", "d6 07 00 00 02 00 00 00 61 62 63", false},
        {"7 bytes", "d6 07 00 00 00 00 00", false},
        {"huge length", "d6 07 00 00 f8 ff ff ff", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseHallNotice(Hex(c.hex)).has_value(), c.ok);
    }
}

TEST(HallProtocol, OnlineCountAndValue) {
    auto count = ParseHallOnlineCount(Hex("db 07 00 00 10 27"));
    ASSERT_TRUE(count);
    // 10 27 read little-endian is 0x2710, which is 10000.
    EXPECT_EQ(count->count, 10000);
    auto longer = ParseHallOnlineCount(Hex("db 07 00 00 10 27 ff"));
    ASSERT_TRUE(longer); // a minimum, not an exact length
    EXPECT_EQ(longer->count, 10000);
    EXPECT_FALSE(ParseHallOnlineCount(Hex("db 07 00 00 10")));

    auto value = ParseHallValue(Hex("b9 0b 00 00 ef be ad de"));
    ASSERT_TRUE(value);
    // The value message must be exactly 8 bytes: 7 and 9 both fail.
    EXPECT_EQ(value->value, 0xDEADBEEFu);
    EXPECT_FALSE(ParseHallValue(Hex("b9 0b 00 00 ef be ad")));
    EXPECT_FALSE(ParseHallValue(Hex("b9 0b 00 00 ef be ad de 00")));
}

TEST(HallProtocol, RelayListReadsOnlyWholeEntriesThatFit) {
    const THallRelay first{0x0100000A, 10000};  // 10.0.0.1:10000
    const THallRelay second{0x0200000A, 10001}; // 10.0.0.2:10001
    struct TCase {
        const char* name;
        const char* hex;
        std::vector<THallRelay> relays;
    };
    // Layout: id, count, then 6-byte entries of IP and port. The parser reads as many entries as
    // both the count allows and whole entries are present. 20 bytes hold 8 + 2 × 6, so count 3 or
    // 0xFFFFFFFF still yields two, and 13 bytes hold no whole entry. A short body gives an empty
    // list, not a failure, while 3 bytes or another id fail.
    const TCase cases[] = {
        {"two relays, 20 bytes",
         "bb 0b 00 00 02 00 00 00 0a 00 00 01 10 27 0a 00 00 02 11 27",
         {first, second}},
        {"13 bytes empties the list", "bb 0b 00 00 01 00 00 00 0a 00 00 01 10", {}},
        {"id only", "bb 0b 00 00", {}},
        {"count 1 of 2 present",
         "bb 0b 00 00 01 00 00 00 0a 00 00 01 10 27 0a 00 00 02 11 27",
         {first}},
        {"count 3, two fit",
         "bb 0b 00 00 03 00 00 00 0a 00 00 01 10 27 0a 00 00 02 11 27",
         {first, second}},
        {"huge count, two fit",
         "bb 0b 00 00 ff ff ff ff 0a 00 00 01 10 27 0a 00 00 02 11 27",
         {first, second}},
        {"count 2, second cut short",
         "bb 0b 00 00 02 00 00 00 0a 00 00 01 10 27 0a 00 00 02 11",
         {first}},
        {"count 0", "bb 0b 00 00 00 00 00 00 0a 00 00 01 10 27", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = ParseHallRelayList(Hex(c.hex));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->relays, c.relays);
    }
    EXPECT_FALSE(ParseHallRelayList(Hex("bb 0b 00")));
    EXPECT_FALSE(ParseHallRelayList(Hex("bc 0b 00 00 00 00 00 00")));
}
