/*
 * Tests TVisteMixer over fake audio endpoints. Init puts the capture devices in a menu and finds
 * the default one by matching its name. OpenDefaultCapture and SelectCapture choose the endpoint
 * whose change notifications drive OnMicVolume, while OnSpeakerVolume follows the default output.
 * Levels are fractions from 0 to 1, reported as whole percentages. A level reported from outside
 * must not be written back, even though the room's handlers set the volume again.
 */
#include "av/uVisteMixer.h"
#include "support/uFakeMixer.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

namespace {

// Two microphones, the second the default, and the speakers.
class VisteMixer : public testing::Test {
protected:
    void SetUp() override {
        auto endpoints = std::make_unique<TFakeAudioEndpoints>();
        m_endpoints = endpoints.get();
        m_endpoints->captures = {{"hw:0", "板载麦克风"}, {"hw:1", "USB 麦克风"}};
        m_endpoints->defaultCapture = IAudioEndpoints::TEndpoint{"default", "USB 麦克风"};
        m_endpoints->defaultRender = IAudioEndpoints::TEndpoint{"default-out", "扬声器"};
        m_endpoints->levels = {
            {"hw:0", 0.25f}, {"hw:1", 0.5f}, {"default", 0.504f}, {"default-out", 0.8f}};
        m_mixer = std::make_unique<TVisteMixer>(std::move(endpoints));
        // The room's sliders: an event moves a slider, whose change sets the volume again.
        m_mixer->OnSpeakerVolume = [this](TVisteMixer& m, int v) {
            m_speaker.push_back(v);
            m.SetSpeakerVolume(v);
        };
        m_mixer->OnMicVolume = [this](TVisteMixer& m, int v) {
            m_mic.push_back(v);
            m.SetMicVolume(v);
        };
    }

    TFakeAudioEndpoints* m_endpoints = nullptr;
    std::unique_ptr<TVisteMixer> m_mixer;
    std::vector<int> m_speaker;
    std::vector<int> m_mic;
};

} // namespace

TEST_F(VisteMixer, InitOffersTheCaptureDevicesAndFindsTheDefaultOne) {
    QMenu menu;
    m_mixer->Init(&menu);
    const auto items = menu.actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("板载麦克风"));
    EXPECT_EQ(items[1]->text(), QStringLiteral("USB 麦克风"));
    // Each action's data holds its position in the capture list.
    EXPECT_EQ(items[1]->data().toInt(), 1);
    EXPECT_EQ(m_mixer->DefaultIndex(), 1);

    m_mixer->OpenDefaultCapture();
    EXPECT_EQ(m_mic, std::vector<int>{50}) << "0.504 reported as 50";
    m_mixer->ReportSpeakerVolume();
    EXPECT_EQ(m_speaker, std::vector<int>{80});

    // With no endpoints, nothing is listed, the default index is -1, the default name is empty,
    // and the calls that follow must still not fail.
    TVisteMixer empty(std::make_unique<TFakeAudioEndpoints>());
    QMenu emptyMenu;
    empty.Init(&emptyMenu);
    EXPECT_TRUE(emptyMenu.actions().isEmpty());
    EXPECT_EQ(empty.DefaultIndex(), -1);
    EXPECT_EQ(empty.GetDefaultCaptureName(), "");
    empty.OpenDefaultCapture();
    empty.SetMicVolume(30);
    empty.SetSpeakerVolume(30);
}

TEST_F(VisteMixer, AChangeMadeElsewhereMovesTheSliderWithoutBeingWrittenBack) {
    m_mixer->Init(nullptr);
    m_mixer->OpenDefaultCapture();
    // Drops any writes made so far, so that only writes caused by the changes below are counted.
    m_endpoints->writes.clear();
    m_endpoints->Change("default-out", 0.37f);
    EXPECT_EQ(m_speaker, std::vector<int>{37});
    m_endpoints->Change("default", 0.12f);
    EXPECT_EQ(m_mic.back(), 12);
    EXPECT_TRUE(m_endpoints->writes.empty());
    EXPECT_FALSE(m_mixer->Busy());

    // The user's own move is written.
    m_mixer->SetSpeakerVolume(55);
    m_mixer->SetMicVolume(20);
    ASSERT_EQ(m_endpoints->writes.size(), 2u);
    EXPECT_EQ(m_endpoints->writes[0].first, "default-out");
    // Percentages are written as fractions, so 55 becomes 0.55.
    EXPECT_FLOAT_EQ(m_endpoints->writes[0].second, 0.55f);
    EXPECT_EQ(m_endpoints->writes[1].first, "default");
    EXPECT_FLOAT_EQ(m_endpoints->writes[1].second, 0.20f);
}

TEST_F(VisteMixer, SelectingACaptureDeviceDropsThePreviousOnesNotification) {
    m_mixer->Init(nullptr);
    m_mixer->OpenDefaultCapture();
    EXPECT_EQ(m_endpoints->Registrations("default"), 1u);
    // Selecting hw:0 drops the default device's registration, registers hw:0 and reports its
    // level, 25 from 0.25.
    m_mixer->SelectCapture(0);
    EXPECT_EQ(m_endpoints->Registrations("default"), 0u);
    EXPECT_EQ(m_endpoints->Registrations("hw:0"), 1u);
    EXPECT_EQ(m_mic.back(), 25);

    m_mic.clear();
    m_endpoints->Change("default", 0.9f);
    EXPECT_TRUE(m_mic.empty()) << "the previous device no longer reports";
    m_mixer->SetMicVolume(40);
    // The mic volume now goes only to hw:0, and the default device keeps the level set from
    // outside.
    EXPECT_FLOAT_EQ(m_endpoints->levels["hw:0"], 0.40f);
    EXPECT_FLOAT_EQ(m_endpoints->levels["default"], 0.9f);

    // A device without a volume: the microphone volume is gone, not the previous one's.
    m_endpoints->levels.erase("hw:1");
    m_mixer->SelectCapture(1);
    EXPECT_EQ(m_endpoints->Registrations("hw:0"), 0u);
    m_mixer->SetMicVolume(70);
    EXPECT_FLOAT_EQ(m_endpoints->levels["hw:0"], 0.40f);
    // There are only two listed devices, so index 7 matches none.
    m_mixer->SelectCapture(7); // no such device: nothing changes
}
