/*
 * Tracks two master volumes through IAudioEndpoints: the default render device's, activated in
 * Init, and the current capture device's, activated by ActivateMic. Each activated volume gets a
 * change handler that goes to one of two callback objects. These report the new level as 0 to 100
 * through OnSpeakerVolume or OnMicVolume. While a report runs, m_busy is set and the volume
 * setters do nothing, so a slider moved by the report is not written back. Init fills the capture
 * list and makes the default capture device current, which OpenDefaultCapture then activates.
 */
#include "av/uVisteMixer.h"

#include <QAction>
#include <QMenu>

#include <cmath>

void TMyEndpointVolumeCallback::OnNotify() {
    // Sets the mixer's busy flag for this scope and clears it on leaving, including when an
    // exception leaves.
    struct TBusy {
        bool& busy;
        explicit TBusy(bool& b)
            : busy(b) {
            busy = true;
        }
        ~TBusy() { busy = false; }
    } busy(m_mixer.m_busy);
    // Any exception from the report is swallowed, so none leaves the notification.
    try {
        if (m_kind == 1) {
            m_mixer.Report(m_mixer.m_mic.get(), m_mixer.OnMicVolume);
        } else {
            m_mixer.Report(m_mixer.m_speaker.get(), m_mixer.OnSpeakerVolume);
        }
    } catch (...) {
    }
}

TVisteMixer::TVisteMixer(std::unique_ptr<IAudioEndpoints> endpoints)
    : m_endpoints(std::move(endpoints)) {
}

TVisteMixer::~TVisteMixer() {
    // The notifications go before the callback objects they call.
    m_mic.reset();
    m_speaker.reset();
}

void TVisteMixer::Init(QMenu* menu) {
    m_captures = m_endpoints->CaptureEndpoints();
    // Also makes the default capture device current.
    const std::string defaultName = GetDefaultCaptureName();
    if (const auto render = m_endpoints->DefaultRender()) {
        m_speaker = m_endpoints->Activate(*render, false);
        if (m_speaker) {
            m_speaker->SetOnChange([this] { m_speakerCallback.OnNotify(); });
        }
    }
    // It stays -1 when no capture device has the default's name; with duplicate names the first
    // one wins.
    m_defaultIndex = -1;
    for (size_t i = 0; i < m_captures.size(); ++i) {
        if (menu != nullptr) {
            QAction* item = menu->addAction(QString::fromStdString(m_captures[i].name));
            // The item's data is the index SelectCapture expects.
            item->setData(static_cast<int>(i));
        }
        if (m_defaultIndex < 0 && m_captures[i].name == defaultName) {
            m_defaultIndex = static_cast<int>(i);
        }
    }
}

std::string TVisteMixer::GetDefaultCaptureName() {
    m_currentCapture = m_endpoints->DefaultCapture();
    return m_currentCapture ? m_currentCapture->name : std::string();
}

void TVisteMixer::ActivateMic() {
    // With no current device or a failed activation, m_mic stays null and the mic setter and
    // report do nothing.
    m_mic.reset(); // removes the previous device's notification
    if (!m_currentCapture) {
        return;
    }
    m_mic = m_endpoints->Activate(*m_currentCapture, true);
    if (!m_mic) {
        return;
    }
    m_mic->SetOnChange([this] { m_micCallback.OnNotify(); });
    // Reports the new device's level right after registration, so the slider matches it.
    ReportMicVolume();
}

void TVisteMixer::OpenDefaultCapture() {
    ActivateMic();
}

void TVisteMixer::SelectCapture(int index) {
    if (index < 0 || index >= static_cast<int>(m_captures.size())) {
        return;
    }
    m_currentCapture = m_captures[static_cast<size_t>(index)];
    ActivateMic();
}

void TVisteMixer::SetLevel(IEndpointVolume* volume, int value) {
    if (volume != nullptr) {
        // Example: 75 becomes a level of 0.75.
        volume->SetMasterLevel(static_cast<float>(value) / 100);
    }
}

void TVisteMixer::SetSpeakerVolume(int volume) {
    if (!m_busy) {
        SetLevel(m_speaker.get(), volume);
    }
}

void TVisteMixer::SetMicVolume(int volume) {
    if (!m_busy) {
        SetLevel(m_mic.get(), volume);
    }
}

void TVisteMixer::Report(IEndpointVolume* volume, const TVolumeEvent& event) {
    // Nothing is reported without a volume or a handler, or when the level cannot be read.
    if (volume == nullptr || !event) {
        return;
    }
    if (const std::optional<float> level = volume->MasterLevel()) {
        // Rounded to the nearest percent, e.g. 0.746 gives 75.
        event(*this, static_cast<int>(std::lround(*level * 100)));
    }
}

void TVisteMixer::ReportSpeakerVolume() {
    Report(m_speaker.get(), OnSpeakerVolume);
}

void TVisteMixer::ReportMicVolume() {
    Report(m_mic.get(), OnMicVolume);
}
