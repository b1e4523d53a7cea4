#pragma once

#include <cstdint>
#include <vector>

// A fragment of a reliable message, written byte by byte from the fragment head's layout (tag
// 0xFFFFFA00, packet id, message number, total length, offset, fragment length; little-endian),
// not through the reliable layer's own framing. Header-only, so the fuzz targets can use it too.
inline std::vector<uint8_t> ReliableFragment(uint32_t packetId, uint16_t messageNo,
                                             uint16_t totalLen, uint16_t offset,
                                             const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out = {0x00, 0xfa, 0xff, 0xff};
    const auto put = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    };
    put(packetId, 4);
    put(messageNo, 2);
    put(totalLen, 2);
    put(offset, 2);
    put(static_cast<uint16_t>(data.size()), 2);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A whole message in one fragment (message number 1).
inline std::vector<uint8_t> OneFragment(uint32_t packetId, const std::vector<uint8_t>& message) {
    return ReliableFragment(packetId, 1, static_cast<uint16_t>(message.size()), 0, message);
}
