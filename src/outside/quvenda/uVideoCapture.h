#pragma once

#include "outside/quvenda/Quvenda.h"
#include "outside/quvenda/uFrameExchange.h"

#include <QPointer>
#include <QWidget>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class QImage;
class QTimer;

namespace quvenda {

// The capture window: shows the newest frame, stretched to the window.
class TCaptureWindow final : public QWidget {
public:
    explicit TCaptureWindow(const TFrameExchange& frames);

protected:
    void paintEvent(QPaintEvent* event) override;
    // The poll runs only while the window is shown: a hidden one costs no wake-ups.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Poll();

    const TFrameExchange& m_frames;
    QTimer* m_timer;
    uint32_t m_shown = 0;
    std::vector<uint8_t> m_copy;
};

// The video capture object: the test camera (frames made on a thread of its own) or a camera
// through Qt Multimedia (frames converted on the user-interface thread).
class TEngineVideoCapture final : public TModVideoCapture {
public:
    static constexpr int kTestCameraFps = 20;

    TEngineVideoCapture();
    ~TEngineVideoCapture() override;

    QWidget* Window() override { return m_window; }
    void SetSizeIndex(int index) override;
    void SetDevice(const std::string& name) override;
    void CloseDevice() override;
    bool Start() override;
    void Stop() override;
    std::string GetDeviceName() override { return m_deviceName; }
    int GetSizeIndex() override { return m_sizeIndex; }
    TVideoFrame GetFrame() override { return m_frames.Take(); }

private:
    struct TCamera;
    void RunTestCamera();
    bool StartCamera(int width, int height);
    // A camera picture as a DIB frame of the current size (user-interface thread).
    void StoreCameraFrame(const QImage& picture, int width, int height);

    TFrameExchange m_frames;
    QPointer<TCaptureWindow> m_window; // the client may re-parent it; its parent may free it
    int m_sizeIndex = 1;
    std::string m_deviceName;
    bool m_running = false;

    std::thread m_testThread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;

    std::unique_ptr<TCamera> m_camera;
};

// Width and height of a size index (0..4), 176 × 144 for any other.
void SizeOfIndex(int index, int& width, int& height);

} // namespace quvenda
