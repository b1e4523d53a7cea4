/*
 * Checks the VP8 encoder and decoder as a pair. EncodeRun feeds numbered test pictures through one
 * encoder built on a fake clock, advancing it 100 ms per frame, and keeps each frame's bytes with
 * the encoder's key flag. The tests decode those runs and compare the pictures by PSNR and by the
 * number painted into each one. They also check where key frames fall, how lost frames and frames
 * of a foreign size are handled, and which inputs either side refuses.
 */
#include "outside/quvenda/uTestPattern.h"
#include "outside/vcodec/uVp8Codec.h"
#include "support/uFakeClock.h"
#include "support/uMediaMeasure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

using vcodec::TVp8Decoder;
using vcodec::TVp8Encoder;

namespace {

constexpr size_t kOutSize = 304128; // the capture form's encode buffer
constexpr uint32_t kFrameMs = 100;  // 10 frames a second

// Builds a packed picture of 3 bytes per pixel with its number painted in, so a decoded frame can
// be matched to its source with ReadFrameNumber.
std::vector<uint8_t> Frame(int width, int height, uint32_t number) {
    // The width is cast to size_t before multiplying, so the size is computed in size_t, e.g. 640
    // * 480 * 3 = 921600.
    std::vector<uint8_t> dib(static_cast<size_t>(width) * height * 3);
    quvenda::PaintTestFrame(dib.data(), width, height, number);
    return dib;
}

// One encoded frame as EncodeRun keeps it: a copy of the bytes the encoder wrote, and whether
// LastWasKey reported it as a key frame.
struct TCoded {
    std::vector<uint8_t> bytes;
    bool key = false;
};

// Frames 1..count of the test picture, one every kFrameMs on the fake clock.
std::vector<TCoded> EncodeRun(TFakeClock& clock, int width, int height, int bitRate, int count) {
    TVp8Encoder encoder(clock);
    EXPECT_TRUE(encoder.Init(width, height, bitRate, 10));
    std::vector<TCoded> out;
    std::vector<uint8_t> buffer(kOutSize);
    for (int i = 1; i <= count; ++i) {
        const auto dib = Frame(width, height, static_cast<uint32_t>(i));
        // The one buffer is reused for every frame; the returned n says how many of its bytes
        // belong to this frame, and only those are copied out.
        const size_t n = encoder.Encode(dib, buffer.data(), buffer.size());
        EXPECT_GT(n, 0u) << "frame " << i;
        out.push_back(
            {std::vector<uint8_t>(buffer.begin(), buffer.begin() + n), encoder.LastWasKey()});
        // Advancing after each frame puts frame i at (i - 1) * 100 ms on the clock, which the key
        // frame spacing test counts on.
        clock.Advance(kFrameMs);
    }
    return out;
}

} // namespace

// Each row encodes 40 frames at its size and rate, decodes them in order, and requires a mean PSNR
// of at least 30 dB.
TEST(Vp8Codec, RoundTripAtEverySize) {
    struct Row {
        int width;
        int height;
        int bitRate;
        double minPsnrDb;
    } rows[] = {
        {160, 120, 128000, 30}, {176, 144, 128000, 30}, {320, 240, 256000, 30},
        {352, 288, 384000, 30}, {640, 480, 768000, 30},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.width << "x" << r.height);
        TFakeClock clock;
        const auto coded = EncodeRun(clock, r.width, r.height, r.bitRate, 40);
        TVp8Decoder decoder;
        ASSERT_TRUE(decoder.Init(r.width, r.height));
        // The 16 extra bytes, filled with 0xA5, guard the end: Decode must report exactly the
        // frame size and leave the last byte unchanged.
        std::vector<uint8_t> out(static_cast<size_t>(r.width) * r.height * 3 + 16, 0xA5);
        double sum = 0;
        // Starting at 99 means the first frame's PSNR always replaces it.
        double worst = 99;
        size_t bytes = 0;
        for (size_t i = 0; i < coded.size(); ++i) {
            bool key = false;
            // Decode returns the number of bytes it wrote, which must be width * height * 3, e.g.
            // 57600 for 160 x 120.
            ASSERT_EQ(decoder.Decode(coded[i].bytes, out.data(), key), out.size() - 16);
            EXPECT_EQ(key, coded[i].key);
            EXPECT_EQ(out[out.size() - 1], 0xA5); // nothing written past the frame
            const auto want = Frame(r.width, r.height, static_cast<uint32_t>(i + 1));
            EXPECT_EQ(quvenda::ReadFrameNumber(out.data(), r.width, r.height), i + 1);
            // PSNR is taken over the picture only; the guard bytes are cut off.
            const double psnr = PsnrDb(want, std::span<const uint8_t>(out.data(), out.size() - 16));
            sum += psnr;
            worst = std::min(worst, psnr);
            bytes += coded[i].bytes.size();
        }
        const double mean = sum / coded.size();
        std::printf("VP8 %dx%d at %d bit/s: mean PSNR %.1f dB, worst %.1f dB, %zu bytes/frame\n",
                    r.width, r.height, r.bitRate, mean, worst, bytes / coded.size());
        EXPECT_GE(mean, r.minPsnrDb);
        // A single frame may fall 6 dB below the row's floor, i.e. 24 dB for a 30 dB row.
        EXPECT_GE(worst, r.minPsnrDb - 6);
    }
}

