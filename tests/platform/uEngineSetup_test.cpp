// The engine's process-wide flags: what the panes' renderer runs with, on top of the environment's.

#include "platform/uEngineSetup.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(EngineSetup, FlagsAddToTheEnvironmentsAndDropTheZygotesOnlyWithoutTheSandbox) {
    // A backend named by the environment: the graphics choices are left alone here.
    qputenv("QT_QUICK_BACKEND", "software");
    struct Row {
        const char* flags;
        const char* disableSandbox; // nullptr: unset
        const char* expected;
    };
    const Row rows[] = {
        {"", nullptr,
         "--process-per-site --renderer-process-limit=1 --js-flags=\"--lite-mode "
         "--no-expose-wasm\""},
        {"", "0",
         "--process-per-site --renderer-process-limit=1 --js-flags=\"--lite-mode "
         "--no-expose-wasm\""},
        {"", "1",
         "--process-per-site --renderer-process-limit=1 --js-flags=\"--lite-mode "
         "--no-expose-wasm\" --no-zygote"},
        {"--no-sandbox --disable-gpu", nullptr,
         "--no-sandbox --disable-gpu --process-per-site --renderer-process-limit=1 "
         "--js-flags=\"--lite-mode --no-expose-wasm\" --no-zygote"},
        // The user's own script flags and choices stand.
        {"--js-flags=--expose-gc --renderer-process-limit=1", nullptr,
         "--js-flags=--expose-gc --renderer-process-limit=1 --process-per-site"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flags);
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", row.flags);
        if (row.disableSandbox != nullptr) {
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", row.disableSandbox);
        } else {
            qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        }
        PrepareBrowserEngine();
        EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").toStdString(), row.expected);
    }
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QT_QUICK_BACKEND");
}

Q_LOGGING_CATEGORY(lcEngineContext, "qt.webenginecontext")
Q_LOGGING_CATEGORY(lcRoom, "zephane.room")

std::vector<std::string> g_passed;

void Capture(QtMsgType, const QMessageLogContext&, const QString& message) {
    g_passed.push_back(message.toStdString());
}

// The lines the engine writes at every start stay out of the terminal; the program's own
// messages, and the engine's lines with more to say, pass to the handler before.
TEST(EngineSetup, TheEnginesStartLinesStayOutAndTheProgramsPass) {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    qInstallMessageHandler(Capture);
    QuietBrowserEngine();
    QuietBrowserEngine(); // a second call chains nothing twice
    EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").toStdString(), "--no-sandbox --log-level=3");

    qInfo("Sandboxing disabled by user.");
    qWarning("No suitable graphics backend found\n");
    qWarning("QXcbIntegration: Cannot create platform OpenGL context, neither GLX nor EGL are "
             "enabled");
    qWarning("MainForm: the skin choice could not be saved");
    qInfo("Sandboxing disabled by user. Renderer crashed");
    qCInfo(lcEngineContext) << "GL Type: disabled";
    qCWarning(lcRoom) << "No suitable graphics backend found";
    EXPECT_EQ(g_passed, (std::vector<std::string>{"MainForm: the skin choice could not be saved",
                                                  "Sandboxing disabled by user. Renderer crashed",
                                                  "No suitable graphics backend found"}));
    qInstallMessageHandler(nullptr);
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
}

} // namespace
