/*
 * Converts text between UTF-8 and GBK through iconv, keeping one converter per direction on each
 * thread, and cuts GBK text without splitting a double-byte character. Convert feeds the input
 * through a 256-byte buffer and appends whatever iconv produced after each call. On a bad or cut
 * sequence it writes '?', skips the bad character and resets the converter before going on.
 * Utf8ToGbkCut encodes first and then trims, so the limit is counted in GBK bytes.
 */
#include "common/uGbk.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <stdexcept>
#include <vector>

namespace {

class TConverter {
public:
    TConverter(const char* to, const char* from)
        : m_cd(iconv_open(to, from)) {
        // iconv_open signals failure with (iconv_t)-1; the throw leaves the thread_local unbuilt
        // and reaches the caller of Utf8ToGbk or GbkToUtf8.
        if (m_cd == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error("iconv cannot convert between GBK and UTF-8");
        }
    }
    ~TConverter() { iconv_close(m_cd); }
    TConverter(const TConverter&) = delete;
    TConverter& operator=(const TConverter&) = delete;

    // badStep 0 marks UTF-8 input, where the bad character's length comes from its continuation
    // bytes; a non-zero badStep is the width skipped for a bad GBK lead byte of 0x81 or more.
    std::string Convert(std::string_view in, size_t badStep) {
        std::string out;
        out.reserve(in.size() * 2);
        // Clears any shift state left by an earlier call on this shared converter.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        std::vector<char> buf(256);
        while (srcLeft > 0) {
            char* dst = buf.data();
            size_t dstLeft = buf.size();
            const size_t r = iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
            // Bytes converted before an error are already in buf, so they are kept even when iconv
            // fails.
            out.append(buf.data(), buf.size() - dstLeft);
            if (r != static_cast<size_t>(-1)) {
                continue;
            }
            // E2BIG only means buf is full; the next pass empties it and goes on.
            if (errno == E2BIG) {
                continue;
            }
            // Invalid or cut sequence: one '?' for the offending character, then go on.
            out.push_back('?');
            size_t step = badStep;
            if (badStep == 0) {
                // UTF-8 input: skip the lead byte and its continuation bytes.
                step = 1;
                // Example: a cut "\xE4\xB8" gives step 2, so the whole broken character yields a
                // single '?'.
                while (step < srcLeft && (static_cast<unsigned char>(src[step]) & 0xC0) == 0x80) {
                    ++step;
                }
            } else if (static_cast<unsigned char>(*src) < 0x81 || srcLeft < 2) {
                step = 1;
            }
            // Keeps the skip from running past the end of the input.
            step = std::min(step, srcLeft);
            src += step;
            srcLeft -= step;
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

private:
    iconv_t m_cd;
};

} // namespace

std::string Utf8ToGbk(std::string_view utf8) {
    thread_local TConverter conv("GBK", "UTF-8");
    return conv.Convert(utf8, 0);
}

std::string GbkToUtf8(std::string_view gbk) {
    thread_local TConverter conv("UTF-8", "GBK");
    return conv.Convert(gbk, 2);
}

// Takes two bytes for a lead byte 0x81..0xFE that has a byte after it, and one byte otherwise.
// Example: "A", 0xB0, 0xA1 with maxBytes 2 returns 1, because the pair would end at byte 3.
size_t GbkCutLength(std::string_view gbk, size_t maxBytes) {
    size_t i = 0;
    while (i < gbk.size()) {
        const auto b = static_cast<unsigned char>(gbk[i]);
        const size_t width = (b >= 0x81 && b <= 0xFE && i + 1 < gbk.size()) ? 2 : 1;
        if (i + width > maxBytes) {
            break;
        }
        i += width;
    }
    return i;
}

std::string Utf8ToGbkCut(std::string_view utf8, size_t maxBytes) {
    std::string gbk = Utf8ToGbk(utf8);
    gbk.resize(GbkCutLength(gbk, maxBytes));
    return gbk;
}
