#pragma once

#include "av/uAVCodec.h"
#include "av/uAVPacket.h"
#include "outside/quvenda/Quvenda.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

// The room players: the receive panels hand them packets on the user-interface thread, already
// ordered and paced by the transport. TAudioOutput and TVideoOutput are the decoding halves they
// share with the chat players.

// A 40-byte BITMAPINFOHEADER of a decoded frame: 24-bit DIB, bottom row first.
struct TBitmapInfoHeader {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 24;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

// The player of the engine and the converters of the two codec files.
class TAudioOutput {
public:
    // Codec files relative to the program folder: the one of types 1 to 3, the one of 4 to 6.
    TAudioOutput(std::string_view brevCodecFile, std::string_view vorbisCodecFile);
    ~TAudioOutput();

    bool HasPlayer() const { return m_player != nullptr; }
    bool HasBrevConverter() const { return m_brev != nullptr; }
    bool Complete() const { return m_player && m_brev && m_vorbis; }
    int CurrentType() const { return m_currentType; }
    void ForgetType() { m_currentType = 0; }
    // Closes the types 1 to 3 converter and the player, forgets the type.
    void CloseBrevAndPlayer();

    // True when the type's converter and the player are open for `type`.
    bool SelectAudioType(int type);
    // Selects the packet's type, converts its payload; `beforePlay` may set skip; writes the
    // PCM unless skipped or muted.
    void PlayPacket(const TAudioPacketView& packet, const std::function<void(bool&)>& beforePlay,
                    bool muted);
    int GetLevel() const;

private:
    quvenda::TModAudioCodec* ConverterOf(int type) const;

    std::unique_ptr<quvenda::TModAudioPlayer> m_player;
    std::unique_ptr<quvenda::TModAudioCodec> m_vorbis;
    std::unique_ptr<quvenda::TModAudioCodec> m_brev;
    int m_currentType = 0;
};

// The frame buffer, decoder and sequence bookkeeping of a video player.
class TVideoOutput {
public:
    using TFrameEvent =
        std::function<void(const uint8_t* frame, uint32_t size, const TBitmapInfoHeader& header)>;

    bool waitForKeyFrame = true;
    bool waiting = false;
    uint32_t lostFrames = 0;
    uint32_t lastSequence = 0;

    // A gap in the sequence counts lost frames and, when asked, holds frames until a key frame.
    void TakeSequence(uint32_t sequence);
    // Size types 1 to 5: a zeroed frame buffer and a new decoder for the size (at once true for
    // the current size).
    bool SelectSize(int sizeType);
    int CurrentSize() const { return m_currentSize; }
    void ForgetSize() { m_currentSize = 0; }
    void FreeFrame();
    // Decodes into the frame buffer; a key frame ends waiting; the frame goes to `onFrame`
    // unless waiting. False when the decoder gave nothing.
    bool DecodeAndShow(std::span<const uint8_t> coded, const TFrameEvent& onFrame);
    const TBitmapInfoHeader& Header() const { return m_header; }

private:
    std::vector<uint8_t> m_frame;
    std::unique_ptr<TVDeCode> m_decoder;
    TBitmapInfoHeader m_header;
    int m_currentSize = 0;
};

// A player's OnBeforePlay (sender, var skip) as the decoding step calls it.
template <class TPlayer> std::function<void(bool&)> BeforePlayOf(TPlayer& player) {
    return [&player](bool& skip) {
        if (player.OnBeforePlay) {
            player.OnBeforePlay(player, skip);
        }
    };
}

class TAPlayback {
public:
    using TBeforePlayEvent = std::function<void(TAPlayback& sender, bool& skip)>;

    TAPlayback();
    ~TAPlayback();
    TAPlayback(const TAPlayback&) = delete;
    TAPlayback& operator=(const TAPlayback&) = delete;

    void SetActive(bool on);
    bool Active() const { return m_active; }
    void PlayPacket(const uint8_t* packet, uint32_t length);
    bool SelectAudioType(int type);
    int GetLevel() const;
    int CurrentType() const { return m_output.CurrentType(); }

    TBeforePlayEvent OnBeforePlay;
    bool Muted = false; // decode, but do not play

private:
    TAudioOutput m_output;
    bool m_active = false;
};

class TVPlayback {
public:
    TVPlayback();
    ~TVPlayback();
    TVPlayback(const TVPlayback&) = delete;
    TVPlayback& operator=(const TVPlayback&) = delete;

    void SetActive(bool on);
    bool Active() const { return m_active; }
    void PlayPacket(const uint8_t* packet, uint32_t length);
    bool SelectSize(int sizeType) { return m_video.SelectSize(sizeType); }
    int CurrentSize() const { return m_video.CurrentSize(); }

    bool& WaitForKeyFrame() { return m_video.waitForKeyFrame; }
    bool Waiting() const { return m_video.waiting; }
    uint32_t LostFrames() const { return m_video.lostFrames; }

    TVideoOutput::TFrameEvent OnFrame;

private:
    TVideoOutput m_video;
    bool m_active = false;
};
