#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A message or block being reassembled from pieces. It counts the bytes that arrived, not the
// pieces, so repeated or overlapping pieces can never complete it with holes. The caller checks
// that a piece lies inside the total before Write.
class TPartialBlock {
public:
    explicit TPartialBlock(size_t totalLen);

    void Write(size_t offset, const uint8_t* data, size_t length);
    bool Complete() const { return m_received == m_buffer.size(); }
    size_t TotalLen() const { return m_buffer.size(); }
    // The whole block; leaves this object empty.
    std::vector<uint8_t> Take() { return std::move(m_buffer); }

private:
    std::vector<uint8_t> m_buffer;
    std::vector<uint64_t> m_arrived; // one bit per byte
    size_t m_received = 0;
};
