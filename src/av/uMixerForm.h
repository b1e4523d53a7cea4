#pragma once

#include "platform/uMixerSystem.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;

namespace Ui {
class TMixerForm;
}

// The classic mixer panel "Mixer" over one sound card's line mixer: the playback line and one
// of its connections, the recording line and its source, their volumes and mutes. The room
// calls its handlers to set volumes, mutes and the source; changes made elsewhere come back
// through WMMixerControlChange and OnMixerChange. User-interface thread.
class TMixerForm final : public QWidget {
    Q_OBJECT

public:
    // The track bars by their Tag.
    enum TBar { OutMain = 0, Out = 1, InMain = 2, In = 3 };
    using TMixerChange = std::function<void(TMixerForm& sender)>;

    // formCreate: the devices of `system` (the machine's own unless given) fill the device combo
    // and item 0 is selected.
    explicit TMixerForm(QWidget* parent = nullptr,
                        std::unique_ptr<IMixerSystem> system = CreateMixerSystem());
    // formDestroy: frees the mixer system.
    ~TMixerForm() override;

    TMixerChange OnMixerChange;

    // The published handlers.
    void c_comboBox_mixerIndexChange();
    void c_comboBox_inConnChange();
    void c_comboBox_outConnChange();
    void c_voumeBar_change(TBar bar);
    void c_checkBox_inMutedClick();
    void c_checkBox_outMuteClick();
    void c_checkBox_micForceClick();
    void SpeedButton1Click();
    void SpeedButton2Click();

    void SelectMixer(int index);
    void BindTrackBar(TBar bar, int line, bool lineItselfAllowed, int connection);
    bool UpdateTrackBar(TBar bar, int controlId);
    void ControlChanged(int controlId);
    // The mixer's control-change message.
    void WMMixerControlChange(int controlId);
    bool IsSourceMuted(int connection) const;
    bool HasRecordSources() const;
    void SetSourceMute(int connection, bool on);

    IMixerSystem& System() { return *m_system; }
    QSlider* TrackBar(TBar bar) const;
    int RecordingConnection() const { return m_recConnection; }
    int PlaybackConnection() const { return m_playConnection; }

private:
    struct TBinding {
        int line = -1;
        int connection = -1; // -1: the line itself
        int control = -1;    // volume control, -1: none
        bool writing = false;
    };

    // A line's label, main bar and connections; true when it has connections.
    bool ShowLine(int line, QLabel* label, TBar mainBar, QComboBox* connections);
    // A box that shows the mute of its control (kept in its Tag).
    void BindMuteBox(QCheckBox* box, int line, int connection, bool tickedWhenDisabled);
    void RefreshMuteBox(QCheckBox* box);
    void SetBarQuietly(TBar bar, int value);

    std::unique_ptr<Ui::TMixerForm> m_ui;
    std::unique_ptr<IMixerSystem> m_system;
    std::array<TBinding, 4> m_bindings;
    int m_recLine = -1;
    int m_playLine = -1;
    int m_recConnection = -1;
    int m_playConnection = -1;
};
