#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>

class TClient;

namespace Ui {
class frmRoomInvite;
}

// Inviting online friends into the room the user is in: a list of the cached users who are
// online and not blocked; each can be invited once per showing. Top-level, frees itself when
// closed. User-interface thread.
class TfrmRoomInvite : public QDialog {
    Q_OBJECT

public:
    TfrmRoomInvite(TClient& client, uint32_t roomId);
    ~TfrmRoomInvite() override;

    [[nodiscard]] uint32_t RoomId() const { return m_roomId; }
    void SetRoomId(uint32_t roomId) { m_roomId = roomId; }

    // Fills the list (also on every showing).
    void FormShow();
    void bttnInviteClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::frmRoomInvite> m_ui;
    TClient& m_client;
    uint32_t m_roomId;
};
