/*
 * Implements the mixer and endpoint-volume interfaces on ALSA's simple mixer elements. TMixer owns
 * one open mixer handle and, once watched, Qt socket notifiers on its poll descriptors, so changes
 * are handled on the user-interface thread. TAlsaMixerSystem maps one card onto at most two lines:
 * playback around the master element and recording around the capture element or the source
 * selector. Every volume or switch gets a control number, which is its index into one list.
 * TAlsaAudioEndpoints lists the cards that have a capture volume and hands out volume objects that
 * each own their own mixer handle.
 */
#include "platform/uMixerSystem.h"

#include "common/uLogSink.h"

#include <QSocketNotifier>

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

// ALSA's own messages go to the log instead of the console.
void AlsaError(const char*, int, const char*, int, const char* format, ...) {
    // vsnprintf cuts longer messages to fit the buffer; the file, line, function and error code
    // that ALSA passes are not written.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ZLog(std::string("ALSA: ") + text);
}

void QuietAlsa() {
    // The handler is installed once per process, before the first card listing or mixer open; C++
    // runs a function-local static's initialiser only once, even when several threads reach it.
    static const bool installed = [] {
        snd_lib_error_set_handler(&AlsaError);
        return true;
    }();
    (void)installed;
}

std::string Lower(std::string text) {
    // Each byte goes through unsigned char, so a non-ASCII name never hands tolower a negative
    // value.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The component type an element's name suggests.
int TypeOfName(const std::string& name) {
    // Substrings are tested in this order, so a name holding both "mic" and "line" counts as a
    // microphone. For example, "Mic Boost" gives kMixerSrcMicrophone, "Line" gives kMixerSrcLine
    // and "Master" gives kMixerSrcUndefined.
    const std::string n = Lower(name);
    const auto has = [&](const char* part) { return n.find(part) != std::string::npos; };
    if (has("mic")) {
        return kMixerSrcMicrophone;
    }
    if (has("cd")) {
        return kMixerSrcCompactDisc;
    }
    if (has("pcm") || has("wave")) {
        return kMixerSrcWaveOut;
    }
    if (has("line")) {
        return kMixerSrcLine;
    }
    return kMixerSrcUndefined;
}

std::vector<int> Cards() {
    QuietAlsa();
    std::vector<int> cards;
    int card = -1;
    // snd_card_next starts from -1 and answers the next card number, or -1 after the last. Device
    // indexes elsewhere are positions in this list, not card numbers: with cards 0 and 2, device 1
    // means "hw:2".
    while (snd_card_next(&card) == 0 && card >= 0) {
        cards.push_back(card);
    }
    return cards;
}

std::optional<std::string> CardName(int card) {
    char* name = nullptr;
    // ALSA allocates the name with malloc; it is copied into a std::string, then freed.
    if (snd_card_get_name(card, &name) < 0 || name == nullptr) {
        return std::nullopt;
    }
    std::string text(name);
    std::free(name);
    return text;
}

// A simple-element mixer on one ALSA control device ("hw:0", "default").
class TMixer {
public:
    TMixer() = default;
    ~TMixer() { Close(); }
    TMixer(const TMixer&) = delete;
    TMixer& operator=(const TMixer&) = delete;

    // Any earlier handle is closed first, so one TMixer can be reopened. If a step fails after
    // snd_mixer_open, the handle is closed and Handle() answers null.
    bool Open(const std::string& device) {
        QuietAlsa();
        Close();
        if (snd_mixer_open(&m_mixer, 0) < 0) {
            m_mixer = nullptr;
            return false;
        }
        // Attach, register the simple-element layer, then load: ALSA needs these steps in this
        // order before any simple element can be listed.
        if (snd_mixer_attach(m_mixer, device.c_str()) < 0 ||
            snd_mixer_selem_register(m_mixer, nullptr, nullptr) < 0 ||
            snd_mixer_load(m_mixer) < 0) {
            Close();
            return false;
        }
        return true;
    }
    void Close() {
        // The notifiers go before the handle whose descriptors they watch is closed.
        m_notifiers.clear();
        if (m_mixer != nullptr) {
            snd_mixer_close(m_mixer);
            m_mixer = nullptr;
        }
    }
    snd_mixer_t* Handle() const { return m_mixer; }
    std::vector<snd_mixer_elem_t*> Elements() const {
        std::vector<snd_mixer_elem_t*> all;
        // Only active elements are listed. Every lookup in this file goes through this list, so an
        // inactive element is never a line, connection or control.
        for (snd_mixer_elem_t* e = m_mixer != nullptr ? snd_mixer_first_elem(m_mixer) : nullptr;
             e != nullptr; e = snd_mixer_elem_next(e)) {
            if (snd_mixer_selem_is_active(e)) {
                all.push_back(e);
            }
        }
        return all;
    }
    // Watches the mixer's descriptors on the user-interface thread; `events` runs after ALSA has
    // handled what arrived.
    void Watch(std::function<void()> events) {
        // Any earlier watch is replaced. An empty `events`, or a mixer that is not open, leaves
        // nothing watched.
        m_notifiers.clear();
        m_events = std::move(events);
        if (m_mixer == nullptr || !m_events) {
            return;
        }
        const int count = snd_mixer_poll_descriptors_count(m_mixer);
        // A negative count leaves the list empty, so no notifier is made.
        std::vector<pollfd> fds(static_cast<size_t>(std::max(count, 0)));
        const int filled = snd_mixer_poll_descriptors(m_mixer, fds.data(), fds.size());
        for (int i = 0; i < filled; ++i) {
            auto notifier = std::make_unique<QSocketNotifier>(fds[static_cast<size_t>(i)].fd,
                                                              QSocketNotifier::Read);
            // ALSA applies what arrived before `events` runs, so reads inside `events` see the new
            // values. The capture of this lasts as long as the notifier, and the notifiers are
            // freed with the mixer.
            QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] {
                snd_mixer_handle_events(m_mixer);
                if (m_events) {
                    m_events();
                }
            });
            m_notifiers.push_back(std::move(notifier));
        }
    }

