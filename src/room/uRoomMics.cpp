/*
 * Manages a chat room's audio and video panels: one receive panel per public mic slot, a live-mic
 * panel, private-mic panels, a one-to-one video window, and a single send panel for the user's own
 * mic. CreateDevices must run first, since it builds the send panel and the device, mode and
 * volume menus that every later call relies on. OpenRoomPanels builds the slot panels from the
 * connection's channels, and ReleasePanels and LeaveRoom take them down again. Taking a mic goes
 * RequestMic, then SendMicRequest (possibly after a pause timer), and SetMicMode drives TakeMic,
 * which fills the send parameters and connects. The mic order is rebuilt in timer-driven steps,
 * and an event filter keeps the live panel docked and lets FormResize float or re-dock the third
 * slot window, with m_avHeight as the shared record of pnlAV's height.
 */
#include "room/uRoomMics.h"

#include "av/funVolume.h"
#include "av/uAVSetting.h"
#include "av/uDTClientInf.h"
#include "av/uHallAVRecv.h"
#include "av/uVisteMixer.h"
#include "common/uIniFile.h"
#include "common/uProgramFolder.h"
#include "common/uSettingFiles.h"
#include "common/uTickClock.h"
#include "platform/uMixerSystem.h"
#include "platform/uTimerSource.h"
#include "room/uAVRecv.h"
#include "room/uFormBigRoom.h"
#include "room/uHtmlCodec.h"
#include "room/uOneVideoForm.h"
#include "room/uRoomMessages.h"
#include "room/uRoomRights.h"
#include "ui_uFormBigRoom.h"
#include "zephane/uDebug.h"
#include "zephane/uPublicForm.h"

#include <QActionGroup>
#include <QBoxLayout>
#include <QEvent>
#include <QMenu>
#include <QSlider>

#include <algorithm>
#include <array>

namespace {

// clang-format off
// Level 1 to 9: size code, bit rate, frames per second; the fourth value is 20 in every row.
constexpr std::array<TVideoParams, 9> kVideoLevels = {{
    {1,  64000,  5, 20, 0},
    {1, 128000,  5, 20, 0},
    {2, 128000,  7, 20, 0},
    {2, 256000, 10, 20, 0},
    {3, 128000, 10, 20, 0},
    {3, 256000, 10, 20, 0},
    {3, 384000, 10, 20, 0},
    {3, 384000, 15, 20, 0},
    {3, 512000, 10, 20, 0},
}};
// clang-format on

// A slot window and the gap under it in pnlAV.
constexpr int kSlotPitch = TRecvForm::kClientHeight + 4;
// Offset of the first slot window from pnlAV's top; slot n sits at n * kSlotPitch + kSlotTop, as
// PlaceOnSlot computes.
constexpr int kSlotTop = 4;
constexpr int kSlotLeft = 5;
// Where the live-mic panel and the floating third slot window go in the room window.
// Between the live panel and the chat below it.
constexpr int kLiveMargin = 2;
// Window coordinates the third slot window is moved to when FormResize floats it.
constexpr QPoint kThirdFloatPlace{395, 92};
// The third slot window floats once pnlAV is this much too short for it.
constexpr int kSqueezeTolerance = 20;
// The first private panel's place below pnlAV's top.
constexpr int kPrivateTop = 52;
// Round-trip time used for one-to-one video instead of a measured one; TakeMic also keeps it for
// that kind, which skips RttOf.
constexpr int32_t kOneToOneRttMs = 5;

QString Q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Narrows a room user to the three fields panels need; the face number is truncated to uint8_t.
TPanelUser PanelUser(const TRoomUser& user) {
    return {user.entry.userId, static_cast<uint8_t>(user.entry.face), user.entry.group};
}

// Copies the four quality fields but not deviceIndex, so the device chosen elsewhere survives;
// GetVideoParams sets the device afterwards.
void CopyVideo(TVideoParams& to, const TVideoParams& from) {
    to.sizeType = from.sizeType;
    to.bitRate = from.bitRate;
    to.framesPerSecond = from.framesPerSecond;
    to.fourthValue = from.fourthValue;
}

// A send panel on a public slot, not a private or live one (by its name text).
bool IsSlotSendPanel(const TSendForm& send) {
    // Judged only by text: private and live captions from MicKindCaption contain these strings,
    // while a public take puts the user's display name here.
    return !send.SendParam().userName.contains(QStringLiteral("私麦发送")) &&
           !send.SendParam().userName.contains(QStringLiteral("视频直播"));
}

} // namespace

// Level n reads row n-1; for example level 4 gives size code 2, 256000 bit/s, 10 frames per
// second. Levels outside 1 to 9 give a default-constructed TVideoParams.
TVideoParams VideoLevelParams(int level) {
    if (level < 1 || level > static_cast<int>(kVideoLevels.size())) {
        return {};
    }
    return kVideoLevels[static_cast<size_t>(level - 1)];
}

TVideoParams RoomDefaultVideoParams(const TRoomInfo& info) {
    // Size index 0 to 4 gives size code 1 to 5, rate index 0 to 4 64 to 512 kbit/s; any other
    // index: 176 × 144 at 256 kbit/s.
    constexpr std::array<int32_t, 5> kRates = {64000, 128000, 256000, 384000, 512000};
    TVideoParams p;
    // For example videoSizeIndex 2 and bitRateIndex 3 give size code 3 at 384000 bit/s.
    p.sizeType = info.videoSizeIndex < 5 ? static_cast<uint8_t>(info.videoSizeIndex + 1) : 2;
    p.bitRate = info.bitRateIndex < kRates.size() ? kRates[info.bitRateIndex] : 256000;
    // The room's frame rate fills both the frames-per-second field and the fourth field.
    p.framesPerSecond = info.frameRate;
    p.fourthValue = info.frameRate;
    return p;
}

// Only the live kind and the three private kinds have a caption; any other kind gets an empty
// string, which TakeMic replaces with the display name for public slots and leaves unwritten for
// one-to-one video.
QString MicKindCaption(uint8_t kind) {
    switch (kind) {
        case kMicLive:
            return QStringLiteral("视频直播发送");
        case kMicPrivateOpen:
            return QStringLiteral("私麦发送-所有人");
        case kMicPrivateVip:
            return QStringLiteral("私麦发送-仅VIP");
        case kMicPrivateConfirm:
            return QStringLiteral("私麦发送-需确认");
        default:
            return {};
    }
}

