/*
 * Checks the room messages byte for byte. Golden tests either build a message and compare its hex
 * with a hand-written layout, or poke fields into a zeroed buffer and compare the parsed struct,
 * and many do both to show the two directions agree. Message makes a zero-filled buffer with the
 * id in its first four bytes, Poke writes hex at an offset, and kHead with its encoding kH16
 * supplies the 12-byte header that most sent messages carry after the id. The catalogue tests tie
 * every builder and parser to the length table kRoomCommands, so a table entry without a builder
 * or parser here fails.
 */
#include "common/uByteStream.h"
#include "room/uRoomGolden.h"
#include "room/uRoomMessages.h"
#include "support/uHex.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace {

// kH16 is these three values as little-endian 32-bit words; 10001 is 0x2711, hence 11 27 00 00.
const TRoomHead kHead{0x0A0B0C0D, 10001, 0x55667788};
const std::string kH16 = "0d 0c 0b 0a  11 27 00 00  88 77 66 55";

// The id goes in little-endian. A length under four keeps only the bytes that fit, and the rest
// stays zero, so fields left untouched read as 0.
std::vector<uint8_t> Message(uint32_t id, size_t length) {
    std::vector<uint8_t> m(length, 0);
    for (size_t i = 0; i < 4 && i < length; ++i) {
        m[i] = static_cast<uint8_t>(id >> (8 * i));
    }
    return m;
}

} // namespace

// ---- Chat ----

TEST(RoomChat, GoldenLine) {
    TRoomChat m;
    m.ticket = 0x0A0B0C0D;
    m.kind = kChatLine;
    m.fontSize = 10;
    m.colour = 0x00FF0000;
    m.style = 1;
    m.senderId = 10001;
    m.loginKey = 0x55667788;
    m.target = 0;
    m.publicFlag = 1;
    // A plain line is composed as font, "|", text, so the text field holds the font name, "|" and
    // "hi".
    m.text = ComposeChatText(kChatLine, "宋体", "", "hi");

    // After the id come the fixed fields up to offset 29, the 32-bit text length 7 there, and the
    // seven text bytes from 33: the four bytes of the font name, "|" and "hi".
    const auto g = Hex("12 04 00 00  0d 0c 0b 0a  00  0a  00 00 ff 00  01  11 27 00 00"
                       "88 77 66 55  00 00 00 00  01  00  07 00 00 00"
                       "cb ce cc e5 7c 68 69");
    const auto bytes = BuildRoomChat(m);
    EXPECT_EQ(ToHex(bytes), ToHex(g));
    const auto back = ParseRoomChat(bytes);
    ASSERT_TRUE(back);
    // Parsing the built bytes gives back every field, the text included.
    EXPECT_EQ(*back, m);
}

// 33 fixed bytes plus the one text byte make 34. Bytes 23..27 are the target and the public flag:
// an announcement goes out with target 0 and flag 1 whatever was set, while a line keeps target
// 10002 (0x2712) and flag 0.
TEST(RoomChat, AnnouncementsGoToEverybody) {
    TRoomChat m;
    m.kind = kChatAnnouncement;
    m.target = 10002;
    m.publicFlag = 0;
    m.text = "x";
    const auto bytes = BuildRoomChat(m);
    ASSERT_EQ(bytes.size(), 34u);
    EXPECT_EQ(ToHex(std::span(bytes).subspan(23, 5)), ToHex(Hex("00 00 00 00 01")));

    m.kind = kChatLine;
    const auto whisper = BuildRoomChat(m);
    EXPECT_EQ(ToHex(std::span(whisper).subspan(23, 5)), ToHex(Hex("12 27 00 00 00")));
}

TEST(RoomChat, ComposedTexts) {
    struct TCase {
        const char* what;
        uint8_t kind;
        std::string font;
        std::string nick;
        std::string expected;
    };
    // A loudspeaker text puts the nick and "*" before the font; announcement and system texts are
    // the bare message. A cut drops the separator along with it: a 40-byte font plus "|" is cut to
    // 31 bytes of font and no "|", and a 45-byte nick to 41 bytes and no "*".
    const TCase cases[] = {
        {"line", kChatLine, "Arial", "Bob", "Arial|msg"},
        {"loudspeaker", kChatSpeaker, "Arial", "Bob", "Bob*Arial|msg"},
        {"announcement", kChatAnnouncement, "Arial", "Bob", "msg"},
        {"system line", kChatSystem, "Arial", "Bob", "msg"},
        // The font name with its "|" is cut to 31 bytes in all, the nick with its "*" to 41.
        {"long font", kChatLine, std::string(40, 'f'), "", std::string(31, 'f') + "msg"},
        {"font of 30", kChatLine, std::string(30, 'f'), "", std::string(30, 'f') + "|msg"},
        {"long nick", kChatSpeaker, "A", std::string(45, 'n'), std::string(41, 'n') + "A|msg"},
        // Fifteen double-byte characters and "|" fill 31 bytes; sixteen are cut whole.
        {"chinese font", kChatLine, "宋体宋体宋体宋体宋体宋体宋体宋", "",
         "宋体宋体宋体宋体宋体宋体宋体宋|msg"},
        {"chinese font cut", kChatLine, "宋体宋体宋体宋体宋体宋体宋体宋体", "",
         "宋体宋体宋体宋体宋体宋体宋体宋msg"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ComposeChatText(c.kind, c.font, c.nick, "msg"), c.expected);
    }
}

