/*
 * Tests TPackUdp against a fake socket and a fake clock. Reliable sends split a message into
 * fragments of up to 800 data bytes behind a 16-byte little-endian head. Each fragment stays
 * pending until an 8-byte acknowledgement with its packet id comes back from the same address and
 * port. Unacknowledged fragments are resent at growing intervals until OnSendFail. On receipt the
 * layer checks the accept rule, filters duplicates, reassembles messages, drops malformed heads
 * and caps partial messages per peer and in total. Most tests call DoReadPack, ResendPending and
 * ExpirePartials directly; the batch tests inject through the fake socket, and the last two rely
 * on the layer's own resend rounds.
 */
#include "common/uByteStream.h"
#include "common/uPackUdp.h"
#include "support/uFakeClock.h"
#include "support/uFakeUdp.h"
#include "support/uHex.h"
#include "support/uReliableFragment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

constexpr uint32_t kPeerIp = 0x0100007F; // 127.0.0.1 in network order
constexpr uint16_t kPeerPort = 5000;

// One OnRead delivery. The bytes are copied because the handler only receives a pointer and a
// length.
struct TReceived {
    uint32_t ip;
    uint16_t port;
    std::vector<uint8_t> data;
};

// Every test starts with an active layer whose OnRead and OnSendFail append to received and
// failed. The fourth constructor argument is false here, unlike the resend-thread tests at the
// end, and tests call ResendPending or ExpirePartials themselves.
class PackUdpTest : public ::testing::Test {
protected:
    PackUdpTest() {
        pack.OnRead = [this](TPackUdp&, uint32_t ip, uint16_t port, const uint8_t* data,
                             size_t length) {
            received.push_back({ip, port, std::vector<uint8_t>(data, data + length)});
        };
        pack.OnSendFail = [this](TPackUdp&, uint16_t messageNo) { failed.push_back(messageNo); };
        // Activation is needed before anything is sent; an inactive layer returns 0 from SendTo.
        EXPECT_TRUE(pack.SetActive(true));
    }

    // Builds the 8-byte acknowledgement: the acknowledgement tag, then the packet id. It has the
    // same form as the layer's own acknowledgements, such as 00 fb ff ff 4d 00 00 00 for packet
    // 77.
    static std::vector<uint8_t> Ack(uint32_t packetId) {
        TByteWriter w;
        w.U32(0xFFFFFB00);
        w.U32(packetId);
        return w.Take();
    }

    // Each byte differs from its neighbours (seed, seed+7, seed+14, ... wrapping at 256), so data
    // copied to a wrong offset shows in comparisons.
    std::vector<uint8_t> Payload(size_t n, uint8_t seed = 1) {
        std::vector<uint8_t> out(n);
        for (size_t i = 0; i < n; ++i) {
            out[i] = static_cast<uint8_t>(seed + i * 7);
        }
        return out;
    }

    TFakeClock clock{1000}; // the first packet id is 1001
    TFakeUdp udp;
    // The owner's accept rule; every sender unless a test says otherwise.
    std::function<bool(uint32_t ip, uint16_t port)> rule = [](uint32_t, uint16_t) { return true; };
    // The layer's rule forwards to the rule member at each call, so a test that reassigns rule
    // changes what the layer accepts without SetAcceptRule. rule is declared above pack, so it is
    // built first.
    TPackUdp pack{udp, [this](uint32_t ip, uint16_t port) { return rule(ip, port); }, clock, false};
    std::vector<TReceived> received;
    std::vector<uint16_t> failed;
};

} // namespace

// The first fragment holds 800 bytes (816 with the head) and the second holds 1 byte (17). SendTo
// returns the message number, 1 for the first send, and each fragment is pending on its own.
TEST_F(PackUdpTest, MessageOf801BytesIsTwoFragments) {
    const auto msg = Payload(801);
    EXPECT_EQ(pack.SendTo(kPeerIp, kPeerPort, msg.data(), msg.size(), true, false), 1);
    const auto sent = udp.Sent();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[0].data.size(), 816u);
    ASSERT_EQ(sent[1].data.size(), 17u);
    // tag, packet id 1001, message 1, total 801, offset, length
    EXPECT_EQ(ToHex(std::span(sent[0].data).first(16)),
              "00 fa ff ff e9 03 00 00 01 00 21 03 00 00 20 03");
    // The second head differs only in packet id 1002 (ea 03), offset 800 (20 03) and length 1 (01
    // 00).
    EXPECT_EQ(ToHex(sent[1].data),
              "00 fa ff ff ea 03 00 00 01 00 21 03 20 03 01 00 " + ToHex(std::span(msg).last(1)));
    // The first fragment's data is the message's first 800 bytes, placed right after the head.
    EXPECT_TRUE(std::equal(msg.begin(), msg.begin() + 800, sent[0].data.begin() + 16));
    EXPECT_EQ(sent[0].port, kPeerPort);
    EXPECT_EQ(pack.PendingCount(), 2u);
}

// 800 bytes still fit one fragment: total and length are both 800 (20 03).
TEST_F(PackUdpTest, MessageOf800BytesIsOneFragment) {
    const auto msg = Payload(800);
    pack.SendTo(kPeerIp, kPeerPort, msg.data(), msg.size(), true, false);
    const auto sent = udp.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ToHex(std::span(sent[0].data).first(16)),
              "00 fa ff ff e9 03 00 00 01 00 20 03 00 00 20 03");
}

// Message numbers run from 1 to 65530, so the 65531st send gets 1 again.
TEST_F(PackUdpTest, MessageNumberWrapsAfter65530) {
    const uint8_t b = 1;
    for (int i = 1; i <= 65530; ++i) {
        ASSERT_EQ(pack.SendTo(kPeerIp, kPeerPort, &b, 1, true, false), i);
        udp.TakeSent();
        pack.DoReadPack(kPeerIp, kPeerPort, Ack(1000 + i).data(), 8); // keeps the table small
    }
    EXPECT_EQ(pack.SendTo(kPeerIp, kPeerPort, &b, 1, true, false), 1);
    // A new activation starts again at 1.
    pack.SetActive(false);
    pack.SetActive(true);
    EXPECT_EQ(pack.SendTo(kPeerIp, kPeerPort, &b, 1, true, false), 1);
}

