/*
 * Reads and writes the room's bit sets, numbering bit n from the top bit of byte n / 8. It handles
 * both byte sequences and 32-bit values stored little-endian.
 */
#include "room/uRoomBits.h"

namespace {

constexpr uint32_t ValueMask(int n) {
    // n in 0..31: byte n / 8 of the little-endian value, mask 0x80 >> (n % 8) inside it.
    return uint32_t{0x80} >> (n % 8) << (8 * (n / 8));
}

} // namespace

bool TestBit(std::span<const uint8_t> bytes, int n) {
    // n / 8 >= size covers a sequence that is too short, including an empty one.
    if (n < 0 || static_cast<size_t>(n / 8) >= bytes.size()) {
        return false;
    }
    // For example, bit 10 is in byte 1 under the mask 0x20.
    return (bytes[static_cast<size_t>(n / 8)] & (0x80 >> (n % 8))) != 0;
}

void SetBit(std::span<uint8_t> bytes, int n, bool on) {
    if (n < 0 || static_cast<size_t>(n / 8) >= bytes.size()) {
        return;
    }
    const auto mask = static_cast<uint8_t>(0x80 >> (n % 8));
    uint8_t& b = bytes[static_cast<size_t>(n / 8)];
    b = on ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
}

bool HasRight(uint32_t rights, int n) {
    if (n < kFirstRight || n > kLastRight) {
        return false;
    }
    return (rights & ValueMask(n)) != 0;
}

bool HasRightValue(uint32_t value, int n) {
    if (n < 0 || n > 31) {
        return false;
    }
    return (value & ValueMask(n)) != 0;
}

uint32_t SetRight(uint32_t rights, int n, bool on) {
    if (n < kFirstRight || n > kLastRight) {
        return rights;
    }
    return on ? (rights | ValueMask(n)) : (rights & ~ValueMask(n));
}
