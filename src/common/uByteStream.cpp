/*
 * Implements the little-endian writer and the bounds-checked reader. Writes append the low byte
 * first to a growing vector. Reads call Need before advancing; any shortfall moves the position to
 * the end and clears Ok for good. Later reads then return zeros or empty results. Text fields pass
 * through the GBK helpers.
 */
#include "common/uByteStream.h"

#include "common/uGbk.h"

#include <algorithm>
#include <cstring>

// The low byte goes first: 0x1234 is appended as 34 12.
void TByteWriter::U16(uint16_t v) {
    m_buf.push_back(static_cast<uint8_t>(v));
    m_buf.push_back(static_cast<uint8_t>(v >> 8));
}

void TByteWriter::U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        m_buf.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

void TByteWriter::U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        m_buf.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

void TByteWriter::Bytes(std::span<const uint8_t> bytes) {
    m_buf.insert(m_buf.end(), bytes.begin(), bytes.end());
}

void TByteWriter::Bytes(std::string_view bytes) {
    m_buf.insert(m_buf.end(), bytes.begin(), bytes.end());
}

void TByteWriter::GbkField(std::string_view utf8, size_t places) {
    RawField(Utf8ToGbk(utf8), places);
}

void TByteWriter::RawField(std::string_view gbk, size_t places) {
    // The length byte holds at most 255, so the cut is capped there. When 5 GBK bytes are kept in
    // a 30-place field, the output is 5, those bytes, then 25 zeros.
    const size_t len = GbkCutLength(gbk, std::min<size_t>(places, 255));
    U8(static_cast<uint8_t>(len));
    Bytes(gbk.substr(0, len));
    Zeros(places - len);
}

void TByteWriter::PatchU16(size_t offset, uint16_t v) {
    // These are written as two comparisons so that offset + 2 cannot overflow. A patch past the
    // written data is silently ignored.
    if (offset <= m_buf.size() && m_buf.size() - offset >= 2) {
        PutU16(m_buf.data() + offset, v);
    }
}

void TByteWriter::PatchU32(size_t offset, uint32_t v) {
    if (offset <= m_buf.size() && m_buf.size() - offset >= 4) {
        PutU32(m_buf.data() + offset, v);
    }
}

bool TByteReader::Need(size_t count) {
    // m_pos never exceeds the input size, because Fail sets it to the size, so the subtraction
    // cannot wrap. Once the reader is bad, even Need(0) fails.
    if (!m_ok || count > m_in.size() - m_pos) {
        Fail();
        return false;
    }
    return true;
}

void TByteReader::Fail() {
    m_ok = false;
    // Moving to the end makes Remaining 0 and Rest empty after any failure.
    m_pos = m_in.size();
}

uint8_t TByteReader::U8() {
    if (!Need(1)) {
        return 0;
    }
    return m_in[m_pos++];
}

uint16_t TByteReader::U16() {
    if (!Need(2)) {
        return 0;
    }
    const uint16_t v = GetU16(m_in.data() + m_pos);
    m_pos += 2;
    return v;
}

uint32_t TByteReader::U32() {
    if (!Need(4)) {
        return 0;
    }
    const uint32_t v = GetU32(m_in.data() + m_pos);
    m_pos += 4;
    return v;
}

uint64_t TByteReader::U64() {
    // If only the high half is missing, the result keeps the low half, but Ok is false.
    const uint64_t lo = U32();
    const uint64_t hi = U32();
    return lo | (hi << 32);
}

std::span<const uint8_t> TByteReader::Bytes(size_t count) {
    if (!Need(count)) {
        return {};
    }
    auto out = m_in.subspan(m_pos, count);
    m_pos += count;
    return out;
}

std::string TByteReader::String(size_t count) {
    auto b = Bytes(count);
    return std::string(b.begin(), b.end());
}

void TByteReader::Skip(size_t count) {
    if (Need(count)) {
        m_pos += count;
    }
}

std::string TByteReader::RawField(size_t places) {
    // A length byte above the places is clamped: 40 with 30 places keeps 30. All places are
    // consumed whatever the length, so the next field starts after the padding.
    const size_t len = std::min<size_t>(U8(), places);
    auto field = Bytes(places);
    // This also covers places == 0, since Bytes(0) returns an empty span.
    if (field.empty()) {
        return {};
    }
    return std::string(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(len));
}

std::string TByteReader::GbkField(size_t places) {
    return GbkToUtf8(RawField(places));
}

std::span<const uint8_t> TByteReader::Rest() {
    // This takes whatever is left without failing, and is empty at the end.
    auto out = m_in.subspan(m_pos);
    m_pos = m_in.size();
    return out;
}

uint16_t GetU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
