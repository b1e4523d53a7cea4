#pragma once

#include "room/uVChatClient.h"

#include <QPointer>

#include <functional>
#include <memory>

class QObject;
class QTimer;

// The Qt side of the room connection, kept apart so that TVChatClient stays free of Qt.

// The connection's timer on a QTimer of the creating thread (the user-interface thread).
class TQtRoomTimer final : public IRoomTimer {
public:
    explicit TQtRoomTimer(std::function<void()> onTick);
    ~TQtRoomTimer() override;
    TQtRoomTimer(const TQtRoomTimer&) = delete;
    TQtRoomTimer& operator=(const TQtRoomTimer&) = delete;

    void Start(uint32_t intervalMs) override;
    void Stop() override;
    bool Running() const override;

private:
    std::unique_ptr<QTimer> m_timer;
};

// The factory for TVChatClient::TDeps::timer.
TRoomTimerFactory QtRoomTimerFactory();

// Posts the connection's notifications to the room window as WM_ROOM_NOTIFY and WM_ROOM_LEAVE
// window messages; they are dropped when the window is gone by then.
class TRoomNotifyPoster final : public IRoomNotify {
public:
    explicit TRoomNotifyPoster(QObject* window);

    void RoomNotify(uint8_t code, int64_t value) override;
    void RoomLeave(uint8_t reason) override;

private:
    QPointer<QObject> m_window;
};
