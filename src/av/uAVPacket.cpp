/*
 * Serialises and parses the two media packet heads at fixed byte offsets. The audio head puts its
 * fields at 0, 1, 2 and 6 (8 bytes), and the video head at 0, 1, 2, 6 and 10 (12 bytes). The Build
 * functions write the head and copy the payload after it. The Read functions walk a TByteReader
 * and return views whose payload points into the caller's buffer, so a view is usable only while
 * that buffer lives.
 */
#include "av/uAVPacket.h"

#include "common/uByteStream.h"

#include <algorithm>

void WriteAudioHead(uint8_t* out, const TAudioPacketHead& head) {
    out[0] = head.kind;
    out[1] = head.audioType;
    PutU32(out + 2, head.captureTime);
    PutU16(out + 6, head.length);
}

void WriteVideoHead(uint8_t* out, const TVideoPacketHead& head) {
    out[0] = head.kind;
    out[1] = head.sizeType;
    PutU32(out + 2, head.sequence);
    PutU32(out + 6, head.tick);
    PutU16(out + 10, head.length);
}

std::vector<uint8_t> BuildAudioPacket(TAudioPacketHead head, std::span<const uint8_t> payload) {
    // The length is narrowed to 16 bits. With a 70000-byte payload the head would say 4464 while
    // the vector holds all 70000 bytes, and ReadAudioPacket would reject the result.
    head.length = static_cast<uint16_t>(payload.size());
    std::vector<uint8_t> out(kAudioHeadBytes + payload.size());
    WriteAudioHead(out.data(), head);
    std::copy(payload.begin(), payload.end(), out.begin() + kAudioHeadBytes);
    return out;
}

std::vector<uint8_t> BuildVideoPacket(TVideoPacketHead head, std::span<const uint8_t> payload) {
    head.length = static_cast<uint16_t>(payload.size());
    std::vector<uint8_t> out(kVideoHeadBytes + payload.size());
    WriteVideoHead(out.data(), head);
    std::copy(payload.begin(), payload.end(), out.begin() + kVideoHeadBytes);
    return out;
}

std::optional<TAudioPacketView> ReadAudioPacket(std::span<const uint8_t> packet) {
    TByteReader r(packet);
    TAudioPacketView v;
    v.head.kind = r.U8();
    v.head.audioType = r.U8();
    v.head.captureTime = r.U32();
    v.head.length = r.U16();
    // r.Ok is checked once after all the reads, so any packet shorter than the head fails here. A
    // 10-byte packet whose length field is 2 passes, leaving 2 payload bytes.
    if (!r.Ok() || v.head.kind != kAudioPacketKind || r.Remaining() != v.head.length) {
        return std::nullopt;
    }
    v.payload = r.Rest();
    return v;
}

std::optional<TVideoPacketView> ReadVideoPacket(std::span<const uint8_t> packet) {
    TByteReader r(packet);
    TVideoPacketView v;
    v.head.kind = r.U8();
    v.head.sizeType = r.U8();
    v.head.sequence = r.U32();
    v.head.tick = r.U32();
    v.head.length = r.U16();
    // Kind 2 is accepted alongside 1. Any other kind, a short head or a length that differs from
    // the remaining bytes gives nothing.
    if (!r.Ok() || (v.head.kind != 1 && v.head.kind != 2) || r.Remaining() != v.head.length) {
        return std::nullopt;
    }
    v.payload = r.Rest();
    return v;
}
