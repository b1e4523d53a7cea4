/*
 * Tests the Vorbis encoder, decoder and ModeOf directly, outside the driver. EncodeBuffers cuts
 * interleaved PCM into equal buffers and encodes each one into a run of packets, each prefixed by
 * a two-byte little-endian length. The decoder tests feed those runs from the middle of a stream,
 * or after malformed runs, and check that audio still comes out.
 */
#include "brev32/uBrevSignals.h"
#include "outside/vorbisacm/uVorbisCodec.h"
#include "support/uMediaMeasure.h"

#include <gtest/gtest.h>

#include <vector>

using vorbisacm::ModeOf;
using vorbisacm::TVorbisDecoder;
using vorbisacm::TVorbisEncoder;
using vorbisacm::TVorbisMode;

namespace {

// Each entry is {channels, rate, bit rate}; ModeOf's byte rates are these bit rates over 8, e.g.
// 56000 / 8 = 7000.
constexpr TVorbisMode kKinds[] = {{2, 22050, 56000}, {2, 11025, 36000}, {1, 11025, 22000}};

// Speech-like on the left, a tone on the right (the same speech for mono).
std::vector<int16_t> Signal(const TVorbisMode& m, size_t frames) {
    const auto speech = brevtest::SpeechLike(m.rate, frames, 7);
    const auto tone = brevtest::Tone(m.rate, 440, 8000, frames);
    std::vector<int16_t> out;
    for (size_t i = 0; i < frames; ++i) {
        out.push_back(speech[i]);
        // Samples are interleaved left then right for stereo; mono carries the speech only.
        if (m.channels == 2) {
            out.push_back(tone[i]);
        }
    }
    return out;
}

// Packets of one buffer each, as the capture form gives them: a list of framed runs.
std::vector<std::vector<uint8_t>>
EncodeBuffers(const TVorbisMode& m, const std::vector<int16_t>& pcm, size_t framesPerBuffer) {
    TVorbisEncoder enc;
    EXPECT_TRUE(enc.Init(m));
    std::vector<std::vector<uint8_t>> out;
    const size_t frames = pcm.size() / m.channels;
    // A trailing part buffer is dropped: 11025 frames in buffers of 1024 give 10 runs, and the
    // last 785 frames go unused.
    for (size_t at = 0; at + framesPerBuffer <= frames; at += framesPerBuffer) {
        std::vector<uint8_t> coded;
        // The offset is multiplied by the channel count because the samples are interleaved.
        enc.Encode(pcm.data() + at * m.channels, framesPerBuffer, coded);
        out.push_back(std::move(coded));
    }
    return out;
}

} // namespace

TEST(VorbisCodec, OnlyTheThreeKindsHaveAMode) {
    struct Row {
        uint16_t tag;
        int channels;
        int rate;
        uint32_t avg;
        bool known;
    } rows[] = {
        {0x6771, 2, 22050, 7000, true},  {0x6771, 2, 11025, 4500, true},
        {0x6771, 1, 11025, 2750, true},  {0x6771, 1, 22050, 7000, false},
        {0x6771, 2, 22050, 7001, false}, {0x6771, 2, 44100, 7000, false},
        {0x6770, 2, 22050, 7000, false}, {1, 1, 11025, 22050, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.tag << " " << r.channels << " " << r.rate);
        // The average byte rate must match exactly: 7000 is taken for stereo at 22050 Hz, but 7001
        // is not.
        EXPECT_EQ(ModeOf(r.tag, r.channels, r.rate, r.avg).has_value(), r.known);
    }
    EXPECT_EQ(*ModeOf(0x6771, 1, 11025, 2750), (TVorbisMode{1, 11025, 22000}));
}

TEST(VorbisCodec, PacketsAreFramedByTheirLength) {
    const TVorbisMode m = kKinds[2];
    const auto coded = EncodeBuffers(m, Signal(m, 11025), 1024);
    size_t packets = 0;
    for (const auto& run : coded) {
        size_t pos = 0;
        while (pos < run.size()) {
            ASSERT_GE(run.size() - pos, 2u);
            // The length is stored low byte first, e.g. bytes 0x40 0x00 give 64.
            const size_t n = run[pos] | (run[pos + 1] << 8);
            ASSERT_GT(n, 0u);
            // The length must fit in what follows its two length bytes, so a packet never runs
            // past its run.
            ASSERT_LE(n, run.size() - pos - 2);
            pos += 2 + n;
            ++packets;
        }
    }
    // No header packets travel: a second of audio in blocks of 256 or 2048 samples.
    EXPECT_GT(packets, 5u);
    EXPECT_LT(packets, 100u);
}

TEST(VorbisCodec, AReceiverJoinsMidStream) {
    for (const TVorbisMode& m : kKinds) {
        SCOPED_TRACE(testing::Message() << m.channels << " " << m.rate);
        const auto pcm = Signal(m, static_cast<size_t>(m.rate) * 2);
        const auto coded = EncodeBuffers(m, pcm, 1024);
        // The decoder starts at the middle run and never sees the packets before it.
        const size_t join = coded.size() / 2;
        TVorbisDecoder dec;
        ASSERT_TRUE(dec.Init(m));
        std::vector<int16_t> out;
        // This is the first input frame that the joining run covers: 1024 frames per run.
        size_t firstFrame = join * 1024;
        for (size_t i = join; i < coded.size(); ++i) {
            dec.Decode(coded[i], out);
        }
        ASSERT_GT(out.size(), static_cast<size_t>(m.rate / 2) * m.channels);
        // Line the decoded tail up with the input from the joining buffer on.
        const std::vector<int16_t> want(pcm.begin() + firstFrame * m.channels, pcm.end());
        const double snr = SnrAtBestDelayDb(want, out, 4096 * m.channels, 4096 * m.channels);
        // Stereo must reach more than 20 dB; mono only needs more than 12 dB.
        EXPECT_GT(snr, m.channels == 2 ? 20.0 : 12.0);
    }
}

// Five malformed runs are decoded first, including run 5 cut to its first 3 bytes. Decoding from
// run 6 on must still yield audio.
TEST(VorbisCodec, BrokenInputIsSkippedAndDecodingGoesOn) {
    const TVorbisMode m = kKinds[0];
    const auto pcm = Signal(m, 22050);
    const auto coded = EncodeBuffers(m, pcm, 1024);
    TVorbisDecoder dec;
    ASSERT_TRUE(dec.Init(m));
    std::vector<int16_t> out;
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"length past the end", {0x40, 0x00, 1, 2, 3}},
        {"one byte", {0x01}},
        {"empty packet", {0x00, 0x00}},
        {"not audio", {0x03, 0x00, 0x01, 0x02, 0x03}},
        {"a cut packet", std::vector<uint8_t>(coded[5].begin(), coded[5].begin() + 3)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        dec.Decode(r.bytes, out);
    }
    for (size_t i = 6; i < coded.size(); ++i) {
        dec.Decode(coded[i], out);
    }
    // More than half a second of stereo: 22050 / 2 * 2 = 22050 samples.
    EXPECT_GT(out.size(), 22050u / 2 * 2);
}
