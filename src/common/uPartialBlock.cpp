/*
 * Rebuilds a block from pieces: Write copies each piece into the buffer and marks its bytes in a
 * bitmap, one bit per byte, so only new bytes raise the count that Complete checks.
 */
#include "common/uPartialBlock.h"

#include <algorithm>
#include <bit>
#include <cstring>

TPartialBlock::TPartialBlock(size_t totalLen)
    : m_buffer(totalLen, 0)
    , m_arrived((totalLen + 63) / 64, 0) {
}

void TPartialBlock::Write(size_t offset, const uint8_t* data, size_t length) {
    if (offset > m_buffer.size() || length > m_buffer.size() - offset) {
        return;
    }
    std::memcpy(m_buffer.data() + offset, data, length);
    // A word of the bitmap at a time: only bits not set before count.
    size_t i = offset;
    const size_t end = offset + length;
    while (i < end) {
        const size_t bit = i % 64;
        const size_t n = std::min<size_t>(64 - bit, end - i);
        // Example: offset 60, length 10 sets bits 60 to 63 of word 0 (n is 4), then bits 0 to 5 of
        // word 1.
        const uint64_t mask = (n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1) << bit;
        uint64_t& word = m_arrived[i / 64];
        const uint64_t fresh = mask & ~word;
        m_received += fresh == mask ? n : static_cast<size_t>(std::popcount(fresh));
        word |= mask;
        i += n;
    }
}
