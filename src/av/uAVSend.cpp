/*
 * Runs the panel of the local user's outgoing audio and video. A TAVSource captures and codes
 * media, and its packet callbacks feed Send, which hands each packet to the transport sender while
 * connected. Connect sizes the panel, creates a sender and starts connecting, starts the capture
 * chosen in m_param, and starts a timer for the level meter and mic countdown. Disconnect undoes
 * this. The capture widget moves between this panel, the zoom window and a borrowed host, and each
 * return to the panel ends in PlaceSource and DockVideoWindow. Each form registers in a table, so
 * the connect callback can find its form from the user data alone.
 */
#include "av/uAVSend.h"

#include "av/uAVSource.h"
#include "av/uAudioFormat.h"
#include "av/uDTClientInf.h"
#include "av/uUserDataTable.h"
#include "av/uZoomForm.h"
#include "common/uTickClock.h"
#include "platform/uTimerSource.h"
#include "ui_uAVSend.h"
#include "zephane/uDebug.h"
#include "zephane/uPublicForm.h"
#include "zephane/uWindowMessages.h"

#include <QApplication>
#include <QMouseEvent>

#include <algorithm>
#include <bit>

namespace {

// Heights of the top and bottom bars. PlaceSource fits the capture form between them.
constexpr int kTopHeight = 24;
constexpr int kBottomHeight = 20;
// The capture form's place in the panel: 1 pixel in from the left, under the top bar.
constexpr int kSourceLeft = 1;

// A function-local static, so the table exists before the first form registers or any callback
// looks a form up.
TUserDataTable<TSendForm>& Senders() {
    static TUserDataTable<TSendForm> table;
    return table;
}

} // namespace

// m_userData is the key that SendConnectCallback gets back from the transport. It is taken in the
// initializer list, before any sender exists.
TSendForm::TSendForm(QWidget* parent, const TMediaPanelEnv& env)
    : QWidget(parent, parent == nullptr ? Qt::Window | Qt::FramelessWindowHint : Qt::Widget)
    , m_ui(std::make_unique<Ui::TSendForm>())
    , m_dt(PanelDT(env))
    , m_clock(PanelClock(env))
    , m_userData(Senders().Add(*this)) {
    m_ui->setupUi(this);
    m_timer = PanelTimers(env).CreateTimer([this] { TimerUpdateTimer(); });

    // The capture form's packet callbacks point into this panel, which is why the destructor
    // destroys the source early.
    m_source = std::make_unique<TAVSource>(this, m_clock);
    m_source->setWindowFlag(Qt::FramelessWindowHint);
    m_source->SetSettings(PanelAVSetting(env));
    m_source->SetOnAudioPacket(
        [this](const uint8_t* packet, uint32_t length) { SendAudioPacket(packet, length); });
    m_source->SetOnVideoPacket(
        [this](const uint8_t* packet, uint32_t length) { SendVideoPacket(packet, length); });
    PlaceSource();
    m_source->show();
    m_source->raise();
    m_source->DockVideoWindow();

    m_ui->lblUserName->clear();
    LoadVideoFramePictures(FrameControls());
    LoadVideoSkinPicture(m_ui->imgBack, "AV_RecBack.bmp");
    // The meter image's designed width is its full-scale width. It is then shrunk to 0, so the
    // meter starts empty.
    m_meterFull = m_ui->imgVol->width();
    SetMeterWidth(0);

    // Without PublicForm the toggle buttons get no image list.
    const TImageList* toggles = PublicForm != nullptr ? &PublicForm->imglstAVSend : nullptr;
    m_ui->pbVideo->SetImages(toggles, 0);
    m_ui->pbAudio->SetImages(toggles, 2);
    connect(m_ui->pbVideo, &TToggleBox::clicked, this, &TSendForm::pbVideoClick);
    connect(m_ui->pbAudio, &TToggleBox::clicked, this, &TSendForm::pbAudioClick);
    connect(m_ui->bttnClose, &QToolButton::clicked, this, &TSendForm::bttnCloseClick);
    // The zoom buttons of this panel do nothing. A panel above a public slot stays where the
    // room put it; the others are dragged by their title.
    auto* drag = new TPanelDrag(*this, [this] { return m_param.micKind > 1; });
    drag->Watch(m_ui->imgTop);
    drag->Watch(m_ui->lblUserName);

    // The zoom window is owned by the panel but has no parent. It opens as its own top-level
    // window, centred on the active window.
    m_zoomForm = std::make_unique<TfrmZoomForm>();
    m_zoomForm->CentreOn(QApplication::activeWindow());
    LayOut();
}

