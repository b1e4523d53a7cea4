#pragma once

#include "im/uBaseClientForm.h"

#include <QString>

#include <cstdint>
#include <memory>

class QAction;

namespace Ui {
class AddFrienValidateForm;
}

// Answering a friend request: accept or refuse with a reply, look at the requester's
// information, or ask him in turn. Frees itself when closed. User-interface thread.
class TAddFrienValidateForm : public TBaseProcessorForm {
    Q_OBJECT

public:
    TAddFrienValidateForm(QWidget* owner, TClient* client, uint32_t requesterId, QString nick,
                          QString message);
    ~TAddFrienValidateForm() override;

    void FormShow();
    void acAcceptExecute();
    void acRefuseExecute();
    void acAddFriendExecute();
    void lblViewInfoClick();

    QAction* acAddFriend() const { return m_acAddFriend; }
    QAction* acAccept() const { return m_acAccept; }
    QAction* acRefuse() const { return m_acRefuse; }
    QAction* acClose() const { return m_acClose; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Answer(bool accepted);

    std::unique_ptr<Ui::AddFrienValidateForm> m_ui;
    uint32_t m_requesterId;
    QString m_nick;
    QString m_message;
    QAction* m_acAddFriend;
    QAction* m_acAccept;
    QAction* m_acRefuse;
    QAction* m_acClose;
    bool m_answered = false;
};
