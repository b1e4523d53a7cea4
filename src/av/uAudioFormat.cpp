/*
 * Builds the wave format records of the six audio types and the byte form the engine takes. For
 * each type, AudioTypeInfo picks a PCM capture format, its buffer size and a coded format from the
 * makers, plus the codec file names. CaptureDelayMs turns a capture format and buffer size into a
 * delay in ms, and VideoSizeOf checks a size type against VideoSizeTable.
 */
#include "av/uAudioFormat.h"

#include "common/uByteStream.h"

#include <algorithm>

namespace {

// The rows of the Pcm and Vorbis makers by kind.
struct TKindRow {
    uint16_t channels;
    uint32_t rate;
    uint32_t vorbisBytesPerSec;
};
// Indexed by kind, which AudioTypeInfo derives as type − 4, so kind 0 is stereo at 22050 Hz.
constexpr TKindRow kKinds[] = {{2, 22050, 7000}, {2, 11025, 4500}, {1, 11025, 2750}};

constexpr uint8_t kVorbisExtra[] = {0x01, 0x02, 0x02, 0x20, 0x31, 0x12, 0x01, 0x20};

void Fill(TWaveFormat& out, uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avg,
          uint16_t block, uint16_t bits) {
    out = TWaveFormat{};
    out.formatTag = tag;
    out.channels = channels;
    out.samplesPerSec = rate;
    out.avgBytesPerSec = avg;
    out.blockAlign = block;
    out.bitsPerSample = bits;
}

} // namespace

void MakeBrevFormat(uint32_t rate, TWaveFormat& out) {
    // For example, a rate of 16000 gives 4000 bytes a second, a block of 64 and 2 bits.
    Fill(out, WAVE_FORMAT_BREV, 1, rate, rate / 4, 64, 2);
}

void MakePcmMonoFormat(uint32_t rate, TWaveFormat& out) {
    Fill(out, WAVE_FORMAT_PCM, 1, rate, 2 * rate, 2, 16);
}

void MakePcmFormat(int kind, TWaveFormat& out) {
    Fill(out, WAVE_FORMAT_PCM, 0, 0, 0, 0, 16);
    if (kind < 0 || kind > 2) {
        return;
    }
    const TKindRow& k = kKinds[kind];
    const auto block = static_cast<uint16_t>(2 * k.channels);
    // For example, kind 0 gives a block of 2 × 2 = 4 bytes and 4 × 22050 = 88200 bytes a second.
    Fill(out, WAVE_FORMAT_PCM, k.channels, k.rate, block * k.rate, block, 16);
}

void MakeVorbisFormat(int kind, TWaveFormat& out) {
    if (kind < 0 || kind > 2) {
        return;
    }
    const TKindRow& k = kKinds[kind];
    Fill(out, WAVE_FORMAT_VORBIS, k.channels, k.rate, k.vorbisBytesPerSec, 1, 16);
    out.extraSize = sizeof(kVorbisExtra);
    // extraSize is the table's length; any part of the extra array past it stays zero from Fill.
    std::copy(std::begin(kVorbisExtra), std::end(kVorbisExtra), out.extra);
}

std::array<uint8_t, quvenda::kWaveFormatRecordBytes> WaveFormatBytes(const TWaveFormat& f) {
    TByteWriter w;
    w.U16(f.formatTag);
    w.U16(f.channels);
    w.U32(f.samplesPerSec);
    w.U32(f.avgBytesPerSec);
    w.U16(f.blockAlign);
    w.U16(f.bitsPerSample);
    w.U16(f.extraSize);
    // The whole extra array is written whatever extraSize says, so every record has the same
    // length.
    w.Bytes(std::span<const uint8_t>(f.extra, sizeof(f.extra)));
    std::array<uint8_t, quvenda::kWaveFormatRecordBytes> out{};
    std::copy(w.Data().begin(), w.Data().end(), out.begin());
    return out;
}

std::optional<TAudioTypeInfo> AudioTypeInfo(int type) {
    TAudioTypeInfo info{};
    switch (type) {
        case 1:
        case 2:
        case 3: {
            // Types 1 to 3 differ only in rate; all of them capture mono 16-bit PCM in 5120-byte
            // buffers.
            const uint32_t rate = type == 1 ? 8000 : type == 2 ? 16000 : 22050;
            MakePcmMonoFormat(rate, info.capture);
            info.captureBufferBytes = 5120;
            MakeBrevFormat(rate, info.coded);
            info.codecFile = "AVFile\\av2.oskel";
            info.chatCodecFile = "mod2.dat";
            return info;
        }
        case 4:
        case 5:
        case 6: {
            constexpr uint32_t kBuffers[] = {4096, 3072, 2048};
            MakePcmFormat(type - 4, info.capture);
            // Smaller buffers for the lower rates: type 4 (kind 0) uses 4096 bytes, and type 6
            // (kind 2, mono 11025 Hz) uses 2048.
            info.captureBufferBytes = kBuffers[type - 4];
            MakeVorbisFormat(type - 4, info.coded);
            info.codecFile = "AVFile\\av3.oskel";
            info.chatCodecFile = "mod3.dat";
            return info;
        }
        default:
            return std::nullopt;
    }
}

uint32_t CaptureDelayMs(const TWaveFormat& capture, uint32_t bufferBytes) {
    // For example, type 5 gives 11025 × 16 ÷ 2 = 88200, and 3072 × 1000 ÷ 88200 = 34 ms. The
    // 64-bit products keep large rates from overflowing.
    const uint64_t perSecond = (uint64_t{capture.samplesPerSec} * capture.bitsPerSample) / 2;
    if (perSecond == 0) {
        return 0;
    }
    return static_cast<uint32_t>(uint64_t{bufferBytes} * 1000 / perSecond);
}

std::optional<TVideoSize> VideoSizeOf(int sizeType) {
    // Size types start at 1, so 0 and anything past the table's size give no value.
    if (sizeType < 1 || sizeType > static_cast<int>(VideoSizeTable.size())) {
        return std::nullopt;
    }
    return VideoSizeTable[static_cast<size_t>(sizeType - 1)];
}
