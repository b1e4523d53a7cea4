/*
 * Tests the room wire protocol. It covers the random four-byte prefix put in front of each packet
 * and the table that accepts a received message by its id and length. It also checks builders and
 * parsers of login, user, room and text messages against byte images written by hand. Most tests
 * build a zeroed image with Message, Poke and PokeAscii, compare it hex to hex with what a builder
 * returns, and parse it back to check fields and round trips. Integers in these images are
 * little-endian, the way Message writes the id.
 */
#include "room/uRoomBits.h"
#include "room/uRoomGolden.h"
#include "room/uRoomProtocol.h"
#include "support/uHex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Returns a zero-filled buffer of the given length with the id written low byte first in its first
// four bytes; for 1006 it starts ee 03 00 00. A length under four keeps only that many low bytes
// of the id.
std::vector<uint8_t> Message(uint32_t id, size_t length) {
    std::vector<uint8_t> m(length, 0);
    for (size_t i = 0; i < 4 && i < length; ++i) {
        m[i] = static_cast<uint8_t>(id >> (8 * i));
    }
    return m;
}

// Returns its fixed value whatever bounds it is given and records the last bounds asked for.
// lastLo 1 and lastHi 0 start as an inverted pair until the first call.
class TScriptedRandom : public IRoomRandom {
public:
    explicit TScriptedRandom(uint32_t value)
        : m_value(value) {}
    uint32_t Next(uint32_t lo, uint32_t hi) override {
        lastLo = lo;
        lastHi = hi;
        return m_value;
    }
    uint32_t lastLo = 1;
    uint32_t lastHi = 0;

private:
    uint32_t m_value;
};

} // namespace

// ---- Framing ----

TEST(RoomFraming, PrefixIsDrawnBelowTheTagRange) {
    // DrawRoomPrefix asks for a value from 0 to 0xFFFF0000, and a value at that top end comes back
    // unchanged.
    TScriptedRandom top(0xFFFF0000);
    EXPECT_EQ(DrawRoomPrefix(top), 0xFFFF0000u);
    EXPECT_EQ(top.lastLo, 0u);
    EXPECT_EQ(top.lastHi, 0xFFFF0000u);

    // A source that ignores its bounds still cannot produce a prefix the message layer drops.
    TScriptedRandom faulty(0xFFFFFFFF);
    // 0xFFFFFFFF lies above the requested range and comes back as 0xFFFF0000.
    EXPECT_EQ(DrawRoomPrefix(faulty), 0xFFFF0000u);
}

// Over 1000 draws from the system source, Next(1, 6) stays within both ends inclusive and every
// prefix stays at or below kRoomPrefixMax.
TEST(RoomFraming, SystemRandomStaysInsideItsBounds) {
    TRoomRandom random;
    for (int i = 0; i < 1000; ++i) {
        const uint32_t v = random.Next(1, 6);
        ASSERT_GE(v, 1u);
        ASSERT_LE(v, 6u);
        ASSERT_LE(DrawRoomPrefix(random), kRoomPrefixMax);
    }
}

TEST(RoomFraming, PrefixGoesInFrontOfThePayload) {
    // The prefix 0xAABBCCDD is written low byte first, as dd cc bb aa, and the payload follows
    // unchanged.
    const auto framed = FrameRoomPacket(0xAABBCCDD, Hex("e9 03 00 00 01"));
    EXPECT_EQ(ToHex(framed), ToHex(Hex("dd cc bb aa e9 03 00 00 01")));
}

// ---- The length table ----

TEST(RoomLengthTable, ExactLengthsOfReceivedMessages) {
    // Written from the message tables.
    struct TCase {
        uint32_t id;
        size_t length;
    };
    const TCase cases[] = {
        {1002, 671}, {1009, 16},  {1027, 12},  {1014, 13},  {1015, 32},  {1017, 16},  {1016, 131},
        {1008, 28},  {1006, 13},  {8002, 20},  {1062, 9},   {1063, 388}, {1078, 16},  {30004, 93},
        {1094, 21},  {2032, 17},  {2035, 30},  {20001, 8},  {20002, 8},  {2102, 20},  {2103, 35},
        {2104, 21},  {2105, 20},  {2106, 35},  {1052, 26},  {1054, 21},  {1066, 13},  {1068, 13},
        {1074, 13},  {1091, 25},  {5011, 21},  {10003, 33}, {10004, 24}, {8001, 21},  {20003, 100},
        {10012, 20}, {10019, 24}, {10009, 29}, {10011, 45}, {10015, 33}, {10017, 33}, {1018, 16},
        {1019, 16},  {1026, 20},  {5001, 49},  {5002, 16},
    };
    // For each fixed-length id the exact length must return the entry for that id, and one byte
    // fewer or one more must be refused.
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << RoomCmdName(c.id) << " " << c.length);
        const TRoomCmdInfo* info = CheckRoomMessage(Message(c.id, c.length));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->id, c.id);
        EXPECT_EQ(CheckRoomMessage(Message(c.id, c.length - 1)), nullptr);
        EXPECT_EQ(CheckRoomMessage(Message(c.id, c.length + 1)), nullptr);
    }
}

