/*
 * Tests the audio and video players by feeding packets from MakeAudioPackets and MakeVideoRun
 * through PlayPacket. Audio output is checked in the files written by the test sink, and video
 * output through the OnFrame callback, which records each frame's number and width. The cases
 * cover format and size changes, muting, skipping, inactivity, malformed packets, and the counting
 * of lost frames across sequence gaps and restarts.
 */
#include "av/uAVPlayback.h"
#include "support/av/uAVTestEnv.h"
#include "support/av/uAVTestPackets.h"

#include <vector>

namespace {

class AVPlayback : public AVTest {};

void Play(TAPlayback& player, const std::vector<std::vector<uint8_t>>& packets) {
    for (const auto& p : packets) {
        player.PlayPacket(p.data(), static_cast<uint32_t>(p.size()));
    }
}

// Frame numbers the player showed, with the sizes it showed them at.
struct TShown {
    std::vector<uint32_t> numbers;
    std::vector<int> widths;
    // The callback checks each frame's header: 24 bits per pixel, one plane, a 40-byte header, and
    // an image size of width × height × 3. It captures this, so the TShown must outlive the player
    // that calls it.
    TVideoOutput::TFrameEvent Event() {
        return [this](const uint8_t* frame, uint32_t size, const TBitmapInfoHeader& h) {
            EXPECT_EQ(size, static_cast<uint32_t>(h.biWidth * h.biHeight * 3));
            EXPECT_EQ(h.biSizeImage, size);
            EXPECT_EQ(h.biSize, 40u);
            EXPECT_EQ(h.biBitCount, 24);
            EXPECT_EQ(h.biPlanes, 1);
            numbers.push_back(ShownNumber(frame, h.biWidth, h.biHeight));
            widths.push_back(h.biWidth);
        };
    }
};

// Frame numbers start at 1, so n picks packets[n - 1]; leaving numbers out of the list makes a gap
// in the sequence.
void Feed(TVPlayback& player, const TVideoRun& run, std::vector<int> frames) {
    for (int n : frames) {
        const auto& p = run.packets[static_cast<size_t>(n - 1)];
        player.PlayPacket(p.data(), static_cast<uint32_t>(p.size()));
    }
}

} // namespace

TEST_F(AVPlayback, AudioTypeChangeReopensThePlayerWithTheNewFormat) {
    TAPlayback player;
    player.SetActive(true);
    EXPECT_EQ(player.GetLevel(), 0); // not open yet
    Play(player, MakeAudioPackets(1, 3, 1000, 80));
    EXPECT_EQ(player.CurrentType(), 1);
    EXPECT_GT(player.GetLevel(), 3000);
    Play(player, MakeAudioPackets(4, 6, 2000, 23));
    EXPECT_EQ(player.CurrentType(), 4);

    const auto files = SinkFiles();
    // Changing the audio type from 1 to 4 closes the first output and opens a second, giving one
    // sink file for each format.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].rate, 8000u);
    EXPECT_EQ(files[0].channels, 1);
    EXPECT_EQ(files[0].data.size(), 3u * 5120); // every buffer played whole
    EXPECT_EQ(files[1].rate, 22050u);
    EXPECT_EQ(files[1].channels, 2);
    EXPECT_GT(files[1].data.size(), 0u);
}

TEST_F(AVPlayback, MutedAndSkippedPacketsAreDecodedButNotPlayed) {
    struct Row {
        const char* what;
        bool muted;
        bool skip;
    } rows[] = {{"muted", true, false}, {"skipped", false, true}, {"played", false, false}};
    size_t file = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TAPlayback player;
        player.SetActive(true);
        player.Muted = r.muted;
        std::vector<bool> seen;
        player.OnBeforePlay = [&](TAPlayback&, bool& skip) {
            seen.push_back(skip);
            skip = r.skip;
        };
        Play(player, MakeAudioPackets(2, 3, 1000, 40));
        // OnBeforePlay runs for each decoded packet with skip starting false; setting it to true,
        // like Muted, keeps the packet out of the file, but the file is still created.
        EXPECT_EQ(seen, (std::vector<bool>{false, false, false})); // each decoded
        const auto files = SinkFiles();
        ASSERT_EQ(files.size(), file + 1);
        EXPECT_EQ(files[file].data.size(), r.muted || r.skip ? 0u : 3u * 5120);
        ++file;
    }
}

TEST_F(AVPlayback, AudioPacketsItCannotPlayAreDropped) {
    // Each bad packet fails a different check: byte 0 not 0, one byte short of its length, and
    // audio type 7. None of them opens an output, and an inactive player ignores even a good
    // packet.
    const auto good = MakeAudioPackets(1, 1, 1000, 80)[0];
    auto wrongKind = good;
    wrongKind[0] = 1;
    auto shortByOne = good;
    shortByOne.resize(shortByOne.size() - 1);
    auto type7 = good;
    type7[1] = 7;
    TAPlayback inactive;
    Play(inactive, {good});
    TAPlayback player;
    player.SetActive(true);
    Play(player, {wrongKind, shortByOne, type7});
    EXPECT_TRUE(SinkFiles().empty()); // no player was opened
    EXPECT_EQ(player.CurrentType(), 0);
}

