// The engine's exports, devices, test devices and test sink, through the built library.
#include "outside/quvenda/uEngineLoader.h"
#include "outside/quvenda/uEngineSettings.h"
#include "outside/quvenda/uTestFormats.h"
#include "outside/quvenda/uTestPattern.h"
#include "support/qt/uMediaDevices.h"
#include "support/uTempFolder.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

using namespace quvenda;
using testformats::Pcm;

namespace {

// Environment of one test: the variables set for it, removed after.
class Engine : public testing::Test {
protected:
    // Each test stops here when the library or either export is missing, before any Make is
    // reached.
    void SetUp() override { ASSERT_TRUE(m_engine.Loaded()); }
    void TearDown() override {
        ::unsetenv("QUVENDA_TEST_SOURCE");
        ::unsetenv("QUVENDA_SINK_DIR");
    }
    // Built anew for every test, so the engine's init export runs once per test.
    TEngineLoader m_engine;
};

// Buffers the capture callback received, for a test to wait on.
struct TReceived {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<std::thread::id> threads;

    // Copies each buffer under the lock and records the calling thread, so a test can check where
    // buffers arrive; notify_all wakes WaitFor.
    static void Callback(void* user, const uint8_t* data, uint32_t length) {
        auto* self = static_cast<TReceived*>(user);
        std::lock_guard guard(self->lock);
        self->buffers.emplace_back(data, data + length);
        self->threads.push_back(std::this_thread::get_id());
        self->arrived.notify_all();
    }
    // Waits for `count` buffers; the generous limit only ends a broken run.
    bool WaitFor(size_t count) {
        std::unique_lock guard(lock);
        // Returns false only when the time runs out with fewer than `count` buffers.
        return arrived.wait_for(guard, std::chrono::seconds(20),
                                [&] { return buffers.size() >= count; });
    }
    size_t Count() {
        std::lock_guard guard(lock);
        return buffers.size();
    }
};

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST_F(Engine, ExportsSixClassesAndTwoEmptyOnes) {
    // Indices 0 to 5 must give a class; -1 and 6 to 8 must give null.
    for (int i = -1; i <= 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m_engine.Class(i) != nullptr, i >= 0 && i <= 5);
    }
}

TEST_F(Engine, TestSourceIsTheOnlyInput) {
    ::setenv("QUVENDA_TEST_SOURCE", "1", 1);
    // With QUVENDA_TEST_SOURCE set, each list holds just the test device, so index 1 and index -1
    // both make GetName fail.
    auto audio = m_engine.Make<TModAudioDevices>(kAudioDevicesClass);
    auto video = m_engine.Make<TModVideoDevices>(kVideoDevicesClass);
    ASSERT_TRUE(audio && video);
    EXPECT_TRUE(audio->HasDevice());
    std::string name;
    EXPECT_EQ(audio->GetCount(), 1);
    EXPECT_TRUE(audio->GetName(0, name));
    EXPECT_EQ(name, kTestMicrophoneName);
    EXPECT_FALSE(audio->GetName(1, name));
    EXPECT_EQ(video->GetCount(), 1);
    EXPECT_TRUE(video->GetName(0, name));
    EXPECT_EQ(name, kTestCameraName);
    EXPECT_FALSE(video->GetName(-1, name));
}

TEST_F(Engine, WithoutDevicesOrTestVariablesThereIsNothing) {
    // Empty device lists can only be expected where the machine has none of its own.
    if (MachineHasMediaDevices()) {
        GTEST_SKIP() << "this machine has media devices";
    }
    auto audio = m_engine.Make<TModAudioDevices>(kAudioDevicesClass);
    auto video = m_engine.Make<TModVideoDevices>(kVideoDevicesClass);
    EXPECT_FALSE(audio->HasDevice());
    EXPECT_EQ(audio->GetCount(), 0);
    EXPECT_EQ(video->GetCount(), 0);

    TReceived received;
    auto capture = m_engine.Make<TModAudioCapture>(kAudioCaptureClass);
    capture->SetFormat(Pcm(1, 8000));
    capture->SetBufferSize(5120);
    capture->SetCallback(&TReceived::Callback, &received);
    // Start fails with no device even though format, buffer size and callback are all valid; Stop
    // is still called after the failed Start.
    EXPECT_FALSE(capture->Start());
    capture->Stop();

    auto camera = m_engine.Make<TModVideoCapture>(kVideoCaptureClass);
    camera->SetDevice(kTestCameraName);
    EXPECT_FALSE(camera->Start());
    // Counter 0 means no frame has been delivered.
    EXPECT_EQ(camera->GetFrame().counter, 0u);
}

