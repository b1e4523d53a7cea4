#include "room/uAVRecv.h"

#include "av/uDTClientInf.h"
#include "common/uTickClock.h"
#include "platform/uTimerSource.h"
#include "ui_uAVRecv.h"
#include "zephane/uPublicForm.h"
#include "zephane/uWindowMessages.h"

#include <QCursor>
#include <QMouseEvent>

#include <algorithm>

namespace {

constexpr int kVideoWidth = 176;
constexpr int kVideoHeight = 144;
constexpr int kTopHeight = 24;
constexpr int kBottomHeight = 20;
// The client is the picture plus a pixel either side and the two bars.
constexpr int kFrameWidth = 2;
constexpr int kFrameHeight = kTopHeight + kBottomHeight;
// Docked: the left edge and the gap between slots in pnlAV.
constexpr int kDockLeft = 5;
constexpr int kDockGap = 4;
// Floating: the left edge and, per slot, the top in the room window.
constexpr int kFloatLeft = 184;
constexpr int kFloatSlotPitch = 176;
constexpr int kFloatSlotTop = 52;

bool IsSlotKind(uint8_t kind) {
    return kind == 0 || kind == 1;
}

} // namespace

TRecvForm::TRecvForm(QWidget* parent, const TMediaPanelEnv& env, const IPanelUsers* users)
    : QWidget(parent, parent == nullptr ? Qt::Window | Qt::FramelessWindowHint : Qt::Widget)
    , m_ui(std::make_unique<Ui::TRecvForm>())
    , m_clock(PanelClock(env))
    , m_users(users)
    , m_core(PanelDT(env)) {
    m_ui->setupUi(this);
    m_timer = PanelTimers(env).CreateTimer([this] { TimerUpdateTimer(); });
    m_core.OnFrame = [this](const uint8_t* frame, uint32_t size, const TBitmapInfoHeader& header) {
        OnVideoFrame(frame, size, header);
    };
    const TImageList* toggles = PublicForm != nullptr ? &PublicForm->imglstAVRecv : nullptr;
    m_ui->pbVideoBtn->SetImages(toggles, 0);
    m_ui->pbAudioBtn->SetImages(toggles, 2);
    connect(m_ui->pbVideoBtn, &TToggleBox::clicked, this, &TRecvForm::pbVideoBtnClick);
    connect(m_ui->pbAudioBtn, &TToggleBox::clicked, this, &TRecvForm::pbAudioBtnClick);
    connect(m_ui->bttnZoom, &QToolButton::clicked, this, &TRecvForm::bttnZoomClick);
    connect(m_ui->bttnZoomOut, &QToolButton::clicked, this, &TRecvForm::bttnZoomOutClick);
    connect(m_ui->bttnClose, &QToolButton::clicked, this, &TRecvForm::bttnCloseClick);
    connect(m_ui->btnGift, &QToolButton::clicked, this, &TRecvForm::btnGiftClick);
    connect(m_ui->btnPopu, &QToolButton::clicked, this, &TRecvForm::btnPopuClick);
    m_ui->lblUserName->setCursor(Qt::PointingHandCursor);
    m_ui->lblUserName->installEventFilter(this);
    m_ui->imgTop->installEventFilter(this);
    // Floating, the window is dragged by its bars.
    auto* drag = new TPanelDrag(*this, [this] { return m_zoomStep > 0; });
    drag->Watch(m_ui->imgTop);
    drag->Watch(m_ui->imgBottom);
    LoadPictures();
    m_meterFull = m_ui->imgVol->width();
    SetMeterWidth(0);
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_ui->btnGift, m_ui->btnPopu, m_ui->imgUserGroup}) {
        w->hide();
    }
    m_ui->btnGift->setEnabled(false);
    m_ui->btnPopu->setEnabled(false);
    LayOut();
}

TRecvForm::~TRecvForm() {
    Close();
}

