#pragma once

#include "av/uAVSend.h"
#include "av/uMediaPanel.h"
#include "room/uRoomMedia.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class IAudioEndpoints;
class ITimer;
class QAction;
class TFormBigRoom;
class THallRecvForm;
class TOneVideoForm;
class TRecvForm;
class TVisteMixer;
struct TRecvParam;
struct TRoomChannel;
struct TRoomInfo;
struct TRoomMicOrderEntry;

// ---- What the mics decide without widgets ----

// The video quality levels 1 to 9 (size, bit rate, frames; the fourth value is 20).
[[nodiscard]] TVideoParams VideoLevelParams(int level);
// The room's default video: its size and rate indexes and its frame rate (also the fourth).
[[nodiscard]] TVideoParams RoomDefaultVideoParams(const TRoomInfo& info);
// The send panel's name text for mic kinds 2 to 5; empty for any other kind.
[[nodiscard]] QString MicKindCaption(uint8_t kind);
// The send record's audio type from the mode items (music, normal, voice), kind 6 always 1.
[[nodiscard]] uint8_t MicAudioType(uint8_t kind, bool music, bool normal, bool voice);
// Where the k-th private panel (from 1) goes, given where the first goes and a panel's size:
// four to a row.
[[nodiscard]] QPoint PrivatePanelPlace(QPoint first, QSize panel, int k);

// What the room's mics are built on; empty entries take the program's own.
struct TRoomMicsEnv {
    // The transport, clock, timers and device settings of every panel, and the timers of the
    // waits below.
    TMediaPanelEnv panels;
    // The endpoints of the volume sliders' mixer.
    std::function<std::unique_ptr<IAudioEndpoints>()> makeEndpoints;
    // Whether the speaker line is muted.
    std::function<bool()> speakerMuted;
    // The speaker line's and the recording line's mutes set and read; empty: the mixer's.
    std::function<void(bool)> setSpeakerMuted;
    std::function<bool()> captureMuted;
    std::function<void(bool)> setCaptureMuted;
};

// The room window's mics and media: the slot windows of the public mics, the live-mic panel,
// the private-mic windows, the one send panel and the one-to-one video window; the own mic
// (asking, taking and leaving it), the mic order and its holders, the device and quality menus,
// the local preview and the third slot's place when the window is resized. The room window
// calls it through IRoomMedia; it reaches into the window's controls and its connection.
//
// The waits of asking a mic while holding one (500 ms) and of the mic order for users not yet
// in the table (each at most 5 s, then the entry is skipped) are continuations on the timers.
// User-interface thread.
class TRoomMics final : public QObject, public IRoomMedia, public IPanelUsers {
    Q_OBJECT

public:
    static constexpr uint32_t kRequestPauseMs = 500;
    static constexpr uint32_t kUserWaitMs = 5000;
    static constexpr uint32_t kWaitStepMs = 10;

    TRoomMics(TFormBigRoom& window, TRoomMicsEnv env = {});
    ~TRoomMics() override;

    // ---- IRoomMedia ----
    void CreateDevices() override;
    bool SpeakerMuted() override;
    bool AudioPresent() override;
    bool VideoPresent() override;
    void OpenRoomPanels(TVChatClient& connection) override;
    void ReleasePanels() override;
    void SetPanelsMute(bool on) override;
    void RebuildMicOrder() override;
    void SetMicMode(uint8_t mode) override;
    void OpenPrivateMicPanel() override;
    void MicRequest(uint8_t kind) override { RequestMic(kind); }
    void RecvClose(uint32_t user) override { WMRecvClose(user); }
    void AddMicTime(uint32_t target, int32_t ms, bool own) override;
    void VideoChatRequest(std::span<const uint8_t> message) override;
    void VideoChatAnswer(std::span<const uint8_t> message) override;
    void LeaveRoom() override;
    void SetGiftHandler(std::function<void(uint32_t user, const QPoint& at)> handler) override;
    void SetMicMuted(bool on) override;
    void SetSpeakerMuted(bool on) override;
    bool CaptureMuted() override;
    void SetCaptureMuted(bool on) override;

    // ---- IPanelUsers ----
    std::optional<TPanelUser> OwnUser() const override;
    std::optional<TPanelUser> FindUser(uint32_t userId) const override;
    QImage StockHead(int head) const override;

