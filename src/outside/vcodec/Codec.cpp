/*
 * Exposes the VP8 encoder and decoder through plain C functions keyed by numeric handles. Both
 * coder kinds share one handle counter but sit in separate tables, so a decoder handle is never
 * found in the encoder table. Each entry point looks its coder up, forwards the call and catches
 * every exception, returning 0 instead.
 */
#include "outside/vcodec/Codec.h"

#include "common/uTickClock.h"
#include "mirolt/uHandleTable.h"
#include "outside/vcodec/uVp8Codec.h"

#include <memory>
#include <span>

namespace {

using vcodec::TVp8Decoder;
using vcodec::TVp8Encoder;

// One counter for both tables, so that a handle names one coder.
mirolt::THandleCounter g_handles;
mirolt::THandleTable<TVp8Encoder> g_encoders;
mirolt::THandleTable<TVp8Decoder> g_decoders;

// The handle is drawn before the coder is built. When building or adding throws, 0 is returned and
// that handle is never used.
template <class T, class Make> uint32_t CreateIn(mirolt::THandleTable<T>& table, Make make) {
    try {
        const uint32_t handle = g_handles.Next();
        table.Add(handle, make());
        return handle;
    } catch (...) {
        return 0;
    }
}

// Taking the coder out of the table first means no later Find returns it. An unknown or already
// destroyed handle gives 0.
template <class T> int32_t DestroyIn(mirolt::THandleTable<T>& table, uint32_t handle) {
    try {
        auto coder = table.Take(handle);
        if (!coder) {
            return 0;
        }
        mirolt::ReleaseSession(std::move(coder));
        return 1;
    } catch (...) {
        return 0;
    }
}

} // namespace

extern "C" {

uint32_t CreateVEncoder(void) {
    return CreateIn(g_encoders, [] { return std::make_shared<TVp8Encoder>(SystemTickClock()); });
}

int32_t InitVEncoder(uint32_t encoder, int32_t width, int32_t height, int32_t bitRate,
                     int32_t frameRate) {
    try {
        auto coder = g_encoders.Find(encoder);
        return coder && coder->Init(width, height, bitRate, frameRate) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int32_t VEncode(uint32_t encoder, const uint8_t* frame, int32_t frameLength, uint8_t* out,
                int32_t outSize) {
    try {
        auto coder = g_encoders.Find(encoder);
        // The signed lengths are checked to be positive before they become size_t, so a negative
        // length never turns into a huge span.
        if (!coder || frame == nullptr || frameLength <= 0 || outSize <= 0) {
            return 0;
        }
        const size_t length =
            coder->Encode(std::span<const uint8_t>(frame, static_cast<size_t>(frameLength)), out,
                          static_cast<size_t>(outSize));
        // The coded length cannot exceed outSize, which came in as an int32_t, so the cast back
        // does not overflow.
        return static_cast<int32_t>(length);
    } catch (...) {
        return 0;
    }
}

int32_t DestroyVEncoder(uint32_t encoder) {
    return DestroyIn(g_encoders, encoder);
}

uint32_t CreateVDecoder(void) {
    return CreateIn(g_decoders, [] { return std::make_shared<TVp8Decoder>(); });
}

int32_t InitVDecoder(uint32_t decoder, int32_t width, int32_t height) {
    try {
        auto coder = g_decoders.Find(decoder);
        return coder && coder->Init(width, height) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int32_t VDecode(uint32_t decoder, const uint8_t* coded, int32_t length, uint8_t* out,
                int32_t* keyFrame) {
    try {
        // Cleared first, so every early return, including an exception, leaves *keyFrame at 0.
        if (keyFrame != nullptr) {
            *keyFrame = 0;
        }
        auto coder = g_decoders.Find(decoder);
        if (!coder || coded == nullptr || length <= 0) {
            return 0;
        }
        bool key = false;
        const size_t decoded =
            coder->Decode(std::span<const uint8_t>(coded, static_cast<size_t>(length)), out, key);
        if (keyFrame != nullptr) {
            *keyFrame = decoded > 0 && key ? 1 : 0;
        }
        return static_cast<int32_t>(decoded);
    } catch (...) {
        return 0;
    }
}

int32_t DestroyVDecoder(uint32_t decoder) {
    return DestroyIn(g_decoders, decoder);
}

} // extern "C"
