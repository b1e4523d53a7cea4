#include "common/uSessionID.h"
#include "support/uFakeClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

TEST(UniqueId, FollowsTheTickCountAndNeverRepeatsWithinOneTick) {
    TFakeClock clock(5000);
    TUniqueIdGenerator ids(clock);
    EXPECT_EQ(ids.Next(), 5001u); // same tick as the start: last + 1
    EXPECT_EQ(ids.Next(), 5002u);
    clock.Set(9000);
    EXPECT_EQ(ids.Next(), 9000u);
    EXPECT_EQ(ids.Next(), 9001u);
    clock.Set(9001); // the clock catches up with ids handed out ahead of it
    EXPECT_EQ(ids.Next(), 9002u);
}

TEST(UniqueId, ClockGoingBackOrWrappingKeepsCountingUp) {
    TFakeClock clock(0xFFFFFFF0u);
    TUniqueIdGenerator ids(clock);
    clock.Set(0xFFFFFFFEu);
    EXPECT_EQ(ids.Next(), 0xFFFFFFFEu);
    clock.Set(10); // the tick count wrapped: the counter goes on from the last id
    EXPECT_EQ(ids.Next(), 0xFFFFFFFFu);
    EXPECT_EQ(ids.Next(), 0u);  // the counter itself wraps
    EXPECT_EQ(ids.Next(), 10u); // and the tick is ahead of it again
}

TEST(UniqueId, ThreadsNeverGetTheSameId) {
    TFakeClock clock(100);
    TUniqueIdGenerator ids(clock);
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::vector<uint32_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                got[t].push_back(ids.Next());
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::vector<uint32_t> all;
    for (const auto& g : got) {
        all.insert(all.end(), g.begin(), g.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.front(), 101u);
    EXPECT_EQ(all.back(), 100u + kThreads * kEach);
}

TEST(UniqueId, ProcessGeneratorIncreases) {
    const uint32_t a = GetUniqueID();
    const uint32_t b = GetUniqueID();
    EXPECT_GT(b, a);
}
