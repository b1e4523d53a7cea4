#include "common/uPartialBlock.h"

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
    for (size_t i = offset; i < offset + length; ++i) {
        uint64_t& word = m_arrived[i / 64];
        const uint64_t bit = uint64_t{1} << (i % 64);
        if ((word & bit) == 0) {
            word |= bit;
            ++m_received;
        }
    }
}
