/*
 * Converts between bytes and hex text for golden-byte comparisons; ToHex writes lowercase pairs
 * split by blanks, which Hex reads back.
 */
#include "support/uHex.h"

#include <cctype>
#include <stdexcept>

namespace {

int Nibble(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

} // namespace

std::vector<uint8_t> Hex(std::string_view text) {
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : text) {
        // Whitespace is skipped even inside a pair, so "0 0" is one byte.
        if (std::isspace(static_cast<unsigned char>(c))) {
            continue;
        }
        const int n = Nibble(c);
        if (n < 0) {
            throw std::invalid_argument("not a hex digit in golden bytes");
        }
        if (high < 0) {
            high = n;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + n));
            high = -1;
        }
    }
    // A leftover half byte throws, as does any non-hex character.
    if (high >= 0) {
        throw std::invalid_argument("odd number of hex digits in golden bytes");
    }
    return out;
}

std::string ToHex(std::span<const uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            out.push_back(' ');
        }
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}