private:
    snd_mixer_t* m_mixer = nullptr;
    std::function<void()> m_events;
    std::vector<std::unique_ptr<QSocketNotifier>> m_notifiers;
};

std::string NameOf(snd_mixer_elem_t* e) {
    const char* name = snd_mixer_selem_get_name(e);
    // A null name becomes empty, which never equals a preferred name.
    return name != nullptr ? name : "";
}

// The element called `preferred` that has the volume, else the first that has one.
snd_mixer_elem_t* MasterElement(const TMixer& mixer, bool capture, const char* preferred) {
    const auto hasVolume = [capture](snd_mixer_elem_t* e) {
        return capture ? snd_mixer_selem_has_capture_volume(e) != 0
                       : snd_mixer_selem_has_playback_volume(e) != 0;
    };
    snd_mixer_elem_t* first = nullptr;
    for (snd_mixer_elem_t* e : mixer.Elements()) {
        if (!hasVolume(e)) {
            continue;
        }
        // The loop returns early only on the preferred name. "Master" later in the list still wins
        // over an earlier element that also has a volume.
        if (NameOf(e) == preferred) {
            return e;
        }
        if (first == nullptr) {
            first = e;
        }
    }
    return first;
}

std::optional<float> ReadLevel(snd_mixer_elem_t* e, bool capture) {
    long low = 0;
    long high = 0;
    long value = 0;
    // The front-left channel alone stands for the whole element.
    const auto channel = SND_MIXER_SCHN_FRONT_LEFT;
    const int got = capture ? snd_mixer_selem_get_capture_volume_range(e, &low, &high) |
                                  snd_mixer_selem_get_capture_volume(e, channel, &value)
                            : snd_mixer_selem_get_playback_volume_range(e, &low, &high) |
                                  snd_mixer_selem_get_playback_volume(e, channel, &value);
    // A range with high <= low gives no level, which also keeps the division from dividing by
    // zero. For example, range 0..31 with value 15 gives about 0.48, and value 31 gives 1.0.
    if (got < 0 || high <= low) {
        return std::nullopt;
    }
    return static_cast<float>(value - low) / static_cast<float>(high - low);
}

