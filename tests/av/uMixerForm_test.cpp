/*
 * Tests TMixerForm over the fake card that MakeTestCard builds. The form lists the cards whose
 * names can be read and shows the selected card's playback and recording lines. It ties four track
 * bars, two mute boxes and two connection combos to the card's controls. Moves made by the user
 * are written to the card, while changes made on the card from outside are only displayed. The
 * fake's volume, mute and source write lists tell these two apart, and SetUp clears them so each
 * test sees only the writes its own steps cause.
 */
#include "av/uMixerForm.h"
#include "uMixerFormTestCard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSlider>

#include <gtest/gtest.h>

namespace {

class MixerForm : public testing::Test {
protected:
    void SetUp() override {
        auto card = MakeTestCard();
        // The raw pointer is taken before ownership of the card moves into the form, and it stays
        // valid while m_form lives.
        m_card = card.get();
        m_form = std::make_unique<TMixerForm>(nullptr, std::move(card));
        m_card->volumeWrites.clear();
        m_card->muteWrites.clear();
        m_card->sourceWrites.clear();
    }

    template <class T> T* Child(const char* name) { return m_form->findChild<T*>(name); }
    QCheckBox* InMute() { return Child<QCheckBox>("c_checkBox_inMuted"); }
    QCheckBox* OutMute() { return Child<QCheckBox>("c_checkBox_outMute"); }
    // The user picks an item of a connection combo.
    void Pick(const char* combo, int index) {
        QComboBox* box = Child<QComboBox>(combo);
        box->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated, which is the signal the form treats as a
        // user's choice, so Pick emits it by hand.
        emit box->activated(index);
    }

    TFakeMixerSystem* m_card = nullptr;
    std::unique_ptr<TMixerForm> m_form;
};

} // namespace

TEST_F(MixerForm, CreationShowsTheFirstCardsLinesAndTheRecordingSource) {
    QComboBox* devices = Child<QComboBox>("c_comboBox_mixerIndex");
    // "Broken" fails when its name is read, so only "Card A" is listed.
    ASSERT_EQ(devices->count(), 1) << "a card whose name fails is skipped";
    EXPECT_EQ(devices->itemText(0), QStringLiteral("Card A"));
    EXPECT_EQ(m_card->selected, 0);
    // The labels carry the line names with & for a keyboard mnemonic.
    EXPECT_EQ(Child<QLabel>("c_label_in")->text(), QStringLiteral("&Capture"));
    EXPECT_EQ(Child<QLabel>("c_label_out")->text(), QStringLiteral("&Master"));
    // Each volume is 10 * (id + 1): control 5 holds 60 and control 0 holds 10.
    EXPECT_EQ(m_form->TrackBar(TMixerForm::InMain)->value(), 60);
    EXPECT_EQ(m_form->TrackBar(TMixerForm::OutMain)->value(), 10);
    // Playback: item 0 with its own volume and mute.
    EXPECT_EQ(m_form->PlaybackConnection(), 0);
    // Playback item 0 is PCM: its volume control 2 holds 30, and its mute control 3 is set.
    EXPECT_EQ(m_form->TrackBar(TMixerForm::Out)->value(), 30);
    EXPECT_TRUE(OutMute()->isEnabled());
    EXPECT_TRUE(OutMute()->isChecked());
    // Recording: "Force to Microphone" is not ticked, so the current source stays.
    EXPECT_EQ(m_form->RecordingConnection(), 0);
    EXPECT_EQ(Child<QComboBox>("c_comboBox_inConn")->currentText(), QStringLiteral("Line"));
    // The Line volume control 7 holds 80, and its mute control 8 is set.
    EXPECT_EQ(m_form->TrackBar(TMixerForm::In)->value(), 80);
    EXPECT_TRUE(InMute()->isEnabled());
    EXPECT_TRUE(InMute()->isChecked());
    EXPECT_TRUE(m_card->volumeWrites.empty()) << "showing writes nothing";
}

TEST_F(MixerForm, MuteBoxesFollowTheMuteControlsOfTheChosenConnections) {
    struct Row {
        const char* combo;
        int index;
        bool enabled;
        bool ticked;
    } rows[] = {
        {"c_comboBox_inConn", 1, true, false},  // "Mic": has a mute, not muted
        {"c_comboBox_inConn", 2, false, false}, // "Aux": no mute control
        {"c_comboBox_outConn", 1, false, true}, // "CD": no mute; a disabled out box is ticked
        {"c_comboBox_outConn", 0, true, true},  // "PCM": muted
    };
    // The rows run in order on one form. Picking Mic and then Aux writes sources 1 and 2, and the
    // out combo moves to CD and back to PCM.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.combo) + " " + std::to_string(r.index));
        Pick(r.combo, r.index);
        QCheckBox* box = std::string(r.combo) == "c_comboBox_inConn" ? InMute() : OutMute();
        EXPECT_EQ(box->isEnabled(), r.enabled);
        EXPECT_EQ(box->isChecked(), r.ticked);
    }
    // Choosing a recording connection makes it the recording source.
    EXPECT_EQ(m_card->sourceWrites, (std::vector<int>{1, 2}));
    EXPECT_FALSE(m_form->TrackBar(TMixerForm::In)->isEnabled()) << "Aux has no volume";
}

