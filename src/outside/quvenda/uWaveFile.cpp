/*
 * Writes a PCM WAV file as the audio arrives. Open writes a 44-byte head whose two size fields say
 * there is no data yet. Each Write appends the samples at the end and then rewrites both size
 * fields. Close, which the destructor and any new Open also call, closes the file.
 */
#include "outside/quvenda/uWaveFile.h"

#include "common/uByteStream.h"

#include <limits>

namespace quvenda {

TWaveFileWriter::~TWaveFileWriter() {
    Close();
}

bool TWaveFileWriter::Open(const std::filesystem::path& path, uint16_t channels, uint32_t rate,
                           uint16_t bitsPerSample) {
    Close();
    m_file = std::fopen(path.c_str(), "wb");
    if (m_file == nullptr) {
        return false;
    }
    // Bytes per sample frame: 2 channels of 16 bits give 4, so at 44100 Hz the byte rate written
    // below is 176400.
    const uint16_t blockAlign = static_cast<uint16_t>(channels * (bitsPerSample / 8));
    TByteWriter w;
    w.Bytes("RIFF");
    w.U32(36);
    w.Bytes("WAVE");
    w.Bytes("fmt ");
    w.U32(16);
    w.U16(1); // PCM
    w.U16(channels);
    w.U32(rate);
    w.U32(rate * blockAlign);
    w.U16(blockAlign);
    w.U16(bitsPerSample);
    w.Bytes("data");
    w.U32(0);
    m_dataBytes = 0;
    if (std::fwrite(w.Data().data(), 1, w.Size(), m_file) != w.Size()) {
        Close();
        return false;
    }
    std::fflush(m_file);
    return true;
}

void TWaveFileWriter::Write(const uint8_t* data, size_t length) {
    // The limit keeps the RIFF size field (36 plus the data bytes) within 32 bits; a write that
    // would pass it is dropped whole, not cut short.
    const size_t room = std::numeric_limits<uint32_t>::max() - kWaveHeadBytes - m_dataBytes;
    if (m_file == nullptr || length == 0 || length > room) {
        return;
    }
    // PatchSizes leaves the position in the head, so each append seeks back to the end first.
    std::fseek(m_file, 0, SEEK_END);
    const size_t written = std::fwrite(data, 1, length, m_file);
    // Only the bytes actually written are counted, so the patched sizes match the file even after
    // a short write.
    m_dataBytes += static_cast<uint32_t>(written);
    PatchSizes();
}

void TWaveFileWriter::PatchSizes() {
    uint8_t field[4];
    PutU32(field, static_cast<uint32_t>(36 + m_dataBytes));
    std::fseek(m_file, 4, SEEK_SET);
    std::fwrite(field, 1, 4, m_file);
    PutU32(field, m_dataBytes);
    std::fseek(m_file, 40, SEEK_SET);
    std::fwrite(field, 1, 4, m_file);
    std::fflush(m_file);
}

void TWaveFileWriter::Close() {
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

} // namespace quvenda
