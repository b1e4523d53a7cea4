// The core pieces of the transport library wired by hand over loopback through the fake relay:
// the handshake messages, data through the block stream and the retransmission buffers, and
// the probes.
#include "common/uPackUdp.h"
#include "mirolt/uBPStream.h"
#include "mirolt/uDataPackBuffer.h"
#include "mirolt/uDataTranserProtocol.h"
#include "mirolt/uTranserTest.h"
#include "mirolt/uUdp_0319.h"
#include "support/uFakeRelay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

using namespace mirolt;

namespace {

// One end with its reliable endpoint; answers are collected and waited for.
struct TCoreEnd {
    // The socket the packer below sends and receives on.
    TUDP udp;
    // Both ends talk to the loopback relay only.
    TPackUdp pack{udp, [](uint32_t ip, uint16_t) { return ip == TFakeRelay::Loopback(); }};
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> answers;
    // Receives data and resend messages, which never enter the answers list. It must be set before
    // Start.
    std::function<void(uint32_t ip, uint16_t port, std::span<const uint8_t>)> onData;

    TCoreEnd() {
        pack.OnRead = [this](TPackUdp&, uint32_t ip, uint16_t port, const uint8_t* data,
                             size_t length) {
            // Messages without a readable number, and those with any other number, are stored and
            // announced for Await.
            const auto number = RelayMessageNumber(data, length);
            if (number && (*number == RELAY_DATA || *number == RELAY_RESEND) && onData) {
                onData(ip, port, {data, length});
                return;
            }
            std::lock_guard guard(lock);
            answers.emplace_back(data, data + length);
            changed.notify_all();
        };
    }
    // After onData is set: the receive thread reads it.
    void Start() { EXPECT_TRUE(pack.SetActive(true)); }
    // Waits up to 10 s for a stored answer with this number and returns an empty vector if none
    // comes. Answers are never removed, so a later Await for the same number finds the same one.
    std::vector<uint8_t> Await(uint32_t number) {
        std::unique_lock guard(lock);
        std::vector<uint8_t> found;
        changed.wait_for(guard, std::chrono::seconds(10), [&] {
            for (const auto& answer : answers) {
                if (RelayMessageNumber(answer.data(), answer.size()) == number) {
                    found = answer;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Reliable and Plain differ only in SendTo's first flag. The handshake uses Reliable and the
    // data path uses Plain.
    void Reliable(uint32_t ip, uint16_t port, const std::vector<uint8_t>& message) {
        pack.SendTo(ip, port, message.data(), message.size(), true, true);
    }
    void Plain(uint32_t ip, uint16_t port, const std::vector<uint8_t>& message) {
        pack.SendTo(ip, port, message.data(), message.size(), false, true);
    }
};

} // namespace

TEST(CoreLoopback, DataThroughTheRelayIsRepairedAfterLoss) {
    TFakeRelay relay;
    const uint32_t ip = TFakeRelay::Loopback();
    // Three forwarded messages are dropped once each, so three resend requests are expected at the
    // end.
    relay.DropFirstForward(2);
    relay.DropFirstForward(7);
    relay.DropFirstForward(8);

    // What the two ends use lives longer than the ends, whose threads stop first.
    TBPStream sendStream(SystemTickClock(), nullptr, false);
    // The sender keeps every piece here so it can answer resend requests.
    TDataPackBuffer kept(kSenderBufferSetting);
    TDataPackBuffer received(ReceiverBufferSetting(200)); // asks after 420 ms, again after 200
    TBPStream receiveStream(SystemTickClock(), nullptr, false);
    std::mutex blocksLock;
    std::condition_variable blocksChanged;
    std::vector<std::vector<uint8_t>> blocks;
    TCoreEnd sender;
    TCoreEnd receiver;

    // Sender: every piece numbered, kept, and sent plain; requests answered from what is kept.
    std::atomic<uint32_t> nextSeq{0};
    sendStream.OnPiece = [&](const uint8_t* piece, size_t length) {
        const auto message = BuildRelayData(nextSeq, {piece, length});
        kept.Put(nextSeq++, message.data(), message.size());
        sender.Plain(ip, relay.DataPort(), message);
    };
    sender.onData = [&](uint32_t fromIp, uint16_t fromPort, std::span<const uint8_t> message) {
        std::vector<uint8_t> stored;
        // A resend request for a number not kept is ignored.
        const auto seq = ParseRelayResend(message);
        if (seq && kept.Get(*seq, stored)) {
            sender.Plain(fromIp, fromPort, stored);
        }
    };
    // Receiver: data into its buffer and block stream; a thread runs the gap timing.
    receiveStream.OnBlock = [&](const uint8_t* block, size_t length) {
        std::lock_guard guard(blocksLock);
        blocks.emplace_back(block, block + length);
        blocksChanged.notify_all();
    };
    receiver.onData = [&](uint32_t, uint16_t, std::span<const uint8_t> message) {
        const auto data = ParseRelayData(message);
        // Only a piece the receive buffer accepts goes on to the block stream.
        if (data && received.Put(data->seq, message.data(), message.size())) {
            receiveStream.ReceivePiece(data->piece.data(), data->piece.size());
        }
    };
    // Fired by Check for a gap. The resend request goes to the relay's data port.
    received.OnRequest = [&](TDataPackBuffer&, uint32_t seq, uint32_t) {
        receiver.Plain(ip, relay.DataPort(), BuildRelayResend(seq));
    };
    sender.Start();
    receiver.Start();

    // Handshake: connect on the contact port, then announce the sender session on the data address
    // from the answer. Status 0 is expected.
    sender.Reliable(ip, relay.ContactPort(), BuildRelayConnect(5, 0));
    const auto answer = ParseRelayConnectAnswer(sender.Await(RELAY_CONNECT_ANSWER));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->dataPort, relay.DataPort());
    sender.Reliable(answer->dataRelayIp, answer->dataPort, BuildRelaySenderSession(0, 9, {}));
    const auto accept = ParseRelaySenderAccept(sender.Await(RELAY_SENDER_ACCEPT));
    ASSERT_TRUE(accept);
    ASSERT_EQ(accept->status, 0);

    // The receiver connects and sends a keep-alive on the data port. Data starts only after the
    // relay has recorded that keep-alive.
    receiver.Reliable(ip, relay.ContactPort(), BuildRelayConnect(5, 0));
    ASSERT_TRUE(ParseRelayConnectAnswer(receiver.Await(RELAY_CONNECT_ANSWER)));
    receiver.Plain(ip, relay.DataPort(), BuildRelayKeepAlive(9, 0x5E55));
    ASSERT_TRUE(relay.WaitFor([](const auto& events) {
        return std::any_of(events.begin(), events.end(),
                           [](const auto& e) { return e.number == RELAY_KEEPALIVE; });
    }));
    std::atomic<bool> stop{false};
    // Check runs every 3 ms. It times the gaps and fires OnRequest.
    std::thread checker([&] {
        while (!stop) {
            received.Check();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });

    std::vector<std::vector<uint8_t>> sent;
    // Five blocks of 1 to 5000 bytes. Byte i is length + i cut to 8 bits, so every block's content
    // differs.
    for (size_t length : {10u, 1800u, 899u, 5000u, 1u}) {
        std::vector<uint8_t> block(length);
        for (size_t i = 0; i < length; ++i) {
            block[i] = static_cast<uint8_t>(length + i);
        }
        sent.push_back(block);
        sendStream.SendBlock(block.data(), block.size());
    }
    {
        std::unique_lock guard(blocksLock);
        EXPECT_TRUE(blocksChanged.wait_for(guard, std::chrono::seconds(10),
                                           [&] { return blocks.size() >= sent.size(); }));
    }
    // The checker is stopped before the ends are made inactive.
    stop = true;
    checker.join();
    sender.pack.SetActive(false);
    receiver.pack.SetActive(false);
    // Both lists are sorted, so only which blocks arrived is compared, not their order.
    std::sort(blocks.begin(), blocks.end());
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(blocks, sent);
    EXPECT_EQ(relay.Count(RELAY_RESEND), 3u); // one request per dropped message
}

TEST(CoreLoopback, ProberMeasuresTheRelaysEcho) {
    TFakeRelay relay;
    // The relay answers probes 30 ms late.
    relay.SetEchoDelay(30);
    TTranserTest prober(std::make_unique<TUDP>());
    prober.AddTranser(TFakeRelay::Loopback(), relay.ContactPort());
    // Two probes go out, and the relay is waited on until it has counted both.
    prober.ProbeTimer();
    prober.ProbeTimer();
    ASSERT_TRUE(relay.WaitFor([](const auto& events) {
        return std::count_if(events.begin(), events.end(),
                             [](const auto& e) { return e.number == RELAY_PROBE; }) >= 2;
    }));
    int32_t rtt = kNoRtt;
    // Polls GetRTT once per millisecond for up to about two seconds, until it returns something
    // other than kNoRtt.
    for (int i = 0; i < 2000 && rtt == kNoRtt; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rtt = prober.GetRTT(TFakeRelay::Loopback(), relay.ContactPort());
    }
    // Never less than the relay's delay; how much more depends on the machine's load.
    EXPECT_GE(rtt, 30);
}
