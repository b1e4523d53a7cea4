#pragma once

#include "common/uBPStream.h"

#include <QObject>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct TIMInvite;
struct TIMEndAV;
struct TIMPeerData;

// Invitation kinds of a call (the type byte of IM_CMD_INVITE and IM_CMD_INVITE_ANS); kind 2 (a
// room) and above are not the call's.
constexpr uint32_t kCallVideo = 0;
constexpr uint32_t kCallVoice = 1;

// How a call captures: audio type 2 (16000 Hz), video 176 x 144 at 128000 bit/s and 5 frames per
// second; the encoder's further value.
constexpr int kCallAudioType = 2;
constexpr int kCallVideoSize = 2;
constexpr int kCallBitRate = 128000;
constexpr int kCallFramesPerSecond = 5;
constexpr int kCallEncoderValue = 10;
// Play-out delay of both players in a call, ms.
constexpr int kCallPlayDelayMs = 100;

// What the call sends to its peer: a slice of the messenger connection. Invite, AnsInvite and
// EndAVChat run on the user-interface thread; SendPeerData on the capture threads.
class ICallLink {
public:
    virtual ~ICallLink() = default;
    virtual void Invite(uint32_t peerId, uint8_t kind, const std::array<uint8_t, 8>& params) = 0;
    virtual void AnsInvite(uint32_t peerId, uint8_t kind, bool accepted) = 0;
    virtual void EndAVChat(uint32_t peerId) = 0;
    virtual void SendPeerData(uint32_t peerId, const uint8_t* data, size_t length) = 0;
};

// The call's capture and play-out (the capture form and the two chat players). Everything on the
// user-interface thread except the packet event, which the capture threads call.
class ICallMedia {
public:
    using TPacketEvent = std::function<void(const uint8_t* packet, uint32_t length)>;

    virtual ~ICallMedia() = default;
    // Both capture events (audio and video packets); set once, before the first start.
    virtual void SetOnLocalPacket(TPacketEvent event) = 0;
    virtual bool StartAudio(int audioType, int device) = 0;
    virtual bool StartVideo(int sizeType, int bitRate, int framesPerSecond, int value,
                            int deviceIndex) = 0;
    // Each returns only once its capture thread has left the packet event for good.
    virtual void StopAudio() = 0;
    virtual void StopVideo(bool closeDevice) = 0;
    virtual void SetPlayersActive(bool on) = 0;
    // A block of the peer, to each active player (each takes the packets of its own kind).
    virtual void PlayBlock(const uint8_t* block, uint32_t length) = 0;
};

enum class TCallState {
    Idle,     // both call actions enabled
    Inviting, // an own invitation waits for its answer
    Video,
    Voice,
};

// One window's voice and video call with its peer: the invitations both ways and their answers
// through links of the log, the capture and play-out, and the media road (each captured packet cut
// into block-stream pieces sent as peer data; the peer's pieces put together and played).
// Messages count only from the peer, and only for kinds below 2. The window shows what the call
// emits. User-interface thread, except OnLocalPacket (the capture threads).
class TChatCall : public QObject {
    Q_OBJECT

public:
    using TNick = std::function<std::string()>;

    // `nick` gives the peer's nick for the log's lines.
    TChatCall(uint32_t peerId, ICallLink& link, ICallMedia& media, TNick nick);
    // Stops the capture before the stream goes.
    ~TChatCall() override;
    TChatCall(const TChatCall&) = delete;
    TChatCall& operator=(const TChatCall&) = delete;

    [[nodiscard]] TCallState State() const { return m_state; }
    [[nodiscard]] bool InCall() const {
        return m_state == TCallState::Video || m_state == TCallState::Voice;
    }
    // The call actions are usable only while nothing runs.
    [[nodiscard]] bool ActionsEnabled() const { return m_state == TCallState::Idle; }

    // The devices a call captures from: the audio device number and the video device index;
    // none: that capture is not started.
    void SetAudioDevice(std::optional<int> device) { m_audioDevice = device; }
    void SetVideoDevice(std::optional<int> index) { m_videoDevice = index; }

    // ---- the user ----
    void InviteAV(uint32_t kind);
    // The cancel link of an own invitation: nothing goes to the peer.
    void CancelInvite(uint32_t kind);
    // The accept and refuse links of the peer's invitation.
    void AnswerInvite(uint32_t kind, bool accepted);
    // Ends a call (the peer is told while one runs) or forgets an own invitation.
    void StopAVChat();

    // ---- the peer ----
    void OnInvite(const TIMInvite& invite);
    // The peer's answer to an own invitation, as the window's posted message brings it.
    void OnInviteAnswer(uint32_t kind, bool accepted);
    void OnAVChatEnd(const TIMEndAV& end);
    void OnPeerData(const TIMPeerData& data);

    // ---- the media road ----
    // A packet of the capture form, on its thread: numbered and cut into pieces.
    void OnLocalPacket(const uint8_t* packet, uint32_t length);
    TBPStream& Stream() { return m_stream; }

signals:
    // A piece for the log.
    void html(const std::string& piece);
    // State() changed.
    void stateChanged();

private:
    void SetState(TCallState state);
    void StartCapture(uint32_t kind);
    void StartCall(uint32_t kind);
    void OnStreamPiece(const uint8_t* piece, size_t length);
    void OnStreamBlock(const uint8_t* block, size_t length);

    const uint32_t m_peerId;
    ICallLink& m_link;
    ICallMedia& m_media;
    TNick m_nick;
    TCallState m_state = TCallState::Idle;
    uint32_t m_pendingKind = 0; // the own invitation's kind while inviting
    std::optional<int> m_audioDevice;
    std::optional<int> m_videoDevice;
    // Fed by both capture threads at once (the counter is atomic; pieces of two blocks may
    // interleave, the receiver keeps them apart by block number) and by the received pieces.
    TBPStream m_stream;
};
