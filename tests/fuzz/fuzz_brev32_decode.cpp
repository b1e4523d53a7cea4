// Decodes the input as a stream of 64-byte coded blocks through one decoder, as the driver does.
#include "brev32/uBrevDecoder.h"
#include "brev32/uBrevFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {
constexpr size_t kMaxBlocks = 64; // bounded work per input
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto state = std::make_unique<brev::TDecoderState>();
    if (brev::DecoderInit(*state, 256, 512, 32) != 0) {
        __builtin_trap();
    }
    const size_t blocks = size / brev::kBlockBytes;
    for (size_t i = 0; i < blocks && i < kMaxBlocks; ++i) {
        // An exactly-sized copy, so that a read past the block shows.
        auto block = std::make_unique<uint8_t[]>(brev::kBlockBytes);
        std::memcpy(block.get(), data + i * brev::kBlockBytes, brev::kBlockBytes);
        uint8_t bits[brev::kFrameBits];
        brev::BitsFromBlock(block.get(), bits);
        auto out = std::make_unique<int16_t[]>(brev::kSamples);
        const int rc = brev::DecodeFrame(bits, out.get(), *state);
        if (rc != 0 && rc != brev::kErrSync && rc != brev::kErrBitsExhausted &&
            rc != brev::kErrBandKind && rc != brev::kErrBadCodeword) {
            __builtin_trap();
        }
    }
    return 0;
}
