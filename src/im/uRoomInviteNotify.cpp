/*
 * Shows one incoming room invitation as a top-level dialog and hands the room number to the
 * callback on accept. The constructor stores everything, and FormShow writes the text on each
 * show. Both buttons end in close, which frees the dialog.
 */
#include "im/uRoomInviteNotify.h"

#include "ui_uRoomInviteNotify.h"

#include <QApplication>

TfrmRoomInviteMsg::TfrmRoomInviteMsg(QWidget* owner, uint32_t roomId, uint32_t inviterId,
                                     QString nick, std::function<void(uint32_t)> enterRoom)
    : QDialog(nullptr)
    , m_ui(std::make_unique<Ui::frmRoomInviteMsg>())
    , m_roomId(roomId)
    , m_inviterId(inviterId)
    , m_nick(std::move(nick))
    , m_enterRoom(std::move(enterRoom)) {
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    // Owned by the main window, which closes every open notice when it cleans up; shown on
    // the desktop with a taskbar entry of its own.
    if (owner != nullptr) {
        // Closing with the owner keeps the notice from outliving the window whose callback it may
        // call.
        connect(owner, &QObject::destroyed, this, &QWidget::close);
    }
    // Plain text, so a nick is not read as markup.
    m_ui->lblInfo->setTextFormat(Qt::PlainText);
    connect(m_ui->bttnAccept, &QPushButton::clicked, this, [this] { bttnAcceptClick(); });
    connect(m_ui->bttnRefues, &QPushButton::clicked, this, [this] { bttnRefuesClick(); });
}

TfrmRoomInviteMsg::~TfrmRoomInviteMsg() = default;

void TfrmRoomInviteMsg::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
    QApplication::alert(this);
}

void TfrmRoomInviteMsg::FormShow() {
    m_ui->lblInfo->setText(m_nick + "(" + QString::number(m_inviterId) + ")邀请您进入 " +
                           QString::number(static_cast<int32_t>(m_roomId)) +
                           " 号房间\n\n您可以选择“接受”自动进入房间，或者“拒绝”该邀请。");
}

void TfrmRoomInviteMsg::bttnAcceptClick() {
    if (m_enterRoom) {
        m_enterRoom(m_roomId);
    }
    close();
}

void TfrmRoomInviteMsg::bttnRefuesClick() {
    close();
}
