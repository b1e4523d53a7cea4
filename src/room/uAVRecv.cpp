/*
 * Shows one received audio and video stream in a framed mic window that docks in a slot or floats,
 * zoomed, over the room window. SetUser takes or drops the holder and shows the gift and popup
 * buttons to match. OnVideoFrame either hands pictures to a preview hook or sizes the window and
 * draws them. Each timer tick counts idle time and reports the meter. The toggles push audio and
 * video choices to the core, and LayOut places the frame pieces whenever the size changes.
 */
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
// The frame's overhead is 2 x 44, so a 176x144 picture makes a 178x188 client.
constexpr int kFrameHeight = kTopHeight + kBottomHeight;
// Docked: the left edge and the gap between slots in pnlAV.
constexpr int kDockLeft = 5;
constexpr int kDockGap = 4;
// Floating: the left edge and, per slot, the top in the room window.
constexpr int kFloatLeft = 184;
// A floating slot n has its top at n * 176 + 52; slot 2 gives 404.
constexpr int kFloatSlotPitch = 176;
constexpr int kFloatSlotTop = 52;

} // namespace

TRecvForm::TRecvForm(QWidget* parent, const TMediaPanelEnv& env, const IPanelUsers* users)
    : TRecvPanel(parent, env, "mic window")
    , m_ui(std::make_unique<Ui::TRecvForm>())
    , m_users(users) {
    m_ui->setupUi(this);
    LoadVideoFramePictures(FrameControls());
    m_ui->pbVideo->SetBackground(VideoSkinPicture("AV_RecBack.bmp"));
    Bind({m_ui->lblUserName, m_ui->lblGroup, m_ui->lblWait, m_ui->lblMicTick, m_ui->imgVol,
          m_ui->imgVolBg, m_ui->imgTop, m_ui->imgBottom, m_ui->pbVideo, m_ui->pbAudioBtn,
          m_ui->pbVideoBtn, m_ui->bttnZoom, m_ui->bttnZoomOut, m_ui->bttnClose});
    connect(m_ui->btnGift, &QToolButton::clicked, this, &TRecvForm::btnGiftClick);
    connect(m_ui->btnPopu, &QToolButton::clicked, this, &TRecvForm::btnPopuClick);
    // Hidden until SetUser finds a holder; the level picture shows only when the user list knows
    // them.
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_ui->btnGift, m_ui->btnPopu, m_ui->imgUserGroup}) {
        w->hide();
    }
    m_ui->btnGift->setEnabled(false);
    m_ui->btnPopu->setEnabled(false);
    // A slot nobody has held yet shows no level caption.
    m_ui->lblGroup->clear();
    LayOut();
}

TRecvForm::~TRecvForm() = default;

void TRecvForm::SetPreview(QImage* bitmap, std::function<void(TRecvForm&)> onFrame) {
    m_preview = bitmap;
    m_onPreviewFrame = std::move(onFrame);
}

void TRecvForm::SetUser(int64_t userId, const QString& name, uint32_t micTimeMs) {
    // When TakeHolder declines, the form is left exactly as it was.
    if (!TakeHolder(userId, name, micTimeMs)) {
        return;
    }
    // An empty name means the slot was given up.
    const bool holder = !name.isEmpty();
    m_ui->btnGift->setEnabled(holder);
    m_ui->btnPopu->setEnabled(holder);
    m_ui->btnGift->setVisible(holder);
    m_ui->btnPopu->setVisible(holder);
    if (holder) {
        Open();
        // After Open, whose Close clears the label.
        m_ui->lblGroup->setText(QStringLiteral("等级:"));
        // A negative id or no user list skips the lookup, so no level picture shows.
        const std::optional<TPanelUser> user =
            m_users != nullptr && userId >= 0 ? m_users->FindUser(static_cast<uint32_t>(userId))
                                              : std::nullopt;
        if (user) {
            m_ui->imgUserGroup->setPixmap(QPixmap::fromImage(LevelPicture(user->level)));
        }
        m_ui->imgUserGroup->setVisible(user.has_value());
    } else {
        DropHolder();
        m_ui->imgUserGroup->hide();
    }
    // The close button is hidden for kinds 0 and 1 and shown for any other.
    m_ui->bttnClose->setVisible(RecvParam().kind != 0 && RecvParam().kind != 1);
}

void TRecvForm::AddMicTime(int32_t ms) {
    m_micTimeMs += static_cast<uint32_t>(ms);
    m_ui->lblMicTick->setVisible(m_micTimeMs != 0);
}

void TRecvForm::Open() {
    TRecvPanel::Open();
    m_ticks = 0;
}

void TRecvForm::SendMediaChoice() {
    try {
        m_core.DisableAVTrans(AudioOn(), VideoOn());
    } catch (const std::exception& e) {
        LogTransportError("mic window", e);
    }
}

void TRecvForm::OnVideoFrame(const uint8_t* frame, uint32_t size, const TBitmapInfoHeader& header) {
    // With a preview hook set, frames go only to the preview image and the form draws nothing
    // itself.
    if (m_preview != nullptr && m_onPreviewFrame) {
        const QImage picture = DibToImage(frame, size, header);
        if (!picture.isNull()) {
            *m_preview = picture;
            m_onPreviewFrame(*this);
        }
        return;
    }
    // Without a holder, frames are dropped.
    if (m_name.isEmpty()) {
        return;
    }
    // Zoomed, the video takes the frame's size times the step; biHeight is negative for top-down
    // bitmaps, hence abs. A 320x-240 frame at step 2 gives a 640x480 video in a 642x524 client.
    if (m_zoomStep >= 1) {
        SizeVideo(m_zoomStep * header.biWidth, m_zoomStep * std::abs(header.biHeight));
    } else {
        SizeVideo(kVideoWidth, kVideoHeight);
    }
    // Only a frame actually drawn resets the idle count.
    if (ShowFrame(frame, size, header)) {
        m_ticks = 0;
    }
}

