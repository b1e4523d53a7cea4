/*
 * Runs the registration dialog: an embedded page, a browser link and a native panel that applies
 * for a number over TCP. bttnRegClick validates the panel through CheckRegInput, connects, and
 * moves m_state from Idle to Connecting to Waiting. OnConnected sends the REG_APPLY payload.
 * HandleFrame, OnClosed or m_waitTimer then end the attempt through Finish or ConnectFailed, which
 * report through ShowHint. Every end of the dialog goes through done, which reads the page's HTML
 * for the web account before QDialog::done runs, or after kPageReadMs at the latest.
 */
#include "zephane/uUserRegForm.h"

#include "common/uGbk.h"
#include "common/uMd5.h"
#include "common/uNetTools.h"
#include "common/uPackBuffer.h"
#include "platform/uServicePane.h"
#include "platform/uShellOpen.h"
#include "platform/uTimerSource.h"
#include "platform/uWindowPlace.h"
#include "ui_uUserRegForm.h"
#include "zephane/uBranding.h"
#include "zephane/uIOCPClient.h"
#include "zephane/uUserRegProtocol.h"

#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>

namespace {

// clang-format off
const QString kMsgNickName      = QStringLiteral("请输入昵称。");
const QString kMsgPasswordLen   = QStringLiteral("密码长度为6~16位。");
const QString kMsgPasswordTwice = QStringLiteral("两次输入的密码不一致，请重新输入。");
const QString kMsgEmail         = QStringLiteral("请输入正确的电子邮件地址");
const QString kMsgSpecialChars  = QStringLiteral("请不要在注册信息中包含空格、\"&&\"、 \"%\" 等特殊字符");
const QString kLineBreak        = QStringLiteral("\r\n");

const QString kConnectStartFailed = QStringLiteral("连接失败，程序将退出,请稍候重试!");
const QString kConnectFailed      = QStringLiteral("连接服务器失败。\r\n点击确定返回登陆窗口");
const QString kTimedOut           = QStringLiteral("申请超时失败。\r\n点击确定返回登陆窗口");
const QString kSucceededHead      = QStringLiteral("申请成功，您的号码为：\r\n\r\n");
const QString kSucceededTail      = QStringLiteral("\r\n\r\n登陆后，可以在“个人设置”里完整填写您的个人信息\r\n点击确定返回登陆窗口");
const QString kFailedHead         = QStringLiteral("申请失败。\r\n");
const QString kFailedTail         = QStringLiteral("\r\n点击确定返回登陆窗口");
const QString kCaptionInfo        = QStringLiteral("提示信息");
const QString kCaptionError       = QStringLiteral("错误");
const QString kCaptionSucceeded   = QStringLiteral("申请成功");

constexpr int kHintTopFew  = 40; // fewer than kHintManyBreaks line breaks
constexpr int kHintTopMany = 10;
constexpr int kHintManyBreaks = 5;
// clang-format on

const QString kUserIdOpen = QStringLiteral("<span id=\"UserID\">");
const QString kPwdOpen = QStringLiteral("<span id=\"pwd\">");
const QString kSpanClose = QStringLiteral("</span>");

// Takes the first occurrence of the marker and the first "</span>" after it: for <span
// id="UserID">12345</span> it returns 12345. A missing marker or close gives an empty string.
QString Between(const QString& html, const QString& open) {
    const qsizetype start = html.indexOf(open);
    if (start < 0) {
        return {};
    }
    const qsizetype from = start + open.size();
    const qsizetype end = html.indexOf(kSpanClose, from);
    if (end < 0) {
        return {};
    }
    QString text = html.mid(from, end - from);
    // What the browser's serialiser escapes in text; "&amp;" last so nothing is decoded twice.
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    text.replace(QStringLiteral("&nbsp;"), QString(QChar(0x00A0)));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

// Converts to UTF-8 and leaves the choice of allowed characters to IsValidName.
bool IsValid(const QString& text) {
    return IsValidName(text.toStdString());
}

// The label shows "&&" as "&", as the dialog's labels always did.
QString LabelText(const QString& text) {
    QString shown = text;
    shown.replace(kLineBreak, QStringLiteral("\n"));
    shown.replace(QStringLiteral("&&"), QStringLiteral("&"));
    return shown;
}

} // namespace

// Each failed rule appends its message plus "\r\n", so the number of line breaks equals the number
// of failed rules; ShowHint uses that count to place the label.
QString CheckRegInput(const TRegInput& input) {
    QString messages;
    const auto add = [&](const QString& message) { messages += message + kLineBreak; };
    if (input.nickName.isEmpty()) {
        add(kMsgNickName);
    }
    // Length is counted in GBK bytes, so a character that GBK stores in two bytes counts twice:
    // three such characters already reach the minimum of 6.
    const size_t passwordBytes = Utf8ToGbk(input.password.toStdString()).size();
    if (passwordBytes < 6 || passwordBytes > 16) {
        add(kMsgPasswordLen);
    }
    if (input.password != input.repeatedPassword) {
        add(kMsgPasswordTwice);
    }
    // Only checks that '@' and '.' both appear somewhere; their order and position are not
    // checked.
    if (!input.email.contains(u'@') || !input.email.contains(u'.')) {
        add(kMsgEmail);
    }
    if (!IsValid(input.nickName) || !IsValid(input.password) || !IsValid(input.email)) {
        add(kMsgSpecialChars);
    }
    return messages;
}

TWebAccount ParseWebAccount(const QString& html) {
    return {Between(html, kUserIdOpen), Between(html, kPwdOpen)};
}

QUrl RegistrationPageUrl() {
    return QUrl(QString::fromStdString(TaviqRoomHost() + "/Registration.aspx"));
}

TUserRegForm::TUserRegForm(uint32_t regServerIp, uint16_t regServerPort, QString webRegistrationUrl,
                           TUserRegDeps deps)
    : QDialog(nullptr)
    , m_ui(std::make_unique<Ui::UserRegForm>())
    , m_deps(std::move(deps))
    , m_page(nullptr)
    , m_client(new TIOCPClient(this))
    , m_regServerIp(regServerIp)
    , m_regServerPort(regServerPort)
    , m_webRegistrationUrl(std::move(webRegistrationUrl)) {
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setFixedSize(617, 493);
    m_ui->pnlMain->hide();
    m_ui->pnlHint->hide();

    // Each dependency left empty gets a default here, so later code calls m_deps members without
    // null checks.
    if (!m_deps.openExternal) {
        m_deps.openExternal = [this](const QUrl& url) { (void)OpenWebPage(this, url); };
    }
    if (!m_deps.localIp) {
        m_deps.localIp = [] { return GetLocalIPv4(); };
    }
    if (!m_deps.showError) {
        m_deps.showError = [this](const QString& text) {
            // A non-blocking open() with WA_DeleteOnClose: the box frees itself and the call
            // returns at once, so bttnRegClick goes on to ConnectFailed while the box is shown.
            auto* box = new QMessageBox(QMessageBox::Information, kCaptionInfo, text,
                                        QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        };
    }
    // m_ownTimers owns the default source while m_deps.timers only borrows it; a source passed in
    // must outlive the timers created from it below.
    if (m_deps.timers == nullptr) {
        m_ownTimers = std::make_unique<TQtTimerSource>();
        m_deps.timers = m_ownTimers.get();
    }
    m_ui->wbReg->SetOpenExternal(m_deps.openExternal);
    m_page = m_deps.page != nullptr ? m_deps.page : m_ui->wbReg;
    // m_waitTimer guards both the connection and the answer; m_readTimer closes the dialog when
    // the page never returns its HTML.
    m_waitTimer = m_deps.timers->CreateTimer([this] { OnWaitTimer(); });
    m_readTimer = m_deps.timers->CreateTimer([this] { CloseNow(m_closeResult); });

    // The page opens before the dialog's window is made: the engine's view added to a dialog
    // whose window exists leaves it blocked behind the login dialog, with no input reaching it.
    m_page->Open(RegistrationPageUrl());

    // The handlers are set before any Connect, so no client callback can arrive while they are
    // missing.
    m_client->OnFrame = [this](const uint8_t* data, size_t length) { HandleFrame(data, length); };
    m_client->OnConnected = [this] { OnConnected(); };
    m_client->OnClosed = [this] { OnClosed(); };

    // Label4 acts as a link: a left-button release on it opens m_webRegistrationUrl through
    // openExternal and is consumed.
    m_ui->Label4->installEventFilter(this);
    connect(m_ui->bttnReg, &QPushButton::clicked, this, &TUserRegForm::bttnRegClick);
    connect(m_ui->bttnCancel, &QPushButton::clicked, this, &TUserRegForm::bttnCancelClick);
    connect(m_ui->bttnOk, &QPushButton::clicked, this, &TUserRegForm::bttnOkClick);
}

TUserRegForm::~TUserRegForm() = default;

QString TUserRegForm::Password() const {
    return m_ui->edtPass->text();
}

void TUserRegForm::showEvent(QShowEvent* event) {
    // Centres on every show, not only the first.
    CenterOnDesktop(*this);
    QDialog::showEvent(event);
}

bool TUserRegForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->Label4 && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Label4Click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TUserRegForm::Label4Click() {
    m_deps.openExternal(QUrl(m_webRegistrationUrl));
}

bool TUserRegForm::CheckInput() {
    const QString messages = CheckRegInput({m_ui->edtNickName->text(), m_ui->edtPass->text(),
                                            m_ui->edtRepPass->text(), m_ui->edtEmail->text()});
    if (messages.isEmpty()) {
        return true;
    }
    ShowHint(messages, kCaptionInfo, -1);
    return false;
}

void TUserRegForm::bttnRegClick() {
    // Ignores clicks while an application is running; invalid input stops here after CheckInput
    // has shown its hint.
    if (m_state != TState::Idle || !CheckInput()) {
        return;
    }
    m_ui->bttnReg->setEnabled(false);
    m_ui->bttnCancel->setEnabled(false);
    // Clears the previous attempt's outcome, so Finish and NewUserID see only this application's
    // answer.
    m_newUserId = 0;
    m_result = 0;
    m_answered = false;
    m_client->Close();
    // Address 0 is a failed host look-up: connecting to it would reach this machine.
    if (m_regServerIp == 0 ||
        !m_client->Connect(QString::fromStdString(IPToStr(m_regServerIp)), m_regServerPort)) {
        m_deps.showError(kConnectStartFailed);
        ConnectFailed();
        return;
    }
    // The same kRegWaitMs timer covers the connection; OnConnected restarts it for the answer, so
    // each phase gets its own 10000 ms.
    m_state = TState::Connecting;
    m_waitTimer->Start(kRegWaitMs);
}

void TUserRegForm::OnConnected() {
    // A connection that completes after the attempt already failed or timed out is ignored.
    if (m_state != TState::Connecting) {
        return;
    }
    TRegApply apply;
    apply.localIp = m_deps.localIp();
    apply.sex = m_ui->cbSex->currentText().toStdString();
    apply.nickName = m_ui->edtNickName->text().toStdString();
    // Only MD5String of the password is sent; the plain text stays in edtPass.
    apply.passwordMD5 = MD5String(m_ui->edtPass->text().toStdString());
    apply.email = m_ui->edtEmail->text().toStdString();
    const std::vector<uint8_t> payload = BuildRegApply(apply);
    m_answered = false;
    m_state = TState::Waiting;
    m_waitTimer->Start(kRegWaitMs);
    m_client->Send(payload.data(), payload.size());
}

void TUserRegForm::OnClosed() {
    // In Waiting m_answered is still false, because a valid answer moves the state on through
    // Finish; so a close here is reported as a time-out.
    if (m_state == TState::Connecting) {
        ConnectFailed();
    } else if (m_state == TState::Waiting) {
        Finish(); // the answer can no longer come
    }
}

void TUserRegForm::OnWaitTimer() {
    if (m_state == TState::Connecting) {
        ConnectFailed();
    } else if (m_state == TState::Waiting) {
        Finish();
    } else {
        // In Idle the timer has no work left, so it stops itself.
        m_waitTimer->Stop();
    }
}

void TUserRegForm::HandleFrame(const uint8_t* data, size_t length) {
    // Frames outside Waiting, and frames that are not a 7-byte REG_APPLY_ANS, are ignored; the
    // wait timer still runs and ends the attempt if no valid answer follows.
    if (m_state != TState::Waiting) {
        return;
    }
    const std::optional<TRegApplyAns> answer = ParseRegApplyAns({data, length});
    if (!answer) {
        return;
    }
    m_newUserId = answer->userId;
    m_result = answer->result;
    m_answered = true;
    Finish();
}

// Shared teardown for every end of an attempt and for closing: it stops the wait, closes the
// connection, returns to Idle and enables both buttons again.
void TUserRegForm::EndApplication() {
    m_waitTimer->Stop();
    m_client->Close();
    m_state = TState::Idle;
    m_ui->bttnReg->setEnabled(true);
    m_ui->bttnCancel->setEnabled(true);
}

void TUserRegForm::ConnectFailed() {
    EndApplication();
    ShowHint(kConnectFailed, kCaptionError, QDialog::Accepted);
}

// Three outcomes: no answer gives kTimedOut, result 0 shows the new number, and any other result
// shows RegResultText's message. All three pass QDialog::Accepted, so OK on the hint closes the
// dialog.
void TUserRegForm::Finish() {
    EndApplication();
    if (!m_answered) {
        ShowHint(kTimedOut, kCaptionError, QDialog::Accepted);
    } else if (m_result == 0) {
        ShowHint(kSucceededHead + QString::number(m_newUserId) + kSucceededTail, kCaptionSucceeded,
                 QDialog::Accepted);
    } else {
        m_newUserId = 0; // a refused application has no number
        const std::string_view text = RegResultText(m_result);
        ShowHint(kFailedHead + QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())) +
                     kFailedTail,
                 kCaptionError, QDialog::Accepted);
    }
}

