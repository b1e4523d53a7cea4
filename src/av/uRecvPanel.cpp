/*
 * Implements the shared half of a receive panel. Bind wires a window's form controls to the
 * handlers and the drag. TakeHolder and DropHolder track who holds the mic, and Open and Close
 * start and stop the receiver, its players and the 50 ms timer. The core hands frames to the
 * window's OnVideoFrame, which can draw them with ShowFrame. The timer calls the window's
 * TimerUpdateTimer, which can use UpdateMeterAndCountdown. Zoom clicks go to the window's SetZoom,
 * and name clicks and close requests are posted to the room window.
 */
#include "av/uRecvPanel.h"

#include "av/uDTClientInf.h"
#include "av/uVideoBox.h"
#include "common/uTickClock.h"
#include "platform/uTimerSource.h"
#include "zephane/uPublicForm.h"
#include "zephane/uWindowMessages.h"

#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

#include <algorithm>

namespace {

// Kinds 0 and 1 are the ones for which the zoom buttons do nothing unless the panel is dockable.
bool IsSlotKind(uint8_t kind) {
    return kind == 0 || kind == 1;
}

} // namespace

// A panel without a parent becomes a frameless top-level window; with a parent it is a child
// widget. The timer callback and the core's frame callback both capture this and forward to the
// window's overrides.
TRecvPanel::TRecvPanel(QWidget* parent, const TMediaPanelEnv& env, std::string_view where)
    : QWidget(parent, parent == nullptr ? Qt::Window | Qt::FramelessWindowHint : Qt::Widget)
    , m_clock(PanelClock(env))
    , m_core(PanelDT(env))
    , m_where(where) {
    m_timer = PanelTimers(env).CreateTimer([this] { TimerUpdateTimer(); });
    m_core.OnFrame = [this](const uint8_t* frame, uint32_t size, const TBitmapInfoHeader& header) {
        OnVideoFrame(frame, size, header);
    };
}

// Stops the timer, disconnects the receiver and frees the players while the members they use still
// exist.
TRecvPanel::~TRecvPanel() {
    Close();
}

void TRecvPanel::Bind(const TControls& controls) {
    m_ctl = controls;
    // Without PublicForm the toggles get no image list and draw the plain mark. The video toggle
    // uses items from 0 and the audio toggle items from 2.
    const TImageList* toggles = PublicForm != nullptr ? &PublicForm->imglstAVRecv : nullptr;
    m_ctl.videoToggle->SetImages(toggles, 0);
    m_ctl.audio->SetImages(toggles, 2);
    connect(m_ctl.videoToggle, &TToggleBox::clicked, this, [this] { pbVideoBtnClick(); });
    connect(m_ctl.audio, &TToggleBox::clicked, this, [this] { pbAudioBtnClick(); });
    connect(m_ctl.zoom, &QToolButton::clicked, this, &TRecvPanel::bttnZoomClick);
    connect(m_ctl.zoomOut, &QToolButton::clicked, this, &TRecvPanel::bttnZoomOutClick);
    connect(m_ctl.close, &QToolButton::clicked, this, [this] { bttnCloseClick(); });
    m_ctl.userName->setCursor(Qt::PointingHandCursor);
    m_ctl.userName->installEventFilter(this);
    m_ctl.title->installEventFilter(this);
    // Floating, the window is dragged by its bars.
    auto* drag = new TPanelDrag(*this, [this] { return m_zoomStep > 0; });
    drag->Watch(m_ctl.title);
    drag->Watch(m_ctl.bottomBar);
    // The meter's width in the form is taken as its full scale before it is shrunk to 0; the
    // core's Level is scaled to it.
    m_meterFull = m_ctl.meter->width();
    SetMeterWidth(0);
}

const QImage& TRecvPanel::FrameBitmap() const {
    return m_ctl.video->Frame();
}

bool TRecvPanel::AudioOn() const {
    return m_ctl.audio->On();
}

bool TRecvPanel::VideoOn() const {
    return m_ctl.videoToggle->On();
}

// Returns false without touching anything when the holder is unchanged, so a repeated announcement
// does not restart the countdown.
bool TRecvPanel::TakeHolder(int64_t holder, const QString& name, uint32_t micTimeMs) {
    if (holder == m_holder) {
        return false;
    }
    m_name = name;
    m_holder = holder;
    m_ctl.userName->setText(name);
    // The countdown is measured from this tick.
    m_micStartTick = m_clock.Now();
    m_micTimeMs = micTimeMs;
    m_ctl.micTick->setVisible(micTimeMs != 0);
    m_ctl.meterBack->setVisible(!name.isEmpty());
    m_ctl.meter->setVisible(!name.isEmpty());
    SetMeterWidth(0);
    return true;
}

// m_holder keeps its value here, so a later TakeHolder with the same holder returns false.
void TRecvPanel::DropHolder() {
    Close();
    m_idle = true;
    // The video box then paints its background instead of the last frame.
    m_ctl.video->SetIdle(true);
    m_ctl.group->clear();
}