// 36 bytes: the 33-byte fixed part with the sender at 15 and the text length at 29, then three
// text bytes.
TEST(RoomChat, ReceivedTextMustFitTheMessage) {
    auto g = Message(ROOM_CMD_CHAT, 36);
    Poke(g, 15, "11 27 00 00");
    Poke(g, 29, "03 00 00 00  61 62 63");
    auto m = ParseRoomChat(g);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->senderId, 10001u);
    EXPECT_EQ(m->text, "abc");

    Poke(g, 29, "02 00 00 00"); // shorter than the bytes present: the rest is ignored
    m = ParseRoomChat(g);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text, "ab");

    // A length of 4 asks for one byte more than the three present and is refused, and the largest
    // 32-bit length is refused as well.
    Poke(g, 29, "04 00 00 00");
    EXPECT_FALSE(ParseRoomChat(g));
    Poke(g, 29, "ff ff ff ff");
    EXPECT_FALSE(ParseRoomChat(g));
    // 32 bytes cannot hold the fixed part; 33 bytes hold it with a zero text length and parse.
    EXPECT_FALSE(ParseRoomChat(Message(ROOM_CMD_CHAT, 32)));
    EXPECT_TRUE(ParseRoomChat(Message(ROOM_CMD_CHAT, 33)));
}

// ---- Mics ----

TEST(RoomMics, MicOrderGolden) {
    // 92 bytes are a 76-byte fixed part plus two 8-byte entries from offset 76; the entry count is
    // the byte at 8.
    auto g = Message(ROOM_CMD_MIC_ORDER, 92);
    Poke(g, 8, "02");
    // The live mic's fields read little-endian: 7f 00 00 01 gives 0x0100007F, and 28 23 gives port
    // 0x2328 = 9000.
    Poke(g, 9, "7f 00 00 01  28 23  57 04 00 00  ef be ad de");
    // The live holder at 23, then his nick as a length byte 3 and three characters.
    Poke(g, 23, "11 27 00 00  03 41 6e 6e");
    Poke(g, 68, "05 00 00 00  0c 00 00 00");
    // Each entry is a user id and a signed value; ff ff ff ff reads as -1.
    Poke(g, 76, "01 00 00 00  00 00 00 00  02 00 00 00  ff ff ff ff");

    const auto m = ParseRoomMicOrder(g);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->liveMic.relayIp, 0x0100007Fu);
    EXPECT_EQ(m->liveMic.relayPort, 9000);
    EXPECT_EQ(m->liveMic.streamId, 0x457u);
    EXPECT_EQ(m->liveMic.key, 0xDEADBEEFu);
    EXPECT_EQ(m->liveHolder, 10001u);
    EXPECT_EQ(m->liveHolderNick, "Ann");
    EXPECT_EQ(m->livePanelValue, 5);
    EXPECT_EQ(m->liveHolderLevel, 12);
    ASSERT_EQ(m->entries.size(), 2u);
    EXPECT_EQ(m->entries[0], (TRoomMicOrderEntry{1, 0}));
    EXPECT_EQ(m->entries[1], (TRoomMicOrderEntry{2, -1}));
    // Rebuilding the parsed struct reproduces the zero padding exactly.
    EXPECT_EQ(ToHex(BuildRoomMicOrder(*m)), ToHex(g));

    // 76 bytes are the fixed part alone, so zero entries parse; one byte less is refused.
    const auto empty = ParseRoomMicOrder(Message(ROOM_CMD_MIC_ORDER, 76));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries.empty());
    EXPECT_EQ(empty->liveHolder, 0u);
    EXPECT_FALSE(ParseRoomMicOrder(Message(ROOM_CMD_MIC_ORDER, 75)));
}

// Each of these is the id, the 12-byte header kH16, then its own fields.
TEST(RoomMics, SentGolden) {
    EXPECT_EQ(ToHex(BuildRoomGrabMic({kHead, kMicPrivateVip})),
              ToHex(Hex("ef 07 00 00" + kH16 + "04")));
    EXPECT_EQ(ToHex(BuildRoomReleaseMic(kHead)), ToHex(Hex("f1 07 00 00" + kH16)));
    EXPECT_EQ(ToHex(BuildRoomRecvPrivateMicReq({kHead, 10002})),
              ToHex(Hex("36 08 00 00" + kH16 + "12 27 00 00")));
    // The answer's relay fields (21..34) are left to the server.
    EXPECT_EQ(ToHex(BuildRoomPrivateMicAnswerReq({kHead, 10002, 1})),
              ToHex(Hex("37 08 00 00" + kH16 + "12 27 00 00 01" +
                        "00 00 00 00 00 00 00 00 00 00 00 00 00 00")));
    EXPECT_EQ(ToHex(BuildRoomVideoChatAnswerReq({kHead, 10002, 0})),
              ToHex(Hex("3a 08 00 00" + kH16 + "12 27 00 00 00" +
                        "00 00 00 00 00 00 00 00 00 00 00 00 00 00")));
    EXPECT_EQ(ToHex(BuildRoomDropPrivateMicReq({kHead, 10002, kPrivateMicDisconnect})),
              ToHex(Hex("38 08 00 00" + kH16 + "12 27 00 00 02")));
}