TEST(RoomLengthTable, MinimumAndAnyLengths) {
    struct TCase {
        uint32_t id;
        size_t length;
        bool accepted;
    };
    const TCase cases[] = {
        {1042, 32, false},
        {1042, 33, true},
        {1042, 500, true},
        {1092, 15, false},
        {1092, 16, true},
        {1092, 40, true},
        {5012, 19, false},
        {5012, 20, true},
        {13002, 23, false},
        {13002, 24, true},
        {13000, 20, false},
        {13000, 21, true},
        {3101, 4, true},
        {3101, 3, false},
        // The gift box: 10 + 8 n bytes (our own layout); these carry n = 0.
        {10007, 9, false},
        {10007, 10, true},
        {10007, 18, false},
        {13001, 300, true},
        {1024, 4, true},
        {2034, 9, true},
        {4003, 4, true},
        {4000, 4, true},
        {4001, 1000, true},
        // Not received at all: unknown ids and ids only the client sends.
        {9999, 16, false},
        {1001, 204, false},
        {1004, 16, false},
        {30003, 16, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.length);
        EXPECT_EQ(CheckRoomMessage(Message(c.id, c.length)) != nullptr, c.accepted);
    }
    // Three bytes cannot hold the four-byte id, so the buffer is refused.
    EXPECT_EQ(CheckRoomMessage(Hex("12 04 00")), nullptr);
}

TEST(RoomLengthTable, CountedMessagesMustMatchTheirCount) {
    struct TCase {
        const char* what;
        std::vector<uint8_t> msg;
        bool accepted;
    };
    // Builds a zeroed message of the given id and length and writes the count bytes at the given
    // offset.
    auto with = [](uint32_t id, size_t length, size_t at, std::string_view countHex) {
        auto m = Message(id, length);
        Poke(m, at, countHex);
        return m;
    };
    // Worked sizes: users in is 10 bytes plus 202 per user, so a count of 1 needs 212. Mic order
    // is 76 plus 8 per entry, so 2 entries need 92. Popularity is 9 plus 8 per entry and
    // permissions is 10 plus one byte per count. Banner and announcement carry a 32-bit length at
    // 4 and are 8 plus that many bytes, so ff ff ff ff cannot fit.
    const TCase cases[] = {
        {"users in, none", with(1013, 10, 8, "00 00"), true},
        {"users in, 1 but 211 bytes", with(1013, 211, 8, "01 00"), false},
        {"users in, 1", with(1013, 212, 8, "01 00"), true},
        {"users in, 2 but one entry", with(1013, 212, 8, "02 00"), false},
        {"users in, head cut", with(1013, 9, 8, "00"), false},
        {"mic order, none", with(1023, 76, 8, "00"), true},
        {"mic order, 75 bytes", with(1023, 75, 8, "00"), false},
        {"mic order, 2", with(1023, 92, 8, "02"), true},
        {"mic order, 2 but 84 bytes", with(1023, 84, 8, "02"), false},
        {"managers, 1", with(1070, 56, 9, "01"), true},
        {"managers, 2 but one entry", with(1070, 56, 9, "02"), false},
        {"managers, 9 bytes", with(1070, 9, 8, "00"), false},
        {"popularity, none", with(1072, 9, 8, "00"), true},
        {"popularity, 1", with(1072, 17, 8, "01"), true},
        {"popularity, 1 but 16 bytes", with(1072, 16, 8, "01"), false},
        {"permissions, 9 bytes", with(10018, 9, 8, "00"), false},
        {"permissions, empty", with(10018, 10, 8, "00 00"), true},
        {"permissions, 3", with(10018, 13, 8, "03 00"), true},
        {"permissions, 4 but 3 there", with(10018, 13, 8, "04 00"), false},
        {"banner, empty", with(40001, 8, 4, "00 00 00 00"), true},
        {"banner, 7 bytes", with(40001, 7, 4, "00 00 00"), false},
        {"banner, 4", with(40001, 12, 4, "04 00 00 00"), true},
        {"banner, huge length", with(40001, 12, 4, "ff ff ff ff"), false},
        {"announcement, 4", with(3102, 12, 4, "04 00 00 00"), true},
        {"announcement, 5 but 4 there", with(3102, 12, 4, "05 00 00 00"), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CheckRoomMessage(c.msg) != nullptr, c.accepted);
    }
}

