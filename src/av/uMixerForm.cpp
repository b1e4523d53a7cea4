/*
 * A volume and mute panel over one mixer device, bound to the controls of its recording and
 * playback lines. Choosing a device clears both connection combos, unbinds everything, and then
 * binds the main bars to each line itself. The In and Out bars and the mute boxes are bound to the
 * chosen connection. A per-bar binding holds each bar's control id and a writing flag: moving a
 * bar writes its volume only while that flag is set, so values pushed from the mixer are not
 * written back. Changes from the device arrive through WMMixerControlChange, which refreshes the
 * matching bar or box, or else follows an outside change of the recording source.
 */
#include "av/uMixerForm.h"

#include "ui_uMixerForm.h"

namespace {

// The mute control a box shows, kept in its Tag.
int TagOf(const QCheckBox* box) {
    // The value is -1 for a box without a control, which is how both boxes start.
    return box->property("Tag").toInt();
}

} // namespace

TMixerForm::TMixerForm(QWidget* parent, std::unique_ptr<IMixerSystem> system)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::TMixerForm>())
    , m_system(std::move(system)) {
    m_ui->setupUi(this);
    // The buddies let the "&" that ShowLine puts before each line name act as a keyboard shortcut
    // to that line's combo.
    m_ui->c_label_in->setBuddy(m_ui->c_comboBox_inConn);
    m_ui->c_label_out->setBuddy(m_ui->c_comboBox_outConn);
    m_ui->Label5->setBuddy(m_ui->c_comboBox_mixerIndex);
    for (QCheckBox* box : {m_ui->c_checkBox_inMuted, m_ui->c_checkBox_outMute}) {
        box->setProperty("Tag", -1);
    }
    const std::pair<QSlider*, TBar> bars[] = {{m_ui->c_trackBar_outMain, OutMain},
                                              {m_ui->c_trackBar_out, Out},
                                              {m_ui->c_trackBar_inMain, InMain},
                                              {m_ui->c_trackBar_in, In}};
    for (const auto& [slider, bar] : bars) {
        // bar is copied into the lambda so each slider reports its own bar. Every move goes to
        // c_voumeBar_change, which decides whether it is written.
        slider->setProperty("Tag", static_cast<int>(bar));
        connect(slider, &QSlider::valueChanged, this,
                [this, bar = bar] { c_voumeBar_change(bar); });
    }
    // Only the user's choices run the handlers; the form runs them itself where it changes them.
    connect(m_ui->c_comboBox_mixerIndex, &QComboBox::activated, this,
            &TMixerForm::c_comboBox_mixerIndexChange);
    connect(m_ui->c_comboBox_inConn, &QComboBox::activated, this,
            &TMixerForm::c_comboBox_inConnChange);
    connect(m_ui->c_comboBox_outConn, &QComboBox::activated, this,
            &TMixerForm::c_comboBox_outConnChange);
    connect(m_ui->c_checkBox_inMuted, &QCheckBox::clicked, this,
            &TMixerForm::c_checkBox_inMutedClick);
    connect(m_ui->c_checkBox_outMute, &QCheckBox::clicked, this,
            &TMixerForm::c_checkBox_outMuteClick);
    connect(m_ui->c_checkBox_micForce, &QCheckBox::clicked, this,
            &TMixerForm::c_checkBox_micForceClick);
    connect(m_ui->SpeedButton1, &QToolButton::clicked, this, &TMixerForm::SpeedButton1Click);
    connect(m_ui->SpeedButton2, &QToolButton::clicked, this, &TMixerForm::SpeedButton2Click);

    m_ui->c_comboBox_mixerIndex->clear();
    // Devices without a name are skipped, so item data, not the item index, carries the device
    // number that SelectMixer uses.
    for (int i = 0; i < m_system->DeviceCount(); ++i) {
        if (const auto name = m_system->DeviceName(i)) {
            m_ui->c_comboBox_mixerIndex->addItem(QString::fromStdString(*name), i);
        }
    }
    // On an empty combo this leaves the current index at -1, and SelectMixer then unbinds
    // everything.
    m_ui->c_comboBox_mixerIndex->setCurrentIndex(0);
    c_comboBox_mixerIndexChange();
}

TMixerForm::~TMixerForm() {
    // The mixer system is released in the body, while the widgets still exist.
    m_system.reset();
}

QSlider* TMixerForm::TrackBar(TBar bar) const {
    switch (bar) {
        case OutMain:
            return m_ui->c_trackBar_outMain;
        case Out:
            return m_ui->c_trackBar_out;
        case InMain:
            return m_ui->c_trackBar_inMain;
        case In:
            return m_ui->c_trackBar_in;
    }
    return nullptr;
}