void TRecvForm::LoadPictures() {
    LoadVideoFramePictures({m_ui->ImageTopLeft, m_ui->ImageBottomLeft, m_ui->ImageTopRight,
                            m_ui->ImageBottomRight, m_ui->imgTop, m_ui->imgBottom, m_ui->bttnZoom,
                            m_ui->bttnZoomOut, m_ui->bttnClose, m_ui->imgVol});
    m_ui->pbVideo->SetBackground(VideoSkinPicture("AV_RecBack.bmp"));
}

const QImage& TRecvForm::FrameBitmap() const {
    return m_ui->pbVideo->Frame();
}

bool TRecvForm::AudioOn() const {
    return m_ui->pbAudioBtn->On();
}

bool TRecvForm::VideoOn() const {
    return m_ui->pbVideoBtn->On();
}

void TRecvForm::SetPreview(QImage* bitmap, std::function<void(TRecvForm&)> onFrame) {
    m_preview = bitmap;
    m_onPreviewFrame = std::move(onFrame);
}

void TRecvForm::SetUser(int64_t userId, const QString& name, uint32_t micTimeMs) {
    if (userId == m_userId) {
        return;
    }
    m_name = name;
    m_userId = userId;
    m_ui->lblUserName->setText(name);
    m_micStartTick = m_clock.Now();
    m_micTimeMs = micTimeMs;
    m_ui->lblMicTick->setVisible(micTimeMs != 0);
    const bool holder = !name.isEmpty();
    m_ui->btnGift->setEnabled(holder);
    m_ui->btnPopu->setEnabled(holder);
    m_ui->btnGift->setVisible(holder);
    m_ui->btnPopu->setVisible(holder);
    m_ui->imgVolBg->setVisible(holder);
    m_ui->imgVol->setVisible(holder);
    if (holder) {
        Open();
        // After Open, whose Close clears the label.
        m_ui->lblGroup->setText(QStringLiteral("等级:"));
        const std::optional<TPanelUser> user =
            m_users != nullptr && userId >= 0 ? m_users->FindUser(static_cast<uint32_t>(userId))
                                              : std::nullopt;
        if (user) {
            m_ui->imgUserGroup->setPixmap(QPixmap::fromImage(LevelPicture(user->level)));
        }
        m_ui->imgUserGroup->setVisible(user.has_value());
    } else {
        Close();
        m_idle = true;
        m_ui->pbVideo->SetIdle(true);
        m_ui->imgUserGroup->hide();
        m_ui->lblGroup->clear();
    }
    m_ui->bttnClose->setVisible(!IsSlotKind(RecvParam().kind));
}

void TRecvForm::AddMicTime(int32_t ms) {
    m_micTimeMs += static_cast<uint32_t>(ms);
    m_ui->lblMicTick->setVisible(m_micTimeMs != 0);
}

void TRecvForm::Open() {
    Close();
    ConnectReceiver();
    m_ui->lblUserName->setText(m_name);
    m_ui->pbVideoBtn->SetTag(0);
    m_ui->pbAudioBtn->SetTag(0);
    m_core.SetPlayAudio(true);
    m_core.SetPlayVideo(true);
    m_ui->lblWait->setVisible(!m_name.isEmpty());
    m_ticks = 0;
    m_timer->Start(kTimerMs);
    m_open = true;
    m_ui->bttnClose->setToolTip(RecvParam().slot == -1 ? QStringLiteral("关闭接收窗口")
                                                       : QStringLiteral("停止接收音视频"));
}

void TRecvForm::Close() {
    m_timer->Stop();
    DisconnectReceiver();
    m_core.FreePlayers();
    m_ui->lblWait->hide();
    SetMeterWidth(0);
    m_ui->lblUserName->clear();
    m_ui->lblGroup->clear();
    m_open = false;
}

void TRecvForm::ConnectReceiver() {
    try {
        m_core.ConnectReceiver();
    } catch (const std::exception& e) {
        LogTransportError("mic window", e);
    }
}

void TRecvForm::DisconnectReceiver() {
    try {
        m_core.DisconnectReceiver();
    } catch (const std::exception& e) {
        LogTransportError("mic window", e);
    }
}

