/*
 * Tests the system-message popup through ShowSysMessage and the form that SysMessageForm returns.
 * One popup serves the whole program. SetUp therefore shows it once, looks up its controls by
 * object name, turns the automatic close on and closes it, so each test starts from the same
 * state. The tests do not wait for the QTimer. They run one countdown step at a time by calling
 * Timer1Timer through Tick, and read the close button's caption to see the count.
 */
#include "zephane/uSystemMsg.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The popup lives for the whole program; each test starts from a closed popup with the
// automatic close on.
class SysMessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Showing first gives SysMessageForm a form to return, so the lookups below have something
        // to search.
        ShowSysMessage(QStringLiteral("setup"));
        m_form = SysMessageForm();
        ASSERT_NE(m_form, nullptr);
        m_close = m_form->findChild<QPushButton*>(QStringLiteral("bttnClose"));
        m_autoHide = m_form->findChild<QCheckBox*>(QStringLiteral("cbAutoHide"));
        m_text = m_form->findChild<QPlainTextEdit*>(QStringLiteral("mmMsg"));
        m_timer = m_form->findChild<QTimer*>(QStringLiteral("Timer1"));
        ASSERT_TRUE(m_close && m_autoHide && m_text && m_timer);
        // The box is clicked rather than set with setChecked so that handlers on clicked run too.
        // It is clicked only when unchecked, so SetUp never turns the automatic close off.
        if (!m_autoHide->isChecked()) {
            m_autoHide->click();
        }
        m_form->close();
    }

    // Runs one timer step synchronously and returns the caption it leaves. The caption shows the
    // count before the step lowers it: three ticks after a show read ( 10 ), ( 9 ), ( 8 ) and
    // leave Countdown at 7.
    QString Tick() {
        m_form->Timer1Timer();
        return m_close->text();
    }

    TfrmSysMessage* m_form = nullptr;
    QPushButton* m_close = nullptr;
    QCheckBox* m_autoHide = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QTimer* m_timer = nullptr;
};

} // namespace

TEST_F(SysMessageTest, ShowsTheTextInTheBottomRightCorner) {
    ShowSysMessage(QStringLiteral("您已经退出房间"));
    EXPECT_TRUE(m_form->isVisible());
    EXPECT_EQ(m_text->toPlainText(), QStringLiteral("您已经退出房间"));
    EXPECT_EQ(m_form->windowTitle(), QStringLiteral("系统消息"));
    // The size is fixed, and the corner position below is computed from it.
    EXPECT_EQ(m_form->size(), QSize(244, 164));
    EXPECT_TRUE(m_form->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(m_form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The offscreen screen is 800 x 800: left 800 - 244, top 800 - 164 - 25.
    EXPECT_EQ(m_form->pos(), QPoint(556, 611));
    // The timer starts on show, and one step per second makes the ten-step countdown last about
    // ten seconds.
    EXPECT_TRUE(m_timer->isActive());
    EXPECT_EQ(m_timer->interval(), 1000);
}

TEST_F(SysMessageTest, CountsDownTenTicksThenCloses) {
    ShowSysMessage(QStringLiteral("x"));
    // Nine ticks, with captions 10 down to 2, keep the popup up. The tenth tick, captioned 1,
    // hides it and stops the timer.
    for (int n = 10; n >= 2; --n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Tick(), QStringLiteral("关闭  ( %1 )").arg(n));
        EXPECT_TRUE(m_form->isVisible());
    }
    EXPECT_EQ(Tick(), QStringLiteral("关闭  ( 1 )"));
    EXPECT_FALSE(m_form->isVisible());
    EXPECT_FALSE(m_timer->isActive());
}

TEST_F(SysMessageTest, ShowingAgainRestartsTheCountdownAndReplacesTheText) {
    ShowSysMessage(QStringLiteral("first"));
    Tick();
    Tick();
    Tick();
    EXPECT_EQ(m_form->Countdown(), 7);
    ShowSysMessage(QStringLiteral("second"));
    EXPECT_EQ(m_text->toPlainText(), "second");
    // A second show resets the count to 10 even mid-countdown, so the next tick reads 10 again.
    EXPECT_EQ(m_form->Countdown(), 10);
    EXPECT_EQ(Tick(), QStringLiteral("关闭  ( 10 )"));
}

TEST_F(SysMessageTest, WithoutAutoHideThePopupStaysAndTheCountdownContinuesWhenTurnedOn) {
    ShowSysMessage(QStringLiteral("x"));
    Tick();
    Tick();
    // This click turns the automatic close off, since SetUp left it on, and stops the timer.
    // Showing again leaves the timer stopped and the popup visible.
    m_autoHide->click();
    EXPECT_FALSE(m_timer->isActive());
    ShowSysMessage(QStringLiteral("stays"));
    EXPECT_FALSE(m_timer->isActive());
    EXPECT_TRUE(m_form->isVisible());
    // The show above reset the count to 10 and this manual tick lowers it to 9, which is why the
    // first tick after turning the close back on reads ( 9 ).
    Tick();
    m_autoHide->click();
    EXPECT_TRUE(m_timer->isActive());
    EXPECT_EQ(Tick(), QStringLiteral("关闭  ( 9 )")); // continues where it was
}

TEST_F(SysMessageTest, BothCloseButtonsClose) {
    // Each named button is checked separately, reopening the popup before each one.
    for (const char* name : {"bttnClose", "RzBmpButton1"}) {
        SCOPED_TRACE(name);
        ShowSysMessage(QStringLiteral("x"));
        auto* button = m_form->findChild<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr);
        button->click();
        EXPECT_FALSE(m_form->isVisible());
    }
}

TEST_F(SysMessageTest, DraggingThePictureMovesThePopup) {
    ShowSysMessage(QStringLiteral("x"));
    auto* picture = m_form->findChild<QLabel*>(QStringLiteral("Image1"));
    ASSERT_NE(picture, nullptr);
    const QPoint start = m_form->pos();
    // Every event keeps the same local position and varies only the global one, so the drag has to
    // follow global movement.
    const QPointF local(10, 10);
    const QPointF global = picture->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, local, global, Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(picture, &press);
    // The cursor moves 30 left and 20 up in global coordinates while the left button is held.
    const QPointF to = global - QPointF(30, 20);
    QMouseEvent move(QEvent::MouseMove, local, local, to, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(picture, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, local, local, to, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(picture, &release);
    // The popup moves by exactly the cursor's global offset from the press.
    EXPECT_EQ(m_form->pos(), start - QPoint(30, 20));
}
