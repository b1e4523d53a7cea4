#include "platform/uEngineSetup.h"
#include "support/uTestUserFolders.h"

#include <QApplication>

#include <gtest/gtest.h>

// The web pane needs a display server: the X server of xvfb-run. The engine's sandbox is off,
// since CI runs as root.
int main(int argc, char** argv) {
    // Before Qt reads them: no saved state of the machine's user reaches the test.
    const TTestUserFolders userFolders;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    }
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS")) {
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    }
    // The engine as the program sets it up.
    PrepareBrowserEngine();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
