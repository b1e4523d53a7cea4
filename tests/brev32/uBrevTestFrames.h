#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// Frames written by hand, bit by bit, from the frame layout: the tests never build their input
// with the codec's own writer.

namespace brevtest {

class TFrameBits {
public:
    // Appends bits given as '0'/'1' characters; blanks are ignored.
    TFrameBits& Add(std::string_view text) {
        for (char c : text) {
            if (c == '0' || c == '1') {
                m_bits.push_back(static_cast<uint8_t>(c - '0'));
            }
        }
        return *this;
    }
    TFrameBits& Value(uint32_t v, int count) {
        for (int i = count - 1; i >= 0; --i) {
            m_bits.push_back(static_cast<uint8_t>((v >> i) & 1));
        }
        return *this;
    }
    TFrameBits& Repeat(std::string_view text, int times) {
        for (int i = 0; i < times; ++i) {
            Add(text);
        }
        return *this;
    }
    int Size() const { return static_cast<int>(m_bits.size()); }

    // The 512 frame bits: what was added, then random bits (fixed seed) or zeros.
    std::vector<uint8_t> Frame(uint32_t seed) const {
        std::vector<uint8_t> out = m_bits;
        std::mt19937 rng(seed);
        while (out.size() < 512) {
            out.push_back(static_cast<uint8_t>(rng() & 1));
        }
        out.resize(512);
        return out;
    }
    std::vector<uint8_t> ZeroPadded() const {
        std::vector<uint8_t> out = m_bits;
        out.resize(512, 0);
        return out;
    }

private:
    std::vector<uint8_t> m_bits;
};

inline constexpr std::string_view kSync = "000100001";

// Codes of symbol 7 (step 0) by class, from the code tables.
inline constexpr std::string_view kB0Step0[4] = {"1", "10", "1", "11"};
inline constexpr std::string_view kA0Step0[4] = {"0", "11", "11", "11"};
// Classes of bands 0..31 (band 0 of the absolute form has none).
inline constexpr int kB0Class[32] = {-1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3,
                                     3,  3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2};
inline constexpr int kA0Class[32] = {1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2};

// An absolute-level frame (FixedLowBand 0, not flat, column 0): band 0 at `level`, every other
// band one step 0 after the previous, no mask flag set. Codewords follow.
inline TFrameBits IntraStep0Frame(int level) {
    TFrameBits f;
    f.Add(kSync).Add("1 0 0 0").Value(static_cast<uint32_t>(level), 7);
    for (int b = 1; b < 32; ++b) {
        f.Add(kB0Step0[kB0Class[b]]);
    }
    f.Repeat("0", 31); // mask flags of bands 0..30
    return f;
}

// A relative-level frame (FixedLowBand 0, not flat, column 0): every band step 0.
inline TFrameBits DeltaStep0Frame() {
    TFrameBits f;
    f.Add(kSync).Add("0 0 0 0");
    for (int b = 0; b < 32; ++b) {
        f.Add(kA0Step0[kA0Class[b]]);
    }
    f.Repeat("0", 31);
    return f;
}

// Frame bits to the 64-byte block (bit k = bit 15 - k mod 16 of little-endian word k / 16).
inline std::vector<uint8_t> BlockFromBits(const std::vector<uint8_t>& bits) {
    std::vector<uint8_t> block(64, 0);
    for (int k = 0; k < 512; ++k) {
        if (bits[k] != 0) {
            const int word = k / 16;
            const int bit = 15 - k % 16;
            block[2 * word + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
        }
    }
    return block;
}

} // namespace brevtest