bool WriteLevel(snd_mixer_elem_t* e, bool capture, float level) {
    long low = 0;
    long high = 0;
    if ((capture ? snd_mixer_selem_get_capture_volume_range(e, &low, &high)
                 : snd_mixer_selem_get_playback_volume_range(e, &low, &high)) < 0) {
        return false;
    }
    // The level is clamped to 0..1 and rounded to the nearest step, then written to every channel.
    // For example, range 0..31 and level 0.5 give 15.5, which lround makes 16.
    const long value = low + std::lround(std::clamp(level, 0.0f, 1.0f) * (high - low));
    return (capture ? snd_mixer_selem_set_capture_volume_all(e, value)
                    : snd_mixer_selem_set_playback_volume_all(e, value)) >= 0;
}

// ---- The line mixer of one card ----

class TAlsaMixerSystem final : public IMixerSystem {
public:
    // Cards are listed afresh on each call, so the count follows cards added or removed since the
    // last call.
    int DeviceCount() const override { return static_cast<int>(Cards().size()); }

    std::optional<std::string> DeviceName(int device) const override {
        const std::vector<int> cards = Cards();
        if (device < 0 || device >= static_cast<int>(cards.size())) {
            return std::nullopt;
        }
        return CardName(cards[static_cast<size_t>(device)]);
    }

    bool SelectDevice(int device, TControlChanged changed) override {
        // Lines, controls and the selector are cleared first, so a failed selection leaves no
        // lines. With an index out of range the old handle stays open, but with no controls left
        // its events report nothing.
        m_lines.clear();
        m_controls.clear();
        m_sourceEnum = nullptr;
        m_playback = m_recording = -1;
        const std::vector<int> cards = Cards();
        if (device < 0 || device >= static_cast<int>(cards.size()) ||
            !m_mixer.Open("hw:" + std::to_string(cards[static_cast<size_t>(device)]))) {
            return false;
        }
        // Build runs before the watch starts, so the first report already covers the full control
        // list.
        Build();
        m_changed = std::move(changed);
        m_mixer.Watch([this] { ReportChanges(); });
        return true;
    }

