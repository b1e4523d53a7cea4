/*
 * Wraps libvpx VP8 for the C entry points. TVp8Encoder::Init builds a one-pass, zero-lag,
 * constant-bit-rate encoder and an I420 image sized to the frame. Encode converts each DIB into
 * that image, decides from the clock whether a key frame is due, and encodes through EncodeOnce.
 * An oversized key frame is retried at the coarsest quantiser. TVp8Decoder::Init fixes the decoded
 * size; Decode refuses key frames of any other size and converts each decoded image back to a DIB
 * of exactly that size.
 */
#include "outside/vcodec/uVp8Codec.h"

#include "common/uTickClock.h"
#include "outside/vcodec/uDibYuv.h"

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cstring>

namespace vcodec {

namespace {

constexpr int kMaxWidth = 640;
constexpr int kMaxHeight = 480;
constexpr int kCpuUsed = 8;            // real-time speed setting
constexpr unsigned kMaxQuantizer = 56; // normal frames
constexpr unsigned kKeyRetryQuantizer = 63;

// Only even sizes are accepted, because the 4:2:0 conversion works on 2×2 blocks; e.g. 176 × 144
// passes and 641 × 480 fails.
bool ValidSize(int width, int height) {
    return width > 0 && height > 0 && width <= kMaxWidth && height <= kMaxHeight &&
           width % 2 == 0 && height % 2 == 0;
}

TPlanes PlanesOf(const vpx_image_t& img) {
    return {img.planes[VPX_PLANE_Y], img.stride[VPX_PLANE_Y], img.planes[VPX_PLANE_U],
            img.stride[VPX_PLANE_U], img.planes[VPX_PLANE_V], img.stride[VPX_PLANE_V]};
}

} // namespace

struct TVp8Encoder::TState {
    vpx_codec_ctx_t codec{};
    vpx_codec_enc_cfg_t config{};
    vpx_image_t* image = nullptr;
    int width = 0;
    int height = 0;
    uint32_t startTick = 0;
    int64_t lastPts = -1;
    std::optional<uint32_t> lastKeyTick;
    // True at start, so the first frame is a key frame; it is set again after any frame that
    // produced no output.
    bool forceKey = true;

    ~TState() {
        vpx_codec_destroy(&codec);
        vpx_img_free(image);
    }
};

TVp8Encoder::TVp8Encoder(ITickClock& clock)
    : m_clock(clock) {
}

TVp8Encoder::~TVp8Encoder() = default;

void TVp8Encoder::Reset() {
    m_state.reset();
    m_lastWasKey = false;
}

bool TVp8Encoder::Init(int width, int height, int bitRate, int frameRate) {
    // Reset comes first, so a failed Init leaves no encoder rather than the old one at its old
    // size.
    Reset();
    if (!ValidSize(width, height) || bitRate <= 0) {
        return false;
    }
    frameRate = std::clamp(frameRate, 1, 60);
    auto state = std::make_unique<TState>();
    vpx_codec_enc_cfg_t& cfg = state->config;
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) {
        return false;
    }
    cfg.g_w = static_cast<unsigned>(width);
    cfg.g_h = static_cast<unsigned>(height);
    cfg.g_timebase = {1, 1000}; // presentation times are clock milliseconds
    cfg.g_threads = 1;
    cfg.g_pass = VPX_RC_ONE_PASS;
    cfg.g_lag_in_frames = 0;
    cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    cfg.rc_end_usage = VPX_CBR;
    // The encoder takes kbit/s: 200000 bit/s gives 200, and anything under 1000 gives 1.
    cfg.rc_target_bitrate = static_cast<unsigned>(std::max(1, bitRate / 1000));
    cfg.rc_dropframe_thresh = 0; // every frame gives a coded frame
    cfg.rc_min_quantizer = 4;
    cfg.rc_max_quantizer = kMaxQuantizer;
    cfg.rc_buf_sz = 1000;
    cfg.rc_buf_initial_sz = 500;
    cfg.rc_buf_optimal_sz = 600;
    cfg.kf_mode = VPX_KF_AUTO;
    cfg.kf_min_dist = 0;
    // The large distance keeps libvpx from inserting key frames of its own; Encode forces them by
    // time instead.
    cfg.kf_max_dist = 100000; // key frames come from the clock
    if (vpx_codec_enc_init(&state->codec, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) {
        state->image = nullptr;
        return false;
    }
    // A key frame may take at most this share of one frame's bits (in per cent).
    const int64_t frameBits = std::max<int64_t>(1, bitRate / frameRate);
    // For example, at 200000 bit/s and 10 frames a frame has 20000 bits, so a cap of K key-frame
    // bytes gives K × 8 × 100 / 20000 / 2 per cent, clamped to 100..100000.
    const int64_t keyPct = std::clamp<int64_t>(
        static_cast<int64_t>(kMaxKeyFrameBytes) * 8 * 100 / frameBits / 2, 100, 100000);
    vpx_codec_control(&state->codec, VP8E_SET_CPUUSED, kCpuUsed);
    vpx_codec_control(&state->codec, VP8E_SET_MAX_INTRA_BITRATE_PCT, static_cast<unsigned>(keyPct));
    state->image = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 16);
    if (state->image == nullptr) {
        return false;
    }
    state->width = width;
    state->height = height;
    state->startTick = m_clock.Now();
    m_state = std::move(state);
    return true;
}

