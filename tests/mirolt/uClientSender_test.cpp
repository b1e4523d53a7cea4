/*
 * Tests a client sender that shakes hands first with a contact relay and then with the data relay
 * that the contact relay names, then sends each block as numbered data messages, one per
 * SendQueueCycle. TSenderRig wires the sender to a fake UDP endpoint and a fake clock with threads
 * and pacing off, so its effects show right after each Inject or cycle, and the connect callback
 * records each outcome. Helpers build answer, acceptance and resend-request messages byte by byte.
 * The tests cover which sources are heeded, refusals, sequence numbers, size limits, resends from
 * the last 400 messages under a sliding per-second limit, disconnect and teardown.
 */
#include "mirolt/uClientSender.h"
#include "support/uFakeClock.h"
#include "support/uHex.h"
#include "uRelayTestUtil.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

using namespace mirolt;

namespace {

const uint32_t kContact = inet_addr("10.1.1.1");
const uint16_t kContactPort = 7000;
const uint32_t kDataRelay = inet_addr("10.1.1.2"); // 0a 01 01 02 on the wire
const uint16_t kDataPort = 7100;                   // 0x1bbc

// RELAY_CONNECT_ANSWER naming the data relay (or refusing with port 0).
std::vector<uint8_t> AnswerBytes(uint16_t port) {
    // The port sits after an 8-byte head and the data relay's address ends the message; the length
    // is exact, since one extra byte gets the answer ignored.
    std::vector<uint8_t> m = Hex("18 27 00 00 00 00 00 00");
    AppendU16(m, port);
    const auto rest = Hex("00 00 00 00 00 00 00 00 00 00 00 00 0a 01 01 02");
    m.insert(m.end(), rest.begin(), rest.end());
    return m;
}

struct TSenderRig {
    // The start time 0x1234 shows up as the tick 34 12 00 00 inside data pieces.
    TFakeClock clock{0x1234};
    TFakeUdp* endpoint = nullptr;
    std::unique_ptr<TClientSender> sender;
    std::vector<uint32_t> oks;
    int32_t callbackResult = 0;

    TSenderRig() {
        auto owned = std::make_unique<TFakeUdp>();
        endpoint = owned.get();
        TSessionEnv env;
        env.clock = &clock;
        env.runThreads = false;
        env.pacePieces = false;
        // The sender owns the endpoint; the rig keeps a raw pointer to it that stays valid while
        // the sender lives, and 99 comes back to the callback as user data.
        sender = std::make_unique<TClientSender>(std::move(owned), env, 99);
        sender->SetHandle(77);
        sender->SetConnectOptions(3, [this](uint32_t handle, uint32_t ok, uint32_t userData) {
            EXPECT_EQ(handle, 77u);
            EXPECT_EQ(userData, 99u);
            oks.push_back(ok);
            return callbackResult;
        });
    }
    void Connect() {
        const auto extra = Hex("01 02");
        // The stream id 5 shows up in the contact request; 60, 0xCAFE and the two extra bytes show
        // up in the data relay request.
        sender->Connect(5, kContact, kContactPort, 60, 0xCAFE, extra.data(), 2);
    }
    void Answer(uint16_t port = kDataPort) {
        endpoint->Inject(kContact, kContactPort, AnswerBytes(port));
    }
    void Accept(uint8_t status = 0) {
        // The last byte is the status: 0 accepts, and any other value tested (2) refuses.
        endpoint->Inject(kDataRelay, kDataPort, {0xd1, 0x07, 0x00, 0x00, status});
    }
    void MakeConnected() {
        Connect();
        Answer();
        Accept();
        ASSERT_TRUE(sender->Connected());
        // Handshake datagrams are dropped here, so later reads see only what the test caused.
        endpoint->TakeSent();
    }
    void Send(size_t length, uint8_t fill = 0xaa) {
        const std::vector<uint8_t> block(length, fill);
        sender->SendBlock(block.data(), block.size());
    }
    std::vector<TRelayMsg> Sent() { return Messages(endpoint->TakeSent()); }
    void RequestResend(uint32_t seq, uint32_t ip = kDataRelay, uint16_t port = kDataPort) {
        // A resend request is exactly 8 bytes: message id, then the 32-bit sequence number; a
        // ninth byte gets it ignored.
        std::vector<uint8_t> m = Hex("b9 0b 00 00");
        AppendU32(m, seq);
        endpoint->Inject(ip, port, m);
    }
};

} // namespace