// One-to-one video always uses type 1. Otherwise the first checked mode decides: music gives 4,
// normal gives 2, voice gives 1, and no checked mode gives 2. TakeMic passes cbAudioMode0, 1 and 2
// in that order.
uint8_t MicAudioType(uint8_t kind, bool music, bool normal, bool voice) {
    if (kind == kMicOneToOneVideo) {
        return 1;
    }
    if (music) {
        return 4;
    }
    if (normal) {
        return 2;
    }
    return voice ? 1 : 2;
}

// k is 1-based and is clamped up to 1; panels fill rows of four. For example k = 6 with 160 × 120
// panels gives index 5, column 1, row 1, so first + (160, 120).
QPoint PrivatePanelPlace(QPoint first, QSize panel, int k) {
    const int index = std::max(k, 1) - 1;
    return first + QPoint((index % 4) * panel.width(), (index / 4) * panel.height());
}

// ---- The mic-order rebuild ----

struct TRoomMics::TOrderRebuild {
    // The connection the rebuild belongs to; ContinueMicOrder drops the rebuild once the window's
    // connection differs.
    TVChatClient* connection = nullptr;
    bool started = false;
    std::vector<TRoomMicOrderEntry> entries;
    // Index of the next entry to place; it carries over from one timer step to the next.
    size_t next = 0;
    // Time of the last progress; each wait is measured from here against kUserWaitMs.
    uint32_t waitStart = 0;
    std::vector<bool> marked; // slot windows no entry has claimed yet
};

// Both timers stop themselves first, so each Start fires its callback once.
TRoomMics::TRoomMics(TFormBigRoom& window, TRoomMicsEnv env)
    : m_window(window)
    , m_env(std::move(env)) {
    ITimerSource& timers = PanelTimers(m_env.panels);
    m_requestTimer = timers.CreateTimer([this] {
        m_requestTimer->Stop();
        // A paused request goes out only if the same connection object that scheduled it is still
        // current and logged in; otherwise it is dropped.
        if (LoggedIn() && Connection() == m_requestConnection) {
            SendMicRequest(m_pendingKind);
        }
    });
    m_orderTimer = timers.CreateTimer([this] {
        m_orderTimer->Stop();
        ContinueMicOrder();
    });
}

// The one-to-one window holds a reference to the send panel, so it is destroyed before m_send. The
// filter installed on the window by CreateDevices is removed first.
TRoomMics::~TRoomMics() {
    m_window.removeEventFilter(this);
    m_oneVideo.reset();
    m_privates.clear();
    m_slots.clear();
    m_live.reset();
    m_send.reset();
}

// Comes from the room window and may be null outside a room.
TVChatClient* TRoomMics::Connection() const {
    return m_window.Connection();
}

bool TRoomMics::LoggedIn() const {
    return Connection() != nullptr && Connection()->LoggedIn();
}

uint32_t TRoomMics::Now() const {
    return PanelClock(m_env.panels).Now();
}

// A transport error is logged and turns into kUnknownRttMs, so panel set-up continues without a
// measured time.
int32_t TRoomMics::RttOf(uint32_t ip, uint16_t port) {
    try {
        return PanelDT(m_env.panels).GetRTT(ip, port);
    } catch (const std::exception& e) {
        LogTransportError("room mics", e);
        return kUnknownRttMs;
    }
}

// The channel key is mixed with the connection's ticket, or with 0 when there is no connection.
// Non-slot panels pass slot -1.
TRecvParam TRoomMics::ChannelParam(uint8_t kind, const TRoomChannel& channel, int32_t slot) {
    const TVChatClient* c = Connection();
    return {kind,
            channel.relayIp,
            channel.relayPort,
            RttOf(channel.relayIp, channel.relayPort),
            static_cast<int32_t>(channel.streamId),
            MediaChannelKey(channel.key, c != nullptr ? c->Ticket() : 0),
            slot};
}

// ---- Creation ----