TSendForm::~TSendForm() {
    // The form leaves the table first, so a connect callback arriving during destruction no longer
    // finds it.
    Senders().Remove(m_userData);
    m_timer->Stop();
    m_source->hide();
    m_source->setParent(nullptr);
    m_source.reset();
    Disconnect();
    // Cleared first, so nothing the zoom window does afterwards calls ZoomFormClosed on the
    // already destroyed source.
    m_zoomForm->SetOnClose({});
    m_zoomForm->hide();
}

TVideoFrameControls TSendForm::FrameControls() const {
    return {m_ui->ImageTopLeft, m_ui->ImageBottomLeft, m_ui->ImageTopRight, m_ui->ImageBottomRight,
            m_ui->imgTop,       m_ui->imgBottom,       m_ui->bttnZoom,      m_ui->bttnZoomOut,
            m_ui->bttnClose,    m_ui->imgVol};
}

bool TSendForm::StartAudio() {
    return m_source->StartAudio(m_param.audioType, m_param.audioDevice);
}

bool TSendForm::StartVideo() {
    return m_source->StartVideo(m_param.videoSizeType, m_param.bitRate, m_param.framesPerSecond,
                                m_param.fourthVideoValue, m_param.videoDevice);
}

void TSendForm::Connect() {
    Disconnect();
    if (m_source->parentWidget() == m_zoomForm.get()) {
        // Still in the zoom window of a preview: the panel takes it back.
        m_zoomForm->hide();
        ZoomFormClosed();
    }
    // m_zoomIndex is clamped into the five table entries. The panel gets 2 extra pixels of width
    // for the 1-pixel borders and 44 of height for the 24-pixel and 20-pixel bars. A 320 by 240
    // entry gives a 322 by 284 panel, and PlaceSource then gives the source exactly 320 by 240.
    const TVideoSize size = VideoSizeTable[static_cast<size_t>(std::clamp(m_zoomIndex, 0, 4))];
    resize(size.width + 2, size.height + 44);
    try {
        // Disconnect above has freed any earlier sender.
        m_handle = m_dt.CreateDTSender(m_userData);
        // The connect result arrives later through SendConnectCallback, which sets m_connected.
        // Until then Send drops every packet.
        m_dt.SenderConnect(m_handle.load(), m_param.relayIp, m_param.relayPort, m_param.streamId,
                           m_param.rttMs, nullptr, 0, m_param.key, &SendConnectCallback,
                           ConnectFlag);
    } catch (const std::exception& e) {
        LogTransportError("send panel", e);
    }
    // Capture starts even when no sender could be made; Send then drops its packets.
    const bool audio = m_param.audioOn != 0 && StartAudio();
    const bool video = m_param.videoOn != 0 && StartVideo();
    // The mic countdown counts from this tick.
    m_micStartTick = m_clock.Now();
    m_ui->lblUserName->setText(m_param.userName);
    m_ui->lblMicTick->setText(QStringLiteral("0"));
    m_ui->lblMicTick->setVisible(m_param.micTimeMs != 0);
    m_timer->Start(kTimerMs);
    // Tag 0 marks a running capture and 1 a stopped one, as in the click handlers.
    m_ui->pbVideo->SetTag(video ? 0 : 1);
    m_ui->pbAudio->SetTag(audio ? 0 : 1);
    m_open = true;
}

void TSendForm::Disconnect() {
    // The capture threads read these without a lock: they stop sending before the sender goes.
    m_connected = false;
    // exchange takes the handle exactly once, so repeated Disconnect calls never free the same
    // sender, and Send reads 0 at once. Each transport call has its own try, so a failed
    // disconnect still frees the sender.
    if (const uint32_t handle = m_handle.exchange(0); handle != 0) {
        try {
            m_dt.SenderDisconnect(handle);
        } catch (const std::exception& e) {
            LogTransportError("send panel", e);
        }
        try {
            m_dt.FreeDTSender(handle);
        } catch (const std::exception& e) {
            LogTransportError("send panel", e);
        }
    }
    // A connect callback that raced with the lines above has ended with the sender.
    m_connected = false;
    // Everything below undoes Connect, and it runs only once per Connect.
    if (!m_open) {
        return;
    }
    m_timer->Stop();
    if (m_source) { // gone already while the panel is destroyed
        m_source->StopAudio();
        m_source->StopVideo(true);
    }
    m_open = false;
    m_zoomForm->hide();
    // The next Connect sizes the panel from table entry 1 again.
    m_zoomIndex = 1;
}

