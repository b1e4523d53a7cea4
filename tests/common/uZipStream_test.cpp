/*
 * Tests ZipStream and UnzipStream, which pack bytes into an archive holding one deflated entry
 * named DurOre and unpack that entry again. UnzipStream returns an empty optional on failure and
 * runs the hook set with SetUnzipFailureHook once per failure; the fixture counts those calls.
 * TryUnzipStream reads the same archives but leaves the hook alone, and it refuses data past
 * kMaxUnzipBytes. Hand-written archives in the stored and deflated methods check reading against
 * bytes that ZipStream did not produce.
 */
#include "common/uZipStream.h"
#include "support/uHex.h"

#include <gtest/gtest.h>

#include <random>

namespace {

std::vector<uint8_t> Bytes(std::string_view s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Counts hook calls for one test and removes the hook afterwards.
class ZipStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The hook captures this fixture, which does not outlive the test, so TearDown must clear
        // it again.
        SetUnzipFailureHook([this] { ++m_failures; });
    }
    void TearDown() override { SetUnzipFailureHook(nullptr); }
    int m_failures = 0;
};

// A zip written by hand: local header, data, central directory and end record of one entry
// "DurOre" holding "abc" (CRC 352441C2), dated 1980-01-01.
// clang-format off
const char* const kStoredZip =
    "50 4b 03 04  0a 00  00 00  00 00  00 00 21 00  c2 41 24 35  03 00 00 00  03 00 00 00"
    "06 00 00 00  44 75 72 4f 72 65  61 62 63"
    "50 4b 01 02  14 00 0a 00  00 00  00 00  00 00 21 00  c2 41 24 35  03 00 00 00"
    "03 00 00 00  06 00 00 00 00 00 00 00 00 00  00 00 00 00  00 00 00 00  44 75 72 4f 72 65"
    "50 4b 05 06  00 00 00 00  01 00 01 00  34 00 00 00  27 00 00 00  00 00";
// The same with the data deflated (4b 4c 4a 06 00).
const char* const kDeflatedZip =
    "50 4b 03 04  14 00  00 00  08 00  00 00 21 00  c2 41 24 35  05 00 00 00  03 00 00 00"
    "06 00 00 00  44 75 72 4f 72 65  4b 4c 4a 06 00"
    "50 4b 01 02  14 00 14 00  00 00  08 00  00 00 21 00  c2 41 24 35  05 00 00 00"
    "03 00 00 00  06 00 00 00 00 00 00 00 00 00  00 00 00 00  00 00 00 00  44 75 72 4f 72 65"
    "50 4b 05 06  00 00 00 00  01 00 01 00  34 00 00 00  29 00 00 00  00 00";
// clang-format on

} // namespace

TEST_F(ZipStreamTest, ReadsArchivesWrittenByHand) {
    for (const char* hex : {kStoredZip, kDeflatedZip}) {
        SCOPED_TRACE(hex);
        const auto out = UnzipStream(Hex(hex));
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(*out, Bytes("abc"));
    }
    EXPECT_EQ(m_failures, 0);
}

TEST_F(ZipStreamTest, WritesOneDeflatedEntryNamedDurOre) {
    const auto zip = ZipStream(Bytes("abcabcabcabcabcabc"));
    ASSERT_TRUE(zip.has_value());
    // 36 is the 30-byte fixed local header plus the six-byte name, so the checks below stay inside
    // the archive.
    ASSERT_GT(zip->size(), 36u);
    // Local header: signature, compression method 8 at offset 8, name at offset 30.
    EXPECT_EQ(ToHex(std::span(zip->data(), 4)), ToHex(Hex("50 4b 03 04")));
    // The compression method is a little-endian 16-bit field, so method 8 shows as byte 8 followed
    // by byte 0.
    EXPECT_EQ((*zip)[8], 8);
    EXPECT_EQ((*zip)[9], 0);
    EXPECT_EQ(std::string(zip->begin() + 30, zip->begin() + 36), "DurOre");
}

TEST_F(ZipStreamTest, RoundTrips) {
    std::mt19937 rng(7);
    std::vector<uint8_t> random(100000);
    for (auto& b : random) {
        b = static_cast<uint8_t>(rng());
    }
    const std::vector<uint8_t> inputs[] = {
        {}, Bytes("x"), Bytes("常用语\r\n你好\r\n"), random, std::vector<uint8_t>(1 << 20, 'a')};
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.size());
        auto zip = ZipStream(in);
        ASSERT_TRUE(zip.has_value());
        const auto out = UnzipStream(std::move(*zip));
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(*out, in);
    }
    EXPECT_EQ(m_failures, 0);
}

TEST_F(ZipStreamTest, FailuresRunTheHookOnce) {
    std::vector<uint8_t> good = Hex(kDeflatedZip);
    std::vector<uint8_t> otherName = Hex(kStoredZip);
    // The local and the central copy of the name are both changed so that the two headers still
    // agree and only the name differs.
    otherName[30] = 'X';      // local header name
    otherName[39 + 46] = 'X'; // central directory name
    std::vector<uint8_t> badCrc = Hex(kStoredZip);
    badCrc[36] = 'x'; // data no longer matches its CRC
    std::vector<uint8_t> badDeflate = good;
    badDeflate[36] = 0xFF; // reserved block type
    // The cut-short case keeps 33 bytes, which ends inside the six-byte name after the 30-byte
    // local header, before any data.
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    } cases[] = {
        {"empty", {}},
        {"not a zip", Bytes("plain text, not an archive")},
        {"no DurOre entry", otherName},
        {"data fails its check", badCrc},
        {"damaged deflate data", badDeflate},
        {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + 33)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counting per case means each bad input must run the hook exactly once, neither zero
        // times nor twice.
        const int before = m_failures;
        EXPECT_FALSE(UnzipStream(std::move(c.data)).has_value());
        EXPECT_EQ(m_failures, before + 1);
    }
}

TEST_F(ZipStreamTest, NameIgnoresCaseAndOversizeIsRefused) {
    std::vector<uint8_t> lower = Hex(kStoredZip);
    // Lowering the first letter in both name copies checks that the DurOre lookup ignores case.
    lower[30] = 'd';
    lower[39 + 46] = 'd';
    EXPECT_EQ(TryUnzipStream(lower), Bytes("abc"));

    // One zero byte past the limit still packs to far less than 1 MiB, so the refusal rests on the
    // unpacked size, not the archive size.
    auto big = ZipStream(std::vector<uint8_t>(kMaxUnzipBytes + 1, 0));
    ASSERT_TRUE(big.has_value());
    EXPECT_LT(big->size(), 1u << 20);
    EXPECT_FALSE(TryUnzipStream(*big).has_value());
    EXPECT_EQ(m_failures, 0); // TryUnzipStream leaves the hook alone
}
