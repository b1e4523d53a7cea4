// Decoding speed of the wideband codec in times real time at 16000 Hz, beside libopus decoding
// 32 kbit/s wideband (20 ms packets) of the same input in the same run; the ratio follows the
// table. Both decoders get their input coded before the timed loop (argument 0: speech-like
// noise, 1: a 1 kHz tone); ours takes each 64-byte block the way the driver does.
#include "brev32/uBrevDecoder.h"
#include "brev32/uBrevEncoder.h"
#include "brev32/uBrevFrame.h"
#include "uBrevBench.h"

#include <benchmark/benchmark.h>
#include <opus.h>

#include <memory>
#include <vector>

namespace {

using brevbench::kOpusFrame;

// Encodes whole frames of brev::kSamples samples each and packs every frame into a
// brev::kBlockBytes block. A tail shorter than a frame is dropped, and a failed encoder init
// returns no blocks.
std::vector<std::vector<uint8_t>> BrevBlocks(const std::vector<int16_t>& pcm) {
    auto enc = std::make_unique<brev::TEncoderState>();
    std::vector<std::vector<uint8_t>> blocks;
    if (brev::EncoderInit(*enc, brev::kSamples, brev::kFrameBits, brev::kBands) != 0) {
        return blocks;
    }
    for (size_t k = 0; k + brev::kSamples <= pcm.size(); k += brev::kSamples) {
        uint16_t words[brev::kBlockWords];
        (void)brev::EncodeFrame(&pcm[k], words, *enc);
        std::vector<uint8_t> block(brev::kBlockBytes);
        // Turns the encoder's words into the byte block the driver carries, so that the decode
        // loop starts from the same bytes.
        brev::BlockFromWords(words, block.data());
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// Encodes the input before the timed loop so that only decoding is timed; an encoder that fails to
// initialise leaves no blocks, which skips the run here just as a failing decoder init does.
void BM_BrevDecode16k(benchmark::State& state) {
    const auto blocks = BrevBlocks(brevbench::Input(state.range(0)));
    auto decoder = std::make_unique<brev::TDecoderState>();
    if (blocks.empty() ||
        brev::DecoderInit(*decoder, brev::kSamples, brev::kFrameBits, brev::kBands) != 0) {
        state.SkipWithError("decoder init");
        return;
    }
    int16_t out[brev::kSamples];
    uint8_t bits[brev::kFrameBits];
    // Each iteration decodes the whole input once. Unpacking each block with BitsFromBlock sits
    // inside the timed loop, so it counts as decoding cost.
    for (auto _ : state) {
        for (const auto& block : blocks) {
            brev::BitsFromBlock(block.data(), bits);
            benchmark::DoNotOptimize(brev::DecodeFrame(bits, out, *decoder));
            benchmark::ClobberMemory();
        }
    }
    // With 4 s at 16000 Hz (64000 samples) per iteration and 0.01 s per iteration, x_realtime
    // reads 400, that is 400 times real time.
    brevbench::SetRealTime(state, blocks.size() * brev::kSamples);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(blocks.size()) *
                            brev::kBlockBytes);
}
BENCHMARK(BM_BrevDecode16k)->Arg(0)->Arg(1);

// Runs on the same input as BM_BrevDecode16k, coded by the shared 32 kbit/s wideband encoder. Only
// opus_decode is timed.
void BM_OpusDecode16k32kbit(benchmark::State& state) {
    const auto pcm = brevbench::Input(state.range(0));
    OpusEncoder* enc = brevbench::MakeOpusEncoder();
    int err = 0;
    OpusDecoder* dec = opus_decoder_create(brevbench::kRate, 1, &err);
    if (enc == nullptr || dec == nullptr) {
        state.SkipWithError("opus create");
        opus_encoder_destroy(enc);
        opus_decoder_destroy(dec);
        return;
    }
    std::vector<std::vector<uint8_t>> packets;
    // 20 ms packets of kOpusFrame = 320 samples, so 64000 samples give 200 packets.
    for (size_t k = 0; k + kOpusFrame <= pcm.size(); k += kOpusFrame) {
        std::vector<uint8_t> packet(1500);
        const int n = opus_encode(enc, &pcm[k], kOpusFrame, packet.data(),
                                  static_cast<opus_int32>(packet.size()));
        // A failed encode keeps its slot as an empty packet, so the packet count, and with it
        // x_realtime, still covers the whole input.
        packet.resize(n > 0 ? static_cast<size_t>(n) : 0);
        packets.push_back(std::move(packet));
    }
    // Summed once outside the timed loop; the bytes counter is then iterations times this total.
    int64_t bytes = 0;
    for (const auto& p : packets) {
        bytes += static_cast<int64_t>(p.size());
    }
    std::vector<int16_t> out(kOpusFrame);
    for (auto _ : state) {
        for (const auto& p : packets) {
            benchmark::DoNotOptimize(opus_decode(dec, p.data(), static_cast<opus_int32>(p.size()),
                                                 out.data(), kOpusFrame, 0));
            benchmark::ClobberMemory();
        }
    }
    brevbench::SetRealTime(state, packets.size() * kOpusFrame);
    state.SetBytesProcessed(state.iterations() * bytes);
    opus_encoder_destroy(enc);
    opus_decoder_destroy(dec);
}
// The same arguments as ours, because TRatioReporter pairs runs by function name and argument
// string.
BENCHMARK(BM_OpusDecode16k32kbit)->Arg(0)->Arg(1);

} // namespace

int main(int argc, char** argv) {
    return brevbench::RunWithRatios(argc, argv,
                                    {{"decode", "BM_BrevDecode16k", "BM_OpusDecode16k32kbit"}});
}