void TUserRegForm::ShowHint(const QString& text, const QString& caption, int modalResult) {
    m_ui->lblHint->setText(LabelText(text));
    QRect r = m_ui->lblHint->geometry();
    // The success text has two breaks in its head and three in its tail, 5 in all, so its label
    // moves to top 10. kTimedOut, with one break, goes to top 40.
    r.moveTop(text.count(kLineBreak) < kHintManyBreaks ? kHintTopFew : kHintTopMany);
    m_ui->lblHint->setGeometry(r);
    m_ui->pnlHint->setTitle(caption);
    m_ui->pnlHint->show();
    m_ui->pnlHint->raise();
    m_ui->lbl1->hide();
    m_ui->lbl2->hide();
    // With -1, OK only hides the hint and returns to the panel; any other value makes bttnOkClick
    // close the dialog with it.
    m_hintResult = modalResult;
}

void TUserRegForm::bttnOkClick() {
    m_ui->pnlHint->hide();
    m_ui->lbl1->show();
    m_ui->lbl2->show();
    m_ui->edtNickName->setFocus();
    // CheckInput's hints pass -1, so the dialog stays open for corrections.
    if (m_hintResult != -1) {
        done(m_hintResult);
    }
}

void TUserRegForm::bttnCancelClick() {
    reject();
}

