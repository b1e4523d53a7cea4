#pragma once

#include "av/uMediaPanel.h"
#include "av/uRecvCore.h"

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

class ITickClock;
class ITimer;

namespace Ui {
class TRecvForm;
}

// The receive window of one mic of a room: one per public slot, docked in the room window's
// pnlAV, and one per granted private mic, floating over the room window. Receives one stream
// through its TRecvCore, plays its audio, draws its video and shows the holder's name, level
// picture, meter and mic countdown. Unlike the live-mic panel its media toggles switch the
// stream at the relay and keep the receiver connected, and its waiting label goes after 15 s
// without a picture. User-interface thread.
class TRecvForm final : public QWidget {
    Q_OBJECT

public:
    static constexpr uint32_t kTimerMs = 50;
    // Timer ticks without a painted frame before the window falls back to its background.
    static constexpr int kIdleTicks = 300;
    static constexpr int kClientWidth = 178;
    static constexpr int kClientHeight = 188;

    using TLevelEvent = std::function<void(TRecvForm& sender, int meterWidth, const QString& tick)>;
    using TUserEvent = std::function<void(uint32_t userId, const QPoint& globalPos)>;

    // `users` gives the holders' levels (the room's user table); may be null.
    explicit TRecvForm(QWidget* parent = nullptr, const TMediaPanelEnv& env = {},
                       const IPanelUsers* users = nullptr);
    // Closes.
    ~TRecvForm() override;

    TRecvParam& RecvParam() { return m_core.RecvParam; }
    const TRecvParam& RecvParam() const { return m_core.RecvParam; }
    uint8_t& ConnectFlag() { return m_core.ConnectFlag; }
    // The target of the window's messages and its parent while floating.
    void SetRoomWindow(QWidget* window) { m_roomWindow = window; }
    // Its parent while docked (pnlAV).
    void SetHostWindow(QWidget* window) { m_hostWindow = window; }
    // Set by the room: true for the slot windows it docks.
    void SetDockable(bool on) { m_dockable = on; }

    // Each timer tick while set: the meter's width and the countdown's text.
    TLevelEvent OnLevel;
    // btnGift: the room's quick gift popup for the holder at the mouse; unset: nothing.
    TUserEvent OnGift;
    // btnPopu: the room's left-pane menu for the holder at the mouse; unset: nothing.
    TUserEvent OnPopup;
    // While both are set, frames go only into `bitmap` (at their own size) and `onFrame` is
    // called; null and empty: the window draws them itself.
    void SetPreview(QImage* bitmap, std::function<void(TRecvForm& sender)> onFrame);

    // A new holder is shown and received; no name closes. The current holder again: nothing.
    // The holder's level comes from the room's user table.
    void SetUser(int64_t userId, const QString& name, uint32_t micTimeMs);
    void Open();
    void Close();
    // 0 docks (a window without a slot floats at step 1 instead), 1 to 3 float and enlarge.
    void SetZoom(int step);
    void SetMute(bool on) { m_core.SetMute(on); }
    // A manager gave the holder more mic time.
    void AddMicTime(int32_t ms);

    // Connect and disconnect log a failed export and go on; a failed free keeps the receiver.
    void ConnectReceiver();
    void DisconnectReceiver();
    void ResetPlayback() { m_core.ResetPlayback(); }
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
    void btnGiftClick();
    void btnPopuClick();

    TRecvCore& Core() { return m_core; }
    bool IsOpen() const { return m_open; }
    bool Idle() const { return m_idle; }
    bool Dockable() const { return m_dockable; }
    int ZoomStep() const { return m_zoomStep; }
    int64_t UserId() const { return m_userId; }
    const QString& UserName() const { return m_name; }
    uint32_t MicTime() const { return m_micTimeMs; }
    bool AudioOn() const;
    bool VideoOn() const;
    int MeterFullWidth() const { return m_meterFull; }
    const QImage& FrameBitmap() const;

signals:
    // A frame was drawn into the frame bitmap (not for a preview).
    void FrameShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void LoadPictures();
    void LayOut();
    void SetMeterWidth(int width);
    void SizeVideo(int width, int height);
    void Reparent(QWidget* parent);
    // The relay's audio and video of this stream on or off, as the toggles stand.
    void SendMediaChoice();

    std::unique_ptr<Ui::TRecvForm> m_ui;
    ITickClock& m_clock;
    const IPanelUsers* m_users;
    TRecvCore m_core;
    std::unique_ptr<ITimer> m_timer;

    QPointer<QWidget> m_roomWindow;
    QPointer<QWidget> m_hostWindow;
    QImage* m_preview = nullptr;
    std::function<void(TRecvForm&)> m_onPreviewFrame;
    int64_t m_userId = -1;
    QString m_name;
    uint32_t m_micTimeMs = 0;
    uint32_t m_micStartTick = 0;
    int m_ticks = 0;
    bool m_open = false;
    bool m_idle = true;
    bool m_dockable = false;
    int m_zoomStep = -1;
    int m_meterFull = 0;
};