TEST(ClientSender, HandshakeWithContactAndDataRelay) {
    TSenderRig rig;
    // The endpoint is not opened when the sender is built.
    EXPECT_EQ(rig.endpoint->Opens(), 0); // idle until the first connect
    rig.Connect();
    EXPECT_TRUE(rig.sender->Connecting());
    EXPECT_TRUE(rig.endpoint->IsOpen());
    auto sent = rig.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].reliable);
    EXPECT_EQ(sent[0].ip, kContact);
    EXPECT_EQ(sent[0].port, kContactPort);
    // Reliable contact request: little-endian id 10007, stream id 5 as a 32-bit value, then one
    // byte 03.
    EXPECT_EQ(ToHex(sent[0].payload), "17 27 00 00 05 00 00 00 03");

    rig.Connect(); // during the handshake: nothing
    EXPECT_TRUE(rig.Sent().empty());

    // An answer from the right host on the wrong port, from the wrong host, or one byte too long
    // is ignored: no data relay request follows.
    rig.endpoint->Inject(kContact, kContactPort + 1, AnswerBytes(kDataPort)); // not asked
    rig.endpoint->Inject(kDataRelay, kContactPort, AnswerBytes(kDataPort));
    EXPECT_TRUE(rig.Sent().empty());
    auto longer = AnswerBytes(kDataPort);
    longer.push_back(0);
    rig.endpoint->Inject(kContact, kContactPort, longer);
    EXPECT_TRUE(rig.Sent().empty());

    rig.Answer();
    sent = rig.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].reliable);
    EXPECT_EQ(sent[0].ip, kDataRelay);
    EXPECT_EQ(sent[0].port, kDataPort);
    // Fields: id, 60 (3c 00 00 00), 0xCAFE (fe ca 00 00), extra length 2, then the extra bytes 01
    // 02.
    EXPECT_EQ(ToHex(sent[0].payload), "d0 07 00 00 3c 00 00 00 fe ca 00 00 02 00 00 00 01 02");

    rig.endpoint->Inject(kContact, kContactPort,
                         {0xd1, 0x07, 0x00, 0x00, 0x00});                  // not the data relay
    rig.endpoint->Inject(kDataRelay, kDataPort, {0xd1, 0x07, 0x00, 0x00}); // 4 bytes
    EXPECT_TRUE(rig.oks.empty());
    rig.Accept();
    EXPECT_TRUE(rig.sender->Connected());
    EXPECT_FALSE(rig.sender->Connecting());
    EXPECT_EQ(rig.oks, std::vector<uint32_t>{1});
}

TEST(ClientSender, AcceptsAnswersSentAsReliableMessages) {
    TSenderRig rig;
    rig.Connect();
    // Both handshake replies are wrapped as reliable fragments with packet ids 500 and 501; the
    // handshake still finishes, and each fragment is acknowledged.
    rig.endpoint->Inject(kContact, kContactPort, OneFragment(500, AnswerBytes(kDataPort)));
    rig.endpoint->Inject(kDataRelay, kDataPort, OneFragment(501, Hex("d1 07 00 00 00")));
    EXPECT_TRUE(rig.sender->Connected());
    const auto sent = rig.endpoint->TakeSent();
    // Both fragments acknowledged.
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const auto& s) { return LeU32(s.data.data()) == 0xFFFFFB00u; }),
              2);
}

