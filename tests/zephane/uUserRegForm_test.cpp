/*
 * Tests the registration dialog TUserRegForm and its helpers CheckRegInput and ParseWebAccount.
 * Make builds the dialog with a TUserRegDeps of fakes: a timer source advanced by hand, a service
 * page standing in for the embedded web page, recording callbacks for links, errors and the
 * handed-over account, and a fixed local address. Network tests use a TFakeRegServer on loopback
 * over a real socket, so they poll with QTest::qWaitFor. The dialog's own time-outs run only on
 * the fake clock. The tests cover input checks, the application bytes, result codes turned into
 * hint text, connection failures, and reading the page when the dialog closes.
 */
#include "platform/uMessageBox.h"
#include "platform/uShellOpen.h"
#include "support/qt/uFakeServicePage.h"
#include "support/qt/uFakeTimerSource.h"
#include "support/uFakeRegServer.h"
#include "support/uHex.h"
#include "zephane/uUserRegForm.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

// Bounds only real waits for socket traffic. The dialog's waits use the fake clock, so this limit
// applies only when a test is failing.
constexpr int kGuardMs = 20000;
// 10.0.0.7 as the socket interface keeps it.
constexpr uint32_t kLocalIp = 0x0700000A;
// Handed to the dialog as the link target. The link tests expect exactly this URL back.
const QString kWebRegistration = QStringLiteral("http://www.lumora.example/Registration.aspx");

// Hint texts are compared exactly, line breaks included.
const QString kTimedOutText = QStringLiteral("申请超时失败。\n点击确定返回登陆窗口");
const QString kConnectFailedText = QStringLiteral("连接服务器失败。\n点击确定返回登陆窗口");

// A registration dialog with fakes around it, its controls looked up by name.
class RegFormTest : public ::testing::Test {
protected:
    // Can run more than once in a test. Assigning m_form destroys the earlier dialog, and the hint
    // widgets are looked up again for the new one.
    void Make(uint32_t ip, uint16_t port) {
        TUserRegDeps deps;
        deps.timers = &m_timers;
        deps.page = &m_page;
        // Left unset when m_fakeBrowser is false, so the dialog opens links through the shell-open
        // hook instead.
        if (m_fakeBrowser) {
            deps.openExternal = [this](const QUrl& url) { m_opened.push_back(url); };
        }
        deps.localIp = [] { return kLocalIp; };
        deps.showError = [this](const QString& text) { m_errors.push_back(text); };
        // An ip of 0 stands for a failed host look-up, as ConnectionFailures shows.
        m_form = std::make_unique<TUserRegForm>(ip, port, kWebRegistration, std::move(deps));
        // The callback is set before show, so a close later in the test reports through it.
        m_form->OnAccount = [this](const QString& user, const QString& password) {
            m_accounts.emplace_back(user, password);
        };
        m_form->show();
        m_hint = Find<QGroupBox>("pnlHint");
        m_hintText = Find<QLabel>("lblHint");
    }
    void MakeForServer() { Make(TFakeRegServer::Loopback(), m_server.Port()); }