void TMixerForm::c_comboBox_mixerIndexChange() {
    SelectMixer(m_ui->c_comboBox_mixerIndex->currentIndex());
}

void TMixerForm::SelectMixer(int index) {
    const int items = m_ui->c_comboBox_mixerIndex->count();
    // An index outside the combo's items counts as no device.
    const int device =
        index >= 0 && index < items ? m_ui->c_comboBox_mixerIndex->itemData(index).toInt() : -1;
    m_recLine = m_playLine = -1;
    m_ui->c_comboBox_inConn->clear();
    m_ui->c_comboBox_outConn->clear();
    m_ui->c_comboBox_inConn->setEnabled(false);
    m_ui->c_comboBox_outConn->setEnabled(false);
    // Nothing of the previous device stays bound, also for a line without connections.
    c_comboBox_inConnChange();
    c_comboBox_outConnChange();
    // The callback is how the device's control changes reach the form.
    if (device < 0 ||
        !m_system->SelectDevice(device, [this](int id) { WMMixerControlChange(id); })) {
        BindTrackBar(OutMain, -1, true, -1);
        BindTrackBar(InMain, -1, true, -1);
        m_ui->c_checkBox_micForce->setEnabled(false);
        return;
    }
    m_ui->c_checkBox_micForce->setEnabled(true);
    m_recLine = m_system->RecordingLine();
    m_playLine = m_system->PlaybackLine();
    if (ShowLine(m_recLine, m_ui->c_label_in, InMain, m_ui->c_comboBox_inConn)) {
        // The mic-force handler picks the recording connection, either the microphone or the
        // mixer's current source, and binds the In bar and mute box to it.
        c_checkBox_micForceClick();
    }
    if (ShowLine(m_playLine, m_ui->c_label_out, OutMain, m_ui->c_comboBox_outConn)) {
        m_ui->c_comboBox_outConn->setCurrentIndex(0);
        c_comboBox_outConnChange();
    }
}

bool TMixerForm::ShowLine(int line, QLabel* label, TBar mainBar, QComboBox* connections) {
    if (line < 0) {
        return false;
    }
    // The "&" makes the line name a shortcut to the buddy combo.
    label->setText(QStringLiteral("&") + QString::fromStdString(m_system->LineName(line)));
    // A main bar may bind to the line itself (connection -1).
    BindTrackBar(mainBar, line, true, -1);
    for (int c = 0; c < m_system->ConnectionCount(line); ++c) {
        connections->addItem(QString::fromStdString(m_system->ConnectionName(line, c)));
    }
    connections->setEnabled(connections->count() > 0);
    return connections->count() > 0;
}

void TMixerForm::SetBarQuietly(TBar bar, int value) {
    TBinding& b = m_bindings[static_cast<size_t>(bar)];
    const bool writing = b.writing;
    b.writing = false;
    // With writing cleared, the valueChanged this triggers reaches c_voumeBar_change but writes
    // nothing.
    TrackBar(bar)->setValue(value);
    b.writing = writing;
}

void TMixerForm::BindTrackBar(TBar bar, int line, bool lineItselfAllowed, int connection) {
    TBinding& b = m_bindings[static_cast<size_t>(bar)];
    // Rebinding always sets writing to true, and a line of -1 leaves no control.
    b = {line, connection, line >= 0 ? m_system->VolumeControl(line, connection) : -1, true};
    // The In and Out bars need a real connection, while the main bars accept the line itself.
    const bool enabled = b.control >= 0 && (connection >= 0 || lineItselfAllowed);
    TrackBar(bar)->setEnabled(enabled);
    if (enabled) {
        // Loads the control's current volume into the bar through UpdateTrackBar.
        ControlChanged(b.control);
    } else {
        // A bar that is not in use never writes, not even the 0 it shows now.
        b.writing = false;
        SetBarQuietly(bar, 0);
    }
}

bool TMixerForm::UpdateTrackBar(TBar bar, int controlId) {
    if (controlId != m_bindings[static_cast<size_t>(bar)].control) {
        return false;
    }
    // A volume that cannot be read shows as 0.
    SetBarQuietly(bar, m_system->Volume(controlId).value_or(0));
    return true;
}

void TMixerForm::c_voumeBar_change(TBar bar) {
    const TBinding& b = m_bindings[static_cast<size_t>(bar)];
    if (b.writing && b.control >= 0) {
        m_system->SetVolume(b.control, TrackBar(bar)->value());
    }
}

