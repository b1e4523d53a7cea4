/*
 * Opens the login dialog and the user registration form against fake vault, timer, page and
 * registration server services, and saves a screenshot of each. The login form reads its settings
 * from a temporary home named by ZEPHANE_HOME. The registration form talks to the fake server on
 * the loopback address. After shots of both empty forms, the registration fields are filled and
 * sent, and a third shot is taken once the hint panel shows. Each shot also checks that the window
 * did not render nearly blank.
 */
#include "support/qt/uFakePasswordVault.h"
#include "support/qt/uFakeServicePage.h"
#include "support/qt/uFakeTimerSource.h"
#include "support/uFakeRegServer.h"
#include "zephane/uBranding.h"
#include "zephane/uLoginForm.h"
#include "zephane/uUserRegForm.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

namespace {

// Longest wait, in milliseconds, for the hint panel after a registration is sent.
constexpr int kGuardMs = 20000;

// build/screenshots, beside the test folders; ZEPHANE_SCREENSHOTS names another.
QString ScreenshotFolder() {
    const QString given = qEnvironmentVariable("ZEPHANE_SCREENSHOTS");
    const QString folder =
        given.isEmpty() ? QCoreApplication::applicationDirPath() + "/../../screenshots" : given;
    QDir().mkpath(folder);
    return QDir(folder).absolutePath();
}

// Saves the window as a PNG and checks that it shows more than one colour.
void Save(QWidget& window, const char* name) {
    const QImage image = window.grab().toImage();
    std::set<QRgb> colours;
    // Samples every third pixel of every third row and stops once three colours are found, so a
    // 300 by 300 window costs at most 100 × 100 = 10,000 lookups.
    for (int y = 0; y < image.height() && colours.size() < 3; y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            colours.insert(image.pixel(x, y));
        }
    }
    // Fewer than three distinct sampled colours counts as an unpainted window; the file is still
    // saved so it can be looked at.
    EXPECT_GE(colours.size(), 3u) << name;
    const QString path = ScreenshotFolder() + "/" + name;
    EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
}

} // namespace

TEST(LoginScreens, LoginAndRegistrationDialogs) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The form code finds its files through ZEPHANE_HOME; it is unset again at the end so later
    // tests do not inherit it.
    qputenv("ZEPHANE_HOME", home.path().toLocal8Bit());
    QDir(home.path()).mkpath("Setting");
    QSettings settings(home.filePath("oskel.ini"), QSettings::IniFormat);
    TFakePasswordVault vault;
    TFakeTimerSource timers;
    TFakeServicePage adPage;
    TFakeServicePage regPage;

    TLoginFormDeps deps;
    deps.settings = &settings;
    deps.vault = &vault;
    deps.timers = &timers;
    deps.adPage = &adPage;
    deps.regDeps.page = &regPage;
    TfrmLogin login(deps);
    login.SetLastUserID(10001);
    // The finish callback ignores its result; only the drawn dialog matters here.
    login.Open([](bool) {});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&login));
    Save(login, "login.png");

    TFakeRegServer server;
    // Fixes the id the fake server hands to the next registration.
    server.SetNextUserId(20240601);
    TUserRegDeps regDeps;
    regDeps.timers = &timers;
    regDeps.page = &regPage;
    regDeps.localIp = [] { return 0x0100007Fu; };
    TUserRegForm reg(TFakeRegServer::Loopback(), server.Port(),
                     QString::fromStdString(RegistrationUrl), regDeps);
    reg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&reg));
    Save(reg, "registration.png");

    // The native panel after a successful application.
    reg.findChild<QWidget*>("pnlMain")->show();
    reg.findChild<QLineEdit*>("edtNickName")->setText("tester");
    reg.findChild<QLineEdit*>("edtPass")->setText("123456");
    reg.findChild<QLineEdit*>("edtRepPass")->setText("123456");
    reg.findChild<QLineEdit*>("edtEmail")->setText("t@x.cn");
    // The click sends the application to the fake server; the wait processes events until the hint
    // panel is visible or kGuardMs passes.
    reg.findChild<QPushButton*>("bttnReg")->click();
    auto* hint = reg.findChild<QGroupBox*>("pnlHint");
    ASSERT_TRUE(QTest::qWaitFor([&] { return hint->isVisible(); }, kGuardMs));
    Save(reg, "registration-result.png");
    qunsetenv("ZEPHANE_HOME");
}
