/*
 * Builds the audio-input and camera name lists once, at construction, from either the test source
 * or Qt Multimedia's devices. A name's index is the device number the capture objects take.
 */
#include "outside/quvenda/uDevices.h"

#include "outside/quvenda/uEngineSettings.h"

#include <QAudioDevice>
#include <QCameraDevice>
#include <QMediaDevices>

namespace quvenda {

namespace {

// Out-of-range indexes, including negatives, leave name untouched and return false.
bool NameAt(const std::vector<std::string>& names, int index, std::string& name) {
    if (index < 0 || index >= static_cast<int>(names.size())) {
        return false;
    }
    name = names[static_cast<size_t>(index)];
    return true;
}

} // namespace

TEngineAudioDevices::TEngineAudioDevices() {
    // With the test source on, the test microphone is the only input, and a device is always
    // reported.
    if (TestSourceOn()) {
        m_inputs.push_back(kTestMicrophoneName);
        m_hasDevice = true;
        return;
    }
    for (const QAudioDevice& d : QMediaDevices::audioInputs()) {
        m_inputs.push_back(d.description().toStdString());
    }
    // Any input, a sink folder or any audio output counts, so a machine with only speakers still
    // has a device.
    m_hasDevice =
        !m_inputs.empty() || !SinkFolder().empty() || !QMediaDevices::audioOutputs().isEmpty();
}

bool TEngineAudioDevices::GetName(int index, std::string& name) {
    return NameAt(m_inputs, index, name);
}

TEngineVideoDevices::TEngineVideoDevices() {
    if (TestSourceOn()) {
        m_names.push_back(kTestCameraName);
        return;
    }
    for (const QCameraDevice& d : QMediaDevices::videoInputs()) {
        m_names.push_back(d.description().toStdString());
    }
}

bool TEngineVideoDevices::GetName(int index, std::string& name) {
    return NameAt(m_names, index, name);
}

} // namespace quvenda