void TRoomMics::CreateDevices() {
    // Must run before any other method that uses m_send, since those dereference it without a
    // check.
    Ui::FormBigRoom& ui = m_window.UiForm();
    // The send panel, once, hidden in pnlAV; the slot windows and pnlControl stay packed at the
    // top of the left column.
    m_send = std::make_unique<TSendForm>(ui.pnlAV, m_env.panels);
    m_send->hide();
    m_send->SetRoomWindow(&m_window);
    m_send->SetUsers(this);
    if (auto* column = qobject_cast<QBoxLayout*>(ui.pnlLeftMain->layout())) {
        column->setStretchFactor(ui.pnlAV, 1);
        column->addStretch();
    }
    // pnlAV is collapsed until OpenRoomPanels adds slot windows.
    SetAVHeight(0);

    // The video devices: the saved one, else the first.
    ui.miVideoDrv->clear();
    // -1 means no video device is chosen.
    m_videoDevice = -1;
    if (TAVSetting* setting = PanelAVSetting(m_env.panels)) {
        // The saved device is matched by its caption text, and the first match wins because of the
        // m_videoDevice < 0 check.
        const std::string saved =
            ReadVideoDevice(TIniFile(ProgramPath("Setting\\ClientSetting.ini")));
        auto* group = new QActionGroup(ui.miVideoDrv);
        for (int i = 0; i < setting->VideoDeviceCount(); ++i) {
            const QString caption = Q(setting->VideoDeviceName(i));
            QAction* item = ui.miVideoDrv->addAction(caption);
            item->setCheckable(true);
            item->setData(i);
            group->addAction(item);
            if (m_videoDevice < 0 && caption == Q(saved)) {
                m_videoDevice = i;
            }
            connect(item, &QAction::triggered, this, [this, item] { VideoDeviceClick(item); });
        }
        if (m_videoDevice < 0 && setting->VideoDeviceCount() > 0) {
            // Without a saved match, the first device is chosen.
            m_videoDevice = 0;
        }
        if (m_videoDevice >= 0) {
            // Menu positions equal device indices, because the menu was cleared and filled in
            // device order.
            ui.miVideoDrv->actions().at(m_videoDevice)->setChecked(true);
        }
    }

    // The audio devices: the engine's inputs and the default playback device, the first of each
    // chosen. A menu with nothing to choose is disabled.
    ui.miAudioInDrv->clear();
    ui.miAudioOutDrv->clear();
    m_audioInDevice = -1;
    m_audioOutDevice = -1;
    if (TAVSetting* setting = PanelAVSetting(m_env.panels)) {
        auto* group = new QActionGroup(ui.miAudioInDrv);
        for (int i = 0; i < setting->AudioDeviceCount(); ++i) {
            QAction* item = ui.miAudioInDrv->addAction(Q(setting->AudioDeviceName(i)));
            item->setCheckable(true);
            item->setData(i);
            group->addAction(item);
            connect(item, &QAction::triggered, this, [this, item] { AudioInDeviceClick(item); });
        }
    }
    {
        // The environment's endpoint factory replaces the platform one when it is set. Only the
        // default playback device is listed, with data 0.
        const std::unique_ptr<IAudioEndpoints> endpoints =
            m_env.makeEndpoints ? m_env.makeEndpoints() : CreateAudioEndpoints();
        if (const auto render = endpoints != nullptr ? endpoints->DefaultRender() : std::nullopt) {
            auto* group = new QActionGroup(ui.miAudioOutDrv);
            QAction* item = ui.miAudioOutDrv->addAction(Q(render->name));
            item->setCheckable(true);
            item->setData(0);
            group->addAction(item);
            connect(item, &QAction::triggered, this, [this, item] { AudioOutDeviceClick(item); });
        }
    }
    for (QMenu* menu : {ui.miAudioInDrv, ui.miAudioOutDrv}) {
        if (!menu->actions().isEmpty()) {
            // The first entry of each menu is checked, so the input device always starts at index
            // 0, whatever was chosen before.
            menu->actions().front()->setChecked(true);
        }
        menu->setEnabled(!menu->actions().isEmpty());
    }
    m_audioInDevice = ui.miAudioInDrv->actions().isEmpty() ? -1 : 0;
    m_audioOutDevice = ui.miAudioOutDrv->actions().isEmpty() ? -1 : 0;

    // The audio modes and the quality levels are radio items; the quality menu stays hidden.
    auto* modes = new QActionGroup(this);
    for (QAction* a : {ui.cbAudioMode0, ui.cbAudioMode1, ui.cbAudioMode2}) {
        modes->addAction(a);
    }
    auto* levels = new QActionGroup(this);
    for (QAction* a : {ui.miDefaultQue, ui.miQue1, ui.miQue2, ui.miQue3, ui.miQue4, ui.miQue5,
                       ui.miQue6, ui.miQue7, ui.miQue8, ui.miQue9}) {
        levels->addAction(a);
        connect(a, &QAction::triggered, this, [this] { VideoQueClick(); });
    }
    // Only the menu entry is hidden; the checked level still drives GetVideoParams.
    ui.mnVideoQue->menuAction()->setVisible(false);
    connect(ui.acPreviewVideo, &QAction::triggered, this, [this] { acPreviewVideoExecute(); });
    connect(ui.acHallMic, &QAction::triggered, this, [this] { acHallMicExecute(); });

    // The volume sliders on the master volumes; the capture devices are the recording lines.
    ui.tbWaveIn->setRange(0, 100);
    ui.tbWaveOut->setRange(0, 100);
    // The mixer gets its own endpoints object from a second factory call.
    m_mixer = std::make_unique<TVisteMixer>(m_env.makeEndpoints ? m_env.makeEndpoints()
                                                                : CreateAudioEndpoints());
    m_mixer->OnMicVolume = [slider = ui.tbWaveIn](TVisteMixer&, int v) { slider->setValue(v); };
    m_mixer->OnSpeakerVolume = [slider = ui.tbWaveOut](TVisteMixer&, int v) {
        slider->setValue(v);
    };
    // The sliders set the master volumes (a change the mixer reports is not written back).
    connect(ui.tbWaveIn, &QSlider::valueChanged, this, [this](int v) { m_mixer->SetMicVolume(v); });
    connect(ui.tbWaveOut, &QSlider::valueChanged, this,
            [this](int v) { m_mixer->SetSpeakerVolume(v); });
    ui.NAudioInSet->clear();
    // Init fills NAudioInSet with capture lines whose data is the line index, compared below
    // against DefaultIndex.
    m_mixer->Init(ui.NAudioInSet);
    (void)m_mixer->GetDefaultCaptureName();
    m_mixer->OpenDefaultCapture();
    m_mixer->ReportSpeakerVolume();
    // Emits valueChanged, and so SetSpeakerVolume(50), only when the reported speaker volume
    // differs from 50.
    ui.tbWaveOut->setValue(50);
    m_recordLine = m_mixer->DefaultIndex();
    for (QAction* line : ui.NAudioInSet->actions()) {
        line->setCheckable(true);
        line->setChecked(line->data().toInt() == m_recordLine);
        connect(line, &QAction::triggered, this, [this, line] { RecordLineClick(line); });
    }

    // Window resizes reach eventFilter, which queues FormResize.
    m_window.installEventFilter(this);
}

bool TRoomMics::SpeakerMuted() {
    // Environment hooks, when set, replace the platform line mute here and in the other mute
    // methods.
    return m_env.speakerMuted ? m_env.speakerMuted() : GetLineMute(kLineSpeakers);
}

bool TRoomMics::AudioPresent() {
    const TAVSetting* setting = PanelAVSetting(m_env.panels);
    return setting != nullptr && setting->HasAudioDevice();
}

bool TRoomMics::VideoPresent() {
    const TAVSetting* setting = PanelAVSetting(m_env.panels);
    return setting != nullptr && setting->HasVideoDevice();
}

// ---- Room set-up and leaving ----

std::unique_ptr<TRecvForm> TRoomMics::NewPanel(QWidget* parent) {
    // Popup requests go to the window's user menu. The gift handler is looked up at click time, so
    // SetGiftHandler also takes effect for panels made earlier.
    auto panel = std::make_unique<TRecvForm>(parent, m_env.panels, this);
    panel->SetRoomWindow(&m_window);
    panel->OnPopup = [this](uint32_t user, const QPoint& at) { m_window.ShowLeftMenu(user, at); };
    panel->OnGift = [this](uint32_t user, const QPoint& at) {
        if (m_onGift) {
            m_onGift(user, at);
        }
    };
    return panel;
}

void TRoomMics::SetGiftHandler(std::function<void(uint32_t user, const QPoint& at)> handler) {
    m_onGift = std::move(handler);
}

