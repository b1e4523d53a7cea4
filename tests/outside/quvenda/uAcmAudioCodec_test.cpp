// The engine's converter (class 3) on the built codec files.
#include "support/uAcmHost.h"
#include "brev32/uBrevSignals.h"
#include "outside/quvenda/uEngineLoader.h"
#include "outside/quvenda/uTestFormats.h"
#include "support/uMediaMeasure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

using quvenda::TModAudioCodec;
using quvenda::TWaveFormat;
using namespace testformats;

namespace {

// Converts `in` in pieces of `piece` bytes; the outputs one after another.
std::vector<uint8_t> ConvertInPieces(TModAudioCodec& codec, const std::vector<uint8_t>& in,
                                     size_t piece, size_t* outputs = nullptr) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at < in.size(); at += piece) {
        const size_t n = std::min(piece, in.size() - at);
        // A false return means the codec kept the bytes waiting and produced nothing, which the
        // else branch checks. The last piece may be shorter than `piece`.
        if (codec.Convert(in.data() + at, static_cast<uint32_t>(n))) {
            out.insert(out.end(), codec.GetOutput(), codec.GetOutput() + codec.GetOutputSize());
            if (outputs != nullptr) {
                ++*outputs;
            }
        } else {
            EXPECT_EQ(codec.GetOutputSize(), 0u);
        }
    }
    return out;
}

class EngineCodec : public testing::Test {
protected:
    // Every test needs the engine library loaded, and the ASSERT in SetUp keeps the test body from
    // running without it.
    void SetUp() override { ASSERT_TRUE(m_engine.Loaded()); }
    std::unique_ptr<TModAudioCodec> Codec(const char* file) {
        // Builds the engine's audio codec class over the given driver file. It gives null when no
        // file is given, as the last check of the open test shows.
        return m_engine.Make<TModAudioCodec>(quvenda::kAudioCodecClass, file);
    }
    TEngineLoader m_engine;
};

} // namespace

TEST_F(EngineCodec, GivesTheDriverHostsTag1025BytesInAnyPieces) {
    for (uint32_t rate : {8000u, 16000u, 22050u}) {
        SCOPED_TRACE(rate);
        // 8 × 2560 samples of 16-bit mono make 40960 PCM bytes, which the host codec turns into
        // 5120 coded bytes.
        const auto pcm = PcmBytes(brevtest::SpeechLike(static_cast<int>(rate), 8 * 2560, 5));
        TAcmHost host(BREV32_DRIVER_FILE);
        ASSERT_TRUE(host.Open());
        TAcmHostStream reference(host, PcmFormat(rate), BrevFormat(rate));
        ASSERT_EQ(reference.Open(), 0);
        const auto want = reference.ConvertAll(pcm, static_cast<uint32_t>(pcm.size()));
        // The coded output is one eighth of the PCM bytes at every rate tried.
        ASSERT_EQ(want.size(), pcm.size() / 8);

        // Whole capture buffers of 5120 bytes, and pieces that cut blocks in two.
        for (size_t piece : {size_t{5120}, size_t{1000}}) {
            SCOPED_TRACE(piece);
            auto enc = Codec(BREV32_DRIVER_FILE);
            ASSERT_TRUE(enc);
            enc->SetSource(PcmMono(rate));
            enc->SetDestination(Brev(rate));
            ASSERT_TRUE(enc->Open());
            // Whatever the piece size, the joined outputs must equal the host's single conversion
            // byte for byte, so the codec must carry partial blocks across calls.
            EXPECT_EQ(ConvertInPieces(*enc, pcm, piece), want);
        }

        auto dec = Codec(BREV32_DRIVER_FILE);
        dec->SetSource(Brev(rate));
        dec->SetDestination(PcmMono(rate));
        ASSERT_TRUE(dec->Open());
        TAcmHostStream refDec(host, BrevFormat(rate), PcmFormat(rate));
        ASSERT_EQ(refDec.Open(), 0);
        // The decoder is fed the reference's coded bytes in 640-byte pieces and must match the
        // host's own decoding of them.
        EXPECT_EQ(ConvertInPieces(*dec, want, 640), refDec.ConvertAll(want, 640));
    }
}

