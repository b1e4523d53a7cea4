#pragma once

#include "im/uBaseClientForm.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace Ui {
class AddFriendForm;
}

// At most this many characters of the message to the user asked.
constexpr int kAddFriendMessageMax = 100;

// Sending a friend request with a message. Enter sends it once. Frees itself when closed.
// User-interface thread.
class TAddFriendForm : public TBaseProcessorForm {
    Q_OBJECT

public:
    TAddFriendForm(QWidget* owner, TClient* client, uint32_t userId, QString nick);
    ~TAddFriendForm() override;

    uint32_t UserId() const { return m_userId; }
    // Set by an opener that knows his face (the search window); 0 otherwise.
    void SetFaceIndex(int faceIndex) { m_faceIndex = faceIndex; }

    void FormShow();
    void bttAcceptClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CutMessage();

    std::unique_ptr<Ui::AddFriendForm> m_ui;
    uint32_t m_userId;
    int m_faceIndex = 0;
    QString m_nick;
    bool m_sent = false;
};

// An add-friend window owned by `owner` with the client; its caller shows it.
TAddFriendForm* CreateAddFriendForm(QWidget* owner, TClient* client, uint32_t userId,
                                    const QString& nick);