    int RecordingLine() const override { return m_recording; }
    int PlaybackLine() const override { return m_playback; }
    std::string LineName(int line) const override {
        return ValidLine(line) ? m_lines[static_cast<size_t>(line)].name : std::string();
    }
    int ConnectionCount(int line) const override {
        return ValidLine(line)
                   ? static_cast<int>(m_lines[static_cast<size_t>(line)].connections.size())
                   : 0;
    }
    std::string ConnectionName(int line, int connection) const override {
        const TConnection* c = Connection(line, connection);
        return c != nullptr ? c->name : std::string();
    }
    // Answers the first connection whose name suggests the type, or -1 when none does or the line
    // is out of range.
    int ConnectionOfType(int line, int componentType) const override {
        for (int i = 0; i < ConnectionCount(line); ++i) {
            if (Connection(line, i)->type == componentType) {
                return i;
            }
        }
        return -1;
    }
    // A line whose own type matches wins, with connection -1 meaning the line itself; otherwise
    // the answer is the first connection of that type found on any line.
    std::optional<TLineRef> FindLine(int componentType) const override {
        for (size_t l = 0; l < m_lines.size(); ++l) {
            if (m_lines[l].type == componentType) {
                return TLineRef{static_cast<int>(l), -1};
            }
        }
        for (size_t l = 0; l < m_lines.size(); ++l) {
            const int c = ConnectionOfType(static_cast<int>(l), componentType);
            if (c >= 0) {
                return TLineRef{static_cast<int>(l), c};
            }
        }
        return std::nullopt;
    }
    int VolumeControl(int line, int connection) const override {
        // A connection below 0 asks for the line's own element. The answer is -1 when that element
        // has no such control.
        const TConnection* c = connection < 0 ? LineItself(line) : Connection(line, connection);
        return c != nullptr ? c->volume : -1;
    }
    int MuteControl(int line, int connection) const override {
        const TConnection* c = connection < 0 ? LineItself(line) : Connection(line, connection);
        return c != nullptr ? c->mute : -1;
    }
    std::optional<int> Volume(int control) const override {
        const TControl* c = ControlOf(control);
        if (c == nullptr || c->isSwitch) {
            return std::nullopt;
        }
        const std::optional<float> level = ReadLevel(c->element, c->capture);
        if (!level) {
            return std::nullopt;
        }
        // The level becomes a percentage: 0.48 gives 48.
        return static_cast<int>(std::lround(*level * 100));
    }
    bool SetVolume(int control, int volume) override {
        const TControl* c = ControlOf(control);
        // The percentage is divided by 100 and clamped in WriteLevel, so 150 sets the top of the
        // range and -5 the bottom.
        return c != nullptr && !c->isSwitch &&
               WriteLevel(c->element, c->capture, static_cast<float>(volume) / 100);
    }
    std::optional<bool> Mute(int control) const override {
        const TControl* c = ControlOf(control);
        int on = 0;
        if (c == nullptr || !c->isSwitch ||
            (c->capture
                 ? snd_mixer_selem_get_capture_switch(c->element, SND_MIXER_SCHN_FRONT_LEFT, &on)
                 : snd_mixer_selem_get_playback_switch(c->element, SND_MIXER_SCHN_FRONT_LEFT,
                                                       &on)) < 0) {
            return std::nullopt;
        }
        // An ALSA switch is on while sound passes; the interface's mute is its reverse.
        return on == 0; // a switch that is off mutes
    }
    bool SetMute(int control, bool on) override {
        const TControl* c = ControlOf(control);
        // Muting writes 0 to the switch on every channel; unmuting writes 1.
        return c != nullptr && c->isSwitch &&
               (c->capture ? snd_mixer_selem_set_capture_switch_all(c->element, on ? 0 : 1)
                           : snd_mixer_selem_set_playback_switch_all(c->element, on ? 0 : 1)) >= 0;
    }
    int RecordingSource() const override {
        // With a source selector, the connection index is the item index, because Build adds one
        // connection per item, in item order.
        if (m_sourceEnum != nullptr) {
            unsigned int item = 0;
            if (snd_mixer_selem_get_enum_item(m_sourceEnum, SND_MIXER_SCHN_FRONT_LEFT, &item) < 0) {
                return -1;
            }
            return static_cast<int>(item);
        }
        // Without a selector, the source is the first connection whose capture switch is on. A
        // connection without a switch gives no answer from Mute and is passed over.
        for (int i = 0; i < ConnectionCount(m_recording); ++i) {
            const std::optional<bool> muted = Mute(Connection(m_recording, i)->mute);
            if (muted && !*muted) {
                return i;
            }
        }
        return -1;
    }
    bool SetRecordingSource(int connection) override {
        if (connection < 0 || connection >= ConnectionCount(m_recording)) {
            return false;
        }
        if (m_sourceEnum != nullptr) {
            return snd_mixer_selem_set_enum_item(m_sourceEnum, SND_MIXER_SCHN_FRONT_LEFT,
                                                 static_cast<unsigned int>(connection)) >= 0;
        }
        // Only this switch is turned on and the others stay as they are, so several sources may be
        // on; RecordingSource then reports the first of them.
        return SetMute(Connection(m_recording, connection)->mute, false);
    }

private:
    // One entry per volume or per switch; its index is the control number the interface hands out.
    // Element pointers belong to m_mixer and stay valid until it is closed or reopened.
    struct TControl {
        snd_mixer_elem_t* element = nullptr;
        bool capture = false;
        bool isSwitch = false;
    };
    struct TConnection {
        std::string name;
        int type = kMixerSrcUndefined;
        // volume and mute are control numbers, -1 when the element has no such control.
        int volume = -1;
        int mute = -1;
    };
    struct TLine {
        std::string name;
        int type = 0;
        // The controls of the line's own element; connections hold those of the other elements.
        TConnection itself;
        std::vector<TConnection> connections;
    };