// The first packet id is the clock plus one. From 0xFFFFFFF9, the three fragments of a 1601-byte
// message get 0xFFFFFFFA, then 0, then 1. A null accept rule does not stop sending.
TEST(PackUdp, PacketIdWrapsToZeroAfterFFFFFFFA) {
    TFakeClock clock(0xFFFFFFF9);
    TFakeUdp udp;
    TPackUdp pack(udp, nullptr, clock, false);
    pack.SetActive(true);
    const auto msg = std::vector<uint8_t>(1601, 0);
    pack.SendTo(kPeerIp, kPeerPort, msg.data(), msg.size(), true, false);
    const auto sent = udp.Sent();
    ASSERT_EQ(sent.size(), 3u);
    // Bytes 4..7 of the head hold the packet id.
    EXPECT_EQ(GetU32(sent[0].data.data() + 4), 0xFFFFFFFAu);
    EXPECT_EQ(GetU32(sent[1].data.data() + 4), 0u);
    EXPECT_EQ(GetU32(sent[2].data.data() + 4), 1u);
}

// Unreliable sends return 0 and are never pending. With checkTag, the cases reading 0xFFFF0001 or
// the fragment tag are refused, while 0xFFFF0000 and a 3-byte datagram go out unchanged. Without
// checkTag, every case goes out.
TEST_F(PackUdpTest, PlainDatagramTagCheck) {
    struct Case {
        std::vector<uint8_t> data;
        bool checkTag;
        bool sent;
    } cases[] = {
        {Hex("00 00 ff ff 01"), true, true},  // 0xFFFF0000
        {Hex("01 00 ff ff 01"), true, false}, // 0xFFFF0001
        {Hex("00 fa ff ff"), true, false},    // looks like a fragment
        {Hex("01 00 ff ff"), false, true},    {Hex("00 00 ff ff"), false, true},
        {Hex("ff ff ff"), true, true}, // too short to carry a tag
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToHex(c.data));
        udp.TakeSent();
        EXPECT_EQ(pack.SendTo(kPeerIp, kPeerPort, c.data.data(), c.data.size(), false, c.checkTag),
                  0);
        const auto sent = udp.Sent();
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(sent[0].data, c.data);
        }
    }
    EXPECT_EQ(pack.PendingCount(), 0u);
}

// 65535 is the largest message: 81 fragments of 800 plus one of 735 make 82 datagrams. 65536 is
// refused before anything is sent.
TEST_F(PackUdpTest, RefusesOversizeAndInactiveSends) {
    std::vector<uint8_t> big(65536, 0);
    EXPECT_EQ(pack.SendTo(kPeerIp, kPeerPort, big.data(), big.size(), true, false), 0);
    EXPECT_TRUE(udp.Sent().empty());
    std::vector<uint8_t> max(65535, 0);
    EXPECT_EQ(pack.SendTo(kPeerIp, kPeerPort, max.data(), max.size(), true, false), 1);
    EXPECT_EQ(udp.TakeSent().size(), 82u);
    pack.SetActive(false);
    EXPECT_EQ(pack.SendTo(kPeerIp, kPeerPort, max.data(), 10, true, false), 0);
    EXPECT_TRUE(udp.Sent().empty());
}

// Datagrams that are neither fragments nor 8-byte acknowledgements reach OnRead unchanged, even a
// 3-byte one that starts like the fragment tag. None of them is acknowledged.
TEST_F(PackUdpTest, OtherDatagramsPassUnchanged) {
    for (const auto& d : {Hex("01 02 03"), Hex("00 fa ff"), Hex("e9 03 00 00 05 06"),
                          Hex("00 fb ff ff 01 00 00 00 00")}) { // an ack of 9 bytes is dropped
        pack.DoReadPack(kPeerIp, kPeerPort, d.data(), d.size());
    }
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].data, Hex("01 02 03"));
    EXPECT_EQ(received[1].data, Hex("00 fa ff"));
    EXPECT_EQ(received[2].data, Hex("e9 03 00 00 05 06"));
    EXPECT_TRUE(udp.Sent().empty());
}

// A pending fragment goes only when its packet id comes back from the address and port it was sent
// to. Other ports, other addresses, other ids and repeats change nothing, and no acknowledgement
// reaches OnRead.
TEST_F(PackUdpTest, AckRemovesPendingOnlyFromThatPeer) {
    const auto msg = Payload(10);
    pack.SendTo(kPeerIp, kPeerPort, msg.data(), msg.size(), true, false);
    ASSERT_EQ(pack.PendingCount(), 1u);
    pack.DoReadPack(kPeerIp, kPeerPort + 1, Ack(1001).data(), 8);
    pack.DoReadPack(kPeerIp + 1, kPeerPort, Ack(1001).data(), 8);
    EXPECT_EQ(pack.PendingCount(), 1u);
    pack.DoReadPack(kPeerIp, kPeerPort, Ack(1002).data(), 8);
    EXPECT_EQ(pack.PendingCount(), 1u);
    pack.DoReadPack(kPeerIp, kPeerPort, Ack(1001).data(), 8);
    EXPECT_EQ(pack.PendingCount(), 0u);
    pack.DoReadPack(kPeerIp, kPeerPort, Ack(1001).data(), 8); // again: ignored
    EXPECT_TRUE(received.empty());
}

// Each arrival of a fragment is acknowledged, the duplicate too, so its sender can still clear it.
// The message is delivered once. The acknowledgement returns packet id 77 (4d) to the sender's
// address and port.
TEST_F(PackUdpTest, DuplicateIsAcknowledgedTwiceDeliveredOnce) {
    const auto frag = ReliableFragment(77, 3, 2, 0, {0xAA, 0xBB});
    pack.DoReadPack(kPeerIp, kPeerPort, frag.data(), frag.size());
    pack.DoReadPack(kPeerIp, kPeerPort, frag.data(), frag.size());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].data, Hex("aa bb"));
    const auto sent = udp.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(ToHex(sent[0].data), "00 fb ff ff 4d 00 00 00");
    EXPECT_EQ(sent[1].data, sent[0].data);
    EXPECT_EQ(sent[0].ip, kPeerIp);
    EXPECT_EQ(sent[0].port, kPeerPort);
}