void TRoomMics::OpenRoomPanels(TVChatClient& c) {
    Ui::FormBigRoom& ui = m_window.UiForm();
    // Resetting the mode lets a later SetMicMode act even for the mode held in the previous room.
    m_micMode = 0;
    SetAVHeight(0);
    // Slots are limited by both the slot count (negative counts as 0) and the channels present;
    // for example 3 slots with 2 channels give 2 panels and a pnlAV height of 2 * kSlotPitch.
    const size_t count =
        std::min(static_cast<size_t>(std::max(c.SlotCount(), 0)), c.Channels().size());
    // Panels are appended to m_slots; only ReleasePanels empties it.
    for (size_t i = 0; i < count; ++i) {
        std::unique_ptr<TRecvForm> panel = NewPanel(ui.pnlAV);
        panel->RecvParam() = ChannelParam(kMicPublic, c.Channels()[i], static_cast<int32_t>(i));
        panel->SetHostWindow(ui.pnlAV);
        panel->SetDockable(true);
        panel->show();
        panel->SetZoom(0);
        m_slots.push_back(std::move(panel));
        SetAVHeight(m_avHeight + kSlotPitch);
    }

    // The live panel is made once and reused across rooms. The filters on it and on pnlLive keep
    // PlaceLivePanel in step.
    if (!m_live) {
        m_live = std::make_unique<THallRecvForm>(&m_window, m_env.panels);
        m_live->installEventFilter(this);
        ui.pnlLive->installEventFilter(this);
    }
    m_live->RecvParam() = ChannelParam(kRecvKindLive, c.LiveMicChannel(), -1);
    m_live->SetRoomWindow(&m_window);
    // ShowLivePanel shows it once the mic order names a holder.
    m_live->hide();
    m_live->SetZoom(0);
    PlaceLivePanel();
    m_live->raise();

    // The send panel: not on a mic in this room.
    m_send->Disconnect();
    m_send->hide();
    // TakeMic may have moved the send panel onto the window for a private or live mic, so it is
    // brought back into pnlAV.
    if (m_send->parentWidget() != ui.pnlAV) {
        m_send->setParent(ui.pnlAV);
    }
    m_send->SetRoomWindow(&m_window);
    // With three slots this may float the third slot window at once.
    FormResize();
}

void TRoomMics::ReleasePanels() {
    // Timers stop before the panels go, so no callback can reach a destroyed panel. Unlike
    // LeaveRoom, this also destroys the live panel, while the send panel is kept.
    m_orderTimer->Stop();
    m_order.reset();
    m_requestTimer->Stop();
    m_slots.clear();
    SetAVHeight(0);
    m_live.reset();
    m_oneVideo.reset();
    m_privates.clear();
    if (m_send) {
        m_send->SetRoomWindow(&m_window);
    }
}

void TRoomMics::LeaveRoom() {
    m_requestTimer->Stop();
    m_orderTimer->Stop();
    m_order.reset();
    // SetMicMode does nothing without a connection, so the mode is cleared explicitly as well.
    SetMicMode(0);
    m_micMode = 0;
    // A preview does not outlive the room; the panel hidden for it has no hide of its own to
    // take the zoom window with it.
    m_send->CloseZoomed();
    m_send->Disconnect();
    m_send->hide();
    m_send->close();
    m_send->setParent(m_window.UiForm().pnlAV);
}

void TRoomMics::SetPanelsMute(bool on) {
    // The send panel is not muted here; SetMicMuted handles it.
    for (const auto& panel : m_slots) {
        panel->SetMute(on);
    }
    for (const auto& panel : m_privates) {
        panel->SetMute(on);
    }
    if (m_live) {
        m_live->SetMute(on);
    }
    if (m_oneVideo) {
        m_oneVideo->SetMute(on);
    }
}

void TRoomMics::SetAVHeight(int height) {
    // Negative heights become 0. Only the maximum is set, so the layout may give pnlAV less.
    // m_avHeight is what FormResize compares against.
    m_avHeight = std::max(height, 0);
    QWidget* av = m_window.UiForm().pnlAV;
    av->setMinimumHeight(0);
    av->setMaximumHeight(m_avHeight);
}

// ---- The own mic ----

void TRoomMics::RequestMic(uint8_t kind) {
    // Without a logged-in connection nothing happens, not even a release.
    if (!LoggedIn()) {
        return;
    }
    TVChatClient& c = *Connection();
    // A newer request cancels a paused one, so the last request wins.
    m_requestTimer->Stop();
    if (kind == kMicNone) {
        (void)c.ReleaseMic();
        SetMicMode(0);
        return;
    }
    const TRoomUser* own = c.GetOwnUser();
    if (own != nullptr && own->entry.state.micState != kMicNone) {
        // Off the mic held now, twice, and a pause for the server before the new request.
        for (int i = 0; i < 2; ++i) {
            (void)c.ReleaseMic();
            SetMicMode(0);
        }
        m_pendingKind = kind;
        m_requestConnection = &c;
        // The new kind is sent when the timer fires, and only on this same connection; see the
        // constructor.
        m_requestTimer->Start(kRequestPauseMs);
        return;
    }
    SendMicRequest(kind);
}

void TRoomMics::SendMicRequest(uint8_t kind) {
    // Callers make sure there is a connection; the client's returned text is shown as a notice
    // line.
    TVChatClient& c = *Connection();
    std::string refusal;
    if (kind == kMicPublic) {
        refusal = c.GrabMic();
    } else if (kind == kMicLive) {
        refusal = c.RequestHallMic();
    } else {
        refusal = c.OpenPrivateMic(kind);
    }
    m_window.AddNoticeLine(refusal);
}

void TRoomMics::SetMicMode(uint8_t mode) {
    TVChatClient* c = Connection();
    // Repeating the current mode, or having no connection, changes nothing, including the checked
    // menu action.
    if (c == nullptr || mode == m_micMode) {
        return;
    }
    const int32_t ownSlot = c->OwnMicChannel().slotIndex;
    // The own slot index is bounds-checked; out of range means no receive panel to open or close.
    TRecvForm* slotPanel = ownSlot >= 0 && static_cast<size_t>(ownSlot) < m_slots.size()
                               ? m_slots[static_cast<size_t>(ownSlot)].get()
                               : nullptr;
    if (mode == kMicNone) {
        m_send->Disconnect();
        m_send->hide();
        // Off the mic, the slot's receive panel opens again so others' use of the slot is
        // received.
        if (slotPanel != nullptr && !slotPanel->IsOpen()) {
            slotPanel->Open();
        }
    } else if (mode == kMicPublic) {
        // On a public slot the send panel covers the slot window, so its receive panel is closed
        // first.
        if (slotPanel != nullptr && slotPanel->IsOpen()) {
            slotPanel->Close();
        }
        (void)TakeMic(mode);
    } else if (mode == kMicLive) {
        if (m_live && m_live->IsOpen()) {
            m_live->Close();
        }
        (void)TakeMic(mode);
    } else {
        (void)TakeMic(mode);
    }
    // The mode is recorded even when TakeMic returned false.
    m_micMode = mode;
    m_window.CheckMicAction(mode);
}