// The ee bytes at 20 lie between the stream 0x1234 and the flag byte and are skipped by the
// parser.
TEST(RoomMics, ReceivedGolden) {
    {
        auto g = Message(ROOM_CMD_MIC_STATE, 30);
        Poke(g, 8, "07 00 00 00  0a 00 00 01  28 23  34 12  ee ee ee ee  01  44 33 22 11  02");
        const auto m = ParseRoomMicState(g);
        ASSERT_TRUE(m);
        EXPECT_EQ(*m, (TRoomMicState{7, 0x0100000A, 9000, 0x1234, 1, 0x11223344, 2}));
    }
    {
        auto g = Message(ROOM_CMD_PRIVATE_MIC_ANSWER, 35);
        Poke(g, 8, "12 27 00 00");
        // Only the user at 8 ends up in the result; the 10001 at 16 is read past. The byte after
        // it, the relay address, port 0x2329 = 9001, stream 5 and the key follow.
        Poke(g, 16, "11 27 00 00  01  0a 00 00 01  29 23  05 00 00 00  ef be ad de");
        const auto m = ParseRoomPrivateMicAnswer(g);
        ASSERT_TRUE(m);
        EXPECT_EQ(*m, (TRoomMediaAnswer{10002, 1, 0x0100000A, 9001, 5, 0xDEADBEEF}));
    }
    {
        auto g = Message(ROOM_CMD_DROP_PRIVATE_MIC, 21);
        // The 99 bytes between the two user ids are skipped.
        Poke(g, 8, "12 27 00 00  99 99 99 99  11 27 00 00  01");
        const auto m = ParseRoomDropPrivateMic(g);
        ASSERT_TRUE(m);
        EXPECT_EQ(*m, (TRoomDropPrivateMic{10002, 10001, kPrivateMicStopped}));
    }
    {
        auto g = Message(ROOM_CMD_RECV_PRIVATE_MIC, 20);
        Poke(g, 8, "12 27 00 00  99 99 99 99  11 27 00 00");
        EXPECT_EQ(ParseRoomRecvPrivateMic(g), (TRoomRecvPrivateMic{10002, 10001}));
    }
    {
        // The report is the byte at 9; the other bytes of the 17-byte message are not checked.
        auto g = Message(ROOM_CMD_GRAB_MIC_ANS, 17);
        Poke(g, 9, "01");
        EXPECT_EQ(ParseRoomGrabMicAns(g)->report, 1);
    }
}

// ---- Management ----

TEST(RoomManagement, Golden) {
    // kAddMicTimeMs goes out as 20 bf 02 00, that is 0x2BF20 = 180000, followed by four zero
    // bytes.
    EXPECT_EQ(ToHex(BuildRoomManage(
                  {0x0A0B0C0D, kManageAddMicTime, 10001, 0x55667788, 10002, kAddMicTimeMs})),
              ToHex(Hex("1b 04 00 00  0d 0c 0b 0a  06  11 27 00 00  88 77 66 55  12 27 00 00"
                        "20 bf 02 00  00 00 00 00")));

    // Setting the first and last of the ten flag bytes shows they are copied in order right after
    // the user id.
    TRoomSetUserFlags f{kHead, 10002, {}};
    f.flags[0] = 0x10;
    f.flags[9] = 0xAA;
    EXPECT_EQ(ToHex(BuildRoomSetUserFlags(f)),
              ToHex(Hex("28 04 00 00" + kH16 + "12 27 00 00  10 00 00 00 00 00 00 00 00 aa")));

    // In these manager messages the list kind's byte sits between the ticket and the user, so kH16
    // cannot be reused.
    EXPECT_EQ(ToHex(BuildRoomRemoveManager({0x0A0B0C0D, kListViceOwners, 10001, 0x55667788, 0})),
              ToHex(Hex("2b 04 00 00  0d 0c 0b 0a  02  11 27 00 00  88 77 66 55  00 00 00 00")));
    EXPECT_EQ(ToHex(BuildRoomGetManagers({0x0A0B0C0D, kListManagers, 10001, 0x55667788})),
              ToHex(Hex("2d 04 00 00  0d 0c 0b 0a  01  11 27 00 00  88 77 66 55")));
    EXPECT_EQ(ToHex(BuildRoomLockRoom({kHead, 1})), ToHex(Hex("31 04 00 00" + kH16 + "01")));

    // The five trailing ee bytes lie beyond the fields that are read and are ignored.
    auto n = Message(ROOM_CMD_MANAGE_NOTICE, 26);
    Poke(n, 8, "00  12 27 00 00  11 27 00 00  01 00 00 00  ee ee ee ee ee");
    EXPECT_EQ(ParseRoomManageNotice(n), (TRoomManageNotice{kManageKick, 10002, 10001, 1}));
}

TEST(RoomManagement, ManagerListMustMatchItsCount) {
    // List kind at 8, count at 9, then the one entry: id 10001, a skipped byte, and the nick with
    // its length byte 4.
    auto g = Message(ROOM_CMD_MANAGERS, 56);
    Poke(g, 8, "01 01  11 27 00 00  ee  04 d0 a1 c3 f7");
    const auto m = ParseRoomManagers(g);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->list, kListManagers);
    ASSERT_EQ(m->entries.size(), 1u);
    EXPECT_EQ(m->entries[0].userId, 10001u);
    EXPECT_EQ(m->entries[0].nick, "小明");

    // A count of 2 with one entry's bytes is refused, and so is 0 with an entry present: the count
    // must match the entries exactly.
    Poke(g, 9, "02");
    EXPECT_FALSE(ParseRoomManagers(g));
    Poke(g, 9, "00");
    EXPECT_FALSE(ParseRoomManagers(g));

    auto pop = Message(ROOM_CMD_POPULARITY, 17);
    // One entry: 39 30 is 0x3039 = 12345, and f6 ff ff ff is the signed value -10.
    Poke(pop, 8, "01  39 30 00 00  f6 ff ff ff");
    const auto p = ParseRoomPopularity(pop);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->entries.size(), 1u);
    EXPECT_EQ(p->entries[0], (TRoomPopularityEntry{12345, -10}));
}