    // A miss is reported with the control's name and yields nullptr.
    template <class T> T* Find(const char* name) {
        T* w = m_form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    void Fill(const QString& nick, const QString& password, const QString& repeated,
              const QString& email, int sex = 0) {
        Find<QLineEdit>("edtNickName")->setText(nick);
        Find<QLineEdit>("edtPass")->setText(password);
        Find<QLineEdit>("edtRepPass")->setText(repeated);
        Find<QLineEdit>("edtEmail")->setText(email);
        // Index 0 is the default entry the dialog starts with.
        Find<QComboBox>("cbSex")->setCurrentIndex(sex);
    }
    // Passes every input check, matching the "all fine" case of CheckRegInput.
    void FillGood() { Fill("tester", "123456", "123456", "t@x.cn"); }

    // Applies and waits until the dialog shows its hint.
    void ApplyAndWaitForHint() {
        Find<QPushButton>("bttnReg")->click();
        // The hint appears for every outcome: success, refusal, time-out, connection failure and
        // input errors. That makes its visibility the one thing to wait for.
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_hint->isVisible(); }, kGuardMs));
    }
    // Applies and waits until the server has the application (the dialog is then waiting).
    void ApplyAndWaitForServer() {
        Find<QPushButton>("bttnReg")->click();
        // Waits on the server side, then confirms the dialog is still waiting for an answer.
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_server.Applications().size() == 1; }, kGuardMs));
        ASSERT_TRUE(m_form->Applying());
    }

    TFakeRegServer m_server;
    TFakeTimerSource m_timers;
    bool m_fakeBrowser = true; // false: the desktop's, through the shell
    TFakeServicePage m_page;
    std::vector<QUrl> m_opened;
    std::vector<QString> m_errors;
    std::vector<std::pair<QString, QString>> m_accounts;
    // Declared after the fakes it points to, so it is destroyed before them.
    std::unique_ptr<TUserRegForm> m_form;
    QGroupBox* m_hint = nullptr;
    QLabel* m_hintText = nullptr;
};

} // namespace

TEST(UserRegInput, CollectsEveryMessageThatApplies) {
    const QString nick = QStringLiteral("请输入昵称。\r\n");
    const QString length = QStringLiteral("密码长度为6~16位。\r\n");
    const QString twice = QStringLiteral("两次输入的密码不一致，请重新输入。\r\n");
    const QString email = QStringLiteral("请输入正确的电子邮件地址\r\n");
    const QString special =
        QStringLiteral("请不要在注册信息中包含空格、\"&&\"、 \"%\" 等特殊字符\r\n");
    struct TCase {
        const char* name;
        TRegInput input;
        QString expected;
    };
    // Lengths are counted in bytes, not characters. Three Chinese characters make 6 bytes and pass
    // the 6 to 16 check, while 17 ASCII characters fail it.
    const TCase cases[] = {
        {"all fine", {"tester", "123456", "123456", "t@x.cn"}, {}},
        {"16 bytes fine", {"tester", "1234567890123456", "1234567890123456", "t@x.cn"}, {}},
        {"empty nick name", {"", "123456", "123456", "t@x.cn"}, nick},
        {"5 characters", {"tester", "12345", "12345", "t@x.cn"}, length},
        {"17 characters", {"tester", "12345678901234567", "12345678901234567", "t@x.cn"}, length},
        {"3 Chinese characters are 6 bytes",
         {"tester", QStringLiteral("密码好"), QStringLiteral("密码好"), "t@x.cn"},
         {}},
        {"repetition differs", {"tester", "123456", "123457", "t@x.cn"}, twice},
        {"no @", {"tester", "123456", "123456", "tx.cn"}, email},
        {"@ but no dot", {"tester", "123456", "123456", "t@xcn"}, email},
        {"blank in the nick name", {"te ster", "123456", "123456", "t@x.cn"}, special},
        {"% in the password", {"tester", "12%456", "12%456", "t@x.cn"}, special},
        {"; in the e-mail", {"tester", "123456", "123456", "t;@x.cn"}, special},
        {"everything wrong, in order",
         {"", "1 2", "x", "bad"},
         nick + length + twice + email + special},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckRegInput(c.input), c.expected);
    }
}

