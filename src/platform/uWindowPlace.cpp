/*
 * Places top-level windows against a screen's work area. CenterOnDesktop centres the frame on the
 * primary screen's area. FitToScreen gives a maximised window the whole area less its frame; any
 * other window is shrunk to that room and its frame is clamped back inside the area.
 */
#include "platform/uWindowPlace.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

void CenterOnDesktop(QWidget& window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

void FitToScreen(QWidget& window) {
    const QScreen* screen =
        window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    // The frame's share: zero before the window manager has framed the window.
    const QSize frame = window.frameGeometry().size() - window.geometry().size();
    // room is the largest client size whose frame still fits, e.g. a 1920x1040 area with a frame
    // of 16x39 leaves 1904x1001.
    const QSize room = area.size() - frame;
    if ((window.windowState() & Qt::WindowMaximized) != 0) {
        window.setGeometry(QRect(area.topLeft(), room));
        return;
    }
    if (window.width() > room.width() || window.height() > room.height()) {
        window.resize(window.size().boundedTo(room));
    }
    // A window that cannot shrink enough (its minimum size) keeps its top left on the area.
    QRect placed = window.frameGeometry();
    // Clamps left into [area.left, area.right + 1 - width], since right() is inclusive; when the
    // frame is wider than the area the max wins and its left sits on the area's left.
    placed.moveLeft(
        std::max(area.left(), std::min(placed.left(), area.right() + 1 - placed.width())));
    placed.moveTop(
        std::max(area.top(), std::min(placed.top(), area.bottom() + 1 - placed.height())));
    if (placed.topLeft() != window.frameGeometry().topLeft()) {
        window.move(placed.topLeft());
    }
}
