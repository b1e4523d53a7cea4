/*
 * Turns received audio and video packets into played sound and shown frames. TAPlayback parses an
 * audio packet and hands it to TAudioOutput. TAudioOutput keeps one player and two converters,
 * reopens them only when the audio type changes, converts the payload and writes the PCM.
 * TVPlayback parses a video packet and records its sequence in TVideoOutput. TVideoOutput rebuilds
 * its frame buffer and decoder when the size type changes, decodes into that buffer and passes the
 * frame and bitmap header to OnFrame. Both players drop packets while inactive and swallow
 * exceptions from the decoding step.
 */
#include "av/uAVPlayback.h"

#include "av/uAVInterface.h"
#include "av/uAudioFormat.h"
#include "common/uProgramFolder.h"

#include <algorithm>
#include <cstdlib>

namespace {

std::unique_ptr<quvenda::TModAudioCodec> MakeConverter(std::string_view codecFile) {
    // The codec file path is the creation argument. A missing class or a failed creation leaves
    // the converter null, and Complete then reports false.
    const std::string path = ProgramPath(codecFile).string();
    return CreateModObject<quvenda::TModAudioCodec>(quvenda::kAudioCodecClass, path.c_str());
}

} // namespace

TAudioOutput::TAudioOutput(std::string_view brevCodecFile, std::string_view vorbisCodecFile)
    : m_player(CreateModObject<quvenda::TModAudioPlayer>(quvenda::kAudioPlayerClass))
    , m_vorbis(MakeConverter(vorbisCodecFile))
    , m_brev(MakeConverter(brevCodecFile)) {
}

TAudioOutput::~TAudioOutput() {
    if (m_player) {
        // Only the player is closed explicitly; the unique_ptrs delete all three objects
        // afterwards.
        m_player->Close();
    }
}

quvenda::TModAudioCodec* TAudioOutput::ConverterOf(int type) const {
    // Every type that is not a Brev type maps to the vorbis converter. SelectAudioType has already
    // rejected unknown types through AudioTypeInfo before this is reached.
    return IsBrevType(type) ? m_brev.get() : m_vorbis.get();
}

void TAudioOutput::CloseBrevAndPlayer() {
    if (!m_player || !m_brev) {
        return;
    }
    m_brev->Close();
    m_player->Close();
    m_currentType = 0;
}

bool TAudioOutput::SelectAudioType(int type) {
    // Type 0 never takes this shortcut, so it always goes through AudioTypeInfo.
    if (type == m_currentType && type != 0) {
        return true;
    }
    const auto info = AudioTypeInfo(type);
    if (!info || !Complete()) {
        return false;
    }
    quvenda::TModAudioCodec* converter = ConverterOf(type);
    converter->SetSource(info->coded);
    converter->SetDestination(info->capture);
    // The converter is closed and reopened on each change of type, so its new source and
    // destination formats take effect.
    if (converter->IsOpen()) {
        converter->Close();
    }
    if (!converter->Open()) {
        return false;
    }
    if (m_player->IsOpen()) {
        m_player->Close();
    }
    // The player closed: until it opens again no type is current.
    m_currentType = 0;
    m_player->SetFormat(info->capture);
    if (!m_player->Open()) {
        // When the player fails to open, the converter is closed too. A failed switch thus leaves
        // neither half open and m_currentType at 0.
        converter->Close();
        return false;
    }
    m_currentType = type;
    return true;
}

void TAudioOutput::PlayPacket(const TAudioPacketView& packet,
                              const std::function<void(bool&)>& beforePlay, bool muted) {
    if (!SelectAudioType(packet.head.audioType)) {
        return;
    }
    quvenda::TModAudioCodec* converter = ConverterOf(m_currentType);
    // A failed conversion starts out as skip. beforePlay gets the flag by reference and can change
    // it either way.
    bool skip =
        !converter->Convert(packet.payload.data(), static_cast<uint32_t>(packet.payload.size()));
    if (beforePlay) {
        beforePlay(skip);
    }
    if (!muted && !skip) {
        m_player->Write(converter->GetOutput(), converter->GetOutputSize());
    }
}

int TAudioOutput::GetLevel() const {
    // Returns 0 without a player or while it is closed, so a meter reads empty before the first
    // packet.
    return m_player && m_player->IsOpen() ? m_player->GetLevel() : 0;
}

void TVideoOutput::TakeSequence(uint32_t sequence) {
    // The gap is an absolute difference, so a backward jump also counts as loss. From 10 to 14
    // counts 3 lost frames, and so does 14 to 10. A first packet numbered 100, after the initial
    // 0, counts 99.
    const uint32_t gap = static_cast<uint32_t>(
        std::llabs(static_cast<long long>(sequence) - static_cast<long long>(lastSequence)));
    if (gap > 1) {
        lostFrames += gap - 1;
        if (waitForKeyFrame) {
            waiting = true;
        }
    }
    lastSequence = sequence;
}

