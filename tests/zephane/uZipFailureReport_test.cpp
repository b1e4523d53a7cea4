/*
 * Checks that a failed UnzipStream is reported through the unzip failure hook. The first test
 * builds the hook with MakeZipFailureReport from recording callbacks and expects one message with
 * its caption and text, then one end request. The second test uses InstallZipFailureReport and
 * expects a real, parentless message box with only an OK button, followed by a queued end of the
 * event loop. HookReset clears the global hook so no test leaves one behind.
 */
#include "zephane/uZipFailureReport.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Its destructor clears the hook when the test returns, also after a failed ASSERT, so later tests
// start with no hook.
struct HookReset {
    ~HookReset() { SetUnzipFailureHook(nullptr); }
};

} // namespace

TEST(ZipFailureReport, ShowsTheMessageThenAsksToEnd) {
    HookReset reset;
    std::vector<std::string> calls;
    SetUnzipFailureHook(MakeZipFailureReport(
        [&](const std::string& caption, const std::string& text) {
            calls.push_back("box " + caption + " " + text);
        },
        [&] { calls.push_back("quit"); }));
    // Seven bytes of plain text are no zip data, so the hook must run exactly once, box first and
    // quit second.
    EXPECT_FALSE(UnzipStream({'n', 'o', 't', ' ', 'z', 'i', 'p'}).has_value());
    EXPECT_EQ(calls,
              (std::vector<std::string>{"box 提示信息 数据文件不完整，请重新下载客户端.", "quit"}));
}

TEST(ZipFailureReport, InstalledHookUsesARealMessageBoxAndEndsTheLoop) {
    HookReset reset;
    InstallZipFailureReport();
    QString caption;
    QString text;
    QMessageBox::StandardButtons buttons;
    bool hadParent = true;
    // The box blocks inside UnzipStream in its own modal loop, so this zero-delay callback runs
    // while the box is shown; accepting it lets UnzipStream return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        caption = box->windowTitle();
        text = box->text();
        buttons = box->standardButtons();
        hadParent = box->parentWidget() != nullptr;
        box->accept();
    });
    EXPECT_FALSE(UnzipStream({}).has_value());
    EXPECT_EQ(caption, QStringLiteral("提示信息"));
    EXPECT_EQ(text, QStringLiteral("数据文件不完整，请重新下载客户端."));
    EXPECT_EQ(buttons, QMessageBox::Ok);
    EXPECT_FALSE(hadParent);
    // The end request is queued: the loop stops at once when it runs.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    // If no end request is pending, the guard ends the loop with 99 after ten seconds, so the test
    // fails instead of hanging.
    guard.start(10000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
}
