#pragma once

#include "platform/uPasswordVault.h"
#include "zephane/uUserRegForm.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>

class IServicePage;
class ITimer;
class ITimerSource;
class QSettings;

namespace Ui {
class frmLogin;
}

// clang-format off
// After a registration hands over its account, the login runs this much later.
constexpr uint32_t kAutoLoginMs = 800;
// Said once, beside the remember box, when the user ticks it on a desktop without a keychain.
inline const QString kNoKeychainNotice = QStringLiteral("本机没有可用的密码保管服务，密码不会被记住。");
// clang-format on

// What the messenger's login loop needs of the login dialog; the loop's tests script a fake.
class ILoginDialog {
public:
    virtual ~ILoginDialog() = default;
    // Before each showing: the registration server the data store holds (IPv4 in network byte
    // order), and the user number it holds, which the user box shows unless
    // "Setting\UserList.ini" has entries (its first entry is shown then).
    virtual void SetRegServer(uint32_t ip, uint16_t port) = 0;
    virtual void SetLastUserID(uint32_t userId) = 0;
    // Shows the dialog, modal to the application, and calls `done` once when it ends: true for a
    // login or a guest login, false when the window was closed. Ignored while it is showing.
    virtual void Open(std::function<void(bool ok)> done) = 0;
    // After a true `done`: the user number (0 for a guest), the password as typed, the hidden
    // login choice, and the registration server of the chosen entry.
    [[nodiscard]] virtual uint32_t UserID() const = 0;
    [[nodiscard]] virtual QString Password() const = 0;
    [[nodiscard]] virtual bool HiddenLogin() const = 0;
    [[nodiscard]] virtual uint32_t RegServerIP() const = 0;
    [[nodiscard]] virtual uint16_t RegServerPort() const = 0;
};

// The remembered logins: "SaveStatus" (the remember box at the last login) and the list of user
// numbers whose password is in the keychain live in the settings; the passwords only in the
// vault. Without a keychain nothing is remembered. User-interface thread; the vault must not
// answer after this object is gone (own it alongside, or answer at once).
class TSavedLogins {
public:
    TSavedLogins(QSettings& settings, IPasswordVault& vault);

    // False when missing or unreadable.
    [[nodiscard]] bool SaveStatus() const;
    [[nodiscard]] QStringList Users() const;
    // Sets "SaveStatus" and keeps the password of the user; the user is listed once the vault
    // has taken it. `done` gets the vault's answer.
    void Remember(const QString& user, const QString& password, IPasswordVault::TDone done);
    // The remembered password; NotFound at once for a user who is not listed.
    void Recall(const QString& user, IPasswordVault::TReadDone done);
    // Asks the vault for nothing in particular: NoKeychain tells that there is none.
    void Probe(IPasswordVault::TDone done);
    // Every remembered password, the list and "SaveStatus" are forgotten.
    void ForgetAll();

private:
    QSettings& m_settings;
    IPasswordVault& m_vault;
};

// What the dialog talks to outside itself; tests replace each.
struct TLoginFormDeps {
    QSettings* settings = nullptr;                  // null: the user's "Oskel" settings
    IPasswordVault* vault = nullptr;                // null: the desktop keychain
    ITimerSource* timers = nullptr;                 // null: Qt timers
    IServicePage* adPage = nullptr;                 // null: the dialog's own wbAD
    std::function<void(const QUrl&)> openExternal;  // null: the desktop browser, or a box
    std::function<void(const QString&)> showNotice; // null: the note beside the remember box
    TUserRegDeps regDeps;                           // for the registration dialogs it opens
};

// The login dialog: user number, password, server choice, remembered logins, guest login and
// the way to the registration dialog. Created once by the login loop and shown for every login
// round. Top-level (own taskbar entry), always on top, empty caption. User-interface thread.
class TfrmLogin : public QDialog, public ILoginDialog {
    Q_OBJECT

public:
    explicit TfrmLogin(TLoginFormDeps deps = {});
    ~TfrmLogin() override;

    void SetRegServer(uint32_t ip, uint16_t port) override;
    void SetLastUserID(uint32_t userId) override;
    void Open(std::function<void(bool ok)> done) override;
    uint32_t UserID() const override { return m_userId; }
    QString Password() const override { return m_password; }
    bool HiddenLogin() const override;
    uint32_t RegServerIP() const override { return m_regServerIp; }
    uint16_t RegServerPort() const override { return m_regServerPort; }

    void bttnLoginClick();
    void bttnGuestClick();
    void bttnRegClick();
    void bttnClearLogClick();
    void cbUserIDChange();
    void tmrLoginTimer();
    void SaveServerChoice();
    void SaveLogin();
    // The registration dialog's account callback: fills the fields and logs in 800 ms later.
    void SetAccount(const QString& userNumber, const QString& password);

    // The registration dialog while it is open, else null.
    [[nodiscard]] TUserRegForm* RegForm() const { return m_regForm; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LoadPictures();
    // Asks the vault whether there is a keychain at all, and says so beside the box when not.
    void ProbeKeychain();
    void OnEnter();

    std::unique_ptr<Ui::frmLogin> m_ui;
    TLoginFormDeps m_deps;
    std::unique_ptr<QSettings> m_ownSettings;
    std::unique_ptr<ITimerSource> m_ownTimers;
    std::unique_ptr<TSavedLogins> m_saved;
    IServicePage* m_adPage;
    std::unique_ptr<ITimer> m_tmrLogin;
    QPointer<TUserRegForm> m_regForm;
    std::function<void(bool)> m_done;

    uint32_t m_userId = 0;
    QString m_password;
    uint32_t m_regServerIp = 0;
    uint16_t m_regServerPort = 0;
    uint64_t m_recallSerial = 0; // a remembered password arriving late fills only the same round
    bool m_noticeShown = false;
};
