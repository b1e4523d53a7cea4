/*
 * Runs the login dialog and keeps remembered logins. TSavedLogins keeps the remember flag and the
 * list of remembered user numbers in QSettings, and the passwords in an IPasswordVault that
 * answers through callbacks. TfrmLogin fills its boxes from the setting files on each show and
 * recalls a password whenever the user box changes. A login or guest login saves the server
 * choice, then accepts, and the dialog's finished signal hands the result to the callback given to
 * Open. A serial number discards password answers that arrive after the user has moved on.
 */
#include "zephane/uLoginForm.h"

#include "common/uIniFile.h"
#include "common/uNetTools.h"
#include "common/uProgramFolder.h"
#include "common/uSettingFiles.h"
#include "platform/uPictureCheck.h"
#include "platform/uServicePane.h"
#include "platform/uShellOpen.h"
#include "platform/uTimerSource.h"
#include "platform/uWindowPlace.h"
#include "ui_uLoginForm.h"
#include "zephane/uBranding.h"
#include "zephane/uDebug.h"

#include <QColor>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPalette>
#include <QPixmap>
#include <QSettings>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// clang-format off
const QString kSaveStatusKey = QStringLiteral("SaveStatus");
const QString kUsersKey      = QStringLiteral("RememberedUsers");
// One name serves two things: the application name of the default settings and the keychain
// service of the default vault.
const QString kVaultService  = QStringLiteral("Oskel");
// The account the keychain probe asks for; never written.
const QString kProbeAccount  = QStringLiteral("0");

// pnlBottom: platform colours 0x00BBGGRR.
constexpr uint32_t kBottomBlue = 0xFFF8EE;
constexpr uint32_t kBottomPink = 0xFDEEFF;
// clang-format on

