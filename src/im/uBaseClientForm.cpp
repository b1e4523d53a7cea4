/*
 * Base dialogs of the messenger, tied to the client. Binding registers a window with the client's
 * form manager, and destruction clears the window's data on the client, unless DetachClient has
 * already unbound it. ShowForm shows a window either modelessly or modally, and CloseAndFree
 * closes a window and defers its deletion.
 */
#include "im/uBaseClientForm.h"

#include "im/uClient.h"

#include <QPointer>

TBaseClientForm::TBaseClientForm(QWidget* owner, TClient* client)
    : QDialog(owner) {
    SetClient(client);
}

TBaseClientForm::~TBaseClientForm() {
    if (m_client != nullptr) {
        m_client->ClearChatFormData(this);
    }
}

// A null client, or the same client again, is ignored, so a window is never registered twice.
void TBaseClientForm::SetClient(TClient* client) {
    if (client == nullptr || m_client == client) {
        return;
    }
    m_client = client;
    m_client->FormMng().AddForm(this);
}

// A non-modal request, or a request while exec is already running, only brings the window to the
// front.
void TBaseClientForm::ShowForm(bool modal) {
    if (!modal || m_modal) {
        show();
        raise();
        activateWindow();
        return;
    }
    m_modal = true;
    QPointer<TBaseClientForm> self(this);
    // exec runs a nested event loop. The QPointer becomes null if the window is deleted inside it.
    exec();
    // The window may have been let go while it ran.
    if (self != nullptr) {
        m_modal = false;
    }
}

// Closing and then hiding makes sure the window disappears even if the close is refused.
void TBaseClientForm::CloseAndFree() {
    close();
    hide();
    // Later, not now: the window may be on the call stack (a modal showing, its own slot).
    deleteLater();
}

TMainClientForm::TMainClientForm(QWidget* owner)
    : TBaseProcessorForm(owner, nullptr) {
}

TNormalChatForm::TNormalChatForm(QWidget* owner, uint16_t mode, uint32_t peerId, TClient* client)
    : TBaseProcessorForm(owner, client)
    , m_peerId(peerId)
    , m_mode(mode) {
}

TBaseUserInfoForm::TBaseUserInfoForm(QWidget* owner, uint32_t userId, TClient* client)
    : TBaseProcessorForm(owner, client)
    , m_userId(userId) {
}

TBaseChatHistoryForm::TBaseChatHistoryForm(QWidget* owner, uint32_t userId, TClient* client)
    : TBaseClientForm(owner, client)
    , m_userId(userId) {
}
