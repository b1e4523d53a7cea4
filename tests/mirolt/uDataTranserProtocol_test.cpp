/*
 * Checks the relay message builders and parsers byte for byte against hex strings. Each message
 * opens with its number as a little-endian 32-bit value, and the multi-byte fields after it are
 * little-endian too. Builders are compared through ToHex. Parsers give an empty result unless the
 * input has exactly the size that its number calls for, so most parser tests try one byte short
 * and one byte over as well as the good case.
 */
#include "mirolt/uDataTranserProtocol.h"
#include "support/uHex.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

using namespace mirolt;

TEST(RelayProtocol, BuildsConnect) {
    // Nine bytes in all: the number, then 7 as a 32-bit value, then 2 as a single byte.
    EXPECT_EQ(ToHex(BuildRelayConnect(7, 2)), "17 27 00 00 07 00 00 00 02");
}

TEST(RelayProtocol, BuildsSenderSessionWithExtraData) {
    const auto extra = Hex("aa bb");
    // Layout: number, the signed first argument as 32 bits (so -1 becomes ff ff ff ff), the second
    // value, the extra length, then the extra bytes. An empty extra still writes a zero length
    // field.
    EXPECT_EQ(ToHex(BuildRelaySenderSession(50, 0x11223344, extra)),
              "d0 07 00 00 32 00 00 00 44 33 22 11 02 00 00 00 aa bb");
    EXPECT_EQ(ToHex(BuildRelaySenderSession(-1, 0, {})),
              "d0 07 00 00 ff ff ff ff 00 00 00 00 00 00 00 00");
}

TEST(RelayProtocol, BuildsDataWithItsPieceHeader) {
    // Block 1 of one byte: header {block 1, total 1, offset 0, length 1}, then the byte.
    const auto piece = Hex("01 00 01 00 00 00 01 00 7f");
    // The data message wraps the piece as number, sequence 5, piece length 9, then the nine piece
    // bytes unchanged.
    EXPECT_EQ(ToHex(BuildRelayData(5, piece)),
              "b8 0b 00 00 05 00 00 00 09 00 00 00 01 00 01 00 00 00 01 00 7f");
}

TEST(RelayProtocol, BuildsTheShortMessages) {
    // Keep-alive writes its second value as four bytes (55 5e 00 00), while DisableAv writes each
    // flag as one byte, so swapping the flags swaps the last two bytes.
    struct {
        const char* name;
        std::vector<uint8_t> built;
        const char* hex;
    } cases[] = {
        {"resend", BuildRelayResend(0x01020304), "b9 0b 00 00 04 03 02 01"},
        {"keep-alive", BuildRelayKeepAlive(0xA1B2C3D4, 0x5E55),
         "e9 03 00 00 d4 c3 b2 a1 55 5e 00 00"},
        {"leave", BuildRelayLeave(), "ea 03 00 00"},
        {"session ack", BuildRelayRecvSessionAck(), "d5 07 00 00"},
        {"audio on, video off", BuildRelayDisableAv(1, 0), "1b 27 00 00 01 00"},
        {"audio off, video on", BuildRelayDisableAv(0, 1), "1b 27 00 00 00 01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToHex(c.built), c.hex);
    }
}

TEST(RelayProtocol, BuildsProbeOf808Bytes) {
    const auto probe = BuildRelayProbe(0x12345678);
    ASSERT_EQ(probe.size(), 808u);
    // Only the head is checked: the number, then the given value, here 0x12345678 as 78 56 34 12.
    // The other 800 bytes are not looked at.
    EXPECT_EQ(ToHex(std::span(probe).first(8)), "19 27 00 00 78 56 34 12");
}

namespace {

// RELAY_CONNECT_ANSWER: number, 4 unread bytes, port 12345, extra length, session 0x12345678,
// relay round trip 150, data relay 127.0.0.1.
std::vector<uint8_t> Answer(const char* extraLength = "00 00 00 00") {
    // The message is 26 bytes: number at +0, four unread bytes at +4, port at +8, extra length at
    // +10, session at +14, round trip at +18 and relay address at +22.
    return Hex(std::string("18 27 00 00 de ad be ef 39 30 ") + extraLength +
               " 78 56 34 12 96 00 00 00 7f 00 00 01");
}

} // namespace

TEST(RelayProtocol, ParsesConnectAnswer) {
    const auto m = ParseRelayConnectAnswer(Answer());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->dataPort, 12345);
    EXPECT_EQ(m->extraLength, 0u);
    EXPECT_TRUE(m->extraFits);
    EXPECT_TRUE(m->extra.empty());
    EXPECT_EQ(m->sessionValue, 0x12345678u);
    EXPECT_EQ(m->relayRtt, 150);
    // The address is compared with the result of inet_addr, so the bytes 7f 00 00 01 are kept in
    // the order they were read.
    EXPECT_EQ(m->dataRelayIp, inet_addr("127.0.0.1"));
}

