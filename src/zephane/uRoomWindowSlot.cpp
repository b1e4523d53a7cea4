#include "zephane/uRoomWindowSlot.h"

#include "zephane/uWindowMessages.h"

TMissingRoomWindow::TMissingRoomWindow(QObject* hallWindow,
                                       std::function<void(const QString&)> showMessage)
    : m_hallWindow(hallWindow)
    , m_showMessage(std::move(showMessage)) {
}

void TMissingRoomWindow::EnterRoom(bool) {
    // The failed result first: the hall's hint goes away even while the message is open.
    PostWindowMessage(m_hallWindow, WM_HALL_ROOM_RESULT, m_roomId, 1);
    if (m_showMessage) {
        m_showMessage(QString::fromUtf8(kRoomWindowMissingText));
    }
}

void TMissingRoomWindow::LeaveRoom() {
    PostWindowMessage(m_hallWindow, WM_HALL_ROOM_RESULT, m_roomId, 1);
}
