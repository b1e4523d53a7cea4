// Feeds random bytes to the registration link's frame reader, in pieces whose sizes come from
// the input, and parses every frame as an answer; the frames must be exactly what the heads
// announced and never larger than the cap.
#include "zephane/uUserRegProtocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t step = static_cast<size_t>(data[0] % 16) + 1;
    TRegFrameReader reader;
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 1; at < size; at += step) {
        const size_t piece = std::min(step, size - at);
        auto copy = std::make_unique<uint8_t[]>(piece);
        std::memcpy(copy.get(), data + at, piece);
        if (!reader.Feed({copy.get(), piece}, frames)) {
            Check(reader.Broken());
            break;
        }
    }
    for (const std::vector<uint8_t>& frame : frames) {
        Check(!frame.empty() && frame.size() <= kRegMaxFrameLen);
        if (const auto answer = ParseRegApplyAns(frame)) {
            Check(frame.size() == kRegApplyAnsLen);
            Check(answer->result == frame[6]);
        }
        (void)RegResultText(frame[0]);
    }
    return 0;
}
