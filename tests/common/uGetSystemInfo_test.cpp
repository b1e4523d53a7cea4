/*
 * Tests the CPU id formatter and the adapter picker on fixed inputs, checks only the shape of the
 * live machine values, and sizes a temporary file by name.
 */
#include "common/uFileOpt.h"
#include "common/uGetSystemInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

TEST(SystemInfo, CpuIdTextIsStableAndDropsTheCoreId) {
    // Each word prints as eight uppercase hex digits, with the second word's top byte zeroed:
    // AB100800 becomes 00100800.
    EXPECT_EQ(FormatCPUID(0x000306A9, 0xAB100800, 0x7FBAE3FF, 0xBFEBFBFF),
              "000306A9001008007FBAE3FFBFEBFBFF");
    const std::string id = GetCPUIDString();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // Characters 8 and 9 are that zeroed byte.
    EXPECT_EQ(id.substr(8, 2), "00");
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(GetCPUIDString(), id);
    }
}

TEST(SystemInfo, FirstActiveNonLoopbackAdapter) {
    const TAdapterInfo lo{"lo", true, true, true, {0, 0, 0, 0, 0, 0}};
    const TAdapterInfo down{"eth0", false, false, false, {1, 2, 3, 4, 5, 6}};
    const TAdapterInfo noCarrier{"eth1", true, false, false, {1, 2, 3, 4, 5, 7}};
    const TAdapterInfo zero{"dummy", true, true, false, {0, 0, 0, 0, 0, 0}};
    const TAdapterInfo tun{"tun0", true, true, false, {}};
    const TAdapterInfo first{"eth2", true, true, false, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xef}};
    const TAdapterInfo second{"wlan0", true, true, false, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};
    struct Case {
        const char* name;
        std::vector<TAdapterInfo> list;
        const char* want;
    } cases[] = {
        {"none", {}, ""},
        {"only unusable ones", {lo, down, noCarrier, zero, tun}, ""},
        {"first usable wins", {lo, down, first, second}, "00-1A-2B-3C-4D-EF"},
        {"order decides", {second, first}, "AA-BB-CC-DD-EE-FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first adapter in list order that passes every check wins. Loopback, down,
        // carrier-less, all-zero and empty-address entries are skipped, and the address is printed
        // as dash-separated uppercase pairs.
        EXPECT_EQ(PickMACString(c.list), c.want);
    }
    const std::string mac = GetMACString();
    EXPECT_TRUE(mac.empty() || mac.size() == 17u) << mac;
    // The hex form is the same 12 digits without dashes, or empty when no adapter qualifies.
    EXPECT_EQ(GetMACHexString().size(), mac.empty() ? 0u : 12u);
}

TEST(FileOpt, SizeByName) {
    const auto file =
        std::filesystem::temp_directory_path() / ("fileopt_" + std::to_string(::getpid()) + ".bin");
    {
        std::ofstream out(file, std::ios::binary);
        out << std::string(1234, 'x');
    }
    EXPECT_EQ(GetFileSizeByName(file), 1234);
    std::filesystem::remove(file);
    // A removed file and a directory both give 0.
    EXPECT_EQ(GetFileSizeByName(file), 0);
    EXPECT_EQ(GetFileSizeByName(std::filesystem::temp_directory_path()), 0);
}
