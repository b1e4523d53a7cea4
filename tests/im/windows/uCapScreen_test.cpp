/*
 * Drives the screen-capture form on a 640 by 400 picture the fixture paints, injecting the fake
 * timer source, the fake clock and a cursor position read from a member through TScreenCapDeps.
 * Each test goes through the form's own mouse and key handling with QTest. Drawing on the form
 * makes a selection, the frame named SR moves it, and two quick presses on SR copy it. The
 * numbered grip frames resize it. Results are read back through State, Selection, the hint panel
 * accessors, result() and the clipboard.
 */
#include "im/uCapScreen.h"
#include "support/qt/uFakeTimerSource.h"
#include "support/uFakeClock.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

// The screen capture on a picture the test hands it, with the clock, the mouse and the hint
// panel's timer moved by hand.

namespace {

class CapScreenTest : public ::testing::Test {
protected:
    CapScreenTest() {
        // White with one red pixel per row at x equal to y; the picture is wider than tall, so the
        // modulo never wraps. The copy test relies on (100,100) being red and (100,149) white, so
        // a shifted crop would show.
        snapshot.fill(Qt::white);
        for (int y = 0; y < snapshot.height(); ++y) {
            snapshot.setPixelColor(y % snapshot.width(), y, Qt::red); // something to cut out
        }
        TScreenCapDeps deps;
        deps.timers = &timers;
        deps.clock = &clock;
        // Reads mouse whenever the form asks, so a test moves the cursor by assigning mouse before
        // advancing the timers.
        deps.cursorPos = [this] { return mouse; };
        form = std::make_unique<TScreenCapForm>(snapshot, deps);
        form->show();
    }

    // Press, a single move and a release, all in form coordinates; the selection spans from and to
    // in either order.
    void Draw(QPoint from, QPoint to) {
        QTest::mousePress(form.get(), Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(form.get(), to);
        QTest::mouseRelease(form.get(), Qt::LeftButton, Qt::NoModifier, to);
    }
    QFrame* Frame() { return form->findChild<QFrame*>("SR"); }
    // Grips are looked up by the names b1, b2 and so on; findChild returns null for a name that is
    // not there.
    QFrame* Grip(int n) { return form->findChild<QFrame*>(QStringLiteral("b%1").arg(n)); }
    void Key(Qt::Key key) { QTest::keyClick(form.get(), key); }

    QImage snapshot{640, 400, QImage::Format_RGB32};
    TFakeTimerSource timers;
    TFakeClock clock{10000};
    // Starts far from the top left, where the hint panel settles, so the panel stays put until a
    // test moves the cursor.
    QPoint mouse{600, 300};
    std::unique_ptr<TScreenCapForm> form;
};

} // namespace

TEST_F(CapScreenTest, TheWindowCoversTheScreen) {
    EXPECT_EQ(form->geometry(), QRect(0, 0, 640, 400));
    EXPECT_EQ(form->State(), TScreenCapForm::TState::Choosing);
    EXPECT_FALSE(Frame()->isVisible());
}

TEST_F(CapScreenTest, EitherDirectionOfDrawingGivesTheSameSelection) {
    Draw({100, 80}, {300, 200});
    // From (100,80) to (300,200) gives 200 by 120: width and height are the plain differences, not
    // one more.
    EXPECT_EQ(form->Selection(), QRect(100, 80, 200, 120));
    EXPECT_EQ(form->State(), TScreenCapForm::TState::Selected);
    EXPECT_TRUE(Frame()->isVisible());
    EXPECT_EQ(Frame()->geometry(), QRect(100, 80, 200, 120));
    // Grip 1 sits two pixels up and left of the top-left corner. Grip 5 sits at x 100+200-3 and y
    // 80+120/2-2. Grip 8 sits at the bottom-right corner less 3.
    EXPECT_EQ(Grip(1)->pos(), QPoint(98, 78));
    EXPECT_EQ(Grip(5)->pos(), QPoint(297, 138));
    EXPECT_EQ(Grip(8)->pos(), QPoint(297, 197));
    Key(Qt::Key_Escape);
    EXPECT_EQ(form->State(), TScreenCapForm::TState::Choosing);
    Draw({300, 200}, {100, 80});
    EXPECT_EQ(form->Selection(), QRect(100, 80, 200, 120));
}

TEST_F(CapScreenTest, TwoPressesOnTheFrameCloserThanHalfASecondCopy) {
    Draw({100, 100}, {200, 150});
    QTest::mousePress(Frame(), Qt::LeftButton, Qt::NoModifier, {10, 10});
    QTest::mouseRelease(Frame(), Qt::LeftButton, Qt::NoModifier, {10, 10});
    // Presses exactly 500 ms apart are still separate presses, so the frame only moves.
    clock.Advance(500);
    QTest::mousePress(Frame(), Qt::LeftButton, Qt::NoModifier, {10, 10});
    QTest::mouseRelease(Frame(), Qt::LeftButton, Qt::NoModifier, {10, 10});
    EXPECT_TRUE(form->isVisible()); // 500 ms apart: a move
    // A press 499 ms after the previous one copies the 100 by 50 selection to the clipboard and
    // ends the form with result 1.
    clock.Advance(499);
    QTest::mousePress(Frame(), Qt::LeftButton, Qt::NoModifier, {10, 10});
    EXPECT_EQ(form->result(), 1);
    const QImage copied = QApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(100, 50));
    EXPECT_EQ(copied.pixelColor(0, 0), snapshot.pixelColor(100, 100));
    EXPECT_EQ(copied.pixelColor(0, 49), snapshot.pixelColor(100, 149));
}