// Packet 1 is still known after 10000 newer ids (2..10001), so its repeat is not delivered and the
// count stays 10001. After id 10002 it is forgotten, so its next repeat counts as new and delivery
// reaches 10003.
TEST_F(PackUdpTest, DuplicateFilterForgetsAfter10001NewerKeys) {
    const auto first = ReliableFragment(1, 1, 1, 0, {1});
    pack.DoReadPack(kPeerIp, kPeerPort, first.data(), first.size());
    for (uint32_t id = 2; id <= 10001; ++id) {
        const auto f = ReliableFragment(id, 1, 1, 0, {1});
        pack.DoReadPack(kPeerIp, kPeerPort, f.data(), f.size());
    }
    pack.DoReadPack(kPeerIp, kPeerPort, first.data(), first.size());
    EXPECT_EQ(received.size(), 10001u); // still known after 10000 newer keys
    const auto newer = ReliableFragment(10002, 1, 1, 0, {1});
    pack.DoReadPack(kPeerIp, kPeerPort, newer.data(), newer.size());
    pack.DoReadPack(kPeerIp, kPeerPort, first.data(), first.size());
    EXPECT_EQ(received.size(), 10003u); // forgotten after the 10001st
}

// Message 9 arrives last part first (offsets 1600, 800, 0), each part under its own packet id.
// Delivery waits for all 2000 bytes, and the partial entry is then removed.
TEST_F(PackUdpTest, ReverseOrderFragmentsDeliverOnceComplete) {
    const auto msg = Payload(2000);
    const std::vector<std::pair<uint16_t, uint16_t>> parts = {{1600, 400}, {800, 800}, {0, 800}};
    uint32_t id = 50;
    for (auto [offset, len] : parts) {
        EXPECT_TRUE(received.empty());
        const auto f = ReliableFragment(
            id++, 9, 2000, offset,
            std::vector<uint8_t>(msg.begin() + offset, msg.begin() + offset + len));
        pack.DoReadPack(kPeerIp, kPeerPort, f.data(), f.size());
    }
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].data, msg);
    EXPECT_EQ(pack.PartialCount(), 0u);
}

TEST_F(PackUdpTest, OverlappingFragmentsNeverCompleteWithHoles) {
    // 1000 bytes counted, but bytes 900..999 never arrived.
    const auto a = ReliableFragment(1, 4, 1000, 0, std::vector<uint8_t>(500, 1));
    const auto b = ReliableFragment(2, 4, 1000, 400, std::vector<uint8_t>(500, 2));
    pack.DoReadPack(kPeerIp, kPeerPort, a.data(), a.size());
    pack.DoReadPack(kPeerIp, kPeerPort, b.data(), b.size());
    EXPECT_TRUE(received.empty());
    const auto c = ReliableFragment(3, 4, 1000, 900, std::vector<uint8_t>(100, 3));
    pack.DoReadPack(kPeerIp, kPeerPort, c.data(), c.size());
    // Only c, carrying bytes 900..999, completes the message, although a and b already added up to
    // the 1000 bytes of the total. Byte 899 comes from b.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].data[899], 2);
    EXPECT_EQ(received[0].data[999], 3);
}

// Dropped without an acknowledgement and without a partial entry: a 14-byte head, shorter than the
// 16 needed; a datagram one byte longer than its length field; offset 9 plus length 2 past total
// 10; and length 2 over total 1.
TEST_F(PackUdpTest, MalformedFragmentsAreDroppedWithoutAck) {
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
    } cases[] = {
        {"short head", Hex("00 fa ff ff 01 00 00 00 01 00 02 00 00 00")},
        {"length mismatch",
         [] {
             auto f = ReliableFragment(1, 1, 10, 0, {1, 2});
             f.push_back(0);
             return f;
         }()},
        {"past the total", ReliableFragment(2, 1, 10, 9, {1, 2})},
        {"longer than total", ReliableFragment(3, 1, 1, 0, {1, 2})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pack.DoReadPack(kPeerIp, kPeerPort, c.datagram.data(), c.datagram.size());
    }
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(udp.Sent().empty());
    EXPECT_EQ(pack.PartialCount(), 0u);
}

// Fragment b gives total 900 for message 4, whose stored total is 1000, so b is dropped and only
// a's partial remains.
TEST_F(PackUdpTest, FragmentDisagreeingWithItsMessageTotalIsDropped) {
    const auto a = ReliableFragment(1, 4, 1000, 0, std::vector<uint8_t>(800, 1));
    const auto b = ReliableFragment(2, 4, 900, 800, std::vector<uint8_t>(100, 2));
    pack.DoReadPack(kPeerIp, kPeerPort, a.data(), a.size());
    pack.DoReadPack(kPeerIp, kPeerPort, b.data(), b.size());
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(pack.PartialCount(), 1u);
}

TEST_F(PackUdpTest, SameMessageNumberFromTwoPeersStaysApart) {
    // These two peers have the same PeerKey: ip xor (port << 16 | ~port).
    const uint32_t ipA = 0x00000000;
    const uint16_t portA = 0;
    // Worked: port 0 gives 0x0000FFFF, so key A is 0 ^ 0x0000FFFF = 0x0000FFFF. Port 1 gives
    // 0x0001FFFE, ipB is 0x00010001, and 0x00010001 ^ 0x0001FFFE is again 0x0000FFFF.
    const uint32_t ipB = 0x0001FFFE ^ 0x0000FFFF;
    const uint16_t portB = 1;
    ASSERT_EQ(PeerKey(ipA, portA), PeerKey(ipB, portB));
    const auto a = ReliableFragment(1, 4, 1000, 0, std::vector<uint8_t>(800, 1));
    const auto b = ReliableFragment(2, 4, 1000, 800, std::vector<uint8_t>(200, 2));
    pack.DoReadPack(ipA, portA, a.data(), a.size());
    pack.DoReadPack(ipB, portB, b.data(), b.size());
    EXPECT_TRUE(received.empty());
    // The keys collide, yet two partials are kept, so the two peers' fragments of message 4 are
    // not mixed.
    EXPECT_EQ(pack.PartialCount(), 2u);
}

