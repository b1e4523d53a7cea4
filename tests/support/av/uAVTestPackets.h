#pragma once

#include "av/uAVCodec.h"
#include "av/uAVInterface.h"
#include "av/uAVPacket.h"
#include "av/uAudioFormat.h"
#include "common/uProgramFolder.h"
#include "outside/quvenda/uTestPattern.h"

#include <cmath>
#include <vector>

// Packets made as a capture form makes them, for feeding players (the engine must be loaded).

// `count` audio packets of `type` from a 1 kHz tone, capture times `firstTime` + n × stepMs.
inline std::vector<std::vector<uint8_t>> MakeAudioPackets(int type, int count, uint32_t firstTime,
                                                          uint32_t stepMs) {
    const auto info = AudioTypeInfo(type);
    const std::string file = ProgramPath(info->codecFile).string();
    auto codec = CreateModObject<quvenda::TModAudioCodec>(quvenda::kAudioCodecClass, file.c_str());
    codec->SetSource(info->capture);
    codec->SetDestination(info->coded);
    codec->Open();
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> pcm(info->captureBufferBytes);
    size_t sample = 0;
    const int channels = info->capture.channels;
    for (int made = 0; made < count;) {
        for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
            const double t = double((sample++) / channels) / info->capture.samplesPerSec;
            const auto v = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 1000 * t)));
            pcm[i] = static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF);
            pcm[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        }
        if (!codec->Convert(pcm.data(), static_cast<uint32_t>(pcm.size()))) {
            continue; // the coder is still filling its first block
        }
        TAudioPacketHead head;
        head.audioType = static_cast<uint8_t>(type);
        head.captureTime = firstTime + static_cast<uint32_t>(made) * stepMs;
        packets.push_back(BuildAudioPacket(
            head, std::span<const uint8_t>(codec->GetOutput(), codec->GetOutputSize())));
        ++made;
    }
    return packets;
}

// A run of video packets of one size: frame n shows number n in its strip; sequence n; the
// frames listed in `keys` are key frames (the first always is).
struct TVideoRun {
    std::vector<std::vector<uint8_t>> packets; // index n - 1 for frame n
};
inline TVideoRun MakeVideoRun(int sizeType, int count, std::vector<int> keys = {},
                              uint32_t firstTick = 0, uint32_t stepMs = 100) {
    const auto size = VideoSizeOf(sizeType);
    TVEnCode encoder;
    encoder.Init(size->width, size->height, 256000, 10);
    std::vector<uint8_t> frame(static_cast<size_t>(size->width) * size->height * 3);
    std::vector<uint8_t> coded(304128);
    TVideoRun run;
    for (int n = 1; n <= count; ++n) {
        quvenda::PaintTestFrame(frame.data(), size->width, size->height, static_cast<uint32_t>(n));
        if (std::find(keys.begin(), keys.end(), n) != keys.end()) {
            // A coded frame that does not fit makes the next one a key frame.
            encoder.Encode(frame.data(), static_cast<int>(frame.size()), coded.data(), 4);
        }
        const int length = encoder.Encode(frame.data(), static_cast<int>(frame.size()),
                                          coded.data(), static_cast<int>(coded.size()));
        TVideoPacketHead head;
        head.sizeType = static_cast<uint8_t>(sizeType);
        head.sequence = static_cast<uint32_t>(n);
        head.tick = firstTick + static_cast<uint32_t>(n - 1) * stepMs;
        run.packets.push_back(BuildVideoPacket(
            head, std::span<const uint8_t>(coded.data(), static_cast<size_t>(length))));
    }
    return run;
}

// The frame number a shown frame carries.
inline uint32_t ShownNumber(const uint8_t* frame, int width, int height) {
    return quvenda::ReadFrameNumber(frame, width, height);
}
