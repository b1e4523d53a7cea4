#pragma once

#include "outside/quvenda/Quvenda.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The audio capture objects: the test microphone and a sound card's input.

namespace quvenda {

// Shared by both: the properties and their checks.
class TCaptureBase : public TModAudioCapture {
public:
    int GetLevel() override { return m_level.load(); }
    void SetDevice(int device) override { m_device = device; }
    void SetFormat(const TWaveFormat& format) override { m_format = format; }
    void SetBufferSize(uint32_t bytes) override { m_bufferBytes = bytes; }
    void SetCallback(TAudioDataCallback callback, void* userData) override {
        m_callback = callback;
        m_userData = userData;
    }

protected:
    // 16-bit PCM, one or two channels, whole frames per buffer, a callback.
    bool Startable() const;
    // Hands one whole buffer to the callback and publishes its level.
    void Deliver(const uint8_t* data);

    int m_device = 0;
    TWaveFormat m_format{};
    uint32_t m_bufferBytes = 0;
    TAudioDataCallback m_callback = nullptr;
    void* m_userData = nullptr;
    std::atomic<int> m_level{0};
};

// A tone on every channel, whole buffers in real time on a thread of its own. Its only device
// is number 0 (or -1, the default device).
class TToneCapture final : public TCaptureBase {
public:
    static constexpr double kToneHz = 1000;
    static constexpr int kToneAmplitude = 10000;

    ~TToneCapture() override;
    bool Start() override;
    void Stop() override;

private:
    void Run();

    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
};

// A sound card's input through Qt Multimedia on an engine thread.
class TDeviceCapture final : public TCaptureBase {
public:
    TDeviceCapture();
    ~TDeviceCapture() override;
    bool Start() override;
    void Stop() override;

private:
    struct TWorker;
    std::unique_ptr<TWorker> m_worker;
};

} // namespace quvenda