// Each millisecond the test records the sends (21 bytes each: the 16-byte head plus 5) and their
// times. There are 21 sends in all, and the gaps 701, 901, ... 4501 add up to 52020 ms. OnSendFail
// then reports message 1, and nothing stays pending.
TEST_F(PackUdpTest, ResendScheduleEndsInSendFail) {
    const auto msg = Payload(5);
    const uint32_t start = clock.Now();
    EXPECT_EQ(pack.SendTo(kPeerIp, kPeerPort, msg.data(), msg.size(), true, false), 1);
    std::vector<uint32_t> sendTimes;
    for (int ms = 0; ms < 70000; ++ms) {
        for (const auto& d : udp.TakeSent()) {
            EXPECT_EQ(d.data.size(), 21u);
            sendTimes.push_back(clock.Now() - start);
        }
        clock.Advance(1);
        pack.ResendPending();
    }
    ASSERT_EQ(sendTimes.size(), 21u);
    EXPECT_EQ(sendTimes[0], 0u);
    for (size_t k = 1; k < sendTimes.size(); ++k) {
        // A resend goes out once more than 700, 900, 1100, ... ms have passed.
        EXPECT_EQ(sendTimes[k] - sendTimes[k - 1], 701u + 200u * (k - 1)) << k;
    }
    EXPECT_EQ(failed, (std::vector<uint16_t>{1}));
    EXPECT_EQ(pack.PendingCount(), 0u);
}

// 1000 rounds of 100 ms make 100 s, more than the 52020 ms a fragment lasts. So OnSendFail runs
// from ResendPending, and the send it makes is still pending at the end.
TEST_F(PackUdpTest, SendFailHandlerMaySendAgain) {
    pack.OnSendFail = [](TPackUdp& p, uint16_t) {
        const uint8_t b = 1;
        p.SendTo(kPeerIp, kPeerPort, &b, 1, true, false); // would deadlock under the lock
    };
    const uint8_t b = 1;
    pack.SendTo(kPeerIp, kPeerPort, &b, 1, true, false);
    for (int i = 0; i < 1000; ++i) {
        clock.Advance(100);
        pack.ResendPending();
    }
    EXPECT_GE(pack.PendingCount(), 1u);
}

// A partial message stays 600000 ms after its fragment arrived and is gone 1 ms later.
TEST_F(PackUdpTest, PartialMessagesExpireAfter600000Ms) {
    const auto a = ReliableFragment(1, 4, 1000, 0, std::vector<uint8_t>(800, 1));
    pack.DoReadPack(kPeerIp, kPeerPort, a.data(), a.size());
    clock.Advance(600000);
    pack.ExpirePartials();
    EXPECT_EQ(pack.PartialCount(), 1u);
    clock.Advance(1);
    pack.ExpirePartials();
    EXPECT_EQ(pack.PartialCount(), 0u);
    // The rest arriving later starts a new message rather than completing the old one.
    const auto b = ReliableFragment(2, 4, 1000, 800, std::vector<uint8_t>(200, 2));
    pack.DoReadPack(kPeerIp, kPeerPort, b.data(), b.size());
    EXPECT_TRUE(received.empty());
}

// kMaxPartialsPerPeer + 10 first fragments from one peer, 1 ms apart, each open a new message; the
// count stops at the cap.
TEST_F(PackUdpTest, PartialMessagesPerPeerAreCapped) {
    for (uint16_t n = 1; n <= kMaxPartialsPerPeer + 10; ++n) {
        clock.Advance(1);
        const auto f = ReliableFragment(n, n, 1000, 0, std::vector<uint8_t>(800, 1));
        pack.DoReadPack(kPeerIp, kPeerPort, f.data(), f.size());
    }
    EXPECT_EQ(pack.PartialCount(), kMaxPartialsPerPeer);
    // The newest survived, the oldest made room.
    const auto rest =
        ReliableFragment(999, kMaxPartialsPerPeer + 10, 1000, 800, std::vector<uint8_t>(200, 2));
    pack.DoReadPack(kPeerIp, kPeerPort, rest.data(), rest.size());
    EXPECT_EQ(received.size(), 1u);
    // Message 1 was evicted, so its rest opens a new partial instead of completing a message.
    const auto lost = ReliableFragment(998, 1, 1000, 800, std::vector<uint8_t>(200, 2));
    pack.DoReadPack(kPeerIp, kPeerPort, lost.data(), lost.size());
    EXPECT_EQ(received.size(), 1u);
}

