#pragma once

#include "support/uHex.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

// Golden messages are written from the layout tables: a zeroed buffer of the message's length,
// then each field poked at its offset as hand-written hex or as its ASCII bytes.
inline void Poke(std::vector<uint8_t>& buf, size_t offset, std::string_view hex) {
    const std::vector<uint8_t> bytes = Hex(hex);
    if (offset + bytes.size() > buf.size()) {
        throw std::out_of_range("golden field outside the message");
    }
    std::copy(bytes.begin(), bytes.end(), buf.begin() + static_cast<std::ptrdiff_t>(offset));
}

inline void PokeAscii(std::vector<uint8_t>& buf, size_t offset, std::string_view text) {
    if (offset + text.size() > buf.size()) {
        throw std::out_of_range("golden field outside the message");
    }
    std::copy(text.begin(), text.end(), buf.begin() + static_cast<std::ptrdiff_t>(offset));
}