TEST(ClientSender, OnlyTheRelaysItAskedGetTheirMessagesAcknowledged) {
    TSenderRig rig;
    rig.Connect();
    const struct {
        const char* name;
        bool answered; // the contact relay has named the data relay
        uint32_t ip;
        uint16_t port;
        bool acknowledged;
    } cases[] = {
        {"contact relay", false, kContact, kContactPort, true},
        {"contact relay's host, other port", false, kContact, kContactPort + 1, false},
        {"data relay before it is named", false, kDataRelay, kDataPort, false},
        {"another host", false, inet_addr("10.9.9.9"), kContactPort, false},
        {"data relay once named", true, kDataRelay, kDataPort, true},
        {"data relay's host, other port", true, kDataRelay, kDataPort + 1, false},
    };
    uint32_t packetId = 600;
    bool answered = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.answered && !answered) {
            rig.Answer();
            answered = true;
        }
        rig.endpoint->TakeSent();
        // A message number no handler knows: only the reliable layer acts on it.
        rig.endpoint->Inject(c.ip, c.port, OneFragment(packetId++, Hex("99 99 00 00")));
        const auto sent = rig.endpoint->TakeSent();
        ASSERT_EQ(sent.size(), c.acknowledged ? 1u : 0u);
        if (c.acknowledged) {
            EXPECT_EQ(LeU32(sent[0].data.data()), 0xFFFFFB00u);
        }
    }
}

TEST(ClientSender, RefusalsReachTheCallbackOnly) {
    {
        SCOPED_TRACE("contact relay refuses");
        TSenderRig rig;
        rig.Connect();
        // Port 0 is a refusal: the callback gets 0, the handshake ends, the endpoint stays open,
        // and a new Connect starts again.
        rig.Answer(0);
        EXPECT_EQ(rig.oks, std::vector<uint32_t>{0});
        EXPECT_FALSE(rig.sender->Connecting());
        EXPECT_TRUE(rig.endpoint->IsOpen());
        rig.endpoint->TakeSent();
        rig.Connect(); // a new handshake
        EXPECT_EQ(rig.Sent().size(), 1u);
    }
    {
        SCOPED_TRACE("data relay refuses");
        TSenderRig rig;
        rig.Connect();
        rig.Answer();
        rig.Accept(2);
        EXPECT_EQ(rig.oks, std::vector<uint32_t>{0});
        EXPECT_FALSE(rig.sender->Connected());
        EXPECT_FALSE(rig.sender->Connecting());
    }
    {
        SCOPED_TRACE("a failing callback leaves the sender connecting");
        TSenderRig rig;
        // When the callback returns -1 the sender stays in Connecting, so the next Connect does
        // nothing until Disconnect resets it; the endpoint is reused, so Opens stays 1.
        rig.callbackResult = -1;
        rig.Connect();
        rig.Answer(0);
        EXPECT_TRUE(rig.sender->Connecting());
        rig.endpoint->TakeSent();
        rig.Connect();
        EXPECT_TRUE(rig.Sent().empty());
        rig.sender->Disconnect();
        EXPECT_TRUE(rig.endpoint->IsOpen()); // never connected: the endpoint stays
        rig.Connect();
        EXPECT_EQ(rig.Sent().size(), 1u);
        EXPECT_EQ(rig.endpoint->Opens(), 1);
    }
}

TEST(ClientSender, AStreamIdBelow1StaysIdle) {
    TSenderRig rig;
    // Stream ids 0 and -1 leave the sender idle without opening the endpoint.
    for (int32_t id : {0, -1}) {
        rig.sender->Connect(id, kContact, kContactPort, 0, 0, nullptr, 0);
        EXPECT_FALSE(rig.sender->Connecting());
    }
    EXPECT_EQ(rig.endpoint->Opens(), 0);
    EXPECT_TRUE(rig.Sent().empty());
}

TEST(ClientSender, SendsNothingBeforeTheRelayAccepts) {
    TSenderRig rig;
    rig.Send(10);
    rig.Connect();
    rig.Answer();
    // Blocks given before the acceptance are not queued, and a zero-length block after it queues
    // nothing and takes no sequence number.
    rig.Send(10);
    EXPECT_EQ(rig.sender->QueueLength(), 0u);
    rig.sender->SendQueueCycle();
    rig.endpoint->TakeSent();
    rig.Accept();
    rig.Send(0);
    EXPECT_EQ(rig.sender->QueueLength(), 0u);
    EXPECT_EQ(rig.sender->NextSeq(), 0u);
}

