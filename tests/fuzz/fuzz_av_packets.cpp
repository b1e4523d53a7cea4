// Reads the input as one audio and one video packet, as a receive panel or a chat player gets a
// block.
#include "av/uAVPacket.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exactly-sized copy, so that a read past the packet shows.
    auto packet = std::make_unique<uint8_t[]>(size);
    if (size != 0) {
        std::memcpy(packet.get(), data, size);
    }
    const std::span<const uint8_t> in(packet.get(), size);
    if (const auto a = ReadAudioPacket(in)) {
        if (a->payload.size() != a->head.length || a->payload.size() + kAudioHeadBytes != size) {
            __builtin_trap();
        }
        if (BuildAudioPacket(a->head, a->payload) != std::vector<uint8_t>(in.begin(), in.end())) {
            __builtin_trap();
        }
    }
    if (const auto v = ReadVideoPacket(in)) {
        if (v->payload.size() != v->head.length || v->payload.size() + kVideoHeadBytes != size) {
            __builtin_trap();
        }
        auto copy = BuildVideoPacket(v->head, v->payload);
        copy[0] = in[0]; // kind 2 is read as it is but written as given
        if (copy != std::vector<uint8_t>(in.begin(), in.end())) {
            __builtin_trap();
        }
    }
    return 0;
}
