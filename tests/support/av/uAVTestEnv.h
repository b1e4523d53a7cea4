#pragma once

#include "av/uAVInterface.h"
#include "support/uTempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

// A test of the media units on the built engine: a copy of the program folder, the test
// microphone and camera, the test sink, the engine loaded; all undone after.
class AVTest : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("QUVENDA_TEST_SOURCE", "1", 1);
        ::setenv("QUVENDA_SINK_DIR", m_sink.Path().c_str(), 1);
        ASSERT_TRUE(LoadAVEngine("Quvenda.dll"));
    }
    void TearDown() override {
        UnloadAVEngine();
        ::unsetenv("QUVENDA_TEST_SOURCE");
        ::unsetenv("QUVENDA_SINK_DIR");
    }

    struct TWave {
        uint16_t channels = 0;
        uint32_t rate = 0;
        std::vector<uint8_t> data;
    };
    // The test sink's files in the order the players opened them.
    std::vector<TWave> SinkFiles() const {
        std::vector<std::filesystem::path> paths;
        for (const auto& e : std::filesystem::directory_iterator(m_sink.Path())) {
            paths.push_back(e.path());
        }
        std::sort(paths.begin(), paths.end());
        std::vector<TWave> waves;
        for (const auto& p : paths) {
            std::ifstream in(p, std::ios::binary);
            const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                             std::istreambuf_iterator<char>()};
            TWave w;
            if (bytes.size() >= 44) {
                w.channels = static_cast<uint16_t>(bytes[22] | (bytes[23] << 8));
                w.rate = static_cast<uint32_t>(bytes[24] | (bytes[25] << 8) | (bytes[26] << 16) |
                                               (bytes[27] << 24));
                w.data.assign(bytes.begin() + 44, bytes.end());
            }
            waves.push_back(std::move(w));
        }
        return waves;
    }

    TProgramCopy m_program{Z_PROGRAM_DIR};
    TTempFolder m_sink{"sink"};
};
