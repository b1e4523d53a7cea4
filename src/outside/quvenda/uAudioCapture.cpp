/*
 * Delivers fixed-size buffers of 16-bit PCM to a client callback from one of two sources: a
 * generated tone on a std::thread, or a Qt audio input read on a QThread. Both check their
 * settings with TCaptureBase::Startable and hand each full buffer over through Deliver, which
 * publishes the peak level first and then calls the callback on the capture thread. Each Start
 * calls Stop before anything else, so starting twice ends the earlier run first. Stop joins or
 * blocks on the capture thread, so no callback arrives after it returns.
 */
#include "outside/quvenda/uAudioCapture.h"

#include "outside/quvenda/uPcmAudio.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>

#include <chrono>
#include <cmath>

namespace quvenda {

// Frames are 2 bytes per channel, and the buffer must hold whole frames. For stereo, 4400 bytes
// passes and 4410 fails. IsPcm16 is checked before the modulo, so frameBytes is already 2 or 4
// when it is used. The buffer is capped at 16 MiB.
bool TCaptureBase::Startable() const {
    const uint32_t frameBytes = 2u * m_format.channels;
    return m_callback != nullptr && IsPcm16(m_format) && m_bufferBytes >= frameBytes &&
           m_bufferBytes % frameBytes == 0 && m_bufferBytes <= (1u << 24);
}

// The level is stored before the callback, so GetLevel already reflects the buffer being handed
// over.
void TCaptureBase::Deliver(const uint8_t* data) {
    m_level.store(PeakOf(data, m_bufferBytes));
    m_callback(m_userData, data, m_bufferBytes);
}

TToneCapture::~TToneCapture() {
    Stop();
}

bool TToneCapture::Start() {
    Stop();
    // The tone has one device, accepted as 0 or as -1 for the default.
    if (!Startable() || (m_device != 0 && m_device != -1)) {
        return false;
    }
    m_stop = false;
    // The thread uses this object, and the destructor's Stop joins it.
    m_thread = std::thread([this] { Run(); });
    return true;
}

// m_stop is set under the lock so Run's wait predicate cannot miss it. The notify cuts the wait
// short. Without a thread this only resets the level.
void TToneCapture::Stop() {
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_level.store(0);
}

// The period is one buffer's playing time: at 48000 Hz stereo, a 3840-byte buffer is 960 frames,
// or 20 ms. Deadlines advance by the period rather than from now, so delays do not accumulate, and
// a late thread catches up without waiting.
void TToneCapture::Run() {
    using Clock = std::chrono::steady_clock;
    const uint32_t channels = m_format.channels;
    const uint32_t frames = m_bufferBytes / (2 * channels);
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(frames) / m_format.samplesPerSec));
    std::vector<uint8_t> buffer(m_bufferBytes);
    uint64_t sample = 0;
    auto due = Clock::now() + period;
    while (true) {
        {
            // A whole buffer becomes ready once its time has passed, as from a sound card.
            std::unique_lock lock(m_lock);
            if (m_wake.wait_until(lock, due, [this] { return m_stop; })) {
                return;
            }
        }
        // The sample count runs on across buffers, so the sine keeps its phase from one buffer to
        // the next.
        for (uint32_t i = 0; i < frames; ++i, ++sample) {
            const double t = double(sample) / m_format.samplesPerSec;
            const auto v = static_cast<int16_t>(
                std::lround(kToneAmplitude * std::sin(2 * M_PI * kToneHz * t)));
            for (uint32_t c = 0; c < channels; ++c) {
                // Interleaved little-endian: frame i, channel c starts at byte (i*channels+c)*2,
                // and every channel gets the same value.
                const size_t at = (size_t{i} * channels + c) * 2;
                buffer[at] = static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF);
                buffer[at + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
            }
        }
        Deliver(buffer.data());
        due += period;
    }
}

// Lives on its own thread; the source and its device are made, read and ended there.
struct TDeviceCapture::TWorker {
    // All Qt objects here are used only on this thread. buffer collects reads until it holds
    // exactly m_bufferBytes, and filled counts the bytes gathered so far.
    QThread thread;
    QObject* context = nullptr; // on `thread`
    QAudioSource* source = nullptr;
    QIODevice* io = nullptr;
    std::vector<uint8_t> buffer;
    size_t filled = 0;
};

TDeviceCapture::TDeviceCapture() = default;

TDeviceCapture::~TDeviceCapture() {
    Stop();
}

bool TDeviceCapture::Start() {
    Stop();
    if (!Startable()) {
        return false;
    }
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (m_device >= 0) {
        if (m_device >= inputs.size()) {
            return false;
        }
        device = inputs.at(m_device);
    }
    QAudioFormat format;
    if (!QtFormatFor(device, m_format, format)) {
        return false;
    }
    auto worker = std::make_unique<TWorker>();
    worker->buffer.resize(m_bufferBytes);
    // The context has no parent and is moved to the thread. Connecting finished to deleteLater
    // ends it on that thread.
    worker->context = new QObject;
    worker->context->moveToThread(&worker->thread);
    QObject::connect(&worker->thread, &QThread::finished, worker->context, &QObject::deleteLater);
    worker->thread.start();
    bool started = false;
    TWorker* w = worker.get();
    // The blocking call waits until the lambda has run on the worker thread, which keeps the
    // reference to `started` valid.
    QMetaObject::invokeMethod(
        w->context,
        [this, w, device, format, &started] {
            // The source is parented to the context, so it lives on the worker thread.
            w->source = new QAudioSource(device, format, w->context);
            w->io = w->source->start();
            if (w->io == nullptr) {
                return;
            }
            // Reads go no further than the room left in the buffer. With a 4000-byte buffer and
            // 1500-byte arrivals, the third read takes 1000 bytes, delivers the buffer, and the
            // next 500 start a fresh one.
            QObject::connect(w->io, &QIODevice::readyRead, w->context, [this, w] {
                while (true) {
                    const qint64 n =
                        w->io->read(reinterpret_cast<char*>(w->buffer.data()) + w->filled,
                                    static_cast<qint64>(w->buffer.size() - w->filled));
                    if (n <= 0) {
                        return;
                    }
                    w->filled += static_cast<size_t>(n);
                    if (w->filled == w->buffer.size()) {
                        Deliver(w->buffer.data());
                        w->filled = 0;
                    }
                }
            });
            started = true;
        },
        Qt::BlockingQueuedConnection);
    // The worker is stored even on failure, so Stop can end its thread.
    m_worker = std::move(worker);
    if (!started) {
        Stop();
        return false;
    }
    return true;
}

void TDeviceCapture::Stop() {
    if (!m_worker) {
        return;
    }
    TWorker* w = m_worker.get();
    // Runs after any buffer still being handed out: no callback comes after this returns.
    QMetaObject::invokeMethod(
        w->context,
        [w] {
            // The source is stopped and deleted on the thread that created it.
            if (w->source != nullptr) {
                w->source->stop();
                delete w->source;
                w->source = nullptr;
                w->io = nullptr;
            }
        },
        Qt::BlockingQueuedConnection);
    // quit and wait end the thread's event loop before the worker and its buffer are freed.
    w->thread.quit();
    w->thread.wait();
    m_worker.reset();
    m_level.store(0);
}

} // namespace quvenda
