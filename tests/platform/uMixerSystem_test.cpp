/*
 * Checks that on a machine without sound devices every mixer and endpoint question gets its "none"
 * answer and nothing is logged. The test skips itself if a device is found.
 */
#include "common/uLogSink.h"
#include "platform/uMixerSystem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The machine's own mixers. Machines in CI have no sound card: there are no devices, every
// question has its "none" answer, and nothing fails loudly.
TEST(MixerSystem, WithoutASoundCardThereAreNoDevicesAndNothingFails) {
    std::vector<std::string> logged;
    // Every logged line is collected and reported as a failure at the end.
    SetLogSink([&](std::string_view line) { logged.emplace_back(line); });
    auto mixers = CreateMixerSystem();
    if (mixers->DeviceCount() > 0) {
        // The sink is reset before skipping, so lines from later tests are not captured into this
        // test's vector.
        SetLogSink({});
        GTEST_SKIP() << "this machine has a sound card";
    }
    EXPECT_FALSE(mixers->DeviceName(0));
    EXPECT_FALSE(mixers->SelectDevice(0, [](int) {}));
    EXPECT_EQ(mixers->RecordingLine(), -1);
    EXPECT_EQ(mixers->PlaybackLine(), -1);
    EXPECT_EQ(mixers->ConnectionCount(0), 0);
    EXPECT_EQ(mixers->VolumeControl(0, -1), -1);
    EXPECT_EQ(mixers->MuteControl(0, 0), -1);
    EXPECT_FALSE(mixers->FindLine(kMixerSrcCompactDisc));
    EXPECT_FALSE(mixers->Volume(0));
    EXPECT_FALSE(mixers->SetVolume(0, 50));
    EXPECT_FALSE(mixers->Mute(0));
    EXPECT_FALSE(mixers->SetMute(0, true));
    EXPECT_EQ(mixers->RecordingSource(), -1);
    EXPECT_FALSE(mixers->SetRecordingSource(0));

    auto endpoints = CreateAudioEndpoints();
    EXPECT_TRUE(endpoints->CaptureEndpoints().empty());
    EXPECT_FALSE(endpoints->DefaultCapture());
    EXPECT_FALSE(endpoints->DefaultRender());
    SetLogSink({});
    for (const std::string& line : logged) {
        ADD_FAILURE() << "logged: " << line;
    }
}