TEST(UserRegWebAccount, ReadsTheSpansOfThePage) {
    struct TCase {
        const char* name;
        QString html;
        QString user;
        QString password;
    };
    // Entities are decoded in one pass: "&amp;lt;" becomes "&lt;" and not "<". A span without its
    // closing tag yields nothing.
    const TCase cases[] = {
        {"both", "<p>号码 <span id=\"UserID\">10086</span> 密码 <span id=\"pwd\">abc123</span></p>",
         "10086", "abc123"},
        {"serialiser entities",
         "<span id=\"UserID\">7</span><span id=\"pwd\">a&amp;b&lt;c&amp;lt;</span>", "7",
         "a&b<c&lt;"},
        {"no password span", "<span id=\"UserID\">7</span>", "7", ""},
        {"unclosed", "<span id=\"UserID\">7", "", ""},
        {"empty page", "", "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TWebAccount a = ParseWebAccount(c.html);
        EXPECT_EQ(a.userNumber, c.user);
        EXPECT_EQ(a.password, c.password);
    }
}

TEST_F(RegFormTest, ShowsTheRegistrationPageAndHidesTheNativePanel) {
    // Nothing needs to listen on port 10000, because no application is sent here.
    Make(TFakeRegServer::Loopback(), 10000);
    EXPECT_EQ(m_form->windowTitle(), QStringLiteral("号码申请"));
    EXPECT_EQ(m_form->size(), QSize(617, 493));
    EXPECT_EQ(m_form->parent(), nullptr);
    EXPECT_TRUE(m_form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The Taviq room host, whatever the branding.
    ASSERT_EQ(m_page.Opened().size(), 1);
    // The page comes from the room host whatever address was passed as the web registration link.
    EXPECT_EQ(m_page.Opened()[0], QUrl("http://room.taviq.example/Registration.aspx"));
    EXPECT_FALSE(Find<QWidget>("pnlMain")->isVisible());
    EXPECT_FALSE(m_hint->isVisible());
    EXPECT_EQ(Find<QComboBox>("cbSex")->currentText(), QStringLiteral("男"));
    // Sixteen matches the sixteen places the nick name has in the application.
    EXPECT_EQ(Find<QLineEdit>("edtNickName")->maxLength(), 16);

    QLabel* link = Find<QLabel>("Label4");
    EXPECT_EQ(link->text(), QStringLiteral("从网页注册帐号"));
    // With the fake browser, the click reaches deps.openExternal and records the address.
    QTest::mouseClick(link, Qt::LeftButton);
    ASSERT_EQ(m_opened.size(), 1u);
    EXPECT_EQ(m_opened[0], QUrl(kWebRegistration));
}

// The link to the web registration opens the page in the desktop browser; without one a box
// over the dialog gives the address.
TEST_F(RegFormTest, TheWebRegistrationLinkSaysWhenNoBrowserCanBeStarted) {
    std::vector<QString> opened;
    std::vector<QString> boxes;
    // The hook records the address. With false passed alongside, the dialog goes on to show the
    // box checked below.
    SetShellOpenHook([&](const QUrl& url) { opened.push_back(url.toString()); }, false);
    SetMessageBoxHook([&](const TMessageBoxRequest& r) {
        // The box must be owned by the dialog so that it appears over it.
        EXPECT_EQ(r.owner, m_form.get());
        boxes.push_back(r.caption + ": " + r.text);
        return TMsgResult::Ok;
    });
    m_fakeBrowser = false;
    Make(TFakeRegServer::Loopback(), 10000);
    QTest::mouseClick(Find<QLabel>("Label4"), Qt::LeftButton);
    // Both hooks are global, so they are reset here to keep them away from later tests.
    SetShellOpenHook(nullptr);
    SetMessageBoxHook(nullptr);
    EXPECT_EQ(opened, (std::vector<QString>{kWebRegistration}));
    EXPECT_EQ(boxes,
              (std::vector<QString>{"提示信息: 无法打开网页，请复制以下地址到浏览器中打开：\n" +
                                    kWebRegistration}));
}

TEST_F(RegFormTest, SendsTheGoldenApplicationAndShowsTheNewNumber) {
    // The number the server assigns, which the success text and NewUserID must repeat.
    m_server.SetNextUserId(20240601);
    MakeForServer();
    FillGood();
    ApplyAndWaitForHint();
    const std::vector<TFakeRegServer::TApplication> apps = m_server.Applications();
    ASSERT_EQ(apps.size(), 1u);
    // clang-format off
    EXPECT_EQ(ToHex(apps[0].payload), ToHex(Hex(
        "64 00"                                              // id 100
        "0a 00 00 07"                                        // 10.0.0.7
        "02 c4 d0"                                           // 男
        "06 74 65 73 74 65 72 00 00 00 00 00 00 00 00 00 00" // tester
        "20 45 31 30 41 44 43 33 39 34 39 42 41 35 39 41 42" // MD5 of 123456
        "   42 45 35 36 45 30 35 37 46 32 30 46 38 38 33 45"
        "06 74 40 78 2e 63 6e 00 00 00 00 00 00 00 00 00 00" // t@x.cn
        "   00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        "   00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        "   00 00 00 00 00 00 00 00 00 00 00 00")));
    // clang-format on
    EXPECT_EQ(m_hint->title(), QStringLiteral("申请成功"));
    EXPECT_EQ(m_hintText->text(),
              QStringLiteral("申请成功，您的号码为：\n\n20240601\n\n登陆后，可以在“个人设置”里完整"
                             "填写您的个人信息\n点击确定返回登陆窗口"));
    // Other hints sit at y 40; the longer success text moves up to 10.
    EXPECT_EQ(m_hintText->y(), 10); // five line breaks
    // The label is hidden on success, while after input errors it stays shown.
    EXPECT_TRUE(Find<QLabel>("lbl1")->isHidden());
    // The number and password are kept on the dialog for its caller to read after it closes.
    EXPECT_EQ(m_form->NewUserID(), 20240601u);
    EXPECT_EQ(m_form->Password(), QStringLiteral("123456"));
    EXPECT_TRUE(Find<QPushButton>("bttnReg")->isEnabled());
    EXPECT_TRUE(m_server.WaitForClosedConnections(1)); // the link lasts one application

    // The hint's OK button hides the dialog and accepts it.
    Find<QPushButton>("bttnOk")->click();
    EXPECT_FALSE(m_form->isVisible());
    EXPECT_EQ(m_form->result(), QDialog::Accepted);
}

TEST_F(RegFormTest, EveryResultHasItsText) {
    const QString head = QStringLiteral("申请失败。\n");
    const QString tail = QStringLiteral("\n点击确定返回登陆窗口");
    // Codes 6 and 7 map to the same unknown-error text.
    const std::pair<uint8_t, QString> cases[] = {
        {1, QStringLiteral("电子邮件地址已经被注册了。")},
        {2, QStringLiteral("注册信息包含不允许的字符。")},
        {3, QStringLiteral("您的所在的IP已经超出允许注册数。")},
        {4, QStringLiteral("当前发放的号码已经被注册完，请等待新号码段发放。")},
        {5, QStringLiteral("用户注册服务当前未开放。")},
        {6, QStringLiteral("未知错误。")},
        {7, QStringLiteral("未知错误。")},
    };
    m_server.SetNextUserId(777);
    MakeForServer();
    FillGood();
    for (const auto& [result, text] : cases) {
        SCOPED_TRACE(result);
        m_server.SetResult(result);
        // One dialog serves every round. This works only because the hint is hidden at the end of
        // each round; otherwise qWaitFor would return at once.
        ApplyAndWaitForHint();
        EXPECT_EQ(m_hint->title(), QStringLiteral("错误"));
        EXPECT_EQ(m_hintText->text(), head + text + tail);
        EXPECT_EQ(m_hintText->y(), 40);
        EXPECT_EQ(m_form->NewUserID(), 0u); // a refusal carries no number
        // The hint's button closes the dialog; here the next round starts instead.
        m_hint->hide();
    }
    // Result 0 after seven refusals still yields the number, so a refusal leaves the dialog able
    // to apply again.
    m_server.SetResult(0);
    ApplyAndWaitForHint();
    EXPECT_EQ(m_form->NewUserID(), 777u);
}

TEST_F(RegFormTest, NoAnswerWithinTenSecondsIsATimeOut) {
    // In Silent mode the server takes the application and never answers.
    m_server.SetMode(TFakeRegServer::TMode::Silent);
    MakeForServer();
    FillGood();
    ApplyAndWaitForServer();
    // Both buttons stay disabled while an answer is awaited.
    EXPECT_FALSE(Find<QPushButton>("bttnReg")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("bttnCancel")->isEnabled());
    // 9999 ms of fake time still leaves the dialog waiting; the 10000th ms ends the wait.
    m_timers.Advance(9999);
    EXPECT_TRUE(m_form->Applying());
    EXPECT_FALSE(m_hint->isVisible());
    m_timers.Advance(1);
    EXPECT_FALSE(m_form->Applying());
    EXPECT_EQ(m_hint->title(), QStringLiteral("错误"));
    EXPECT_EQ(m_hintText->text(), kTimedOutText);
    EXPECT_TRUE(Find<QPushButton>("bttnReg")->isEnabled());
    // The time-out also closes the connection.
    EXPECT_TRUE(m_server.WaitForClosedConnections(1));
    EXPECT_EQ(m_form->NewUserID(), 0u);
}

TEST_F(RegFormTest, WrongAnswersAreIgnoredAndTheWaitRunsOut) {
    for (const TFakeRegServer::TMode mode :
         {TFakeRegServer::TMode::WrongLength, TFakeRegServer::TMode::WrongId}) {
        SCOPED_TRACE(static_cast<int>(mode));
        // Each mode gets its own server and its own dialog.
        TFakeRegServer server;
        server.SetMode(mode);
        Make(TFakeRegServer::Loopback(), server.Port());
        FillGood();
        Find<QPushButton>("bttnReg")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.Applications().size() == 1; }, kGuardMs));
        // Let the wrong answer arrive and be looked at.
        QTest::qWait(100);
        EXPECT_TRUE(m_form->Applying());
        // A full wait of fake time passes; the wrong answer did not end it early.
        m_timers.Advance(kRegWaitMs);
        EXPECT_EQ(m_hintText->text(), kTimedOutText);
    }
}

