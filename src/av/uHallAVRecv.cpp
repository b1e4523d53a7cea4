#include "av/uHallAVRecv.h"

#include "av/uDTClientInf.h"
#include "common/uTickClock.h"
#include "platform/uTimerSource.h"
#include "ui_uHallAVRecv.h"
#include "zephane/uPublicForm.h"
#include "zephane/uWindowMessages.h"

#include <QMouseEvent>

#include <algorithm>

namespace {

constexpr int kClientWidth = 322;
constexpr int kClientHeight = 297;
constexpr int kVideoWidth = 320;
constexpr int kVideoHeight = 240;
constexpr int kTopHeight = 29;
constexpr int kButtonHeight = 27;
// Floating: the panel's left and, per slot, its top.
constexpr int kFloatLeft = 186;
constexpr int kFloatSlotPitch = 186;
constexpr int kFloatSlotTop = 20;

} // namespace

THallRecvForm::THallRecvForm(QWidget* parent, const TMediaPanelEnv& env)
    : QWidget(parent, parent == nullptr ? Qt::Window | Qt::FramelessWindowHint : Qt::Widget)
    , m_ui(std::make_unique<Ui::THallRecvForm>())
    , m_clock(PanelClock(env))
    , m_core(PanelDT(env)) {
    m_ui->setupUi(this);
    m_timer = PanelTimers(env).CreateTimer([this] { TimerUpdateTimer(); });
    m_core.OnFrame = [this](const uint8_t* frame, uint32_t size, const TBitmapInfoHeader& header) {
        OnVideoFrame(frame, size, header);
    };
    const TImageList* toggles = PublicForm != nullptr ? &PublicForm->imglstAVRecv : nullptr;
    m_ui->pbVideoBtn->SetImages(toggles, 0);
    m_ui->pbAudioBtn->SetImages(toggles, 2);
    connect(m_ui->pbVideoBtn, &TToggleBox::clicked, this, &THallRecvForm::pbVideoBtnClick);
    connect(m_ui->pbAudioBtn, &TToggleBox::clicked, this, &THallRecvForm::pbAudioBtnClick);
    connect(m_ui->bttnZoom, &QToolButton::clicked, this, &THallRecvForm::bttnZoomClick);
    connect(m_ui->bttnZoomOut, &QToolButton::clicked, this, &THallRecvForm::bttnZoomOutClick);
    connect(m_ui->bttnClose, &QToolButton::clicked, this, &THallRecvForm::bttnCloseClick);
    m_ui->lblUserName->setCursor(Qt::PointingHandCursor);
    m_ui->lblUserName->installEventFilter(this);
    m_ui->imgTop->installEventFilter(this);
    // Floating, the panel is dragged by its bars.
    auto* drag = new TPanelDrag(*this, [this] { return m_zoomStep > 0; });
    drag->Watch(m_ui->imgTop);
    drag->Watch(m_ui->imgBotton);
    LoadPictures();
    m_meterFull = m_ui->imgVol->width();
    SetMeterWidth(0);
    LayOut();
}

THallRecvForm::~THallRecvForm() {
    Close();
}

void THallRecvForm::LoadPictures() {
    LoadVideoSkinPicture(m_ui->imgTop, "AV_RecTop.bmp");
    LoadVideoSkinPicture(m_ui->imgBotton, "AV_RecBottom.bmp");
    if (!LoadVideoSkinPicture(m_ui->imgVol, "volume.bmp")) {
        m_ui->imgVol->setStyleSheet(QStringLiteral("background-color: #3caa5a;"));
    }
    if (!LoadVideoSkinPicture(m_ui->imgVolBg, "volume_bg.bmp")) {
        m_ui->imgVolBg->setStyleSheet(QStringLiteral("background-color: #505050;"));
    }
    m_ui->pbVideo->SetBackground(VideoSkinPicture("AV_RecBack.bmp"));
    LoadVideoSkinGlyph(m_ui->bttnZoom, "Addav.bmp");
    LoadVideoSkinGlyph(m_ui->bttnZoomOut, "Recav.bmp");
    LoadVideoSkinGlyph(m_ui->bttnClose, "Close.bmp");
}

const QImage& THallRecvForm::FrameBitmap() const {
    return m_ui->pbVideo->Frame();
}

