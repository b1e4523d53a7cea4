// Encoding speed of the wideband codec in times real time at 16000 Hz, beside libopus encoding
// 32 kbit/s wideband in the same run (the ratio follows the table), and the signal-to-noise
// ratio both reach on the same input (snr_db; argument 0 = speech-like noise, 1 = a 1 kHz tone).
#include "brev32/uBrevDecoder.h"
#include "brev32/uBrevEncoder.h"
#include "brev32/uBrevFrame.h"
#include "uBrevBench.h"

#include <benchmark/benchmark.h>
#include <opus.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using brevbench::Input;
using brevbench::kOpusFrame;
using brevbench::kRate;
using brevbench::kSeconds;
using brevbench::SetRealTime;

// SNR of `out` against `in` delayed by `delay` samples, skipping the first 1024 samples.
double SnrDb(const std::vector<int16_t>& in, const std::vector<int16_t>& out, size_t delay) {
    // Starts after the first 1024 + delay samples of `out` and compares each sample with `in`
    // shifted back by delay. For example, a signal energy 100 times the error energy gives 20 dB.
    double err = 0;
    double sig = 0;
    for (size_t i = 1024 + delay; i < out.size(); ++i) {
        const double want = in[i - delay];
        err += (out[i] - want) * (out[i] - want);
        sig += want * want;
    }
    return 10 * std::log10(sig / err);
}

// A round trip from a fresh encoder and decoder, frame by frame, each written back at its own
// offset. The decoded output is compared one frame (brev::kSamples) behind the input, and 0 is
// returned when either init fails.
double BrevSnr(const std::vector<int16_t>& in) {
    auto enc = std::make_unique<brev::TEncoderState>();
    auto dec = std::make_unique<brev::TDecoderState>();
    if (brev::EncoderInit(*enc, 256, 512, 32) != 0 || brev::DecoderInit(*dec, 256, 512, 32) != 0) {
        return 0;
    }
    std::vector<int16_t> out(in.size());
    for (size_t k = 0; k + brev::kSamples <= in.size(); k += brev::kSamples) {
        uint16_t words[32];
        uint8_t bits[brev::kFrameBits];
        brev::EncodeFrame(&in[k], words, *enc);
        brev::BitsFromWords(words, bits);
        brev::DecodeFrame(bits, &out[k], *dec);
    }
    return SnrDb(in, out, brev::kSamples);
}

// Input samples past the last whole frame are never encoded. snr_db comes from BrevSnr on separate
// state after the timed loop, so it does not slow the timing.
void BM_BrevEncode16k(benchmark::State& state) {
    const auto in = Input(state.range(0));
    auto enc = std::make_unique<brev::TEncoderState>();
    if (brev::EncoderInit(*enc, 256, 512, 32) != 0) {
        state.SkipWithError("encoder init");
        return;
    }
    const size_t blocks = in.size() / brev::kSamples;
    uint16_t words[32];
    for (auto _ : state) {
        for (size_t k = 0; k < blocks; ++k) {
            benchmark::DoNotOptimize(brev::EncodeFrame(&in[k * brev::kSamples], words, *enc));
            benchmark::ClobberMemory();
        }
    }
    SetRealTime(state, blocks * brev::kSamples);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(blocks) * 512);
    state.counters["snr_db"] = BrevSnr(in);
    // Derived from 64 bytes a block rather than measured: with 256 samples a block, 62.5 blocks a
    // second give 64 × 8 × 62.5 / 1000 = 32 kbit/s.
    state.counters["kbit_s"] = 64.0 * 8 * kRate / brev::kSamples / 1000;
}
BENCHMARK(BM_BrevEncode16k)->Arg(0)->Arg(1);

void BM_OpusEncode16k32kbit(benchmark::State& state) {
    const auto in = Input(state.range(0));
    OpusEncoder* enc = brevbench::MakeOpusEncoder();
    int err = 0;
    OpusDecoder* dec = opus_decoder_create(kRate, 1, &err);
    if (enc == nullptr || dec == nullptr) {
        state.SkipWithError("opus create");
        opus_encoder_destroy(enc);
        opus_decoder_destroy(dec);
        return;
    }
    // 64000 samples / 320 = 200 frames of 20 ms per iteration.
    const size_t frames = in.size() / kOpusFrame;
    std::vector<uint8_t> packet(1500);
    for (auto _ : state) {
        for (size_t k = 0; k < frames; ++k) {
            benchmark::DoNotOptimize(opus_encode(enc, &in[k * kOpusFrame], kOpusFrame,
                                                 packet.data(),
                                                 static_cast<opus_int32>(packet.size())));
            benchmark::ClobberMemory();
        }
    }
    SetRealTime(state, frames * kOpusFrame);

    // The same input once more through a fresh encoder and the decoder, for the SNR; the
    // output lags by the encoder's lookahead (the best delay up to 20 ms is taken).
    opus_encoder_ctl(enc, OPUS_RESET_STATE);
    std::vector<int16_t> out(in.size());
    int64_t bytes = 0;
    for (size_t k = 0; k < frames; ++k) {
        const int n = opus_encode(enc, &in[k * kOpusFrame], kOpusFrame, packet.data(),
                                  static_cast<opus_int32>(packet.size()));
        bytes += n > 0 ? n : 0;
        // A failed encode or a short decode stops the round trip and marks the run with an error.
        // The counters below are still filled in from what was decoded so far.
        if (n <= 0 ||
            opus_decode(dec, packet.data(), n, &out[k * kOpusFrame], kOpusFrame, 0) < kOpusFrame) {
            state.SkipWithError("opus round trip");
            break;
        }
    }
    // Tries every lag from 0 to 320 samples (20 ms) and keeps the best SNR. -100 only seeds the
    // maximum.
    double best = -100;
    for (size_t delay = 0; delay <= kOpusFrame; ++delay) {
        best = std::max(best, SnrDb(in, out, delay));
    }
    // Counts input PCM bytes at 2 per sample, whereas ours counts 512 per block.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frames) * kOpusFrame * 2);
    state.counters["snr_db"] = best;
    // Measured from the real packet sizes over the 4 s input, so 16000 bytes give 32 kbit/s.
    state.counters["kbit_s"] = static_cast<double>(bytes) * 8 / kSeconds / 1000;
    opus_encoder_destroy(enc);
    opus_decoder_destroy(dec);
}
BENCHMARK(BM_OpusEncode16k32kbit)->Arg(0)->Arg(1);

} // namespace

// Pairs the two encoders under "encode" so the reporter prints their x_realtime ratio after the
// table.
int main(int argc, char** argv) {
    return brevbench::RunWithRatios(argc, argv,
                                    {{"encode", "BM_BrevEncode16k", "BM_OpusEncode16k32kbit"}});
}
