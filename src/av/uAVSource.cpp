/*
 * Turns microphone buffers and camera frames into packets for the form's two events. Audio comes
 * from the engine's capture thread through AudioCaptureCallback into HandleCaptureBuffer, which
 * codes each buffer with the converter chosen by type and prefixes an audio head. Video is pulled
 * by a TCatchVideoFrameThread that calls CatchFrame each period, encodes with TVEnCode and
 * prefixes a video head. The on flags are atomics written on the user-interface thread: each start
 * sets its flag before capture begins, and each stop clears it before stopping, so the capture
 * side drops its work once a stop has begun.
 */
#include "av/uAVSource.h"

#include "av/uAVInterface.h"
#include "av/uAVSetting.h"
#include "av/uAudioFormat.h"
#include "common/uLogSink.h"
#include "common/uProgramFolder.h"
#include "ui_uAVSource.h"

#include <QEvent>

#include <algorithm>
#include <cstring>

namespace {

// Given to every encoder Init whatever framesPerSecond is; the frame thread's period comes from
// framesPerSecond instead.
constexpr int kEncoderFrameRate = 10; // the nominal rate the codec is given

// The codec file path is resolved under the program folder; the result may be null, which
// StartAudio checks before any use.
std::unique_ptr<quvenda::TModAudioCodec> MakeConverter(const char* codecFile) {
    const std::string path = ProgramPath(codecFile).string();
    return CreateModObject<quvenda::TModAudioCodec>(quvenda::kAudioCodecClass, path.c_str());
}

} // namespace

TCatchVideoFrameThread::TCatchVideoFrameThread(TAVSource& source, int periodMs)
    : m_source(source)
    , m_periodMs(periodMs) {
}

// A second Terminate only sets the flag again, since a joined thread is no longer joinable.
TCatchVideoFrameThread::~TCatchVideoFrameThread() {
    Terminate();
}

void TCatchVideoFrameThread::Start() {
    m_thread = std::thread([this] { Execute(); });
}