    bool ValidLine(int line) const { return line >= 0 && line < static_cast<int>(m_lines.size()); }
    const TConnection* LineItself(int line) const {
        return ValidLine(line) ? &m_lines[static_cast<size_t>(line)].itself : nullptr;
    }
    const TConnection* Connection(int line, int connection) const {
        if (!ValidLine(line) || connection < 0 ||
            connection >= static_cast<int>(m_lines[static_cast<size_t>(line)].connections.size())) {
            return nullptr;
        }
        return &m_lines[static_cast<size_t>(line)].connections[static_cast<size_t>(connection)];
    }
    const TControl* ControlOf(int control) const {
        return control >= 0 && control < static_cast<int>(m_controls.size())
                   ? &m_controls[static_cast<size_t>(control)]
                   : nullptr;
    }
    int AddControl(snd_mixer_elem_t* e, bool capture, bool isSwitch) {
        m_controls.push_back({e, capture, isSwitch});
        return static_cast<int>(m_controls.size()) - 1;
    }
    // Each call appends new entries to m_controls for whatever volume and switch the element has
    // on that side, and returns their numbers.
    TConnection Side(snd_mixer_elem_t* e, bool capture) {
        TConnection c;
        c.name = NameOf(e);
        c.type = TypeOfName(c.name);
        const bool volume = capture ? snd_mixer_selem_has_capture_volume(e) != 0
                                    : snd_mixer_selem_has_playback_volume(e) != 0;
        const bool mute = capture ? snd_mixer_selem_has_capture_switch(e) != 0
                                  : snd_mixer_selem_has_playback_switch(e) != 0;
        c.volume = volume ? AddControl(e, capture, false) : -1;
        c.mute = mute ? AddControl(e, capture, true) : -1;
        return c;
    }

    // Playback: the master element is the line and every other playback element a connection.
    // Recording: the capture element is the line; its connections are the items of the capture
    // source selector, or else the elements with a capture switch.
    void Build() {
        const std::vector<snd_mixer_elem_t*> all = m_mixer.Elements();
        if (snd_mixer_elem_t* master = MasterElement(m_mixer, false, "Master")) {
            TLine line;
            line.itself = Side(master, false);
            line.name = line.itself.name;
            line.type = kMixerDestSpeakers;
            for (snd_mixer_elem_t* e : all) {
                // An element with only capture controls is not a playback connection.
                if (e != master && (snd_mixer_selem_has_playback_volume(e) ||
                                    snd_mixer_selem_has_playback_switch(e))) {
                    line.connections.push_back(Side(e, false));
                }
            }
            m_playback = static_cast<int>(m_lines.size());
            m_lines.push_back(std::move(line));
        }
        snd_mixer_elem_t* capture = MasterElement(m_mixer, true, "Capture");
        for (snd_mixer_elem_t* e : all) {
            // The first enumerated capture element becomes the source selector; any later ones are
            // not used.
            if (snd_mixer_selem_is_enum_capture(e)) {
                m_sourceEnum = e;
                break;
            }
        }
        // With no capture volume and no selector, the card has playback only and m_recording stays
        // -1.
        if (capture == nullptr && m_sourceEnum == nullptr) {
            return;
        }
        TLine line;
        if (capture != nullptr) {
            line.itself = Side(capture, true);
            line.name = line.itself.name;
        } else {
            // Without a capture element, the line's own volume and mute stay -1.
            line.name = "Capture";
        }
        line.type = kMixerDestRecording;
        if (m_sourceEnum != nullptr) {
            const int items = snd_mixer_selem_get_enum_items(m_sourceEnum);
            for (int i = 0; i < items; ++i) {
                // Item names longer than 63 bytes are cut, and the zeroed buffer keeps them
                // terminated.
                char name[64] = {};
                snd_mixer_selem_get_enum_item_name(m_sourceEnum, static_cast<unsigned int>(i),
                                                   sizeof name - 1, name);
                TConnection c;
                c.name = name;
                c.type = TypeOfName(c.name);
                // Each other element with the item's name gives it that element's capture
                // controls. If several match, the last one's controls are kept.
                for (snd_mixer_elem_t* e : all) {
                    if (e != capture && NameOf(e) == c.name) {
                        const TConnection side = Side(e, true);
                        c.volume = side.volume;
                        c.mute = side.mute;
                    }
                }
                line.connections.push_back(c);
            }
        } else {
            for (snd_mixer_elem_t* e : all) {
                if (e != capture && snd_mixer_selem_has_capture_switch(e)) {
                    line.connections.push_back(Side(e, true));
                }
            }
        }
        m_recording = static_cast<int>(m_lines.size());
        m_lines.push_back(std::move(line));
    }

    // After ALSA's events: every control reports, since the simple elements do not say which
    // of their values changed. The handler may select another device, so it runs on a copy.
    void ReportChanges() {
        const TControlChanged changed = m_changed;
        // The count is read once, before any call. For example, with 5 controls the handler gets 0
        // through 4 unless it is empty.
        const size_t count = m_controls.size();
        for (size_t i = 0; changed && i < count; ++i) {
            changed(static_cast<int>(i));
        }
    }

