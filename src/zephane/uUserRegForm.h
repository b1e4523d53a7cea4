#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>

class IServicePage;
class ITimer;
class ITimerSource;
class TIOCPClient;

namespace Ui {
class UserRegForm;
}

// clang-format off
// How long an application waits for the connection, and then for the answer.
constexpr uint32_t kRegWaitMs = 10000;
// How long closing waits for the page shown to be read; then it closes without an account.
constexpr uint32_t kPageReadMs = 3000;
// clang-format on

// What the registration dialog reads from the native panel.
struct TRegInput {
    QString nickName;
    QString password;
    QString repeatedPassword;
    QString email;
};
// Every message that applies, in order, each ending in a line break; empty when the input is
// fine.
QString CheckRegInput(const TRegInput& input);

// The new account on the registration page: the texts between "<span id="UserID">" and the next
// "</span>", and between "<span id="pwd">" and the next "</span>" (entities of the HTML
// serialiser decoded). Empty when a marker is missing.
struct TWebAccount {
    QString userNumber;
    QString password;
};
TWebAccount ParseWebAccount(const QString& html);

// The registration page on the Taviq room host (after [Hosts]), whatever the branding.
QUrl RegistrationPageUrl();

// What the dialog talks to outside itself; tests replace each.
struct TUserRegDeps {
    ITimerSource* timers = nullptr;                // null: Qt timers
    IServicePage* page = nullptr;                  // null: the dialog's own wbReg
    std::function<void(const QUrl&)> openExternal; // null: the desktop browser, or a box
    std::function<uint32_t()> localIp;             // null: GetLocalIPv4
    std::function<void(const QString&)> showError; // null: a message box
};

// The registration dialog "号码申请": an embedded registration page, a link to the same page in
// the desktop browser and, hidden in this layout, a native application panel that applies for
// a number at the registration server. When the dialog closes, the new account is read from the
// page shown and handed to OnAccount. Top-level (own taskbar entry), always on top.
// User-interface thread.
class TUserRegForm : public QDialog {
    Q_OBJECT

public:
    using TOnAccount = std::function<void(const QString& userNumber, const QString& password)>;

    // The registration server (IPv4 in network byte order, port) and the web registration page
    // that Label4 opens.
    TUserRegForm(uint32_t regServerIp, uint16_t regServerPort, QString webRegistrationUrl,
                 TUserRegDeps deps = {});
    ~TUserRegForm() override;

    TOnAccount OnAccount;

    // The number of a successful application, 0 otherwise.
    [[nodiscard]] uint32_t NewUserID() const { return m_newUserId; }
    // The password typed in the native panel.
    [[nodiscard]] QString Password() const;
    // True while an application is under way.
    [[nodiscard]] bool Applying() const { return m_state != TState::Idle; }

    void Label4Click();
    void bttnRegClick();
    void bttnCancelClick();
    void bttnOkClick();
    [[nodiscard]] bool CheckInput();
    void ShowHint(const QString& text, const QString& caption, int modalResult);

    // Every way the dialog ends: the account is read from the page shown first.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class TState { Idle, Connecting, Waiting };

    void OnConnected();
    void OnClosed();
    void OnWaitTimer();
    void HandleFrame(const uint8_t* data, size_t length);
    void EndApplication();
    void Finish();
    void ConnectFailed();
    void ReadWebAccount(int result);
    void CloseNow(int result);

    std::unique_ptr<Ui::UserRegForm> m_ui;
    std::unique_ptr<ITimerSource> m_ownTimers;
    TUserRegDeps m_deps;
    IServicePage* m_page;
    TIOCPClient* m_client;
    std::unique_ptr<ITimer> m_waitTimer;
    std::unique_ptr<ITimer> m_readTimer;

    const uint32_t m_regServerIp;
    const uint16_t m_regServerPort;
    const QString m_webRegistrationUrl;

    TState m_state = TState::Idle;
    uint32_t m_newUserId = 0;
    uint8_t m_result = 0;
    bool m_answered = false;
    int m_hintResult = -1;
    bool m_closing = false;
    int m_closeResult = 0;
};