TEST_F(CapScreenTest, TheFrameMovesWithTheMouse) {
    Draw({100, 100}, {200, 150});
    QTest::mousePress(Frame(), Qt::LeftButton, Qt::NoModifier, {10, 10});
    QTest::mouseMove(Frame(), {30, 15});
    QTest::mouseRelease(Frame(), Qt::LeftButton, Qt::NoModifier, {10, 10});
    // The drag moved (20,5) inside the frame, so the corner goes from (100,100) to (120,105) and
    // the size is kept.
    EXPECT_EQ(form->Selection(), QRect(120, 105, 100, 50));
}

TEST_F(CapScreenTest, GripsNeverPassTheOppositeEdge) {
    Draw({100, 100}, {200, 150});
    struct Row {
        int grip;
        QPoint to; // in window coordinates
        QRect expected;
    };
    // Rows run in order, each starting from the selection the previous row left. Row one drags
    // grip 1 to x 250, beyond the right edge at 200, so only the top moves, to 120. Row four
    // changes only the width, from 110 to 170, and ignores the vertical move.
    const Row rows[] = {
        {1, {250, 120}, QRect(100, 120, 100, 30)}, // past the right edge: left stays
        {1, {90, 90}, QRect(90, 90, 110, 60)},
        {7, {150, 80}, QRect(90, 90, 110, 60)}, // above the top: bottom stays
        {5, {260, 80}, QRect(90, 90, 170, 60)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.grip);
        QFrame* grip = Grip(row.grip);
        QTest::mousePress(grip, Qt::LeftButton, Qt::NoModifier, {2, 2});
        // The target is given in form coordinates and mapped into the grip, because QTest places
        // events relative to the widget it is handed.
        QTest::mouseMove(grip, grip->mapFrom(form.get(), row.to));
        QTest::mouseRelease(grip, Qt::LeftButton, Qt::NoModifier, {2, 2});
        EXPECT_EQ(form->Selection(), row.expected);
    }
}

TEST_F(CapScreenTest, EscapeGoesBackThenEnds) {
    Draw({10, 10}, {50, 50});
    // The first Escape only drops the selection; the second closes the form with result 2.
    Key(Qt::Key_Escape);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->State(), TScreenCapForm::TState::Choosing);
    Key(Qt::Key_Escape);
    EXPECT_EQ(form->result(), 2);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(CapScreenTest, HintPanelSlidesInAndKeepsOutOfTheWay) {
    // The panel starts 152 pixels above the form and reaches a top of 8 after eight 50 ms rounds:
    // -152 + 8 × 20 = 8.
    EXPECT_EQ(form->HintPos(), QPoint(10, -152));
    timers.Advance(8 * 50); // 20 pixels a round while its top is 4 or less
    EXPECT_EQ(form->HintPos(), QPoint(10, 8));
    // The text stays empty on the round the panel arrives and is filled on the next one.
    EXPECT_TRUE(form->HintText().isEmpty());
    timers.Advance(50);
    EXPECT_EQ(form->HintText(), QStringLiteral("·按下鼠标左键不放选择截取范围，ESC退出"));
    EXPECT_TRUE(form->RectText().isEmpty());
    Draw({100, 80}, {300, 200});
    // With a selection made and the cursor over the panel, the next round moves the panel to the
    // right side, 10 pixels from the edge. Moving the cursor away brings it back to the left.
    mouse = QPoint(50, 30); // over the panel
    timers.Advance(50);
    EXPECT_EQ(form->HintText(), QStringLiteral("·鼠标左键移动和调整截取范围，ESC重新选取\r\n"
                                               "·截取范围内双击鼠标左键保存图像，结束操作"));
    EXPECT_EQ(form->RectText(), QStringLiteral("顶点(100,80) 大小(200,120)"));
    EXPECT_EQ(form->HintPos(), QPoint(640 - 174 - 10, 8));
    mouse = QPoint(600, 30);
    timers.Advance(50);
    EXPECT_EQ(form->HintPos(), QPoint(10, 8));
}

// Every text of the hint panel shows whole inside the panel, the longest ones too: the hint of
// the selected state and the place and size of a selection far from the top left.
TEST_F(CapScreenTest, TheHintPanelShowsItsTextsWhole) {
    QImage big(1920, 1080, QImage::Format_RGB32);
    big.fill(Qt::white);
    TScreenCapDeps deps;
    deps.timers = &timers;
    deps.clock = &clock;
    deps.cursorPos = [] { return QPoint(1900, 1000); };
    TScreenCapForm wide(big, deps);
    wide.show();
    // A press and a release with no move between still select from press to release: 888 by 366.
    QTest::mousePress(&wide, Qt::LeftButton, Qt::NoModifier, {1000, 700});
    QTest::mouseRelease(&wide, Qt::LeftButton, Qt::NoModifier, {1888, 1066});
    // Ten rounds cover the eight-round slide and the text fill on the round after it.
    timers.Advance(10 * 50);
    ASSERT_EQ(wide.RectText(), QStringLiteral("顶点(1000,700) 大小(888,366)"));
    const QFrame* panel = wide.findChild<QFrame*>("pnlHint");
    QRect above;
    for (const char* name : {"lblHint", "lblSelected", "lblRect"}) {
        SCOPED_TRACE(name);
        const QLabel* label = panel->findChild<QLabel*>(name);
        // Measuring inside a box 1000 pixels high lets the bounding rectangle take the height the
        // wrapped text needs, which is then compared with the label's.
        const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 1000),
                                                               Qt::TextWordWrap, label->text());
        EXPECT_LE(needed.width(), label->width());
        EXPECT_LE(needed.height(), label->height());
        EXPECT_TRUE(panel->rect().contains(label->geometry()));
        // The labels are checked in this order, each against the one before it, so no label
        // overlaps its predecessor.
        EXPECT_FALSE(label->geometry().intersects(above));
        above = label->geometry();
    }
}
