/*
 * In-memory sound hardware for the mixer tests, in two fakes. TFakeMixerSystem serves the
 * IMixerSystem queries from the public `devices` table. SelectDevice picks the device that every
 * line, connection and source lookup resolves against, and stores the handler that the Change*
 * calls reach. TFakeAudioEndpoints hands out TVolume objects that read and write the shared
 * `levels` map. Each TVolume registers its change handler in the owner's map and removes it when
 * destroyed. Tests set up the public fields directly and read the recorded writes afterwards.
 */
#pragma once

#include "platform/uMixerSystem.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Sound cards in memory for the mixer tests: devices of lines and connections with numbered
// controls, a recording source, and changes "made elsewhere" that reach the selected device's
// handler. Every write is recorded.
class TFakeMixerSystem final : public IMixerSystem {
public:
    // Either a line itself or one of its connections; `volume` and `mute` are keys into the
    // `volumes` and `mutes` maps, not values.
    struct TPart {
        std::string name;
        int type = kMixerSrcUndefined;
        int volume = -1; // control ids, -1: none
        int mute = -1;
    };
    struct TLine {
        TPart itself;
        std::vector<TPart> connections;
    };
    struct TDevice {
        std::string name;
        bool nameFails = false;
        bool openFails = false;
        // Indexes into `lines`; -1 makes RecordingLine or PlaybackLine report none.
        int recordingLine = -1;
        int playbackLine = -1;
        std::vector<TLine> lines;
    };

    std::vector<TDevice> devices;
    // A control exists only if it has an entry here; SetVolume and Volume refuse any id without
    // one.
    std::map<int, int> volumes; // control id -> 0..100
    std::map<int, bool> mutes;  // control id -> muted
    // Keyed by device index, so each device keeps its own recording source across reselection.
    std::map<int, int> sources; // device -> recording source
    std::vector<std::pair<int, int>> volumeWrites;
    std::vector<std::pair<int, bool>> muteWrites;
    std::vector<int> sourceWrites;
    // Index of the device chosen by SelectDevice, -1 when none; Current, and with it every line
    // lookup, goes through it.
    int selected = -1;

    // A control changed outside the program: the value changes and the handler hears of it.
    void ChangeVolume(int control, int volume) {
        volumes[control] = volume;
        Notify(control);
    }
    void ChangeMute(int control, bool on) {
        mutes[control] = on;
        Notify(control);
    }
    // Writes the source of whatever device is selected and calls the handler with -1, because a
    // source change belongs to no control id.
    void ChangeSource(int connection) {
        sources[selected] = connection;
        Notify(-1);
    }

    int DeviceCount() const override { return static_cast<int>(devices.size()); }
    std::optional<std::string> DeviceName(int device) const override {
        const TDevice* d = Device(device);
        if (d == nullptr || d->nameFails) {
            return std::nullopt;
        }
        return d->name;
    }
    // A failed selection also drops the old handler, so later Change* calls reach nobody and line
    // queries fall back to their empty answers.
    bool SelectDevice(int device, TControlChanged changed) override {
        const TDevice* d = Device(device);
        if (d == nullptr || d->openFails) {
            selected = -1;
            m_changed = nullptr;
            return false;
        }
        selected = device;
        m_changed = std::move(changed);
        return true;
    }
    int RecordingLine() const override { return Current() ? Current()->recordingLine : -1; }
    int PlaybackLine() const override { return Current() ? Current()->playbackLine : -1; }
    std::string LineName(int line) const override {
        const TLine* l = Line(line);
        return l ? l->itself.name : std::string();
    }
    int ConnectionCount(int line) const override {
        const TLine* l = Line(line);
        return l ? static_cast<int>(l->connections.size()) : 0;
    }
    std::string ConnectionName(int line, int connection) const override {
        const TPart* p = Part(line, connection);
        // Part maps a negative connection to the line itself, so this check keeps ConnectionName
        // from returning the line's own name.
        return p && connection >= 0 ? p->name : std::string();
    }
    int ConnectionOfType(int line, int componentType) const override {
        for (int i = 0; i < ConnectionCount(line); ++i) {
            // Part cannot be null here, because `i` stays below ConnectionCount for a line that
            // exists.
            if (Part(line, i)->type == componentType) {
                return i;
            }
        }
        return -1;
    }
    std::optional<TLineRef> FindLine(int componentType) const override {
        if (!Current()) {
            return std::nullopt;
        }
        const int lines = static_cast<int>(Current()->lines.size());
        for (int l = 0; l < lines; ++l) {
            if (Line(l)->itself.type == componentType) {
                return TLineRef{l, -1};
            }
        }
        for (int l = 0; l < lines; ++l) {
            if (const int c = ConnectionOfType(l, componentType); c >= 0) {
                return TLineRef{l, c};
            }
        }
        return std::nullopt;
    }
    // A connection of -1 yields the line's own control.
    int VolumeControl(int line, int connection) const override {
        const TPart* p = Part(line, connection);
        return p ? p->volume : -1;
    }
    int MuteControl(int line, int connection) const override {
        const TPart* p = Part(line, connection);
        return p ? p->mute : -1;
    }
    std::optional<int> Volume(int control) const override {
        const auto it = volumes.find(control);
        return it == volumes.end() ? std::nullopt : std::optional<int>(it->second);
    }
    // The value is stored as given, with no clamping to 0..100.
    bool SetVolume(int control, int volume) override {
        if (volumes.count(control) == 0) {
            return false;
        }
        volumes[control] = volume;
        volumeWrites.emplace_back(control, volume);
        return true;
    }
    std::optional<bool> Mute(int control) const override {
        const auto it = mutes.find(control);
        return it == mutes.end() ? std::nullopt : std::optional<bool>(it->second);
    }
    bool SetMute(int control, bool on) override {
        if (mutes.count(control) == 0) {
            return false;
        }
        mutes[control] = on;
        muteWrites.emplace_back(control, on);
        return true;
    }
    int RecordingSource() const override {
        const auto it = sources.find(selected);
        return it == sources.end() ? -1 : it->second;
    }
    // The range comes from the current recording line. With no recording line, ConnectionCount(-1)
    // is 0, so every connection is refused.
    bool SetRecordingSource(int connection) override {
        if (connection < 0 || connection >= ConnectionCount(RecordingLine())) {
            return false;
        }
        sources[selected] = connection;
        sourceWrites.push_back(connection);
        return true;
    }

private:
    const TDevice* Device(int device) const {
        return device >= 0 && device < static_cast<int>(devices.size())
                   ? &devices[static_cast<size_t>(device)]
                   : nullptr;
    }
    const TDevice* Current() const { return Device(selected); }
    const TLine* Line(int line) const {
        const TDevice* d = Current();
        return d && line >= 0 && line < static_cast<int>(d->lines.size())
                   ? &d->lines[static_cast<size_t>(line)]
                   : nullptr;
    }
    // A connection below zero stands for the line itself, which is how VolumeControl(line, -1)
    // reaches the line's controls.
    const TPart* Part(int line, int connection) const {
        const TLine* l = Line(line);
        if (l == nullptr) {
            return nullptr;
        }
        if (connection < 0) {
            return &l->itself;
        }
        return connection < static_cast<int>(l->connections.size())
                   ? &l->connections[static_cast<size_t>(connection)]
                   : nullptr;
    }
    // Calls a copy of the handler, so the handler may call SelectDevice and replace `m_changed`
    // while it runs without destroying the function being executed.
    void Notify(int control) {
        if (m_changed) {
            const TControlChanged changed = m_changed;
            changed(control);
        }
    }

