#include "zephane/uZipFailureReport.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QString>

TUnzipFailureHook MakeZipFailureReport(
    std::function<void(const std::string& caption, const std::string& text)> showBox,
    std::function<void()> quit) {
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
        [] {
            // Like a terminate request: the event loop ends when it reaches the request, the
            // caller's remaining steps still run.
            if (QCoreApplication* app = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
            }
        }));
}