    TMixer m_mixer;
    std::vector<TLine> m_lines;
    std::vector<TControl> m_controls;
    snd_mixer_elem_t* m_sourceEnum = nullptr;
    int m_playback = -1;
    int m_recording = -1;
    TControlChanged m_changed;
};

// ---- Endpoint volumes ----

class TAlsaEndpointVolume final : public IEndpointVolume {
public:
    // The object owns the mixer that the element came from, so the element pointer stays valid for
    // as long as this object lives.
    TAlsaEndpointVolume(std::unique_ptr<TMixer> mixer, snd_mixer_elem_t* element, bool capture)
        : m_mixer(std::move(mixer))
        , m_element(element)
        , m_capture(capture) {}

    std::optional<float> MasterLevel() const override { return ReadLevel(m_element, m_capture); }
    bool SetMasterLevel(float level) override { return WriteLevel(m_element, m_capture, level); }
    // Any earlier handler is replaced; the new one runs on the user-interface thread after ALSA
    // has applied the event.
    void SetOnChange(std::function<void()> changed) override { m_mixer->Watch(std::move(changed)); }

private:
    std::unique_ptr<TMixer> m_mixer;
    snd_mixer_elem_t* m_element;
    bool m_capture;
};

class TAlsaAudioEndpoints final : public IAudioEndpoints {
public:
    std::vector<TEndpoint> CaptureEndpoints() const override {
        std::vector<TEndpoint> endpoints;
        // Each card's mixer is opened in turn, and only cards with a capture volume are kept. The
        // id is "hw:N", and it also serves as the name when the card has none.
        for (int card : Cards()) {
            TMixer mixer;
            const std::string id = "hw:" + std::to_string(card);
            if (mixer.Open(id) && MasterElement(mixer, true, "Capture") != nullptr) {
                endpoints.push_back({id, CardName(card).value_or(id)});
            }
        }
        return endpoints;
    }
    std::optional<TEndpoint> DefaultCapture() const override { return Default(true); }
    std::optional<TEndpoint> DefaultRender() const override { return Default(false); }
    // Null when the device does not open or has no element with a volume on the asked side.
    // Otherwise the new object takes over the open mixer.
    std::unique_ptr<IEndpointVolume> Activate(const TEndpoint& endpoint, bool capture) override {
        auto mixer = std::make_unique<TMixer>();
        if (!mixer->Open(endpoint.id)) {
            return nullptr;
        }
        snd_mixer_elem_t* element = MasterElement(*mixer, capture, capture ? "Capture" : "Master");
        if (element == nullptr) {
            return nullptr;
        }
        return std::make_unique<TAlsaEndpointVolume>(std::move(mixer), element, capture);
    }

private:
    // The "default" device, named after the card behind it; none without a sound card.
    static std::optional<TEndpoint> Default(bool capture) {
        // With no card listed, "default" is not tried.
        if (Cards().empty()) {
            return std::nullopt;
        }
        TMixer mixer;
        if (!mixer.Open("default") ||
            MasterElement(mixer, capture, capture ? "Capture" : "Master") == nullptr) {
            return std::nullopt;
        }
        TEndpoint endpoint{"default", "default"};
        // The name comes from the card behind "default" when its control device opens; otherwise
        // the endpoint keeps "default" as its name.
        snd_ctl_t* ctl = nullptr;
        if (snd_ctl_open(&ctl, "default", 0) == 0) {
            snd_ctl_card_info_t* info = nullptr;
            snd_ctl_card_info_malloc(&info);
            if (info != nullptr && snd_ctl_card_info(ctl, info) == 0) {
                endpoint.name = snd_ctl_card_info_get_name(info);
            }
            snd_ctl_card_info_free(info);
            snd_ctl_close(ctl);
        }
        return endpoint;
    }
};

} // namespace

// Each call gives a new object with no device selected; SelectDevice must run before any line or
// control answers.
std::unique_ptr<IMixerSystem> CreateMixerSystem() {
    return std::make_unique<TAlsaMixerSystem>();
}

std::unique_ptr<IAudioEndpoints> CreateAudioEndpoints() {
    return std::make_unique<TAlsaAudioEndpoints>();
}