// 45 frames 100 ms apart span 0 to 4400 ms, so exactly three two-second marks fall inside the run.
TEST(Vp8Codec, KeyFrameFirstThenEveryTwoSeconds) {
    TFakeClock clock;
    const auto coded = EncodeRun(clock, 176, 144, 128000, 45);
    std::vector<int> keys;
    for (size_t i = 0; i < coded.size(); ++i) {
        if (coded[i].key) {
            keys.push_back(static_cast<int>(i + 1));
        }
    }
    // 100 ms apart: frames 1, 21 and 41 are 2000 ms apart.
    EXPECT_EQ(keys, (std::vector<int>{1, 21, 41}));
}

TEST(Vp8Codec, DecodesOnAfterLostFramesAndRecoversAtTheNextKeyFrame) {
    TFakeClock clock;
    // Frames 5 to 8 are withheld below, so frames 9 to 20 reach the decoder without the frames
    // before them. For those frames only the byte count is checked; picture quality is checked
    // from frame 21 on.
    const auto coded = EncodeRun(clock, 176, 144, 128000, 30);
    TVp8Decoder decoder;
    ASSERT_TRUE(decoder.Init(176, 144));
    std::vector<uint8_t> out(176 * 144 * 3);
    for (size_t i = 0; i < coded.size(); ++i) {
        const int number = static_cast<int>(i + 1);
        if (number >= 5 && number <= 8) {
            continue; // lost on the way
        }
        SCOPED_TRACE(number);
        bool key = false;
        ASSERT_EQ(decoder.Decode(coded[i].bytes, out.data(), key), out.size());
        if (number >= 21) {
            // The key frame of frame 21 restores the picture.
            EXPECT_EQ(key, number == 21);
            EXPECT_GE(PsnrDb(Frame(176, 144, static_cast<uint32_t>(number)), out), 30);
        }
    }
}

// A decoder set up for 176 x 144 refuses the 320 x 240 key frame and then refuses the next frame
// too. It accepts the small stream once that stream's key frame arrives.
TEST(Vp8Codec, RefusesFramesOfAnotherSize) {
    TFakeClock clock;
    const auto small = EncodeRun(clock, 176, 144, 128000, 3);
    const auto large = EncodeRun(clock, 320, 240, 256000, 3);
    TVp8Decoder decoder;
    ASSERT_TRUE(decoder.Init(176, 144));
    std::vector<uint8_t> out(320 * 240 * 3);
    // key starts out true so the test sees a refused Decode clear it.
    bool key = true;
    EXPECT_EQ(decoder.Decode(large[0].bytes, out.data(), key), 0u); // key frame of 320 × 240
    EXPECT_FALSE(key);
    EXPECT_EQ(decoder.Decode(large[1].bytes, out.data(), key), 0u); // no key frame taken yet
    EXPECT_EQ(decoder.Decode(small[0].bytes, out.data(), key), 176u * 144 * 3);
    EXPECT_TRUE(key);
    EXPECT_EQ(decoder.Decode(small[1].bytes, out.data(), key), 176u * 144 * 3);
    EXPECT_FALSE(key);

    // On the encoder side, a 160 x 120 picture given to a 176 x 144 encoder yields no bytes.
    TVp8Encoder encoder(clock);
    ASSERT_TRUE(encoder.Init(176, 144, 128000, 10));
    std::vector<uint8_t> buffer(kOutSize);
    const auto wrong = Frame(160, 120, 1);
    EXPECT_EQ(encoder.Encode(wrong, buffer.data(), buffer.size()), 0u);
}