void TRecvForm::TimerUpdateTimer() {
    // The count restarts after going idle, so while no frame comes the idle state is set again
    // every kIdleTicks ticks.
    if (++m_ticks >= kIdleTicks) {
        // No picture for 15 s: the background until the next frame.
        m_ui->lblWait->hide();
        m_ticks = 0;
        m_idle = true;
        m_ui->pbVideo->SetIdle(true);
    }
    const int meter = UpdateMeterAndCountdown();
    if (OnLevel) {
        OnLevel(*this, meter, m_ui->lblMicTick->text());
    }
}

void TRecvForm::pbVideoBtnClick() {
    // The tag follows the new state, then the core's playback, then SendMediaChoice reports both
    // choices.
    m_ui->pbVideoBtn->SetTag(VideoOn() ? 1 : 0);
    m_core.SetPlayVideo(VideoOn());
    SendMediaChoice();
}

void TRecvForm::pbAudioBtnClick() {
    // Turning audio on while disconnected reconnects first.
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
    // A form in slot -1 has no dock, so unzooming means step 1; when already there, nothing
    // changes.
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
        // Docked slot n has its top at n * (kClientHeight + 4) + 4.
        move(kDockLeft, slot * (kClientHeight + kDockGap) + kDockGap);
    } else if (step >= 1 && step <= 3) {
        // Only a form still at the docked left edge is moved; one already floating keeps its
        // place, and slot 0 keeps its top.
        if (x() == kDockLeft) {
            move(kFloatLeft, slot != 0 ? slot * kFloatSlotPitch + kFloatSlotTop : y());
        }
        SizeVideo(step * kVideoWidth, step * kVideoHeight);
        Reparent(m_roomWindow);
    } else {
        // Steps outside 0 to 3 are ignored and the zoom step stays.
        return;
    }
    LayOut();
    update();
    m_zoomStep = step;
}

void TRecvForm::bttnCloseClick() {
    // A form in slot -1 is only hidden for the live kind; any other kind posts a close.
    if (RecvParam().slot == -1) {
        if (RecvParam().kind == kRecvKindLive) {
            hide();
        } else {
            PostClose();
        }
        return;
    }
    // A zoomed form first goes back to its dock; a later click switches its media off.
    if (m_zoomStep > 0) {
        SetZoom(0);
        return;
    }
    // Each toggle flips the state, so only the media now on are switched off.
    if (VideoOn()) {
        pbVideoBtnClick();
    }
    if (AudioOn()) {
        pbAudioBtnClick();
    }
}

void TRecvForm::btnGiftClick() {
    // A holder id of zero or below sends nothing.
    if (OnGift && m_holder > 0) {
        OnGift(static_cast<uint32_t>(m_holder), QCursor::pos());
    }
}

void TRecvForm::btnPopuClick() {
    if (OnPopup && m_holder > 0) {
        OnPopup(static_cast<uint32_t>(m_holder), QCursor::pos());
    }
}

void TRecvForm::SizeVideo(int width, int height) {
    m_ui->pbVideo->resize(width, height);
    resize(width + kFrameWidth, height + kFrameHeight);
}

TVideoFrameControls TRecvForm::FrameControls() const {
    return {m_ui->ImageTopLeft, m_ui->ImageBottomLeft, m_ui->ImageTopRight, m_ui->ImageBottomRight,
            m_ui->imgTop,       m_ui->imgBottom,       m_ui->bttnZoom,      m_ui->bttnZoomOut,
            m_ui->bttnClose,    m_ui->imgVol};
}

void TRecvForm::LayOut() {
    LayOutVideoFrame(FrameControls(), m_ui->pnlTop, m_ui->pnlCenter, m_ui->pnlBottom, size());
    const int w = width();
    const int centre = m_ui->pnlCenter->height();
    m_ui->imgBack->setGeometry(0, 0, w, centre);
    m_ui->Image2->setGeometry(w - 1, 0, 1, centre);
    m_ui->Image1->setGeometry(0, 0, 1, centre);
    m_ui->pbVideo->move(1, 0);
    // The 20-pixel wait caption is centred vertically, inset one pixel each side.
    m_ui->lblWait->setGeometry(1, centre / 2 - 10, w - kFrameWidth, 20);
    m_ui->lblMicTick->move(w - m_ui->lblMicTick->width() - 4, m_ui->lblMicTick->y());
    // Buttons are packed right to left from 4 pixels inside the edge: popup rightmost, gift to its
    // left.
    int right = w - 4;
    for (QToolButton* b : {m_ui->btnPopu, m_ui->btnGift}) {
        right -= b->width();
        b->move(right, b->y());
    }
}

void TRecvForm::resizeEvent(QResizeEvent* event) {
    // Every resize, including those made by SizeVideo, lays the frame out again.
    QWidget::resizeEvent(event);
    LayOut();
    update();
}

void TRecvForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing restarts the idle count, so a freshly shown form gets the full wait before going
    // idle.
    m_ticks = 0;
}
