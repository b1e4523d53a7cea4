/*
 * A floating receive panel for the room's live mic. It builds its widgets from the generated form,
 * loads skin pictures with colour fallbacks, binds the widgets to TRecvPanel, and lays them out by
 * hand from the panel width and the video box size. SetUser takes a new holder and opens or drops
 * it; the audio and video toggles connect the receiver on first use and disconnect it once both
 * are off. SetZoom moves the panel between the host window, docked at its slot (step 0), and the
 * room window, floating (steps 1–3). OnVideoFrame resizes the video box the first time a frame
 * arrives after a step change.
 */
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

// Docked size: 322 = 320 video + 2 px each side; 297 = 29 top bar + 1 + 240 video + 27 button bar.
constexpr int kClientWidth = 322;
constexpr int kClientHeight = 297;
constexpr int kVideoWidth = 320;
constexpr int kVideoHeight = 240;
constexpr int kTopHeight = 29;
constexpr int kButtonHeight = 27;
// Floating: the panel's left and, per slot, its top.
constexpr int kFloatLeft = 186;
// A floating slot's top is slot × 186 + 20; slot 2 gives 392.
constexpr int kFloatSlotPitch = 186;
constexpr int kFloatSlotTop = 20;

} // namespace

THallRecvForm::THallRecvForm(QWidget* parent, const TMediaPanelEnv& env)
    : TRecvPanel(parent, env, "live mic panel")
    , m_ui(std::make_unique<Ui::THallRecvForm>()) {
    // The form must exist before the pictures, binding and layout that use its widgets.
    m_ui->setupUi(this);
    LoadPictures();
    Bind({m_ui->lblUserName, m_ui->lblGroup, m_ui->wait, m_ui->lblMicTick, m_ui->imgVol,
          m_ui->imgVolBg, m_ui->imgTop, m_ui->imgBotton, m_ui->pbVideo, m_ui->pbAudioBtn,
          m_ui->pbVideoBtn, m_ui->bttnZoom, m_ui->bttnZoomOut, m_ui->bttnClose});
    LayOut();
}

THallRecvForm::~THallRecvForm() = default;

