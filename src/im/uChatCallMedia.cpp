/*
 * Puts the call's media interface over one capture object and two chat players. Setup gives both
 * players the call's play-out delay and gives the video player the idle picture. The packet event
 * is handed to both capture hooks, starts and stops go straight to the capture object, and each
 * block from the peer goes to both players.
 */
#include "im/uChatCallMedia.h"

#include "av/uAVSource.h"
#include "av/uChatPlayback.h"

TChatCallMedia::TChatCallMedia(TAVSetting* settings, const QPixmap& idlePicture)
    : m_capture(std::make_unique<TAVSource>())
    , m_audio(std::make_unique<TAudioPlayback>())
    , m_video(std::make_unique<TVideoPlayback>()) {
    m_capture->SetSettings(settings);
    m_audio->Delay = kCallPlayDelayMs;
    m_video->Delay = kCallPlayDelayMs;
    m_video->SetIdlePicture(idlePicture);
}

TChatCallMedia::~TChatCallMedia() {
    // The capture threads end before the players go.
    m_capture.reset();
    m_audio.reset();
    m_video.reset();
}

void TChatCallMedia::SetOnLocalPacket(TPacketEvent event) {
    // The audio hook gets a copy of the event before the video hook takes it by move, so both
    // capture paths call the same function.
    m_capture->SetOnAudioPacket(event);
    m_capture->SetOnVideoPacket(std::move(event));
}

bool TChatCallMedia::StartAudio(int audioType, int device) {
    return m_capture->StartAudio(audioType, device);
}

bool TChatCallMedia::StartVideo(int sizeType, int bitRate, int framesPerSecond, int value,
                                int deviceIndex) {
    return m_capture->StartVideo(sizeType, bitRate, framesPerSecond, value, deviceIndex);
}

void TChatCallMedia::StopAudio() {
    m_capture->StopAudio();
}

void TChatCallMedia::StopVideo(bool closeDevice) {
    m_capture->StopVideo(closeDevice);
}

void TChatCallMedia::SetPlayersActive(bool on) {
    m_audio->SetActive(on);
    m_video->SetActive(on);
}

void TChatCallMedia::PlayBlock(const uint8_t* block, uint32_t length) {
    // Every block goes to both players; each one picks out the packets of its own kind.
    m_video->AddPacket(block, length);
    m_audio->AddPacket(block, length);
}

int TChatCallMedia::CaptureLevel() const {
    return m_capture->GetAudioLevel();
}

int TChatCallMedia::PlaybackLevel() const {
    return m_audio->GetLevel();
}
