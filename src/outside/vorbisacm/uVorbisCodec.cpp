/*
 * Wraps libvorbis for a stream that carries no header packets: ModeOf admits only the three fixed
 * kinds, the encoder turns interleaved 16-bit PCM into length-framed audio packets, and the
 * decoder turns such packets back into samples. Both sides build an analysis state from the same
 * mode, so the decoder gives itself the three header packets the encoder made and they never
 * travel. TVorbisStream owns the library structs and clears only what Start managed to set up.
 * Init must succeed before Encode or Decode, which otherwise do nothing.
 */
#include "outside/vorbisacm/uVorbisCodec.h"

#include "common/uByteStream.h"

#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>

namespace vorbisacm {

namespace {

// The bit rates are the format's average bytes per second × 8; ModeOf compares bitRate / 8, so
// 7000 * 8 matches an average of exactly 7000 bytes/s.
constexpr TVorbisMode kModes[] = {{2, 22050, 7000 * 8}, {2, 11025, 4500 * 8}, {1, 11025, 2750 * 8}};
// The largest length the 16-bit prefix can state; Encode leaves out longer packets.
constexpr size_t kMaxPacketBytes = 0xFFFF;

// The library state of one stream, either side: set up step by step, cleared in reverse.
struct TVorbisStream {
    vorbis_info info{};
    vorbis_comment comment{};
    vorbis_dsp_state dsp{};
    vorbis_block block{};
    bool dspReady = false;
    bool blockReady = false;

    TVorbisStream() {
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
    }
    ~TVorbisStream() {
        if (blockReady) {
            vorbis_block_clear(&block);
        }
        if (dspReady) {
            vorbis_dsp_clear(&dsp);
        }
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
    TVorbisStream(const TVorbisStream&) = delete;
    TVorbisStream& operator=(const TVorbisStream&) = delete;

    // The dsp and block of the side `info` is now ready for.
    bool Start(bool analysis) {
        const int rc =
            analysis ? vorbis_analysis_init(&dsp, &info) : vorbis_synthesis_init(&dsp, &info);
        if (rc != 0) {
            return false;
        }
        // Set before the block is made, so that if vorbis_block_init fails the destructor still
        // clears the dsp state.
        dspReady = true;
        if (vorbis_block_init(&dsp, &block) != 0) {
            return false;
        }
        blockReady = true;
        return true;
    }
};

// The analysis side, set up from the mode alone, so that its headers are the same wherever it
// is made.
struct TAnalysis : TVorbisStream {
    bool Init(const TVorbisMode& mode) {
        return vorbis_encode_init(&info, mode.channels, mode.rate, -1, mode.bitRate, -1) == 0 &&
               Start(true);
    }
};

// Maps the library's float samples to 16 bits: 0.5 gives 16384, while 1.0 would give 32768 and is
// clamped to 32767.
int16_t ToSample(float v) {
    const float scaled = std::round(v * 32768.0f);
    return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

} // namespace

std::optional<TVorbisMode> ModeOf(uint16_t tag, int channels, int rate, uint32_t avgBytesPerSec) {
    if (tag != kVorbisTag) {
        return std::nullopt;
    }
    for (const TVorbisMode& m : kModes) {
        if (m.channels == channels && m.rate == rate &&
            static_cast<uint32_t>(m.bitRate / 8) == avgBytesPerSec) {
            return m;
        }
    }
    return std::nullopt;
}

struct TVorbisEncoder::TState {
    TAnalysis analysis;
    int channels = 0;
};

TVorbisEncoder::TVorbisEncoder() = default;
TVorbisEncoder::~TVorbisEncoder() = default;

bool TVorbisEncoder::Init(const TVorbisMode& mode) {
    // Dropped first, so that a failed Init leaves the encoder without state and Encode then
    // appends nothing.
    m_state.reset();
    auto state = std::make_unique<TState>();
    if (!state->analysis.Init(mode)) {
        return false;
    }
    // The headers are made (the library needs that before audio) but never sent.
    ogg_packet id;
    ogg_packet comments;
    ogg_packet books;
    if (vorbis_analysis_headerout(&state->analysis.dsp, &state->analysis.comment, &id, &comments,
                                  &books) != 0) {
        return false;
    }
    state->channels = mode.channels;
    m_state = std::move(state);
    return true;
}

void TVorbisEncoder::Encode(const int16_t* pcm, size_t frames, std::vector<uint8_t>& out) {
    if (!m_state || frames == 0) {
        return;
    }
    TAnalysis& a = m_state->analysis;
    const int channels = m_state->channels;
    // The library hands out one float plane per channel with room for `frames` samples; the
    // interleaved input is split into them and scaled to about -1..1.
    float** buffer = vorbis_analysis_buffer(&a.dsp, static_cast<int>(frames));
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            buffer[c][i] = pcm[i * channels + c] / 32768.0f;
        }
    }
    vorbis_analysis_wrote(&a.dsp, static_cast<int>(frames));
    // Each ready block is analysed and passed through bitrate management, and one block may yield
    // zero or more packets, so both loops run until the library reports none.
    while (vorbis_analysis_blockout(&a.dsp, &a.block) == 1) {
        vorbis_analysis(&a.block, nullptr);
        vorbis_bitrate_addblock(&a.block);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&a.dsp, &packet) == 1) {
            const auto bytes = static_cast<size_t>(packet.bytes);
            // An empty packet, or one whose length does not fit the 16-bit prefix, is left out
            // rather than framed wrongly.
            if (bytes == 0 || bytes > kMaxPacketBytes) {
                continue;
            }
            const size_t at = out.size();
            out.resize(at + 2 + bytes);
            PutU16(out.data() + at, static_cast<uint16_t>(bytes));
            std::copy(packet.packet, packet.packet + bytes, out.begin() + at + 2);
        }
    }
}