TEST_F(Engine, TestMicrophoneDeliversWholeBuffersOfATone) {
    ::setenv("QUVENDA_TEST_SOURCE", "1", 1);
    TReceived received;
    auto capture = m_engine.Make<TModAudioCapture>(kAudioCaptureClass);
    capture->SetDevice(0);
    // Two 16-bit channels make 4-byte blocks, so each 3072-byte buffer holds 768 of them.
    capture->SetFormat(Pcm(2, 11025));
    capture->SetBufferSize(3072);
    capture->SetCallback(&TReceived::Callback, &received);
    EXPECT_EQ(capture->GetLevel(), 0);
    ASSERT_TRUE(capture->Start());
    ASSERT_TRUE(received.WaitFor(3));
    // The level is 0 before Start and again after Stop, and above 9000 while the tone is captured.
    EXPECT_GT(capture->GetLevel(), 9000);
    capture->Stop();
    // Counted right after Stop returns; the size is compared again under the lock below.
    const size_t after = received.Count();
    EXPECT_EQ(capture->GetLevel(), 0);

    std::lock_guard guard(received.lock);
    EXPECT_EQ(received.buffers.size(), after); // nothing after Stop returned
    for (size_t i = 0; i < received.buffers.size(); ++i) {
        EXPECT_EQ(received.buffers[i].size(), 3072u);
        EXPECT_NE(received.threads[i], std::this_thread::get_id()); // an engine thread
        // Both channels carry the same tone, which runs on across buffers.
        const auto& b = received.buffers[i];
        // Bytes at and at+1 are the first channel's sample, at+2 and at+3 the second's.
        for (size_t at = 0; at + 3 < b.size(); at += 4) {
            ASSERT_EQ(b[at], b[at + 2]);
            ASSERT_EQ(b[at + 1], b[at + 3]);
        }
    }
    EXPECT_NE(received.buffers[0], received.buffers[1]);
}