// An unknown id is named ROOM_CMD_?. Keep alive, chat and salutatory are sent plain, hall locate
// goes reliably to the hall, login goes reliably, and the login answer has no send mode.
TEST(RoomLengthTable, NamesAndSendModes) {
    EXPECT_EQ(RoomCmdName(ROOM_CMD_CHAT), "ROOM_CMD_CHAT");
    EXPECT_EQ(RoomCmdName(4242), "ROOM_CMD_?");
    EXPECT_EQ(FindRoomCmd(ROOM_CMD_KEEP_ALIVE)->send, TRoomSend::Plain);
    EXPECT_EQ(FindRoomCmd(ROOM_CMD_CHAT)->send, TRoomSend::Plain);
    EXPECT_EQ(FindRoomCmd(ROOM_CMD_SET_SALUTATORY)->send, TRoomSend::Plain);
    EXPECT_EQ(FindRoomCmd(ROOM_CMD_HALL_LOCATE)->send, TRoomSend::ReliableToHall);
    EXPECT_EQ(FindRoomCmd(ROOM_CMD_LOGIN)->send, TRoomSend::Reliable);
    EXPECT_EQ(FindRoomCmd(ROOM_CMD_LOGIN_ANS)->send, TRoomSend::None);
}

// ---- Login ----

TEST(RoomLogin, GoldenBytes) {
    // RoomLoginFromParam copies the user id, digest, room password and server address into the
    // message. Its second argument becomes the word at offset 4, so 0x11223344 appears as 44 33 22
    // 11.
    TLoginParam p;
    p.userId = 10001;
    p.passwordDigest = "E1DB6F0379E148A24BE84916D1457BD0";
    p.roomPassword = "abc";
    p.serverIp = 0x0A00A8C0; // 192.168.0.10
    p.serverPort = 8000;
    TRoomLogin m = RoomLoginFromParam(p, 0x11223344);
    m.localIp = 0x0100007F;
    m.macText = "00155D010203";
    // The machine id is given with surrounding spaces but is written as 16 characters after its
    // length byte 0x10, and it parses back without them.
    m.machineId = "  BFEBFBFF000306A9 ";
    m.audioPresent = true;
    m.linkFlag = true;

    // Strings are a length byte followed by their characters: the digest is 32 bytes from 53, the
    // room password 3 bytes from 86 and the MAC text 12 bytes from 134. The server address sits at
    // 200.
    std::vector<uint8_t> g(204, 0);
    Poke(g, 0, "e9 03 00 00");
    Poke(g, 4, "44 33 22 11");
    Poke(g, 8, "11 27 00 00");
    Poke(g, 12, "00"); // text A
    Poke(g, 53, "20");
    PokeAscii(g, 54, "E1DB6F0379E148A24BE84916D1457BD0");
    Poke(g, 86, "03 61 62 63");
    Poke(g, 119, "00"); // text B
    Poke(g, 124, "00 00");
    Poke(g, 126, "7f 00 00 01");
    Poke(g, 130, "01 00 00 00");
    Poke(g, 134, "0c");
    PokeAscii(g, 135, "00155D010203");
    Poke(g, 147, "10");
    PokeAscii(g, 148, "BFEBFBFF000306A9");
    Poke(g, 190, "88"); // audio (bit 0) and the link flag (bit 4)
    Poke(g, 200, "c0 a8 00 0a");

    const auto bytes = BuildRoomLogin(m);
    EXPECT_EQ(ToHex(bytes), ToHex(g));

    const auto back = ParseRoomLogin(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->machineId, "BFEBFBFF000306A9");
    EXPECT_TRUE(back->audioPresent);
    EXPECT_FALSE(back->videoPresent);
    EXPECT_TRUE(back->linkFlag);
}

