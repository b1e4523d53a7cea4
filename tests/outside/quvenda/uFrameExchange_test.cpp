/*
 * Checks the exchange between a frame writer and a reader. BeginWrite hands out a buffer, Publish
 * makes it the newest frame and raises the counter, and Take returns the newest frame, which must
 * stay unchanged while later frames are written. Reset sets a new size and starts the counter
 * again at zero.
 */
#include "outside/quvenda/uFrameExchange.h"

#include <gtest/gtest.h>

#include <cstring>

using quvenda::TFrameExchange;

namespace {

void Produce(TFrameExchange& frames, uint8_t value) {
    uint8_t* p = frames.BeginWrite();
    // 4 * 2 * 3 = 24 bytes, the length Take reports after Reset(4, 2).
    std::memset(p, value, 4 * 2 * 3);
    frames.Publish();
}

} // namespace

TEST(FrameExchange, TheFrameHandedOutStaysUntouchedUntilTheNextTake) {
    TFrameExchange frames;
    frames.Reset(4, 2);
    EXPECT_EQ(frames.Take().counter, 0u); // nothing yet
    EXPECT_EQ(frames.Take().data, nullptr);
    Produce(frames, 1);
    const auto first = frames.Take();
    EXPECT_EQ(first.counter, 1u);
    EXPECT_EQ(first.length, 24u);
    for (uint8_t v = 2; v < 12; ++v) {
        Produce(frames, v); // the camera runs on while the frame is being encoded
    }
    for (uint32_t i = 0; i < first.length; ++i) {
        ASSERT_EQ(first.data[i], 1);
    }
    const auto newest = frames.Take();
    // Ten more frames (values 2 to 11) take the counter from 1 to 11.
    EXPECT_EQ(newest.counter, 11u);
    EXPECT_EQ(newest.data[0], 11);
    EXPECT_EQ(frames.Take().counter, 11u); // same frame again: same counter
}

TEST(FrameExchange, ResetStartsTheCounterAgain) {
    TFrameExchange frames;
    frames.Reset(4, 2);
    Produce(frames, 1);
    Produce(frames, 2);
    frames.Reset(2, 2);
    EXPECT_EQ(frames.Take().counter, 0u);
    EXPECT_EQ(frames.Width(), 2);
    uint8_t* p = frames.BeginWrite();
    std::memset(p, 7, 12);
    frames.Publish();
    const auto f = frames.Take();
    EXPECT_EQ(f.counter, 1u);
    EXPECT_EQ(f.length, 12u);
}
