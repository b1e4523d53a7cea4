#pragma once

#include "platform/uMixerSystem.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class TVisteMixer;

// The change notification of one master volume: kind 0 the speakers, 1 the microphone.
class TMyEndpointVolumeCallback {
public:
    TMyEndpointVolumeCallback(TVisteMixer& mixer, int kind)
        : m_mixer(mixer)
        , m_kind(kind) {}

    // The level changed outside the program: reported while the mixer is busy, so that what the
    // report moves is not written back.
    void OnNotify();

private:
    TVisteMixer& m_mixer;
    int m_kind;
};

// The master volumes of the default playback device and of the chosen capture device, for the
// room's volume sliders; the capture devices are offered as menu items. Changes made outside
// the program arrive through the endpoints' notifications on the user-interface thread.
// User-interface thread.
class TVisteMixer {
public:
    using TVolumeEvent = std::function<void(TVisteMixer& sender, int volume)>;

    // Create: the two callback objects; the machine's endpoints unless others are given.
    explicit TVisteMixer(std::unique_ptr<IAudioEndpoints> endpoints = CreateAudioEndpoints());
    ~TVisteMixer();
    TVisteMixer(const TVisteMixer&) = delete;
    TVisteMixer& operator=(const TVisteMixer&) = delete;

    TVolumeEvent OnMicVolume;     // 0..100
    TVolumeEvent OnSpeakerVolume; // 0..100

    // The capture devices and the default ones; one item per capture device under `menu` (its
    // data is the device's index for SelectCapture).
    void Init(QMenu* menu);
    // The default capture device becomes the current one; its name, empty without one.
    std::string GetDefaultCaptureName();
    // The current capture device's volume becomes the microphone volume, then reports it.
    void OpenDefaultCapture();
    // Capture device `index` becomes the current one; the previous one's notification is
    // removed first.
    void SelectCapture(int index);
    // Unless busy: the master level := volume / 100.
    void SetSpeakerVolume(int volume);
    void SetMicVolume(int volume);
    void ReportSpeakerVolume();
    void ReportMicVolume();

    int DefaultIndex() const { return m_defaultIndex; }
    bool Busy() const { return m_busy; }
    const std::vector<IAudioEndpoints::TEndpoint>& Captures() const { return m_captures; }

private:
    friend class TMyEndpointVolumeCallback;

    // The microphone volume of the current capture device, registered for its notifications.
    void ActivateMic();
    void Report(IEndpointVolume* volume, const TVolumeEvent& event);
    static void SetLevel(IEndpointVolume* volume, int value);

    std::unique_ptr<IAudioEndpoints> m_endpoints;
    TMyEndpointVolumeCallback m_speakerCallback{*this, 0};
    TMyEndpointVolumeCallback m_micCallback{*this, 1};
    std::vector<IAudioEndpoints::TEndpoint> m_captures;
    std::optional<IAudioEndpoints::TEndpoint> m_currentCapture;
    std::unique_ptr<IEndpointVolume> m_mic;
    std::unique_ptr<IEndpointVolume> m_speaker;
    bool m_busy = false;
    int m_defaultIndex = -1;
};
