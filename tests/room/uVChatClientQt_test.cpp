/*
 * Checks the Qt adapters of the room connection. TRoomNotifyPoster turns room notifications and
 * leave requests into window messages that are queued on a TMessageSink and arrive only when
 * posted events are processed. QtRoomTimerFactory builds an IRoomTimer that calls its callback
 * from the event loop until it is stopped.
 */
#include "room/uVChatClientQt.h"
#include "support/qt/uMessageSink.h"
#include "zephane/uWindowMessages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(VChatClientQtTest, NotificationsArePostedAsWindowMessages) {
    TMessageSink window;
    TRoomNotifyPoster poster(&window);
    poster.RoomNotify(RN_ROOM_INFO, 123456);
    poster.RoomLeave(kLeaveKeepAliveTimeout);
    EXPECT_TRUE(window.received.empty()); // posted, not sent
    QCoreApplication::sendPostedEvents(&window);
    ASSERT_EQ(window.received.size(), 2u);
    EXPECT_EQ(window.received[0].message, WM_ROOM_NOTIFY);
    EXPECT_EQ(window.received[0].wParam, RN_ROOM_INFO);
    EXPECT_EQ(window.received[0].lParam, 123456);
    EXPECT_EQ(window.received[1].message, WM_ROOM_LEAVE);
    EXPECT_EQ(window.received[1].wParam, kLeaveKeepAliveTimeout);

    // A window that is gone gets nothing, and nothing fails.
    auto gone = std::make_unique<TMessageSink>();
    // The poster is built while the sink lives and is used after the sink is destroyed; the test
    // passes if posting and flushing the queue do not crash.
    TRoomNotifyPoster late(gone.get());
    gone.reset();
    late.RoomNotify(RN_ENTERED, 0);
    QCoreApplication::sendPostedEvents();
}

TEST(VChatClientQtTest, TimerTicksUntilStopped) {
    int ticks = 0;
    const std::unique_ptr<IRoomTimer> timer = QtRoomTimerFactory()([&] { ++ticks; });
    EXPECT_FALSE(timer->Running());
    timer->Start(1);
    EXPECT_TRUE(timer->Running());
    QElapsedTimer waited;
    waited.start();
    // Waits at most 10 s of wall time for two ticks of the 1 ms timer, giving the event loop 10 ms
    // at a time.
    while (ticks < 2 && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_GE(ticks, 2);
    timer->Stop();
    EXPECT_FALSE(timer->Running());
}

} // namespace
