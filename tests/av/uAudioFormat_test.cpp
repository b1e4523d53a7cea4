/*
 * Checks the wave format makers byte for byte, the table behind each audio type, and the video
 * size table. Record copies the bytes WaveFormatBytes gives for a TWaveFormat, and Expected builds
 * the full image a row must match, so a stray byte past the head fails too. The audio type table
 * ties each type from 1 to 6 to a capture format, a coded format, a capture buffer size, a capture
 * delay and two codec file names; types outside that range get nothing.
 */
#include "av/uAudioFormat.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// A vector, so EXPECT_EQ can compare the whole record and print it on a mismatch.
std::vector<uint8_t> Record(const TWaveFormat& f) {
    const auto bytes = WaveFormatBytes(f);
    return {bytes.begin(), bytes.end()};
}

// The 68-byte record: the 18 head bytes given, then the extra bytes given, then zeros.
std::vector<uint8_t> Expected(std::vector<uint8_t> head, std::vector<uint8_t> extra = {}) {
    head.insert(head.end(), extra.begin(), extra.end());
    // resize pads with zeros up to 68; head and extra together stay well below that in every row
    // here.
    head.resize(68, 0);
    return head;
}

// All three Vorbis kinds append these same eight bytes after their head.
const std::vector<uint8_t> kVorbisExtra = {0x01, 0x02, 0x02, 0x20, 0x31, 0x12, 0x01, 0x20};

} // namespace

TEST(AudioFormat, EachMakerRowAsBytes) {
    struct Row {
        const char* what;
        std::function<void(TWaveFormat&)> make;
        std::vector<uint8_t> record;
    } rows[] = {
        // clang-format off
        {"Brev 8000", [](TWaveFormat& f) { MakeBrevFormat(8000, f); },
         Expected({0x01, 0x04, 0x01, 0x00, 0x40, 0x1F, 0x00, 0x00,
                   0xD0, 0x07, 0x00, 0x00, 0x40, 0x00, 0x02, 0x00, 0x00, 0x00})},
        {"Brev 22050", [](TWaveFormat& f) { MakeBrevFormat(22050, f); },
         Expected({0x01, 0x04, 0x01, 0x00, 0x22, 0x56, 0x00, 0x00,
                   0x88, 0x15, 0x00, 0x00, 0x40, 0x00, 0x02, 0x00, 0x00, 0x00})},
        {"PCM mono 16000", [](TWaveFormat& f) { MakePcmMonoFormat(16000, f); },
         Expected({0x01, 0x00, 0x01, 0x00, 0x80, 0x3E, 0x00, 0x00,
                   0x00, 0x7D, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00})},
        {"PCM kind 0", [](TWaveFormat& f) { MakePcmFormat(0, f); },
         Expected({0x01, 0x00, 0x02, 0x00, 0x22, 0x56, 0x00, 0x00,
                   0x88, 0x58, 0x01, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00, 0x00})},
        {"PCM kind 1", [](TWaveFormat& f) { MakePcmFormat(1, f); },
         Expected({0x01, 0x00, 0x02, 0x00, 0x11, 0x2B, 0x00, 0x00,
                   0x44, 0xAC, 0x00, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00, 0x00})},
        {"PCM kind 2", [](TWaveFormat& f) { MakePcmFormat(2, f); },
         Expected({0x01, 0x00, 0x01, 0x00, 0x11, 0x2B, 0x00, 0x00,
                   0x22, 0x56, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00})},
        {"Vorbis kind 0", [](TWaveFormat& f) { MakeVorbisFormat(0, f); },
         Expected({0x71, 0x67, 0x02, 0x00, 0x22, 0x56, 0x00, 0x00,
                   0x58, 0x1B, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00, 0x08, 0x00}, kVorbisExtra)},
        {"Vorbis kind 1", [](TWaveFormat& f) { MakeVorbisFormat(1, f); },
         Expected({0x71, 0x67, 0x02, 0x00, 0x11, 0x2B, 0x00, 0x00,
                   0x94, 0x11, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00, 0x08, 0x00}, kVorbisExtra)},
        {"Vorbis kind 2", [](TWaveFormat& f) { MakeVorbisFormat(2, f); },
         Expected({0x71, 0x67, 0x01, 0x00, 0x11, 0x2B, 0x00, 0x00,
                   0xBE, 0x0A, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00, 0x08, 0x00}, kVorbisExtra)},
        {"PCM kind 3: tag and bits only", [](TWaveFormat& f) { MakePcmFormat(3, f); },
         Expected({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00})},
        // clang-format on
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TWaveFormat f;
        MakeVorbisFormat(0, f); // something to overwrite: every maker zeroes first
        r.make(f);
        // The whole 68-byte image is compared, padding included.
        EXPECT_EQ(Record(f), r.record);
    }
}

