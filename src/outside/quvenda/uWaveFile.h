#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

// A PCM WAV file written as audio comes: the 44-byte head first, its two sizes brought up to
// date after every write, so that the file is whole whenever it is read.

namespace quvenda {

inline constexpr size_t kWaveHeadBytes = 44;

class TWaveFileWriter {
public:
    TWaveFileWriter() = default;
    ~TWaveFileWriter();
    TWaveFileWriter(const TWaveFileWriter&) = delete;
    TWaveFileWriter& operator=(const TWaveFileWriter&) = delete;

    bool Open(const std::filesystem::path& path, uint16_t channels, uint32_t rate,
              uint16_t bitsPerSample);
    void Write(const uint8_t* data, size_t length);
    void Close();
    bool IsOpen() const { return m_file != nullptr; }

private:
    void PatchSizes();

    std::FILE* m_file = nullptr;
    uint32_t m_dataBytes = 0;
};

} // namespace quvenda
