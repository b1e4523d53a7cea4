#pragma once

#include "outside/quvenda/Quvenda.h"

#include <array>
#include <cstdint>
#include <optional>

// The wave format records the client gives the engine, the audio types and the video sizes.

using quvenda::TWaveFormat;

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr uint16_t WAVE_FORMAT_BREV = 1025;
inline constexpr uint16_t WAVE_FORMAT_VORBIS = 0x6771;

// Each maker zeroes the record, then fills it; MakeVorbisFormat with a kind outside 0..2 leaves
// it untouched, MakePcmFormat with one leaves only tag 1 and 16 bits.
void MakeBrevFormat(uint32_t rate, TWaveFormat& out);
void MakePcmMonoFormat(uint32_t rate, TWaveFormat& out);
void MakePcmFormat(int kind, TWaveFormat& out);
void MakeVorbisFormat(int kind, TWaveFormat& out);

// The 68-byte record, little-endian, as a driver reads it.
std::array<uint8_t, quvenda::kWaveFormatRecordBytes> WaveFormatBytes(const TWaveFormat& format);

// One row of the audio type table (types 1 to 6).
struct TAudioTypeInfo {
    TWaveFormat capture; // PCM
    uint32_t captureBufferBytes;
    TWaveFormat coded;
    const char* codecFile;     // capture form and room players, relative to the program folder
    const char* chatCodecFile; // chat players
};
std::optional<TAudioTypeInfo> AudioTypeInfo(int type);
inline bool IsBrevType(int type) {
    return type >= 1 && type <= 3;
}

// D: the buffer's length in ms by the capture form's rule, (bytes × 1000) div ((rate × bits)
// div 2); 0 for a format without rate or bits.
uint32_t CaptureDelayMs(const TWaveFormat& capture, uint32_t bufferBytes);

// Size types 1 to 5; VideoSizeTable is indexed by size type − 1.
struct TVideoSize {
    int width;
    int height;
};
inline constexpr std::array<TVideoSize, 5> VideoSizeTable = {
    {{160, 120}, {176, 144}, {320, 240}, {352, 288}, {640, 480}}};
std::optional<TVideoSize> VideoSizeOf(int sizeType);
