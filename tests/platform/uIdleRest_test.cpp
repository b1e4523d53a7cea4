// The caret's rest and the heap's trim: what wakes them, and that nothing runs while no one acts.

#include "platform/uCaretRest.h"
#include "platform/uHeapTrim.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>

namespace {

int FlashTime() { return QGuiApplication::styleHints()->cursorFlashTime(); }

TEST(CaretRest, StandsStillWhenRestedAndBlinksAgainOnInput) {
    const int flash = FlashTime();
    ASSERT_GT(flash, 0);
    QTextEdit edit;
    {
        TCaretRest rest;
        EXPECT_TRUE(rest.RestTimer().isActive());
        EXPECT_EQ(rest.RestTimer().interval(), 5000);
        EXPECT_TRUE(rest.RestTimer().isSingleShot());

        rest.Rest(); // what the timer does when it runs out
        EXPECT_TRUE(rest.Resting());
        EXPECT_EQ(FlashTime(), 0);
        EXPECT_FALSE(rest.RestTimer().isActive()); // asleep: nothing left to run

        struct TCase {
            const char* what;
            std::unique_ptr<QEvent> event;
        };
        TCase cases[] = {
            {"key", std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a")},
            {"click", std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, QPointF(1, 1),
                                                    QPointF(1, 1), Qt::LeftButton,
                                                    Qt::LeftButton, Qt::NoModifier)},
            {"focus", std::make_unique<QFocusEvent>(QEvent::FocusIn)},
            {"window", std::make_unique<QEvent>(QEvent::WindowActivate)},
        };
        for (auto& c : cases) {
            SCOPED_TRACE(c.what);
            rest.Rest();
            QCoreApplication::sendEvent(&edit, c.event.get());
            EXPECT_FALSE(rest.Resting());
            EXPECT_EQ(FlashTime(), flash);
            EXPECT_TRUE(rest.RestTimer().isActive());
        }

        // What does not come from the user leaves the caret at rest.
        rest.Rest();
        QEvent paint(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(&edit, &paint);
        EXPECT_TRUE(rest.Resting());
        rest.Rest();
    }
    // Gone: the desktop's blinking is back.
    EXPECT_EQ(FlashTime(), flash);
}

TEST(HeapTrim, RunsOnceAfterWindowsComeAndGoAndNotOtherwise) {
    int trims = 0;
    THeapTrim trim(3000, [&trims] { ++trims; });
    EXPECT_FALSE(trim.SettleTimer().isActive());

    QWidget window;
    auto* child = new QLineEdit(&window);
    window.show();
    EXPECT_TRUE(trim.SettleTimer().isActive());
    EXPECT_EQ(trim.SettleTimer().interval(), 3000);
    trim.Trim(); // the settle time has run out
    EXPECT_EQ(trims, 1);
    EXPECT_FALSE(trim.SettleTimer().isActive());

    // A widget inside a window coming and going is no window.
    child->hide();
    child->show();
    EXPECT_FALSE(trim.SettleTimer().isActive());

    window.hide();
    EXPECT_TRUE(trim.SettleTimer().isActive());
    trim.Trim();
    EXPECT_EQ(trims, 2);
}

} // namespace