void TRoomMics::PlaceOnSlot(int slot) {
    Ui::FormBigRoom& ui = m_window.UiForm();
    const TRecvForm* third = m_slots.size() > 2 ? m_slots[2].get() : nullptr;
    // For example slot 1 puts the send panel at (5, kSlotPitch + 4) in pnlAV. Slot 2 goes to the
    // floating window's place while FormResize has zoomed it.
    if (slot == 2 && third != nullptr && third->ZoomStep() > 0) {
        // The third slot window floats for lack of room: the send panel covers it there.
        if (m_send->parentWidget() != &m_window) {
            m_send->setParent(&m_window);
        }
        m_send->move(third->pos());
        return;
    }
    if (m_send->parentWidget() != ui.pnlAV) {
        m_send->setParent(ui.pnlAV);
    }
    m_send->move(kSlotLeft, slot * kSlotPitch + kSlotTop);
}

bool TRoomMics::TakeMic(uint8_t kind) {
    Ui::FormBigRoom& ui = m_window.UiForm();
    // Any running send is dropped before the parameters are refilled.
    if (m_send->IsOpen()) {
        m_send->Disconnect();
    }
    TVChatClient* c = Connection();
    const TRoomUser* own = c != nullptr ? c->GetOwnUser() : nullptr;
    // Without an own user, or for a public slot without a window, nothing is taken and false is
    // returned.
    if (own == nullptr) {
        return false;
    }
    const TOwnMicChannel& mic = c->OwnMicChannel();
    // Only a public mic is timed, and not for users with the ignore-limits right; 0 means no time.
    const uint32_t micTime =
        kind == kMicPublic && !TVChatClient::HasRight(own, kRightIgnoreRoomLimits)
            ? c->RoomInfo().autoMicMs
            : 0;
    TSendParam& p = m_send->SendParam();
    if (kind == kMicPublic) {
        if (mic.slotIndex < 0 || static_cast<size_t>(mic.slotIndex) >= m_slots.size()) {
            return false;
        }
        PlaceOnSlot(mic.slotIndex);
        p.userName = Q(c->GetUserDisplayName(own->entry.userId, false));
    } else {
        if (kind != kMicOneToOneVideo) {
            p.userName = MicKindCaption(kind);
        }
        if (m_send->parentWidget() != &m_window) {
            m_send->setParent(&m_window);
        }
        // Non-slot send panels float at the top-right corner of pnlCenter, just below pnlTop, and
        // start with audio unchecked.
        const int centreRight =
            ui.pnlCenter->mapTo(&m_window, QPoint(ui.pnlCenter->width(), 0)).x();
        m_send->move(centreRight - m_send->width(), ui.pnlTop->height());
        ui.cbTakeAudio->setChecked(false);
    }
    int32_t rtt = kOneToOneRttMs;
    // For one-to-one video the send panel stays hidden and keeps kOneToOneRttMs without measuring.
    if (kind == kMicOneToOneVideo) {
        m_send->hide();
    } else {
        m_send->show();
        rtt = RttOf(mic.relayIp, mic.relayPort);
    }
    m_send->raise();

    p.channelValue = mic.roomValue;
    p.relayIp = mic.relayIp;
    p.relayPort = mic.relayPort;
    p.rttMs = rtt;
    p.streamId = static_cast<int32_t>(mic.streamId);
    p.key = MediaChannelKey(mic.key, c->Ticket());
    p.slot = mic.slotIndex;
    p.audioType = MicAudioType(kind, ui.cbAudioMode0->isChecked(), ui.cbAudioMode1->isChecked(),
                               ui.cbAudioMode2->isChecked());
    p.fixedValue = 10;
    // The chosen input device, kept from take to take.
    p.audioDevice = std::max(m_audioInDevice, 0);
    // Starts from the current send settings, then GetVideoParams overrides quality and device.
    TVideoParams video{p.videoSizeType, p.bitRate, p.framesPerSecond, p.fourthVideoValue,
                       p.videoDevice};
    GetVideoParams(video);
    m_send->SetVideoParams(video);
    p.videoOn = ui.cbTakeVideo->isChecked() ? 1 : 0;
    p.audioOn = ui.cbTakeAudio->isChecked() ? 1 : 0;
    p.micTimeMs = micTime;
    p.micKind = kind;

    // The network choice is read from the settings file on each take.
    m_send->ConnectFlag =
        static_cast<uint8_t>(ReadNetValue(TIniFile(ProgramPath("Setting\\ClientSetting.ini"))));
    m_send->Connect();
    return true;
}

void TRoomMics::GetVideoParams(TVideoParams& params) const {
    Ui::FormBigRoom& ui = m_window.UiForm();
    // With the default entry checked, the room's defaults apply, but only when there is a
    // connection. With no level checked, the quality fields stay as passed.
    if (ui.miDefaultQue->isChecked()) {
        if (const TVChatClient* c = Connection()) {
            CopyVideo(params, RoomDefaultVideoParams(c->RoomInfo()));
        }
    } else {
        const std::array<QAction*, 9> levels = {ui.miQue1, ui.miQue2, ui.miQue3,
                                                ui.miQue4, ui.miQue5, ui.miQue6,
                                                ui.miQue7, ui.miQue8, ui.miQue9};
        for (size_t i = 0; i < levels.size(); ++i) {
            if (levels[i]->isChecked()) {
                CopyVideo(params, VideoLevelParams(static_cast<int>(i) + 1));
                break;
            }
        }
    }
    // The device is always set, even when it is -1.
    params.deviceIndex = m_videoDevice;
}

// Re-reads the quality menu and pushes it to the send panel; used by quality clicks, preview and
// device changes.
void TRoomMics::ApplyVideoParams() {
    const TSendParam& p = m_send->SendParam();
    TVideoParams video{p.videoSizeType, p.bitRate, p.framesPerSecond, p.fourthVideoValue,
                       p.videoDevice};
    GetVideoParams(video);
    m_send->SetVideoParams(video);
}

void TRoomMics::VideoQueClick() {
    ApplyVideoParams();
}

void TRoomMics::acPreviewVideoExecute() {
    // The entry shows the preview and closes it again.
    if (m_send->ZoomShown()) {
        m_send->CloseZoomed();
        return;
    }
    // No preview while the send panel is already sending.
    if (m_send->IsOpen()) {
        return;
    }
    ApplyVideoParams();
    m_send->ShowZoomed();
}