// Each string is cut to its places and its length byte says what was kept. Forty p's become 32,
// ending at 118. The eight GBK bytes keep four, so the byte at 119 is 4. The 16-character MAC
// keeps 12, ending with 'B' at 146, and the next field's length byte at 147 stays 0.
TEST(RoomLogin, StringsLongerThanTheirPlacesAreCutInPlace) {
    TRoomLogin m;
    m.roomPassword = std::string(40, 'p');
    m.textB = "小明小明"; // 8 GBK bytes into 4 places: two characters
    m.macText = "0123456789ABCDEF";
    const auto bytes = BuildRoomLogin(m);
    ASSERT_EQ(bytes.size(), 204u);
    EXPECT_EQ(bytes[86], 32);
    EXPECT_EQ(bytes[118], 'p');
    EXPECT_EQ(ToHex(std::span(bytes).subspan(119, 5)), ToHex(Hex("04 d0 a1 c3 f7")));
    EXPECT_EQ(bytes[124], 0); // the word after text B is untouched
    EXPECT_EQ(bytes[134], 12);
    EXPECT_EQ(bytes[146], 'B');
    EXPECT_EQ(bytes[147], 0); // machine id field starts clean
}

// The 671-byte answer has the user id at 8, the key at 12, the result at 16, an eight-byte double
// at 17, the previous address at 25 and the ticket at 29. Room information starts at 37 and the
// own entry at 413.
TEST(RoomLogin, AnswerIsReadFromItsOffsets) {
    std::vector<uint8_t> g(671, 0);
    Poke(g, 0, "ea 03 00 00");
    Poke(g, 8, "11 27 00 00");
    Poke(g, 12, "78 56 34 12");
    Poke(g, 16, "00");
    Poke(g, 17, "00 00 00 00 e8 66 e5 40"); // 43831.25
    Poke(g, 25, "c0 a8 01 02");
    Poke(g, 29, "ef be ad de");
    // Room information at 37.
    Poke(g, 37 + 0, "39 30 00 00");
    Poke(g, 37 + 9, "02");
    Poke(g, 37 + 25, "04 52 6f 6f 6d");
    Poke(g, 37 + 326, "90 40");
    // Own entry at 413.
    Poke(g, 413 + 0, "11 27 00 00");
    Poke(g, 413 + 48, "04 d0 a1 c3 f7");
    // Mic channels: slots 0 and 1 are used, slot 2 carries bytes the count leaves out.
    Poke(g, 615, "01 00 00 0a  28 23  01 00 00 00  aa 00 00 00");
    Poke(g, 629, "02 00 00 0a  29 23  02 00 00 00  bb 00 00 00");
    Poke(g, 643, "03 00 00 0a  2a 23  03 00 00 00  cc 00 00 00");
    Poke(g, 657, "09 00 00 0a  30 23  09 00 00 00  dd 00 00 00");

    const auto m = ParseRoomLoginAns(g);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->userId, 10001u);
    EXPECT_EQ(m->loginKey, 0x12345678u);
    EXPECT_EQ(m->result, 0);
    EXPECT_DOUBLE_EQ(m->previousLoginTime, 43831.25);
    EXPECT_EQ(m->previousLoginIp, 0x0201A8C0u);
    EXPECT_EQ(m->ticket, 0xDEADBEEFu);
    EXPECT_EQ(m->info.roomId, 12345u);
    EXPECT_EQ(m->info.name, "Room");
    EXPECT_TRUE(TestBit(m->info.switches, kRoomNoPublicChat));
    EXPECT_TRUE(TestBit(m->info.switches, kRoomManualMicOrder));
    EXPECT_TRUE(TestBit(m->info.switches, kRoomVip));
    EXPECT_FALSE(TestBit(m->info.switches, kRoomLocked));
    EXPECT_EQ(m->own.userId, 10001u);
    EXPECT_EQ(m->own.nick, "小明");

    // Two slots are counted because the byte at 37 + 9 is 2, the place where the room record keeps
    // publicMicCount.
    const auto used = UsedPublicSlots(*m);
    ASSERT_EQ(used.size(), 2u);
    EXPECT_EQ(used[0].relayIp, 0x0A000001u);
    EXPECT_EQ(used[0].relayPort, 9000);
    EXPECT_EQ(used[0].streamId, 1u);
    EXPECT_EQ(used[0].key, 0xAAu);
    EXPECT_EQ(used[1].relayPort, 9001);
    EXPECT_EQ(used[1].key, 0xBBu);
    EXPECT_EQ(m->liveMic.relayIp, 0x0A000009u);
    EXPECT_EQ(m->liveMic.relayPort, 9008);
    EXPECT_EQ(m->liveMic.key, 0xDDu);

    // One byte short of 671 is refused by the parser as well.
    g.pop_back();
    EXPECT_FALSE(ParseRoomLoginAns(g));
}

