/*
 * Fills a TFrameExchange with bottom-up BGR frames at one of five sizes, either painted by a test
 * thread or taken from a Qt camera through a QVideoSink and scaled. TCaptureWindow polls the
 * exchange every 40 ms while shown and paints the newest frame. The capture object owns the
 * window, and each Start stops the previous run and resets the exchange to the chosen size before
 * producing frames.
 */
#include "outside/quvenda/uVideoCapture.h"

#include "outside/quvenda/uEngineSettings.h"
#include "outside/quvenda/uTestPattern.h"

#include <QCamera>
#include <QCameraDevice>
#include <QImage>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPainter>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <chrono>

namespace quvenda {

namespace {

// About 25 polls per second.
constexpr int kWindowPollMs = 40;

struct TSize {
    int width;
    int height;
};
// Index 0–4; any other index falls back to 176x144.
constexpr TSize kSizes[] = {{160, 120}, {176, 144}, {320, 240}, {352, 288}, {640, 480}};

} // namespace

void SizeOfIndex(int index, int& width, int& height) {
    const TSize s = index >= 0 && index < 5 ? kSizes[index] : kSizes[1];
    width = s.width;
    height = s.height;
}

// The window holds a reference to the exchange, which must outlive it.
TCaptureWindow::TCaptureWindow(const TFrameExchange& frames)
    : m_frames(frames)
    , m_timer(new QTimer(this)) {
    // paintEvent fills the whole rectangle, so no background is drawn first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_timer->setInterval(kWindowPollMs);
    connect(m_timer, &QTimer::timeout, this, [this] { Poll(); });
}

// The timer runs only while the window is shown; polling at once shows the current frame without
// waiting 40 ms.
void TCaptureWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_timer->start();
    Poll();
}

void TCaptureWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer->stop();
}

void TCaptureWindow::Poll() {
    if (!isVisible()) {
        return;
    }
    std::vector<uint8_t> copy;
    const uint32_t counter = m_frames.CopyNewest(copy);
    // After a Reset the counter returns to 0, so a window that showed frames takes the empty copy
    // and paints black.
    if (counter != m_shown) {
        m_shown = counter;
        m_copy = std::move(copy);
        update();
    }
}

void TCaptureWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int width = m_frames.Width();
    const int height = m_frames.Height();
    // The copy may have the old size after a new size is set but before its first frame; black is
    // shown until the sizes match.
    if (m_copy.size() != static_cast<size_t>(width) * height * 3 || m_copy.empty()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // DIB rows run bottom up in BGR order.
    const QImage dib(m_copy.data(), width, height, width * 3, QImage::Format_BGR888);
    // The QImage wraps m_copy without copying it. It is flipped upright and scaled to the widget.
    painter.drawImage(rect(), dib.mirrored(false, true));
}

// The session joins the camera to the sink; name lets a later Start reuse it.
struct TEngineVideoCapture::TCamera {
    std::string name;
    QCamera camera;
    QMediaCaptureSession session;
    QVideoSink sink;

    explicit TCamera(const QCameraDevice& device)
        : camera(device) {
        session.setCamera(&camera);
        session.setVideoSink(&sink);
    }
};

TEngineVideoCapture::TEngineVideoCapture()
    : m_window(new TCaptureWindow(m_frames)) {
    m_window->resize(176, 144);
}

TEngineVideoCapture::~TEngineVideoCapture() {
    CloseDevice();
    // The window is deleted only after the device is closed.
    delete m_window.data();
}

void TEngineVideoCapture::SetSizeIndex(int index) {
    // Out-of-range indexes become 1, that is 176x144.
    m_sizeIndex = index >= 0 && index < 5 ? index : 1;
}

void TEngineVideoCapture::SetDevice(const std::string& name) {
    // Only a different name closes the device; CloseDevice clears the name, and the new one is set
    // after it.
    if (name != m_deviceName) {
        CloseDevice();
        m_deviceName = name;
    }
}