struct TVorbisDecoder::TState : TVorbisStream {
    int64_t packetNo = 3; // after the three headers
};

TVorbisDecoder::TVorbisDecoder() = default;
TVorbisDecoder::~TVorbisDecoder() = default;

bool TVorbisDecoder::Init(const TVorbisMode& mode) {
    m_state.reset();
    auto state = std::make_unique<TState>();
    {
        // The sender's headers, made here from the same settings.
        TAnalysis a;
        if (!a.Init(mode)) {
            return false;
        }
        // These packets come from `a`, so headerin reads them while `a` still exists, before the
        // end of this scope.
        ogg_packet headers[3];
        if (vorbis_analysis_headerout(&a.dsp, &a.comment, &headers[0], &headers[1], &headers[2]) !=
            0) {
            return false;
        }
        for (ogg_packet& h : headers) {
            if (vorbis_synthesis_headerin(&state->info, &state->comment, &h) != 0) {
                return false;
            }
        }
    }
    // The synthesis dsp and block can only be made once `info` holds all three headers.
    if (!state->Start(false)) {
        return false;
    }
    m_state = std::move(state);
    return true;
}

void TVorbisDecoder::Decode(std::span<const uint8_t> coded, std::vector<int16_t>& out) {
    if (!m_state) {
        return;
    }
    TState& s = *m_state;
    const int channels = s.info.channels;
    size_t pos = 0;
    // Each round reads one 2-byte length; a single trailing byte is ignored.
    while (coded.size() - pos >= 2) {
        const size_t bytes = GetU16(coded.data() + pos);
        pos += 2;
        // A length that runs past the end stops the loop, dropping that packet and anything after
        // it.
        if (bytes > coded.size() - pos) {
            break;
        }
        ogg_packet packet{};
        packet.packet = const_cast<unsigned char*>(coded.data() + pos);
        packet.bytes = static_cast<long>(bytes);
        // A bare packet has no known position; the packet number only has to keep counting past
        // the headers.
        packet.granulepos = -1;
        packet.packetno = s.packetNo++;
        pos += bytes;
        // A packet the library rejects is skipped, though it has used up its packet number, and
        // decoding goes on with the next one.
        if (bytes == 0 || vorbis_synthesis(&s.block, &packet) != 0 ||
            vorbis_synthesis_blockin(&s.dsp, &s.block) != 0) {
            continue;
        }
        float** pcm = nullptr;
        int frames = 0;
        // Everything the dsp has ready is read out and marked as consumed, with the channel planes
        // interleaved into `out`.
        while ((frames = vorbis_synthesis_pcmout(&s.dsp, &pcm)) > 0) {
            const size_t at = out.size();
            out.resize(at + static_cast<size_t>(frames) * channels);
            for (int i = 0; i < frames; ++i) {
                for (int c = 0; c < channels; ++c) {
                    out[at + static_cast<size_t>(i) * channels + c] = ToSample(pcm[c][i]);
                }
            }
            vorbis_synthesis_read(&s.dsp, frames);
        }
    }
}

} // namespace vorbisacm