// ---- Gifts, seals, dice ----

TEST(RoomGifts, Golden) {
    TRoomGiveGift gift{kHead, 10002, kGiftKindGreeting, 101, 3, "生日快乐"};
    // Expected 70 bytes: header and fields, the text length 8, the eight text bytes from offset
    // 30, then zero padding.
    std::vector<uint8_t> g(70, 0);
    Poke(g, 0, "12 27 00 00" + kH16 + "12 27 00 00  05  65 00 00 00  03 00 00 00  08");
    Poke(g, 30, "c9 fa c8 d5 bf ec c0 d6");
    EXPECT_EQ(ToHex(BuildRoomGiveGift(gift)), ToHex(g));

    auto ans = Message(ROOM_CMD_GIVE_GIFT_ANS, 33);
    // The fifth value is 64-bit: e8 03 followed by six zero bytes is 1000.
    Poke(ans, 8, "11 27 00 00  12 27 00 00  65 00 00 00  03 00 00 00  e8 03 00 00 00 00 00 00  01");
    EXPECT_EQ(ParseRoomGiveGiftAns(ans), (TRoomGiveGiftAns{10001, 10002, 101, 3, 1000, 1}));

    auto received = Message(ROOM_CMD_GIFT_RECEIVED, 100);
    std::fill(received.begin() + 4, received.end(), 0xEE); // bytes that are not read
    Poke(received, 43, "11 27 00 00");
    Poke(received, 92, "65 00 00 00  02 00 00 00");
    // Only the sender at 43 and the gift id and count at 92 are read; every other byte stays 0xEE.
    EXPECT_EQ(ParseRoomGiftReceived(received), (TRoomGiftReceived{10001, 101, 2}));

    auto notice = Message(ROOM_CMD_GIFT_NOTICE, 21);
    // Fields start at offset 4 here, and one trailing ee byte is ignored.
    Poke(notice, 4, "11 27 00 00  12 27 00 00  65 00 00 00  09 00 00 00  ee");
    EXPECT_EQ(ParseRoomGiftNotice(notice), (TRoomGiftNotice{10001, 10002, 101, 9}));

    auto lucky = Message(ROOM_CMD_LUCKY_GIFT, 24);
    Poke(lucky, 8, "11 27 00 00  ee ee ee ee  65 00 00 00  0a 00 00 00");
    EXPECT_EQ(ParseRoomLuckyGift(lucky), (TRoomLuckyGift{10001, 101, 10}));

    // Four 64-bit values from offset 12 (0x64 = 100, 0x0a = 10, 0x14 = 20, 0x1e = 30) and a result
    // byte.
    auto points = Message(ROOM_CMD_EXCHANGE_POINTS_ANS, 45);
    Poke(points, 12,
         "64 00 00 00 00 00 00 00  0a 00 00 00 00 00 00 00"
         "14 00 00 00 00 00 00 00  1e 00 00 00 00 00 00 00  01");
    EXPECT_EQ(ParseRoomExchangePointsAns(points), (TRoomExchangePointsAns{100, 10, 20, 30, 1}));

    EXPECT_EQ(ToHex(BuildRoomNoGiftMsg({0x0A0B0C0D, 1, 10001})),
              ToHex(Hex("24 27 00 00  0d 0c 0b 0a  01  11 27 00 00")));
    // 500 is sent as the 64-bit value f4 01 and six zero bytes.
    EXPECT_EQ(ToHex(BuildRoomExchangePoints({kHead, 500})),
              ToHex(Hex("1a 27 00 00" + kH16 + "f4 01 00 00 00 00 00 00")));
}

// Our own layout, from its comment: 0 id; 4 ticket; 8 uint16 n; 10 n x (gift id, count).
TEST(RoomGifts, GiftBoxGolden) {
    // 26 bytes are the 10-byte head plus two 8-byte pairs; 0xca is gift 202.
    auto box = Message(ROOM_CMD_GIFT_BOX, 26);
    Poke(box, 4, "ee ee ee ee  02 00  65 00 00 00  03 00 00 00  ca 00 00 00  01 00 00 00");
    EXPECT_EQ(ParseRoomGiftBox(box), (TRoomGiftBox{0xEEEEEEEE, {{101, 3}, {202, 1}}}));
    // Ten bytes hold a zero count and no pairs, which parses to an empty box.
    auto empty = Message(ROOM_CMD_GIFT_BOX, 10);
    EXPECT_EQ(ParseRoomGiftBox(empty), (TRoomGiftBox{0, {}}));
    // A count that does not match the bytes that follow is refused.
    Poke(empty, 8, "01 00");
    EXPECT_EQ(ParseRoomGiftBox(empty), std::nullopt);
    // A count of 1 with two pairs present is refused too: the bytes must match the count exactly,
    // not merely cover it.
    Poke(box, 8, "01 00");
    EXPECT_EQ(ParseRoomGiftBox(box), std::nullopt);
}

