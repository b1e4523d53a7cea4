#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace Ui {
class frmRoomInviteMsg;
}

// The notice of an incoming room invitation: accepting enters the room (through the messenger
// main window), refusing only closes; the inviter gets no answer either way. Frees itself when
// closed. User-interface thread.
class TfrmRoomInviteMsg : public QDialog {
    Q_OBJECT

public:
    // `enterRoom` is the main window's PostEnterRoom.
    TfrmRoomInviteMsg(QWidget* owner, uint32_t roomId, uint32_t inviterId, QString nick,
                      std::function<void(uint32_t roomId)> enterRoom);
    ~TfrmRoomInviteMsg() override;

    void FormShow();
    void bttnAcceptClick();
    void bttnRefuesClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::frmRoomInviteMsg> m_ui;
    uint32_t m_roomId;
    uint32_t m_inviterId;
    QString m_nick;
    std::function<void(uint32_t)> m_enterRoom;
};
