// Encoding and decoding time per frame of the video codec at the smallest common and the largest
// size, on the test camera's picture at the bit rates the rooms use; bytes_per_frame and
// psnr_db tell what the time buys.
#include "outside/quvenda/uTestPattern.h"
#include "outside/vcodec/uVp8Codec.h"
#include "support/uFakeClock.h"
#include "support/uMediaMeasure.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kFrames = 40;
constexpr uint32_t kFrameMs = 100;
constexpr size_t kOutSize = 304128;

struct TSize {
    int width;
    int height;
    int bitRate;
};
// The argument is the width: 176 × 144 or 640 × 480.
TSize SizeOf(int64_t width) {
    return width == 176 ? TSize{176, 144, 128000} : TSize{640, 480, 768000};
}

std::vector<std::vector<uint8_t>> Frames(const TSize& s) {
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 1; i <= kFrames; ++i) {
        std::vector<uint8_t> dib(static_cast<size_t>(s.width) * s.height * 3);
        quvenda::PaintTestFrame(dib.data(), s.width, s.height, static_cast<uint32_t>(i));
        frames.push_back(std::move(dib));
    }
    return frames;
}

void BM_Vp8Encode(benchmark::State& state) {
    const TSize s = SizeOf(state.range(0));
    const auto frames = Frames(s);
    TFakeClock clock;
    vcodec::TVp8Encoder encoder(clock);
    encoder.Init(s.width, s.height, s.bitRate, 10);
    std::vector<uint8_t> out(kOutSize);
    size_t i = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        const size_t n = encoder.Encode(frames[i++ % frames.size()], out.data(), out.size());
        benchmark::DoNotOptimize(n);
        bytes += n;
        clock.Advance(kFrameMs);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_per_frame"] = static_cast<double>(bytes) / state.iterations();
}

void BM_Vp8Decode(benchmark::State& state) {
    const TSize s = SizeOf(state.range(0));
    const auto frames = Frames(s);
    TFakeClock clock;
    vcodec::TVp8Encoder encoder(clock);
    encoder.Init(s.width, s.height, s.bitRate, 10);
    std::vector<std::vector<uint8_t>> coded;
    std::vector<uint8_t> out(kOutSize);
    for (const auto& f : frames) {
        const size_t n = encoder.Encode(f, out.data(), out.size());
        coded.emplace_back(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
        clock.Advance(kFrameMs);
    }
    vcodec::TVp8Decoder decoder;
    decoder.Init(s.width, s.height);
    std::vector<uint8_t> picture(decoder.FrameBytes());
    size_t i = 0;
    double psnr = 0;
    for (auto _ : state) {
        // The run starts with a key frame, so going round again decodes cleanly.
        const size_t k = i++ % coded.size();
        bool key = false;
        benchmark::DoNotOptimize(decoder.Decode(coded[k], picture.data(), key));
        if (k == coded.size() - 1) {
            psnr = PsnrDb(frames[k], picture);
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["psnr_db"] = psnr;
}

} // namespace

BENCHMARK(BM_Vp8Encode)->Arg(176)->Arg(640)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Vp8Decode)->Arg(176)->Arg(640)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