TEST_F(RegFormTest, AnAnswerInPiecesCounts) {
    // In Split mode the answer arrives in pieces, which must still be put together into one
    // answer.
    m_server.SetMode(TFakeRegServer::TMode::Split);
    m_server.SetNextUserId(555);
    MakeForServer();
    FillGood();
    ApplyAndWaitForHint();
    EXPECT_EQ(m_hint->title(), QStringLiteral("申请成功"));
    EXPECT_EQ(m_form->NewUserID(), 555u);
}

TEST_F(RegFormTest, AnOversizedFrameEndsTheWaitAtOnce) {
    m_server.SetMode(TFakeRegServer::TMode::Oversize);
    MakeForServer();
    FillGood();
    ApplyAndWaitForHint(); // no time has passed on the fake clock
    // An oversized frame gets the same text as a time-out.
    EXPECT_EQ(m_hintText->text(), kTimedOutText);
    EXPECT_TRUE(m_server.WaitForClosedConnections(1));
}

TEST_F(RegFormTest, ConnectionFailures) {
    // No address: the host look-up failed. Nothing is attempted.
    Make(0, 10000);
    FillGood();
    ApplyAndWaitForHint();
    // The look-up failure reports exactly one error through showError as well as the hint.
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0], QStringLiteral("连接失败，程序将退出,请稍候重试!"));
    EXPECT_EQ(m_hint->title(), QStringLiteral("错误"));
    EXPECT_EQ(m_hintText->text(), kConnectFailedText);

    // A refused connection.
    QTcpServer probe;
    // Listening and then closing leaves a loopback port with no listener, so the connection is
    // refused.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const uint16_t port = probe.serverPort();
    probe.close();
    Make(TFakeRegServer::Loopback(), port);
    FillGood();
    ApplyAndWaitForHint();
    EXPECT_EQ(m_hintText->text(), kConnectFailedText);
    // The Cancel button is usable again after a failure.
    EXPECT_TRUE(Find<QPushButton>("bttnCancel")->isEnabled());

    // The hint's button ends the dialog with OK, without a number.
    Find<QPushButton>("bttnOk")->click();
    EXPECT_EQ(m_form->result(), QDialog::Accepted);
    EXPECT_EQ(m_form->NewUserID(), 0u);
}

