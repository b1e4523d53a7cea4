/*
 * Tests the media entries that AddAVParts puts into a TClientParts block. loadAVEngine loads the
 * engine from a copy of the program folder, makeAVSetting gives a TPublicForm its TAVSetting, and
 * addTranser hands a relay address to the transport library. TearDown unloads the engine and
 * clears the test-source variable so that each test starts without either.
 */
#include "av/uAVInterface.h"
#include "av/uAVParts.h"
#include "av/uAVSetting.h"
#include "support/qt/uMediaDevices.h"
#include "support/uFakeRelay.h"
#include "support/uTempFolder.h"
#include "zephane/uClientParts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

// The program block's media entries, as the main window calls them: the engine first, then the
// shared resources with their TAVSetting.
class AVParts : public testing::Test {
protected:
    void SetUp() override { AddAVParts(m_parts); }
    void TearDown() override {
        UnloadAVEngine();
        ::unsetenv("QUVENDA_TEST_SOURCE");
    }

    TProgramCopy m_program{Z_PROGRAM_DIR};
    TClientParts m_parts;
};

} // namespace

TEST_F(AVParts, TheEngineOfTheProgramFolderServesTheSharedResources) {
    ::setenv("QUVENDA_TEST_SOURCE", "1", 1);
    ASSERT_TRUE(m_parts.loadAVEngine && m_parts.makeAVSetting);
    m_parts.loadAVEngine(nullptr);
    EXPECT_TRUE(AVEngineLoaded());
    TPublicForm form(m_parts.makeAVSetting);
    ASSERT_NE(form.AVSetting(), nullptr);
    // The devices are the engine's: here its test microphone and camera.
    EXPECT_TRUE(form.AVSetting()->HasAudioDevice());
    EXPECT_TRUE(form.AVSetting()->HasVideoDevice());
}

TEST_F(AVParts, WithoutDevicesTheSettingIsThereAndEmpty) {
    // Skipped where real devices exist, because the engine would report them and the empty counts
    // could not hold.
    if (MachineHasMediaDevices()) {
        GTEST_SKIP() << "this machine has media devices";
    }
    m_parts.loadAVEngine(nullptr);
    EXPECT_TRUE(AVEngineLoaded());
    TPublicForm form(m_parts.makeAVSetting);
    ASSERT_NE(form.AVSetting(), nullptr);
    EXPECT_FALSE(form.AVSetting()->HasAudioDevice());
    EXPECT_FALSE(form.AVSetting()->HasVideoDevice());
    EXPECT_EQ(form.AVSetting()->AudioDeviceCount(), 0);
    EXPECT_EQ(form.AVSetting()->VideoDeviceCount(), 0);
}

TEST_F(AVParts, WithoutTheEngineTheClientRunsOnWithoutDevices) {
    // With the engine library deleted, the load fails quietly and the form still gets a setting,
    // one with no devices even though the test source is asked for.
    std::filesystem::remove(m_program.Path() / "libQuvenda.so");
    ::setenv("QUVENDA_TEST_SOURCE", "1", 1);
    m_parts.loadAVEngine(nullptr);
    EXPECT_FALSE(AVEngineLoaded());
    TPublicForm form(m_parts.makeAVSetting);
    ASSERT_NE(form.AVSetting(), nullptr);
    EXPECT_FALSE(form.AVSetting()->HasAudioDevice());
    EXPECT_FALSE(form.AVSetting()->HasVideoDevice());
}

TEST_F(AVParts, TheHallsRelaysReachTheTransportLibrary) {
    TFakeRelay relay;
    ASSERT_TRUE(m_parts.addTranser);
    // The call returns nothing to check, so success is judged only by traffic at the relay.
    m_parts.addTranser(TFakeRelay::Loopback(), relay.ContactPort());
    // The library's prober measures the relay: its probes (10009) arrive.
    EXPECT_TRUE(relay.WaitFor([](const std::vector<TFakeRelay::TEvent>& events) {
        return std::any_of(events.begin(), events.end(),
                           [](const TFakeRelay::TEvent& e) { return e.number == 10009; });
    }));
}
