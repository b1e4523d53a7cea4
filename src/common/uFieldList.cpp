/*
 * Holds the out-of-line parts of the field writer and reader. Integers go little-endian one byte
 * at a time, and doubles as their raw 64-bit pattern. Counts are checked against their caps, and
 * texts are converted between UTF-8 and GBK with their length first.
 */
#include "common/uFieldList.h"

#include "common/uGbk.h"

#include <bit>

namespace {

// The largest value a count of `width` bytes can hold.
size_t CountMax(size_t width) {
    // Width 1 gives 255 and width 2 gives 65535; widths as wide as size_t give SIZE_MAX, since
    // shifting by the full bit width is undefined.
    return width >= sizeof(size_t) ? SIZE_MAX : (size_t{1} << (8 * width)) - 1;
}

} // namespace

void TFieldWriter::WriteInt(uint64_t v, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        m_w.U8(static_cast<uint8_t>(v >> (8 * i)));
    }
}

void TFieldWriter::Real(const double& x) {
    m_w.U64(std::bit_cast<uint64_t>(x));
}

void TFieldWriter::Flags(std::initializer_list<TFieldFlag> flags) {
    uint8_t byte = 0;
    for (const TFieldFlag& f : flags) {
        if (f.on) {
            byte |= f.mask;
        }
    }
    m_w.U8(byte);
}

TFieldCount TFieldWriter::WriteCount(size_t count, size_t cap, size_t width) {
    // The count is still written so the layout stays complete; m_ok false tells the caller to
    // discard the bytes.
    if (count > std::min(cap, CountMax(width))) {
        m_ok = false;
    }
    WriteInt(count, width);
    return {count};
}

void TFieldWriter::WriteText(const std::string& utf8, size_t maxBytes, size_t width) {
    // The text is cut in GBK bytes before its length is taken, so the count matches the bytes
    // written.
    const std::string gbk = Utf8ToGbkCut(utf8, maxBytes);
    WriteInt(gbk.size(), width);
    m_w.Bytes(gbk);
}

uint64_t TFieldReader::ReadInt(size_t width) {
    switch (width) {
        case 1:
            return m_r.U8();
        case 2:
            return m_r.U16();
        case 4:
            return m_r.U32();
        default:
            return m_r.U64();
    }
}

void TFieldReader::Real(double& x) {
    x = std::bit_cast<double>(m_r.U64());
}

void TFieldReader::Flags(std::initializer_list<TFieldFlag> flags) {
    const uint8_t byte = m_r.U8();
    for (const TFieldFlag& f : flags) {
        f.on = (byte & f.mask) != 0;
    }
}

TFieldCount TFieldReader::ReadCount(size_t cap, size_t width) {
    const uint64_t count = ReadInt(width);
    if (count > cap) {
        m_r.Fail();
        // A rejected count yields 0, so nothing is allocated for it.
        return {};
    }
    return {static_cast<size_t>(count)};
}

std::string TFieldReader::ReadText(size_t maxBytes, size_t width) {
    const size_t count = ReadCount(maxBytes, width).value;
    return GbkToUtf8(m_r.String(count));
}

void TFieldReader::End() {
    if (m_r.Remaining() != 0) {
        m_r.Fail();
    }
}