TEST(Vp8Codec, RefusedInputs) {
    TFakeClock clock;
    TVp8Encoder encoder(clock);
    std::vector<uint8_t> buffer(kOutSize);
    const auto frame = Frame(176, 144, 1);
    EXPECT_EQ(encoder.Encode(frame, buffer.data(), buffer.size()), 0u); // not initialised
    // An odd width, a size of 800 x 600 and a zero bit rate are each refused by Init.
    EXPECT_FALSE(encoder.Init(175, 144, 128000, 10));
    EXPECT_FALSE(encoder.Init(800, 600, 128000, 10));
    EXPECT_FALSE(encoder.Init(176, 144, 0, 10));

    TVp8Decoder decoder;
    std::vector<uint8_t> out(176 * 144 * 3);
    bool key = true;
    const uint8_t garbage[] = {0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0xb0, 0x00, 0x90, 0x00, 0x00};
    EXPECT_EQ(decoder.Decode(garbage, out.data(), key), 0u); // not initialised
    ASSERT_TRUE(decoder.Init(176, 144));
    // An empty span yields no bytes.
    EXPECT_EQ(decoder.Decode({}, out.data(), key), 0u);
    EXPECT_EQ(decoder.Decode(garbage, out.data(), key), 0u);
    EXPECT_FALSE(key);
}

// A 4-byte buffer cannot hold frame 3, so Encode returns 0. The next frame, 300 ms after the first
// key frame, must then come out as a key frame.
TEST(Vp8Codec, OutputThatDoesNotFitIsDroppedAndTheNextFrameIsKey) {
    TFakeClock clock;
    TVp8Encoder encoder(clock);
    ASSERT_TRUE(encoder.Init(176, 144, 128000, 10));
    std::vector<uint8_t> buffer(kOutSize);
    ASSERT_GT(encoder.Encode(Frame(176, 144, 1), buffer.data(), buffer.size()), 0u);
    clock.Advance(kFrameMs);
    ASSERT_GT(encoder.Encode(Frame(176, 144, 2), buffer.data(), buffer.size()), 0u);
    EXPECT_FALSE(encoder.LastWasKey());
    clock.Advance(kFrameMs);
    EXPECT_EQ(encoder.Encode(Frame(176, 144, 3), buffer.data(), 4), 0u);
    clock.Advance(kFrameMs);
    ASSERT_GT(encoder.Encode(Frame(176, 144, 4), buffer.data(), buffer.size()), 0u);
    EXPECT_TRUE(encoder.LastWasKey());
}

// Even at 8 Mbit/s on 640 x 480, any key frame among the first three must stay within
// kMaxKeyFrameBytes.
TEST(Vp8Codec, KeyFramesStayBelowTheCapAtAHighRate) {
    TFakeClock clock;
    TVp8Encoder encoder(clock);
    ASSERT_TRUE(encoder.Init(640, 480, 8000000, 10));
    std::vector<uint8_t> buffer(kOutSize);
    for (uint32_t i = 1; i <= 3; ++i) {
        const size_t n = encoder.Encode(Frame(640, 480, i), buffer.data(), buffer.size());
        ASSERT_GT(n, 0u);
        if (encoder.LastWasKey()) {
            EXPECT_LE(n, vcodec::kMaxKeyFrameBytes);
        }
        clock.Advance(kFrameMs);
    }
}