// Reached from accept, reject and bttnOkClick, so the page is read whichever way the dialog ends.
void TUserRegForm::done(int result) {
    if (m_closing) {
        return; // the page is being read; the first close wins
    }
    EndApplication();
    m_closing = true;
    ReadWebAccount(result);
}

void TUserRegForm::ReadWebAccount(int result) {
    // Stored for m_readTimer, which closes with the same result if the page has not called back
    // within kPageReadMs.
    m_closeResult = result;
    m_readTimer->Start(kPageReadMs);
    // The callback may run after the dialog is gone, when the QPointer is null. The m_closing
    // check drops a callback that arrives after the timer has already closed the dialog.
    QPointer<TUserRegForm> self(this);
    m_page->ReadHtml([self, result](const QString& html) {
        if (self == nullptr || !self->m_closing) {
            return; // closed meanwhile without the page
        }
        const TWebAccount account = ParseWebAccount(html);
        // The account is passed on only when both spans were found with text and a handler is set.
        if (!account.userNumber.isEmpty() && !account.password.isEmpty() && self->OnAccount) {
            self->OnAccount(account.userNumber, account.password);
        }
        // Checked again in case OnAccount destroyed the dialog.
        if (self != nullptr) {
            self->CloseNow(result);
        }
    });
}

// The page callback and m_readTimer both end here; the first clears m_closing and closes, and the
// second finds it false and returns. Clearing it before QDialog::done lets a later done start a
// new read.
void TUserRegForm::CloseNow(int result) {
    m_readTimer->Stop();
    if (!m_closing) {
        return;
    }
    m_closing = false;
    QDialog::done(result);
}