void TRecvPanel::Open() {
    // Closing first lets Open run again: any previous receiver, players and timer are torn down
    // before new ones start.
    Close();
    ConnectReceiver();
    m_ctl.userName->setText(m_name);
    // Tag 0 is a toggle's on state, so both start on, matching the players enabled below.
    m_ctl.videoToggle->SetTag(0);
    m_ctl.audio->SetTag(0);
    m_core.SetPlayAudio(true);
    m_core.SetPlayVideo(true);
    // The waiting label stays until ShowFrame draws a frame or Close hides it.
    m_ctl.wait->setVisible(!m_name.isEmpty());
    m_timer->Start(kTimerMs);
    m_open = true;
    // The tooltip text depends on whether the parameter's slot is -1.
    m_ctl.close->setToolTip(RecvParam().slot == -1 ? QStringLiteral("关闭接收窗口")
                                                   : QStringLiteral("停止接收音视频"));
}

void TRecvPanel::Close() {
    // The timer is stopped first, so no tick updates the meter or countdown between the steps
    // below.
    m_timer->Stop();
    DisconnectReceiver();
    m_core.FreePlayers();
    m_ctl.wait->hide();
    SetMeterWidth(0);
    m_ctl.userName->clear();
    m_ctl.group->clear();
    m_open = false;
}

// A transport exception is logged under m_where and swallowed, so Open and Close go on with their
// remaining steps.
void TRecvPanel::ConnectReceiver() {
    try {
        m_core.ConnectReceiver();
    } catch (const std::exception& e) {
        LogTransportError(m_where, e);
    }
}

void TRecvPanel::DisconnectReceiver() {
    try {
        m_core.DisconnectReceiver();
    } catch (const std::exception& e) {
        LogTransportError(m_where, e);
    }
}

int TRecvPanel::UpdateMeterAndCountdown() {
    // Example: full width 120, meter back 100 wide and level 130 give a meter of 100. With audio
    // off the meter is 0 whatever the level.
    const int level = m_core.Level(m_meterFull);
    const int meter = AudioOn() ? std::min(m_ctl.meterBack->width(), level) : 0;
    SetMeterWidth(meter);
    if (m_micTimeMs != 0) {
        const int left = MicSecondsLeft(m_micTimeMs, m_micStartTick, m_clock.Now());
        // Right-aligned in three characters, e.g. 7 seconds left shows as two spaces and 7.
        m_ctl.micTick->setText(QString::asprintf("%3d", left));
    }
    return meter;
}

bool TRecvPanel::ShowFrame(const uint8_t* frame, uint32_t size, const TBitmapInfoHeader& header) {
    // A frame the conversion cannot read yields a null image; the panel then stays idle and the
    // waiting label stays.
    const QImage picture = DibToImage(frame, size, header);
    if (picture.isNull()) {
        return false;
    }
    m_idle = false;
    // Scaled to the box's size without keeping the aspect ratio, because the video box draws the
    // frame at 0, 0 without scaling.
    m_ctl.video->SetFrame(
        picture.scaled(m_ctl.video->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    m_ctl.video->SetIdle(false);
    m_ctl.wait->hide();
    emit FrameShown();
    return true;
}

void TRecvPanel::SetMeterWidth(int width) {
    // Negative widths are clamped to 0; the height is kept.
    m_ctl.meter->resize(std::max(width, 0), m_ctl.meter->height());
}

void TRecvPanel::Reparent(QWidget* parent) {
    // A null parent or the current parent is ignored.
    if (parent == nullptr || parentWidget() == parent) {
        return;
    }
    const bool visible = isVisible();
    // setParent hides the widget, so it is shown and raised again only if it was visible before.
    setParent(parent, Qt::Widget);
    if (visible) {
        show();
        raise();
    }
}

void TRecvPanel::bttnZoomClick() {
    // Ignored for slot kinds 0 and 1 unless the panel is dockable. Otherwise steps up to at most
    // 3, so 3 stays 3.
    if (!m_dockable && IsSlotKind(RecvParam().kind)) {
        return;
    }
    SetZoom(std::min(m_zoomStep + 1, 3));
}

void TRecvPanel::bttnZoomOutClick() {
    if (!m_dockable && IsSlotKind(RecvParam().kind)) {
        return;
    }
    // Steps down to at least 0, which docks.
    SetZoom(std::max(m_zoomStep - 1, 0));
}

void TRecvPanel::imgTopDblClick(bool altHeld) {
    // Alt held with the double-click, or a panel that is not dockable, does nothing. Otherwise
    // step 0 goes to 1, and any other step goes back to 0.
    if (m_dockable && !altHeld) {
        SetZoom(m_zoomStep == 0 ? 1 : 0);
    }
}

void TRecvPanel::lblUserNameClick() {
    // The holder and this panel's address travel as the message's two parameters.
    PostWindowMessage(m_roomWindow, WM_ROOM_RECV_USER_CLICK, static_cast<uintptr_t>(m_holder),
                      reinterpret_cast<intptr_t>(this));
}

void TRecvPanel::PostClose() {
    // Only the holder travels with the close message.
    PostWindowMessage(m_roomWindow, WM_ROOM_RECV_CLOSE, static_cast<uintptr_t>(m_holder));
}

void TRecvPanel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) {
        // Repaints when the window gains or loses activation.
        update();
    }
    QWidget::changeEvent(event);
}

bool TRecvPanel::eventFilter(QObject* watched, QEvent* event) {
    // A left press on the name label is consumed and becomes the name click; other buttons pass
    // through.
    if (watched == m_ctl.userName && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        lblUserNameClick();
        return true;
    }
    if (watched == m_ctl.title && event->type() == QEvent::MouseButtonDblClick) {
        // A double-click on the title is consumed whatever the button, passing on whether Alt was
        // held.
        imgTopDblClick(static_cast<QMouseEvent*>(event)->modifiers() & Qt::AltModifier);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