QColor PlatformColor(uint32_t bgr) {
    // The low byte is red: 0x0000FF gives QColor(255, 0, 0), and 0xFF0000 gives blue.
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

QString QStr(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// A picture of the branding's "Login" skin folder; empty when the file is missing.
QString LoginPicture(const char* file) {
    const QString path = QStr(ProgramPath(SkinPath + "Login\\" + file).string());
    return PictureExists(path) ? path : QString();
}

// A path as a quoted style-sheet address.
QString CssUrl(const QString& path) {
    QString quoted = path;
    // Backslashes are doubled before quotes are escaped, so the backslash added for a quote is not
    // doubled again: C:\a"b becomes url("C:\\a\"b").
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    quoted.replace(u'"', QStringLiteral("\\\""));
    return QStringLiteral("url(\"") + quoted + QStringLiteral("\")");
}

} // namespace

TSavedLogins::TSavedLogins(QSettings& settings, IPasswordVault& vault)
    : m_settings(settings)
    , m_vault(vault) {
}

bool TSavedLogins::SaveStatus() const {
    return m_settings.value(kSaveStatusKey, false).toBool();
}

QStringList TSavedLogins::Users() const {
    return m_settings.value(kUsersKey).toStringList();
}

void TSavedLogins::Remember(const QString& user, const QString& password,
                            IPasswordVault::TDone done) {
    // The flag is set before the vault answers, so it stays set even when the write fails; only
    // the user list waits for success.
    m_settings.setValue(kSaveStatusKey, true);
    m_vault.WritePassword(user, password,
                          [this, user, done = std::move(done)](IPasswordVault::TResult result) {
                              if (result == IPasswordVault::TResult::Ok) {
                                  QStringList users = Users();
                                  // The list never holds a user twice, however often the same user
                                  // is remembered.
                                  if (!users.contains(user)) {
                                      users.append(user);
                                      m_settings.setValue(kUsersKey, users);
                                  }
                              }
                              done(result);
                          });
}

void TSavedLogins::Recall(const QString& user, IPasswordVault::TReadDone done) {
    // An empty or unlisted user is answered at once, inside this call, and the vault is never
    // asked.
    if (user.isEmpty() || !Users().contains(user)) {
        done(IPasswordVault::TResult::NotFound, {});
        return;
    }
    m_vault.ReadPassword(user, std::move(done));
}

void TSavedLogins::Probe(IPasswordVault::TDone done) {
    // Only the result is passed on; whatever password the vault returns for the probe account is
    // dropped.
    m_vault.ReadPassword(kProbeAccount, [done = std::move(done)](IPasswordVault::TResult result,
                                                                 const QString&) { done(result); });
}

void TSavedLogins::ForgetAll() {
    // The list is read first because clearing the settings erases it too; each password is then
    // deleted by name, and a failed delete is only logged.
    const QStringList users = Users();
    m_settings.clear();
    for (const QString& user : users) {
        m_vault.DeletePassword(user, [user](IPasswordVault::TResult result) {
            if (result != IPasswordVault::TResult::Ok) {
                DebugLog(QStringLiteral("login: a remembered password could not be removed"));
            }
        });
    }
}

TfrmLogin::TfrmLogin(TLoginFormDeps deps)
    : QDialog(nullptr)
    , m_ui(std::make_unique<Ui::frmLogin>())
    , m_deps(std::move(deps))
    , m_adPage(nullptr) {
    // With no parent, the dialog is a top-level window.
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    setWindowTitle(QString());
    m_ui->imgBackGroud->hide();
    m_ui->cbHideLogin->hide();

    if (m_deps.settings == nullptr) {
        m_ownSettings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                    kVaultService);
        m_deps.settings = m_ownSettings.get();
    }
    if (m_deps.vault == nullptr) {
        m_deps.vault = new TKeychainVault(kVaultService, this);
    }
    if (m_deps.timers == nullptr) {
        m_ownTimers = std::make_unique<TQtTimerSource>();
        m_deps.timers = m_ownTimers.get();
    }
    // The registration dialogs open their pages over themselves unless told otherwise.
    if (!m_deps.regDeps.openExternal) {
        m_deps.regDeps.openExternal = m_deps.openExternal;
    }
    if (!m_deps.openExternal) {
        m_deps.openExternal = [this](const QUrl& url) { (void)OpenWebPage(this, url); };
    }
    if (!m_deps.showNotice) {
        // A note beside the remember box: it takes neither the focus nor a click.
        m_deps.showNotice = [this](const QString& text) {
            m_ui->lblKeychainNotice->setText(text);
            m_ui->lblKeychainNotice->show();
        };
    }
    if (!m_deps.regDeps.timers) {
        m_deps.regDeps.timers = m_deps.timers;
    }
    // Settings and vault must both be resolved to non-null by this point, since TSavedLogins holds
    // them as references.
    m_saved = std::make_unique<TSavedLogins>(*m_deps.settings, *m_deps.vault);
    m_tmrLogin = m_deps.timers->CreateTimer([this] { tmrLoginTimer(); });
    m_ui->wbAD->SetOpenExternal(m_deps.openExternal);
    m_adPage = m_deps.adPage != nullptr ? m_deps.adPage : m_ui->wbAD;

    connect(m_ui->bttnLogin, &QToolButton::clicked, this, &TfrmLogin::bttnLoginClick);
    connect(m_ui->bttnGuest, &QPushButton::clicked, this, &TfrmLogin::bttnGuestClick);
    connect(m_ui->bttnReg, &QPushButton::clicked, this, &TfrmLogin::bttnRegClick);
    connect(m_ui->bttnClearLog, &QPushButton::clicked, this, &TfrmLogin::bttnClearLogClick);
    connect(m_ui->cbUserID, &QComboBox::editTextChanged, this, &TfrmLogin::cbUserIDChange);
    // Typing a password moves the serial, so a recall still on its way cannot overwrite what the
    // user typed.
    connect(m_ui->edtPassword, &QLineEdit::textEdited, this, [this] { ++m_recallSerial; });
    // Only the user's own tick asks whether passwords can be kept at all.
    connect(m_ui->cbSavePwd, &QCheckBox::clicked, this, [this](bool on) {
        if (on) {
            ProbeKeychain();
        }
    });
    // toggled also fires for setChecked from code, so the notice hides however the box is cleared;
    // clicked fires only for the user's own click.
    connect(m_ui->cbSavePwd, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) {
            m_ui->lblKeychainNotice->hide();
        }
    });
    QPalette notice = m_ui->lblKeychainNotice->palette();
    notice.setColor(QPalette::WindowText, QColor(0xB0, 0x30, 0x30));
    m_ui->lblKeychainNotice->setPalette(notice);
    connect(this, &QDialog::finished, this, [this](int result) {
        // m_done is emptied before it is called, so each Open gets at most one answer, and a
        // callback that opens the dialog again can install a new one.
        if (std::function<void(bool)> done = std::exchange(m_done, {})) {
            done(result == QDialog::Accepted);
        }
    });
    // Key preview: the dialog sees Enter before any of its controls.
    for (QWidget* child : findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }

    LoadPictures();
    // The dialog is as high as what it shows: the advert's band only where there is an advert.
    m_ui->wbAD->setVisible(!AdPageUrl.empty());
    if (!AdPageUrl.empty()) {
        m_adPage->Open(QUrl(QStr(AdPageUrl)));
    }
}