void THallRecvForm::SetUser(int64_t holderKey, const QString& name, uint32_t micTimeMs, int level) {
    if (holderKey == m_holderKey) {
        return;
    }
    m_name = name;
    m_holderKey = holderKey;
    m_ui->lblUserName->setText(name);
    m_micStartTick = m_clock.Now();
    m_micTimeMs = micTimeMs;
    m_ui->lblMicTick->setVisible(micTimeMs != 0);
    if (!name.isEmpty()) {
        m_ui->lblGroup->setText(QStringLiteral("等级:"));
        m_ui->imgUserGroup->setPixmap(QPixmap::fromImage(LevelPicture(level)));
        m_ui->imgVolBg->show();
        m_ui->imgVol->show();
        SetMeterWidth(0);
        Open();
    } else {
        Close();
        m_ui->imgVolBg->hide();
        m_ui->imgVol->hide();
        m_idle = true;
        m_ui->pbVideo->SetIdle(true);
        m_ui->imgHead->hide();
        m_ui->lblGroup->clear();
    }
    m_ui->bttnClose->setVisible(RecvParam().kind != 0 && RecvParam().kind != 1);
}

void THallRecvForm::Open() {
    Close();
    ConnectReceiver();
    m_ui->lblUserName->setText(m_name);
    m_audioOn = true;
    m_ui->pbVideoBtn->SetTag(0);
    m_ui->pbAudioBtn->SetTag(0);
    m_core.SetPlayAudio(true);
    m_core.SetPlayVideo(true);
    m_ui->wait->setVisible(!m_name.isEmpty());
    m_timer->Start(kTimerMs);
    m_open = true;
    m_ui->lblGroup->setText(QStringLiteral("等级:"));
    m_ui->bttnClose->setToolTip(RecvParam().slot == -1 ? QStringLiteral("关闭接收窗口")
                                                       : QStringLiteral("停止接收音视频"));
}

void THallRecvForm::Close() {
    m_timer->Stop();
    DisconnectReceiver();
    m_core.FreePlayers();
    m_ui->wait->hide();
    SetMeterWidth(0);
    m_ui->lblUserName->clear();
    m_ui->lblGroup->clear();
    m_open = false;
}

void THallRecvForm::ConnectReceiver() {
    try {
        m_core.ConnectReceiver();
    } catch (const std::exception& e) {
        LogTransportError("live mic panel", e);
    }
}

void THallRecvForm::DisconnectReceiver() {
    try {
        m_core.DisconnectReceiver();
    } catch (const std::exception& e) {
        LogTransportError("live mic panel", e);
    }
}

void THallRecvForm::ResetPlayback() {
    m_core.ResetPlayback();
}

