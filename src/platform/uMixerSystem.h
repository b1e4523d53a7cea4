#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the client needs of the machine's sound mixers, in two faces: the line mixer of one sound
// card (lines with their connections, volume and mute controls, the recording source), for the
// mixer panel and the line mutes; and the master volumes of the default playback and capture
// devices, for the room's volume sliders. The program's implementation is on ALSA; a machine
// without a sound card has no devices, and nothing is reported. User-interface thread only;
// change notifications arrive on it too.

// Component types of lines and connections.
constexpr int kMixerDestSpeakers = 4;
constexpr int kMixerDestRecording = 7;
constexpr int kMixerSrcUndefined = 4096;
constexpr int kMixerSrcLine = 4098;
constexpr int kMixerSrcMicrophone = 4099;
constexpr int kMixerSrcCompactDisc = 4100;
constexpr int kMixerSrcWaveOut = 4104;

// The line mixers of the machine's sound cards. Lines, connections and controls are numbered
// from 0 within the selected device; -1 is "none" everywhere. Control ids stay valid until the
// next SelectDevice.
class IMixerSystem {
public:
    // A control of the selected device changed outside the program.
    using TControlChanged = std::function<void(int controlId)>;
    // A line, or one of its connections (connection -1: the line itself).
    struct TLineRef {
        int line = -1;
        int connection = -1;
    };

    virtual ~IMixerSystem() = default;

    virtual int DeviceCount() const = 0;
    // Nothing when the device cannot be asked.
    virtual std::optional<std::string> DeviceName(int device) const = 0;
    // False when the device cannot be opened; `changed` may be empty.
    virtual bool SelectDevice(int device, TControlChanged changed) = 0;

    virtual int RecordingLine() const = 0;
    virtual int PlaybackLine() const = 0;
    virtual std::string LineName(int line) const = 0;
    virtual int ConnectionCount(int line) const = 0;
    virtual std::string ConnectionName(int line, int connection) const = 0;
    // The connection of a component type in a line.
    virtual int ConnectionOfType(int line, int componentType) const = 0;
    // The line or connection of a component type, looked for among the lines and then their
    // connections.
    virtual std::optional<TLineRef> FindLine(int componentType) const = 0;

    virtual int VolumeControl(int line, int connection) const = 0;
    virtual int MuteControl(int line, int connection) const = 0;
    // 0 to 100; nothing (or false) when the control cannot be read (or written).
    virtual std::optional<int> Volume(int control) const = 0;
    virtual bool SetVolume(int control, int volume) = 0;
    virtual std::optional<bool> Mute(int control) const = 0;
    virtual bool SetMute(int control, bool on) = 0;

    // The connection of the recording line that records.
    virtual int RecordingSource() const = 0;
    virtual bool SetRecordingSource(int connection) = 0;
};

// One device's master volume. Destroying it removes its change notification.
class IEndpointVolume {
public:
    virtual ~IEndpointVolume() = default;
    // 0.0 to 1.0.
    virtual std::optional<float> MasterLevel() const = 0;
    virtual bool SetMasterLevel(float level) = 0;
    // Called when the level changed outside the program; replaces the previous one (empty:
    // none).
    virtual void SetOnChange(std::function<void()> changed) = 0;
};

// The machine's playback and capture devices as endpoints with a master volume.
class IAudioEndpoints {
public:
    struct TEndpoint {
        std::string id;   // what Activate opens
        std::string name; // shown to the user
    };

    virtual ~IAudioEndpoints() = default;
    // The capture devices that can be used now, in a stable order.
    virtual std::vector<TEndpoint> CaptureEndpoints() const = 0;
    virtual std::optional<TEndpoint> DefaultCapture() const = 0;
    virtual std::optional<TEndpoint> DefaultRender() const = 0;
    // The endpoint's master volume (of its capture side or its playback side); null when it
    // has none.
    virtual std::unique_ptr<IEndpointVolume> Activate(const TEndpoint& endpoint, bool capture) = 0;
};

// The machine's own, on ALSA.
std::unique_ptr<IMixerSystem> CreateMixerSystem();
std::unique_ptr<IAudioEndpoints> CreateAudioEndpoints();
