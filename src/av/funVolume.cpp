/*
 * Reads or sets the mute of one line on mixer device 0. A line kind maps to a mixer component
 * type, which is used to find the line and then its mute control, and that control is read or
 * written. A shared helper resolves the control. It shows a message only when the line exists but
 * has no mute control; an unknown kind, no device, a failed selection or a missing line return
 * quietly. The overloads without a mixer system create one for each call.
 */
#include "av/funVolume.h"

#include "platform/uMessageBox.h"
#include "platform/uMixerSystem.h"

#include <QString>

#include <optional>

namespace {

// The component type of a line kind.
std::optional<int> TypeOfKind(int kind) {
    switch (kind) {
        case kLineSpeakers:
            return kMixerDestSpeakers;
        case kLineMicrophone:
            return kMixerSrcMicrophone;
        case kLineWaveOut:
            return kMixerSrcWaveOut;
        case kLineCompactDisc:
            return kMixerSrcCompactDisc;
        default:
            return std::nullopt;
    }
}

// The mute control of the kind's line on mixer device 0; -1 when there is nothing to do, after
// the message when the line has no mute control.
int MuteControlOf(IMixerSystem& system, int kind) {
    const std::optional<int> type = TypeOfKind(kind);
    // An unknown kind returns before any mixer call, and device 0 is selected only when at least
    // one device exists.
    if (!type || system.DeviceCount() == 0 || !system.SelectDevice(0, {})) {
        return -1;
    }
    const std::optional<IMixerSystem::TLineRef> line = system.FindLine(*type);
    if (!line) {
        return -1;
    }
    const int control = system.MuteControl(line->line, line->connection);
    if (control < 0) {
        ShowInfoMessage(nullptr, QStringLiteral("GetLineInfo Error"));
    }
    return control;
}

} // namespace

bool GetLineMute(IMixerSystem& system, int kind) {
    const int control = MuteControlOf(system, kind);
    if (control < 0) {
        return false;
    }
    const std::optional<bool> muted = system.Mute(control);
    if (!muted) {
        ShowInfoMessage(nullptr, QStringLiteral("SetControlDetails Error"));
        return false;
    }
    return *muted;
}

void SetLineMute(IMixerSystem& system, int kind, bool on) {
    const int control = MuteControlOf(system, kind);
    // A negative control skips the write, so at most one message shows per call.
    if (control >= 0 && !system.SetMute(control, on)) {
        ShowInfoMessage(nullptr, QStringLiteral("SetControlDetails Error"));
    }
}

bool GetLineMute(int kind) {
    return GetLineMute(*CreateMixerSystem(), kind);
}

void SetLineMute(int kind, bool on) {
    SetLineMute(*CreateMixerSystem(), kind, on);
}