void THallRecvForm::OnVideoFrame(const uint8_t* frame, uint32_t size,
                                 const TBitmapInfoHeader& header) {
    if (m_name.isEmpty()) {
        return;
    }
    m_idle = false;
    if (m_zoomStep != m_sizedStep) {
        if (m_zoomStep >= 2) {
            SizeVideo(m_zoomStep * header.biWidth, m_zoomStep * std::abs(header.biHeight));
        } else {
            SizeVideo(kVideoWidth, kVideoHeight);
        }
        m_sizedStep = m_zoomStep;
    }
    const QImage picture = DibToImage(frame, size, header);
    if (picture.isNull()) {
        return;
    }
    m_ui->pbVideo->SetFrame(
        picture.scaled(m_ui->pbVideo->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    m_ui->pbVideo->SetIdle(false);
    m_ui->wait->hide();
    emit FrameShown();
}

void THallRecvForm::TimerUpdateTimer() {
    const int level = m_core.Level(m_meterFull);
    SetMeterWidth(m_ui->pbAudioBtn->On() ? std::min(m_ui->imgVolBg->width(), level) : 0);
    if (m_micTimeMs != 0) {
        const int left = MicSecondsLeft(m_micTimeMs, m_micStartTick, m_clock.Now());
        m_ui->lblMicTick->setText(QString::asprintf("%3d", left));
    }
}

void THallRecvForm::pbVideoBtnClick() {
    if (!m_ui->pbVideoBtn->On()) {
        if (!m_core.Connected()) {
            ConnectReceiver();
        }
        m_ui->pbVideoBtn->SetTag(0);
        m_core.SetPlayVideo(true);
        return;
    }
    m_ui->pbVideoBtn->SetTag(1);
    m_core.SetPlayVideo(false);
    if (!m_ui->pbAudioBtn->On()) {
        DisconnectReceiver();
    }
}

void THallRecvForm::pbAudioBtnClick() {
    if (!m_ui->pbAudioBtn->On()) {
        if (!m_core.Connected()) {
            ConnectReceiver();
        }
        if (TAPlayback* audio = m_core.AudioPlayer(); audio != nullptr && !audio->Active()) {
            audio->SetActive(true);
        }
        m_ui->pbAudioBtn->SetTag(0);
        m_audioOn = true;
        m_core.SetPlayAudio(true);
        return;
    }
    m_audioOn = false;
    m_core.SetPlayAudio(false);
    m_ui->pbAudioBtn->SetTag(1);
    if (TAPlayback* audio = m_core.AudioPlayer()) {
        audio->SetActive(false);
    }
    if (!m_ui->pbVideoBtn->On()) {
        DisconnectReceiver();
    }
}

void THallRecvForm::SetZoom(int step) {
    if (step == m_zoomStep) {
        return;
    }
    if (step == 0 && RecvParam().slot == -1) {
        step = 1;
    }
    if (step == 0) {
        Reparent(m_hostWindow);
        m_ui->pbVideo->resize(kVideoWidth, kVideoHeight);
        resize(kClientWidth, kClientHeight);
        move(0, kClientHeight * RecvParam().slot);
        m_sizedStep = -2; // sized again at the next frame
    } else if (step >= 1 && step <= 3) {
        if (x() == 0) {
            // A slot below the first floats beside its place; the slotless live panel keeps its
            // top.
            move(kFloatLeft,
                 RecvParam().slot > 0 ? RecvParam().slot * kFloatSlotPitch + kFloatSlotTop : y());
        }
        Reparent(m_roomWindow);
    } else {
        return;
    }
    LayOut();
    update();
    m_zoomStep = step;
}

void THallRecvForm::Reparent(QWidget* parent) {
    if (parent == nullptr || parentWidget() == parent) {
        return;
    }
    const bool visible = isVisible();
    setParent(parent, Qt::Widget);
    if (visible) {
        show();
    }
}

void THallRecvForm::bttnZoomClick() {
    if (!m_dockable && (RecvParam().kind == 0 || RecvParam().kind == 1)) {
        return;
    }
    SetZoom(std::min(m_zoomStep + 1, 3));
}

void THallRecvForm::bttnZoomOutClick() {
    if (!m_dockable && (RecvParam().kind == 0 || RecvParam().kind == 1)) {
        return;
    }
    SetZoom(std::max(m_zoomStep - 1, 0));
}

void THallRecvForm::imgTopDblClick(bool altHeld) {
    if (m_dockable && !altHeld) {
        SetZoom(m_zoomStep == 0 ? 1 : 0);
    }
}

void THallRecvForm::bttnCloseClick() {
    const auto bothOff = [this] {
        if (m_ui->pbVideoBtn->On()) {
            pbVideoBtnClick();
        }
        if (m_ui->pbAudioBtn->On()) {
            pbAudioBtnClick();
        }
    };
    if (RecvParam().slot == -1) {
        if (RecvParam().kind == kRecvKindLive) {
            bothOff();
            hide();
        } else {
            PostWindowMessage(m_roomWindow, WM_ROOM_RECV_CLOSE,
                              static_cast<uintptr_t>(m_holderKey));
        }
        return;
    }
    if (m_zoomStep > 0) {
        SetZoom(0);
    } else {
        bothOff();
    }
}

void THallRecvForm::lblUserNameClick() {
    PostWindowMessage(m_roomWindow, WM_ROOM_RECV_USER_CLICK, static_cast<uintptr_t>(m_holderKey),
                      reinterpret_cast<intptr_t>(this));
}

void THallRecvForm::SetMeterWidth(int width) {
    m_ui->imgVol->resize(std::max(width, 0), m_ui->imgVol->height());
}

void THallRecvForm::SizeVideo(int width, int height) {
    m_ui->pbVideo->resize(width, height);
    resize(width + 4, height + 56);
    LayOut();
}

void THallRecvForm::LayOut() {
    const int w = width();
    const QSize video = m_ui->pbVideo->size();
    m_ui->pnlTop->setGeometry(0, 0, w, kTopHeight);
    m_ui->imgTop->setGeometry(0, 0, w, kTopHeight);
    m_ui->Logo->move(w - 5 - m_ui->Logo->width(), m_ui->Logo->y());
    m_ui->pbVideo->move(2, kTopHeight + 1);
    m_ui->wait->setGeometry(2, kTopHeight + 1 + video.height() / 2 - 10, video.width(), 20);
    m_ui->lblMicTick->move(2 + video.width() - m_ui->lblMicTick->width() - 2, kTopHeight + 3);
    m_ui->pnlButton->setGeometry(0, height() - kButtonHeight, w, kButtonHeight);
    m_ui->imgBotton->setGeometry(0, 0, w, kButtonHeight);
    int right = w - 2;
    for (QToolButton* b : {m_ui->bttnClose, m_ui->bttnZoomOut, m_ui->bttnZoom}) {
        right -= b->width() + 2;
        b->move(right, b->y());
    }
}

void THallRecvForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOut();
    update();
}

void THallRecvForm::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) {
        update();
    }
    QWidget::changeEvent(event);
}

bool THallRecvForm::eventFilter(QObject* watched, QEvent* event) {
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