void TSendForm::SendAudioPacket(const uint8_t* packet, uint32_t length) {
    // Muting drops audio packets after they have been captured and coded; video is never muted
    // here.
    if (!m_micMuted.load()) {
        Send(packet, length);
    }
}

void TSendForm::SendVideoPacket(const uint8_t* packet, uint32_t length) {
    Send(packet, length);
}

void TSendForm::Send(const uint8_t* packet, uint32_t length) {
    // Capture threads call this, so the handle and the connected flag are both read through
    // atomics.
    const uint32_t handle = m_handle.load();
    if (!m_connected.load() || handle == 0) {
        return;
    }
    try {
        m_dt.SendData(handle, packet, length);
    } catch (const std::exception& e) {
        // The sender was freed meanwhile: logged now and then, never further.
        const uint32_t count = m_sendErrors.fetch_add(1) + 1;
        // has_single_bit logs only at counts 1, 2, 4, 8 and so on, so 1000 failures give 10 log
        // lines.
        if (std::has_single_bit(count)) {
            DebugLog(std::string("send panel: ") + e.what() + " (" + std::to_string(count) +
                     " so far)");
        }
    }
}

void TSendForm::TimerUpdateTimer() {
    // A muted mic shows an empty meter without asking the source for its level.
    const int meter = m_micMuted.load() ? 0
                                        : MeterWidth(m_source->GetAudioLevel(), m_meterFull,
                                                     m_ui->imgVolBg->width());
    SetMeterWidth(meter);
    if (m_param.micTimeMs != 0) {
        const int left = MicSecondsLeft(m_param.micTimeMs, m_micStartTick, m_clock.Now());
        m_ui->lblMicTick->setText(QString::number(left));
    }
    // The meter width and countdown text are forwarded only while a preview is attached.
    if (m_onLevel && m_preview != nullptr) {
        m_onLevel(*this, meter, m_ui->lblMicTick->text());
    }
}

void TSendForm::pbAudioClick() {
    // When the toggle reports On, audio stops. Otherwise audio starts, and the tag turns to 0 only
    // if audio is really on afterwards, so a failed start still shows as stopped.
    if (m_ui->pbAudio->On()) {
        m_source->StopAudio();
        m_ui->pbAudio->SetTag(1);
        return;
    }
    if (!m_source->AudioOn()) {
        StartAudio();
    }
    if (m_source->AudioOn()) {
        m_ui->pbAudio->SetTag(0);
    }
}

void TSendForm::pbVideoClick() {
    // Same pattern as pbAudioClick, for video.
    if (m_ui->pbVideo->On()) {
        m_source->StopVideo(false);
        m_ui->pbVideo->SetTag(1);
        return;
    }
    if (!m_source->VideoOn()) {
        StartVideo();
    }
    if (m_source->VideoOn()) {
        m_ui->pbVideo->SetTag(0);
    }
}

void TSendForm::SetVideoParams(const TVideoParams& params) {
    const bool ran = m_source->VideoOn();
    if (ran) {
        // Only a change of size or device passes true to StopVideo; bit rate or frame rate changes
        // pass false. Video restarts with the new values only if it was running.
        m_source->StopVideo(params.sizeType != m_param.videoSizeType ||
                            params.deviceIndex != m_param.videoDevice);
    }
    m_param.videoSizeType = params.sizeType;
    m_param.bitRate = params.bitRate;
    m_param.framesPerSecond = params.framesPerSecond;
    m_param.fourthVideoValue = params.fourthValue;
    m_param.videoDevice = params.deviceIndex;
    if (ran) {
        StartVideo();
    }
}

void TSendForm::SetAudioDevice(int device) {
    // An unchanged device keeps capture running. Otherwise audio stops even when it was off, and
    // restarts only if it had been running.
    if (device == m_param.audioDevice) {
        return;
    }
    const bool ran = m_source->AudioOn();
    m_source->StopAudio();
    m_param.audioDevice = device;
    if (ran) {
        StartAudio();
    }
}

void TSendForm::bttnCloseClick() {
    // Close only posts a message to the room window; the panel stays connected until Disconnect is
    // called.
    PostWindowMessage(m_roomWindow, WM_ROOM_MIC_REQUEST, 0, 0);
}

