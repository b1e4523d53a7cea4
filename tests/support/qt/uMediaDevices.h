#pragma once

#include <QAudioDevice>
#include <QCameraDevice>
#include <QMediaDevices>

// Whether this machine has sound cards or cameras of its own (tests that expect none skip).
inline bool MachineHasMediaDevices() {
    return !QMediaDevices::audioInputs().isEmpty() || !QMediaDevices::audioOutputs().isEmpty() ||
           !QMediaDevices::videoInputs().isEmpty();
}
