/*
 * Tests the byte layout of audio and video packets. It covers building a packet from a head and a
 * payload, reading back the head fields and payload, and the exact length rules that make a read
 * fail.
 */
#include "av/uAVPacket.h"

#include <gtest/gtest.h>

#include <vector>

TEST(AVPacket, HeadsAsBytes) {
    TAudioPacketHead audio;
    audio.audioType = 4;
    audio.captureTime = 0x12345678;
    // Expected audio layout: kind byte 0, audioType 4, captureTime low byte first as 78 56 34 12,
    // 16-bit length 03 00, then the payload.
    const uint8_t payload[] = {0xAA, 0xBB, 0xCC};
    // clang-format off
    EXPECT_EQ(BuildAudioPacket(audio, payload),
              (std::vector<uint8_t>{0x00, 0x04, 0x78, 0x56, 0x34, 0x12, 0x03, 0x00,
                                    0xAA, 0xBB, 0xCC}));
    TVideoPacketHead video;
    video.sizeType = 5;
    video.sequence = 0x01020304;
    // Expected video layout: kind byte 1, sizeType 5, sequence 04 03 02 01, tick D0 C0 B0 A0,
    // length 03 00, then the payload; each multi-byte field is written low byte first.
    video.tick = 0xA0B0C0D0;
    EXPECT_EQ(BuildVideoPacket(video, payload),
              (std::vector<uint8_t>{0x01, 0x05, 0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0,
                                    0xB0, 0xA0, 0x03, 0x00, 0xAA, 0xBB, 0xCC}));
    // clang-format on
}

TEST(AVPacket, ValidityEdges) {
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        bool audio;
        bool video;
    } rows[] = {
        // clang-format off
        {"audio, 8 bytes, payload 0", {0, 1, 0, 0, 0, 0, 0, 0}, true, false},
        {"audio, 7 bytes", {0, 1, 0, 0, 0, 0, 0}, false, false},
        {"audio, one byte more than its length", {0, 1, 0, 0, 0, 0, 1, 0, 9, 9}, false, false},
        {"audio, one byte less than its length", {0, 1, 0, 0, 0, 0, 2, 0, 9}, false, false},
        {"audio, length 1", {0, 1, 0, 0, 0, 0, 1, 0, 9}, true, false},
        {"audio head, kind 1", {1, 1, 0, 0, 0, 0, 0, 0}, false, false},
        {"video, 12 bytes, payload 0", {1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, true},
        {"video, 11 bytes", {1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0}, false, false},
        {"video, kind 2", {2, 2, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 7}, false, true},
        {"video, kind 3", {3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 7}, false, false},
        {"video head, kind 0", {0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, false},
        {"video, length past the end", {1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 7}, false, false},
        {"empty", {}, false, false},
        // clang-format on
    };
    // The rows set out the rules: audio needs byte 0 equal to 0, an 8-byte head and exactly its
    // stated payload length; video needs byte 0 of 1 or 2, a 12-byte head and a length that stays
    // within the bytes.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(ReadAudioPacket(r.bytes).has_value(), r.audio);
        EXPECT_EQ(ReadVideoPacket(r.bytes).has_value(), r.video);
    }
}

TEST(AVPacket, ReadersGiveHeadAndPayload) {
    // Bytes 2 to 5 read low byte first give captureTime 0x40302010, and 02 00 gives payload length
    // 2.
    const std::vector<uint8_t> audio = {0x00, 0x06, 0x10, 0x20, 0x30, 0x40, 0x02, 0x00, 0x55, 0x66};
    const auto a = ReadAudioPacket(audio);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->head.audioType, 6);
    EXPECT_EQ(a->head.captureTime, 0x40302010u);
    EXPECT_EQ(a->head.length, 2);
    EXPECT_EQ(std::vector<uint8_t>(a->payload.begin(), a->payload.end()),
              (std::vector<uint8_t>{0x55, 0x66}));

    // Bytes E8 03 00 00 at offset 6 give tick 1000, and 01 00 at offset 10 gives a one-byte
    // payload.
    const std::vector<uint8_t> video = {0x02, 0x03, 0x07, 0x00, 0x00, 0x00, 0xE8,
                                        0x03, 0x00, 0x00, 0x01, 0x00, 0x99};
    const auto v = ReadVideoPacket(video);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->head.kind, 2);
    EXPECT_EQ(v->head.sizeType, 3);
    EXPECT_EQ(v->head.sequence, 7u);
    EXPECT_EQ(v->head.tick, 1000u);
    ASSERT_EQ(v->payload.size(), 1u);
    EXPECT_EQ(v->payload[0], 0x99);
    EXPECT_EQ(kMaxVideoPayload, 51192u);
}
