/*
 * Builds the one-to-one video window from a hidden receive form of its own and the room's send
 * panel. The receive form previews each peer frame into m_peerFrame and reports levels, which this
 * window draws into its own picture box, meter and countdown label. The send panel lends its
 * camera source, preview image and level callback for the window's lifetime and gets them back in
 * the destructor. The two sliders mirror the room's sliders both ways.
 */
#include "room/uOneVideoForm.h"

#include "av/uAVSend.h"
#include "room/uAVRecv.h"
#include "ui_uOneVideoForm.h"

#include <QCloseEvent>
#include <QSlider>

#include <algorithm>

namespace {

// Follows `room` and moves it: setting an equal value emits nothing, so the pair settles.
void Mirror(QSlider* own, QSlider* room, QObject* context) {
    // Without a room slider, the own slider keeps the range and value the form gave it.
    if (room == nullptr) {
        return;
    }
    own->setRange(room->minimum(), room->maximum());
    own->setValue(room->value());
    QObject::connect(room, &QSlider::valueChanged, context, [own](int v) { own->setValue(v); });
    // The two connections form a loop. It ends because the second setValue sees an equal value and
    // emits nothing.
    QObject::connect(own, &QSlider::valueChanged, context, [room](int v) { room->setValue(v); });
}

// A panel's meter width (of `fullWidth`) on a bar of its own.
void ShowMeter(QLabel* bar, const QLabel* background, int width, int fullWidth) {
    // The meter is scaled to this background's width. For example, meter 50 of a full width of 100
    // on a 200-pixel background gives 100 pixels. The clamp keeps the bar between zero and the
    // background's width.
    const int scaled = fullWidth > 0 ? width * background->width() / fullWidth : 0;
    bar->resize(std::clamp(scaled, 0, background->width()), bar->height());
}

} // namespace

TOneVideoForm::TOneVideoForm(QWidget* parent, const TMediaPanelEnv& env, const IPanelUsers& users,
                             TSendForm& send, QSlider* roomSpeaker, QSlider* roomMic)
    : QWidget(parent, Qt::Window)
    , m_ui(std::make_unique<Ui::TOneVideoForm>())
    , m_send(send)
    , m_users(users)
    , m_recv(std::make_unique<TRecvForm>(nullptr, env, &users)) {
    m_ui->setupUi(this);
    // The window keeps the size the form gives it.
    setFixedSize(size());
    m_ui->imgPeerVolBg->setStyleSheet(QStringLiteral("background-color: #505050;"));
    m_ui->imgOwnVolBg->setStyleSheet(QStringLiteral("background-color: #505050;"));
    m_ui->imgPeerVol->setStyleSheet(QStringLiteral("background-color: #3caa5a;"));
    m_ui->imgOwnVol->setStyleSheet(QStringLiteral("background-color: #3caa5a;"));
    // Both meters start empty until the first level arrives.
    m_ui->imgPeerVol->resize(0, m_ui->imgPeerVol->height());
    m_ui->imgOwnVol->resize(0, m_ui->imgOwnVol->height());
    m_ui->pbPeerVideo->SetBackground(VideoSkinPicture("AV_RecBack.bmp"));
    Mirror(m_ui->tbSpeaker, roomSpeaker, this);
    Mirror(m_ui->tbMic, roomMic, this);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &QWidget::close);

    // The peer: the receive window stays hidden; its frames and levels come here.
    m_recv->SetPreview(&m_peerFrame, [this](TRecvForm&) {
        // Each frame is stretched to the box without keeping its aspect ratio, and the box stops
        // being idle.
        m_ui->pbPeerVideo->SetFrame(m_peerFrame.scaled(
            m_ui->pbPeerVideo->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        m_ui->pbPeerVideo->SetIdle(false);
    });
    m_recv->OnLevel = [this](TRecvForm& sender, int meter, const QString& tick) {
        ShowMeter(m_ui->imgPeerVol, m_ui->imgPeerVolBg, meter, sender.MeterFullWidth());
        m_ui->lblMicTick->setText(tick);
    };
    // The own side: the camera and the meter of the send panel.
    m_send.LendSource(m_ui->pnlOwnVideo);
    m_send.SetPreviewBitmap(&m_ownPreview);
    m_send.SetOnLevel([this](TSendForm& sender, int meter, const QString&) {
        ShowMeter(m_ui->imgOwnVol, m_ui->imgOwnVolBg, meter, sender.MeterFullWidth());
    });
}

TOneVideoForm::~TOneVideoForm() {
    // The callback and preview pointer refer to this window's members, so they are cleared before
    // the source goes back.
    m_send.SetOnLevel({});
    m_send.SetPreviewBitmap(nullptr);
    m_send.ReturnSource();
}

void TOneVideoForm::Open(const TRecvParam& param, uint8_t connectFlag, uint32_t peer,
                         const QString& nick) {
    // Writes straight into the receive form's parameter and flag through the references it
    // returns.
    m_recv->RecvParam() = param;
    m_recv->ConnectFlag() = connectFlag;
    m_recv->SetUser(peer, nick, 0);
    m_ui->lblPeerName->setText(nick);
    // The countdown label shows only when the receive form reports a mic time.
    m_ui->lblMicTick->setVisible(m_recv->MicTime() != 0);
    // A peer not found in the users list leaves the head and level pictures as they were.
    if (const std::optional<TPanelUser> user = m_users.FindUser(peer)) {
        m_ui->imgPeerHead->setPixmap(QPixmap::fromImage(HeadPicture(*user, m_users)));
        m_ui->imgPeerGroup->setPixmap(QPixmap::fromImage(LevelPicture(user->level)));
    }
    show();
    raise();
    activateWindow();
}

void TOneVideoForm::SetMute(bool on) {
    m_recv->SetMute(on);
}

void TOneVideoForm::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // OnClosed runs after the base handling of every close, including one from the close button.
    if (OnClosed) {
        OnClosed();
    }
}