void TRecvForm::SendMediaChoice() {
    try {
        m_core.DisableAVTrans(AudioOn(), VideoOn());
    } catch (const std::exception& e) {
        LogTransportError("mic window", e);
    }
}

void TRecvForm::OnVideoFrame(const uint8_t* frame, uint32_t size, const TBitmapInfoHeader& header) {
    if (m_preview != nullptr && m_onPreviewFrame) {
        const QImage picture = DibToImage(frame, size, header);
        if (!picture.isNull()) {
            *m_preview = picture;
            m_onPreviewFrame(*this);
        }
        return;
    }
    if (m_name.isEmpty()) {
        return;
    }
    if (m_zoomStep >= 1) {
        SizeVideo(m_zoomStep * header.biWidth, m_zoomStep * std::abs(header.biHeight));
    } else {
        SizeVideo(kVideoWidth, kVideoHeight);
    }
    const QImage picture = DibToImage(frame, size, header);
    if (picture.isNull()) {
        return;
    }
    m_idle = false;
    m_ui->pbVideo->SetFrame(
        picture.scaled(m_ui->pbVideo->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    m_ui->pbVideo->SetIdle(false);
    m_ui->lblWait->hide();
    m_ticks = 0;
    emit FrameShown();
}

void TRecvForm::TimerUpdateTimer() {
    if (++m_ticks >= kIdleTicks) {
        // No picture for 15 s: the background until the next frame.
        m_ui->lblWait->hide();
        m_ticks = 0;
        m_idle = true;
        m_ui->pbVideo->SetIdle(true);
    }
    const int level = m_core.Level(m_meterFull);
    const int meter = AudioOn() ? std::min(m_ui->imgVolBg->width(), level) : 0;
    SetMeterWidth(meter);
    if (m_micTimeMs != 0) {
        const int left = MicSecondsLeft(m_micTimeMs, m_micStartTick, m_clock.Now());
        m_ui->lblMicTick->setText(QString::asprintf("%3d", left));
    }
    if (OnLevel) {
        OnLevel(*this, meter, m_ui->lblMicTick->text());
    }
}

void TRecvForm::pbVideoBtnClick() {
    m_ui->pbVideoBtn->SetTag(VideoOn() ? 1 : 0);
    m_core.SetPlayVideo(VideoOn());
    SendMediaChoice();
}

void TRecvForm::pbAudioBtnClick() {
    if (!AudioOn() && !m_core.Connected()) {
        ConnectReceiver();
    }
    // The audio player stays active: the toggle alone keeps its blocks from being played.
    m_ui->pbAudioBtn->SetTag(AudioOn() ? 1 : 0);
    m_core.SetPlayAudio(AudioOn());
    SendMediaChoice();
}

void TRecvForm::SetZoom(int step) {
    if (step == m_zoomStep) {
        return;
    }
    const int slot = RecvParam().slot;
    if (step == 0 && slot == -1) {
        step = 1;
        if (step == m_zoomStep) {
            return;
        }
    }
    if (step == 0) {
        Reparent(m_hostWindow);
        m_ui->pbVideo->resize(kVideoWidth, kVideoHeight);
        resize(kClientWidth, kClientHeight);
        move(kDockLeft, slot * (kClientHeight + kDockGap) + kDockGap);
    } else if (step >= 1 && step <= 3) {
        if (x() == kDockLeft) {
            move(kFloatLeft, slot != 0 ? slot * kFloatSlotPitch + kFloatSlotTop : y());
        }
        SizeVideo(step * kVideoWidth, step * kVideoHeight);
        Reparent(m_roomWindow);
    } else {
        return;
    }
    LayOut();
    update();
    m_zoomStep = step;
}

void TRecvForm::Reparent(QWidget* parent) {
    if (parent == nullptr || parentWidget() == parent) {
        return;
    }
    const bool visible = isVisible();
    setParent(parent, Qt::Widget);
    if (visible) {
        show();
        raise();
    }
}

void TRecvForm::bttnZoomClick() {
    if (!m_dockable && IsSlotKind(RecvParam().kind)) {
        return;
    }
    SetZoom(std::min(m_zoomStep + 1, 3));
}

void TRecvForm::bttnZoomOutClick() {
    if (!m_dockable && IsSlotKind(RecvParam().kind)) {
        return;
    }
    SetZoom(std::max(m_zoomStep - 1, 0));
}

void TRecvForm::imgTopDblClick(bool altHeld) {
    if (m_dockable && !altHeld) {
        SetZoom(m_zoomStep == 0 ? 1 : 0);
    }
}

void TRecvForm::bttnCloseClick() {
    if (RecvParam().slot == -1) {
        if (RecvParam().kind == kRecvKindLive) {
            hide();
        } else {
            PostWindowMessage(m_roomWindow, WM_ROOM_RECV_CLOSE, static_cast<uintptr_t>(m_userId));
        }
        return;
    }
    if (m_zoomStep > 0) {
        SetZoom(0);
        return;
    }
    if (VideoOn()) {
        pbVideoBtnClick();
    }
    if (AudioOn()) {
        pbAudioBtnClick();
    }
}

void TRecvForm::lblUserNameClick() {
    PostWindowMessage(m_roomWindow, WM_ROOM_RECV_USER_CLICK, static_cast<uintptr_t>(m_userId),
                      reinterpret_cast<intptr_t>(this));
}

void TRecvForm::btnGiftClick() {
    if (OnGift && m_userId > 0) {
        OnGift(static_cast<uint32_t>(m_userId), QCursor::pos());
    }
}

void TRecvForm::btnPopuClick() {
    if (OnPopup && m_userId > 0) {
        OnPopup(static_cast<uint32_t>(m_userId), QCursor::pos());
    }
}

void TRecvForm::SetMeterWidth(int width) {
    m_ui->imgVol->resize(std::max(width, 0), m_ui->imgVol->height());
}

void TRecvForm::SizeVideo(int width, int height) {
    m_ui->pbVideo->resize(width, height);
    resize(width + kFrameWidth, height + kFrameHeight);
}

void TRecvForm::LayOut() {
    const int w = width();
    const int h = height();
    m_ui->pnlTop->setGeometry(0, 0, w, kTopHeight);
    m_ui->imgTop->setGeometry(0, 0, w, kTopHeight);
    m_ui->ImageTopRight->move(w - m_ui->ImageTopRight->width(), 0);
    int right = w - 4;
    for (QToolButton* b : {m_ui->bttnClose, m_ui->bttnZoomOut, m_ui->bttnZoom}) {
        right -= b->width() + 2;
        b->move(right, b->y());
    }
    const int centre = h - kFrameHeight;
    m_ui->pnlCenter->setGeometry(0, kTopHeight, w, centre);
    m_ui->imgBack->setGeometry(0, 0, w, centre);
    m_ui->Image2->setGeometry(w - 1, 0, 1, centre);
    m_ui->Image1->setGeometry(0, 0, 1, centre);
    m_ui->pbVideo->move(1, 0);
    m_ui->lblWait->setGeometry(1, centre / 2 - 10, w - kFrameWidth, 20);
    m_ui->lblMicTick->move(w - m_ui->lblMicTick->width() - 4, m_ui->lblMicTick->y());
    m_ui->pnlBottom->setGeometry(0, h - kBottomHeight, w, kBottomHeight);
    m_ui->imgBottom->setGeometry(0, 0, w, kBottomHeight);
    m_ui->ImageBottomRight->move(w - m_ui->ImageBottomRight->width(), 0);
    right = w - 4;
    for (QToolButton* b : {m_ui->btnPopu, m_ui->btnGift}) {
        right -= b->width();
        b->move(right, b->y());
    }
}

void TRecvForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOut();
    update();
}

void TRecvForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_ticks = 0;
}

void TRecvForm::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) {
        update();
    }
    QWidget::changeEvent(event);
}

bool TRecvForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->lblUserName && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        lblUserNameClick();
        return true;
    }
    if (watched == m_ui->imgTop && event->type() == QEvent::MouseButtonDblClick) {
        imgTopDblClick(static_cast<QMouseEvent*>(event)->modifiers() & Qt::AltModifier);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