bool TVideoOutput::SelectSize(int sizeType) {
    // Size 0 never matches, so after ForgetSize the next packet rebuilds the buffer and decoder
    // even for the same size type.
    if (sizeType == m_currentSize && m_currentSize != 0) {
        return true;
    }
    const auto size = VideoSizeOf(sizeType);
    if (!size) {
        return false;
    }
    // Three bytes per pixel, matching biBitCount 24. A 320 by 240 size takes 230400 bytes.
    const auto bytes = static_cast<size_t>(size->width) * size->height * 3;
    m_frame.assign(bytes, 0);
    m_decoder = std::make_unique<TVDeCode>();
    m_decoder->Init(size->width, size->height);
    m_header = TBitmapInfoHeader{};
    m_header.biWidth = size->width;
    m_header.biHeight = size->height;
    m_header.biSizeImage = static_cast<uint32_t>(bytes);
    m_currentSize = sizeType;
    return true;
}

void TVideoOutput::FreeFrame() {
    m_frame.clear();
    // shrink_to_fit releases the frame memory while inactive; SelectSize allocates it again.
    m_frame.shrink_to_fit();
    m_decoder.reset();
}

bool TVideoOutput::DecodeAndShow(std::span<const uint8_t> coded, const TFrameEvent& onFrame) {
    // Without a selected size there is no buffer to decode into.
    if (!m_decoder || m_frame.empty()) {
        return false;
    }
    if (m_decoder->Decode(coded.data(), static_cast<int>(coded.size()), m_frame.data()) <= 0) {
        return false;
    }
    if (m_decoder->KeyFrame()) {
        waiting = false;
    }
    // While waiting, frames are still decoded but not shown until a key frame clears waiting.
    if (!waiting && onFrame) {
        onFrame(m_frame.data(), static_cast<uint32_t>(m_frame.size()), m_header);
    }
    return true;
}

// The first file serves the Brev types and the second the vorbis types, following the
// constructor's parameter order.
TAPlayback::TAPlayback()
    : m_output("AVFile\\av2.oskel", "AVFile\\av3.oskel") {
}

TAPlayback::~TAPlayback() {
    SetActive(false);
}

void TAPlayback::SetActive(bool on) {
    // Either direction needs the player and the Brev converter. Without them the playback stays
    // inactive, and PlayPacket drops every packet.
    if (on == m_active || !m_output.HasPlayer() || !m_output.HasBrevConverter()) {
        return;
    }
    // Each switch closes the Brev converter and the player and forgets the type, so the first
    // packet afterwards reopens them for its own type.
    m_output.CloseBrevAndPlayer();
    m_active = on;
}

bool TAPlayback::SelectAudioType(int type) {
    return m_output.SelectAudioType(type);
}

int TAPlayback::GetLevel() const {
    return m_output.GetLevel();
}

void TAPlayback::PlayPacket(const uint8_t* packet, uint32_t length) {
    try {
        // Complete is tested for each packet, so a missing converter silently drops audio.
        if (!m_active || !m_output.Complete() || packet == nullptr) {
            return;
        }
        if (const auto view = ReadAudioPacket(std::span<const uint8_t>(packet, length))) {
            m_output.PlayPacket(*view, BeforePlayOf(*this), Muted);
        }
    } catch (...) {
    }
}

TVPlayback::TVPlayback() = default;
TVPlayback::~TVPlayback() = default;

void TVPlayback::SetActive(bool on) {
    if (on == m_active) {
        return;
    }
    // The size is forgotten on both edges, so the first packet after activation builds a fresh
    // decoder. Deactivation also frees the buffer and decoder.
    m_video.ForgetSize();
    if (!on) {
        m_video.FreeFrame();
    }
    m_active = on;
}

void TVPlayback::PlayPacket(const uint8_t* packet, uint32_t length) {
    if (!m_active || packet == nullptr) {
        return;
    }
    const auto view = ReadVideoPacket(std::span<const uint8_t>(packet, length));
    if (!view) {
        return;
    }
    // The sequence is taken before size selection, so packets of an unknown size type still
    // advance lastSequence and count gaps.
    m_video.TakeSequence(view->head.sequence);
    try {
        if (!m_video.SelectSize(view->head.sizeType)) {
            return;
        }
        m_video.DecodeAndShow(view->payload, OnFrame);
    } catch (...) {
    }
}
