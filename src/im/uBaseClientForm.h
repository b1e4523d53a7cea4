#pragma once

#include "im/uChatFormMng.h"

#include <QDialog>

#include <cstdint>

class TClient;

// The messenger's base windows. Each is bound to the one connection: it registers with its
// window registry when it is made with a client, and leaves it (dropping the file tasks it
// follows) when it is freed. User-interface thread.

// No notifications (the chat history window).
class TBaseClientForm : public QDialog, public IClientForm {
    Q_OBJECT

public:
    // `owner` null: a top-level window with its own taskbar entry. `client` null: unbound (the
    // main window binds itself later with SetClient).
    TBaseClientForm(QWidget* owner, TClient* client);
    ~TBaseClientForm() override;

    [[nodiscard]] TClient* Client() const { return m_client; }

    TFormKind FormKind() const override { return TFormKind::Plain; }
    // Modal showings do not nest: a second one while the first runs only raises the window.
    void ShowForm(bool modal) override;
    void DetachClient() override { m_client = nullptr; }
    void CloseAndFree() override;

protected:
    // Binds an unbound window to the connection and registers it.
    void SetClient(TClient* client);

private:
    TClient* m_client = nullptr;
    bool m_modal = false;
};

// Every notification, all empty: a window overrides what concerns it.
class TBaseProcessorForm : public TBaseClientForm, public IProcessorForm {
    Q_OBJECT

public:
    using TBaseClientForm::TBaseClientForm;

    TFormKind FormKind() const override { return TFormKind::Processor; }
    IProcessorForm* Processor() override { return this; }
};

// The messenger main window, which the registry never closes. Made without a client; it binds
// itself when it has made the client.
class TMainClientForm : public TBaseProcessorForm {
    Q_OBJECT

public:
    explicit TMainClientForm(QWidget* owner = nullptr);

    TFormKind FormKind() const override { return TFormKind::Main; }

protected:
    using TBaseClientForm::SetClient;
};

// A one-to-one chat window: its peer and mode are set before the subclass's constructor runs.
class TNormalChatForm : public TBaseProcessorForm {
    Q_OBJECT

public:
    TNormalChatForm(QWidget* owner, uint16_t mode, uint32_t peerId, TClient* client);

    TFormKind FormKind() const override { return TFormKind::NormalChat; }
    uint32_t PeerId() const override { return m_peerId; }
    [[nodiscard]] uint16_t Mode() const { return m_mode; }

private:
    uint32_t m_peerId;
    uint16_t m_mode;
};

// A window that shows one user's information.
class TBaseUserInfoForm : public TBaseProcessorForm {
    Q_OBJECT

public:
    TBaseUserInfoForm(QWidget* owner, uint32_t userId, TClient* client);

    uint32_t PeerId() const override { return m_userId; }
    [[nodiscard]] uint32_t UserId() const { return m_userId; }
    // Fills the window from the data store; the caller holds the data store's lock.
    void LoadUserInfo() override = 0;

private:
    uint32_t m_userId;
};

// The chat history window of one peer; it receives no notifications.
class TBaseChatHistoryForm : public TBaseClientForm {
    Q_OBJECT

public:
    TBaseChatHistoryForm(QWidget* owner, uint32_t userId, TClient* client);

    uint32_t PeerId() const override { return m_userId; }
    [[nodiscard]] uint32_t UserId() const { return m_userId; }

private:
    uint32_t m_userId;
};
