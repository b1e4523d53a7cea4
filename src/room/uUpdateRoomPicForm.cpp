/*
 * Hosts a service web page inside a dialog and reopens the set address each time the dialog is
 * activated. An application-wide event filter blocks right clicks, the context menu, the menu key,
 * F5 and Ctrl+N aimed at widgets inside the page. The constructor installs the filter on the
 * application and the destructor removes it, so it sees every widget's events while the form
 * exists.
 */
#include "room/uUpdateRoomPicForm.h"

#include "platform/uServicePane.h"
#include "ui_uUpdateRoomPicForm.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>

TUpdateRoomPicForm::TUpdateRoomPicForm(QWidget* owner, const TServicePageFactory& makePage)
    : QDialog(owner)
    , m_ui(std::make_unique<Ui::UpdateRoomPicForm>()) {
    m_ui->setupUi(this);
    // The factory gets the placeholder widget. m_pane is set before the filter goes in, since
    // eventFilter reads it.
    m_pane = makePage(m_ui->wbUpdatePic);
    qApp->installEventFilter(this);
}

TUpdateRoomPicForm::~TUpdateRoomPicForm() {
    qApp->removeEventFilter(this);
}

bool TUpdateRoomPicForm::Swallowed(const QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
            // Presses and releases of the right button only; other buttons pass.
            return static_cast<const QMouseEvent*>(event)->button() == Qt::RightButton;
        case QEvent::ContextMenu:
            return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const auto* key = static_cast<const QKeyEvent*>(event);
            // Both press and release are stopped, so neither half reaches the page.
            return key->key() == Qt::Key_Menu || key->key() == Qt::Key_F5 ||
                   (key->key() == Qt::Key_N && (key->modifiers() & Qt::ControlModifier) != 0);
        }
        default:
            return false;
    }
}

bool TUpdateRoomPicForm::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only events for widgets under the pane's widget are tested; all others go on to the base
    // filter.
    if (widget != nullptr && m_pane->Widget()->isAncestorOf(widget) && Swallowed(event)) {
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool TUpdateRoomPicForm::event(QEvent* event) {
    // Each activation, such as coming back from another window, reloads the page; an empty address
    // opens nothing.
    if (event->type() == QEvent::WindowActivate && !m_address.isEmpty()) {
        m_pane->Open(QUrl(m_address));
    }
    return QDialog::event(event);
}
