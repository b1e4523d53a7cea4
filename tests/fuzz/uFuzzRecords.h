#pragma once

#include "fuzz/uFuzzCheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Shared by the fuzz targets that feed a connection one datagram after another.

// One record: a command byte, a selector byte, a 16-bit little-endian length and that many
// datagram bytes (fewer when the input ends first), copied into a buffer of exactly that size.
struct TFuzzRecord {
    uint8_t command = 0;
    uint8_t selector = 0;
    std::vector<uint8_t> datagram;
};

// Reads the record at `pos` and moves past it; false when fewer than 4 bytes remain.
inline bool NextFuzzRecord(const uint8_t* data, size_t size, size_t& pos, TFuzzRecord& out) {
    if (size - pos < 4) {
        return false;
    }
    out.command = data[pos];
    out.selector = data[pos + 1];
    const size_t length = static_cast<size_t>(data[pos + 2] | data[pos + 3] << 8);
    pos += 4;
    const size_t take = std::min(length, size - pos);
    out.datagram.assign(data + pos, data + pos + take);
    pos += take;
    return true;
}
