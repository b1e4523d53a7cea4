#pragma once

#include "im/uChatCall.h"

#include <QPixmap>

#include <memory>

class QWidget;
class TAVSetting;
class TAVSource;
class TAudioPlayback;
class TVideoPlayback;

// The call's media objects of one chat window: the capture form (made without an owner; the
// window places it), the audio and the video chat player with the call's play-out delay and the
// idle picture. Made, started and stopped on the user-interface thread; the capture form calls
// the packet event on the engine's capture thread (audio) and its frame thread (video).
class TChatCallMedia final : public ICallMedia {
public:
    // `settings` (the shared device object) may be null: no video device then.
    TChatCallMedia(TAVSetting* settings, const QPixmap& idlePicture);
    ~TChatCallMedia() override;
    TChatCallMedia(const TChatCallMedia&) = delete;
    TChatCallMedia& operator=(const TChatCallMedia&) = delete;

    void SetOnLocalPacket(TPacketEvent event) override;
    bool StartAudio(int audioType, int device) override;
    bool StartVideo(int sizeType, int bitRate, int framesPerSecond, int value,
                    int deviceIndex) override;
    void StopAudio() override;
    void StopVideo(bool closeDevice) override;
    void SetPlayersActive(bool on) override;
    void PlayBlock(const uint8_t* block, uint32_t length) override;

    // The levels of the meters: the microphone's and the peer's play-out.
    [[nodiscard]] int CaptureLevel() const;
    [[nodiscard]] int PlaybackLevel() const;

    TAVSource& CaptureForm() { return *m_capture; }
    TVideoPlayback& VideoPlayer() { return *m_video; }
    TAudioPlayback& AudioPlayer() { return *m_audio; }

private:
    std::unique_ptr<TAVSource> m_capture;
    std::unique_ptr<TAudioPlayback> m_audio;
    std::unique_ptr<TVideoPlayback> m_video;
};
