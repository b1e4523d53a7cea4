#include "zephane/uWindowMessages.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <vector>

namespace {

class TReceiver final : public QObject {
public:
    struct TGot {
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
    };
    std::vector<TGot> got;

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
    EXPECT_TRUE(receiver.got.empty()); // posted, not sent
    QCoreApplication::sendPostedEvents(&receiver);
    ASSERT_EQ(receiver.got.size(), 2u);
    EXPECT_EQ(receiver.got[0].message, 0x5F9u);
    EXPECT_EQ(receiver.got[0].wParam, 12345u);
    EXPECT_EQ(receiver.got[0].lParam, 1);
    EXPECT_EQ(receiver.got[1].message, 0x52Fu);
}

TEST(WindowMessages, NullOrDestroyedTargetsDropTheMessage) {
    PostWindowMessage(nullptr, WM_HALL_ROOM_CLOSED);
    auto* receiver = new TReceiver;
    PostWindowMessage(receiver, WM_HALL_ROOM_CLOSED);
    delete receiver;
    QCoreApplication::sendPostedEvents(); // must not touch the destroyed receiver
    SUCCEED();
}
