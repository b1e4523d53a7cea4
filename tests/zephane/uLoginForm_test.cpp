/*
 * Exercises the login dialog TfrmLogin through the LoginTest fixture. The fixture points
 * ZEPHANE_HOME at a fresh temporary folder and gives the form its own ini-backed QSettings, a fake
 * password vault, fake timers and fake service pages, plus optional recorders for opened addresses
 * and notices. Make builds the form from TLoginFormDeps and finds its widgets by object name; Open
 * shows it and stores its answer in m_result. Tests then type, tick and click, and check the files
 * under Setting, the settings, the vault and the form's accessors. Branding is switched per test
 * and must be set before Make.
 */
#include "common/uEncrypt.h"
#include "common/uGbk.h"
#include "common/uIniFile.h"
#include "common/uNetTools.h"
#include "common/uSettingFiles.h"
#include "platform/uMessageBox.h"
#include "platform/uShellOpen.h"
#include "support/qt/uFakePasswordVault.h"
#include "support/qt/uFakeServicePage.h"
#include "support/qt/uFakeTimerSource.h"
#include "support/uFakeRegServer.h"
#include "zephane/uBranding.h"
#include "zephane/uLoginForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kGuardMs = 20000;

// A program folder, the "Oskel" settings and a keychain of their own for every test.
class LoginTest : public ::testing::Test {
protected:
    // The earlier ZEPHANE_HOME is saved so TearDown can put it back. The Setting folder is created
    // because the form and the helpers below read and write files there.
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        m_oldHome = qgetenv("ZEPHANE_HOME");
        qputenv("ZEPHANE_HOME", m_home.path().toLocal8Bit());
        ASSERT_TRUE(QDir(m_home.path()).mkpath("Setting"));
        m_settings =
            std::make_unique<QSettings>(m_home.filePath("oskel.ini"), QSettings::IniFormat);
        // Each test starts on brand 0; a test wanting the other brand calls SetBranding(1) before
        // Make.
        SetBranding(0);
    }
    void TearDown() override {
        // The form is destroyed first, while ZEPHANE_HOME still points at the temporary folder and
        // the branding it was built with is still loaded.
        m_form.reset();
        SetBranding(1);
        if (m_oldHome.isEmpty()) {
            qunsetenv("ZEPHANE_HOME");
        } else {
            qputenv("ZEPHANE_HOME", m_oldHome);
        }
    }
    // BrandIndex is global state; LoadBrandingConfig must run after it is set so the loaded config
    // matches the new index.
    static void SetBranding(int brandIndex) {
        BrandIndex = brandIndex;
        LoadBrandingConfig(0);
    }

    // Without a vault argument the form uses m_vault. openExternal is wired only while
    // m_fakeBrowser is true, so turning it off leaves the form to open addresses through the shell
    // hook. Passing recordNotices false leaves showNotice unset, so the form shows notices its own
    // way, which the notice-label test checks.
    void Make(IPasswordVault* vault = nullptr, bool recordNotices = true) {
        TLoginFormDeps deps;
        deps.settings = m_settings.get();
        deps.vault = vault != nullptr ? vault : &m_vault;
        deps.timers = &m_timers;
        deps.adPage = &m_adPage;
        if (m_fakeBrowser) {
            deps.openExternal = [this](const QUrl& url) { m_external.push_back(url); };
        }
        if (recordNotices) {
            deps.showNotice = [this](const QString& text) { m_notices.push_back(text); };
        }
        deps.regDeps.page = &m_regPage;
        // The registration part gets a fixed local address and an error sink that shows nothing.
        deps.regDeps.localIp = [] { return 0x0700000Au; };
        deps.regDeps.showError = [](const QString&) {};
        m_form = std::make_unique<TfrmLogin>(std::move(deps));
        m_user = Find<QComboBox>("cbUserID");
        m_password = Find<QLineEdit>("edtPassword");
        m_save = Find<QCheckBox>("cbSavePwd");
        // Each lookup fails the test with the widget's name if the form has no child by that name,
        // and then returns null.
        m_servers = Find<QComboBox>("ComboBoxServer");
    }
    // Shows the dialog as the login loop does; the answer lands in m_result.
    void Open() {
        m_result.reset();
        // Open can run again on the same form for a second round; m_result is cleared each time,
        // so an empty value means the dialog has not answered.
        m_form->Open([this](bool ok) { m_result = ok; });
        ASSERT_TRUE(m_form->isVisible());
    }
    void MakeAndOpen(IPasswordVault* vault = nullptr) {
        Make(vault);
        Open();
    }

    template <class T> T* Find(const char* name) {
        T* w = m_form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void Click(const char* name) { Find<QAbstractButton>(name)->click(); }

    QString Path(const char* relative) const { return m_home.filePath(relative); }
    void WriteFile(const char* relative, const QByteArray& bytes) {
        QFile f(Path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray ReadFile(const char* relative) const {
        QFile f(Path(relative));
        // A missing file reads as an empty array, so an isEmpty check passes whether the file was
        // never written or was written empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The downloaded server list, scrambled as a whole.
    void WriteServerList(const std::string& iniText) {
        // The server list is converted from UTF-8 to GBK and then encrypted as a whole before it
        // is written as Server.xml.
        WriteFile("Setting/Server.xml", QByteArray::fromStdString(EncryptGbk(Utf8ToGbk(iniText))));
    }
    TServerEntry ChosenServer() const {
        // Reads back the server entry that logging in writes to ClientSetting.ini.
        return ReadServerSetting(TIniFile(Path("Setting/ClientSetting.ini").toStdString()));
    }

    QTemporaryDir m_home;
    QByteArray m_oldHome;
    std::unique_ptr<QSettings> m_settings;
    TFakePasswordVault m_vault;
    TFakeTimerSource m_timers;
    TFakeServicePage m_adPage;
    TFakeServicePage m_regPage;
    bool m_fakeBrowser = true; // false: the desktop's, through the shell
    std::vector<QUrl> m_external;
    std::vector<QString> m_notices;
    std::unique_ptr<TfrmLogin> m_form;
    std::optional<bool> m_result;
    QComboBox* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QCheckBox* m_save = nullptr;
    QComboBox* m_servers = nullptr;
};

// Server1 gives only Name and RegServer; Server2 gives every address and port, so a login on it
// can be checked field by field.
const char kTwoServers[] =
    "[Server1]\r\nName=电信一区\r\nRegServer=127.0.0.1\r\n"
    "[Server2]\r\nName=网通二区\r\nRegServer=127.0.0.2\r\nRegServerPort=10002\r\n"
    "ChatServer=127.0.0.3\r\nChatServerPort=8191\r\n"
    "HallServerIP=127.0.0.4\r\nHallServerPort=3001\r\n";

} // namespace

TEST_F(LoginTest, LooksAsTheDialogShould) {
    MakeAndOpen();
    // Without an advert there is no band for it: the fields start at the top.
    EXPECT_EQ(m_form->size(), QSize(414, 190));
    EXPECT_TRUE(Find<QWidget>("wbAD")->isHidden());
    EXPECT_EQ(m_user->mapTo(m_form.get(), QPoint(0, 0)).y(), 14);
    EXPECT_TRUE(m_form->windowTitle().isEmpty());
    EXPECT_EQ(m_form->parent(), nullptr);
    // A top-level, application-modal window with no parent that stays on top and keeps a minimize
    // button.
    EXPECT_TRUE(m_form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(m_form->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_EQ(m_form->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(m_user->isEditable());
    EXPECT_EQ(m_password->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(Find<QRadioButton>("cbHideLogin")->isHidden());
    EXPECT_TRUE(Find<QLabel>("imgBackGroud")->isHidden());
    EXPECT_EQ(Find<QLabel>("lblPwd")->text(), QStringLiteral("忘记密码？"));
    EXPECT_EQ(Find<QPushButton>("bttnReg")->text(), QStringLiteral("注册新帐号"));
    EXPECT_EQ(Find<QPushButton>("bttnGuest")->text(), QStringLiteral("游客登录"));
    EXPECT_EQ(Find<QPushButton>("bttnClearLog")->text(), QStringLiteral("删除记录"));
    EXPECT_EQ(m_save->text(), QStringLiteral("记住密码"));
    EXPECT_FALSE(m_form->HiddenLogin());
    // Lumora: the pink bottom panel, no advert.
    EXPECT_EQ(Find<QFrame>("pnlBottom")->palette().color(QPalette::Window),
              QColor(0xFF, 0xEE, 0xFD));
    EXPECT_TRUE(m_adPage.Opened().isEmpty());

    // Clicking the label opens the forgotten-password page through openExternal, recorded here in
    // m_external.
    QTest::mouseClick(Find<QLabel>("lblPwd"), Qt::LeftButton);
    ASSERT_EQ(m_external.size(), 1u);
    EXPECT_EQ(m_external[0], QUrl("http://www.lumora.example/forgetkey.aspx"));
}

// 忘记密码 opens the page in the desktop browser; without one a box over the dialog gives the
// address.
TEST_F(LoginTest, ForgottenPasswordSaysWhenNoBrowserCanBeStarted) {
    std::vector<std::string> opened;
    std::vector<std::string> boxes;
    // The false makes the hooked shell open report that it could not start a browser, so the form
    // falls back to a message box giving the address.
    SetShellOpenHook([&](const QUrl& url) { opened.push_back(url.toString().toStdString()); },
                     false);
    SetMessageBoxHook([&](const TMessageBoxRequest& r) {
        // The box is owned by the form, so it appears over the dialog.
        EXPECT_EQ(r.owner, m_form.get());
        boxes.push_back(r.caption.toStdString() + ": " + r.text.toStdString());
        return TMsgResult::Ok;
    });
    m_fakeBrowser = false;
    MakeAndOpen();
    QTest::mouseClick(Find<QLabel>("lblPwd"), Qt::LeftButton);
    // Both hooks are global, so they are removed before any expectation can fail and leave them in
    // place for later tests.
    SetShellOpenHook(nullptr);
    SetMessageBoxHook(nullptr);
    EXPECT_EQ(opened, (std::vector<std::string>{"http://www.lumora.example/forgetkey.aspx"}));
    EXPECT_EQ(boxes,
              (std::vector<std::string>{"提示信息: 无法打开网页，请复制以下地址到浏览器中打开：\n"
                                        "http://www.lumora.example/forgetkey.aspx"}));
}

TEST_F(LoginTest, TaviqShowsItsAdvertAndTheBlueBottom) {
    // The brand must change before Make so the form is built with that brand's advert and colours.
    SetBranding(1);
    MakeAndOpen();
    // The advert's band on top of the fields.
    EXPECT_EQ(m_form->size(), QSize(414, 276));
    EXPECT_EQ(Find<QWidget>("wbAD")->geometry(), QRect(0, 0, 414, 86));
    EXPECT_EQ(m_user->mapTo(m_form.get(), QPoint(0, 0)).y(), 100);
    ASSERT_EQ(m_adPage.Opened().size(), 1);
    EXPECT_EQ(m_adPage.Opened()[0], QUrl("http://room.taviq.example/ad/test.html"));
    EXPECT_EQ(Find<QFrame>("pnlBottom")->palette().color(QPalette::Window),
              QColor(0xEE, 0xF8, 0xFF));
}

TEST_F(LoginTest, ShowingFillsTheUsersAndServersAndPreselectsTheLastServer) {
    // One user number per line, CRLF-terminated, newest first.
    WriteFile("Setting/UserList.ini", "20002\r\n10001\r\n");
    WriteServerList(kTwoServers);
    TIniFile client(Path("Setting/ClientSetting.ini").toStdString());
    // The last chosen server is stored encrypted under Server/Name; Open selects the list entry
    // with that name.
    WriteEncryptedIni(client, "Server", "Name", "网通二区");
    ASSERT_TRUE(client.Save());
    Make();
    // With a non-empty user list, SetLastUserID is ignored and the list's first line is shown.
    m_form->SetLastUserID(55555); // the list has entries: its first one wins
    Open();
    ASSERT_EQ(m_user->count(), 2);
    EXPECT_EQ(m_user->currentText(), QStringLiteral("20002"));
    ASSERT_EQ(m_servers->count(), 2);
    EXPECT_EQ(m_servers->itemText(0), QStringLiteral("电信一区"));
    EXPECT_EQ(m_servers->currentText(), QStringLiteral("网通二区"));
}

TEST_F(LoginTest, TheLastUserNumberIsShownWhenNoListExists) {
    Make();
    m_form->SetLastUserID(55555);
    Open();
    EXPECT_EQ(m_user->currentText(), QStringLiteral("55555"));
    // With no Server.xml the server box stays empty.
    EXPECT_EQ(m_servers->count(), 0);
}

TEST_F(LoginTest, UserNumbersMustBeAboveZeroAndFitThirtyTwoBits) {
    struct TCase {
        const char* text;
        bool taken;
        uint32_t userId;
    };
    // Only 1 to 4294967295 is accepted. Larger values are refused, not reduced modulo 2^32:
    // 4294967301 must not become 5. On refusal the dialog stays open with no answer, focus returns
    // to the user box, and the user list is not written.
    const TCase cases[] = {
        {"4294967301", false, 0}, // 2^32 + 5: never cut to 5
        {"4294967296", false, 0},
        {"99999999999999999999", false, 0},
        {"0", false, 0},
        {"-3", false, 0},
        {"abc", false, 0},
        {"", false, 0},
        {"4294967295", true, 4294967295u},
        {"1", true, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        MakeAndOpen();
        // The window is activated so focus checks work; focus is first moved to the guest button
        // so a refusal visibly moves it back.
        QApplication::setActiveWindow(m_form.get());
        m_user->setEditText(QString::fromLatin1(c.text));
        m_password->setText("pw");
        Find<QPushButton>("bttnGuest")->setFocus();
        Click("bttnLogin");
        if (c.taken) {
            EXPECT_EQ(m_result, std::optional<bool>(true));
            EXPECT_EQ(m_form->UserID(), c.userId);
            EXPECT_EQ(m_form->Password(), QStringLiteral("pw"));
        } else {
            EXPECT_FALSE(m_result.has_value());
            EXPECT_TRUE(m_form->isVisible());
            const QWidget* focus = m_form->focusWidget();
            EXPECT_TRUE(focus == m_user || focus == m_user->lineEdit());
            EXPECT_TRUE(ReadFile("Setting/UserList.ini").isEmpty());
        }
    }
}

TEST_F(LoginTest, LoginWritesTheServerChoiceTheUserListAndTheRememberedPassword) {
    WriteFile("Setting/UserList.ini", "10001\r\n10002\r\n10003\r\n");
    WriteServerList(kTwoServers);
    MakeAndOpen();
    m_servers->setCurrentIndex(1);
    m_user->setEditText("10003");
    m_save->setChecked(true);
    m_password->setText("secret7");
    Click("bttnLogin");

    EXPECT_EQ(m_result, std::optional<bool>(true));
    EXPECT_EQ(m_form->UserID(), 10003u);
    EXPECT_EQ(m_form->Password(), QStringLiteral("secret7"));
    // A number on the third line changes place with the first.
    EXPECT_EQ(ReadFile("Setting/UserList.ini"), "10003\r\n10002\r\n10001\r\n");
    const TServerEntry chosen = ChosenServer();
    EXPECT_EQ(chosen.name, "网通二区");
    EXPECT_EQ(chosen.regServer, "127.0.0.2");
    EXPECT_EQ(chosen.regServerPort, "10002");
    EXPECT_EQ(chosen.chatServer, "127.0.0.3");
    EXPECT_EQ(chosen.chatServerPort, "8191");
    EXPECT_EQ(chosen.hallServerIP, "127.0.0.4");
    EXPECT_EQ(chosen.hallServerPort, "3001");
    // The registration server address and port accessors come from the chosen entry, here Server2
    // with port 10002.
    EXPECT_EQ(IPToStr(m_form->RegServerIP()), "127.0.0.2");
    EXPECT_EQ(m_form->RegServerPort(), 10002);
    // The entries are scrambled in the file.
    EXPECT_FALSE(ReadFile("Setting/ClientSetting.ini").contains("127.0.0.2"));

    EXPECT_TRUE(m_settings->value("SaveStatus").toBool());
    // The password is stored in the vault under the user number; the settings hold only SaveStatus
    // and RememberedUsers.
    EXPECT_EQ(m_vault.Passwords().value("10003"), QStringLiteral("secret7"));
    // Nothing secret in the settings file.
    m_settings->sync();
    EXPECT_FALSE(ReadFile("oskel.ini").contains("secret7"));
}

TEST_F(LoginTest, ARememberedPasswordIsFilledInForItsUserOnly) {
    WriteFile("Setting/UserList.ini", "10001\r\n10002\r\n");
    m_settings->setValue("SaveStatus", true);
    // RememberedUsers lists whose passwords the vault holds; only 10001 is listed, so choosing
    // 10002 must empty the field.
    m_settings->setValue("RememberedUsers", QStringList{"10001"});
    m_vault.Put("10001", "remembered1");
    MakeAndOpen();
    EXPECT_TRUE(m_save->isChecked());
    EXPECT_EQ(m_user->currentText(), QStringLiteral("10001"));
    EXPECT_EQ(m_password->text(), QStringLiteral("remembered1"));
    m_user->setCurrentIndex(1);
    EXPECT_TRUE(m_password->text().isEmpty());
    m_user->setCurrentIndex(0);
    EXPECT_EQ(m_password->text(), QStringLiteral("remembered1"));
    EXPECT_TRUE(m_notices.empty());
    // Without the box checked nothing is looked up.
    m_save->setChecked(false);
    m_user->setCurrentIndex(1);
    // With the box unticked, changing user neither looks up nor clears the password, so the text
    // from 10001 stays.
    EXPECT_EQ(m_password->text(), QStringLiteral("remembered1"));
}

TEST_F(LoginTest, LoggingInWithoutRememberingForgetsEveryRememberedUser) {
    m_settings->setValue("SaveStatus", true);
    m_settings->setValue("RememberedUsers", QStringList{"10001", "10002"});
    m_vault.Put("10001", "one111");
    m_vault.Put("10002", "two222");
    MakeAndOpen();
    m_user->setEditText("10002");
    m_save->setChecked(false);
    m_password->setText("two222");
    Click("bttnLogin");
    EXPECT_EQ(m_result, std::optional<bool>(true));
    EXPECT_EQ(m_form->UserID(), 10002u);
    // Logging in with the box unticked removes every remembered user from the vault, not just the
    // one logging in, and removes both settings keys.
    EXPECT_TRUE(m_vault.Passwords().isEmpty());
    EXPECT_FALSE(m_settings->contains("SaveStatus"));
    EXPECT_FALSE(m_settings->contains("RememberedUsers"));
    // The user list still records who logged in.
    EXPECT_EQ(ReadFile("Setting/UserList.ini"), "10002\r\n");
}

TEST_F(LoginTest, ClearingTheRecordForgetsEverything) {
    m_settings->setValue("SaveStatus", true);
    m_settings->setValue("RememberedUsers", QStringList{"10001"});
    m_vault.Put("10001", "one111");
    MakeAndOpen();
    m_user->setEditText("10001");
    Click("bttnClearLog");
    EXPECT_TRUE(m_user->currentText().isEmpty());
    EXPECT_TRUE(m_vault.Passwords().isEmpty());
    // Clearing removes every settings key and every vault entry, and the dialog stays open without
    // answering.
    EXPECT_TRUE(m_settings->allKeys().isEmpty());
    EXPECT_TRUE(m_form->isVisible());
}

TEST_F(LoginTest, GuestLoginWritesTheServerChoiceAndRecordsTheBoxAsItIs) {
    WriteFile("Setting/UserList.ini", "10001\r\n");
    MakeAndOpen();
    m_user->setEditText(QString());
    m_password->setText("typed");
    Click("bttnGuest");
    EXPECT_EQ(m_result, std::optional<bool>(true));
    EXPECT_EQ(m_form->UserID(), 0u);
    // A guest login reports user 0 and an empty password, whatever was typed.
    EXPECT_TRUE(m_form->Password().isEmpty());
    // The empty user text is new, so it goes in as a new first line with 10001 after it.
    EXPECT_EQ(ReadFile("Setting/UserList.ini"), "\r\n10001\r\n");
    // No server list: the defaults are written.
    const TServerEntry chosen = ChosenServer();
    // With no server list, a built-in default entry is written.
    EXPECT_EQ(chosen.name, "主服务器");
    EXPECT_EQ(chosen.regServer, "127.0.0.1");
    EXPECT_EQ(chosen.regServerPort, "10000");
    EXPECT_EQ(chosen.chatServerPort, "8190");
    EXPECT_EQ(chosen.hallServerPort, "3000");
    EXPECT_EQ(IPToStr(m_form->RegServerIP()), "127.0.0.1");
    EXPECT_EQ(m_form->RegServerPort(), 10000);
}

TEST_F(LoginTest, WithoutAKeychainNothingIsRememberedAndTheDialogSaysSoOnceWhenTicked) {
    // The vault built with false has no keychain. SaveStatus is already true at start, yet opening
    // the form must not give the notice.
    TFakePasswordVault none(false);
    m_settings->setValue("SaveStatus", true);
    MakeAndOpen(&none);
    EXPECT_TRUE(m_notices.empty()); // not at the start, though the box is ticked
    m_save->setChecked(false);
    // Unticking and then clicking ticks the box as a user would, which gives the notice once; the
    // later untick and tick give no second one.
    m_save->click(); // the user ticks it
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_EQ(m_notices[0], kNoKeychainNotice);
    m_save->click();
    m_save->click();
    m_user->setEditText("10001");
    m_password->setText("secret7");
    Click("bttnLogin");
    EXPECT_EQ(m_result, std::optional<bool>(true));
    EXPECT_EQ(m_notices.size(), 1u);
    EXPECT_TRUE(none.Passwords().isEmpty());
    // With no keychain, login stores no password anywhere and leaves RememberedUsers empty.
    EXPECT_TRUE(m_settings->value("RememberedUsers").toStringList().isEmpty());
    m_settings->sync();
    EXPECT_FALSE(ReadFile("oskel.ini").contains("secret7"));
    // The next round does not say it again.
    Open();
    m_save->setChecked(false);
    m_save->click();
    EXPECT_EQ(m_notices.size(), 1u);
}

TEST_F(LoginTest, TheKeychainNoticeStandsBesideTheBoxAndLeavesTheFocusAlone) {
    TFakePasswordVault none(false);
    // Without a showNotice recorder, the form shows the notice in its own label lblKeychainNotice.
    Make(&none, false);
    Open();
    QApplication::setActiveWindow(m_form.get());
    m_password->setFocus();
    auto* notice = Find<QLabel>("lblKeychainNotice");
    EXPECT_FALSE(notice->isVisible());
    m_save->click();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), kNoKeychainNotice);
    EXPECT_EQ(m_form->focusWidget(), m_password);
    // The notice must not come as a modal box; any other visible modal top-level window counts as
    // a failure.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(w != m_form.get() && w->isVisible() && w->isModal()) << "a box came up";
    }
    // Beside the box, inside the dialog, and clear of the buttons below.
    EXPECT_EQ(notice->parentWidget(), m_save->parentWidget());
    // The label must sit right of the box's text and within 4 pixels of its centre line, stay
    // inside the dialog clear of pnlBottom, and be tall enough for its wrapped text.
    EXPECT_GE(notice->geometry().left(), m_save->geometry().left() + m_save->sizeHint().width());
    EXPECT_LE(std::abs(notice->geometry().center().y() - m_save->geometry().center().y()), 4);
    const QRect inDialog(notice->mapTo(m_form.get(), QPoint(0, 0)), notice->size());
    EXPECT_TRUE(m_form->rect().contains(inDialog));
    EXPECT_FALSE(inDialog.intersects(Find<QWidget>("pnlBottom")->geometry()));
    EXPECT_GE(notice->height(), notice->heightForWidth(notice->width()));
    m_save->click(); // unticked: the note goes
    EXPECT_FALSE(notice->isVisible());
}

TEST_F(LoginTest, EnterMovesFromTheUserBoxToThePasswordThenLogsIn) {
    MakeAndOpen();
    QApplication::setActiveWindow(m_form.get());
    m_user->setEditText("10001");
    m_user->setFocus();
    // Return in the user box moves focus to the password and does not log in; Return in the
    // password logs in.
    QTest::keyClick(m_user->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(m_form->focusWidget(), m_password);
    EXPECT_FALSE(m_result.has_value());
    m_password->setText("pw1234");
    QTest::keyClick(m_password, Qt::Key_Return);
    EXPECT_EQ(m_result, std::optional<bool>(true));
    EXPECT_EQ(m_form->UserID(), 10001u);
}

TEST_F(LoginTest, EscapeDoesNothingAndTheCloseButtonCancels) {
    MakeAndOpen();
    // Escape is ignored; closing the window answers false.
    QTest::keyClick(m_form.get(), Qt::Key_Escape);
    EXPECT_TRUE(m_form->isVisible());
    EXPECT_FALSE(m_result.has_value());
    m_form->close();
    EXPECT_EQ(m_result, std::optional<bool>(false));
}

TEST_F(LoginTest, TheAccountOfTheRegistrationPageLogsInEightHundredMillisecondsLater) {
    MakeAndOpen();
    Click("bttnReg");
    // Clicking the register button creates the registration form, which the form exposes through
    // RegForm; with no server list it uses the default registration server.
    TUserRegForm* reg = m_form->RegForm();
    ASSERT_NE(reg, nullptr);
    EXPECT_TRUE(reg->isVisible());
    EXPECT_EQ(IPToStr(m_form->RegServerIP()), "127.0.0.1");
    // The page reports the new account in two spans. Once the registration form is rejected, the
    // user and password fields take those values, and the login follows exactly 800 ms later on
    // the fake timers: 799 gives nothing, 1 more answers true.
    m_regPage.Show(QUrl("http://room.taviq.example/RegOk.aspx"),
                   "<span id=\"UserID\">30001</span><span id=\"pwd\">newpass1</span>");
    reg->reject();
    EXPECT_EQ(m_user->currentText(), QStringLiteral("30001"));
    EXPECT_EQ(m_password->text(), QStringLiteral("newpass1"));
    EXPECT_FALSE(m_result.has_value());
    m_timers.Advance(799);
    EXPECT_FALSE(m_result.has_value());
    m_timers.Advance(1);
    EXPECT_EQ(m_result, std::optional<bool>(true));
    EXPECT_EQ(m_form->UserID(), 30001u);
    EXPECT_EQ(m_form->Password(), QStringLiteral("newpass1"));
    // No timer is left running, and the registration form is deleted later from the event loop, so
    // the test waits for RegForm to turn null.
    EXPECT_EQ(m_timers.ActiveCount(), 0u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_form->RegForm() == nullptr; }, kGuardMs));
}

TEST_F(LoginTest, ANumberFromTheNativePanelFillsTheFieldsAndRemembers) {
    TFakeRegServer server;
    server.SetNextUserId(40004);
    // The only server points at the fake server's port, so the registration panel talks to it.
    WriteServerList("[Server1]\r\nName=本机\r\nRegServer=127.0.0.1\r\nRegServerPort=" +
                    std::to_string(server.Port()) + "\r\n");
    MakeAndOpen();
    Click("bttnReg");
    TUserRegForm* reg = m_form->RegForm();
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(m_form->RegServerPort(), server.Port());
    reg->findChild<QLineEdit*>("edtNickName")->setText("tester");
    reg->findChild<QLineEdit*>("edtPass")->setText("pass123");
    reg->findChild<QLineEdit*>("edtRepPass")->setText("pass123");
    reg->findChild<QLineEdit*>("edtEmail")->setText("t@x.cn");
    reg->findChild<QPushButton*>("bttnReg")->click();
    auto* hint = reg->findChild<QGroupBox*>("pnlHint");
    // The hint panel appears once the server has answered the registration.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hint->isVisible(); }, kGuardMs));
    reg->findChild<QPushButton*>("bttnOk")->click();
    EXPECT_EQ(m_user->currentText(), QStringLiteral("40004"));
    EXPECT_EQ(m_password->text(), QStringLiteral("pass123"));
    // After OK the fields hold the server's new number and the typed password with the box ticked;
    // unlike the page path, no login or timer follows.
    EXPECT_TRUE(m_save->isChecked());
    EXPECT_FALSE(m_result.has_value()); // no automatic login on this path
    EXPECT_EQ(m_timers.ActiveCount(), 0u);
}