void TRoomMics::VideoDeviceClick(QAction* item) {
    // The group already checks the item; checking again keeps a re-click selected.
    item->setChecked(true);
    const int device = item->data().toInt();
    if (device == m_videoDevice) {
        return;
    }
    m_videoDevice = device;
    // The device is saved by caption text, matching how CreateDevices finds it. A failed save is
    // only logged.
    TIniFile setting(ProgramPath("Setting\\ClientSetting.ini"));
    WriteVideoDevice(setting, item->text().toStdString());
    if (!setting.Save()) {
        DebugLog("room mics: the video device could not be saved");
    }
    ApplyVideoParams();
}

void TRoomMics::AudioInDeviceClick(QAction* item) {
    item->setChecked(true);
    const int device = item->data().toInt();
    // The send panel switches at once; TakeMic also passes the index on the next take.
    if (device != m_audioInDevice) {
        m_audioInDevice = device;
        m_send->SetAudioDevice(device);
    }
    m_window.SyncMuteActions();
}

void TRoomMics::AudioOutDeviceClick(QAction* item) {
    item->setChecked(true);
    // Only recorded; nothing here switches playback.
    m_audioOutDevice = item->data().toInt();
    m_window.SyncMuteActions();
}

void TRoomMics::SetMicMuted(bool on) {
    m_send->SetMicMuted(on);
}

void TRoomMics::SetSpeakerMuted(bool on) {
    if (m_env.setSpeakerMuted) {
        m_env.setSpeakerMuted(on);
        return;
    }
    SetLineMute(kLineSpeakers, on);
}

bool TRoomMics::CaptureMuted() {
    return m_env.captureMuted ? m_env.captureMuted() : GetLineMute(kLineMicrophone);
}

void TRoomMics::SetCaptureMuted(bool on) {
    if (m_env.setCaptureMuted) {
        m_env.setCaptureMuted(on);
        return;
    }
    SetLineMute(kLineMicrophone, on);
}

void TRoomMics::RecordLineClick(QAction* item) {
    const int line = item->data().toInt();
    // Only a newly checked, different line switches the capture. The loop then re-checks the
    // current line, undoing an uncheck.
    if (item->isChecked() && line != m_recordLine) {
        m_mixer->SelectCapture(line);
        m_recordLine = line;
    }
    for (QAction* a : m_window.UiForm().NAudioInSet->actions()) {
        a->setChecked(a->data().toInt() == m_recordLine);
    }
}

void TRoomMics::AddMicTime(uint32_t target, int32_t ms, bool own) {
    // The own time lives on the send panel. Another user's time is added to every slot panel
    // showing that user.
    if (own) {
        m_send->SetMicTime(m_send->GetMicTime() + static_cast<uint32_t>(ms));
        return;
    }
    for (const auto& panel : m_slots) {
        if (panel->UserId() == static_cast<int64_t>(target)) {
            panel->AddMicTime(ms);
        }
    }
}

// ---- The mic order ----

bool TRoomMics::MicOrderWaiting() const {
    // True only while a rebuild is paused on its timer.
    return m_order != nullptr && m_orderTimer->IsActive();
}

void TRoomMics::RebuildMicOrder() {
    // Any running rebuild is dropped; the new one belongs to the current connection.
    m_orderTimer->Stop();
    m_order = std::make_unique<TOrderRebuild>();
    m_order->connection = Connection();
    m_order->waitStart = Now();
    ContinueMicOrder();
}

void TRoomMics::ContinueMicOrder() {
    TVChatClient* c = Connection();
    if (m_order == nullptr || c == nullptr || c != m_order->connection) {
        // The room was left meanwhile.
        m_order.reset();
        return;
    }
    TOrderRebuild& order = *m_order;
    Ui::FormBigRoom& ui = m_window.UiForm();
    // Phase one waits for login, polling every kWaitStepMs up to kUserWaitMs, then gives up. Once
    // logged in it snapshots the order, marks every slot unclaimed, shows the entry count on the
    // tab and clears the list.
    if (!order.started) {
        if (!c->LoggedIn()) {
            if (Now() - order.waitStart < kUserWaitMs) {
                m_orderTimer->Start(kWaitStepMs);
            } else {
                m_order.reset();
            }
            return;
        }
        order.started = true;
        order.entries = c->MicOrder();
        order.marked.assign(m_slots.size(), true);
        ui.pgcUsers->setTabText(1, QStringLiteral("麦序(") + QString::number(order.entries.size()) +
                                       QStringLiteral(")"));
        ui.lvMicOrder->clear();
        order.waitStart = Now();
    }
    const uint32_t ownId = c->OwnId();
    // Entries are placed in order. An unknown user pauses the walk until the budget runs out;
    // after that the entry is skipped without a row. waitStart is reset after each entry, so each
    // entry gets its own budget.
    while (order.next < order.entries.size()) {
        const TRoomMicOrderEntry& entry = order.entries[order.next];
        const TRoomUser* user = c->FindUser(entry.userId);
        if (user == nullptr && Now() - order.waitStart < kUserWaitMs) {
            m_orderTimer->Start(kWaitStepMs);
            return;
        }
        if (user != nullptr) {
            const TRoomUserEntry& e = user->entry;
            ui.lvMicOrder->AddRow(e,
                                  Q(e.nick) + QStringLiteral("(") + QString::number(e.userId) +
                                      QStringLiteral(")"),
                                  e.face + 1);
            // A slot without a window is skipped.
            if (entry.slotIndex >= 0 && static_cast<size_t>(entry.slotIndex) < m_slots.size()) {
                const auto slot = static_cast<size_t>(entry.slotIndex);
                TRecvForm& panel = *m_slots[slot];
                panel.ConnectFlag() = m_window.NetChoice();
                if (e.userId == ownId) {
                    // The own send panel covers the slot.
                    panel.SetUser(-1, QString(), 0);
                } else {
                    const uint32_t micTime = TVChatClient::HasRight(user, kRightIgnoreRoomLimits)
                                                 ? 0
                                                 : c->RoomInfo().autoMicMs;
                    panel.SetUser(e.userId, Q(e.nick), micTime);
                    AddGiveTarget(e.userId);
                }
                // A claimed slot is left alone by FinishMicOrder.
                order.marked[slot] = false;
            }
        }
        ++order.next;
        order.waitStart = Now();
    }
    FinishMicOrder(*c);
}

void TRoomMics::FinishMicOrder(TVChatClient& c) {
    ShowLivePanel(c);
    // Slots no entry claimed are cleared. The loop is bounded by both sizes.
    for (size_t i = 0; i < m_slots.size() && i < m_order->marked.size(); ++i) {
        if (m_order->marked[i]) {
            // Closing hides the waiting label.
            m_slots[i]->SetUser(-1, QString(), 0);
        }
    }
    m_order.reset();
}