// A ticket of all ones inverts to zero and leaves the key unchanged. A ticket of 0 inverts to all
// ones and flips every bit: 0x12345678 XOR 0xFFFFFFFF is 0xEDCBA987.
TEST(RoomLogin, MediaKeyIsTheChannelKeyXorTheInvertedTicket) {
    EXPECT_EQ(MediaChannelKey(0x12345678, 0xFFFFFFFF), 0x12345678u);
    EXPECT_EQ(MediaChannelKey(0x12345678, 0), 0xEDCBA987u);
}

// ---- Records ----

TEST(RoomRecords, RoomInfoGoldenBytes) {
    // The record is 392 bytes: a 16-byte head (id 1061, then the three head words) and the room
    // information from 16. maxUsers 500 is f4 01, msPerPoint -60000 is a0 15 ff ff, and kickBarMs
    // 600000 is c0 27 09 00. The black list holds four-byte entries from 352, so entry 5 is at
    // 372.
    TRoomSetRoomInfo m;
    m.head = {0x01020304, 0x05060708, 0x090A0B0C};
    TRoomInfo& i = m.info;
    i.roomId = 12345;
    i.ownerId = 10001;
    i.unused8 = 0xAB;
    i.publicMicCount = 3;
    i.maxUsers = 500;
    i.msPerPoint = -60000;
    i.ownerSharePercent = 30;
    SetBit(std::span(&i.advSwitches, 1), kRoomAdvPrivacy, true);
    SetBit(std::span(&i.advSwitches, 1), kRoomAdvOnTop, true);
    i.districtId = 9;
    i.unused23 = {0xCD, 0xEF};
    i.name = "Room";
    i.description = "d";
    i.minLevel = 2;
    i.minPoints = 100;
    i.frontPicture = "p";
    i.videoBufferDelay = 3000;
    i.bitRateIndex = 2;
    i.videoSizeIndex = 3;
    i.frameRate = 15;
    i.password = "pw";
    i.kickBarMs = 600000;
    i.grabIntervalMs = 10000;
    i.giftIntervalMs = 1500;
    i.autoMicMs = 300000;
    i.chatIntervalMs = 2000;
    SetBit(i.switches, kRoomNoPublicChat, true);
    SetBit(i.switches, kRoomManualMicOrder, true);
    SetBit(i.switches, kRoomVip, true);
    i.unused328[0] = 0x11;
    i.blackList[0] = 777;
    i.blackList[5] = 1;

    std::vector<uint8_t> g(392, 0);
    Poke(g, 0, "25 04 00 00  04 03 02 01  08 07 06 05  0c 0b 0a 09");
    const size_t o = 16;
    Poke(g, o + 0, "39 30 00 00  11 27 00 00  ab 03 f4 01  a0 15 ff ff  1e 00 00 00");
    Poke(g, o + 20, "50 00 09 cd ef");
    Poke(g, o + 25, "04 52 6f 6f 6d");
    Poke(g, o + 56, "01 64");
    Poke(g, o + 157, "02 00 00 00  64 00 00 00");
    Poke(g, o + 165, "01 70");
    Poke(g, o + 266, "b8 0b 00 00  02 03 0f");
    Poke(g, o + 273, "02 70 77");
    Poke(g, o + 306, "c0 27 09 00  10 27 00 00  dc 05 00 00  e0 93 04 00  d0 07 00 00");
    Poke(g, o + 326, "90 40  11");
    Poke(g, o + 352, "09 03 00 00");
    Poke(g, o + 372, "01 00 00 00");

    const auto bytes = BuildRoomSetRoomInfo(m);
    EXPECT_EQ(ToHex(bytes), ToHex(g));
    const auto back = ParseRoomSetRoomInfo(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m); // the bytes the client does not use survive a round trip
}

