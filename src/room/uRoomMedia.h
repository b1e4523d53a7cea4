#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

class QPoint;
class TVChatClient;

// The room window's mics and media: slot receive panels, the live mic panel, private-mic
// panels, the send panel, the device menus and the mixers. The room window calls it at the
// points below and knows nothing of panels or devices. User-interface thread.
class IRoomMedia {
public:
    virtual ~IRoomMedia() = default;

    // Window creation: the send panel, the device menus, the mixers and their sliders.
    virtual void CreateDevices() = 0;
    // Window show: whether the speaker line is muted (the speaker button then shows pressed).
    [[nodiscard]] virtual bool SpeakerMuted() = 0;
    // What the room login tells the server of this machine's devices.
    [[nodiscard]] virtual bool AudioPresent() = 0;
    [[nodiscard]] virtual bool VideoPresent() = 0;
    // Room set-up after the login: the slot panels, the live mic panel, the send panel reset to
    // this connection.
    virtual void OpenRoomPanels(TVChatClient& connection) = 0;
    // Every receive panel freed (room set-up and leaving).
    virtual void ReleasePanels() = 0;
    // The audio players of all receive panels muted or not.
    virtual void SetPanelsMute(bool on) = 0;
    // RN_MIC_ORDER: mic rows and slot holders.
    virtual void RebuildMicOrder() = 0;
    // RN_MIC_STATE and leaving: the own mic mode (0 none, 1 public slot, 2 live, 3..6 private).
    virtual void SetMicMode(uint8_t mode) = 0;
    // RN_PRIVATE_MIC_GRANTED: the panel of the last private-mic grant.
    virtual void OpenPrivateMicPanel() = 0;
    // WM_ROOM_MIC_REQUEST from the send panel.
    virtual void MicRequest(uint8_t kind) = 0;
    // WM_ROOM_RECV_CLOSE: that user's private-mic receive panel.
    virtual void RecvClose(uint32_t user) = 0;
    // A manager added mic time to a user (own: the send panel; else his slot panel).
    virtual void AddMicTime(uint32_t target, int32_t ms, bool own) = 0;
    // ROOM_CMD_VIDEO_CHAT_REQUEST and ROOM_CMD_VIDEO_CHAT_ANSWER as received.
    virtual void VideoChatRequest(std::span<const uint8_t> message) = 0;
    virtual void VideoChatAnswer(std::span<const uint8_t> message) = 0;
    // Leaving the room: the own mic off, the send panel hidden, closed and detached.
    virtual void LeaveRoom() = 0;
    // What the gift button of a mic window does: the room's quick gift popup for the holder at
    // a screen point. Media without mic windows have no button to give it to.
    virtual void SetGiftHandler(std::function<void(uint32_t user, const QPoint& at)> handler) {
        (void)handler;
    }

    // The mute buttons and actions; nothing by default.
    // The send panel's microphone-muted flag (what the own mic sends).
    virtual void SetMicMuted(bool) {}
    // The speaker line's mute (what the room plays).
    virtual void SetSpeakerMuted(bool) {}
    // The recording line's mute.
    [[nodiscard]] virtual bool CaptureMuted() { return false; }
    virtual void SetCaptureMuted(bool) {}
    // The private panel of that mic owner, -1 when none.
    [[nodiscard]] virtual int FindPrivatePanel(uint32_t) const { return -1; }
};

// No media yet: every call does nothing and the speaker is not muted.
class TNoRoomMedia final : public IRoomMedia {
public:
    void CreateDevices() override {}
    bool SpeakerMuted() override { return false; }
    bool AudioPresent() override { return false; }
    bool VideoPresent() override { return false; }
    void OpenRoomPanels(TVChatClient&) override {}
    void ReleasePanels() override {}
    void SetPanelsMute(bool) override {}
    void RebuildMicOrder() override {}
    void SetMicMode(uint8_t) override {}
    void OpenPrivateMicPanel() override {}
    void MicRequest(uint8_t) override {}
    void RecvClose(uint32_t) override {}
    void AddMicTime(uint32_t, int32_t, bool) override {}
    void VideoChatRequest(std::span<const uint8_t>) override {}
    void VideoChatAnswer(std::span<const uint8_t>) override {}
    void LeaveRoom() override {}
};
