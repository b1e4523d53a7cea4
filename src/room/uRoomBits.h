#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Bit sets of the room (user rights, user flag bits, room switches, permission entries, the
// login's device byte): bit n lives in byte n / 8 under the mask 0x80 >> (n % 8), so bit 0 is the
// top bit of the first byte. For a 32-bit value stored little-endian, right n is the integer bit
// 8 * (n / 8) + 7 - (n % 8): right 1 = 0x40, right 9 = 0x4000, right 25 = 0x40000000.

// Rights that exist are numbered 1..27; bit 0 is never used.
constexpr int kFirstRight = 1;
constexpr int kLastRight = 27;

// Bit n of a byte sequence; false when n lies outside the sequence.
[[nodiscard]] bool TestBit(std::span<const uint8_t> bytes, int n);
// Sets or clears bit n; a bit outside the sequence is left alone.
void SetBit(std::span<uint8_t> bytes, int n, bool on);

// Right n of a 32-bit rights set; false for a number that is no right (outside 1..27).
[[nodiscard]] bool HasRight(uint32_t rights, int n);
// Bit n (0..31) of a 32-bit value of a permission entry; false outside 0..31.
[[nodiscard]] bool HasRightValue(uint32_t value, int n);
// The rights set with right n set or cleared; unchanged for a number that is no right.
[[nodiscard]] uint32_t SetRight(uint32_t rights, int n, bool on);