// The entry is 202 bytes after a 10-byte head with a 16-bit count at 8. Coins are eight bytes at
// 103, so 02 00 00 00 01 00 00 00 is 0x100000002. Points are eight bytes at 115, and the state
// block starts at 174 with mic state, role, new rights, the marker and ten flag bytes from 184.
TEST(RoomRecords, UserEntryIsReadFromItsOffsets) {
    std::vector<uint8_t> g(10 + 202, 0);
    Poke(g, 0, "f5 03 00 00");
    Poke(g, 8, "01 00");
    const size_t e = 10;
    Poke(g, e + 0, "4e 61 bc 00");
    Poke(g, e + 4, "07");
    Poke(g, e + 5, "04 61 62 63 64");
    Poke(g, e + 36, "40 00 00 40");
    Poke(g, e + 40, "aa aa aa aa"); // not used by the client
    Poke(g, e + 44, "fe ff ff ff");
    Poke(g, e + 48, "04 d0 a1 c3 f7");
    Poke(g, e + 89, "02 c5 ae");
    Poke(g, e + 94, "02 31 38");
    Poke(g, e + 99, "01 bb bb bb");
    Poke(g, e + 103, "02 00 00 00 01 00 00 00");
    Poke(g, e + 115, "ff ff ff ff ff ff ff ff");
    Poke(g, e + 123, "fe 00 00 00 03");
    Poke(g, e + 128, "cc cc cc cc");
    Poke(g, e + 174, "02 03  40 00 00 00  3f 42 0f 00  18 00 00 00 00 00 00 00 00 01");
    Poke(g, e + 194, "65 00 00 00  dd dd dd dd");

    const auto m = ParseRoomUsersIn(g);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->users.size(), 1u);
    const TRoomUserEntry& u = m->users[0];
    EXPECT_EQ(u.userId, 12345678u);
    EXPECT_EQ(u.group, 7);
    EXPECT_EQ(UserGroupName(u.group), "一级主持");
    EXPECT_EQ(u.label, "abcd");
    EXPECT_TRUE(HasRight(u.rights, 1));
    EXPECT_TRUE(HasRight(u.rights, 25));
    EXPECT_EQ(u.rank, -2);
    EXPECT_EQ(u.nick, "小明");
    EXPECT_EQ(u.sex, "女");
    EXPECT_EQ(u.age, "18");
    EXPECT_EQ(u.locationHidden, 1);
    EXPECT_EQ(u.coins, 0x100000002);
    EXPECT_EQ(u.points, -1);
    EXPECT_EQ(u.face, 254);
    EXPECT_EQ(u.weekStar, 3);
    EXPECT_EQ(u.state.micState, kMicLive);
    EXPECT_EQ(u.state.roomRole, kRoleManager);
    EXPECT_EQ(u.state.newRights, 0x40u);
    EXPECT_EQ(u.state.rightsMarker, kRightsReplaceMarker);
    EXPECT_TRUE(TestBit(u.state.flags, kUserFlagNoSpeak));
    EXPECT_TRUE(TestBit(u.state.flags, kUserFlagHidden));
    EXPECT_EQ(u.state.flags[9], 0x01);
    EXPECT_EQ(u.sealId, 0x65u);
}

// Coins -5 are written as eight bytes fb ff ff ff ff ff ff ff. Each field not set stays zero, so
// only the id, nick, coins, state and seal bytes differ from a zeroed entry.
TEST(RoomRecords, UserEntryBuildsToTheSameOffsets) {
    TRoomUserEntry u;
    u.userId = kFirstGuestId;
    u.group = 0;
    u.nick = "男";
    u.coins = -5;
    u.state.micState = kMicPrivateVip;
    u.state.flags[0] = 0x08;
    u.sealId = 3;
    TRoomUsersIn m{{u}};

    std::vector<uint8_t> g(212, 0);
    Poke(g, 0, "f5 03 00 00");
    Poke(g, 8, "01 00");
    Poke(g, 10 + 0, "01 44 95 08");
    Poke(g, 10 + 48, "02 c4 d0");
    Poke(g, 10 + 103, "fb ff ff ff ff ff ff ff");
    Poke(g, 10 + 174, "04");
    Poke(g, 10 + 184, "08");
    Poke(g, 10 + 194, "03 00 00 00");
    EXPECT_EQ(ToHex(BuildRoomUsersIn(m)), ToHex(g));
    EXPECT_TRUE(IsGuestId(u.userId));
    EXPECT_FALSE(IsGuestId(kFirstGuestId - 1));
}