TEST(RoomSeals, Golden) {
    // Give and cancel share one layout: header, user, one byte, and the 32-bit seal id 7.
    EXPECT_EQ(ToHex(BuildRoomGiveSeal({kHead, 10002, 1, 7})),
              ToHex(Hex("1e 27 00 00" + kH16 + "12 27 00 00  01  07 00 00 00")));
    EXPECT_EQ(ToHex(BuildRoomCancelSeal({kHead, 10002, 0, 7})),
              ToHex(Hex("20 27 00 00" + kH16 + "12 27 00 00  00  07 00 00 00")));

    auto cancel = Message(ROOM_CMD_CANCEL_SEAL_ANS, 33);
    Poke(cancel, 8,
         "11 27 00 00  ee ee ee ee  07 00 00 00  ee ee ee ee"
         "2c 01 00 00 00 00 00 00  00");
    // Read from offsets 8, 16 and 24, with 2c 01 as a 64-bit 300; the ee words are skipped.
    EXPECT_EQ(ParseRoomCancelSealAns(cancel), (TRoomCancelSealAns{10001, 7, 300, 0}));

    auto give = Message(ROOM_CMD_GIVE_SEAL_ANS, 33);
    Poke(give, 8, "11 27 00 00");
    Poke(give, 24, "2c 01 00 00 00 00 00 00  02");
    EXPECT_EQ(ParseRoomGiveSealAns(give), (TRoomGiveSealAns{10001, 300, 2}));

    // These two carry their fields directly after the id, 16 bytes in all, so Hex builds them
    // whole.
    EXPECT_EQ(ParseRoomSealMine(Hex("fb 03 00 00  11 27 00 00  ee ee ee ee  07 00 00 00")),
              (TRoomSealMine{10001, 7}));
    EXPECT_EQ(ParseRoomSealNotice(Hex("fa 03 00 00  11 27 00 00  12 27 00 00  07 00 00 00")),
              (TRoomSealNotice{10001, 10002, 7}));
}

TEST(RoomDice, GoldenAndDraws) {
    EXPECT_EQ(ToHex(BuildRoomDice({0x0A0B0C0D, 10001, 3, 6})),
              ToHex(Hex("01 04 00 00  0d 0c 0b 0a  11 27 00 00  03 00 00 00  06 00 00 00")));
    // The 200 draws are checked only for the range 1 to 6, not for their spread.
    TRoomRandom random;
    for (int i = 0; i < 200; ++i) {
        const uint32_t die = DrawDie(random);
        ASSERT_GE(die, 1u);
        ASSERT_LE(die, 6u);
    }
}

// ---- Head pictures ----

TEST(RoomHeads, Golden) {
    EXPECT_EQ(ToHex(BuildRoomGetHead({0x0A0B0C0D, 10002, 10001})),
              ToHex(Hex("cb 32 00 00  0d 0c 0b 0a  12 27 00 00  11 27 00 00")));
    // The upload copies its payload bytes right after the ticket.
    EXPECT_EQ(ToHex(BuildRoomHeadUpload({0x0A0B0C0D, Hex("05 00 00 00 84 03 00 00")})),
              ToHex(Hex("c9 32 00 00  0d 0c 0b 0a  05 00 00 00 84 03 00 00")));
}

TEST(RoomHeads, ListReadsOnlyTheEntriesThatArePresent) {
    auto g = Message(ROOM_CMD_HEAD_LIST, 36);
    // The count 9 exceeds the two entries present, at 12 and 24, yet parsing keeps just those two,
    // so entries are 12 bytes apart.
    Poke(g, 8, "09 00 00 00  11 27 00 00");
    Poke(g, 24, "12 27 00 00");
    auto m = ParseRoomHeadList(g);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->userIds, (std::vector<uint32_t>{10001, 10002}));

    // A count of 1 reads only the first entry even though a second is there.
    Poke(g, 8, "01 00 00 00");
    m = ParseRoomHeadList(g);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->userIds, (std::vector<uint32_t>{10001}));
    // A 23-byte message is refused outright.
    EXPECT_FALSE(ParseRoomHeadList(Message(ROOM_CMD_HEAD_LIST, 23)));
}

TEST(RoomHeads, BlockReadsThePieceHeadOnlyFromAWholeHead) {
    // A 21-byte fixed part then a 20-byte item: values 1 and 2 at 12 and 16, and 0xfe = 254 as the
    // kind at 20.
    auto g = Message(ROOM_CMD_HEAD_BLOCK, 21 + 20);
    Poke(g, 12, "01 00 00 00  02 00 00 00  fe");
    // The piece head inside the item: task 5, user 10001, total 0x3e8 = 1000, offset 0x384 = 900
    // and a 16-bit piece length 2, followed by the two data bytes, 18 + 2 = 20 bytes in all.
    Poke(g, 21, "05 00 00 00  11 27 00 00  e8 03 00 00  84 03 00 00  02 00  aa bb");
    auto m = ParseRoomHeadBlock(g);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->headValue1, 1u);
    EXPECT_EQ(m->headValue2, 2u);
    EXPECT_EQ(m->headKind, 254);
    EXPECT_EQ(m->item.size(), 20u);
    ASSERT_TRUE(m->piece);
    EXPECT_EQ(m->piece->taskId, 5u);
    EXPECT_EQ(m->piece->userId, 10001u);
    EXPECT_EQ(m->piece->totalLength, 1000u);
    EXPECT_EQ(m->piece->offset, 900u);
    EXPECT_EQ(m->piece->pieceLength, 2);

    // With 17 item bytes the 18-byte piece head does not fit, so the item stays raw and piece is
    // empty.
    g.resize(21 + 17);
    m = ParseRoomHeadBlock(g);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->item.size(), 17u);
    EXPECT_FALSE(m->piece);
}

// ---- Every builder against the length table ----