void TCatchVideoFrameThread::Terminate() {
    {
        // Set under the lock so the wait's predicate cannot miss it between its check and its
        // sleep.
        std::lock_guard guard(m_lock);
        m_terminated = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void TCatchVideoFrameThread::Execute() {
    while (true) {
        // Checked each round, so the thread ends on its own once video is off or the event is
        // empty, without waiting for Terminate.
        if (!m_source.VideoOn() || !m_source.HasVideoEvent()) {
            return;
        }
        m_source.CatchFrame();
        std::unique_lock lock(m_lock);
        // wait_for returns true only when terminated, which ends the loop; on a timeout it returns
        // false and the next frame is caught. For example, a period of 66 ms gives about 15 looks
        // a second, less the time CatchFrame takes.
        if (m_wake.wait_for(lock, std::chrono::milliseconds(m_periodMs),
                            [this] { return m_terminated; })) {
            return;
        }
    }
}

// userData is the form pointer that StartAudio hands to SetCallback.
void AudioCaptureCallback(void* userData, const uint8_t* data, uint32_t length) {
    static_cast<TAVSource*>(userData)->HandleCaptureBuffer(data, length);
}

TAVSource::TAVSource(QWidget* parent, ITickClock& clock)
    : QWidget(parent, Qt::FramelessWindowHint)
    , m_ui(std::make_unique<Ui::TAVSource>())
    , m_clock(clock)
    , m_audioPacket(kAudioHeadBytes + kMaxAudioPayload)
    , m_videoPacket(kVideoHeadBytes + kMaxVideoPayload) {
    m_ui->setupUi(this);
    // Every resize of pnlCap docks the capture window again through eventFilter.
    m_ui->pnlCap->installEventFilter(this);
    m_audioCapture = CreateModObject<quvenda::TModAudioCapture>(quvenda::kAudioCaptureClass);
    m_brevConverter = MakeConverter("AVFile\\av2.oskel");
    m_vorbisConverter = MakeConverter("AVFile\\av3.oskel");
    m_videoCapture = CreateModObject<quvenda::TModVideoCapture>(quvenda::kVideoCaptureClass);
}

TAVSource::~TAVSource() {
    // The filter goes first, so resizes during teardown no longer dock a window that is being
    // released.
    m_ui->pnlCap->removeEventFilter(this);
    StopAudio();
    StopVideo(true);
    m_audioCapture.reset();
    m_brevConverter.reset();
    m_vorbisConverter.reset();
    if (m_videoCapture) {
        // Taken out of pnlCap before the capture object goes, so Qt's deletion of pnlCap's
        // children does not delete this window.
        if (QWidget* w = m_videoCapture->Window()) {
            w->hide();
            w->setParent(nullptr);
        }
        m_videoCapture.reset();
    }
    m_encoder.reset();
}

QWidget* TAVSource::pnlCap() const {
    return m_ui->pnlCap;
}

QWidget* TAVSource::VideoWindow() const {
    return m_videoCapture ? m_videoCapture->Window() : nullptr;
}

void TAVSource::SetOnAudioPacket(TPacketEvent event) {
    // Ignored while audio runs, so the capture thread never sees the function replaced during a
    // call.
    if (!AudioOn()) {
        m_onAudioPacket = std::move(event);
    }
}

void TAVSource::SetOnVideoPacket(TPacketEvent event) {
    if (!VideoOn()) {
        m_onVideoPacket = std::move(event);
    }
}

quvenda::TModAudioCodec* TAVSource::ConverterOf(int audioType) const {
    return IsBrevType(audioType) ? m_brevConverter.get() : m_vorbisConverter.get();
}

bool TAVSource::StartAudio(int audioType, int device) {
    // All three engine objects must exist, since the type decides which converter is used.
    if (!m_audioCapture || !m_brevConverter || !m_vorbisConverter) {
        return false;
    }
    // Any running capture is stopped first, so a restart with another type or device is set up
    // from idle.
    StopAudio();
    m_audioType = audioType;
    const auto info = AudioTypeInfo(audioType);
    if (!info) {
        return false;
    }
    quvenda::TModAudioCodec* converter = ConverterOf(audioType);
    m_audioCapture->SetFormat(info->capture);
    m_audioCapture->SetBufferSize(info->captureBufferBytes);
    converter->SetDestination(info->coded);
    converter->SetSource(info->capture);
    // For example, type 1 captures 16-bit 8000 Hz audio in 5120-byte buffers, which gives a delay
    // of 80 ms.
    m_captureDelayMs = ::CaptureDelayMs(info->capture, info->captureBufferBytes);
    TAudioPacketHead head;
    head.audioType = static_cast<uint8_t>(audioType);
    // Only the type is known here; HandleCaptureBuffer writes the whole head again for each
    // packet.
    WriteAudioHead(m_audioPacket.data(), head);
    m_audioCapture->SetDevice(device);
    m_audioCapture->SetCallback(&AudioCaptureCallback, this);
    if (converter->Open()) {
        // On before the engine starts, so that its first buffer is not lost.
        m_audioOn = true;
        if (m_audioCapture->Start()) {
            return true;
        }
    }
    // Undoes a partial start: clears the flag and closes both converters.
    StopAudio();
    return false;
}

void TAVSource::StopAudio() {
    // Cleared first, so a buffer that arrives before Stop returns is dropped in
    // HandleCaptureBuffer. Exceptions from the engine calls are swallowed, so the destructor and
    // later starts carry on.
    m_audioOn = false;
    try {
        if (m_audioCapture) {
            m_audioCapture->Stop(); // returns once the callback has returned
        }
        if (m_brevConverter) {
            m_brevConverter->Close();
        }
        if (m_vorbisConverter) {
            m_vorbisConverter->Close();
        }
    } catch (...) {
    }
}

void TAVSource::HandleCaptureBuffer(const uint8_t* data, uint32_t length) {
    if (!AudioOn() || !m_onAudioPacket) {
        return;
    }
    // The packet is dated at the start of its buffer: for example, Now 10000 with an 80 ms buffer
    // gives 9920.
    const uint32_t captureTime = m_clock.Now() - m_captureDelayMs;
    quvenda::TModAudioCodec* converter = ConverterOf(m_audioType);
    // A failed conversion drops the buffer without a log entry.
    if (!converter->Convert(data, length)) {
        return;
    }
    const uint32_t size = converter->GetOutputSize();
    // The packet buffer has room for only kMaxAudioPayload after the head.
    if (size > kMaxAudioPayload) {
        ZLog("audio capture: coded buffer too long for a packet, dropped");
        return;
    }
    TAudioPacketHead head;
    head.audioType = static_cast<uint8_t>(m_audioType);
    head.captureTime = captureTime;
    head.length = static_cast<uint16_t>(size);
    WriteAudioHead(m_audioPacket.data(), head);
    std::memcpy(m_audioPacket.data() + kAudioHeadBytes, converter->GetOutput(), size);
    m_onAudioPacket(m_audioPacket.data(), size + static_cast<uint32_t>(kAudioHeadBytes));
}

bool TAVSource::StartVideo(int sizeType, int bitRate, int framesPerSecond, int, int deviceIndex) {
    // Without settings there are no devices, so every index fails.
    const int devices = m_settings ? m_settings->VideoDeviceCount() : 0;
    if (!m_videoCapture || deviceIndex < 0 || deviceIndex >= devices) {
        return false;
    }
    const std::string name = m_settings->VideoDeviceName(deviceIndex);
    // The device is closed only when another one is chosen; the same device is only stopped and
    // started again.
    StopVideo(name != m_videoCapture->GetDeviceName());
    m_lastFrameCounter = 0;
    m_videoSequence = 1;
    DockVideoWindow();
    // An unknown size type captures at index 1, which is 176 × 144, while m_videoSizeType keeps
    // the type as passed.
    const int sizeIndex = VideoSizeOf(sizeType) ? sizeType - 1 : 1;
    m_videoCapture->SetSizeIndex(sizeIndex);
    m_videoSizeType = static_cast<uint8_t>(sizeType);
    m_videoCapture->SetDevice(name);
    m_encodeBuffer.assign(kEncodeBufferBytes, 0);
    const TVideoSize size = VideoSizeTable[static_cast<size_t>(sizeIndex)];
    m_encoder = std::make_unique<TVEnCode>();
    // If either the encoder or the capture fails, the encoder is dropped and video stays off.
    if (!m_encoder->Init(size.width, size.height, bitRate, kEncoderFrameRate) ||
        !m_videoCapture->Start()) {
        m_encoder.reset();
        return false;
    }
    // A zero or negative rate becomes 1. For example, 15 gives a period of 66 ms and 0 gives 1000
    // ms.
    const int fps = std::max(1, framesPerSecond);
    // On before the thread starts: the thread ends at once when video is off.
    m_videoOn = true;
    m_frameThread = std::make_unique<TCatchVideoFrameThread>(*this, 1000 / fps);
    m_frameThread->Start();
    if (QWidget* w = m_videoCapture->Window()) {
        w->show();
    }
    return true;
}

void TAVSource::StopVideo(bool closeDevice) {
    m_videoOn = false;
    try {
        // The flag was cleared first, and this reset joins the thread before the capture stops, so
        // CatchFrame never reads a stopped device or a released encoder.
        m_frameThread.reset(); // ends the thread and waits for it
        if (m_videoCapture) {
            m_videoCapture->Stop();
            if (closeDevice) {
                m_videoCapture->CloseDevice();
            }
            if (QWidget* w = m_videoCapture->Window()) {
                w->hide();
            }
        }
        m_encoder.reset();
    } catch (...) {
    }
}

void TAVSource::CatchFrame() {
    const quvenda::TVideoFrame frame = m_videoCapture->GetFrame();
    // Counter 0 and a repeat of the last counter are skipped, so each frame is encoded at most
    // once however fast the thread polls.
    if (frame.counter == 0 || frame.counter == m_lastFrameCounter || !m_encoder) {
        return;
    }
    m_lastFrameCounter = frame.counter;
    const int coded =
        m_encoder->Encode(frame.data, static_cast<int>(frame.length), m_encodeBuffer.data(),
                          static_cast<int>(m_encodeBuffer.size()));
    // A zero or negative result drops the frame before a sequence number is used.
    if (coded <= 0) {
        return;
    }
    TVideoPacketHead head;
    head.sizeType = m_videoSizeType;
    head.sequence = m_videoSequence++;
    // The tick is taken when the frame is encoded, not when it is captured.
    head.tick = m_clock.Now();
    if (static_cast<size_t>(coded) > kMaxVideoPayload) {
        // Dropped here; its number stays unused, so the receiver sees the gap.
        ZLog("video capture: coded frame too long for a packet, dropped");
        return;
    }
    head.length = static_cast<uint16_t>(coded);
    WriteVideoHead(m_videoPacket.data(), head);
    std::memcpy(m_videoPacket.data() + kVideoHeadBytes, m_encodeBuffer.data(),
                static_cast<size_t>(coded));
    // m_onVideoPacket is non-empty here: the thread runs only while HasVideoEvent holds, and the
    // event cannot change while video is on.
    m_onVideoPacket(m_videoPacket.data(), static_cast<uint32_t>(coded + kVideoHeadBytes));
}

int TAVSource::GetAudioLevel() const {
    return m_audioCapture ? m_audioCapture->GetLevel() : 0;
}

void TAVSource::DockVideoWindow() {
    QWidget* w = VideoWindow();
    if (w == nullptr) {
        return;
    }
    // Reparented only when needed; the geometry is set every time, so the window follows pnlCap's
    // size.
    if (w->parentWidget() != m_ui->pnlCap) {
        w->setParent(m_ui->pnlCap);
    }
    w->setGeometry(0, 0, m_ui->pnlCap->width(), m_ui->pnlCap->height());
    w->show();
    w->raise();
}

bool TAVSource::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->pnlCap && event->type() == QEvent::Resize) {
        DockVideoWindow();
    }
    // The base result is returned, so the resize still reaches pnlCap.
    return QWidget::eventFilter(watched, event);
}
