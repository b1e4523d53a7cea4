#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

class ITickClock;

// VP8 behind the codec library's exports: real time, error resilient, one self-contained coded
// frame per frame, a key frame about every 2 s by the clock and whenever a coded frame was lost
// at the encoder.

namespace vcodec {

inline constexpr uint32_t kKeyFrameIntervalMs = 2000;
// Key frames stay below this, so that with its packet head a key frame fits the 51204-byte
// receive buffer of the panels.
inline constexpr size_t kMaxKeyFrameBytes = 48000;

class TVp8Encoder {
public:
    explicit TVp8Encoder(ITickClock& clock);
    ~TVp8Encoder();
    TVp8Encoder(const TVp8Encoder&) = delete;
    TVp8Encoder& operator=(const TVp8Encoder&) = delete;

    // Even width and height up to 640 × 480; bit rate in bit/s; nominal frames per second.
    bool Init(int width, int height, int bitRate, int frameRate);
    // The coded length, or 0 when the frame is not width × height × 3 bytes, the encoder is not
    // ready or the coded frame does not fit `outSize` (the next frame is then a key frame).
    size_t Encode(std::span<const uint8_t> dib, uint8_t* out, size_t outSize);
    bool LastWasKey() const { return m_lastWasKey; }

private:
    struct TState;
    size_t EncodeOnce(bool key, uint8_t* out, size_t outSize, bool& wasKey);
    void Reset();

    ITickClock& m_clock;
    std::unique_ptr<TState> m_state;
    bool m_lastWasKey = false;
};

class TVp8Decoder {
public:
    TVp8Decoder();
    ~TVp8Decoder();
    TVp8Decoder(const TVp8Decoder&) = delete;
    TVp8Decoder& operator=(const TVp8Decoder&) = delete;

    bool Init(int width, int height);
    // Width × height × 3 on success, 0 for a refused or undecodable frame (a frame of another
    // size, a broken one, an inter frame before the first key frame). `key` tells key frames.
    size_t Decode(std::span<const uint8_t> coded, uint8_t* out, bool& key);
    size_t FrameBytes() const;

private:
    struct TState;
    void Reset();

    std::unique_ptr<TState> m_state;
};

} // namespace vcodec