// Per case, a datagram the rule refuses is not delivered, not acknowledged and leaves no partial
// bytes. An accepted fragment is acknowledged exactly once.
TEST_F(PackUdpTest, AcceptRuleDecidesBeforeAnythingIsAcknowledgedKeptOrDelivered) {
    constexpr uint32_t kStranger = 0x0200007F;
    rule = [](uint32_t ip, uint16_t port) { return ip == kPeerIp && port == kPeerPort; };
    const struct {
        const char* name;
        uint32_t ip;
        uint16_t port;
        std::vector<uint8_t> datagram;
        bool taken;
    } cases[] = {
        {"whole message, stranger", kStranger, kPeerPort, ReliableFragment(1, 1, 2, 0, {1, 2}),
         false},
        {"first fragment, stranger", kStranger, kPeerPort,
         ReliableFragment(2, 2, 1000, 0, std::vector<uint8_t>(800, 1)), false},
        {"first fragment, the peer's host, other port", kPeerIp, kPeerPort + 1,
         ReliableFragment(3, 3, 1000, 0, std::vector<uint8_t>(800, 1)), false},
        {"plain datagram, stranger", kStranger, kPeerPort, Hex("e9 03 00 00 05"), false},
        {"3 bytes, stranger", kStranger, kPeerPort, Hex("01 02 03"), false},
        {"whole message, the peer", kPeerIp, kPeerPort, ReliableFragment(4, 4, 2, 0, {1, 2}), true},
        {"plain datagram, the peer", kPeerIp, kPeerPort, Hex("e9 03 00 00 05"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        udp.TakeSent();
        pack.DoReadPack(c.ip, c.port, c.datagram.data(), c.datagram.size());
        EXPECT_EQ(received.size(), c.taken ? 1u : 0u);
        // PACK_TAG_DATA is the fragment tag: only fragments expect an acknowledgement, while plain
        // datagrams are delivered without one.
        const bool fragment = GetU32(c.datagram.data()) == PACK_TAG_DATA;
        EXPECT_EQ(udp.Sent().size(), c.taken && fragment ? 1u : 0u); // the acknowledgement
        EXPECT_EQ(pack.PartialCount(), 0u);
        EXPECT_EQ(pack.PartialBytes(), 0u);
    }

    // An acknowledgement counts from the peer its fragment went to, also once the owner stopped
    // accepting that peer (a logout's acknowledgement after the session ended).
    const auto msg = Payload(10);
    pack.SendTo(kStranger, kPeerPort, msg.data(), msg.size(), true, false);
    pack.DoReadPack(kPeerIp, kPeerPort, Ack(1001).data(), 8);
    EXPECT_EQ(pack.PendingCount(), 1u);
    pack.DoReadPack(kStranger, kPeerPort, Ack(1001).data(), 8);
    EXPECT_EQ(pack.PendingCount(), 0u);

    // No rule, or a failing one, takes nobody.
    for (auto none : {std::function<bool(uint32_t, uint16_t)>(),
                      std::function<bool(uint32_t, uint16_t)>(
                          [](uint32_t, uint16_t) -> bool { throw std::runtime_error("x"); })}) {
        received.clear();
        udp.TakeSent();
        // This replaces the fixture's forwarding lambda, so the rule member no longer matters from
        // here on.
        pack.SetAcceptRule(none);
        const auto whole = ReliableFragment(9, 9, 2, 0, {1, 2});
        pack.DoReadPack(kPeerIp, kPeerPort, whole.data(), whole.size());
        EXPECT_TRUE(received.empty());
        EXPECT_TRUE(udp.Sent().empty());
    }
}

// Twenty ports of one flooding address each open 64 partial messages of 65535 bytes, while the
// server's two-fragment message of 818 bytes is in progress. The test runs once with the flood
// refused by the rule and once accepted.
TEST_F(PackUdpTest, FloodFromTwentyPortsLeavesTheServersMessageAndTheByteCap) {
    constexpr uint32_t kFloodIp = 0x0200007F;
    const auto message = Payload(818, 5);
    const auto server1 = ReliableFragment(
        5001, 7, 818, 0, std::vector<uint8_t>(message.begin(), message.begin() + 800));
    const auto server2 = ReliableFragment(
        5002, 7, 818, 800, std::vector<uint8_t>(message.begin() + 800, message.end()));
    const struct {
        const char* name;
        bool floodAccepted;
    } cases[] = {
        {"the owner's rule refuses the flood", false},
        {"the flood passes the rule: the caps hold", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh activation for each case.
        pack.SetActive(false);
        pack.SetActive(true);
        received.clear();
        udp.TakeSent();
        pack.SetAcceptRule(
            [&c](uint32_t ip, uint16_t) { return c.floodAccepted || ip == kPeerIp; });
        size_t mostBytes = 0;
        uint32_t packetId = 1;
        // 64 rounds of a first fragment of a 65535-byte message from each of 20 ports; the
        // server's first fragment late in the flood, when a table capped only in count is full;
        // its second after the flood.
        for (uint16_t round = 1; round <= 64; ++round) {
            if (round == 61) {
                pack.DoReadPack(kPeerIp, kPeerPort, server1.data(), server1.size());
            }
            for (uint16_t port = 9000; port < 9020; ++port) {
                clock.Advance(1);
                const auto f =
                    ReliableFragment(packetId++, round, 65535, 0, std::vector<uint8_t>(800, 9));
                pack.DoReadPack(kFloodIp, port, f.data(), f.size());
                // Keeps the peak PartialBytes seen after any flood fragment, checked against
                // kMaxPartialBytesTotal below.
                mostBytes = std::max(mostBytes, pack.PartialBytes());
            }
        }
        pack.DoReadPack(kPeerIp, kPeerPort, server2.data(), server2.size());

        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].ip, kPeerIp);
        EXPECT_EQ(received[0].data, message);
        EXPECT_LE(mostBytes, kMaxPartialBytesTotal);
        size_t acksToFlood = 0;
        for (const auto& d : udp.Sent()) {
            acksToFlood += d.ip == kFloodIp ? 1 : 0;
        }
        // An accepted flood is acknowledged fragment by fragment, 20 × 64 = 1280, including
        // messages later evicted.
        EXPECT_EQ(acksToFlood, c.floodAccepted ? 20u * 64u : 0u);
        if (!c.floodAccepted) {
            EXPECT_EQ(mostBytes, 984u); // the server's one partial message: 818 + 102 + 64
        }
        // With the flood accepted, 56 flood messages of 73790 bytes each are still partial at the
        // end. The server's completed message no longer counts.
        EXPECT_EQ(pack.PartialBytes(), c.floodAccepted ? 56u * 73790u : 0u);
    }
}

// One peer sends the first parts of twenty 65535-byte messages while another peer's 1000-byte
// message waits. The per-peer byte cap evicts only the sending peer's own oldest partials.
TEST_F(PackUdpTest, OnePeerIsCappedInBytesAndLosesItsOwnOldestFirst) {
    constexpr uint32_t kOtherIp = 0x0300007F;
    // Another peer's small message waits while one peer sends the first halves of large ones.
    const auto other = ReliableFragment(1, 1, 1000, 0, std::vector<uint8_t>(800, 1));
    pack.DoReadPack(kOtherIp, kPeerPort, other.data(), other.size());
    for (uint16_t n = 1; n <= 20; ++n) {
        clock.Advance(1);
        const auto f = ReliableFragment(100 + n, n, 65535, 0, std::vector<uint8_t>(800, 1));
        pack.DoReadPack(kPeerIp, kPeerPort, f.data(), f.size());
    }
    // 14 messages of 65535 + 8191 + 64 bytes fit under the 1 MiB of one peer; messages 1 to 6
    // made room for 15 to 20.
    EXPECT_EQ(pack.PartialCount(), 15u);
    // Fourteen of 73790 make 1033060; a fifteenth, at 1106850, would pass 1 MiB (1048576). 1189 is
    // the other peer's message. Every per-message figure in this file fits total + total/8 rounded
    // down + 64: 818 → 984, 1000 → 1189, 65535 → 73790.
    EXPECT_EQ(pack.PartialBytes(), 14u * 73790u + 1189u);
    const auto tail20 = ReliableFragment(200, 20, 65535, 800, std::vector<uint8_t>(65535 - 800, 2));
    pack.DoReadPack(kPeerIp, kPeerPort, tail20.data(), tail20.size());
    ASSERT_EQ(received.size(), 1u);
    // Message 6 was evicted, so its tail starts a new partial and delivers nothing.
    const auto tail6 = ReliableFragment(201, 6, 65535, 800, std::vector<uint8_t>(65535 - 800, 2));
    pack.DoReadPack(kPeerIp, kPeerPort, tail6.data(), tail6.size());
    EXPECT_EQ(received.size(), 1u);
    const auto rest = ReliableFragment(2, 1, 1000, 800, std::vector<uint8_t>(200, 2));
    // The other peer's partial outlived the burst from kPeerIp, so its rest completes it.
    pack.DoReadPack(kOtherIp, kPeerPort, rest.data(), rest.size());
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].ip, kOtherIp);
}

