// The Vorbis codec file as the engine's converter drives it: dlopen, DriverProc and the
// compression manager's stream messages.
#include "support/uAcmHost.h"
#include "brev32/uBrevSignals.h"

#include <gtest/gtest.h>

#include <vector>

using namespace acm;

namespace {

// 16-bit PCM: the block is 2 bytes per channel, and the byte rate is block times rate, e.g. 4 *
// 22050 = 88200 for stereo.
WAVEFORMATEX Pcm(uint16_t channels, uint32_t rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.nBlockAlign = static_cast<uint16_t>(2 * channels);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    f.wBitsPerSample = 16;
    return f;
}

// The caller gives the average byte rate, which has to match one of the codec's kinds exactly; the
// format carries 8 extra bytes.
WAVEFORMATEX Vorbis(uint16_t channels, uint32_t rate, uint32_t avg) {
    WAVEFORMATEX f{};
    f.wFormatTag = 0x6771;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.nAvgBytesPerSec = avg;
    f.nBlockAlign = 1;
    f.wBitsPerSample = 16;
    f.cbSize = 8;
    return f;
}

// Each test loads the driver file afresh and opens it, stopping at once with the host's error if
// loading fails.
class VorbisDriver : public testing::Test {
protected:
    void SetUp() override {
        m_host = std::make_unique<TAcmHost>(VORBIS_DRIVER_FILE);
        ASSERT_TRUE(m_host->Loaded()) << m_host->Error();
        ASSERT_TRUE(m_host->Open());
    }
    std::unique_ptr<TAcmHost> m_host;
};

std::vector<uint8_t> StereoSpeech(size_t frames) {
    const auto mono = brevtest::SpeechLike(22050, frames, 3);
    std::vector<int16_t> stereo;
    for (int16_t s : mono) {
        stereo.push_back(s);
        // The right channel is the left halved, so the two channels differ.
        stereo.push_back(static_cast<int16_t>(s / 2));
    }
    return PcmBytes(stereo);
}

} // namespace

// Each pair is opened twice. A query must leave dwDriver at 0, while a real open sets it only when
// the pair is accepted.
TEST_F(VorbisDriver, StreamsPairOnePcmWithOneKindOfTheSameShape) {
    struct Row {
        const char* what;
        WAVEFORMATEX src;
        WAVEFORMATEX dst;
        LRESULT rc;
    } rows[] = {
        {"encode kind 0", Pcm(2, 22050), Vorbis(2, 22050, 7000), MMSYSERR_NOERROR},
        {"encode kind 1", Pcm(2, 11025), Vorbis(2, 11025, 4500), MMSYSERR_NOERROR},
        {"decode kind 2", Vorbis(1, 11025, 2750), Pcm(1, 11025), MMSYSERR_NOERROR},
        {"channels differ", Pcm(1, 22050), Vorbis(2, 22050, 7000), ACMERR_NOTPOSSIBLE},
        {"rates differ", Vorbis(2, 22050, 7000), Pcm(2, 11025), ACMERR_NOTPOSSIBLE},
        {"unknown kind", Pcm(2, 44100), Vorbis(2, 44100, 7000), ACMERR_NOTPOSSIBLE},
        {"PCM to PCM", Pcm(2, 22050), Pcm(2, 22050), ACMERR_NOTPOSSIBLE},
        {"8-bit PCM",
         [] {
             auto f = Pcm(1, 11025);
             f.wBitsPerSample = 8;
             return f;
         }(),
         Vorbis(1, 11025, 2750), ACMERR_NOTPOSSIBLE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TAcmHostStream query(*m_host, r.src, r.dst);
        EXPECT_EQ(query.Open(ACM_STREAMOPENF_QUERY), r.rc);
        EXPECT_EQ(query.Instance().dwDriver, 0u); // a query keeps no state
        TAcmHostStream stream(*m_host, r.src, r.dst);
        EXPECT_EQ(stream.Open(), r.rc);
        EXPECT_EQ(stream.Instance().dwDriver != 0, r.rc == MMSYSERR_NOERROR);
    }
    // The driver answers the details message with MMSYSERR_NOTSUPPORTED.
    EXPECT_EQ(m_host->Send(ACMDM_DRIVER_DETAILS, 0, 0), MMSYSERR_NOTSUPPORTED);
}

TEST_F(VorbisDriver, EncodingGivesWholePacketsAndKeepsWhatDoesNotFit) {
    TAcmHostStream enc(*m_host, Pcm(2, 22050), Vorbis(2, 22050, 7000));
    ASSERT_EQ(enc.Open(), MMSYSERR_NOERROR);
    const auto pcm = StereoSpeech(22050);
    // 4096-byte buffers with 2 bytes too many: the odd half frame is left for the caller.
    auto r = enc.Convert(std::vector<uint8_t>(pcm.begin(), pcm.begin() + 4098), 4);
    EXPECT_EQ(r.rc, MMSYSERR_NOERROR);
    // 4096 bytes are 1024 stereo frames of 4 bytes each, so the 2 extra bytes are not taken.
    EXPECT_EQ(r.srcUsed, 4096u);
    std::vector<uint8_t> coded = r.dst;
    size_t pos = 4096;
    while (pos + 4096 <= pcm.size()) {
        // Three bytes of room never hold a packet with its length; the rest waits.
        r = enc.Convert(std::vector<uint8_t>(pcm.begin() + pos, pcm.begin() + pos + 4096), 3);
        ASSERT_EQ(r.rc, MMSYSERR_NOERROR);
        EXPECT_TRUE(r.dst.empty());
        // The loop advances by what the encoder reports taking, not by a fixed 4096.
        pos += r.srcUsed;
    }
    uint32_t room = 0;
    // Asking the room for zero source bytes gives the room for what the encoder still holds;
    // converting empty input into that room flushes it.
    ASSERT_EQ(enc.Size(0, false, &room), MMSYSERR_NOERROR);
    r = enc.Convert({}, room);
    ASSERT_EQ(r.rc, MMSYSERR_NOERROR);
    coded.insert(coded.end(), r.dst.begin(), r.dst.end());
    size_t at = 0;
    size_t packets = 0;
    while (at < coded.size()) {
        ASSERT_GE(coded.size() - at, 2u);
        // Walking the length prefixes must end exactly at the last byte, which shows no packet was
        // split or cut.
        at += 2 + (coded[at] | (coded[at + 1] << 8));
        ++packets;
    }
    EXPECT_EQ(at, coded.size());
    EXPECT_GT(packets, 10u);

    TAcmHostStream dec(*m_host, Vorbis(2, 22050, 7000), Pcm(2, 22050));
    ASSERT_EQ(dec.Open(), MMSYSERR_NOERROR);
    // The decoder is asked for the room that the whole coded stream needs, and is then given it in
    // one call.
    ASSERT_EQ(dec.Size(static_cast<uint32_t>(coded.size()), false, &room), MMSYSERR_NOERROR);
    r = dec.Convert(coded, room);
    ASSERT_EQ(r.rc, MMSYSERR_NOERROR);
    EXPECT_EQ(r.srcUsed, coded.size()); // coded bytes are taken whole
    EXPECT_EQ(r.dst.size() % 4, 0u);    // whole stereo frames
    EXPECT_GT(r.dst.size(), pcm.size() / 2);
}