TEST_F(RegFormTest, InputErrorsAreShownTogetherAndKeepTheDialogOpen) {
    MakeForServer();
    Fill("", "12345", "12345", "t@xcn");
    Find<QPushButton>("bttnReg")->click();
    EXPECT_TRUE(m_hint->isVisible());
    EXPECT_EQ(m_hint->title(), QStringLiteral("提示信息"));
    // CheckRegInput ends each message with "\r\n", while the hint shows only "\n".
    EXPECT_EQ(m_hintText->text(),
              QStringLiteral("请输入昵称。\n密码长度为6~16位。\n请输入正确的电子邮件地址\n"));
    // The input-error hint sits at y 40 like the other hints that are not success.
    EXPECT_EQ(m_hintText->y(), 40);
    EXPECT_FALSE(m_form->Applying());
    // After input errors, OK only hides the hint and the dialog stays open for changes.
    Find<QPushButton>("bttnOk")->click();
    EXPECT_TRUE(m_form->isVisible());
    EXPECT_FALSE(m_hint->isVisible());
    EXPECT_FALSE(Find<QLabel>("lbl1")->isHidden());
    // No connection carried an application, because the checks stopped it first.
    EXPECT_TRUE(m_server.Applications().empty());

    // The special-character message shows "&" where the text has "&&".
    Fill("te ster", "123456", "123456", "t@x.cn");
    Find<QPushButton>("bttnReg")->click();
    EXPECT_EQ(m_hintText->text(),
              QStringLiteral("请不要在注册信息中包含空格、\"&\"、 \"%\" 等特殊字符\n"));
}