TEST(RoomCatalogue, EverySentMessageHasItsTableLength) {
    // Most builders get a default struct; the chat, salutatory and head upload get content so
    // their variable parts are present.
    const std::vector<std::vector<uint8_t>> sent = {
        BuildRoomLogin({}),
        BuildRoomLogout({}),
        BuildRoomKeepAlive({}),
        BuildRoomGetUsers({}),
        BuildRoomChangeUserInfo({}),
        BuildRoomSetRoomInfo({}),
        BuildRoomGetMicOrder({}),
        BuildRoomGetGiftBanner({}),
        BuildRoomGetAnnouncement({}),
        BuildRoomSetSalutatory({kHead, "欢迎-光临"}),
        BuildRoomGetUserIp({}),
        BuildRoomHallLocate({}),
        BuildRoomChat({0, kChatLine, 0, 0, 0, 0, 0, 0, 1, 0, "Arial|你好"}),
        BuildRoomGrabMic({}),
        BuildRoomReleaseMic({}),
        BuildRoomRecvPrivateMicReq({}),
        BuildRoomPrivateMicAnswerReq({}),
        BuildRoomDropPrivateMicReq({}),
        BuildRoomVideoChatAnswerReq({}),
        BuildRoomManage({}),
        BuildRoomSetUserFlags({}),
        BuildRoomAddManager({}),
        BuildRoomRemoveManager({}),
        BuildRoomGetManagers({}),
        BuildRoomGetPopularity({}),
        BuildRoomLockRoom({}),
        BuildRoomClearKicked({}),
        BuildRoomClearIpBans({}),
        BuildRoomAcclaim({}),
        BuildRoomGiveGift({}),
        BuildRoomNoGiftMsg({}),
        BuildRoomGetGiftBox({}),
        BuildRoomExchangeGifts({}),
        BuildRoomExchangePoints({}),
        BuildRoomGiveSeal({}),
        BuildRoomCancelSeal({}),
        BuildRoomDice({}),
        BuildRoomHeadUpload({0, Hex("01 02 03 04 05 06 07 08")}),
        BuildRoomGetHead({}),
    };
    std::set<uint32_t> covered;
    for (const auto& bytes : sent) {
        ASSERT_GE(bytes.size(), 4u);
        // The id is the first four bytes: FindRoomCmd must know it and mark it as sent, and the
        // total length must fit the table's out rule.
        const uint32_t id = GetU32(bytes.data());
        SCOPED_TRACE(RoomCmdName(id));
        const TRoomCmdInfo* info = FindRoomCmd(id);
        ASSERT_NE(info, nullptr);
        EXPECT_NE(info->send, TRoomSend::None);
        EXPECT_TRUE(RoomLengthFits(info->out, bytes)) << bytes.size();
        covered.insert(id);
    }
    // Any table entry with an out rule that none of the builders above produced fails here.
    for (const TRoomCmdInfo& info : kRoomCommands) {
        if (info.out.kind != TRoomLen::None) {
            EXPECT_TRUE(covered.count(info.id)) << info.name << " has no builder in this test";
        }
    }
}

