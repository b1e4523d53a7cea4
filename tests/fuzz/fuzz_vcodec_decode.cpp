// Decodes the input as a run of coded frames through one decoder, as a video player does: the
// first byte picks the size (0..4 of the video size table), then frames follow, each a 16-bit
// little-endian length and its bytes.
#include "outside/vcodec/uVp8Codec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {
constexpr size_t kMaxFrames = 16; // bounded work per input
constexpr int kSizes[5][2] = {{160, 120}, {176, 144}, {320, 240}, {352, 288}, {640, 480}};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const int* wh = kSizes[data[0] % 5];
    vcodec::TVp8Decoder decoder;
    if (!decoder.Init(wh[0], wh[1])) {
        __builtin_trap();
    }
    const size_t frameBytes = decoder.FrameBytes();
    auto picture = std::make_unique<uint8_t[]>(frameBytes);
    size_t pos = 1;
    for (size_t n = 0; n < kMaxFrames && size - pos >= 2; ++n) {
        const size_t length = data[pos] | (data[pos + 1] << 8);
        pos += 2;
        if (length > size - pos) {
            break;
        }
        // An exactly-sized copy, so that a read past the frame shows.
        auto frame = std::make_unique<uint8_t[]>(length);
        if (length != 0) {
            std::memcpy(frame.get(), data + pos, length);
        }
        pos += length;
        bool key = false;
        const size_t decoded = decoder.Decode({frame.get(), length}, picture.get(), key);
        if (decoded != 0 && decoded != frameBytes) {
            __builtin_trap();
        }
    }
    return 0;
}