// Unlike MakePcmFormat with kind 3, which still writes a record, MakeVorbisFormat leaves the
// earlier Brev record as it was for kinds −1 and 3.
TEST(AudioFormat, VorbisMakerLeavesTheRecordAloneForAnUnknownKind) {
    for (int kind : {-1, 3}) {
        SCOPED_TRACE(kind);
        TWaveFormat f;
        MakeBrevFormat(16000, f);
        const auto before = Record(f);
        MakeVorbisFormat(kind, f);
        EXPECT_EQ(Record(f), before);
    }
}

TEST(AudioFormat, AudioTypeTable) {
    struct Row {
        int type;
        uint16_t captureChannels;
        uint32_t captureRate;
        uint32_t bufferBytes;
        uint16_t codedTag;
        uint32_t delayMs;
        const char* codecFile;
        const char* chatCodecFile;
    } rows[] = {
        {1, 1, 8000, 5120, 1025, 80, "AVFile\\av2.oskel", "mod2.dat"},
        {2, 1, 16000, 5120, 1025, 40, "AVFile\\av2.oskel", "mod2.dat"},
        {3, 1, 22050, 5120, 1025, 29, "AVFile\\av2.oskel", "mod2.dat"},
        {4, 2, 22050, 4096, 0x6771, 23, "AVFile\\av3.oskel", "mod3.dat"},
        {5, 2, 11025, 3072, 0x6771, 34, "AVFile\\av3.oskel", "mod3.dat"},
        {6, 1, 11025, 2048, 0x6771, 23, "AVFile\\av3.oskel", "mod3.dat"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        const auto info = AudioTypeInfo(r.type);
        ASSERT_TRUE(info);
        // Capture is tag 1 in every row; only the coded tag differs, and the coded rate and
        // channels match capture's in every row.
        EXPECT_EQ(info->capture.formatTag, 1);
        EXPECT_EQ(info->capture.channels, r.captureChannels);
        EXPECT_EQ(info->capture.samplesPerSec, r.captureRate);
        EXPECT_EQ(info->captureBufferBytes, r.bufferBytes);
        EXPECT_EQ(info->coded.formatTag, r.codedTag);
        EXPECT_EQ(info->coded.samplesPerSec, r.captureRate);
        EXPECT_EQ(info->coded.channels, r.captureChannels);
        // The delay comes from the capture format and buffer size together; the same values come
        // back from TAVSource::CaptureDelayMs in the source tests.
        EXPECT_EQ(CaptureDelayMs(info->capture, info->captureBufferBytes), r.delayMs);
        EXPECT_STREQ(info->codecFile, r.codecFile);
        EXPECT_STREQ(info->chatCodecFile, r.chatCodecFile);
    }
    // 0 and 7 fall outside the table, and an all-zero format gives a delay of 0.
    EXPECT_FALSE(AudioTypeInfo(0));
    EXPECT_FALSE(AudioTypeInfo(7));
    EXPECT_EQ(CaptureDelayMs(TWaveFormat{}, 5120), 0u);
}

TEST(AudioFormat, VideoSizes) {
    struct Row {
        int sizeType;
        int width;
        int height;
    } rows[] = {{1, 160, 120}, {2, 176, 144}, {3, 320, 240}, {4, 352, 288}, {5, 640, 480}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sizeType);
        const auto size = VideoSizeOf(r.sizeType);
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, r.width);
        EXPECT_EQ(size->height, r.height);
    }
    // Only size types 1 to 5 exist; 0 and 6 give nothing.
    EXPECT_FALSE(VideoSizeOf(0));
    EXPECT_FALSE(VideoSizeOf(6));
}