// All 82 datagrams go out in at most two batch calls and in order, with packet ids from 1001 up.
// Each head holds message 1, total 65535, offset k × 800 and length 800, or 735 for the last.
TEST_F(PackUdpTest, FragmentsOfAMessageGoOutInOrderInFewCalls) {
    const auto msg = Payload(65535, 3);
    ASSERT_EQ(pack.SendTo(kPeerIp, kPeerPort, msg.data(), msg.size(), true, false), 1);
    const auto sent = udp.Sent();
    ASSERT_EQ(sent.size(), 82u);
    EXPECT_LE(udp.SendBatchCalls(), 2);
    for (size_t k = 0; k < sent.size(); ++k) {
        SCOPED_TRACE(k);
        const auto& d = sent[k];
        const size_t offset = k * 800;
        const size_t length = k < 81 ? 800 : 735;
        ASSERT_EQ(d.data.size(), 16 + length);
        EXPECT_EQ(GetU32(d.data.data()), 0xFFFFFA00u);
        EXPECT_EQ(GetU32(d.data.data() + 4), 1001u + k); // packet ids in sending order
        EXPECT_EQ(GetU16(d.data.data() + 8), 1);
        EXPECT_EQ(GetU16(d.data.data() + 10), 65535);
        EXPECT_EQ(GetU16(d.data.data() + 12), offset);
        EXPECT_EQ(GetU16(d.data.data() + 14), length);
        EXPECT_TRUE(std::equal(d.data.begin() + 16, d.data.end(), msg.begin() + offset));
    }
    EXPECT_EQ(pack.PendingCount(), 82u);
}

TEST(PackUdp, AcknowledgementsOfABatchGoOutTogetherOnceItIsHandled) {
    TFakeClock clock;
    // With true, the fake socket hands the layer whole batches of datagrams. Acknowledgements for
    // a batch are gathered and go out in one batch call after the batch is handled.
    TFakeUdp udp(true);
    TPackUdp pack(udp, [](uint32_t, uint16_t) { return true; }, clock, false);
    std::vector<std::pair<std::vector<uint8_t>, size_t>> got; // message, sends seen by then
    pack.OnRead = [&](TPackUdp&, uint32_t, uint16_t, const uint8_t* data, size_t length) {
        got.emplace_back(std::vector<uint8_t>(data, data + length), udp.Sent().size());
    };
    ASSERT_TRUE(pack.SetActive(true));
    const std::vector<uint8_t> first(800, 1);
    const std::vector<uint8_t> rest(200, 2);
    const auto whole = OneFragment(5, {7, 8});
    udp.InjectBatch({
        {kPeerIp, kPeerPort, ReliableFragment(3, 4, 1000, 0, first)},
        {kPeerIp, kPeerPort, Hex("01 02 03 04")},
        {kPeerIp, kPeerPort, ReliableFragment(4, 4, 1000, 800, rest)},
        {kPeerIp, kPeerPort, whole},
        {kPeerIp, kPeerPort, whole}, // a duplicate: acknowledged again, not delivered
    });
    // Three deliveries, in arrival order: the plain datagram, the 1000 bytes once packet 4
    // completes them, and the two bytes of packet 5. The repeat of packet 5 adds only an
    // acknowledgement.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].first, Hex("01 02 03 04"));
    EXPECT_EQ(got[1].first.size(), 1000u);
    EXPECT_EQ(got[2].first, Hex("07 08"));
    for (const auto& [message, sendsByThen] : got) {
        EXPECT_EQ(sendsByThen, 0u); // nothing went out while the batch was being handled
    }
    const auto sent = udp.Sent();
    // Four acknowledgements, the repeat included, in arrival order and in a single batch call.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(udp.SendBatchCalls(), 1);
    const char* const acks[] = {"00 fb ff ff 03 00 00 00", "00 fb ff ff 04 00 00 00",
                                "00 fb ff ff 05 00 00 00", "00 fb ff ff 05 00 00 00"};
    for (size_t k = 0; k < sent.size(); ++k) {
        EXPECT_EQ(ToHex(sent[k].data), acks[k]) << k;
        EXPECT_EQ(sent[k].ip, kPeerIp);
        EXPECT_EQ(sent[k].port, kPeerPort);
    }

    // A handler that deactivates the layer: what was delivered is acknowledged before the
    // endpoint closes, and the rest of the batch is neither delivered nor acknowledged.
    udp.TakeSent();
    got.clear();
    pack.OnRead = [&](TPackUdp& p, uint32_t, uint16_t, const uint8_t* data, size_t length) {
        got.emplace_back(std::vector<uint8_t>(data, data + length), 0);
        p.SetActive(false);
    };
    udp.InjectBatch({{kPeerIp, kPeerPort, OneFragment(10, {1})},
                     {kPeerIp, kPeerPort, OneFragment(11, {2})}});
    ASSERT_EQ(got.size(), 1u);
    const auto last = udp.Sent();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(ToHex(last[0].data), "00 fb ff ff 0a 00 00 00");
}