TEST(ClientSender, NumbersPiecesAndSendsOnePerCycle) {
    TSenderRig rig;
    rig.MakeConnected();
    rig.Send(1);
    EXPECT_EQ(rig.sender->QueueLength(), 1u);
    rig.sender->SendQueueCycle();
    auto sent = rig.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].reliable);
    EXPECT_EQ(sent[0].ip, kDataRelay);
    EXPECT_EQ(sent[0].port, kDataPort);
    // Data message 0: piece of block 0 holding the tick 0x1234, then the byte.
    EXPECT_EQ(ToHex(sent[0].payload), "b8 0b 00 00 00 00 00 00 0d 00 00 00 "
                                      "00 00 05 00 00 00 05 00 34 12 00 00 aa");

    // 1797 + 4 = 1801 bytes give three pieces with seq 1 to 3, so the next seq is 4.
    rig.Send(1797); // 1801 bytes with the tick: three pieces
    EXPECT_EQ(rig.sender->QueueLength(), 3u);
    EXPECT_EQ(rig.sender->NextSeq(), 4u);
    rig.sender->SendQueueCycle();
    sent = rig.Sent();
    ASSERT_EQ(sent.size(), 1u);
    // Seq 1, length 0x038c = 908, block 1, total 0x0709 = 1801, offset 0, length 900.
    EXPECT_EQ(ToHex(std::span(sent[0].payload).first(20)),
              "b8 0b 00 00 01 00 00 00 8c 03 00 00 01 00 09 07 00 00 84 03");
    EXPECT_EQ(rig.sender->QueueLength(), 2u);
    rig.sender->SendQueueCycle();
    rig.sender->SendQueueCycle();
    rig.sender->SendQueueCycle(); // empty
    EXPECT_EQ(rig.Sent().size(), 2u);
}

TEST(ClientSender, RefusesBlocksThatDoNotFitTheBlockStream) {
    TSenderRig rig;
    rig.MakeConnected();
    // The 4-byte tick makes 65532 into 65536, which is over the limit; 65531 makes 65535, which
    // fits in 73 pieces.
    rig.Send(65532);
    EXPECT_EQ(rig.sender->QueueLength(), 0u);
    rig.Send(65531);
    EXPECT_EQ(rig.sender->QueueLength(), 73u);
}

TEST(ClientSender, AnswersResendRequestsOfTheDataRelayFromItsLast400) {
    TSenderRig rig;
    rig.MakeConnected();
    for (int i = 0; i < 450; ++i) {
        rig.Send(1, static_cast<uint8_t>(i));
        rig.sender->SendQueueCycle();
    }
    const auto sent = rig.Sent();
    ASSERT_EQ(sent.size(), 450u);

    // 450 messages have seq 0 to 449, and the history keeps the last 400 (50 to 449); each answer
    // is the stored datagram resent unreliably.
    rig.RequestResend(449);
    rig.RequestResend(50);
    auto answers = rig.Sent();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].payload, sent[449].payload); // byte for byte
    EXPECT_FALSE(answers[0].reliable);
    EXPECT_EQ(answers[0].ip, kDataRelay);
    EXPECT_EQ(answers[0].port, kDataPort);
    EXPECT_EQ(answers[1].payload, sent[50].payload);

    // Seq 49 has left the history, and requests from another host or port, or 9 bytes long, get no
    // answer.
    rig.RequestResend(49);                       // older than the last 400
    rig.RequestResend(449, kContact, kDataPort); // another address
    rig.RequestResend(449, kDataRelay, 7101);    // another port
    rig.endpoint->Inject(kDataRelay, kDataPort, Hex("b9 0b 00 00 c1 01 00 00 00")); // 9 bytes
    EXPECT_TRUE(rig.Sent().empty());
}

TEST(ClientSender, LimitsResendAnswersPerSecond) {
    TSenderRig rig;
    rig.MakeConnected();
    rig.Send(1);
    rig.sender->SendQueueCycle();
    rig.endpoint->TakeSent();
    // Requests past the limit are dropped, not held; 1001 ms later the window has moved on.
    for (uint32_t i = 0; i < kMaxResendAnswersPerSecond + 5; ++i) {
        rig.RequestResend(0);
    }
    EXPECT_EQ(rig.Sent().size(), kMaxResendAnswersPerSecond);
    rig.clock.Advance(1001);
    rig.RequestResend(0);
    EXPECT_EQ(rig.Sent().size(), 1u);
}