size_t TVp8Encoder::EncodeOnce(bool key, uint8_t* out, size_t outSize, bool& wasKey) {
    TState& s = *m_state;
    // Milliseconds since Init, taken modulo 2^32 before widening, so a tick counter that wraps
    // still gives a non-negative time.
    const int64_t elapsed =
        static_cast<int64_t>(static_cast<uint32_t>(m_clock.Now() - s.startTick));
    // Timestamps must rise: when two frames arrive in the same millisecond, with lastPts 100 and
    // elapsed 100, the second gets 101. The first frame's duration is 1.
    const int64_t pts = std::max(s.lastPts + 1, elapsed);
    const unsigned long duration = static_cast<unsigned long>(s.lastPts < 0 ? 1 : pts - s.lastPts);
    s.lastPts = pts;
    if (vpx_codec_encode(&s.codec, s.image, pts, duration, key ? VPX_EFLAG_FORCE_KF : 0,
                         VPX_DL_REALTIME) != VPX_CODEC_OK) {
        return 0;
    }
    size_t length = 0;
    bool fits = true;
    wasKey = false;
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&s.codec, &iter)) {
        if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) {
            continue;
        }
        // With no look-ahead there is one frame packet per frame.
        if (length != 0 || pkt->data.frame.sz > outSize) {
            fits = false;
            continue;
        }
        std::memcpy(out, pkt->data.frame.buf, pkt->data.frame.sz);
        length = pkt->data.frame.sz;
        wasKey = (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
    }
    // A second frame packet or one larger than outSize makes the whole result 0, never a partial
    // frame.
    return fits ? length : 0;
}

size_t TVp8Encoder::Encode(std::span<const uint8_t> dib, uint8_t* out, size_t outSize) {
    m_lastWasKey = false;
    if (!m_state || out == nullptr ||
        dib.size() != static_cast<size_t>(m_state->width) * m_state->height * 3) {
        return 0;
    }
    TState& s = *m_state;
    DibToI420(dib.data(), s.width, s.height, PlanesOf(*s.image));
    const uint32_t now = m_clock.Now();
    // A key frame is due when one is forced, none has been sent yet, or kKeyFrameIntervalMs have
    // passed. The unsigned subtraction stays correct across a tick wrap.
    const bool dueKey = s.forceKey || !s.lastKeyTick || now - *s.lastKeyTick >= kKeyFrameIntervalMs;
    bool wasKey = false;
    size_t length = EncodeOnce(dueKey, out, outSize, wasKey);
    if (wasKey && length > kMaxKeyFrameBytes) {
        // Once more at the coarsest quantiser: a key frame must fit a receive buffer.
        vpx_codec_enc_cfg_t coarse = s.config;
        coarse.rc_min_quantizer = kKeyRetryQuantizer;
        coarse.rc_max_quantizer = kKeyRetryQuantizer;
        // The coarse settings apply to this one retry only; the saved configuration is restored
        // right after it.
        vpx_codec_enc_config_set(&s.codec, &coarse);
        length = EncodeOnce(true, out, outSize, wasKey);
        vpx_codec_enc_config_set(&s.codec, &s.config);
        if (length > kMaxKeyFrameBytes) {
            length = 0;
        }
    }
    if (length == 0) {
        s.forceKey = true; // the decoder will miss this frame's reference
        return 0;
    }
    // The interval restarts only from a key frame that was actually delivered.
    if (wasKey) {
        s.forceKey = false;
        s.lastKeyTick = now;
    }
    m_lastWasKey = wasKey;
    return length;
}

