// Decoding speed of the wideband codec in times real time at 16000 Hz, beside libopus decoding
// 32 kbit/s wideband (16000 Hz, 20 ms packets) in the same run.
#include "brev32/uBrevDecoder.h"
#include "brev32/uBrevFrame.h"
#include "brev32/uBrevSignals.h"
#include "brev32/uBrevTestFrames.h"

#include <benchmark/benchmark.h>
#include <opus.h>

#include <memory>
#include <vector>

namespace {

constexpr int kRate = 16000;
constexpr int kFrames = 250; // 4 s of audio

// Coded blocks written by hand from the frame layout: one absolute-level frame, then relative
// frames, random codewords (decoding time hardly depends on the content).
std::vector<std::vector<uint8_t>> CodedBlocks() {
    std::vector<std::vector<uint8_t>> blocks;
    blocks.push_back(brevtest::BlockFromBits(brevtest::IntraStep0Frame(40).Frame(1)));
    for (uint32_t i = 1; i < kFrames; ++i) {
        blocks.push_back(brevtest::BlockFromBits(brevtest::DeltaStep0Frame().Frame(1 + i)));
    }
    return blocks;
}

void SetRealTime(benchmark::State& state, int64_t samplesPerIteration, int rate) {
    const double seconds = static_cast<double>(samplesPerIteration) / rate;
    state.counters["x_realtime"] = benchmark::Counter(
        seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BrevDecode16k(benchmark::State& state) {
    const auto blocks = CodedBlocks();
    auto decoder = std::make_unique<brev::TDecoderState>();
    if (brev::DecoderInit(*decoder, 256, 512, 32) != 0) {
        state.SkipWithError("decoder init");
        return;
    }
    int16_t out[brev::kSamples];
    uint8_t bits[brev::kFrameBits];
    for (auto _ : state) {
        for (const auto& block : blocks) {
            brev::BitsFromBlock(block.data(), bits);
            benchmark::DoNotOptimize(brev::DecodeFrame(bits, out, *decoder));
            benchmark::ClobberMemory();
        }
    }
    SetRealTime(state, int64_t{kFrames} * brev::kSamples, kRate);
    state.SetBytesProcessed(state.iterations() * kFrames * brev::kBlockBytes);
}
BENCHMARK(BM_BrevDecode16k);

void BM_OpusDecode16k32kbit(benchmark::State& state) {
    constexpr int kPacketSamples = kRate / 50;
    const auto pcm = brevtest::SpeechLike(kRate, size_t{kFrames} * brev::kSamples);
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &err);
    OpusDecoder* dec = opus_decoder_create(kRate, 1, &err);
    if (enc == nullptr || dec == nullptr) {
        state.SkipWithError("opus create");
        return;
    }
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
    opus_encoder_ctl(enc, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_WIDEBAND));
    std::vector<std::vector<uint8_t>> packets;
    const int count = static_cast<int>(pcm.size()) / kPacketSamples;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> packet(1500);
        const int n = opus_encode(enc, pcm.data() + i * kPacketSamples, kPacketSamples,
                                  packet.data(), static_cast<opus_int32>(packet.size()));
        packet.resize(n > 0 ? static_cast<size_t>(n) : 0);
        packets.push_back(std::move(packet));
    }
    int64_t bytes = 0;
    for (const auto& p : packets) {
        bytes += static_cast<int64_t>(p.size());
    }
    std::vector<int16_t> out(kPacketSamples);
    for (auto _ : state) {
        for (const auto& p : packets) {
            benchmark::DoNotOptimize(opus_decode(dec, p.data(), static_cast<opus_int32>(p.size()),
                                                 out.data(), kPacketSamples, 0));
            benchmark::ClobberMemory();
        }
    }
    SetRealTime(state, int64_t{count} * kPacketSamples, kRate);
    state.SetBytesProcessed(state.iterations() * bytes);
    opus_encoder_destroy(enc);
    opus_decoder_destroy(dec);
}
BENCHMARK(BM_OpusDecode16k32kbit);

} // namespace

BENCHMARK_MAIN();