// The limit slides: 100 answers at t0 and 100 at t0 + 900 leave room for only the first
// hundred's worth at t0 + 1001, and for the next hundred from t0 + 1900 on.
TEST(ClientSender, AnswersAtMost200ResendRequestsInAny1000Ms) {
    TSenderRig rig;
    rig.MakeConnected();
    rig.Send(1);
    rig.sender->SendQueueCycle();
    rig.endpoint->TakeSent();
    const uint32_t t0 = rig.clock.Now();
    struct TStep {
        uint32_t at; // ms after t0
        uint32_t requests;
        size_t answers;
    };
    const TStep steps[] = {
        {0, 100, 100}, {900, 100, 100}, {1001, 150, 100}, {1899, 10, 0}, {1900, 150, 100},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.at);
        rig.clock.Set(t0 + step.at);
        for (uint32_t i = 0; i < step.requests; ++i) {
            rig.RequestResend(0);
        }
        EXPECT_EQ(rig.Sent().size(), step.answers);
    }
}

TEST(ClientSender, DisconnectDropsTheQueueAndNumbersFrom1) {
    TSenderRig rig;
    rig.MakeConnected();
    // 2000 + 4 = 2004 bytes give three pieces (900, 900, 204); one is sent, so two stay queued.
    rig.Send(2000);
    rig.sender->SendQueueCycle();
    EXPECT_EQ(rig.sender->QueueLength(), 2u);
    // Disconnect closes the endpoint, empties the queue, and makes numbering restart at 1 rather
    // than 0.
    rig.sender->Disconnect();
    EXPECT_FALSE(rig.sender->Connected());
    EXPECT_FALSE(rig.endpoint->IsOpen());
    EXPECT_EQ(rig.sender->QueueLength(), 0u);
    EXPECT_EQ(rig.sender->NextSeq(), 1u);
    rig.endpoint->TakeSent();
    rig.RequestResend(0); // nothing is answered any more
    EXPECT_TRUE(rig.Sent().empty());

    rig.MakeConnected();
    rig.Send(1);
    rig.sender->SendQueueCycle();
    const auto sent = rig.Sent();
    ASSERT_EQ(sent.size(), 1u);
    // After reconnecting, the first message is seq 1, and a request for seq 1 is answered.
    EXPECT_EQ(ToHex(std::span(sent[0].payload).first(8)), "b8 0b 00 00 01 00 00 00");
    rig.RequestResend(1);
    EXPECT_EQ(rig.Sent().size(), 1u);
}

TEST(ClientSender, ConnectWhileConnectedDisconnectsFirst) {
    TSenderRig rig;
    rig.MakeConnected();
    rig.Send(1);
    rig.Connect();
    EXPECT_TRUE(rig.sender->Connecting());
    EXPECT_FALSE(rig.sender->Connected());
    EXPECT_EQ(rig.sender->QueueLength(), 0u);
    const auto sent = rig.Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The only datagram is a new contact request (id 10007): the queued block is dropped, not
    // sent.
    EXPECT_EQ(LeU32(sent[0].payload.data()), 10007u);
}

TEST(ClientSender, AnUnansweredHandshakeIsResentByTheReliableLayer) {
    TSenderRig rig;
    rig.Connect();
    rig.endpoint->TakeSent();
    // With no answer, the reliable layer sends the contact request again, byte for byte, once 701
    // ms have passed.
    rig.clock.Advance(701);
    rig.sender->Endpoint().ResendPending();
    const auto sent = rig.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ToHex(sent[0].payload), "17 27 00 00 05 00 00 00 03");
}

TEST(ClientSender, FreeingAConnectedSenderTellsTheRelayNothing) {
    TSenderRig rig;
    rig.MakeConnected();
    rig.Send(2000);
    std::vector<TFakeUdp::TDatagram> sent;
    // The hook records every send from here on: destroying the sender neither flushes its queue
    // nor sends anything to the relay.
    rig.endpoint->onSend = [&](const TFakeUdp::TDatagram& s) { sent.push_back(s); };
    rig.sender.reset();
    EXPECT_TRUE(sent.empty());
}
