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
#include <string_view>

class ITickClock;
class ITimer;
class QLabel;
class QToolButton;
class TToggleBox;
class TVideoBox;

// What the live-mic panel and the room's mic windows share around their TRecvCore: the holder
// and his mic time, the toggles, meter, countdown and waiting label, the zoom buttons and the
// title's double-click, the drag while floating, and the messages to the room window. Each
// window lays out its own controls and decides how it docks, floats and switches media.
// User-interface thread.
class TRecvPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr uint32_t kTimerMs = 50;

    // Closes.
    ~TRecvPanel() override;

    TRecvParam& RecvParam() { return m_core.RecvParam; }
    const TRecvParam& RecvParam() const { return m_core.RecvParam; }
    uint8_t& ConnectFlag() { return m_core.ConnectFlag; }
    // The target of the window's messages and its parent while floating.
    void SetRoomWindow(QWidget* window) { m_roomWindow = window; }
    // Its parent while docked.
    void SetHostWindow(QWidget* window) { m_hostWindow = window; }
    void SetDockable(bool on) { m_dockable = on; }

    // 0 docks (a window without a slot floats at step 1 instead), 1 to 3 float and enlarge.
    virtual void SetZoom(int step) = 0;
    void Open();
    void Close();
    void SetMute(bool on) { m_core.SetMute(on); }
    // Connect and disconnect log a failed export and go on; a failed free keeps the receiver.
    void ConnectReceiver();
    void DisconnectReceiver();
    void ResetPlayback() { m_core.ResetPlayback(); }
    void HandlePacket(std::span<const uint8_t> block) { m_core.HandlePacket(block); }

    // The published handlers both windows share.
    void bttnZoomClick();
    void bttnZoomOutClick();
    void lblUserNameClick();
    void imgTopDblClick(bool altHeld);

    TRecvCore& Core() { return m_core; }
    bool IsOpen() const { return m_open; }
    bool Idle() const { return m_idle; }
    bool Dockable() const { return m_dockable; }
    int ZoomStep() const { return m_zoomStep; }
    bool AudioOn() const;
    bool VideoOn() const;
    int MeterFullWidth() const { return m_meterFull; }
    const QImage& FrameBitmap() const;

signals:
    // A frame was drawn into the frame bitmap.
    void FrameShown();

protected:
    // The controls the shared behaviour works on, each from the window's form.
    struct TControls {
        QLabel* userName = nullptr;
        QLabel* group = nullptr;
        QLabel* wait = nullptr;
        QLabel* micTick = nullptr;
        QLabel* meter = nullptr;
        QLabel* meterBack = nullptr;
        QLabel* title = nullptr;
        QLabel* bottomBar = nullptr;
        TVideoBox* video = nullptr;
        TToggleBox* audio = nullptr;
        TToggleBox* videoToggle = nullptr;
        QToolButton* zoom = nullptr;
        QToolButton* zoomOut = nullptr;
        QToolButton* close = nullptr;
    };

    // `where` names the window in the log.
    TRecvPanel(QWidget* parent, const TMediaPanelEnv& env, std::string_view where);
    // After the form is set up: the toggles' pictures, the handlers, the drag by the bars, the
    // meter's full width and the timer.
    void Bind(const TControls& controls);

    // The timer's tick and the players' frames.
    virtual void TimerUpdateTimer() = 0;
    virtual void OnVideoFrame(const uint8_t* frame, uint32_t size,
                              const TBitmapInfoHeader& header) = 0;
    virtual void pbVideoBtnClick() = 0;
    virtual void pbAudioBtnClick() = 0;
    virtual void bttnCloseClick() = 0;

    // A new holder: his name and mic time shown, the meter at 0. False for the holder there is.
    bool TakeHolder(int64_t holder, const QString& name, uint32_t micTimeMs);
    // No holder: closed, meter hidden, the background.
    void DropHolder();
    // The meter (0 while audio is off) and the countdown; the meter's width.
    int UpdateMeterAndCountdown();
    // Draws a decoded frame into the video box at its size; false for a frame it cannot read.
    bool ShowFrame(const uint8_t* frame, uint32_t size, const TBitmapInfoHeader& header);
    void SetMeterWidth(int width);
    void Reparent(QWidget* parent);
    void PostClose();

    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

    TControls m_ctl;
    ITickClock& m_clock;
    TRecvCore m_core;
    std::unique_ptr<ITimer> m_timer;
    const std::string_view m_where;

    QPointer<QWidget> m_roomWindow;
    QPointer<QWidget> m_hostWindow;
    int64_t m_holder = -1;
    QString m_name;
    uint32_t m_micTimeMs = 0;
    uint32_t m_micStartTick = 0;
    bool m_open = false;
    bool m_idle = true;
    bool m_dockable = false;
    int m_zoomStep = -1;
    int m_meterFull = 0;
};
