/*
 * Builds a modal QMessageBox from a request, with Chinese button labels, or hands the request to
 * the test hook when one is set. MessageBoxAnchor picks the parent: the owner's window while it
 * shows, else the active window, else the largest plain window or dialog showing, else none. The
 * pressed standard button is then mapped back to a TMsgResult.
 */
#include "platform/uMessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Empty until SetMessageBoxHook sets it; passing an empty function there switches back to real
// boxes.
TMessageBoxHook g_hook;

QMessageBox::Icon ToQtIcon(TMsgIcon icon) {
    switch (icon) {
        case TMsgIcon::Information:
            return QMessageBox::Information;
        case TMsgIcon::Question:
            return QMessageBox::Question;
        case TMsgIcon::Warning:
            return QMessageBox::Warning;
        case TMsgIcon::Error:
            return QMessageBox::Critical;
        case TMsgIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// A minimised window counts as not showing, so a box is never centred on one.
bool Showing(const QWidget* window) {
    return window != nullptr && window->isVisible() && !window->isMinimized();
}

} // namespace

QWidget* MessageBoxAnchor(QWidget* owner) {
    if (owner == nullptr) {
        return nullptr;
    }
    QWidget* window = owner->window();
    if (Showing(window)) {
        return window;
    }
    // The owner is hidden (a window still on its way, or gone to the tray): the box goes over
    // the window the user is at, else over the largest one showing.
    if (QWidget* active = QApplication::activeWindow(); Showing(active)) {
        return active;
    }
    QWidget* largest = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Tool windows, pop-ups and other kinds are left out; only plain windows and dialogs can
        // hold the box.
        const bool ordinary = (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog);
        // Windows are compared by area; on a tie, the window met first keeps its place.
        if (ordinary && Showing(w) &&
            (largest == nullptr ||
             w->width() * w->height() > largest->width() * largest->height())) {
            largest = w;
        }
    }
    return largest;
}

TMsgResult ShowMessageBox(const TMessageBoxRequest& request) {
    if (g_hook) {
        return g_hook(request);
    }
    // Centred on its window by Qt: a hidden parent would put it where that window would be.
    QMessageBox box(ToQtIcon(request.icon), request.caption, request.text, QMessageBox::NoButton,
                    MessageBoxAnchor(request.owner));
    // Markup in the message is shown as typed, not rendered.
    box.setTextFormat(Qt::PlainText);
    if (request.buttons == TMsgButtons::YesNo) {
        box.addButton(QMessageBox::Yes)->setText(QStringLiteral("是"));
        box.addButton(QMessageBox::No)->setText(QStringLiteral("否"));
        box.setDefaultButton(request.noByDefault ? QMessageBox::No : QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        // No is the escape button, so Escape or the close button answers No: anything but Yes is
        // No.
        return box.exec() == QMessageBox::Yes ? TMsgResult::Yes : TMsgResult::No;
    }
    if (request.buttons == TMsgButtons::OkCancel) {
        box.addButton(QMessageBox::Ok)->setText(QStringLiteral("确定"));
        box.addButton(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
        // Cancel is the escape button, so closing the box any way but Ok answers Cancel.
        return box.exec() == QMessageBox::Ok ? TMsgResult::Ok : TMsgResult::Cancel;
    }
    box.addButton(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    // What exec returns is not looked at: this box answers Ok however it is closed.
    box.exec();
    return TMsgResult::Ok;
}

void ShowInfoMessage(QWidget* owner, const QString& text) {
    ShowMessageBox({owner, QStringLiteral("提示信息"), text, TMsgButtons::Ok, TMsgIcon::None});
}

void SetMessageBoxHook(TMessageBoxHook hook) {
    g_hook = std::move(hook);
}
