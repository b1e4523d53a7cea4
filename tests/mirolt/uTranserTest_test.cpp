/*
 * Drives the relay prober TTranserTest with a fake clock that starts at tick 5000 and a fake UDP
 * endpoint that the prober owns. Each ProbeTimer call sends one 808-byte probe to every listed
 * relay, carrying the current tick, for 21 passes. Echoes injected into the endpoint bring a tick
 * back, and their delays are averaged into a round trip for each relay address and port, with 200
 * reported when there is none.
 */
#include "mirolt/uTranserTest.h"
#include "support/uFakeClock.h"
#include "support/uHex.h"
#include "support/uFakeUdp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

using namespace mirolt;

namespace {

const uint32_t kRelayA = inet_addr("10.0.0.1");
const uint32_t kRelayB = inet_addr("10.0.0.2");

struct TProberRig {
    TFakeClock clock{5000};
    // Points into the endpoint that the prober owns, so it is valid only while the prober lives.
    TFakeUdp* endpoint = nullptr;
    std::unique_ptr<TTranserTest> prober;

    TProberRig() {
        auto owned = std::make_unique<TFakeUdp>();
        endpoint = owned.get();
        prober = std::make_unique<TTranserTest>(std::move(owned), clock);
    }
    void Echo(uint32_t ip, uint16_t port, uint32_t tick) {
        std::vector<uint8_t> echo = Hex("1a 27 00 00");
        for (int i = 0; i < 4; ++i) {
            echo.push_back(static_cast<uint8_t>(tick >> (8 * i)));
        }
        endpoint->Inject(ip, port, echo);
    }
};

} // namespace

TEST(TranserTest, OpensItsEndpointAtOnce) {
    TProberRig rig;
    EXPECT_TRUE(rig.endpoint->IsOpen());
}

TEST(TranserTest, ProbesEveryListedRelay21Times) {
    TProberRig rig;
    rig.prober->ProbeTimer(); // nothing listed: the timer is off
    EXPECT_TRUE(rig.endpoint->TakeSent().empty());

    rig.prober->AddTranser(kRelayA, 7000);
    EXPECT_TRUE(rig.prober->Probing());
    rig.prober->ProbeTimer();
    const auto sent = rig.endpoint->TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ip, kRelayA);
    EXPECT_EQ(sent[0].port, 7000);
    ASSERT_EQ(sent[0].data.size(), 808u);
    EXPECT_EQ(ToHex(std::span(sent[0].data).first(8)), "19 27 00 00 88 13 00 00"); // tick 5000

    for (int pass = 2; pass <= 21; ++pass) {
        rig.clock.Advance(500);
        rig.prober->ProbeTimer();
    }
    EXPECT_EQ(rig.endpoint->TakeSent().size(), 20u);
    EXPECT_FALSE(rig.prober->Probing());
    rig.prober->ProbeTimer();
    EXPECT_TRUE(rig.endpoint->TakeSent().empty());
}

TEST(TranserTest, ANewRelayRestartsThePassesForAll) {
    TProberRig rig;
    rig.prober->AddTranser(kRelayA, 7000);
    for (int pass = 0; pass < 10; ++pass) {
        rig.prober->ProbeTimer();
    }
    rig.prober->AddTranser(kRelayA, 7000); // listed already: no restart
    // Adding a relay that is already listed leaves the pass count at 10. A new relay sets it back
    // to 0 for every relay.
    EXPECT_EQ(rig.prober->PassCount(), 10);
    rig.prober->AddTranser(kRelayB, 7000);
    EXPECT_EQ(rig.prober->PassCount(), 0);
    rig.endpoint->TakeSent();
    for (int pass = 0; pass < 25; ++pass) {
        rig.prober->ProbeTimer();
    }
    const auto sent = rig.endpoint->TakeSent();
    // The clock is not advanced here, so passes are counted per call, not by time. After 21 passes
    // the four extra calls send nothing.
    EXPECT_EQ(sent.size(), 42u); // 21 passes to both relays
    EXPECT_EQ(sent[0].ip, kRelayA);
    EXPECT_EQ(sent[1].ip, kRelayB);
}

TEST(TranserTest, AveragesEchoes) {
    TProberRig rig;
    EXPECT_EQ(rig.prober->GetRTT(kRelayA, 7000), 200); // not listed
    rig.prober->AddTranser(kRelayA, 7000);
    EXPECT_EQ(rig.prober->GetRTT(kRelayA, 7000), 200); // no echo yet
    rig.Echo(kRelayA, 7000, 5000 - 30);
    rig.Echo(kRelayA, 7000, 5000 - 50);
    // Echoes of ticks 4970 and 4950 at time 5000 are delays of 30 and 50, which average to 40.
    EXPECT_EQ(rig.prober->GetRTT(kRelayA, 7000), 40);
    // A late echo counts with its full delay.
    rig.Echo(kRelayA, 7000, 5000 - 2040);
    // (30 + 50 + 2040) / 3 = 706.67, truncated to 706.
    EXPECT_EQ(rig.prober->GetRTT(kRelayA, 7000), 706);
    EXPECT_EQ(rig.prober->GetRTT(kRelayA, 7001), 200);
}

TEST(TranserTest, IgnoresEchoesThatDoNotFit) {
    TProberRig rig;
    rig.prober->AddTranser(kRelayA, 7000);
    std::vector<uint8_t> nine = Hex("1a 27 00 00 70 13 00 00 00");
    rig.endpoint->Inject(kRelayA, 7000, nine);
    rig.Echo(kRelayA, 7001, 4970);      // another port
    rig.Echo(kRelayB, 7000, 4970);      // another address
    // 5010 is past the clock's 5000, so no probe could have carried it. The nine-byte echo above
    // and the three-byte one below both fail the exact-size parse.
    rig.Echo(kRelayA, 7000, 5000 + 10); // a tick not sent yet
    rig.endpoint->Inject(kRelayA, 7000, Hex("1a 27 00"));
    EXPECT_EQ(rig.prober->GetRTT(kRelayA, 7000), 200);
}
