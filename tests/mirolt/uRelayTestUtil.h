/*
 * Helpers for tests that read the datagrams captured by TFakeUdp as relay messages. Messages
 * filters and unwraps the captured list. LeU32 reads, and AppendU16 and AppendU32 write,
 * little-endian values whatever the host byte order.
 */
#pragma once

#include "support/uFakeUdp.h"
#include "support/uReliableFragment.h"

#include <cstdint>
#include <vector>

// What a session sent, as relay messages: acknowledgements of the reliable layer are left out
// and a one-fragment reliable message is unwrapped.
struct TRelayMsg {
    uint32_t ip = 0;
    uint16_t port = 0;
    bool reliable = false;
    std::vector<uint8_t> payload;
};

inline uint32_t LeU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline std::vector<TRelayMsg> Messages(const std::vector<TFakeUdp::TDatagram>& sent) {
    std::vector<TRelayMsg> out;
    for (const auto& s : sent) {
        // Datagrams that open with this marker are dropped. One with the other marker and at least
        // 16 bytes loses its 16-byte head and is marked reliable; a shorter one is kept whole as
        // plain.
        if (s.data.size() >= 4 && LeU32(s.data.data()) == 0xFFFFFB00u) {
            continue;
        }
        if (s.data.size() >= 16 && LeU32(s.data.data()) == 0xFFFFFA00u) {
            out.push_back({s.ip, s.port, true, {s.data.begin() + 16, s.data.end()}});
        } else {
            out.push_back({s.ip, s.port, false, s.data});
        }
    }
    return out;
}

inline void AppendU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}