struct TVp8Decoder::TState {
    vpx_codec_ctx_t codec{};
    int width = 0;
    int height = 0;

    ~TState() { vpx_codec_destroy(&codec); }
};

TVp8Decoder::TVp8Decoder() = default;
TVp8Decoder::~TVp8Decoder() = default;

void TVp8Decoder::Reset() {
    m_state.reset();
}

// Reset first, so after a failed Init every Decode returns 0.
bool TVp8Decoder::Init(int width, int height) {
    Reset();
    if (!ValidSize(width, height)) {
        return false;
    }
    auto state = std::make_unique<TState>();
    vpx_codec_dec_cfg_t cfg{};
    cfg.threads = 1;
    cfg.w = static_cast<unsigned>(width);
    cfg.h = static_cast<unsigned>(height);
    if (vpx_codec_dec_init(&state->codec, vpx_codec_vp8_dx(), &cfg, 0) != VPX_CODEC_OK) {
        return false;
    }
    state->width = width;
    state->height = height;
    m_state = std::move(state);
    return true;
}

size_t TVp8Decoder::FrameBytes() const {
    return m_state ? static_cast<size_t>(m_state->width) * m_state->height * 3 : 0;
}

size_t TVp8Decoder::Decode(std::span<const uint8_t> coded, uint8_t* out, bool& key) {
    key = false;
    // The size is passed to libvpx as unsigned, so lengths above 0x7FFFFFFF are refused.
    if (!m_state || out == nullptr || coded.empty() || coded.size() > 0x7FFFFFFF) {
        return 0;
    }
    TState& s = *m_state;
    // Bit 0 of a frame's first byte is clear for a key frame; only key frames carry a size.
    const bool isKey = (coded[0] & 0x01) == 0;
    if (isKey) {
        vpx_codec_stream_info_t info{};
        info.sz = sizeof(info);
        if (vpx_codec_peek_stream_info(vpx_codec_vp8_dx(), coded.data(),
                                       static_cast<unsigned>(coded.size()),
                                       &info) != VPX_CODEC_OK ||
            static_cast<int>(info.w) != s.width || static_cast<int>(info.h) != s.height) {
            return 0; // never let a key frame of another size resize the decoder
        }
    }
    if (vpx_codec_decode(&s.codec, coded.data(), static_cast<unsigned>(coded.size()), nullptr, 0) !=
        VPX_CODEC_OK) {
        return 0;
    }
    vpx_codec_iter_t iter = nullptr;
    const vpx_image_t* img = vpx_codec_get_frame(&s.codec, &iter);
    // Only an I420 image of the initialised size is copied, so out always receives exactly
    // FrameBytes() bytes.
    if (img == nullptr || img->fmt != VPX_IMG_FMT_I420 || static_cast<int>(img->d_w) != s.width ||
        static_cast<int>(img->d_h) != s.height) {
        return 0;
    }
    I420ToDib(PlanesOf(*img), s.width, s.height, out);
    // A non-key frame is decoded against the decoder's earlier frames and reported with key false.
    key = isKey;
    return FrameBytes();
}

} // namespace vcodec
