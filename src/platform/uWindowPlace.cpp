#include "platform/uWindowPlace.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void CenterOnDesktop(QWidget& window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}
