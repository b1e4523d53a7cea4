#pragma once

#include "av/uAVPlayback.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class IDTClient;

// What the room copies into a receive panel before it opens it.
struct TRecvParam {
    uint8_t kind = 0;     // 2: the live (hall) mic; slot windows: the room's mic kinds
    uint32_t relayIp = 0; // network order
    uint16_t relayPort = 0;
    int32_t rttMs = 0; // from CallGetRTT
    int32_t streamId = 0;
    uint32_t key = 0;
    int32_t slot = -1; // -1: no slot (always for the live mic)
};

inline constexpr uint8_t kRecvKindLive = 2;

// The receiving half of a receive panel, shared by the hall receive panel and the room's slot
// windows: one transport receiver for the RecvParam's stream, the hand-over of its callbacks to
// the user-interface thread, and the audio and video players. The panel around it owns the
// widgets, the toggles and the timer, and decides when to connect, disconnect or (slot windows)
// switch media off at the relay.
//
// The callbacks run on the transport's threads. They find the core through its user-data index
// and only post: WM_RECV_CONNECTED when the relay accepted, WM_RECV_DATA with a copy of each
// block (a block over 51204 bytes is dropped). Each posted message names the receiver it came
// from; one that no longer is the core's receiver (freed, or replaced by a new one) is dropped,
// so a freed receiver's blocks are never played. Everything else runs on the user-interface
// thread.
class TRecvCore final : public QObject {
    Q_OBJECT

public:
    explicit TRecvCore(IDTClient& dt, QObject* parent = nullptr);
    // Frees the players and the receiver (errors logged).
    ~TRecvCore() override;
    TRecvCore(const TRecvCore&) = delete;
    TRecvCore& operator=(const TRecvCore&) = delete;

    TRecvParam RecvParam;
    uint8_t ConnectFlag = 0; // the network-kind byte, the flag of RecvConnect

    // After WM_RECV_CONNECTED has made the players anew.
    std::function<void()> OnConnected;
    // Each frame the video player shows.
    TVideoOutput::TFrameEvent OnFrame;
    // Each block of the current receiver as it was handed over, just before it is played (for
    // statistics and measurements).
    std::function<void(std::span<const uint8_t> block)> OnBlock;

    // Unless connected: frees an old receiver, creates one and connects it with RecvParam.
    // Raises EDTError for a failed export, leaving the handle as it then is.
    void ConnectReceiver();
    // Frees the receiver; handle 0, not connected. Raises EDTError for a failed export, leaving
    // handle and connected as they were.
    void DisconnectReceiver();
    // Asks the relay to pass or stop this stream's audio and video (nothing without a receiver).
    void DisableAVTrans(bool audio, bool video);

    bool Connected() const { return m_connected.load(); }
    uint32_t Handle() const { return m_handle.load(); }
    uint32_t UserData() const { return m_userData; }

    // New players: an active audio player and an active video player that waits for a key frame.
    void ResetPlayback();
    void FreePlayers();
    TAPlayback* AudioPlayer() const { return m_audio.get(); }
    TVPlayback* VideoPlayer() const { return m_video.get(); }
    // Kept across new players.
    void SetMute(bool on);
    bool Muted() const { return m_muted; }

    // Which media the panel plays; blocks of the other are dropped.
    void SetPlayAudio(bool on) { m_playAudio = on; }
    void SetPlayVideo(bool on) { m_playVideo = on; }
    bool PlayAudio() const { return m_playAudio; }
    bool PlayVideo() const { return m_playVideo; }

    // A block: video to the video player, audio (first byte 0) to the audio player.
    void HandlePacket(std::span<const uint8_t> block);
    // The meter's level: the audio player's output level × full width / 30000 while it exists
    // and is active, else 0.
    int Level(int fullWidth) const;

    // The hand-overs of the callbacks, on the user-interface thread.
    void WMRecvConnected(uint32_t receiver);
    void WMRecvData(uint32_t receiver, const std::vector<uint8_t>& block);

private:
    friend int32_t RecvConnectCallback(uint32_t, uint32_t, const void*, uint32_t, uint32_t);
    friend int32_t RecvDataCallback(uint32_t, const void*, uint32_t, uint32_t);

    void NewVideoPlayer();

    IDTClient& m_dt;
    const uint32_t m_userData;
    std::atomic<uint32_t> m_handle{0};
    std::atomic<bool> m_connected{false};
    std::unique_ptr<TAPlayback> m_audio;
    std::unique_ptr<TVPlayback> m_video;
    bool m_muted = false;
    bool m_playAudio = true;
    bool m_playVideo = true;
};

// The receivers' callbacks (TDTRecvConnectCallback, TDTDataCallback); the user data is a core's
// index. Both return 0.
int32_t RecvConnectCallback(uint32_t receiver, uint32_t ok, const void* extra, uint32_t extraLength,
                            uint32_t userData);
int32_t RecvDataCallback(uint32_t receiver, const void* block, uint32_t length, uint32_t userData);