TEST(RoomCatalogue, EveryReceivedMessageRoundTrips) {
    // The builders of received messages (for fake servers and tests) and the parsers agree, and
    // their output passes the length table.
    std::vector<std::function<bool()>> checks;
    std::set<uint32_t> covered;
    // The id counts as covered when it is added; the check itself copies the value and both
    // functions and runs later in the loop below.
    auto add = [&](uint32_t id, auto value, auto build, auto parse) {
        covered.insert(id);
        checks.push_back([=] {
            const auto bytes = build(value);
            const TRoomCmdInfo* info = CheckRoomMessage(bytes);
            const auto back = parse(bytes);
            // The built bytes must pass the table under the same id and parse back to a value
            // equal to the original.
            return info && info->id == id && back && *back == value;
        });
    };
    // Its room info is reused below for the room info message.
    TRoomLoginAns login;
    login.userId = 10001;
    login.info.name = "房间";
    login.own.nick = "小明";
    login.liveMic.key = 9;
    add(ROOM_CMD_LOGIN_ANS, login, BuildRoomLoginAns, ParseRoomLoginAns);
    add(ROOM_CMD_KEEP_ALIVE_ANS, TRoomKeepAliveAns{5}, BuildRoomKeepAliveAns,
        ParseRoomKeepAliveAns);
    add(ROOM_CMD_SECOND_SERVER, TRoomSecondServer{8001}, BuildRoomSecondServer,
        ParseRoomSecondServer);
    TRoomUserEntry u;
    u.userId = 3;
    u.nick = "n";
    add(ROOM_CMD_USERS_IN, TRoomUsersIn{{u, u}}, BuildRoomUsersIn, ParseRoomUsersIn);
    add(ROOM_CMD_USER_OUT, TRoomUserOut{4}, BuildRoomUserOut, ParseRoomUserOut);
    add(ROOM_CMD_USER_STATE, TRoomUserState{4, {2, 1, 3, 999999, {1}}}, BuildRoomUserState,
        ParseRoomUserState);
    add(ROOM_CMD_SEAL_CHANGE, TRoomSealChange{4, 5}, BuildRoomSealChange, ParseRoomSealChange);
    add(ROOM_CMD_ENTER_NOTICE, TRoomEnterNotice{1, "l", 2, "n", 3, "r"}, BuildRoomEnterNotice,
        ParseRoomEnterNotice);
    add(ROOM_CMD_ACCOUNT, TRoomAccount{1, -2, 3}, BuildRoomAccount, ParseRoomAccount);
    add(ROOM_CMD_CHANGE_USER_INFO_ANS, TRoomChangeUserInfoAns{1}, BuildRoomChangeUserInfoAns,
        ParseRoomChangeUserInfoAns);
    add(ROOM_CMD_RIGHTS_UPDATE, TRoomRightsUpdate{1, 2, 3, 4}, BuildRoomRightsUpdate,
        ParseRoomRightsUpdate);
    add(ROOM_CMD_SET_ROOM_INFO_ANS, TRoomSetRoomInfoAns{1}, BuildRoomSetRoomInfoAns,
        ParseRoomSetRoomInfoAns);
    add(ROOM_CMD_ROOM_INFO, TRoomRoomInfo{1, login.info}, BuildRoomRoomInfo, ParseRoomRoomInfo);
    add(ROOM_CMD_PERMISSION_TABLE, TRoomPermissionTable{"3|4|511|7\r\n"}, BuildRoomPermissionTable,
        ParseRoomPermissionTable);
    add(ROOM_CMD_GIFT_BANNER, TRoomGiftBanner{"礼物"}, BuildRoomGiftBanner, ParseRoomGiftBanner);
    add(ROOM_CMD_ANNOUNCEMENT, TRoomAnnouncement{"a-b-c-d"}, BuildRoomAnnouncement,
        ParseRoomAnnouncement);
    add(ROOM_CMD_USER_IP, TRoomUserIp{1, 2}, BuildRoomUserIp, ParseRoomUserIp);
    add(ROOM_CMD_HALL_LOCATE_ANS, TRoomHallLocateAns{1, "地点"}, BuildRoomHallLocateAns,
        ParseRoomHallLocateAns);
    add(ROOM_CMD_CHAT, TRoomChat{1, 3, 10, 255, 4, 5, 6, 7, 1, 2, "a*b|c"}, BuildRoomChat,
        ParseRoomChat);
    add(ROOM_CMD_SPEAKER_ANS, TRoomSpeakerAns{1, 99}, BuildRoomSpeakerAns, ParseRoomSpeakerAns);
    add(ROOM_CMD_GRAB_MIC_ANS, TRoomGrabMicAns{1}, BuildRoomGrabMicAns, ParseRoomGrabMicAns);
    add(ROOM_CMD_MIC_STATE, TRoomMicState{1, 2, 3, 4, 1, 6, 2}, BuildRoomMicState,
        ParseRoomMicState);
    add(ROOM_CMD_MIC_ORDER, TRoomMicOrder{{1, 2, 3, 4}, 5, "n", 6, 7, {{8, 0}, {9, -1}}},
        BuildRoomMicOrder, ParseRoomMicOrder);
    add(ROOM_CMD_RECV_PRIVATE_MIC, TRoomRecvPrivateMic{1, 2}, BuildRoomRecvPrivateMic,
        ParseRoomRecvPrivateMic);
    add(ROOM_CMD_PRIVATE_MIC_ANSWER, TRoomPrivateMicAnswer{1, 1, 2, 3, 4, 5},
        BuildRoomPrivateMicAnswer, ParseRoomPrivateMicAnswer);
    add(ROOM_CMD_DROP_PRIVATE_MIC, TRoomDropPrivateMic{1, 2, 2}, BuildRoomDropPrivateMic,
        ParseRoomDropPrivateMic);
    add(ROOM_CMD_VIDEO_CHAT_REQUEST, TRoomVideoChatRequest{1}, BuildRoomVideoChatRequest,
        ParseRoomVideoChatRequest);
    add(ROOM_CMD_VIDEO_CHAT_ANSWER, TRoomVideoChatAnswer{1, 0, 2, 3, 4, 5},
        BuildRoomVideoChatAnswer, ParseRoomVideoChatAnswer);
    add(ROOM_CMD_MANAGE_NOTICE, TRoomManageNotice{7, 1, 2, 3}, BuildRoomManageNotice,
        ParseRoomManageNotice);
    add(ROOM_CMD_VOLUME_NOTICE, TRoomVolumeNotice{1, 0, -5}, BuildRoomVolumeNotice,
        ParseRoomVolumeNotice);
    add(ROOM_CMD_ADD_MANAGER_ANS, TRoomAddManagerAns{1, 2}, BuildRoomAddManagerAns,
        ParseRoomAddManagerAns);
    add(ROOM_CMD_REMOVE_MANAGER_ANS, TRoomRemoveManagerAns{2, 0}, BuildRoomRemoveManagerAns,
        ParseRoomRemoveManagerAns);
    add(ROOM_CMD_MANAGERS, TRoomManagers{1, {{1, "a"}, {2, "b"}}}, BuildRoomManagers,
        ParseRoomManagers);
    add(ROOM_CMD_POPULARITY, TRoomPopularity{{{1, 2}}}, BuildRoomPopularity, ParseRoomPopularity);
    add(ROOM_CMD_LOCK_ROOM_ANS, TRoomLockRoomAns{1}, BuildRoomLockRoomAns, ParseRoomLockRoomAns);
    add(ROOM_CMD_ACCLAIM_ANS, TRoomAcclaimAns{2, 3}, BuildRoomAcclaimAns, ParseRoomAcclaimAns);
    add(ROOM_CMD_ACCLAIM_NOTICE, TRoomAcclaimNotice{1, 0}, BuildRoomAcclaimNotice,
        ParseRoomAcclaimNotice);
    add(ROOM_CMD_VOTE_ANS, TRoomVoteAns{1, 2, 2}, BuildRoomVoteAns, ParseRoomVoteAns);
    add(ROOM_CMD_VOTE_NOTICE, TRoomVoteNotice{1, 2, 3}, BuildRoomVoteNotice, ParseRoomVoteNotice);
    add(ROOM_CMD_GIVE_GIFT_ANS, TRoomGiveGiftAns{1, 2, 3, 4, 5, 0}, BuildRoomGiveGiftAns,
        ParseRoomGiveGiftAns);
    add(ROOM_CMD_BIG_GIFT_NOTICE, TRoomBigGiftNotice{1, 2, 3, 4}, BuildRoomBigGiftNotice,
        ParseRoomBigGiftNotice);
    add(ROOM_CMD_GIFT_NOTICE, TRoomGiftNotice{1, 2, 3, 4}, BuildRoomGiftNotice,
        ParseRoomGiftNotice);
    add(ROOM_CMD_GIFT_RECEIVED, TRoomGiftReceived{1, 2, 3}, BuildRoomGiftReceived,
        ParseRoomGiftReceived);
    add(ROOM_CMD_GIFT_STAT, TRoomGiftStat{1, 2, 3}, BuildRoomGiftStat, ParseRoomGiftStat);
    add(ROOM_CMD_LUCKY_GIFT, TRoomLuckyGift{1, 2, 3}, BuildRoomLuckyGift, ParseRoomLuckyGift);
    add(ROOM_CMD_EXCHANGE_GIFTS_ANS, TRoomExchangeGiftsAns{1, 2, 1}, BuildRoomExchangeGiftsAns,
        ParseRoomExchangeGiftsAns);
    add(ROOM_CMD_EXCHANGE_POINTS_ANS, TRoomExchangePointsAns{1, 2, 3, 4, 1},
        BuildRoomExchangePointsAns, ParseRoomExchangePointsAns);
    add(ROOM_CMD_GIVE_SEAL_ANS, TRoomGiveSealAns{1, 2, 0}, BuildRoomGiveSealAns,
        ParseRoomGiveSealAns);
    add(ROOM_CMD_CANCEL_SEAL_ANS, TRoomCancelSealAns{1, 2, 3, 1}, BuildRoomCancelSealAns,
        ParseRoomCancelSealAns);
    add(ROOM_CMD_SEAL_NOTICE, TRoomSealNotice{1, 2, 3}, BuildRoomSealNotice, ParseRoomSealNotice);
    add(ROOM_CMD_SEAL_MINE, TRoomSealMine{1, 3}, BuildRoomSealMine, ParseRoomSealMine);
    add(ROOM_CMD_GIFT_BOX, TRoomGiftBox{7, {{101, 3}, {202, 1}}}, BuildRoomGiftBox,
        ParseRoomGiftBox);
    add(ROOM_CMD_DICE_RESULT, TRoomDiceResult{1, 2, 3}, BuildRoomDiceResult, ParseRoomDiceResult);
    add(ROOM_CMD_HEAD_LIST, TRoomHeadList{{1, 2}}, BuildRoomHeadList, ParseRoomHeadList);
    // The empty head list is checked as well, so a zero count round-trips.
    add(ROOM_CMD_HEAD_LIST, TRoomHeadList{}, BuildRoomHeadList, ParseRoomHeadList);
    add(ROOM_CMD_HEAD_BLOCK, TRoomHeadBlock{1, 2, 255, {1, 2, 3}, std::nullopt}, BuildRoomHeadBlock,
        ParseRoomHeadBlock);

    for (size_t i = 0; i < checks.size(); ++i) {
        EXPECT_TRUE(checks[i]()) << "check " << i;
    }
    // Received ids without fields or whose fields the client does not read need no parser.
    const std::set<uint32_t> fieldless = {
        ROOM_CMD_SALUTATORY,   ROOM_CMD_HALL_MIC_NO_RIGHT, ROOM_CMD_HALL_MIC_BUSY,
        ROOM_CMD_HEAD_UPLOAD,  ROOM_CMD_AV_DATA,           ROOM_CMD_AV_CTRL,
        ROOM_CMD_IGNORED_1024, ROOM_CMD_IGNORED_2034,      ROOM_CMD_IGNORED_4003,
        ROOM_CMD_IGNORED_5001, ROOM_CMD_IGNORED_5002,
    };
    // Every id with an in rule needs a round trip above unless it is in fieldless.
    for (const TRoomCmdInfo& info : kRoomCommands) {
        if (info.in.kind != TRoomLen::None && !fieldless.count(info.id)) {
            EXPECT_TRUE(covered.count(info.id)) << info.name << " has no parser in this test";
        }
    }
}

