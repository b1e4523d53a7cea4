#pragma once

#include "av/uMediaPanel.h"
#include "av/uRecvCore.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <span>

class ITickClock;
class ITimer;

namespace Ui {
class THallRecvForm;
}

// The room's panel for the live mic that the hall can watch ("直播"): receives one stream through
// its TRecvCore, plays its audio, draws its video and shows the holder's name, level picture,
// meter and mic countdown. One instance, created by the room window and floating over it; the
// room fills RecvParam and calls SetUser. User-interface thread.
class THallRecvForm final : public QWidget {
    Q_OBJECT

public:
    static constexpr uint32_t kTimerMs = 50;

    explicit THallRecvForm(QWidget* parent = nullptr, const TMediaPanelEnv& env = {});
    // Closes.
    ~THallRecvForm() override;

    TRecvParam& RecvParam() { return m_core.RecvParam; }
    uint8_t& ConnectFlag() { return m_core.ConnectFlag; }
    // The target of the panel's messages and its parent while floating.
    void SetRoomWindow(QWidget* window) { m_roomWindow = window; }
    // Its parent while docked.
    void SetHostWindow(QWidget* window) { m_hostWindow = window; }
    // Never set for this panel by the room; kept for the zoom rules.
    void SetDockable(bool on) { m_dockable = on; }

    // A new holder is shown and received; no name closes. The current holder again: nothing.
    void SetUser(int64_t holderKey, const QString& name, uint32_t micTimeMs, int level);
    void Open();
    void Close();
    // 0 docks (a panel without a slot floats at step 1 instead), 1 to 3 float and enlarge.
    void SetZoom(int step);
    void SetMute(bool on) { m_core.SetMute(on); }

    void ConnectReceiver();
    void DisconnectReceiver();
    void ResetPlayback();
    void HandlePacket(std::span<const uint8_t> block) { m_core.HandlePacket(block); }
    void OnVideoFrame(const uint8_t* frame, uint32_t size, const TBitmapInfoHeader& header);

    // The published handlers.
    void TimerUpdateTimer();
    void pbVideoBtnClick();
    void pbAudioBtnClick();
    void bttnZoomClick();
    void bttnZoomOutClick();
    void bttnCloseClick();
    void lblUserNameClick();
    void imgTopDblClick(bool altHeld);

    TRecvCore& Core() { return m_core; }
    bool IsOpen() const { return m_open; }
    bool Idle() const { return m_idle; }
    int ZoomStep() const { return m_zoomStep; }
    int64_t HolderKey() const { return m_holderKey; }
    bool AudioOn() const { return m_audioOn; }
    int MeterFullWidth() const { return m_meterFull; }
    const QImage& FrameBitmap() const;

signals:
    // A frame was drawn into the frame bitmap.
    void FrameShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void LoadPictures();
    void LayOut();
    void SetMeterWidth(int width);
    // The panel's own client size and its video box's size.
    void SizeVideo(int width, int height);
    void Reparent(QWidget* parent);

    std::unique_ptr<Ui::THallRecvForm> m_ui;
    ITickClock& m_clock;
    TRecvCore m_core;
    std::unique_ptr<ITimer> m_timer;

    QPointer<QWidget> m_roomWindow;
    QPointer<QWidget> m_hostWindow;
    int64_t m_holderKey = -1;
    QString m_name;
    uint32_t m_micTimeMs = 0;
    uint32_t m_micStartTick = 0;
    bool m_open = false;
    bool m_audioOn = true;
    bool m_idle = true;
    bool m_dockable = false;
    int m_zoomStep = -1;
    int m_sizedStep = -2; // the step the video was last sized for
    int m_meterFull = 0;
};