TEST_F(MixerForm, ForceToMicrophonePicksTheMicrophoneConnection) {
    QCheckBox* force = Child<QCheckBox>("c_checkBox_micForce");
    EXPECT_TRUE(force->isEnabled());
    // Ticking the box selects Mic, writes source 1 and shows Mic's volume, 100 from control 9.
    force->click();
    EXPECT_EQ(m_form->RecordingConnection(), 1);
    EXPECT_EQ(m_card->sourceWrites, std::vector<int>{1});
    EXPECT_EQ(m_form->TrackBar(TMixerForm::In)->value(), 100);
    // Unticking selects nothing new, and the form keeps whatever source the card has now.
    force->click();
    EXPECT_EQ(m_form->RecordingConnection(), 1) << "unticked: the current source, now Mic";
}

TEST_F(MixerForm, BarsWriteTheirVolumeAndOutsideChangesAreShownWithoutWritingBack) {
    int changes = 0;
    m_form->OnMixerChange = [&](TMixerForm&) { ++changes; };
    m_form->TrackBar(TMixerForm::OutMain)->setValue(44);
    m_form->SpeedButton2Click();
    // The bar writes 44 to control 0, and the click adds a write of 81 to control 7, the Line
    // volume.
    EXPECT_EQ(m_card->volumeWrites, (std::vector<std::pair<int, int>>{{0, 44}, {7, 81}}));

    m_card->volumeWrites.clear();
    // ChangeVolume, ChangeMute and ChangeSource play the part of another program changing the
    // card. OnMixerChange fires once for each of these three and not for the form's own writes.
    m_card->ChangeVolume(7, 33);
    EXPECT_EQ(m_form->TrackBar(TMixerForm::In)->value(), 33);
    m_card->ChangeMute(8, false);
    EXPECT_FALSE(InMute()->isChecked());
    EXPECT_TRUE(InMute()->isEnabled());
    EXPECT_TRUE(m_card->volumeWrites.empty());
    EXPECT_TRUE(m_card->muteWrites.empty());

    // Another program chose the microphone as the source.
    m_card->ChangeSource(1);
    EXPECT_EQ(m_form->RecordingConnection(), 1);
    EXPECT_EQ(changes, 3);

    // The mute box follows the recording connection, which is now Mic, so ticking it writes mute
    // control 10.
    InMute()->click();
    EXPECT_EQ(m_card->muteWrites, (std::vector<std::pair<int, bool>>{{10, true}}));
}

TEST_F(MixerForm, SourceMutesOfTheRecordingLine) {
    // Sources are numbered by position on the recording line: 0 is Line, which is muted; 1 is Mic,
    // which is not; 2 is Aux, which has no mute and reads as unmuted; -1 is out of range.
    EXPECT_TRUE(m_form->HasRecordSources());
    EXPECT_TRUE(m_form->IsSourceMuted(0));
    EXPECT_FALSE(m_form->IsSourceMuted(1));
    EXPECT_FALSE(m_form->IsSourceMuted(2)) << "no mute control";
    EXPECT_FALSE(m_form->IsSourceMuted(-1));
    m_form->SetSourceMute(1, true);
    EXPECT_TRUE(m_form->IsSourceMuted(1));
}

TEST_F(MixerForm, ACardThatCannotBeOpenedLeavesEverythingDisabled) {
    auto card = MakeTestCard();
    // The first card fails to open, so every bar is disabled and moving one writes nothing.
    card->devices[0].openFails = true;
    TFakeMixerSystem* raw = card.get();
    TMixerForm form(nullptr, std::move(card));
    for (TMixerForm::TBar bar :
         {TMixerForm::OutMain, TMixerForm::Out, TMixerForm::InMain, TMixerForm::In}) {
        EXPECT_FALSE(form.TrackBar(bar)->isEnabled());
        form.TrackBar(bar)->setValue(50);
    }
    EXPECT_TRUE(raw->volumeWrites.empty());
    EXPECT_FALSE(form.findChild<QCheckBox*>("c_checkBox_micForce")->isEnabled());
    EXPECT_FALSE(form.findChild<QComboBox*>("c_comboBox_inConn")->isEnabled());
    EXPECT_EQ(form.findChild<QComboBox*>("c_comboBox_inConn")->count(), 0);
    EXPECT_FALSE(form.HasRecordSources());
}

TEST(MixerFormOnTheMachine, WithoutASoundCardThereIsNothingToShow) {
    TMixerForm form;
    // Runs against the real mixer system, and only on a machine without a sound card.
    if (form.System().DeviceCount() > 0) {
        GTEST_SKIP() << "this machine has a sound card";
    }
    EXPECT_EQ(form.findChild<QComboBox*>("c_comboBox_mixerIndex")->count(), 0);
    EXPECT_FALSE(form.TrackBar(TMixerForm::InMain)->isEnabled());
    EXPECT_FALSE(form.HasRecordSources());
}