// A zero count fits in 10 bytes and parses to an empty list. A count of 1 in 211 bytes is refused
// by the parser itself, not only by the length table.
TEST(RoomRecords, UsersInCountsAndLengths) {
    EXPECT_TRUE(ParseRoomUsersIn(Hex("f5 03 00 00 00 00 00 00 00 00")));
    EXPECT_TRUE(ParseRoomUsersIn(Hex("f5 03 00 00 00 00 00 00 00 00"))->users.empty());
    auto oneShort = Message(ROOM_CMD_USERS_IN, 211);
    Poke(oneShort, 8, "01 00");
    EXPECT_FALSE(ParseRoomUsersIn(oneShort));
}

// The state block starts at 12 with mic state and role bytes, then four bytes of new rights, then
// the marker at 18. Changing the marker by one is enough to make it no longer match
// kRightsReplaceMarker.
TEST(RoomRecords, StateBlockCarriesTheRightsMarker) {
    auto g = Message(ROOM_CMD_USER_STATE, 32);
    Poke(g, 8, "11 27 00 00");
    Poke(g, 12, "01 04  00 40 00 00  3f 42 0f 00");
    const auto m = ParseRoomUserState(g);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->userId, 10001u);
    EXPECT_EQ(m->state.micState, kMicPublic);
    EXPECT_EQ(m->state.roomRole, kRoleTempManager);
    EXPECT_EQ(m->state.rightsMarker, kRightsReplaceMarker);
    EXPECT_TRUE(HasRight(m->state.newRights, 9));

    Poke(g, 18, "3e 42 0f 00");
    EXPECT_NE(ParseRoomUserState(g)->state.rightsMarker, kRightsReplaceMarker);
}

// ---- Other login, user and room-state messages ----

TEST(RoomUserAndStateMessages, ReceivedMessagesGolden) {
    {
        // The level picture word is at 8 and the label's length byte at 12. The user id is at 43,
        // a word of ee bytes that the parser skips follows, and the nick starts at 51. The room id
        // is at 92 and the room name at 96, and building from the parsed record parses back equal.
        auto g = Message(ROOM_CMD_ENTER_NOTICE, 131);
        Poke(g, 8, "05 00 00 00  04 56 49 50 21");
        Poke(g, 43, "11 27 00 00  ee ee ee ee  04 d0 a1 c3 f7");
        Poke(g, 92, "39 30 00 00  02 c0 f1");
        const auto m = ParseRoomEnterNotice(g);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->levelPicture, 5u);
        EXPECT_EQ(m->label, "VIP!");
        EXPECT_EQ(m->userId, 10001u);
        EXPECT_EQ(m->nick, "小明");
        EXPECT_EQ(m->roomId, 12345u);
        EXPECT_EQ(m->roomName, "礼");
        EXPECT_EQ(ParseRoomEnterNotice(BuildRoomEnterNotice(*m)), m);
    }
    {
        // Coins and points are eight-byte signed values at 12 and 20, so fe followed by seven ff
        // bytes reads as -2.
        auto g = Message(ROOM_CMD_ACCOUNT, 28);
        Poke(g, 8, "11 27 00 00  10 00 00 00 00 00 00 00  fe ff ff ff ff ff ff ff");
        const auto m = ParseRoomAccount(g);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->coins, 16);
        EXPECT_EQ(m->points, -2);
        EXPECT_EQ(ToHex(BuildRoomAccount(*m)), ToHex(g));
    }
    {
        // After the id the four 32-bit words are read in order into the record.
        const auto g = Hex("42 1f 00 00  01 00 00 00  02 00 00 00  03 00 00 00  00 00 00 00");
        const auto m = ParseRoomRightsUpdate(g);
        ASSERT_TRUE(m);
        EXPECT_EQ(*m, (TRoomRightsUpdate{1, 2, 3, 0}));
    }
    {
        // The port is read from the word at 8, where 40 1f gives 8000.
        const auto g = Hex("03 04 00 00  00 00 00 00  40 1f 00 00");
        const auto m = ParseRoomSecondServer(g);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->port, 8000);
    }
    {
        // The location's length byte is at 12 and its text follows, leaving 80 places up to the
        // end of the 93 bytes.
        auto g = Message(ROOM_CMD_HALL_LOCATE_ANS, 93);
        Poke(g, 8, "11 27 00 00  04 b0 ae c7 e9");
        const auto m = ParseRoomHallLocateAns(g);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->location, "爱情");
    }
    {
        // A length byte above its places is clamped, never read past the field.
        auto g = Message(ROOM_CMD_HALL_LOCATE_ANS, 93);
        Poke(g, 12, "ff");
        std::fill(g.begin() + 13, g.end(), 'x');
        const auto m = ParseRoomHallLocateAns(g);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->location, std::string(80, 'x'));
    }
}