TEST(RelayProtocol, ConnectAnswerOnlyAtExactly26Bytes) {
    auto shorter = Answer();
    shorter.pop_back();
    auto longer = Answer();
    longer.push_back(0);
    // Any size other than 26 is refused, and so is a first byte that gives another message number.
    EXPECT_FALSE(ParseRelayConnectAnswer(shorter));
    EXPECT_FALSE(ParseRelayConnectAnswer(longer));
    auto other = Answer();
    other[0] = 0x17;
    EXPECT_FALSE(ParseRelayConnectAnswer(other));
}

TEST(RelayProtocol, ConnectAnswerExtraIsTakenOnlyInsideTheMessage) {
    // The extra bytes start at +12, inside the length field itself.
    const auto two = ParseRelayConnectAnswer(Answer("02 00 00 00"));
    ASSERT_TRUE(two);
    EXPECT_TRUE(two->extraFits);
    EXPECT_EQ(ToHex(two->extra), "00 00");
    // Fourteen bytes from +12 end at +26, exactly the end of the message, so they still fit;
    // fifteen would reach past it.
    const auto fourteen = ParseRelayConnectAnswer(Answer("0e 00 00 00"));
    ASSERT_TRUE(fourteen);
    EXPECT_TRUE(fourteen->extraFits);
    EXPECT_EQ(fourteen->extra.size(), 14u);
    const auto fifteen = ParseRelayConnectAnswer(Answer("0f 00 00 00"));
    ASSERT_TRUE(fifteen);
    EXPECT_FALSE(fifteen->extraFits);
    // When the extra does not fit it is left empty rather than cut short, and the parse itself
    // still succeeds.
    EXPECT_TRUE(fifteen->extra.empty());
    const auto huge = ParseRelayConnectAnswer(Answer("ff ff ff ff"));
    ASSERT_TRUE(huge);
    // The largest possible length is also reported as not fitting.
    EXPECT_FALSE(huge->extraFits);
}

TEST(RelayProtocol, ParsesSenderAccept) {
    const auto accepted = ParseRelaySenderAccept(Hex("d1 07 00 00 00"));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 0);
    const auto refused = ParseRelaySenderAccept(Hex("d1 07 00 00 03"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 3);
    // The sender accept must be exactly five bytes: the number plus one status byte.
    EXPECT_FALSE(ParseRelaySenderAccept(Hex("d1 07 00 00")));
    EXPECT_FALSE(ParseRelaySenderAccept(Hex("d1 07 00 00 00 00")));
}

TEST(RelayProtocol, DataOnlyWithExactPieceLength) {
    // Layout: number, sequence, piece length, piece. The length must equal the number of bytes
    // that follow.
    const auto goodBytes = Hex("b8 0b 00 00 05 00 00 00 02 00 00 00 aa bb");
    const auto good = ParseRelayData(goodBytes);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->seq, 5u);
    EXPECT_EQ(ToHex(good->piece), "aa bb");

    struct {
        const char* name;
        const char* hex;
    } bad[] = {
        {"one byte short", "b8 0b 00 00 05 00 00 00 02 00 00 00 aa"},
        {"one byte over", "b8 0b 00 00 05 00 00 00 02 00 00 00 aa bb cc"},
        {"head cut", "b8 0b 00 00 05 00 00 00 02 00 00"},
        {"empty piece", "b8 0b 00 00 05 00 00 00 00 00 00 00"},
        {"length wraps", "b8 0b 00 00 05 00 00 00 f6 ff ff ff aa bb"},
    };
    // Each case breaks one rule: a length that does not match the rest, a head shorter than 12
    // bytes, a zero length, or a length far above the limit.
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ParseRelayData(Hex(c.hex)));
    }

    // 0x3e8 is 1000, the largest piece accepted. 1001 is refused even when the length matches the
    // bytes.
    std::vector<uint8_t> largest = Hex("b8 0b 00 00 01 00 00 00 e8 03 00 00");
    largest.resize(12 + 1000);
    EXPECT_TRUE(ParseRelayData(largest));
    std::vector<uint8_t> tooLarge = Hex("b8 0b 00 00 01 00 00 00 e9 03 00 00");
    tooLarge.resize(12 + 1001);
    EXPECT_FALSE(ParseRelayData(tooLarge));
}

