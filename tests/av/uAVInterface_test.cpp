/*
 * Tests loading and unloading of the media engine from a copy of the program folder. It checks
 * which libraries are refused, that a second load keeps the first engine, and that only classes 0
 * to 5 exist. It also checks how TAVSetting reports devices with no engine, with no devices and
 * with the engine's test source. TearDown unloads the engine after each test so that none carries
 * into the next.
 */
#include "av/uAVInterface.h"
#include "av/uAVSetting.h"
#include "support/qt/uMediaDevices.h"
#include "support/uTempFolder.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Calls a stub engine counted, read from the stub itself.
int StubCalls(const char* file) {
    // RTLD_NOLOAD returns a handle only if the library is already in the process; dlclose then
    // drops just the reference this lookup added.
    void* module = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr) {
        return 0; // never loaded: never called
    }
    auto calls = reinterpret_cast<int (*)()>(dlsym(module, "StubCalls"));
    const int n = calls();
    dlclose(module);
    return n;
}

class AVInterface : public testing::Test {
protected:
    void TearDown() override { UnloadAVEngine(); }
    TProgramCopy m_program{Z_PROGRAM_DIR};
};

} // namespace

TEST_F(AVInterface, LoadsOnceAndFetchesTheClasses) {
    ASSERT_TRUE(LoadAVEngine("Quvenda.dll"));
    EXPECT_TRUE(AVEngineLoaded());
    // Indices -1 to 8 cover both sides of the range: only 0 to 5 give a class.
    for (int i = -1; i <= 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(AVModClass(i) != nullptr, i >= 0 && i <= 5);
    }
    quvenda::TModClass* capture = AVModClass(quvenda::kAudioCaptureClass);
    // A second load under any name returns true and keeps the first engine, as the unchanged
    // capture class pointer shows.
    EXPECT_TRUE(LoadAVEngine("Other.dll")); // loaded already: true at once
    EXPECT_EQ(AVModClass(quvenda::kAudioCaptureClass), capture);

    UnloadAVEngine();
    EXPECT_FALSE(AVEngineLoaded());
    EXPECT_EQ(AVModClass(quvenda::kAudioCaptureClass), nullptr);
    EXPECT_TRUE(LoadAVEngine("Quvenda.dll"));
}

TEST_F(AVInterface, RefusedLibraries) {
    fs::create_symlink(ENGINE_NO_INIT, m_program.Path() / "libNoInit.so");
    fs::create_symlink(ENGINE_INIT_ONLY, m_program.Path() / "libInitOnly.so");

    EXPECT_FALSE(LoadAVEngine("Missing.dll"));
    // A name with a parent-folder part is refused too.
    EXPECT_FALSE(LoadAVEngine("..\\Quvenda.dll"));
    // Without _InitHandle the engine is not used and nothing of it is called.
    EXPECT_FALSE(LoadAVEngine("NoInit.dll"));
    EXPECT_FALSE(AVEngineLoaded());
    EXPECT_EQ(StubCalls(ENGINE_NO_INIT), 0);

    // Without _GetModClass: loaded, initialised once, every class empty.
    EXPECT_TRUE(LoadAVEngine("InitOnly.dll"));
    EXPECT_EQ(StubCalls(ENGINE_INIT_ONLY), 1);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(AVModClass(i), nullptr);
    }
    TAVSetting setting;
    EXPECT_FALSE(setting.HasAudioDevice());
    EXPECT_FALSE(setting.HasVideoDevice());
}

TEST_F(AVInterface, SettingsWithTheTestSource) {
    ::setenv("QUVENDA_TEST_SOURCE", "1", 1);
    ASSERT_TRUE(LoadAVEngine("Quvenda.dll"));
    TAVSetting setting;
    ::unsetenv("QUVENDA_TEST_SOURCE");
    EXPECT_TRUE(setting.HasAudioDevice());
    EXPECT_TRUE(setting.HasVideoDevice());
    EXPECT_EQ(setting.AudioDeviceCount(), 1);
    EXPECT_EQ(setting.VideoDeviceCount(), 1);
    EXPECT_FALSE(setting.VideoDeviceName(0).empty());
    EXPECT_EQ(setting.VideoDeviceName(1), "");
    EXPECT_EQ(setting.AudioDeviceName(-1), "");
}

TEST_F(AVInterface, SettingsWithoutEngineOrDevices) {
    {
        TAVSetting setting; // no engine
        EXPECT_FALSE(setting.HasAudioDevice());
        EXPECT_FALSE(setting.HasVideoDevice());
        EXPECT_EQ(setting.VideoDeviceCount(), 0);
    }
    // The second half needs a machine with no real devices, because the engine would otherwise
    // report them.
    if (MachineHasMediaDevices()) {
        GTEST_SKIP() << "this machine has media devices";
    }
    ASSERT_TRUE(LoadAVEngine("Quvenda.dll"));
    TAVSetting setting;
    EXPECT_FALSE(setting.HasAudioDevice());
    EXPECT_FALSE(setting.HasVideoDevice());
    EXPECT_EQ(setting.AudioDeviceCount(), 0);
    EXPECT_EQ(setting.VideoDeviceCount(), 0);
}