// With InjectBatch's second argument true, acknowledgements are held across batches. A batch
// passed with false, even an empty one, sends them all in one call.
TEST(PackUdp, WhileMoreIsWaitingAcknowledgementsGatherAndReceivedOnesMatchAtTheBatchEnd) {
    TFakeClock clock;
    TFakeUdp udp(true);
    TPackUdp pack(udp, [](uint32_t, uint16_t) { return true; }, clock, false);
    int delivered = 0;
    pack.OnRead = [&](TPackUdp&, uint32_t, uint16_t, const uint8_t*, size_t) { ++delivered; };
    ASSERT_TRUE(pack.SetActive(true));

    // Batches with more waiting: their acknowledgements wait until the endpoint catches up.
    uint32_t packetId = 100;
    for (int batch = 0; batch < 2; ++batch) {
        std::vector<TFakeUdp::TDatagram> fragments;
        for (int k = 0; k < 20; ++k) {
            fragments.push_back({kPeerIp, kPeerPort, OneFragment(packetId++, {1, 2})});
        }
        udp.InjectBatch(fragments, true);
    }
    EXPECT_EQ(delivered, 40);
    EXPECT_TRUE(udp.Sent().empty());
    udp.InjectBatch({}, false); // caught up: the batch end alone
    auto sent = udp.TakeSent();
    ASSERT_EQ(sent.size(), 40u);
    EXPECT_EQ(udp.SendBatchCalls(), 1);
    // 0x64 and 0x8b are packet ids 100 and 139, the first and last of the forty.
    EXPECT_EQ(ToHex(sent[0].data), "00 fb ff ff 64 00 00 00");
    EXPECT_EQ(ToHex(sent[39].data), "00 fb ff ff 8b 00 00 00");

    // However much more is waiting, no more than kAckRun gather.
    std::vector<TFakeUdp::TDatagram> many;
    for (size_t k = 0; k < kAckRun; ++k) {
        many.push_back({kPeerIp, kPeerPort, OneFragment(packetId++, {3})});
    }
    udp.InjectBatch(many, true);
    // Exactly kAckRun go out although more is waiting, so the held run is sent once it reaches
    // kAckRun.
    EXPECT_EQ(udp.TakeSent().size(), kAckRun);

    // Acknowledgements received in a batch count once it ends, and only from the fragment's
    // peer.
    const std::vector<uint8_t> msg(1000, 7);
    pack.SendTo(kPeerIp, kPeerPort, msg.data(), msg.size(), true, false);
    const auto fragments = udp.TakeSent();
    ASSERT_EQ(fragments.size(), 2u);
    ASSERT_EQ(pack.PendingCount(), 2u);
    // Builds an acknowledgement from the packet id bytes (offset 4..7) of a fragment as it was
    // sent.
    const auto ackOf = [](const TFakeUdp::TDatagram& fragment) {
        std::vector<uint8_t> ack = Hex("00 fb ff ff");
        ack.insert(ack.end(), fragment.data.begin() + 4, fragment.data.begin() + 8);
        return ack;
    };
    udp.InjectBatch({{kPeerIp, kPeerPort + 1, ackOf(fragments[0])},
                     {kPeerIp, kPeerPort, ackOf(fragments[1])}},
                    true);
    // Only the second fragment's acknowledgement counted, and receiving acknowledgements sends
    // nothing back.
    EXPECT_EQ(pack.PendingCount(), 1u);
    EXPECT_TRUE(udp.Sent().empty());
}

// x goes out at 0 and again at 701 ms, then y goes out once. At +5000 ms both are due, and resends
// follow the order of first sending, not how often each went.
TEST_F(PackUdpTest, ResendsKeepTheOrderOfFirstSending) {
    const auto x = Payload(3, 1);
    const auto y = Payload(4, 2);
    pack.SendTo(kPeerIp, kPeerPort, x.data(), x.size(), true, false); // packet 1001
    clock.Advance(701);
    pack.ResendPending(); // x's second send
    pack.SendTo(kPeerIp, kPeerPort, y.data(), y.size(), true, false); // packet 1002
    const auto first = udp.TakeSent();
    ASSERT_EQ(first.size(), 3u); // x, x again, y
    EXPECT_EQ(first[1].data, first[0].data);
    // 16 + 3 and 16 + 4 bytes tell x's fragment from y's.
    EXPECT_EQ(first[0].data.size(), 19u);
    EXPECT_EQ(first[2].data.size(), 20u);
    // Both due in one round, x after two sends and y after one: x still goes first.
    clock.Advance(5000);
    pack.ResendPending();
    const auto again = udp.TakeSent();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].data, first[0].data);
    EXPECT_EQ(again[1].data, first[2].data);
    EXPECT_EQ(pack.PendingCount(), 2u);
}