    // ---- The window's mic operations ----
    // 0 leave, 1 the public queue, 2 the live mic, other: the private mic of that kind.
    void RequestMic(uint8_t kind);
    // Places and connects the send panel for the own mic of that kind; true when connected.
    bool TakeMic(uint8_t kind);
    // The room default or the ticked level; untouched fields stay. The device is the chosen one.
    void GetVideoParams(TVideoParams& params) const;
    void VideoQueClick();
    void acPreviewVideoExecute();
    void VideoDeviceClick(QAction* item);
    // The audio device menus' items: the chosen input goes to the send panel.
    void AudioInDeviceClick(QAction* item);
    void AudioOutDeviceClick(QAction* item);
    void RecordLineClick(QAction* item);
    void WMRecvClose(uint32_t user);
    void acHallMicExecute();
    void FormResize();
    void OnVideoChatRequest(std::span<const uint8_t> message);
    void OnVideoChatAnswer(std::span<const uint8_t> message);

    // ---- State ----
    uint8_t MicMode() const { return m_micMode; }
    TSendForm& SendForm() { return *m_send; }
    const std::vector<std::unique_ptr<TRecvForm>>& SlotPanels() const { return m_slots; }
    THallRecvForm* LivePanel() const { return m_live.get(); }
    const std::vector<std::unique_ptr<TRecvForm>>& PrivatePanels() const { return m_privates; }
    // The private panel of that mic owner, -1 when none.
    int FindPrivatePanel(uint32_t user) const override;
    TOneVideoForm* OneVideo() const { return m_oneVideo.get(); }
    int VideoDevice() const { return m_videoDevice; }
    int AudioInDevice() const { return m_audioInDevice; }
    int AudioOutDevice() const { return m_audioOutDevice; }
    // pnlAV's height as the slots lay it out.
    int AVHeight() const { return m_avHeight; }
    // A mic-order rebuild waits for a user.
    bool MicOrderWaiting() const;
    TVisteMixer* Mixer() const { return m_mixer.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TOrderRebuild;

    TVChatClient* Connection() const;
    bool LoggedIn() const;
    uint32_t Now() const;
    int32_t RttOf(uint32_t ip, uint16_t port);
    // A receive record for a channel of this connection, the round trip asked of the transport.
    TRecvParam ChannelParam(uint8_t kind, const TRoomChannel& channel, int32_t slot);
    void SendMicRequest(uint8_t kind);
    void ContinueMicOrder();
    void FinishMicOrder(TVChatClient& c);
    void ShowLivePanel(TVChatClient& c);
    void PlaceLivePanel();
    // Adds the user to cbGiveTarget by his display name when he is missing.
    void AddGiveTarget(uint32_t user);
    void SetAVHeight(int height);
    // The send panel over the slot's place: docked in pnlAV, or floating over a floating
    // third slot window.
    void PlaceOnSlot(int slot);
    void ApplyVideoParams();
    void OpenOneVideo(const TRecvParam& param, uint32_t peer);
    void CloseOneVideo();
    std::unique_ptr<TRecvForm> NewPanel(QWidget* parent);

    TFormBigRoom& m_window;
    TRoomMicsEnv m_env;
    std::function<void(uint32_t user, const QPoint& at)> m_onGift;
    std::unique_ptr<TSendForm> m_send;
    std::vector<std::unique_ptr<TRecvForm>> m_slots;
    std::unique_ptr<THallRecvForm> m_live;
    std::vector<std::unique_ptr<TRecvForm>> m_privates;
    std::unique_ptr<TOneVideoForm> m_oneVideo;
    std::unique_ptr<TVisteMixer> m_mixer;
    std::unique_ptr<ITimer> m_requestTimer;
    std::unique_ptr<ITimer> m_orderTimer;
    std::unique_ptr<TOrderRebuild> m_order;
    uint8_t m_pendingKind = 0;
    TVChatClient* m_requestConnection = nullptr;
    uint8_t m_micMode = 0;
    int m_videoDevice = -1;
    int m_audioInDevice = -1;
    int m_audioOutDevice = -1;
    int m_avHeight = 0;
    int m_recordLine = -1;
};

// The room window's mics on the program's own transport, devices and timers.
std::unique_ptr<IRoomMedia> MakeRoomMics(TFormBigRoom& window);
