#pragma once

#include "av/uAVCodec.h"
#include "av/uAVPacket.h"
#include "common/uTickClock.h"
#include "outside/quvenda/Quvenda.h"

#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TAVSetting;
class TAVSource;

namespace Ui {
class TAVSource;
}

// The frame thread of a capture form: while video runs, encodes each new camera frame into a
// video packet, then waits its period.
class TCatchVideoFrameThread {
public:
    TCatchVideoFrameThread(TAVSource& source, int periodMs);
    // Ends the thread and waits for it.
    ~TCatchVideoFrameThread();
    TCatchVideoFrameThread(const TCatchVideoFrameThread&) = delete;
    TCatchVideoFrameThread& operator=(const TCatchVideoFrameThread&) = delete;

    void Start();
    // Asks the thread to end and waits until it has.
    void Terminate();
    int PeriodMs() const { return m_periodMs; }

private:
    void Execute();

    TAVSource& m_source;
    const int m_periodMs;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_terminated = false;
};

// The capture data callback given to the engine: forwards one capture buffer to the form named
// by its user data. Runs on the engine's capture thread.
void AudioCaptureCallback(void* userData, const uint8_t* data, uint32_t length);

// The capture form "本地视频": turns the microphone and the camera into packets and hands them to
// its events; it sends nothing itself. Starts, stops and the events' setting happen on the
// user-interface thread; the events are called on the engine's capture thread (audio) and on the
// frame thread (video), with a packet buffer the next packet overwrites.
class TAVSource : public QWidget {
public:
    using TPacketEvent = std::function<void(const uint8_t* packet, uint32_t length)>;
    static constexpr size_t kEncodeBufferBytes = 304128; // 352 × 288 × 3

    explicit TAVSource(QWidget* parent = nullptr, ITickClock& clock = SystemTickClock());
    ~TAVSource() override;

    // The shared device settings; set by the owner after creation.
    void SetSettings(TAVSetting* settings) { m_settings = settings; }
    // Set while audio and video are stopped.
    void SetOnAudioPacket(TPacketEvent event);
    void SetOnVideoPacket(TPacketEvent event);

    bool StartAudio(int audioType, int device);
    void StopAudio();
    // `unused` is carried for the callers and not used.
    bool StartVideo(int sizeType, int bitRate, int framesPerSecond, int unused, int deviceIndex);
    void StopVideo(bool closeDevice);
    int GetAudioLevel() const;
    // Puts the capture window into pnlCap, filling it, visible and in front.
    void DockVideoWindow();

    bool AudioOn() const { return m_audioOn.load(); }
    bool VideoOn() const { return m_videoOn.load(); }
    uint32_t CaptureDelayMs() const { return m_captureDelayMs; }
    int FramePeriodMs() const { return m_frameThread ? m_frameThread->PeriodMs() : 0; }
    QWidget* pnlCap() const;
    QWidget* VideoWindow() const;

    // The engine's capture thread: one whole capture buffer.
    void HandleCaptureBuffer(const uint8_t* data, uint32_t length);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TCatchVideoFrameThread;
    // The frame thread: one look at the camera.
    void CatchFrame();
    bool HasVideoEvent() const { return static_cast<bool>(m_onVideoPacket); }
    quvenda::TModAudioCodec* ConverterOf(int audioType) const;

    std::unique_ptr<Ui::TAVSource> m_ui;
    ITickClock& m_clock;
    TAVSetting* m_settings = nullptr;

    std::unique_ptr<quvenda::TModAudioCapture> m_audioCapture;
    std::unique_ptr<quvenda::TModAudioCodec> m_brevConverter;   // types 1 to 3
    std::unique_ptr<quvenda::TModAudioCodec> m_vorbisConverter; // types 4 to 6
    std::unique_ptr<quvenda::TModVideoCapture> m_videoCapture;

    std::atomic<bool> m_audioOn{false};
    std::atomic<bool> m_videoOn{false};
    int m_audioType = 0;
    uint32_t m_captureDelayMs = 0;
    TPacketEvent m_onAudioPacket;
    TPacketEvent m_onVideoPacket;
    std::vector<uint8_t> m_audioPacket; // head and room for kMaxAudioPayload
    std::vector<uint8_t> m_videoPacket; // head and room for kMaxVideoPayload
    uint8_t m_videoSizeType = 0;

    std::unique_ptr<TCatchVideoFrameThread> m_frameThread;
    std::unique_ptr<TVEnCode> m_encoder;
    std::vector<uint8_t> m_encodeBuffer;
    uint32_t m_lastFrameCounter = 0;
    uint32_t m_videoSequence = 1;
};
