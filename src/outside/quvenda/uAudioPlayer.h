#pragma once

#include "outside/quvenda/Quvenda.h"
#include "outside/quvenda/uWaveFile.h"

#include <atomic>
#include <filesystem>
#include <memory>

class QAudioSink;
class QIODevice;

// The audio players: a sound card's output, and the test sink that keeps levels and, given a
// folder, writes one WAV file per opened player there.

namespace quvenda {

class TPlayerBase : public TModAudioPlayer {
public:
    int GetLevel() override { return m_open ? m_level.load() : 0; }
    bool IsOpen() override { return m_open; }
    void SetFormat(const TWaveFormat& format) override { m_format = format; }

protected:
    TWaveFormat m_format{};
    bool m_open = false;
    std::atomic<int> m_level{0};
};

class TTestSinkPlayer final : public TPlayerBase {
public:
    // An empty folder keeps levels only.
    explicit TTestSinkPlayer(std::filesystem::path folder);
    ~TTestSinkPlayer() override;
    bool Open() override;
    void Close() override;
    void Write(const uint8_t* data, uint32_t length) override;

private:
    std::filesystem::path m_folder;
    TWaveFileWriter m_file;
};

// The file a test sink writes for its n-th opened player of the process (from 1).
std::filesystem::path SinkFileName(uint32_t n);

class TDevicePlayer final : public TPlayerBase {
public:
    TDevicePlayer();
    ~TDevicePlayer() override;
    bool Open() override;
    void Close() override;
    void Write(const uint8_t* data, uint32_t length) override;

private:
    std::unique_ptr<QAudioSink> m_sink;
    QIODevice* m_io = nullptr;
};

} // namespace quvenda