void THallRecvForm::LoadPictures() {
    LoadVideoSkinPicture(m_ui->imgTop, "AV_RecTop.bmp");
    LoadVideoSkinPicture(m_ui->imgBotton, "AV_RecBottom.bmp");
    // A flat colour stands in when a meter picture cannot be loaded.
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

void THallRecvForm::SetUser(int64_t holderKey, const QString& name, uint32_t micTimeMs, int level) {
    // TakeHolder refuses the current holder again, which leaves everything as it is.
    if (!TakeHolder(holderKey, name, micTimeMs)) {
        return;
    }
    if (!name.isEmpty()) {
        m_ui->lblGroup->setText(QStringLiteral("等级:"));
        m_ui->imgUserGroup->setPixmap(QPixmap::fromImage(LevelPicture(level)));
        Open();
    } else {
        DropHolder();
        m_ui->imgHead->hide();
    }
    // The close button is hidden for kinds 0 and 1 and shown for all others.
    m_ui->bttnClose->setVisible(RecvParam().kind != 0 && RecvParam().kind != 1);
}

void THallRecvForm::Open() {
    TRecvPanel::Open();
    m_ui->lblGroup->setText(QStringLiteral("等级:"));
}

void THallRecvForm::OnVideoFrame(const uint8_t* frame, uint32_t size,
                                 const TBitmapInfoHeader& header) {
    if (m_name.isEmpty()) {
        return;
    }
    // Resizing happens only when the step changed since the last sizing; the −2 start forces it on
    // the first frame.
    if (m_zoomStep != m_sizedStep) {
        if (m_zoomStep >= 2) {
            // Steps 2 and 3 scale the frame's own size, so a 160×120 frame at step 3 gives a
            // 480×360 box. The height is taken as an absolute value because a bitmap header stores
            // top-down images with a negative height.
            SizeVideo(m_zoomStep * header.biWidth, m_zoomStep * std::abs(header.biHeight));
        } else {
            // Steps 0 and 1 use the fixed 320×240 box.
            SizeVideo(kVideoWidth, kVideoHeight);
        }
        m_sizedStep = m_zoomStep;
    }
    ShowFrame(frame, size, header);
}

void THallRecvForm::TimerUpdateTimer() {
    UpdateMeterAndCountdown();
}

void THallRecvForm::pbVideoBtnClick() {
    if (!VideoOn()) {
        // The receiver is connected only when it is not already connected, since audio may have
        // connected it.
        if (!m_core.Connected()) {
            ConnectReceiver();
        }
        // Tag 0 marks the toggle as on and 1 as off.
        m_ui->pbVideoBtn->SetTag(0);
        m_core.SetPlayVideo(true);
        return;
    }
    m_ui->pbVideoBtn->SetTag(1);
    m_core.SetPlayVideo(false);
    // The receiver stays connected while audio still plays.
    if (!AudioOn()) {
        DisconnectReceiver();
    }
}

void THallRecvForm::pbAudioBtnClick() {
    if (!AudioOn()) {
        if (!m_core.Connected()) {
            ConnectReceiver();
        }
        // The player is activated before audio is enabled on the core, and deactivated below only
        // after it is disabled.
        if (TAPlayback* audio = m_core.AudioPlayer(); audio != nullptr && !audio->Active()) {
            audio->SetActive(true);
        }
        m_ui->pbAudioBtn->SetTag(0);
        m_core.SetPlayAudio(true);
        return;
    }
    m_core.SetPlayAudio(false);
    m_ui->pbAudioBtn->SetTag(1);
    if (TAPlayback* audio = m_core.AudioPlayer()) {
        audio->SetActive(false);
    }
    if (!VideoOn()) {
        DisconnectReceiver();
    }
}

void THallRecvForm::SetZoom(int step) {
    if (step == m_zoomStep) {
        return;
    }
    // A slotless panel has no docked place, so a request to dock becomes step 1.
    if (step == 0 && RecvParam().slot == -1) {
        step = 1;
    }
    if (step == 0) {
        Reparent(m_hostWindow);
        m_ui->pbVideo->resize(kVideoWidth, kVideoHeight);
        resize(kClientWidth, kClientHeight);
        // Docked panels stack by slot, each one client height below the previous.
        move(0, kClientHeight * RecvParam().slot);
        m_sizedStep = -2; // sized again at the next frame
    } else if (step >= 1 && step <= 3) {
        // x() == 0 marks the docked position; a panel already floating keeps its place when the
        // step changes among 1–3.
        if (x() == 0) {
            // A slot below the first floats beside its place; the slotless live panel keeps its
            // top.
            move(kFloatLeft,
                 RecvParam().slot > 0 ? RecvParam().slot * kFloatSlotPitch + kFloatSlotTop : y());
        }
        Reparent(m_roomWindow);
    } else {
        // Steps outside 0–3 are ignored and m_zoomStep keeps its value.
        return;
    }
    LayOut();
    update();
    m_zoomStep = step;
}

void THallRecvForm::bttnCloseClick() {
    // Each toggle handler turns its stream off, which also disconnects once both are off.
    const auto bothOff = [this] {
        if (VideoOn()) {
            pbVideoBtnClick();
        }
        if (AudioOn()) {
            pbAudioBtnClick();
        }
    };
    // A slotless live panel stops both streams and only hides; other slotless kinds post a close.
    if (RecvParam().slot == -1) {
        if (RecvParam().kind == kRecvKindLive) {
            bothOff();
            hide();
        } else {
            PostClose();
        }
        return;
    }
    // A slotted panel first docks back from floating; once docked, close stops its streams.
    if (m_zoomStep > 0) {
        SetZoom(0);
    } else {
        bothOff();
    }
}

void THallRecvForm::SizeVideo(int width, int height) {
    m_ui->pbVideo->resize(width, height);
    // The panel is 4 px wider and 56 px taller than the video box.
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
    // The wait label is a 20 px strip centred vertically over the video box.
    m_ui->wait->setGeometry(2, kTopHeight + 1 + video.height() / 2 - 10, video.width(), 20);
    m_ui->lblMicTick->move(2 + video.width() - m_ui->lblMicTick->width() - 2, kTopHeight + 3);
    m_ui->pnlButton->setGeometry(0, height() - kButtonHeight, w, kButtonHeight);
    m_ui->imgBotton->setGeometry(0, 0, w, kButtonHeight);
    // Close, zoom-out and zoom are right-aligned from right to left, with 2 px gaps.
    int right = w - 2;
    for (QToolButton* b : {m_ui->bttnClose, m_ui->bttnZoomOut, m_ui->bttnZoom}) {
        right -= b->width() + 2;
        b->move(right, b->y());
    }
}

void THallRecvForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The hand-made layout runs on every resize, including one from SizeVideo, which also calls
    // LayOut itself.
    LayOut();
    update();
}