TEST(RelayProtocol, ParsesResendOfEightBytesOnly) {
    // 0 is a valid value here, and it is told apart from the empty result that a wrong size gives.
    EXPECT_EQ(ParseRelayResend(Hex("b9 0b 00 00 00 00 00 00")), 0u);
    EXPECT_EQ(ParseRelayResend(Hex("b9 0b 00 00 2a 00 00 00")), 42u);
    EXPECT_FALSE(ParseRelayResend(Hex("b9 0b 00 00 2a 00 00")));
    EXPECT_FALSE(ParseRelayResend(Hex("b9 0b 00 00 2a 00 00 00 00")));
}

TEST(RelayProtocol, ParsesReceiverSession) {
    // Layout: number, session value, extra length, extra. The length must match the rest exactly.
    const auto bytes = Hex("d3 07 00 00 55 5e 00 00 02 00 00 00 aa bb");
    const auto m = ParseRelayRecvSession(bytes); // points into `bytes`
    ASSERT_TRUE(m);
    EXPECT_EQ(m->sessionValue, 0x5E55u);
    EXPECT_EQ(ToHex(m->extra), "aa bb");
    const auto bare = ParseRelayRecvSession(Hex("d3 07 00 00 55 5e 00 00 00 00 00 00"));
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->extra.empty());
    // A missing extra byte is refused, and so is a length field cut to three bytes.
    EXPECT_FALSE(ParseRelayRecvSession(Hex("d3 07 00 00 55 5e 00 00 02 00 00 00 aa")));
    EXPECT_FALSE(ParseRelayRecvSession(Hex("d3 07 00 00 55 5e 00 00 00 00 00")));
}

TEST(RelayProtocol, ParsesReceiverConnected) {
    // Ten bytes: the number, port 0x3039 in two bytes, then round trip 100 in four bytes.
    const auto m = ParseRelayRecvConnected(Hex("d6 07 00 00 39 30 64 00 00 00"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->dataPort, 12345);
    EXPECT_EQ(m->relayRtt, 100);
    EXPECT_FALSE(ParseRelayRecvConnected(Hex("d6 07 00 00 39 30 64 00 00")));
    EXPECT_FALSE(ParseRelayRecvConnected(Hex("d6 07 00 00 39 30 64 00 00 00 00")));
}

TEST(RelayProtocol, ParsesReconnectAndEcho) {
    // Reconnect carries nothing after its number, so only exactly four bytes holding that number
    // are accepted.
    EXPECT_TRUE(ParseRelayReconnect(Hex("d4 07 00 00")));
    EXPECT_FALSE(ParseRelayReconnect(Hex("d4 07 00 00 00")));
    EXPECT_FALSE(ParseRelayReconnect(Hex("d5 07 00 00")));
    EXPECT_EQ(ParseRelayProbeEcho(Hex("1a 27 00 00 78 56 34 12")), 0x12345678u);
    EXPECT_FALSE(ParseRelayProbeEcho(Hex("1a 27 00 00 78 56 34 12 00")));
    // The probe's own number is not accepted as its echo.
    EXPECT_FALSE(ParseRelayProbeEcho(Hex("19 27 00 00 78 56 34 12")));
}

TEST(RelayProtocol, MessageNumberNeedsMoreThanThreeBytes) {
    const auto three = Hex("e9 03 00");
    const auto four = Hex("e9 03 00 00");
    // Three bytes cannot hold the number, so the result is empty rather than a partial value.
    EXPECT_FALSE(RelayMessageNumber(three.data(), three.size()));
    EXPECT_EQ(RelayMessageNumber(four.data(), four.size()), RELAY_KEEPALIVE);
}