TfrmLogin::~TfrmLogin() {
    delete m_regForm.data(); // a top-level window of its own
}

void TfrmLogin::LoadPictures() {
    const QString background = LoginPicture("Login.bmp");
    if (!background.isEmpty()) {
        m_ui->imgBackGroud->setPixmap(QPixmap(background));
    }
    const QString up = LoginPicture("login_on_use.bmp");
    const QString down = LoginPicture("login_onmouse_down.bmp");
    const QString hot = LoginPicture("login_onmouse_over.bmp");
    const QString disabled = LoginPicture("login_no_use.bmp");
    // With no login button picture at all, the button keeps its text and default look.
    if (up.isEmpty() && down.isEmpty() && hot.isEmpty() && disabled.isEmpty()) {
        return; // the caption stays
    }
    m_ui->bttnLogin->setText(QString());
    // The base rule carries the normal picture; each state rule added after it overrides only the
    // border image for that state. When the normal picture is missing, the text is still removed.
    QString sheet = QStringLiteral("QToolButton#bttnLogin { border: none; ");
    if (!up.isEmpty()) {
        sheet += QStringLiteral("border-image: ") + CssUrl(up) + QStringLiteral("; ");
        const QSize size = QPixmap(up).size();
        if (!size.isEmpty()) {
            m_ui->bttnLogin->resize(size);
        }
    }
    sheet += QStringLiteral("}");
    const auto state = [&](const char* pseudo, const QString& file) {
        if (!file.isEmpty()) {
            sheet += QStringLiteral("QToolButton#bttnLogin:") + QLatin1String(pseudo) +
                     QStringLiteral(" { border-image: ") + CssUrl(file) + QStringLiteral("; }");
        }
    };
    state("hover", hot);
    state("pressed", down);
    state("disabled", disabled);
    m_ui->bttnLogin->setStyleSheet(sheet);
}

void TfrmLogin::SetRegServer(uint32_t ip, uint16_t port) {
    m_regServerIp = ip;
    m_regServerPort = port;
}

void TfrmLogin::SetLastUserID(uint32_t userId) {
    m_ui->cbUserID->setEditText(QString::number(userId));
}

void TfrmLogin::Open(std::function<void(bool ok)> done) {
    if (isVisible()) {
        return;
    }
    m_done = std::move(done);
    // Modality is set before show because Qt applies a change of modality only when the window is
    // next shown.
    setWindowModality(Qt::ApplicationModal);
    show();
}

bool TfrmLogin::HiddenLogin() const {
    return m_ui->cbHideLogin->isChecked();
}