void TMixerForm::BindMuteBox(QCheckBox* box, int line, int connection, bool tickedWhenDisabled) {
    // The Tag is set even when disabled, so ControlChanged can still match it.
    const int id = line >= 0 ? m_system->MuteControl(line, connection) : -1;
    box->setProperty("Tag", id);
    const bool enabled = connection >= 0 && id >= 0;
    box->setEnabled(enabled);
    if (enabled) {
        RefreshMuteBox(box);
    } else {
        // When there is nothing to control, the in box shows unticked and the out box ticked.
        box->setChecked(tickedWhenDisabled);
    }
}

void TMixerForm::RefreshMuteBox(QCheckBox* box) {
    box->setChecked(m_system->Mute(TagOf(box)).value_or(false));
}

void TMixerForm::c_comboBox_inConnChange() {
    m_recConnection = m_ui->c_comboBox_inConn->currentIndex();
    BindTrackBar(In, m_recLine, false, m_recConnection);
    if (m_recConnection >= 0) {
        // Only a real connection becomes the recording source; -1 just unbinds.
        m_system->SetRecordingSource(m_recConnection);
    }
    BindMuteBox(m_ui->c_checkBox_inMuted, m_recLine, m_recConnection, false);
}

void TMixerForm::c_comboBox_outConnChange() {
    m_playConnection = m_ui->c_comboBox_outConn->currentIndex();
    BindTrackBar(Out, m_playLine, false, m_playConnection);
    BindMuteBox(m_ui->c_checkBox_outMute, m_playLine, m_playConnection, true);
}

void TMixerForm::ControlChanged(int controlId) {
    if (controlId >= 0) {
        // The first bar bound to the id takes the change; otherwise the mute boxes are tried.
        for (TBar bar : {In, Out, InMain, OutMain}) {
            if (UpdateTrackBar(bar, controlId)) {
                return;
            }
        }
        for (QCheckBox* box : {m_ui->c_checkBox_inMuted, m_ui->c_checkBox_outMute}) {
            if (TagOf(box) == controlId) {
                // Set while it cannot be clicked, so the change is not written back.
                const bool enabled = box->isEnabled();
                box->setEnabled(false);
                RefreshMuteBox(box);
                box->setEnabled(enabled);
                return;
            }
        }
    }
    // Reached for an unmatched id or a negative one. When the device's recording source differs
    // from the combo and is one of its items, the combo follows and rebinds.
    const int source = m_system->RecordingSource();
    if (source >= 0 && source != m_recConnection && source < m_ui->c_comboBox_inConn->count()) {
        m_ui->c_comboBox_inConn->setCurrentIndex(source);
        c_comboBox_inConnChange();
    }
}

void TMixerForm::WMMixerControlChange(int controlId) {
    ControlChanged(controlId);
    // OnMixerChange runs after the form itself is up to date.
    if (OnMixerChange) {
        OnMixerChange(*this);
    }
}

void TMixerForm::c_checkBox_inMutedClick() {
    QCheckBox* box = m_ui->c_checkBox_inMuted;
    // A disabled box never writes, including the brief disabling in ControlChanged.
    if (box->isEnabled()) {
        m_system->SetMute(TagOf(box), box->isChecked());
    }
}

void TMixerForm::c_checkBox_outMuteClick() {
    QCheckBox* box = m_ui->c_checkBox_outMute;
    if (box->isEnabled()) {
        m_system->SetMute(TagOf(box), box->isChecked());
    }
}

void TMixerForm::SetSourceMute(int connection, bool on) {
    m_system->SetMute(m_system->MuteControl(m_recLine, connection), on);
}

bool TMixerForm::IsSourceMuted(int connection) const {
    const int id = m_system->MuteControl(m_recLine, connection);
    // Returns false when there is no mute control or no connection.
    return id >= 0 && connection >= 0 && m_system->Mute(id).value_or(false);
}

bool TMixerForm::HasRecordSources() const {
    // Requires at least one connection, and connection 0 must have a mute control.
    return m_ui->c_comboBox_inConn->count() > 0 && m_system->MuteControl(m_recLine, 0) >= 0;
}

void TMixerForm::c_checkBox_micForceClick() {
    const int connection = m_ui->c_checkBox_micForce->isChecked()
                               ? m_system->ConnectionOfType(m_recLine, kMixerSrcMicrophone)
                               : m_system->RecordingSource();
    // A negative connection clears the combo, so inConnChange unbinds the In bar and the mute box.
    m_ui->c_comboBox_inConn->setCurrentIndex(connection);
    c_comboBox_inConnChange();
}

void TMixerForm::SpeedButton1Click() {
    // QSlider keeps the value in its range; the change is written through c_voumeBar_change when
    // the binding is writing.
    m_ui->c_trackBar_in->setValue(m_ui->c_trackBar_in->value() - 1);
}

void TMixerForm::SpeedButton2Click() {
    m_ui->c_trackBar_in->setValue(m_ui->c_trackBar_in->value() + 1);
}
