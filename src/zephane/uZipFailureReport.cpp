/*
 * Builds the hook that reports a failed unzip: it passes the fixed caption and text to `showBox`,
 * then calls `quit`. InstallZipFailureReport registers a Qt message-box version of it for the
 * whole program.
 */
#include "zephane/uZipFailureReport.h"

#include "platform/uQtExecutor.h"

#include <QMessageBox>
#include <QString>

TUnzipFailureHook MakeZipFailureReport(
    std::function<void(const std::string& caption, const std::string& text)> showBox,
    std::function<void()> quit) {
    // Either callback may be empty and is then skipped, so a hook can show without quitting or
    // quit without showing.
    return [showBox = std::move(showBox), quit = std::move(quit)] {
        if (showBox) {
            showBox(std::string(kZipFailureCaption), std::string(kZipFailureText));
        }
        if (quit) {
            quit();
        }
    };
}

void InstallZipFailureReport() {
    SetUnzipFailureHook(MakeZipFailureReport(
        [](const std::string& caption, const std::string& text) {
            QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption),
                            QString::fromStdString(text), QMessageBox::Ok);
            box.exec();
        },
        // The caller's remaining steps still run.
        PostEndOfEventLoop));
}