void TRoomMics::ShowLivePanel(TVChatClient& c) {
    if (!m_live) {
        return;
    }
    const TLiveMicHolder& holder = c.LiveMicHolder();
    // The panel is cleared and hidden when live viewing is switched off, when no one holds the
    // live mic (id 0), or when the holder is the user.
    if (m_window.UiForm().cbNoHallMic->isChecked() || holder.userId == 0 ||
        holder.userId == c.OwnId()) {
        m_live->SetUser(-1, QString(), 0, 0);
        m_live->hide();
        return;
    }
    // The channel is refreshed before showing, since it may have changed since OpenRoomPanels.
    m_live->RecvParam() = ChannelParam(kRecvKindLive, c.LiveMicChannel(), -1);
    m_live->show();
    m_live->ConnectFlag() = m_window.NetChoice();
    m_live->SetUser(holder.userId, Q(holder.nick), static_cast<uint32_t>(holder.panelValue),
                    holder.level);
    AddGiveTarget(holder.userId);
}

void TRoomMics::AddGiveTarget(uint32_t user) {
    QComboBox* box = m_window.UiForm().cbGiveTarget;
    // The user id is the item data, so each user is added once, and only with a connection to name
    // them.
    if (box->findData(user) < 0 && Connection() != nullptr) {
        box->addItem(Q(Connection()->GetUserDisplayName(user, false)), user);
    }
}

// ---- Receive panels the user closes ----