TEST(RoomCatalogue, ListsLongerThanTheirCountFieldAreRefused) {
    // A cut list would lose entries without a sign; the builder gives nothing instead.
    struct TCase {
        const char* what;
        std::vector<uint8_t> full;
        std::vector<uint8_t> tooLong;
    };
    // 255 entries and 0xFFFF text bytes are the most each count takes; one more makes the builder
    // return an empty vector.
    const TCase cases[] = {
        {"managers", BuildRoomManagers({1, std::vector<TRoomManagerEntry>(255)}),
         BuildRoomManagers({1, std::vector<TRoomManagerEntry>(256)})},
        {"popularity", BuildRoomPopularity({std::vector<TRoomPopularityEntry>(255)}),
         BuildRoomPopularity({std::vector<TRoomPopularityEntry>(256)})},
        {"mic order", BuildRoomMicOrder({{}, 0, "", 0, 0, std::vector<TRoomMicOrderEntry>(255)}),
         BuildRoomMicOrder({{}, 0, "", 0, 0, std::vector<TRoomMicOrderEntry>(256)})},
        {"permission text", BuildRoomPermissionTable({std::string(0xFFFF, '1')}),
         BuildRoomPermissionTable({std::string(0x10000, '1')})},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(c.full.size(), 10u);
        EXPECT_NE(CheckRoomMessage(c.full), nullptr); // the longest list still fits its count
        EXPECT_TRUE(c.tooLong.empty());
    }
}
