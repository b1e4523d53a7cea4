#include "support/uTestUserFolders.h"

#include <QApplication>

#include <gtest/gtest.h>

// Widget tests need one QApplication for the whole program; they run offscreen.
int main(int argc, char** argv) {
    // Before Qt reads them: no saved state of the machine's user reaches the test.
    const TTestUserFolders userFolders;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