void TfrmLogin::showEvent(QShowEvent* event) {
    // The dialog is centred again and its colours, boxes and server list are reloaded on every
    // showing, not only the first.
    CenterOnDesktop(*this);
    QPalette palette = m_ui->pnlBottom->palette();
    palette.setColor(QPalette::Window,
                     PlatformColor(BrandIndex == 1 || BrandIndex == 2 ? kBottomBlue : kBottomPink));
    m_ui->pnlBottom->setPalette(palette);
    m_ui->pnlBottom->setAutoFillBackground(true);

    {
        // Blocking signals keeps this programmatic tick from reaching the toggled handler.
        const QSignalBlocker quiet(m_ui->cbSavePwd);
        m_ui->cbSavePwd->setChecked(m_saved->SaveStatus());
    }
    m_ui->lblKeychainNotice->hide();

    const std::vector<std::string> users = ReadUserList(ProgramPath(kUserListFile));
    {
        // Signals are blocked so that filling the box does not start a recall for each item;
        // cbUserIDChange runs once afterwards for the final text.
        const QSignalBlocker quiet(m_ui->cbUserID);
        const QString given = m_ui->cbUserID->currentText();
        m_ui->cbUserID->clear();
        for (const std::string& user : users) {
            m_ui->cbUserID->addItem(QStr(user));
        }
        if (m_ui->cbUserID->count() > 0) {
            m_ui->cbUserID->setCurrentIndex(0);
        } else {
            // The number given through SetLastUserID is kept only when the user list file has no
            // entries.
            m_ui->cbUserID->setEditText(given);
        }
    }
    cbUserIDChange();

    m_ui->ComboBoxServer->clear();
    if (const std::optional<TIniFile> list = LoadServerList(ProgramPath(kServerListFile))) {
        for (const std::string& name : ServerListNames(*list)) {
            m_ui->ComboBoxServer->addItem(QStr(name));
        }
    }
    if (m_ui->ComboBoxServer->count() > 0) {
        m_ui->ComboBoxServer->setCurrentIndex(0);
    }
    const TIniFile clientSetting(ProgramPath(kClientSettingFile));
    // The saved server name must match an entry exactly, case included; with no match, the first
    // entry set above stays selected.
    const int chosen = m_ui->ComboBoxServer->findText(QStr(ReadServerSetting(clientSetting).name),
                                                      Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (chosen >= 0) {
        m_ui->ComboBoxServer->setCurrentIndex(chosen);
    }
    QDialog::showEvent(event);
}

void TfrmLogin::cbUserIDChange() {
    // The serial moves even when the remember box is unticked, which cancels any recall already on
    // its way.
    const uint64_t serial = ++m_recallSerial;
    if (!m_ui->cbSavePwd->isChecked()) {
        return;
    }
    const QString user = m_ui->cbUserID->currentText();
    // The field is emptied first, so it stays empty when the user has no remembered password.
    m_ui->edtPassword->clear();
    QPointer<TfrmLogin> self(this);
    // QPointer turns to null when the dialog is destroyed, so an answer that comes late is dropped
    // rather than touching a deleted object.
    m_saved->Recall(user, [self, serial](IPasswordVault::TResult result, const QString& password) {
        if (self == nullptr) {
            return;
        }
        if (result == IPasswordVault::TResult::Ok && self->m_recallSerial == serial) {
            self->m_ui->edtPassword->setText(password);
        }
    });
}

void TfrmLogin::ProbeKeychain() {
    // m_noticeShown is checked again inside the callback, because several probes may be pending
    // when the box is ticked repeatedly.
    if (m_noticeShown) {
        return;
    }
    QPointer<TfrmLogin> self(this);
    m_saved->Probe([self](IPasswordVault::TResult result) {
        // Said once, and only while the box is still ticked.
        if (self != nullptr && result == IPasswordVault::TResult::NoKeychain &&
            !self->m_noticeShown && self->m_ui->cbSavePwd->isChecked()) {
            self->m_noticeShown = true;
            self->m_deps.showNotice(kNoKeychainNotice);
        }
    });
}

void TfrmLogin::bttnLoginClick() {
    bool ok = false;
    const qlonglong number = m_ui->cbUserID->currentText().toLongLong(&ok);
    // User numbers are 32-bit: a larger one is refused, never cut.
    if (!ok || number <= 0 || number > std::numeric_limits<uint32_t>::max()) {
        m_ui->cbUserID->setFocus();
        return;
    }
    m_userId = static_cast<uint32_t>(number);
    m_password = m_ui->edtPassword->text();
    // The server choice first: forgetting the logins below empties the user box, and the user
    // list records the number that logged in.
    SaveServerChoice();
    SaveLogin();
    accept();
}

void TfrmLogin::bttnGuestClick() {
    // No SaveLogin here: a guest login leaves the remembered passwords and the remember flag
    // untouched.
    SaveServerChoice();
    m_userId = 0;
    m_password.clear();
    accept();
}

void TfrmLogin::SaveServerChoice() {
    TIniFile clientSetting(ProgramPath(kClientSettingFile));
    const std::optional<TIniFile> list = LoadServerList(ProgramPath(kServerListFile));
    // Without a list the defaults of the settings layout are written.
    WriteServerChoice(list ? *list : TIniFile(), std::max(0, m_ui->ComboBoxServer->currentIndex()),
                      clientSetting);
    // A failed save is only logged; the login goes ahead either way.
    if (!clientSetting.Save()) {
        DebugLog(QStringLiteral("login: the server choice could not be saved"));
    }
    if (!UpdateUserList(ProgramPath(kUserListFile), m_ui->cbUserID->currentText().toStdString())) {
        DebugLog(QStringLiteral("login: the user list could not be saved"));
    }
    const TServerEntry server = ReadServerSetting(clientSetting);
    // These overwrite whatever SetRegServer gave, so RegServerIP and RegServerPort describe the
    // entry that was just saved.
    m_regServerIp = HostToIP(server.regServer);
    m_regServerPort = PortOrDefault(server.regServerPort, kDefaultRegServerPort);
}

void TfrmLogin::SaveLogin() {
    const QString user = m_ui->cbUserID->currentText();
    if (!m_ui->cbSavePwd->isChecked()) {
        // With the box unticked, a login clears the user box and forgets every remembered login,
        // not only this user's.
        bttnClearLogClick();
        return;
    }
    if (user.isEmpty()) {
        return;
    }
    // The vault's answer is ignored; a failed write leaves the user out of the list, and that is
    // all.
    m_saved->Remember(user, m_ui->edtPassword->text(), [](IPasswordVault::TResult) {});
}

void TfrmLogin::bttnClearLogClick() {
    m_ui->cbUserID->setEditText(QString());
    m_saved->ForgetAll();
}

void TfrmLogin::bttnRegClick() {
    // Only one registration dialog exists at a time; a second click brings the open one to the
    // front.
    if (m_regForm != nullptr) {
        m_regForm->raise();
        return;
    }
    // Saving first means the registration dialog gets the server of the entry now chosen in the
    // box.
    SaveServerChoice();
    auto* form =
        new TUserRegForm(m_regServerIp, m_regServerPort, QStr(RegistrationUrl), m_deps.regDeps);
    m_regForm = form;
    form->OnAccount = [this](const QString& userNumber, const QString& password) {
        SetAccount(userNumber, password);
    };
    connect(form, &QDialog::finished, this, [this, form](int result) {
        // setChecked from code does not emit clicked, so ticking the box here starts no keychain
        // probe.
        if (result == QDialog::Accepted && form->NewUserID() != 0) {
            m_ui->cbUserID->setEditText(QString::number(form->NewUserID()));
            m_ui->edtPassword->setText(form->Password());
            m_ui->cbSavePwd->setChecked(true);
        }
        m_regForm = nullptr;
        // deleteLater rather than delete, because this runs inside the form's own finished signal.
        form->deleteLater();
    });
    form->setWindowModality(Qt::ApplicationModal);
    form->show();
}

void TfrmLogin::SetAccount(const QString& userNumber, const QString& password) {
    m_ui->cbUserID->setEditText(userNumber);
    ++m_recallSerial; // a remembered password must not replace this one
    m_ui->edtPassword->setText(password);
    m_tmrLogin->Start(kAutoLoginMs);
}

void TfrmLogin::tmrLoginTimer() {
    // The timer is stopped first so that it fires once; click() then runs the same checks as a
    // click by the user.
    m_tmrLogin->Stop();
    m_ui->bttnLogin->click();
}

void TfrmLogin::OnEnter() {
    const QWidget* focus = focusWidget();
    // In an editable combo box, the focus sits on its line edit, so both the box and its line edit
    // count.
    if (focus == m_ui->cbUserID || focus == m_ui->cbUserID->lineEdit()) {
        m_ui->edtPassword->setFocus();
    } else {
        bttnLoginClick();
    }
}

void TfrmLogin::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            OnEnter();
            return;
        case Qt::Key_Escape:
            // Without this, QDialog would reject on Escape and report a closed window.
            return; // the dialog has no cancel button: only the close button cancels
        default:
            QDialog::keyPressEvent(event);
    }
}

bool TfrmLogin::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            OnEnter();
            // Returning true consumes the key, so the focused control does not act on Enter as
            // well, for example a focused push button firing its own click.
            return true;
        }
    }
    // Releasing the left button over the password label opens the address of ForgetKeyUrl.
    if (watched == m_ui->lblPwd && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        m_deps.openExternal(QUrl(QStr(ForgetKeyUrl)));
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