TEST_F(RegFormTest, ClosingReadsTheNewAccountFromThePageShown) {
    Make(TFakeRegServer::Loopback(), 10000);
    m_page.Show(QUrl("http://room.taviq.example/RegOk.aspx"),
                "<html><body>您的号码 <span id=\"UserID\">30001</span> 密码 "
                "<span id=\"pwd\">p@ss&amp;1</span></body></html>");
    // Closing reads the page once and hands over both span values with entities decoded.
    m_form->reject();
    EXPECT_FALSE(m_form->isVisible());
    EXPECT_EQ(m_page.Reads(), 1);
    ASSERT_EQ(m_accounts.size(), 1u);
    EXPECT_EQ(m_accounts[0].first, QStringLiteral("30001"));
    EXPECT_EQ(m_accounts[0].second, QStringLiteral("p@ss&1"));
}

TEST_F(RegFormTest, APageWithoutBothSpansHandsOverNothing) {
    Make(TFakeRegServer::Loopback(), 10000);
    m_page.Show(QUrl("http://room.taviq.example/Registration.aspx"),
                "<span id=\"UserID\">30001</span>");
    // Cancel still closes the dialog and rejects it, but with only the number span nothing is
    // handed over.
    Find<QPushButton>("bttnCancel")->click();
    EXPECT_FALSE(m_form->isVisible());
    EXPECT_EQ(m_form->result(), QDialog::Rejected);
    EXPECT_TRUE(m_accounts.empty());
}

TEST_F(RegFormTest, APageThatDoesNotAnswerDoesNotKeepTheDialogOpen) {
    Make(TFakeRegServer::Loopback(), 10000);
    m_page.Show(QUrl("http://room.taviq.example/RegOk.aspx"),
                "<span id=\"UserID\">30001</span><span id=\"pwd\">late1234</span>");
    // While holding, the page does not answer the read the dialog asks for.
    m_page.SetHolding(true);
    // The dialog stays open while the read is pending.
    m_form->reject();
    EXPECT_TRUE(m_form->isVisible());
    m_form->reject(); // a second close while reading changes nothing
    EXPECT_EQ(m_page.Reads(), 1);
    // The read is given kPageReadMs of fake time; one ms short keeps the dialog open.
    m_timers.Advance(kPageReadMs - 1);
    EXPECT_TRUE(m_form->isVisible());
    m_timers.Advance(1);
    // When the read times out, the dialog closes as rejected without the account.
    EXPECT_FALSE(m_form->isVisible());
    EXPECT_EQ(m_form->result(), QDialog::Rejected);
    m_page.AnswerHeld(); // too late: nothing is handed over
    EXPECT_TRUE(m_accounts.empty());
}