// 13 largest messages leave 1066 fragments pending. They are acknowledged last first, each after a
// wrong-port acknowledgement of the same id, and every one must clear. Even 100 s later no resend
// or failure follows.
TEST_F(PackUdpTest, ThousandsOfPendingFragmentsAreFoundByTheirAcknowledgements) {
    const auto msg = Payload(65535);
    for (int i = 0; i < 13; ++i) {
        pack.SendTo(kPeerIp, kPeerPort, msg.data(), msg.size(), true, false);
    }
    const auto sent = udp.TakeSent();
    ASSERT_EQ(sent.size(), 13u * 82u);
    ASSERT_EQ(pack.PendingCount(), sent.size());
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
        const uint32_t packetId = GetU32(it->data.data() + 4);
        pack.DoReadPack(kPeerIp, kPeerPort + 1, Ack(packetId).data(), 8); // not its peer
        pack.DoReadPack(kPeerIp, kPeerPort, Ack(packetId).data(), 8);
    }
    EXPECT_EQ(pack.PendingCount(), 0u);
    clock.Advance(100000);
    pack.ResendPending();
    EXPECT_TRUE(udp.Sent().empty());
    EXPECT_TRUE(failed.empty());
}

namespace {

// Polls what the resend thread does, within a generous bound.
bool Eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Sleeps 2 ms between polls, since the resend rounds run on the real clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace

// The resend thread sleeps while nothing is pending and no message is partial, and a send wakes
// it: the message is still resent once its time has come, and after the acknowledgement the
// thread sleeps again.
TEST(PackUdp, ResendThreadSleepsWhileIdleAndWakesForASend) {
    // With the fourth argument true, the layer runs its own resend rounds; the fake clock still
    // decides what is due.
    TFakeClock clock;
    TFakeUdp udp;
    TPackUdp pack(udp, [](uint32_t, uint16_t) { return true; }, clock, true);
    ASSERT_TRUE(pack.SetActive(true));
    EXPECT_TRUE(pack.Idle());
    // Idle holds at once, but the rounds fall asleep on their own thread, so the test polls.
    ASSERT_TRUE(Eventually([&] { return pack.RoundsAsleep(); }));

    const uint8_t b = 1;
    ASSERT_EQ(pack.SendTo(kPeerIp, kPeerPort, &b, 1, true, false), 1);
    EXPECT_FALSE(pack.Idle());
    ASSERT_EQ(udp.TakeSent().size(), 1u);
    // Just past the first resend gap of 700 ms.
    clock.Advance(701);
    // The thread's next round (50 ms on the real clock) finds it due.
    std::vector<TFakeUdp::TDatagram> resent;
    ASSERT_TRUE(Eventually([&] { return !(resent = udp.TakeSent()).empty(); }));
    EXPECT_EQ(resent.size(), 1u);

    TByteWriter ack;
    ack.U32(0xFFFFFB00);
    ack.U32(1001); // the first packet id
    const std::vector<uint8_t> bytes = ack.Take();
    pack.DoReadPack(kPeerIp, kPeerPort, bytes.data(), bytes.size());
    EXPECT_TRUE(pack.Idle());
    EXPECT_TRUE(Eventually([&] { return pack.RoundsAsleep(); }));
    pack.SetActive(false);
    // Deactivation stops the rounds, and RoundsAsleep is already false when SetActive returns.
    EXPECT_FALSE(pack.RoundsAsleep());
}

// The first fragment of a message wakes the sleeping rounds (the partial message's expiry is
// theirs); later fragments and sends while they run add work without waking them again, and once
// the message is whole and nothing is pending, they sleep again.
TEST(PackUdp, ResendThreadWakesForAPartialMessageAndSleepsOnceItIsWhole) {
    TFakeClock clock;
    TFakeUdp udp;
    TPackUdp pack(udp, [](uint32_t, uint16_t) { return true; }, clock, true);
    std::vector<std::vector<uint8_t>> got;
    pack.OnRead = [&](TPackUdp&, uint32_t, uint16_t, const uint8_t* data, size_t length) {
        got.emplace_back(data, data + length);
    };
    ASSERT_TRUE(pack.SetActive(true));
    ASSERT_TRUE(Eventually([&] { return pack.RoundsAsleep(); }));

    const auto first = ReliableFragment(5, 1, 3, 0, {1, 2});
    // Packet 5 carries bytes 0..1 of the 3-byte message 1, so the message stays partial.
    pack.DoReadPack(kPeerIp, kPeerPort, first.data(), first.size());
    EXPECT_EQ(pack.PartialCount(), 1u);
    ASSERT_TRUE(Eventually([&] { return !pack.RoundsAsleep(); }));
    // A send while the rounds run is found by their next round.
    const uint8_t b = 9;
    // A reliable send while the rounds run; its fragment goes out between the two
    // acknowledgements.
    ASSERT_NE(pack.SendTo(kPeerIp, kPeerPort, &b, 1, true, false), 0);
    EXPECT_FALSE(pack.RoundsAsleep());

    const auto last = ReliableFragment(6, 1, 3, 2, {3});
    pack.DoReadPack(kPeerIp, kPeerPort, last.data(), last.size());
    EXPECT_EQ(got, (std::vector<std::vector<uint8_t>>{{1, 2, 3}}));
    EXPECT_EQ(pack.PartialCount(), 0u);
    const std::vector<TFakeUdp::TDatagram> sent = udp.TakeSent();
    ASSERT_EQ(sent.size(), 3u); // two acknowledgements and the fragment
    // sent[1] is the 17-byte fragment; sent[0] and sent[2] acknowledge packets 5 and 6.
    ASSERT_EQ(sent[1].data.size(), 17u);
    TByteWriter ack;
    ack.U32(0xFFFFFB00);
    ack.Bytes(std::span(sent[1].data).subspan(4, 4)); // the fragment's packet id, as sent
    const std::vector<uint8_t> bytes = ack.Take();
    pack.DoReadPack(kPeerIp, kPeerPort, bytes.data(), bytes.size());
    EXPECT_TRUE(pack.Idle());
    EXPECT_TRUE(Eventually([&] { return pack.RoundsAsleep(); }));
}
