#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Little-endian field-by-field access to packets and records. Every wire layout goes through
// these two classes; no struct is ever copied to or from the wire.

class TByteWriter {
public:
    void U8(uint8_t v) { m_buf.push_back(v); }
    void U16(uint16_t v);
    void U32(uint32_t v);
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void U64(uint64_t v);
    void Bytes(std::span<const uint8_t> bytes);
    void Bytes(std::string_view bytes);
    void Zeros(size_t count) { m_buf.insert(m_buf.end(), count, 0); }
    // A length byte and `places` bytes of GBK text (cut without splitting a character, zero
    // padded). `utf8` is converted to GBK first.
    void GbkField(std::string_view utf8, size_t places);
    // The same for text that is already GBK bytes.
    void RawField(std::string_view gbk, size_t places);
    // Overwrites bytes already written (for lengths known only at the end).
    void PatchU16(size_t offset, uint16_t v);
    void PatchU32(size_t offset, uint32_t v);

    size_t Size() const { return m_buf.size(); }
    const std::vector<uint8_t>& Data() const { return m_buf; }
    std::vector<uint8_t> Take() { return std::move(m_buf); }

private:
    std::vector<uint8_t> m_buf;
};

// Reading past the end is sticky: it yields zeros and marks the reader bad, so a parser reads
// every field and checks Ok() once at the end.
class TByteReader {
public:
    explicit TByteReader(std::span<const uint8_t> in)
        : m_in(in) {}
    TByteReader(const void* data, size_t size)
        : m_in(static_cast<const uint8_t*>(data), size) {}

    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint64_t U64();
    // `count` raw bytes; empty span (and bad) when they are not all there.
    std::span<const uint8_t> Bytes(size_t count);
    std::string String(size_t count);
    void Skip(size_t count);
    // A length byte and `places` bytes of GBK text; the length byte is clamped to the places.
    // Result is UTF-8.
    std::string GbkField(size_t places);
    // The same, returning the GBK bytes unchanged.
    std::string RawField(size_t places);
    std::span<const uint8_t> Rest();
    // Marks the input bad, as a read past its end does (for a value that breaks a rule of the
    // layout, such as a count above its cap).
    void Fail();

    bool Ok() const { return m_ok; }
    size_t Pos() const { return m_pos; }
    size_t Remaining() const { return m_in.size() - m_pos; }
    size_t Size() const { return m_in.size(); }

private:
    bool Need(size_t count);

    std::span<const uint8_t> m_in;
    size_t m_pos = 0;
    bool m_ok = true;
};

// Single little-endian values at an offset of a buffer the caller has checked.
uint16_t GetU16(const uint8_t* p);
uint32_t GetU32(const uint8_t* p);
void PutU16(uint8_t* p, uint16_t v);
void PutU32(uint8_t* p, uint32_t v);
