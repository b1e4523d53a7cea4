/*
 * Implements a compression manager driver that converts between 16-bit PCM and the Vorbis kinds.
 * VorbisDriverProc routes each message, and StreamOpen checks the format pair and attaches a
 * TStream to the stream instance. StreamConvert runs the encoder or decoder, parks the result in
 * the stream's pending buffer and hands out as much as the caller's destination holds, while
 * ReadyBytes keeps packets or PCM frames whole. Output that does not fit waits for later calls, up
 * to kMaxPendingBytes. StreamSize tells callers how big a destination to give, and StreamClose
 * frees what StreamOpen made.
 */
#include "outside/vorbisacm/uVorbisDriver.h"

#include "common/uByteStream.h"
#include "outside/vorbisacm/uVorbisCodec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

using namespace acm;

namespace vorbisacm {

namespace {

// One per driver open: DRV_OPEN returns the pointer to it, and DRV_CLOSE receives that pointer
// back as driverId and deletes it.
struct TDriverInstance {
    uint32_t fccType = 0;
};

struct TStream {
    bool encoding = false;
    uint32_t pcmBlockAlign = 0;
    TVorbisMode mode{};
    TVorbisEncoder encoder;
    TVorbisDecoder decoder;
    std::vector<uint8_t> pending; // output the caller had no room for
    // Reused on each convert call, for the PCM read from the source or for the samples the decoder
    // produced.
    std::vector<int16_t> samples;
};

// Accepts only plain 16-bit PCM whose sizes agree: stereo 22050 Hz needs a block align of 4 and
// 88200 bytes/s.
bool ValidPcm(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
           f.wBitsPerSample == 16 && f.nBlockAlign == 2 * f.nChannels &&
           f.nAvgBytesPerSec == f.nBlockAlign * f.nSamplesPerSec;
}

std::optional<TVorbisMode> VorbisMode(const WAVEFORMATEX& f) {
    return ModeOf(f.wFormatTag, f.nChannels, static_cast<int>(f.nSamplesPerSec), f.nAvgBytesPerSec);
}

// The PCM side and the Vorbis kind of a stream, when the pair is one PCM and one Vorbis format of
// the same channels and rate.
std::optional<TVorbisMode> PairMode(const WAVEFORMATEX& src, const WAVEFORMATEX& dst,
                                    bool& encoding) {
    // The side that is PCM decides the direction. If neither side is PCM, `dst` is taken as PCM
    // and fails ValidPcm; if both are, the coded side fails VorbisMode.
    encoding = src.wFormatTag == WAVE_FORMAT_PCM;
    const WAVEFORMATEX& pcm = encoding ? src : dst;
    const WAVEFORMATEX& coded = encoding ? dst : src;
    const auto mode = VorbisMode(coded);
    if (!ValidPcm(pcm) || !mode || pcm.nChannels != mode->channels ||
        static_cast<int>(pcm.nSamplesPerSec) != mode->rate) {
        return std::nullopt;
    }
    return mode;
}

LRESULT StreamOpen(ACMDRVSTREAMINSTANCE* inst) {
    if (inst == nullptr || inst->pwfxSrc == nullptr || inst->pwfxDst == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    bool encoding = false;
    const auto mode = PairMode(*inst->pwfxSrc, *inst->pwfxDst, encoding);
    if (!mode) {
        return ACMERR_NOTPOSSIBLE;
    }
    // A query only asks whether the pair is possible, so nothing is allocated.
    if ((inst->fdwOpen & ACM_STREAMOPENF_QUERY) != 0) {
        return MMSYSERR_NOERROR;
    }
    auto stream = std::unique_ptr<TStream>(new (std::nothrow) TStream);
    if (!stream) {
        return MMSYSERR_NOMEM;
    }
    stream->encoding = encoding;
    stream->mode = *mode;
    stream->pcmBlockAlign = static_cast<uint32_t>(2 * mode->channels);
    // When Init fails, `stream` is still owned here and is freed on return.
    const bool ready = encoding ? stream->encoder.Init(*mode) : stream->decoder.Init(*mode);
    if (!ready) {
        return ACMERR_NOTPOSSIBLE;
    }
    // From here the stream belongs to the instance until StreamClose deletes it.
    inst->dwDriver = reinterpret_cast<DWORD_PTR>(stream.release());
    inst->fdwDriver = 0;
    return MMSYSERR_NOERROR;
}

LRESULT StreamClose(ACMDRVSTREAMINSTANCE* inst) {
    if (inst != nullptr) {
        delete reinterpret_cast<TStream*>(inst->dwDriver);
        inst->dwDriver = 0;
    }
    return MMSYSERR_NOERROR;
}

TStream* StreamOf(const ACMDRVSTREAMINSTANCE* inst) {
    return inst == nullptr ? nullptr : reinterpret_cast<TStream*>(inst->dwDriver);
}

// Room enough for what one call can give: coded output is far smaller than its PCM; PCM from
// coded bytes is bounded by the kind's bit rate with a wide margin, plus a long block.
uint32_t OutputBound(const TStream& s, uint32_t srcBytes) {
    const uint64_t pending = s.pending.size();
    if (s.encoding) {
        return static_cast<uint32_t>(std::min<uint64_t>(pending + srcBytes + 8192, 0x7FFFFFFF));
    }
    // When decoding, the bound is the playing time of srcBytes at the kind's bit rate, × 4 as
    // margin. Example: stereo 22050 Hz at 56000 bit/s with 7000 source bytes gives 100 hundredths
    // of a second; 4 × 88200 = 352800, plus 4 × 4096 × 2 = 32768, makes 385568 bytes on top of
    // what is pending.
    const uint64_t pcmPerSec = uint64_t{2} * s.mode.channels * s.mode.rate;
    const uint64_t seconds100 = uint64_t{srcBytes} * 8 * 100 / s.mode.bitRate; // in 1/100 s
    const uint64_t bound = pending + 4 * pcmPerSec * seconds100 / 100 + 4 * 4096 * s.mode.channels;
    return static_cast<uint32_t>(std::min<uint64_t>(bound, 0x7FFFFFFF));
}

LRESULT StreamSize(ACMDRVSTREAMINSTANCE* inst, ACMDRVSTREAMSIZE* size) {
    TStream* s = StreamOf(inst);
    if (s == nullptr || size == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    switch (size->fdwSize & ACM_STREAMSIZEF_QUERYMASK) {
        case ACM_STREAMSIZEF_SOURCE:
            size->cbDstLength = OutputBound(*s, size->cbSrcLength);
            return MMSYSERR_NOERROR;
        case ACM_STREAMSIZEF_DESTINATION:
            // The source whose output surely fits: coded rates vary, so only a rough answer.
            size->cbSrcLength = s->encoding ? size->cbDstLength : size->cbDstLength / 64;
            return MMSYSERR_NOERROR;
        default:
            return MMSYSERR_NOTSUPPORTED;
    }
}

void AppendPending(TStream& s, const uint8_t* data, size_t length) {
    s.pending.insert(s.pending.end(), data, data + length);
    if (s.pending.size() <= kMaxPendingBytes) {
        return;
    }
    if (s.encoding) {
        s.pending.clear(); // whole packets only, so the framing stays intact
        return;
    }
    // When decoding, the oldest bytes are dropped, rounded up to whole frames so that what remains
    // stays aligned: with a block align of 4 and 6 bytes over the limit, 8 are dropped.
    size_t drop = s.pending.size() - kMaxPendingBytes;
    drop += (s.pcmBlockAlign - drop % s.pcmBlockAlign) % s.pcmBlockAlign;
    s.pending.erase(s.pending.begin(), s.pending.begin() + std::min(drop, s.pending.size()));
}

// How many pending bytes fit `room`: whole packets when encoding, whole frames when decoding.
uint32_t ReadyBytes(const TStream& s, uint32_t room) {
    if (!s.encoding) {
        // PCM goes out in whole frames: 10 bytes of room at a block align of 4 gives 8.
        const auto out = static_cast<uint32_t>(std::min<size_t>(s.pending.size(), room));
        return out - out % s.pcmBlockAlign;
    }
    size_t out = 0;
    // Packets are taken from the front while a whole prefixed packet is buffered and fits the room
    // left. Example: with room 100 and packets of 40 and 70 bytes, only the first 42 bytes go out.
    while (s.pending.size() - out >= 2) {
        const size_t packet = 2 + size_t{GetU16(s.pending.data() + out)};
        if (packet > s.pending.size() - out || packet > room - out) {
            break;
        }
        out += packet;
    }
    return static_cast<uint32_t>(out);
}

LRESULT StreamConvert(ACMDRVSTREAMINSTANCE* inst, ACMDRVSTREAMHEADER* h) {
    TStream* s = StreamOf(inst);
    if (s == nullptr || h == nullptr || (h->cbSrcLength != 0 && h->pbSrc == nullptr) ||
        (h->cbDstLength != 0 && h->pbDst == nullptr)) {
        return MMSYSERR_INVALPARAM;
    }
    uint32_t used = 0;
    if (s->encoding) {
        // Only whole frames are used; a trailing partial frame is reported as unused, so the
        // caller passes it again.
        const uint32_t frames = h->cbSrcLength / s->pcmBlockAlign;
        used = frames * s->pcmBlockAlign;
        s->samples.resize(static_cast<size_t>(frames) * s->mode.channels);
        for (size_t i = 0; i < s->samples.size(); ++i) {
            // Source bytes are read byte by byte as little-endian 16-bit samples, so pbSrc needs
            // no int16_t alignment.
            s->samples[i] = static_cast<int16_t>(h->pbSrc[2 * i] | (h->pbSrc[2 * i + 1] << 8));
        }
        std::vector<uint8_t> coded;
        s->encoder.Encode(s->samples.data(), frames, coded);
        AppendPending(*s, coded.data(), coded.size());
    } else {
        // Coded bytes are whole packets: all of them are taken.
        used = h->cbSrcLength;
        s->samples.clear();
        s->decoder.Decode(std::span<const uint8_t>(h->pbSrc, h->cbSrcLength), s->samples);
        std::vector<uint8_t> bytes(s->samples.size() * 2);
        for (size_t i = 0; i < s->samples.size(); ++i) {
            const auto v = static_cast<uint16_t>(s->samples[i]);
            bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
            bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        AppendPending(*s, bytes.data(), bytes.size());
    }
    // The new output follows anything left from earlier calls, so older bytes go out first.
    const uint32_t out = ReadyBytes(*s, h->cbDstLength);
    if (out > 0) {
        std::memcpy(h->pbDst, s->pending.data(), out);
    }
    // What did not fit stays pending for the next call.
    s->pending.erase(s->pending.begin(), s->pending.begin() + out);
    h->cbSrcLengthUsed = used;
    h->cbDstLengthUsed = out;
    return MMSYSERR_NOERROR;
}

LRESULT DriverOpen(HDRVR, LPARAM lParam2) {
    auto* desc = reinterpret_cast<ACMDRVOPENDESCW*>(lParam2);
    // A description for another kind of driver is refused by returning 0; with no description at
    // all the open still succeeds.
    if (desc != nullptr && desc->fccType != ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC) {
        return 0;
    }
    auto* instance = new (std::nothrow) TDriverInstance;
    if (instance == nullptr) {
        if (desc != nullptr) {
            desc->dwError = static_cast<uint32_t>(MMSYSERR_NOMEM);
        }
        return 0;
    }
    if (desc != nullptr) {
        instance->fccType = desc->fccType;
        desc->dwError = 0;
    }
    return reinterpret_cast<LRESULT>(instance);
}

} // namespace

LRESULT VorbisDriverProc(DWORD_PTR driverId, HDRVR driver, uint32_t message, LPARAM lParam1,
                         LPARAM lParam2) {
    try {
        auto* inst = reinterpret_cast<ACMDRVSTREAMINSTANCE*>(lParam1);
        switch (message) {
            case DRV_LOAD:
            case DRV_FREE:
            case DRV_ENABLE:
            case DRV_DISABLE:
                return 1;
            case DRV_OPEN:
                return DriverOpen(driver, lParam2);
            case DRV_CLOSE:
                delete reinterpret_cast<TDriverInstance*>(driverId);
                return 1;
            case DRV_CONFIGURE:
            case DRV_QUERYCONFIGURE:
                return 0;
            case ACMDM_STREAM_OPEN:
                return StreamOpen(inst);
            case ACMDM_STREAM_CLOSE:
                return StreamClose(inst);
            case ACMDM_STREAM_SIZE:
                return StreamSize(inst, reinterpret_cast<ACMDRVSTREAMSIZE*>(lParam2));
            case ACMDM_STREAM_CONVERT:
                return StreamConvert(inst, reinterpret_cast<ACMDRVSTREAMHEADER*>(lParam2));
            default:
                // Unknown system messages get 0; driver-specific messages at DRV_USER and above
                // are reported as unsupported.
                return message < DRV_USER ? 0 : MMSYSERR_NOTSUPPORTED;
        }
    } catch (...) {
        return MMSYSERR_NOMEM;
    }
}

} // namespace vorbisacm

// The unmangled, visible entry point that the loader looks up; it only forwards to
// VorbisDriverProc.
extern "C" __attribute__((visibility("default"))) LRESULT
DriverProc(DWORD_PTR driverId, HDRVR driver, uint32_t message, LPARAM lParam1, LPARAM lParam2) {
    return vorbisacm::VorbisDriverProc(driverId, driver, message, lParam1, lParam2);
}
