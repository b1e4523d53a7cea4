#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// Vorbis for the audio types 4 to 6 (wave format tag 0x6771). Only audio packets travel: both
// sides derive the three header packets from the fixed settings of the kind, so that a receiver
// can start with any packet of a running stream. Coded data is a run of packets, each a 16-bit
// little-endian length and that many bytes.

namespace vorbisacm {

inline constexpr uint16_t kVorbisTag = 0x6771;

struct TVorbisMode {
    int channels;
    int rate;
    int bitRate; // bit/s, the format's average bytes per second × 8
    bool operator==(const TVorbisMode&) const = default;
};

// The three kinds: stereo 22050 Hz at 7000 bytes/s, stereo 11025 Hz at 4500, mono 11025 Hz at
// 2750. Anything else gives nothing.
std::optional<TVorbisMode> ModeOf(uint16_t tag, int channels, int rate, uint32_t avgBytesPerSec);

class TVorbisEncoder {
public:
    TVorbisEncoder();
    ~TVorbisEncoder();
    TVorbisEncoder(const TVorbisEncoder&) = delete;
    TVorbisEncoder& operator=(const TVorbisEncoder&) = delete;

    bool Init(const TVorbisMode& mode);
    // Interleaved 16-bit frames in; the packets that became ready are appended, framed.
    void Encode(const int16_t* pcm, size_t frames, std::vector<uint8_t>& out);

private:
    struct TState;
    std::unique_ptr<TState> m_state;
};

class TVorbisDecoder {
public:
    TVorbisDecoder();
    ~TVorbisDecoder();
    TVorbisDecoder(const TVorbisDecoder&) = delete;
    TVorbisDecoder& operator=(const TVorbisDecoder&) = delete;

    bool Init(const TVorbisMode& mode);
    // Framed packets in; interleaved 16-bit samples appended. A packet cut short at the end of
    // `coded` and packets that are not audio are skipped.
    void Decode(std::span<const uint8_t> coded, std::vector<int16_t>& out);

private:
    struct TState;
    std::unique_ptr<TState> m_state;
};

} // namespace vorbisacm