// h16 holds the three head words that follow the id. Each request that asks for a list is just the
// id plus one word. The salutatory command carries a 32-bit length, 3, before its text.
TEST(RoomUserAndStateMessages, SentMessagesGolden) {
    const TRoomHead head{0x0A0B0C0D, 10001, 0x55667788};
    const std::string h16 = "0d 0c 0b 0a  11 27 00 00  88 77 66 55";
    EXPECT_EQ(ToHex(BuildRoomLogout(head)), ToHex(Hex("eb 03 00 00" + h16)));
    EXPECT_EQ(ToHex(BuildRoomKeepAlive(head)), ToHex(Hex("ec 03 00 00" + h16)));
    EXPECT_EQ(ToHex(BuildRoomGetUsers({7})), ToHex(Hex("37 04 00 00 07 00 00 00")));
    EXPECT_EQ(ToHex(BuildRoomGetMicOrder({7})), ToHex(Hex("38 04 00 00 07 00 00 00")));
    EXPECT_EQ(ToHex(BuildRoomGetGiftBanner({7})), ToHex(Hex("39 04 00 00 07 00 00 00")));
    EXPECT_EQ(ToHex(BuildRoomGetAnnouncement({7})), ToHex(Hex("3a 04 00 00 07 00 00 00")));
    EXPECT_EQ(ToHex(BuildRoomGetUserIp({head, 9})),
              ToHex(Hex("35 04 00 00" + h16 + "09 00 00 00")));
    EXPECT_EQ(ToHex(BuildRoomHallLocate({0x0A0B0C0D, 5, 0x0100007F})),
              ToHex(Hex("33 75 00 00  0d 0c 0b 0a  05 00 00 00  7f 00 00 01")));
    EXPECT_EQ(ToHex(BuildRoomSetSalutatory({head, "a-b"})),
              ToHex(Hex("1c 0c 00 00" + h16 + "03 00 00 00 61 2d 62")));

    // The 135-byte command places the digest at 16, an empty text at 49, the nick at 82, sex at
    // 123, age at 128 and the location tick at 133. Every other byte stays zero.
    TRoomChangeUserInfo c;
    c.head = head;
    c.currentDigest = "OLD";
    c.nick = "小明";
    c.sex = "男";
    c.age = "20";
    c.locationVisible = 1;
    std::vector<uint8_t> g(135, 0);
    Poke(g, 0, "ed 03 00 00" + h16);
    Poke(g, 16, "03 4f 4c 44");
    Poke(g, 49, "00");
    Poke(g, 82, "04 d0 a1 c3 f7");
    Poke(g, 123, "02 c4 d0");
    Poke(g, 128, "02 32 30");
    Poke(g, 133, "01 00");
    EXPECT_EQ(ToHex(BuildRoomChangeUserInfo(c)), ToHex(g));
}

// The banner and announcement carry a 32-bit length at 4, while the permission table has a 16-bit
// length at 8 after an extra word. Building the parsed banner gives back the same bytes.
TEST(RoomUserAndStateMessages, TextsCarryTheirLength) {
    const auto banner = Hex("41 9c 00 00  04 00 00 00  c0 f1 ce ef");
    const auto b = ParseRoomGiftBanner(banner);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->text, "礼物");
    EXPECT_EQ(ToHex(BuildRoomGiftBanner(*b)), ToHex(banner));

    const auto a = ParseRoomAnnouncement(Hex("1e 0c 00 00  03 00 00 00  61 2d 62"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text, "a-b");

    const auto p = ParseRoomPermissionTable(Hex("22 27 00 00  00 00 00 00  05 00  31 7c 32 7c 33"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->text, "1|2|3");
}

// Writing another id over the first word, or passing an empty buffer, makes the user-out parser
// refuse even though the length still fits.
TEST(RoomUserAndStateMessages, ParsersRefuseAnotherId) {
    auto g = Message(ROOM_CMD_USER_OUT, 13);
    EXPECT_TRUE(ParseRoomUserOut(g));
    Poke(g, 0, "0f 04 00 00"); // 1039
    EXPECT_FALSE(ParseRoomUserOut(g));
    EXPECT_FALSE(ParseRoomUserOut({}));
}