int TRoomMics::FindPrivatePanel(uint32_t user) const {
    // Linear search by user id; returns -1 when no panel is found.
    for (size_t i = 0; i < m_privates.size(); ++i) {
        if (m_privates[i]->UserId() == static_cast<int64_t>(user)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void TRoomMics::WMRecvClose(uint32_t user) {
    // An unknown user is ignored. Otherwise the server is told, when logged in, and erasing the
    // entry destroys the panel.
    const int index = FindPrivatePanel(user);
    if (index < 0) {
        return;
    }
    if (LoggedIn()) {
        (void)Connection()->DropPrivateMicUser(user, kPrivateMicStopped);
    }
    m_privates.erase(m_privates.begin() + index);
}

void TRoomMics::acHallMicExecute() {
    if (!m_live) {
        return;
    }
    // Showing or hiding triggers PlaceLivePanel through the event filter.
    m_live->setVisible(m_live->isHidden());
    if (!m_live->isHidden()) {
        m_live->raise();
    }
}

void TRoomMics::OpenPrivateMicPanel() {
    if (!LoggedIn()) {
        return;
    }
    TVChatClient& c = *Connection();
    // Works from the client's last private-mic grant. A second panel for the same user, or a grant
    // from an unknown user, is ignored.
    const TRoomPrivateMicAnswer& grant = c.PrivateMicGrantFields();
    TRoomUser* owner = c.FindUser(grant.from);
    if (FindPrivatePanel(grant.from) >= 0 || owner == nullptr) {
        return;
    }
    // The pending-request mark is cleared for both answers.
    owner->privateMicRequest = 0;
    const std::string link = m_window.Links().UserNameLinkHtml(grant.from, false);
    if (grant.answer == 0) {
        m_window.AddNoticeLine(link + "拒绝了您的私麦连接请求。");
        return;
    }
    m_window.AddNoticeLine(link + "接受了您的私麦连接请求，现在开始接收。");
    (void)c.DropPrivateMicUser(grant.from, kPrivateMicStarted);

    Ui::FormBigRoom& ui = m_window.UiForm();
    std::unique_ptr<TRecvForm> panel = NewPanel(&m_window);
    // The panel's kind is the owner's current mic state.
    panel->RecvParam() = ChannelParam(
        owner->entry.state.micState,
        TRoomChannel{grant.relayIp, grant.relayPort, grant.streamId, grant.key, 0}, -1);
    const QPoint first =
        ui.pnlAV->mapTo(&m_window, QPoint(0, 0)) + QPoint(ui.pnlAV->width(), kPrivateTop);
    // Panels line up four to a row to the right of pnlAV, kPrivateTop below its top; for example a
    // third panel (k = 3) goes two panel widths right of the first place.
    panel->move(PrivatePanelPlace(first, panel->size(), static_cast<int>(m_privates.size()) + 1));
    panel->SetZoom(0);
    panel->show();
    panel->raise();
    panel->ConnectFlag() = m_window.NetChoice();
    panel->SetUser(grant.from, Q(owner->entry.nick), 0);
    AddGiveTarget(grant.from);
    m_privates.push_back(std::move(panel));
}

// ---- One-to-one video ----

void TRoomMics::OnVideoChatRequest(std::span<const uint8_t> message) {
    // Unparsable messages and unknown askers are ignored. The nick is escaped, and the two links
    // carry the asker's id after their prefixes.
    const std::optional<TRoomVideoChatRequest> m = ParseRoomVideoChatRequest(message);
    const TVChatClient* c = Connection();
    const TRoomUser* asker = m && c != nullptr ? c->FindUser(m->asker) : nullptr;
    if (asker == nullptr) {
        return;
    }
    const std::string id = std::to_string(m->asker);
    const uint32_t colour = m_window.RoomLinkColor();
    const std::string choice = UserLinkHtml("mryes" + id, "允许", colour) + "还是" +
                               UserLinkHtml("mrno" + id, "拒绝", colour);
    m_window.WriteHtml(TRoomPaneId::Private,
                       GiftLineHtml(FillHtml("%s请求与您进行视频私聊，您是%s?",
                                             {HtmlEscape(asker->entry.nick), choice})),
                       true);
    if (m_window.UiForm().cbAutoScroll->isChecked()) {
        m_window.Pane(TRoomPaneId::Private).ScrollToEnd();
    }
}

void TRoomMics::OnVideoChatAnswer(std::span<const uint8_t> message) {
    const std::optional<TRoomVideoChatAnswer> m = ParseRoomVideoChatAnswer(message);
    const TVChatClient* c = Connection();
    // Refusals and unknown peers are dealt with before any use of c below, and c is non-null once
    // a peer is found.
    const TRoomUser* peer = m && c != nullptr ? c->FindUser(m->from) : nullptr;
    if (peer == nullptr) {
        return;
    }
    const std::string nick = HtmlEscape(peer->entry.nick);
    if (m->answer == 0) {
        m_window.AddNoticeLine(FillHtml("%s拒绝了与您进行视频私聊", {nick}));
        // On refusal the pending cancel element for this peer is replaced.
        m_window.WriteHtml(TRoomPaneId::Private,
                           ReplaceElementScript("mrcancel1v1" + std::to_string(m->from), "取消"),
                           true);
        return;
    }
    m_window.AddNoticeLine(FillHtml("%s允许与您进行视频私聊", {nick}));
    // Accepting opens the window with the constant RTT and the key mixed with the connection's
    // ticket.
    OpenOneVideo({kMicOneToOneVideo, m->relayIp, m->relayPort, kOneToOneRttMs,
                  static_cast<int32_t>(m->streamId), MediaChannelKey(m->key, c->Ticket()), -1},
                 m->from);
}

void TRoomMics::OpenOneVideo(const TRecvParam& param, uint32_t peer) {
    Ui::FormBigRoom& ui = m_window.UiForm();
    // Any earlier one-to-one window is destroyed first. The new window shares the send panel and
    // both volume sliders, and the caller must have a connection.
    m_oneVideo.reset();
    m_oneVideo = std::make_unique<TOneVideoForm>(&m_window, m_env.panels, *this, *m_send,
                                                 ui.tbWaveOut, ui.tbWaveIn);
    m_oneVideo->OnClosed = [this] { CloseOneVideo(); };
    const TRoomUser* user = Connection()->FindUser(peer);
    // Falls back to the peer's number when the user is unknown.
    m_oneVideo->Open(param, m_window.NetChoice(), peer,
                     user != nullptr ? Q(user->entry.nick) : QString::number(peer));
}

void TRoomMics::CloseOneVideo() {
    // Not while the window is still in its close event.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_oneVideo.reset();
            if (m_micMode == kMicOneToOneVideo) {
                RequestMic(kMicNone);
            }
        },
        Qt::QueuedConnection);
}

// Thin entry point forwarding to the handler.
void TRoomMics::VideoChatRequest(std::span<const uint8_t> message) {
    OnVideoChatRequest(message);
}

void TRoomMics::VideoChatAnswer(std::span<const uint8_t> message) {
    OnVideoChatAnswer(message);
}

// ---- The third slot window ----

bool TRoomMics::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Live-panel show, hide and resize, and pnlLive resize and move, re-dock the live panel.
    if ((m_live && watched == m_live.get() &&
         (type == QEvent::Show || type == QEvent::Hide || type == QEvent::Resize)) ||
        (watched == m_window.UiForm().pnlLive &&
         (type == QEvent::Resize || type == QEvent::Move))) {
        PlaceLivePanel();
    }
    if (watched == &m_window && event->type() == QEvent::Resize) {
        // After the window's layout has placed the panels.
        QMetaObject::invokeMethod(
            this, [this] { FormResize(); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

// The live panel in its own size stands at the top of the chat column, right-aligned as the
// room places it, and the chat panes give it the room (pnlLive): it covers neither the chat nor
// the user card and lists. A zoomed panel, wider than the column, floats where it is.
void TRoomMics::PlaceLivePanel() {
    QWidget* room = m_window.UiForm().pnlLive;
    // Docked only when visible and narrow enough. pnlLive then takes the panel's height plus the
    // margin, for example 202 for a 200-high panel, and otherwise 0.
    const bool docked = m_live && m_live->isVisible() && m_live->width() <= room->width();
    room->setFixedHeight(docked ? m_live->height() + kLiveMargin : 0);
    if (docked) {
        m_live->move(room->mapTo(&m_window, QPoint(room->width() - m_live->width(), 0)));
    }
}

void TRoomMics::FormResize() {
    Ui::FormBigRoom& ui = m_window.UiForm();
    const bool maximised = m_window.isMaximized();
    ui.pnlLeftBar->setFixedWidth(1);
    ui.pnlRightRight->setFixedWidth(maximised ? 9 : 5);
    ui.pnlBottomBar->setFixedHeight(maximised ? 10 : 5);
    ui.pnlLeftMain->setFixedWidth(190);
    // Only three-slot rooms float or re-dock a slot window.
    if (m_slots.size() != 3) {
        return;
    }
    if (QLayout* layout = m_window.centralWidget()->layout()) {
        // Activating the layout makes the heights read below current.
        layout->activate();
    }
    TRecvForm& third = *m_slots[2];
    // What the left column leaves pnlAV above the control panel.
    const int room =
        ui.pnlLeftMain->height() - ui.pnlControl->height() - ui.pnlLeftControl->height();
    const int full = 3 * kSlotPitch;
    const bool sendOnThird =
        m_send->isVisible() && IsSlotSendPanel(*m_send) && m_send->SendParam().slot == 2;
    // Hysteresis: float when the room falls more than 20 below the current height, and re-dock
    // only once the room fits all three. For example a full 3P-high panel floats below 3P - 20; it
    // then holds 2P and returns only at room ≥ 3P.
    if (room < m_avHeight - kSqueezeTolerance) {
        if (m_avHeight < full) {
            return; // floating already
        }
        // The zoom is reset before zooming to step 1.
        if (third.ZoomStep() > 0) {
            third.SetZoom(0);
        }
        third.SetDockable(false);
        third.SetZoom(1);
        third.move(kThirdFloatPlace);
        third.raise();
        // pnlAV shrinks by one slot, and the send panel follows the third window if it was on slot
        // 2.
        SetAVHeight(full - kSlotPitch);
        if (sendOnThird) {
            PlaceOnSlot(2);
            m_send->show();
            m_send->raise();
        }
    } else if (room >= full && m_avHeight < full) {
        third.SetZoom(0);
        third.SetDockable(true);
        SetAVHeight(full);
        if (sendOnThird) {
            PlaceOnSlot(2);
            m_send->show();
        }
    }
}

// ---- The room's users for the panels ----

std::optional<TPanelUser> TRoomMics::OwnUser() const {
    const TVChatClient* c = Connection();
    const TRoomUser* user = c != nullptr ? c->GetOwnUser() : nullptr;
    // nullopt without a connection or without such a user.
    return user != nullptr ? std::optional(PanelUser(*user)) : std::nullopt;
}

std::optional<TPanelUser> TRoomMics::FindUser(uint32_t userId) const {
    const TVChatClient* c = Connection();
    const TRoomUser* user = c != nullptr ? c->FindUser(userId) : nullptr;
    return user != nullptr ? std::optional(PanelUser(*user)) : std::nullopt;
}

QImage TRoomMics::StockHead(int head) const {
    // An empty image when the public form is absent.
    return PublicForm != nullptr ? PublicForm->ilFace.Item(head) : QImage();
}

// The constructor is called with the window alone.
std::unique_ptr<IRoomMedia> MakeRoomMics(TFormBigRoom& window) {
    return std::make_unique<TRoomMics>(window);
}
