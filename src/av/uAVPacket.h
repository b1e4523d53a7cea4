#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The two packets that carry one coded audio buffer or one coded frame between clients.
//
// AVAudioPacket: kind (0), audio type, capture time (32-bit ms), payload length n (16-bit),
// then n bytes. AVVideoPacket: kind (1 when written, 1 or 2 accepted), size type, frame
// sequence (32-bit), sender tick (32-bit), payload length n (16-bit), then n bytes. A packet is
// valid only when its length is exactly its head plus n.

inline constexpr size_t kAudioHeadBytes = 8;
inline constexpr size_t kVideoHeadBytes = 12;
inline constexpr uint8_t kAudioPacketKind = 0;
inline constexpr uint8_t kVideoPacketKind = 1;

// What a sender may put in one packet: the capture form's audio buffer, and for video the
// receive panels' 51204-byte block buffer less the head.
inline constexpr size_t kMaxAudioPayload = 4993;
inline constexpr size_t kReceiveBufferBytes = 51204;
inline constexpr size_t kMaxVideoPayload = kReceiveBufferBytes - kVideoHeadBytes;

struct TAudioPacketHead {
    uint8_t kind = kAudioPacketKind;
    uint8_t audioType = 0;
    uint32_t captureTime = 0;
    uint16_t length = 0;
};

struct TVideoPacketHead {
    uint8_t kind = kVideoPacketKind;
    uint8_t sizeType = 0;
    uint32_t sequence = 0;
    uint32_t tick = 0;
    uint16_t length = 0;
};

template <class THead> struct TPacketView {
    THead head;
    std::span<const uint8_t> payload;
};
using TAudioPacketView = TPacketView<TAudioPacketHead>;
using TVideoPacketView = TPacketView<TVideoPacketHead>;

// The head into the first kAudioHeadBytes / kVideoHeadBytes bytes of `out`.
void WriteAudioHead(uint8_t* out, const TAudioPacketHead& head);
void WriteVideoHead(uint8_t* out, const TVideoPacketHead& head);

// A whole packet; the head's length is taken from the payload (which must fit 16 bits).
std::vector<uint8_t> BuildAudioPacket(TAudioPacketHead head, std::span<const uint8_t> payload);
std::vector<uint8_t> BuildVideoPacket(TVideoPacketHead head, std::span<const uint8_t> payload);

// Nothing for anything but a valid packet of its kind.
std::optional<TAudioPacketView> ReadAudioPacket(std::span<const uint8_t> packet);
std::optional<TVideoPacketView> ReadVideoPacket(std::span<const uint8_t> packet);
