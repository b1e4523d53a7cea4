/*
 * Tests the window-message shim. PostWindowMessage queues a TWindowMessageEvent carrying a message
 * number and two parameters to a QObject through Qt's posted-event queue. TReceiver records every
 * event whose type matches TWindowMessageEvent::EventType. The tests check that delivery waits for
 * posted events to be dispatched and keeps posting order, that null or deleted targets get
 * nothing, and that each WM_ constant keeps its number.
 */
#include "zephane/uWindowMessages.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records each window message it receives, in arrival order.
class TReceiver final : public QObject {
public:
    struct TGot {
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
    };
    std::vector<TGot> got;

    // Window-message events are consumed by returning true. All other events go to QObject so its
    // own handling is kept.
    bool event(QEvent* e) override {
        if (e->type() == TWindowMessageEvent::EventType()) {
            auto* m = static_cast<TWindowMessageEvent*>(e);
            got.push_back({m->Message(), m->WParam(), m->LParam()});
            return true;
        }
        return QObject::event(e);
    }
};

} // namespace

TEST(WindowMessages, PostedMessagesArriveLaterInOrder) {
    TReceiver receiver;
    PostWindowMessage(&receiver, WM_HALL_ROOM_RESULT, 12345, 1);
    PostWindowMessage(&receiver, WM_HALL_ROOM_READY);
    // Posting only queues the event, so nothing arrives until the queue is dispatched.
    EXPECT_TRUE(receiver.got.empty()); // posted, not sent
    // Dispatches this receiver's queued events synchronously, in the order they were posted.
    QCoreApplication::sendPostedEvents(&receiver);
    ASSERT_EQ(receiver.got.size(), 2u);
    // 0x5F9 is WM_HALL_ROOM_RESULT's fixed number, so the first message posted arrives first.
    EXPECT_EQ(receiver.got[0].message, 0x5F9u);
    EXPECT_EQ(receiver.got[0].wParam, 12345u);
    EXPECT_EQ(receiver.got[0].lParam, 1);
    EXPECT_EQ(receiver.got[1].message, 0x52Fu);
}

TEST(WindowMessages, NullOrDestroyedTargetsDropTheMessage) {
    // A null target takes nothing into the queue.
    PostWindowMessage(nullptr, WM_HALL_ROOM_CLOSED);
    auto* receiver = new TReceiver;
    PostWindowMessage(receiver, WM_HALL_ROOM_CLOSED);
    // Deleting a QObject removes its pending posted events in Qt, so the dispatch below has
    // nothing to deliver to it.
    delete receiver;
    QCoreApplication::sendPostedEvents(); // must not touch the destroyed receiver
    SUCCEED();
}

TEST(WindowMessages, NumbersAreFixed) {
    struct TCase {
        const char* name;
        uint32_t value;
        uint32_t fixed;
    };
    // clang-format off
    const TCase cases[] = {
        {"WM_IM_CLOSE_OLD", WM_IM_CLOSE_OLD, 0x458},
        {"WM_IM_INVITE_ANSWER", WM_IM_INVITE_ANSWER, 0x4C9},
        {"WM_ROOM_NOTIFY", WM_ROOM_NOTIFY, 0x464},
        {"WM_ROOM_PASTE_PICTURE", WM_ROOM_PASTE_PICTURE, 0x465},
        {"WM_ROOM_SEND_CHAT", WM_ROOM_SEND_CHAT, 0x466},
        {"WM_ROOM_SEND_SPEAKER", WM_ROOM_SEND_SPEAKER, 0x468},
        {"WM_ROOM_SPEAKER_CLOSE", WM_ROOM_SPEAKER_CLOSE, 0x469},
        {"WM_ROOM_LEAVE", WM_ROOM_LEAVE, 0x5F4},
        {"WM_ROOM_MIC_REQUEST", WM_ROOM_MIC_REQUEST, 1525},
        {"WM_ROOM_RECV_CLOSE", WM_ROOM_RECV_CLOSE, 1624},
        {"WM_ROOM_RECV_USER_CLICK", WM_ROOM_RECV_USER_CLICK, 1625},
        {"WM_ROOM_GIFT_BANNER", WM_ROOM_GIFT_BANNER, 0x7E9},
        {"WM_HALL_ROOM_READY", WM_HALL_ROOM_READY, 0x52F},
        {"WM_HALL_ROOM_CLOSED", WM_HALL_ROOM_CLOSED, 0x530},
        {"WM_HALL_REFRESH_USER", WM_HALL_REFRESH_USER, 0x531},
        {"WM_HALL_ENTER_ROOM", WM_HALL_ENTER_ROOM, 0x5F7},
        {"WM_INVITE_FRIENDS", WM_INVITE_FRIENDS, 0x5F8},
        {"WM_HALL_ROOM_RESULT", WM_HALL_ROOM_RESULT, 0x5F9},
        {"WM_HALL_SET_POINTS", WM_HALL_SET_POINTS, 0x5FA},
        {"WM_HALL_AV_CHAT", WM_HALL_AV_CHAT, 0x5FB},
        {"WM_OPEN_SEARCH", WM_OPEN_SEARCH, 0x5FC},
        {"WM_HALL_SYNC_RING", WM_HALL_SYNC_RING, 0x5FD},
        {"WM_HALL_VIEW_USER", WM_HALL_VIEW_USER, 0x5FE},
        {"WM_HALL_SYNC_PASSWORD", WM_HALL_SYNC_PASSWORD, 0x5FF},
        {"WM_ADD_FRIEND", WM_ADD_FRIEND, 0x7E8},
        {"WM_RECV_CONNECTED", WM_RECV_CONNECTED, 0x71F},
        {"WM_RECV_DATA", WM_RECV_DATA, 0x720},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value, c.fixed);
    }
}
