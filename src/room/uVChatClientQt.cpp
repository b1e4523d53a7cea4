/*
 * Adapts the room connection's timer and notification interfaces to Qt: each timer owns a QTimer
 * whose timeout signal calls the tick callback, and the poster posts each notification as a window
 * message to a QPointer-guarded window.
 */
#include "room/uVChatClientQt.h"

#include "zephane/uWindowMessages.h"

#include <QObject>
#include <QTimer>

TQtRoomTimer::TQtRoomTimer(std::function<void()> onTick)
    : m_timer(std::make_unique<QTimer>()) {
    // The QTimer is also the connection's context object, so the callback is disconnected when the
    // timer is destroyed.
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(),
                     [tick = std::move(onTick)] { tick(); });
}

TQtRoomTimer::~TQtRoomTimer() = default;

void TQtRoomTimer::Start(uint32_t intervalMs) {
    // QTimer takes int milliseconds, so the interval is narrowed.
    m_timer->start(static_cast<int>(intervalMs));
}

void TQtRoomTimer::Stop() {
    m_timer->stop();
}

bool TQtRoomTimer::Running() const {
    return m_timer->isActive();
}

TRoomTimerFactory QtRoomTimerFactory() {
    return [](std::function<void()> onTick) -> std::unique_ptr<IRoomTimer> {
        return std::make_unique<TQtRoomTimer>(std::move(onTick));
    };
}

TRoomNotifyPoster::TRoomNotifyPoster(QObject* window)
    : m_window(window) {
}

void TRoomNotifyPoster::RoomNotify(uint8_t code, int64_t value) {
    PostWindowMessage(m_window.data(), WM_ROOM_NOTIFY, code, static_cast<intptr_t>(value));
}

void TRoomNotifyPoster::RoomLeave(uint8_t reason) {
    PostWindowMessage(m_window.data(), WM_ROOM_LEAVE, reason, 0);
}