TEST_F(Engine, CaptureRefusesWhatItCannotDeliver) {
    ::setenv("QUVENDA_TEST_SOURCE", "1", 1);
    // Each row leaves one condition unmet: no device at index 1, a null callback, a zero buffer
    // size, 4098 bytes (1024.5 blocks of 4 bytes), 8-bit samples, and a format tag other than the
    // one Pcm sets.
    struct Row {
        const char* what;
        int device;
        TWaveFormat format;
        uint32_t bufferBytes;
        bool callback;
    } rows[] = {
        {"second device", 1, Pcm(1, 8000), 5120, true},
        {"no callback", 0, Pcm(1, 8000), 5120, false},
        {"no buffer", 0, Pcm(1, 8000), 0, true},
        {"half a frame", 0, Pcm(2, 22050), 4098, true},
        {"8-bit", 0,
         [] {
             auto f = Pcm(1, 8000);
             f.bitsPerSample = 8;
             return f;
         }(),
         5120, true},
        {"coded format", 0,
         [] {
             auto f = Pcm(1, 8000);
             f.formatTag = 1025;
             return f;
         }(),
         5120, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TReceived received;
        auto capture = m_engine.Make<TModAudioCapture>(kAudioCaptureClass);
        capture->SetDevice(r.device);
        capture->SetFormat(r.format);
        capture->SetBufferSize(r.bufferBytes);
        // A null callback is passed with the user pointer still set.
        capture->SetCallback(r.callback ? &TReceived::Callback : nullptr, &received);
        EXPECT_FALSE(capture->Start());
    }
}

TEST_F(Engine, TestCameraCountsItsFramesInTheStrip) {
    ::setenv("QUVENDA_TEST_SOURCE", "1", 1);
    struct Row {
        int index;
        int width;
        int height;
    } rows[] = {{0, 160, 120}, {4, 640, 480}, {9, 176, 144}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        auto camera = m_engine.Make<TModVideoCapture>(kVideoCaptureClass);
        ASSERT_NE(camera->Window(), nullptr);
        camera->SetSizeIndex(r.index);
        // A name that matches no device makes Start fail; the test camera's name then succeeds.
        camera->SetDevice("another camera");
        EXPECT_FALSE(camera->Start());
        camera->SetDevice(kTestCameraName);
        EXPECT_EQ(camera->GetDeviceName(), kTestCameraName);
        ASSERT_TRUE(camera->Start());
        TVideoFrame frame;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Polls until at least two frames have been published or 20 seconds have passed.
        while (frame.counter < 2 && std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
            frame = camera->GetFrame();
        }
        ASSERT_GE(frame.counter, 2u);
        // Three bytes per pixel, for example 160 * 120 * 3 = 57600 for index 0.
        ASSERT_EQ(frame.length, static_cast<uint32_t>(r.width * r.height * 3));
        // The frame number painted into the strip must equal the counter of the frame returned.
        EXPECT_EQ(ReadFrameNumber(frame.data, r.width, r.height), frame.counter);
        // CloseDevice clears the device name, so the following Start has no device.
        camera->CloseDevice();
        EXPECT_EQ(camera->GetDeviceName(), "");
        EXPECT_FALSE(camera->Start());
    }
}

TEST_F(Engine, CaptureWindowMayBeFreedByItsNewParent) {
    ::setenv("QUVENDA_TEST_SOURCE", "1", 1);
    auto camera = m_engine.Make<TModVideoCapture>(kVideoCaptureClass);
    {
        QWidget panel;
        // The panel becomes the window's Qt parent and deletes it when the scope ends.
        camera->Window()->setParent(&panel);
    }
    // The camera then reports no window, yet Start still succeeds and the camera is destroyed
    // without one.
    EXPECT_EQ(camera->Window(), nullptr);
    camera->SetDevice(kTestCameraName);
    EXPECT_TRUE(camera->Start());
    camera.reset();
}

TEST_F(Engine, TestSinkWritesOneWaveFilePerOpenedPlayer) {
    // QUVENDA_SINK_DIR points the player at this folder, where each Open writes one file.
    TTempFolder sink("sink");
    ::setenv("QUVENDA_SINK_DIR", sink.Path().c_str(), 1);
    auto player = m_engine.Make<TModAudioPlayer>(kAudioPlayerClass);
    ASSERT_TRUE(player);
    player->SetFormat(Pcm(2, 22050));
    EXPECT_EQ(player->GetLevel(), 0);
    ASSERT_TRUE(player->Open());
    const uint8_t pcm[] = {0x10, 0x27, 0xF0, 0xD8, 0x01, 0x00, 0xFF, 0xFF}; // 10000, -10000, 1, -1
    player->Write(pcm, sizeof(pcm));
    // 10000 is the largest magnitude among the four samples written.
    EXPECT_EQ(player->GetLevel(), 10000);
    player->Close();
    EXPECT_EQ(player->GetLevel(), 0);
    // Opening again with another format starts a second file.
    player->SetFormat(Pcm(1, 8000));
    ASSERT_TRUE(player->Open());
    player->Close();

    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(sink.Path())) {
        files.push_back(e.path());
    }
    // Sorting relies on the file names ordering in the order the players were opened.
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    // clang-format off
    const std::vector<uint8_t> first = {
        'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        16, 0, 0, 0, 1, 0, 2, 0, 0x22, 0x56, 0, 0, 0x88, 0x58, 0x01, 0,
        4, 0, 16, 0, 'd', 'a', 't', 'a', 8, 0, 0, 0,
        0x10, 0x27, 0xF0, 0xD8, 0x01, 0x00, 0xFF, 0xFF,
    };
    // The second player was opened and closed with no Write, so its data chunk is empty.
    const std::vector<uint8_t> second = {
        'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0,
        2, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0,
    };
    // clang-format on
    EXPECT_EQ(ReadFile(files[0]), first);
    EXPECT_EQ(ReadFile(files[1]), second);
}

TEST_F(Engine, PlayerRefusesFormatsItCannotPlay) {
    TTempFolder sink("sink");
    ::setenv("QUVENDA_SINK_DIR", sink.Path().c_str(), 1);
    auto player = m_engine.Make<TModAudioPlayer>(kAudioPlayerClass);
    TWaveFormat coded = Pcm(1, 8000);
    coded.formatTag = 1025;
    player->SetFormat(coded);
    // The coded format is refused, and Write on the unopened player changes no level and writes no
    // file.
    EXPECT_FALSE(player->Open());
    EXPECT_FALSE(player->IsOpen());
    const uint8_t pcm[] = {0x10, 0x27};
    player->Write(pcm, sizeof(pcm));
    EXPECT_EQ(player->GetLevel(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(sink.Path()));
}
