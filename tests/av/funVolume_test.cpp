/*
 * Tests GetLineMute and SetLineMute against the fake mixer card from MakeTestCard. The message-box
 * hook is replaced so that every shown text is collected instead of displayed. The cases cover
 * each line kind, a missing device or line, a failed open, and a mute control that disappears
 * after a successful write.
 */
#include "av/funVolume.h"
#include "platform/uMessageBox.h"
#include "uMixerFormTestCard.h"

#include <gtest/gtest.h>

namespace {

class LineMute : public testing::Test {
protected:
    void SetUp() override {
        // Answering Ok at once keeps the tests from blocking on a box.
        SetMessageBoxHook([this](const TMessageBoxRequest& r) {
            m_shown.push_back(r.text.toStdString());
            return TMsgResult::Ok;
        });
    }
    void TearDown() override { SetMessageBoxHook({}); }

    std::vector<std::string> m_shown;
};

} // namespace

TEST_F(LineMute, ReadsTheMuteOfTheLineOfEachKind) {
    struct Row {
        const char* what;
        int kind;
        bool muted;
        const char* message; // "" for none
    } rows[] = {
        {"speakers: the playback line", kLineSpeakers, false, ""},
        {"microphone: a recording connection", kLineMicrophone, false, ""},
        {"wave output: a playback connection", kLineWaveOut, true, ""},
        {"CD: a connection without a mute control", kLineCompactDisc, false, "GetLineInfo Error"},
        {"a kind that does not exist", 9, false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        m_shown.clear();
        auto card = MakeTestCard();
        EXPECT_EQ(GetLineMute(*card, r.kind), r.muted);
        // An empty message in the row means no box at all; otherwise exactly that one text must
        // have been shown.
        EXPECT_EQ(m_shown, std::string(r.message).empty() ? std::vector<std::string>{}
                                                          : std::vector<std::string>{r.message});
    }
}

TEST_F(LineMute, WithoutADeviceOrALineNothingHappensAndNothingIsShown) {
    TFakeMixerSystem none;
    EXPECT_FALSE(GetLineMute(none, kLineSpeakers));
    // Setting a mute with no device must neither fail nor show anything, as the check at the end
    // confirms.
    SetLineMute(none, kLineSpeakers, true);

    auto closed = MakeTestCard();
    closed->devices[0].openFails = true;
    EXPECT_FALSE(GetLineMute(*closed, kLineWaveOut));

    auto noCd = MakeTestCard();
    noCd->devices[0].lines[0].connections.pop_back();
    EXPECT_FALSE(GetLineMute(*noCd, kLineCompactDisc));
    SetLineMute(*noCd, kLineCompactDisc, true);
    EXPECT_TRUE(noCd->muteWrites.empty());
    EXPECT_TRUE(m_shown.empty());

    // The machine's own mixers: on a machine without a sound card, the same.
    EXPECT_FALSE(GetLineMute(kLineCompactDisc));
    // Only a machine without any mixer device gives a known outcome here, so the message check is
    // skipped elsewhere.
    if (CreateMixerSystem()->DeviceCount() == 0) {
        EXPECT_TRUE(m_shown.empty());
    }
}

TEST_F(LineMute, SetsTheMuteAndReportsAFailedReadOrWrite) {
    auto card = MakeTestCard();
    SetLineMute(*card, kLineMicrophone, true);
    EXPECT_EQ(card->muteWrites, (std::vector<std::pair<int, bool>>{{10, true}}));
    EXPECT_TRUE(GetLineMute(*card, kLineMicrophone));
    EXPECT_TRUE(m_shown.empty());

    card->mutes.erase(10); // the control cannot be read or written any more
    EXPECT_FALSE(GetLineMute(*card, kLineMicrophone));
    SetLineMute(*card, kLineMicrophone, false);
    // After the erase, the read and the write each report one failure, and both use the same text.
    EXPECT_EQ(m_shown,
              (std::vector<std::string>{"SetControlDetails Error", "SetControlDetails Error"}));
}
