/*
 * Provides two PCM players. The test sink keeps the peak level and, when it has a folder, writes
 * each Open's data to a new numbered WAV file there. The device player writes to the default Qt
 * audio output, but only as much as the sink has room for. Each Open calls Close first, and Write
 * does nothing until a successful Open.
 */
#include "outside/quvenda/uAudioPlayer.h"

#include "outside/quvenda/uPcmAudio.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>

#include <cstdio>

namespace quvenda {

namespace {

// Process-wide, so concurrent sinks get distinct numbers starting at 1.
std::atomic<uint32_t> g_sinkFiles{0};

} // namespace

std::filesystem::path SinkFileName(uint32_t n) {
    char name[32];
    // For example, n = 7 gives "player-0007.wav". Values above 9999 simply get more digits.
    std::snprintf(name, sizeof(name), "player-%04u.wav", n);
    return name;
}

TTestSinkPlayer::TTestSinkPlayer(std::filesystem::path folder)
    : m_folder(std::move(folder)) {
}

TTestSinkPlayer::~TTestSinkPlayer() {
    Close();
}

bool TTestSinkPlayer::Open() {
    Close();
    if (!IsPcm16(m_format)) {
        return false;
    }
    // With no folder, no file is written, but levels are still kept.
    if (!m_folder.empty()) {
        const auto path = m_folder / SinkFileName(g_sinkFiles.fetch_add(1) + 1);
        if (!m_file.Open(path, m_format.channels, m_format.samplesPerSec, 16)) {
            return false;
        }
    }
    m_open = true;
    return true;
}

void TTestSinkPlayer::Close() {
    m_file.Close();
    m_open = false;
    m_level.store(0);
}

void TTestSinkPlayer::Write(const uint8_t* data, uint32_t length) {
    if (!m_open || data == nullptr) {
        return;
    }
    m_level.store(PeakOf(data, length));
    m_file.Write(data, length);
}

TDevicePlayer::TDevicePlayer() = default;

TDevicePlayer::~TDevicePlayer() {
    Close();
}

bool TDevicePlayer::Open() {
    Close();
    if (!IsPcm16(m_format)) {
        return false;
    }
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    QAudioFormat format;
    if (!QtFormatFor(device, m_format, format)) {
        return false;
    }
    // The sink has no parent; Close stops it and destroys it.
    m_sink = std::make_unique<QAudioSink>(device, format);
    m_io = m_sink->start();
    if (m_io == nullptr) {
        m_sink.reset();
        return false;
    }
    m_open = true;
    return true;
}

void TDevicePlayer::Close() {
    if (m_sink) {
        m_sink->stop();
        m_sink.reset();
    }
    m_io = nullptr;
    m_open = false;
    m_level.store(0);
}

void TDevicePlayer::Write(const uint8_t* data, uint32_t length) {
    if (!m_open || m_io == nullptr || data == nullptr) {
        return;
    }
    m_level.store(PeakOf(data, length));
    const qint64 room = m_sink->bytesFree();
    const qint64 frame = 2 * m_format.channels;
    // Room is rounded down to whole frames. With stereo and 1026 bytes free, 1024 bytes are
    // written out of a 4096-byte buffer, and the rest is not kept.
    const qint64 n = std::min<qint64>(length, room - room % frame);
    if (n > 0) {
        m_io->write(reinterpret_cast<const char*>(data), n);
    }
}

} // namespace quvenda