TEST_F(EngineCodec, VorbisTypesRoundTrip) {
    struct Row {
        int type;
        uint16_t channels;
        uint32_t rate;
        uint32_t avg;
        size_t bufferBytes;
        double minSnrDb;
    } rows[] = {
        {4, 2, 22050, 7000, 4096, 20},
        {5, 2, 11025, 4500, 3072, 18},
        {6, 1, 11025, 2750, 2048, 12},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        // Three seconds of speech-like samples. In stereo, a tone sample is put after each one as
        // the second channel.
        const auto mono = brevtest::SpeechLike(static_cast<int>(r.rate), r.rate * 3, 11);
        const auto tone = brevtest::Tone(static_cast<int>(r.rate), 300, 6000, mono.size());
        std::vector<int16_t> samples;
        for (size_t i = 0; i < mono.size(); ++i) {
            samples.push_back(mono[i]);
            if (r.channels == 2) {
                samples.push_back(tone[i]);
            }
        }
        const auto pcm = PcmBytes(samples);
        auto enc = Codec(VORBIS_DRIVER_FILE);
        enc->SetSource(Pcm(r.channels, r.rate));
        enc->SetDestination(Vorbis(r.channels, r.rate, r.avg));
        ASSERT_TRUE(enc->Open());
        auto dec = Codec(VORBIS_DRIVER_FILE);
        dec->SetSource(Vorbis(r.channels, r.rate, r.avg));
        dec->SetDestination(Pcm(r.channels, r.rate));
        ASSERT_TRUE(dec->Open());

        // One capture buffer at a time, each output decoded on its own as a player does.
        std::vector<uint8_t> decoded;
        size_t codedBytes = 0;
        size_t packets = 0;
        // Only whole buffers are converted, so a tail shorter than bufferBytes is never encoded.
        for (size_t at = 0; at + r.bufferBytes <= pcm.size(); at += r.bufferBytes) {
            // A buffer that yields no packet is skipped and does not count toward packets.
            if (!enc->Convert(pcm.data() + at, static_cast<uint32_t>(r.bufferBytes))) {
                continue;
            }
            ++packets;
            codedBytes += enc->GetOutputSize();
            EXPECT_LE(enc->GetOutputSize(), 4993u); // fits an audio packet
            const std::vector<uint8_t> coded(enc->GetOutput(),
                                             enc->GetOutput() + enc->GetOutputSize());
            // Each packet goes to the decoder alone, so the decoder must accept one encoder output
            // per call.
            if (dec->Convert(coded.data(), static_cast<uint32_t>(coded.size()))) {
                decoded.insert(decoded.end(), dec->GetOutput(),
                               dec->GetOutput() + dec->GetOutputSize());
            }
        }
        ASSERT_GT(packets, 10u);
        const auto out = PcmSamples(decoded);
        size_t delay = 0;
        // Searches for the delay that best lines the output up with the input. The sizes passed
        // are scaled by the channel count because the samples are interleaved.
        const double snr =
            SnrAtBestDelayDb(samples, out, 4096 * r.channels, 2048 * r.channels, &delay);
        // PCM bytes divided by 2 bytes per sample, the channel count and the rate. For example, at
        // 22050 Hz stereo, 264600 / (2 × 2 × 22050) = 3 seconds.
        const double seconds = double(pcm.size()) / (2.0 * r.channels * r.rate);
        std::printf("Vorbis type %d: SNR %.1f dB at a delay of %zu samples, %.0f bit/s\n", r.type,
                    snr, delay / r.channels, codedBytes * 8 / seconds);
        EXPECT_GE(snr, r.minSnrDb);
        // A delay that is not a multiple of the channel count would pair samples from different
        // channels.
        EXPECT_EQ(delay % r.channels, 0u);
    }
}

TEST_F(EngineCodec, MissingFileOrEntryOrWrongPairDoesNotOpen) {
    struct Row {
        const char* what;
        const char* file;
        TWaveFormat src;
        TWaveFormat dst;
    } rows[] = {
        {"no such file", "/nonexistent/av2.oskel", PcmMono(8000), Brev(8000)},
        {"no DriverProc", CODEC_LIBRARY_PATH, PcmMono(8000), Brev(8000)},
        {"PCM to PCM", BREV32_DRIVER_FILE, PcmMono(8000), PcmMono(8000)},
        {"Vorbis by the Brev file", BREV32_DRIVER_FILE, Pcm(2, 22050), Vorbis(2, 22050, 7000)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto codec = Codec(r.file);
        // Making the object succeeds even for a missing file; the failure only shows at Open.
        ASSERT_TRUE(codec);
        codec->SetSource(r.src);
        codec->SetDestination(r.dst);
        EXPECT_FALSE(codec->Open());
        EXPECT_FALSE(codec->IsOpen());
        const uint8_t pcm[512] = {};
        // A codec that failed to open must refuse Convert.
        EXPECT_FALSE(codec->Convert(pcm, sizeof(pcm)));
    }
    EXPECT_EQ(Codec(nullptr), nullptr); // the class needs its file
}

TEST_F(EngineCodec, ReopeningForgetsWaitingBytes) {
    auto codec = Codec(BREV32_DRIVER_FILE);
    codec->SetSource(PcmMono(8000));
    codec->SetDestination(Brev(8000));
    ASSERT_TRUE(codec->Open());
    const std::vector<uint8_t> pcm(300, 0x11);
    EXPECT_FALSE(codec->Convert(pcm.data(), 300)); // less than a block waits
    codec->Close();
    ASSERT_TRUE(codec->Open());
    EXPECT_FALSE(codec->Convert(pcm.data(), 300)); // 300 again, not 600
    // 300 + 212 = 512 waiting bytes give 64 coded bytes, the same 8:1 ratio as above. Had Close
    // kept the first 300, 812 bytes would be waiting.
    EXPECT_TRUE(codec->Convert(pcm.data(), 212));
    EXPECT_EQ(codec->GetOutputSize(), 64u);
}