TEST_F(AVPlayback, ActivityChangeClosesThePlayer) {
    TAPlayback player;
    player.SetActive(true);
    Play(player, MakeAudioPackets(3, 1, 1000, 29));
    // Deactivating closes the output and resets type and level. Packets sent while inactive are
    // dropped, and reactivating opens a new output, hence two files of one buffer each.
    player.SetActive(false);
    EXPECT_EQ(player.CurrentType(), 0);
    EXPECT_EQ(player.GetLevel(), 0);
    Play(player, MakeAudioPackets(3, 1, 2000, 29)); // inactive: dropped
    player.SetActive(true);
    Play(player, MakeAudioPackets(3, 1, 3000, 29));
    const auto files = SinkFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].data.size(), 5120u);
    EXPECT_EQ(files[1].data.size(), 5120u);
}

TEST_F(AVPlayback, GapsCountLostFramesAndHoldVideoUntilAKeyFrame) {
    const auto run = MakeVideoRun(2, 12, {11});
    for (bool wait : {true, false}) {
        SCOPED_TRACE(wait);
        TVPlayback player;
        TShown shown;
        player.OnFrame = shown.Event();
        // WaitForKeyFrame returns a reference, so assigning to it sets the option before
        // activation.
        player.WaitForKeyFrame() = wait;
        player.SetActive(true);
        Feed(player, run, {1, 2, 3, 4, 5, 6});
        EXPECT_EQ(player.LostFrames(), 0u);
        Feed(player, run, {9});
        // Jumping from 6 to 9 misses 7 and 8, so LostFrames counts 9 − 6 − 1 = 2.
        EXPECT_EQ(player.LostFrames(), 2u);
        EXPECT_EQ(player.Waiting(), wait);
        Feed(player, run, {10, 11, 12});
        if (wait) {
            // While waiting, showing resumes only at 11, so 9 and 10 are held back until that key
            // frame.
            EXPECT_EQ(shown.numbers, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 11, 12}));
        } else {
            ASSERT_EQ(shown.numbers.size(), 10u); // 9 and 10 shown as the decoder makes them
        }
        EXPECT_FALSE(player.Waiting());
    }
}

TEST_F(AVPlayback, ANewStartAtTheSenderCountsBackwardsAndWaits) {
    const auto first = MakeVideoRun(2, 6);
    const auto second = MakeVideoRun(2, 2);
    TVPlayback player;
    TShown shown;
    player.OnFrame = shown.Event();
    player.SetActive(true);
    Feed(player, first, {1, 2, 3, 4, 5, 6});
    Feed(player, second, {1, 2}); // a new video start: sequence 1, a key frame
    // The gap rule taken backwards gives 6 − 1 − 1 = 4, and both runs are shown because the
    // restart begins at a key frame.
    EXPECT_EQ(player.LostFrames(), 4u);
    EXPECT_EQ(shown.numbers, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 1, 2}));
}

TEST_F(AVPlayback, SizeChangeGetsANewBufferAndDecoder) {
    const auto small = MakeVideoRun(1, 2);
    const auto large = MakeVideoRun(3, 2);
    TVPlayback player;
    TShown shown;
    player.OnFrame = shown.Event();
    player.SetActive(true);
    Feed(player, small, {1, 2});
    EXPECT_EQ(player.CurrentSize(), 1);
    auto restarted = large.packets;
    for (auto& p : restarted) {
        p[2] += 2; // sequences 3 and 4 go on from the first run
    }
    for (const auto& p : restarted) {
        player.PlayPacket(p.data(), static_cast<uint32_t>(p.size()));
    }
    EXPECT_EQ(player.CurrentSize(), 3);
    // Size type 1 shows at width 160 and size type 3 at 320; frame numbers start at 1 again
    // because the second run paints its own numbers.
    EXPECT_EQ(shown.widths, (std::vector<int>{160, 160, 320, 320}));
    EXPECT_EQ(shown.numbers, (std::vector<uint32_t>{1, 2, 1, 2}));
}

TEST_F(AVPlayback, VideoPacketsItCannotShowAreDropped) {
    const auto run = MakeVideoRun(2, 1);
    auto audioKind = run.packets[0];
    audioKind[0] = 0;
    auto kind2 = run.packets[0];
    kind2[0] = 2;
    auto size6 = run.packets[0];
    size6[1] = 6;
    TVPlayback player;
    TShown shown;
    player.OnFrame = shown.Event();
    player.PlayPacket(run.packets[0].data(), static_cast<uint32_t>(run.packets[0].size()));
    EXPECT_TRUE(shown.numbers.empty()); // inactive
    player.SetActive(true);
    // Kind 0 is an audio packet and size type 6 is refused, so neither is shown nor sets a current
    // size.
    for (const auto* p : {&audioKind, &size6}) {
        player.PlayPacket(p->data(), static_cast<uint32_t>(p->size()));
    }
    EXPECT_TRUE(shown.numbers.empty());
    EXPECT_EQ(player.CurrentSize(), 0);
    player.PlayPacket(kind2.data(), static_cast<uint32_t>(kind2.size())); // kind 2 is video too
    EXPECT_EQ(shown.numbers, (std::vector<uint32_t>{1}));
    player.SetActive(false);
    EXPECT_EQ(player.CurrentSize(), 0);
}