void TSendForm::ShowZoomed() {
    // Only an unconnected panel previews in the zoom window.
    if (m_open) {
        return;
    }
    m_zoomIndex = 1;
    // Video stops before the source moves and starts again once the source sits in the zoom
    // window.
    m_source->StopVideo(true);
    m_source->setParent(m_zoomForm.get(), Qt::Widget);
    m_source->setGeometry(0, 0, TfrmZoomForm::kClientWidth, TfrmZoomForm::kClientHeight);
    m_source->show();
    // The panel hides before the zoom window is shown, because hideEvent hides the zoom window.
    hide();
    StartVideo();
    m_zoomForm->resize(TfrmZoomForm::kClientWidth, TfrmZoomForm::kClientHeight);
    // Closing the zoom window brings the source back through ZoomFormClosed.
    m_zoomForm->SetOnClose([this] { ZoomFormClosed(); });
    m_zoomForm->show();
}

bool TSendForm::ZoomShown() const {
    return m_zoomForm->isVisible();
}

void TSendForm::CloseZoomed() {
    if (m_zoomForm->isVisible()) {
        m_zoomForm->close();
    }
}

void TSendForm::ZoomFormClosed() {
    // Video is stopped before the source moves back and is not restarted here.
    m_source->StopVideo(true);
    m_source->setParent(this, Qt::Widget);
    PlaceSource();
    m_source->show();
    m_source->raise();
    m_source->DockVideoWindow();
}

void TSendForm::LendSource(QWidget* host) {
    if (host == nullptr) {
        return;
    }
    // A source still in the zoom window is first returned to the panel, which stops its video,
    // before it is lent.
    if (m_source->parentWidget() == m_zoomForm.get()) {
        m_zoomForm->hide();
        ZoomFormClosed();
    }
    m_source->setParent(host, Qt::Widget);
    m_source->setGeometry(host->rect());
    m_source->show();
    m_source->DockVideoWindow();
}

void TSendForm::ReturnSource() {
    // Nothing to do while the source already sits in this panel.
    if (m_source->parentWidget() == this) {
        return;
    }
    m_source->setParent(this, Qt::Widget);
    PlaceSource();
    m_source->show();
    m_source->raise();
    m_source->DockVideoWindow();
}

void TSendForm::PlaceSource() {
    // The source fills the space between the bars, inset 1 pixel on each side: a 322 by 284 panel
    // gives a 320 by 240 source.
    m_source->setGeometry(kSourceLeft, kTopHeight, width() - 2 * kSourceLeft,
                          height() - kTopHeight - kBottomHeight);
}

void TSendForm::SetMeterWidth(int width) {
    // Negative widths are clamped to 0.
    m_ui->imgVol->resize(std::max(width, 0), m_ui->imgVol->height());
}

void TSendForm::LayOut() {
    LayOutVideoFrame(FrameControls(), m_ui->pnlTop, m_ui->pnlCenter, m_ui->pnlBottom, size());
    m_ui->imgBack->setGeometry(m_ui->pnlCenter->rect());
    m_ui->lblMicTick->move(width() - m_ui->lblMicTick->width() - 4, m_ui->lblMicTick->y());
    // m_source is checked because resizeEvent calls LayOut. A source lent to a host or sitting in
    // the zoom window is left where it is.
    if (m_source && m_source->parentWidget() == this) {
        PlaceSource();
    }
}

void TSendForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOut();
}

void TSendForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const std::optional<TPanelUser> own =
        m_users != nullptr ? m_users->OwnUser() : std::optional<TPanelUser>();
    if (!own) {
        return;
    }
    m_ui->imgHead->setPixmap(QPixmap::fromImage(HeadPicture(*own, *m_users)));
    m_ui->imgUserGroup->setPixmap(QPixmap::fromImage(LevelPicture(own->level)));
}

void TSendForm::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_zoomForm) {
        // Hiding the panel hides its zoom window too.
        m_zoomForm->hide();
    }
}

void TSendForm::closeEvent(QCloseEvent* event) {
    // Closing stops only the meter timer; the sender and the capture keep running.
    m_zoomIndex = 1;
    m_timer->Stop();
    QWidget::closeEvent(event);
}

int32_t SendConnectCallback(uint32_t sender, uint32_t ok, uint32_t userData) {
    // The user data finds the form; a form already removed from the table is not found. The return
    // value is always 0.
    Senders().With(userData, [sender, ok](TSendForm& form) {
        // A callback for a sender that was since freed or replaced carries another handle and
        // changes nothing.
        if (form.m_handle.load() == sender) {
            // Only the low byte of ok counts: 0x100 reads as failure and 0x101 as success.
            form.m_connected = (ok & 0xFF) != 0;
        }
    });
    return 0;
}
