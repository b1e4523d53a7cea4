#pragma once

#include "av/uMediaPanel.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class IDTClient;
class ITickClock;
class ITimer;
class TAVSource;
class TfrmZoomForm;

namespace Ui {
class TSendForm;
}

// What the room fills before it connects the send panel.
struct TSendParam {
    uint32_t channelValue = 0; // copied by the room from its own mic channel
    QString userName;          // shown on the panel
    uint32_t relayIp = 0;      // network order
    uint16_t relayPort = 0;
    int32_t rttMs = 0; // from CallGetRTT (5 for a one-to-one mic)
    int32_t streamId = 0;
    uint32_t key = 0;
    int32_t slot = -1;     // -1: none
    uint8_t audioType = 0; // 1 to 6
    int32_t fixedValue = 10;
    int32_t audioDevice = 0;
    uint8_t videoSizeType = 0; // 1 to 5
    int32_t bitRate = 0;       // bit/s
    int32_t framesPerSecond = 0;
    int32_t fourthVideoValue = 0; // carried, not used by the capture
    int32_t videoDevice = 0;
    uint8_t videoOn = 0;    // start video at connect
    uint8_t audioOn = 0;    // start audio at connect
    uint32_t micTimeMs = 0; // 0: no countdown
    uint8_t micKind = 0;    // 1 public slot; above 1 the panel floats and can be dragged
};

// What SetVideoParams takes.
struct TVideoParams {
    uint8_t sizeType = 0;
    int32_t bitRate = 0;
    int32_t framesPerSecond = 0;
    int32_t fourthValue = 0;
    int32_t deviceIndex = 0;
};

// The room's panel for the own mic: shows the own camera picture, name, head and level pictures,
// a meter and the mic countdown, and sends every packet of the capture form through one
// transport sender. One panel and one capture form for the process; the capture form moves
// between this panel and the zoom window.
//
// Threads: SendAudioPacket runs on the engine's capture thread and SendVideoPacket on the frame
// thread; they read the connected flag, the mute flag and the sender handle (atomics) and call
// the transport from there. SendConnectCallback runs on the transport's receive thread and only
// writes the connected flag. Everything else runs on the user-interface thread.
class TSendForm final : public QWidget {
    Q_OBJECT

public:
    static constexpr uint32_t kTimerMs = 20;
    using TLevelEvent = std::function<void(TSendForm& sender, int meterWidth, const QString& tick)>;

    explicit TSendForm(QWidget* parent = nullptr, const TMediaPanelEnv& env = {});
    // FormDestroy: the capture form goes first, then the sender.
    ~TSendForm() override;

    // The send record; the room fills it before Connect.
    TSendParam& SendParam() { return m_param; }
    const TSendParam& SendParam() const { return m_param; }
    uint8_t ConnectFlag = 0; // the network-kind byte, the flag of SenderConnect

    // The target of WM_ROOM_MIC_REQUEST.
    void SetRoomWindow(QWidget* window) { m_roomWindow = window; }
    // The own user's pictures come from here; may be null.
    void SetUsers(const IPanelUsers* users) { m_users = users; }
    // OnLevel is called by the timer only while a preview bitmap is set as well.
    void SetOnLevel(TLevelEvent event) { m_onLevel = std::move(event); }
    void SetPreviewBitmap(QImage* preview) { m_preview = preview; }

    void Connect();
    void Disconnect();
    void SetVideoParams(const TVideoParams& params);
    void SetAudioDevice(int device);
    uint32_t GetMicTime() const { return m_param.micTimeMs; }
    void SetMicTime(uint32_t ms) { m_param.micTimeMs = ms; }
    void ShowZoomed();
    // The zoom window shows the preview of ShowZoomed.
    [[nodiscard]] bool ZoomShown() const;
    // Closes the zoom window as its own close does; nothing when it is not shown.
    void CloseZoomed();
    // Another window shows the own camera (the room's one-to-one video): the capture form moves
    // into `host`, filling it, with whatever it is capturing, until ReturnSource takes it back.
    void LendSource(QWidget* host);
    void ReturnSource();
    void SetMicMuted(bool on) { m_micMuted = on; }
    bool MicMuted() const { return m_micMuted.load(); }

    // The capture form's events.
    void SendAudioPacket(const uint8_t* packet, uint32_t length);
    void SendVideoPacket(const uint8_t* packet, uint32_t length);

    // The published handlers.
    void TimerUpdateTimer();
    void pbAudioClick();
    void pbVideoClick();
    void bttnCloseClick();
    void ZoomFormClosed();

    bool IsOpen() const { return m_open; }
    bool Connected() const { return m_connected.load(); }
    uint32_t SenderHandle() const { return m_handle.load(); }
    uint32_t UserData() const { return m_userData; }
    int ZoomIndex() const { return m_zoomIndex; }
    int MeterFullWidth() const { return m_meterFull; }
    TAVSource& Source() { return *m_source; }
    TfrmZoomForm& ZoomForm() { return *m_zoomForm; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend int32_t SendConnectCallback(uint32_t, uint32_t, uint32_t);

    TVideoFrameControls FrameControls() const;
    void LayOut();
    void PlaceSource();
    void SetMeterWidth(int width);
    bool StartAudio();
    bool StartVideo();
    // Either capture thread: the packet to the sender while connected.
    void Send(const uint8_t* packet, uint32_t length);

    std::unique_ptr<Ui::TSendForm> m_ui;
    IDTClient& m_dt;
    ITickClock& m_clock;
    std::unique_ptr<ITimer> m_timer;
    std::unique_ptr<TAVSource> m_source;
    std::unique_ptr<TfrmZoomForm> m_zoomForm;
    const uint32_t m_userData;

    TSendParam m_param;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_micMuted{false};
    std::atomic<uint32_t> m_handle{0};
    std::atomic<uint32_t> m_sendErrors{0};
    uint32_t m_micStartTick = 0;
    int m_zoomIndex = 1;
    bool m_open = false;
    int m_meterFull = 0;

    QPointer<QWidget> m_roomWindow;
    const IPanelUsers* m_users = nullptr;
    TLevelEvent m_onLevel;
    QImage* m_preview = nullptr;
};

// The senders' connect callback (TDTConnectCallback): the user data is a panel's index; ok is
// stored as its connected flag when the sender is still the panel's. Returns 0.
int32_t SendConnectCallback(uint32_t sender, uint32_t ok, uint32_t userData);