void TEngineVideoCapture::CloseDevice() {
    Stop();
    m_camera.reset();
    m_deviceName.clear();
}

bool TEngineVideoCapture::Start() {
    Stop();
    int width = 0;
    int height = 0;
    SizeOfIndex(m_sizeIndex, width, height);
    // The reset comes before the name check, so even a failed Start clears the old frames.
    m_frames.Reset(width, height);
    if (m_deviceName.empty()) {
        return false;
    }
    if (TestSourceOn()) {
        // Only the exact test-camera name starts under the test source.
        if (m_deviceName != kTestCameraName) {
            return false;
        }
        m_stop = false;
        m_testThread = std::thread([this] { RunTestCamera(); });
        m_running = true;
        return true;
    }
    m_running = StartCamera(width, height);
    return m_running;
}

// The same stop pattern as the tone capture. Disconnecting the sink stops frames being stored; the
// camera object is kept for reuse.
void TEngineVideoCapture::Stop() {
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_testThread.joinable()) {
        m_testThread.join();
    }
    if (m_camera) {
        QObject::disconnect(&m_camera->sink, nullptr, nullptr, nullptr);
        m_camera->camera.stop();
    }
    m_running = false;
}

void TEngineVideoCapture::RunTestCamera() {
    using Clock = std::chrono::steady_clock;
    // Integer milliseconds, so 30 fps would give 33 ms.
    const auto period = std::chrono::milliseconds(1000 / kTestCameraFps);
    const int width = m_frames.Width();
    const int height = m_frames.Height();
    uint32_t number = 0;
    // The first frame is painted at once, and numbering starts at 1.
    auto due = Clock::now();
    while (true) {
        // Width and height are read once; Reset happens only in Start, after this thread has been
        // joined.
        uint8_t* frame = m_frames.BeginWrite();
        PaintTestFrame(frame, width, height, ++number);
        m_frames.Publish();
        due += period;
        std::unique_lock lock(m_lock);
        if (m_wake.wait_until(lock, due, [this] { return m_stop; })) {
            return;
        }
    }
}

void TEngineVideoCapture::StoreCameraFrame(const QImage& picture, int width, int height) {
    if (picture.isNull()) {
        return;
    }
    // The picture is stretched to the exact size and converted to three bytes per pixel.
    const QImage scaled =
        picture.scaled(width, height, Qt::IgnoreAspectRatio).convertToFormat(QImage::Format_BGR888);
    uint8_t* frame = m_frames.BeginWrite();
    // Rows are copied one at a time because scan lines may be padded, and in reverse for bottom-up
    // order.
    for (int row = 0; row < height; ++row) {
        std::copy_n(scaled.constScanLine(row), width * 3,
                    frame + static_cast<size_t>(height - 1 - row) * width * 3);
    }
    m_frames.Publish();
}

bool TEngineVideoCapture::StartCamera(int width, int height) {
    // An existing camera is reused when its name matches. Otherwise the first input with that
    // description is used.
    if (!m_camera || m_camera->name != m_deviceName) {
        m_camera.reset();
        for (const QCameraDevice& device : QMediaDevices::videoInputs()) {
            if (device.description().toStdString() == m_deviceName) {
                m_camera = std::make_unique<TCamera>(device);
                m_camera->name = m_deviceName;
                break;
            }
        }
    }
    if (!m_camera) {
        return false;
    }
    // Frames reach this thread queued; one posted before a stop or a new size is dropped.
    QObject::connect(&m_camera->sink, &QVideoSink::videoFrameChanged, &m_camera->sink,
                     [this, width, height](const QVideoFrame& videoFrame) {
                         // Frames from a stopped run or for an earlier size are dropped.
                         if (!m_running || m_frames.Width() != width ||
                             m_frames.Height() != height) {
                             return;
                         }
                         StoreCameraFrame(videoFrame.toImage(), width, height);
                     });
    m_camera->camera.start();
    // Start reports failure when the camera is not available after start.
    return m_camera->camera.isAvailable();
}

} // namespace quvenda
