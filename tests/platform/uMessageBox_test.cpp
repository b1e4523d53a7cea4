/*
 * Checks where a message box stands. ShownBox opens a modal box and, from a zero-delay timer that
 * fires while the box waits, records the box's frame and accepts it. The box must be centred on
 * its owner's window; for an owner that is never shown it falls back to a window that is showing,
 * and with no owner to the primary screen. MessageBoxAnchor is also tested directly.
 */
#include "platform/uMessageBox.h"

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Where the box stands while it waits for its answer; then it is answered.
QRect ShownBox(QWidget* owner) {
    QRect where;
    // ShowMessageBox blocks until answered, so the timer is set up first and fires inside the
    // box's own loop.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            where = box->frameGeometry();
            box->accept();
        }
    });
    (void)ShowMessageBox({owner, QStringLiteral("提示信息"), QStringLiteral("该房间没有开启。"),
                          TMsgButtons::Ok, TMsgIcon::None});
    return where;
}

bool CentredOn(const QRect& box, const QRect& window) {
    const QPoint d = box.center() - window.center();
    // A 2-pixel difference either way is allowed; an invalid rectangle, left when no box was
    // found, never passes.
    return box.isValid() && std::abs(d.x()) <= 2 && std::abs(d.y()) <= 2;
}

} // namespace

TEST(MessageBox, StandsInTheMiddleOfItsWindowEvenWhileThatIsHidden) {
    QWidget hall;
    hall.setGeometry(260, 180, 420, 300);
    hall.show();
    QApplication::setActiveWindow(&hall);
    // room is never shown, so the box falls back to hall, the active window.
    QWidget room; // a window still on its way: never shown yet
    room.setGeometry(0, 0, 100, 80);
    QWidget child(&hall);

    const QRect overHall = ShownBox(&child);
    EXPECT_TRUE(CentredOn(overHall, hall.frameGeometry())) << overHall.x() << "," << overHall.y();
    const QRect overHidden = ShownBox(&room);
    EXPECT_TRUE(CentredOn(overHidden, hall.frameGeometry()))
        << overHidden.x() << "," << overHidden.y();
    const QRect ownerless = ShownBox(nullptr);
    // With no owner the box is measured against the primary screen; if no box was found, an empty
    // rectangle is used, and the check fails.
    EXPECT_TRUE(CentredOn(ownerless, ownerless.isValid()
                                         ? QGuiApplication::primaryScreen()->availableGeometry()
                                         : QRect()))
        << ownerless.x() << "," << ownerless.y();
}

TEST(MessageBox, AnchorIsTheOwnersWindowOrTheOneShowing) {
    QWidget big;
    big.setGeometry(10, 10, 600, 400);
    QWidget small;
    small.setGeometry(20, 20, 200, 100);
    QWidget hidden;
    EXPECT_EQ(MessageBoxAnchor(nullptr), nullptr);
    // With no window showing, there is no anchor.
    EXPECT_EQ(MessageBoxAnchor(&hidden), nullptr); // nothing shows: the screen
    small.show();
    big.show();
    // With no active window, a hidden owner's box is anchored to big.
    QApplication::setActiveWindow(nullptr);
    EXPECT_EQ(MessageBoxAnchor(&hidden), &big);
    QApplication::setActiveWindow(&small);
    EXPECT_EQ(MessageBoxAnchor(&hidden), &small);
    EXPECT_EQ(MessageBoxAnchor(&big), &big);
}
