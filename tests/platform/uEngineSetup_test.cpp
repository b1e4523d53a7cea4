// The engine's process-wide flags: what the panes' renderer runs with, on top of the environment's.

#include "platform/uEngineSetup.h"

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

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
        {"", nullptr, "--process-per-site --renderer-process-limit=1 --js-flags=--lite-mode"},
        {"", "0", "--process-per-site --renderer-process-limit=1 --js-flags=--lite-mode"},
        {"", "1",
         "--process-per-site --renderer-process-limit=1 --js-flags=--lite-mode --no-zygote"},
        {"--no-sandbox --disable-gpu", nullptr,
         "--no-sandbox --disable-gpu --process-per-site --renderer-process-limit=1 "
         "--js-flags=--lite-mode --no-zygote"},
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

} // namespace