    TControlChanged m_changed;
};

// Playback and capture endpoints in memory. Each endpoint's level is shared by every volume
// object activated on it; a change made elsewhere reaches the handlers registered on it now.
class TFakeAudioEndpoints final : public IAudioEndpoints {
public:
    std::vector<TEndpoint> captures;
    std::optional<TEndpoint> defaultCapture;
    std::optional<TEndpoint> defaultRender;
    // Activate checks this map for an entry. MasterLevel reads with operator[], so an entry
    // missing by then comes back as 0 and gets added.
    std::map<std::string, float> levels; // by endpoint id; an endpoint without one has no volume
    // Every SetMasterLevel call, in order, as {endpoint id, level}.
    std::vector<std::pair<std::string, float>> writes;

    // The level changed outside the program.
    void Change(const std::string& id, float level) {
        levels[id] = level;
        // A handler may register or drop handlers: the ones of now are called from a copy.
        std::vector<std::function<void()>> due;
        for (const auto& [volume, handler] : m_handlers) {
            if (volume->Id() == id && handler) {
                due.push_back(handler);
            }
        }
        for (const auto& handler : due) {
            handler();
        }
    }
    // Change handlers registered on the endpoint now.
    size_t Registrations(const std::string& id) const {
        size_t count = 0;
        for (const auto& [volume, handler] : m_handlers) {
            count += volume->Id() == id && handler ? 1 : 0;
        }
        return count;
    }

    std::vector<TEndpoint> CaptureEndpoints() const override { return captures; }
    std::optional<TEndpoint> DefaultCapture() const override { return defaultCapture; }
    std::optional<TEndpoint> DefaultRender() const override { return defaultRender; }
    // An endpoint with no level yields no volume object. The boolean argument is not used.
    std::unique_ptr<IEndpointVolume> Activate(const TEndpoint& endpoint, bool) override {
        if (levels.count(endpoint.id) == 0) {
            return nullptr;
        }
        return std::make_unique<TVolume>(*this, endpoint.id);
    }

private:
    class TVolume final : public IEndpointVolume {
    public:
        TVolume(TFakeAudioEndpoints& owner, std::string id)
            : m_owner(owner)
            , m_id(std::move(id)) {}
        // Removing the registration here means Change and Registrations never touch a destroyed
        // volume.
        ~TVolume() override { m_owner.m_handlers.erase(this); }
        const std::string& Id() const { return m_id; }
        std::optional<float> MasterLevel() const override { return m_owner.levels[m_id]; }
        bool SetMasterLevel(float level) override {
            m_owner.levels[m_id] = level;
            m_owner.writes.emplace_back(m_id, level);
            return true;
        }
        // Each volume object holds at most one handler, and a second call replaces the first. An
        // empty function stays in the map, but Change and Registrations skip it.
        void SetOnChange(std::function<void()> changed) override {
            m_owner.m_handlers[this] = std::move(changed);
        }

    private:
        TFakeAudioEndpoints& m_owner;
        std::string m_id;
    };

    // Keyed by the volume object, so several objects activated on the same endpoint each keep
    // their own handler.
    std::map<TVolume*, std::function<void()>> m_handlers;
};
