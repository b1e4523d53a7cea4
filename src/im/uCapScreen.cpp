/*
 * A frameless window that stays on top shows a snapshot of the screen and lets the user draw a
 * rectangle, move it, resize it, and copy that part of the snapshot to the clipboard. The state
 * goes from Choosing to Drawing (left button pressed on the form) to Selected (released). Escape
 * returns to Choosing, or ends the dialog with result 2 when already in Choosing. While Selected,
 * the frame SR and its eight grips get the mouse through eventFilter, and two quick presses on the
 * frame copy the selection and end with result 1. A timer slides the hint panel in, keeps its text
 * and readout current, and moves it out of the cursor's way.
 */
#include "im/uCapScreen.h"

#include "common/uTickClock.h"
#include "platform/uTimerSource.h"
#include "ui_uCapScreen.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>

#include <utility>

namespace {

// Period of the hint timer. Each tick also slides the panel 20 pixels down while it is not yet in
// view.
constexpr uint32_t kHintRoundMs = 50;
// Two presses on the frame closer than this copy the selection.
constexpr uint32_t kDoublePressMs = 500;

// When set, ShowScreenCapture calls this instead of grabbing the screen and running the dialog.
TScreenCaptureHook& Hook() {
    static TScreenCaptureHook hook;
    return hook;
}

} // namespace

// Each dependency falls back when it is not given: a timer source owned by the window, the system
// tick clock, and QCursor::pos for the cursor.
TScreenCapForm::TScreenCapForm(const QImage& snapshot, TScreenCapDeps deps)
    : QDialog(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_ui(std::make_unique<Ui::ScreenCapForm>())
    , m_snapshot(snapshot)
    , m_ownTimers(deps.timers != nullptr ? nullptr : std::make_unique<TQtTimerSource>())
    , m_clock(deps.clock != nullptr ? *deps.clock : SystemTickClock())
    , m_cursorPos(deps.cursorPos ? std::move(deps.cursorPos) : [] { return QCursor::pos(); }) {
    m_ui->setupUi(this);
    ITimerSource& timers = deps.timers != nullptr ? *deps.timers : *m_ownTimers;
    // The timer is made here but only started in showEvent.
    m_timer = timers.CreateTimer([this] { Timer1Timer(); });
    setGeometry(0, 0, m_snapshot.width(), m_snapshot.height());
    m_ui->imgScreen->setGeometry(0, 0, m_snapshot.width(), m_snapshot.height());
    m_ui->imgScreen->setPixmap(QPixmap::fromImage(m_snapshot));
    // Clicks go through the image to the form, so mousePressEvent sees them while Choosing.
    m_ui->imgScreen->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The order matters: the grip at index i is grip number i + 1 in GripMove and takes the i-th
    // position in UpdateSelection's table.
    m_grips = {m_ui->b1, m_ui->b2, m_ui->b3, m_ui->b4, m_ui->b5, m_ui->b6, m_ui->b7, m_ui->b8};
    m_ui->SR->installEventFilter(this);
    for (QFrame* grip : m_grips) {
        grip->installEventFilter(this);
    }
    m_ui->pnlHint->hide();
    setMouseTracking(true);
    // In Choosing this only hides the frame and the grips and sets the cross cursor.
    UpdateSelection();
}

TScreenCapForm::~TScreenCapForm() = default;

QImage TScreenCapForm::GrabScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return {};
    }
    return screen->grabWindow(0).toImage();
}

// The panel starts just above the top edge at y = -height - 5, and the timer slides it down.
// Example: height 40 gives -45, -25, -5, 15, so it is in view after three ticks.
void TScreenCapForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    raise();
    m_ui->pnlHint->move(10, -m_ui->pnlHint->height() - 5);
    m_ui->pnlHint->show();
    m_ui->pnlHint->raise();
    UpdateSelection();
    m_timer->Start(kHintRoundMs);
}

// Outside Choosing, the edges are first put in order, then the frame and grips are placed and
// stacked: snapshot, frame, grips, and the hint panel on top.
void TScreenCapForm::UpdateSelection() {
    const bool visible = m_state != TState::Choosing;
    if (visible) {
        // The swap lets a selection drawn up or to the left end with left ≤ right and top ≤
        // bottom.
        if (m_right < m_left) {
            std::swap(m_left, m_right);
        }
        if (m_bottom < m_top) {
            std::swap(m_top, m_bottom);
        }
        // Example: left 100 and right 200 give midX 148, which centres a grip on the top and
        // bottom edges.
        const int midX = m_left + (m_right - m_left) / 2 - 2;
        const int midY = m_top + (m_bottom - m_top) / 2 - 2;
        // Top row, then the two middle sides, then the bottom row, matching grips 1 to 8 in
        // GripMove.
        const QPoint at[8] = {
            {m_left - 2, m_top - 2}, {midX, m_top - 2},           {m_right - 3, m_top - 2},
            {m_left - 2, midY},      {m_right - 3, midY},         {m_left - 2, m_bottom - 3},
            {midX, m_bottom - 3},    {m_right - 3, m_bottom - 3},
        };
        for (size_t i = 0; i < m_grips.size(); ++i) {
            m_grips[i]->move(at[i]);
        }
        m_ui->SR->setGeometry(m_left, m_top, m_right - m_left, m_bottom - m_top);
        m_ui->SR->raise();
        for (QFrame* grip : m_grips) {
            grip->raise();
        }
        m_ui->pnlHint->raise();
    }
    m_ui->SR->setVisible(visible);
    for (QFrame* grip : m_grips) {
        grip->setVisible(visible);
    }
    setCursor(m_state == TState::Choosing ? Qt::CrossCursor : Qt::ArrowCursor);
}

// Escape in Drawing or Selected drops the selection and any move or grip drag in progress, and
// goes back to Choosing.
void TScreenCapForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape) {
        QDialog::keyPressEvent(event);
        return;
    }
    if (m_state == TState::Choosing) {
        done(2);
        return;
    }
    m_state = TState::Choosing;
    m_moving = false;
    m_grip = -1;
    UpdateSelection();
}

// Presses count only while Choosing. They start a rectangle of size zero at the cursor.
void TScreenCapForm::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_state != TState::Choosing) {
        return;
    }
    const QPoint p = event->position().toPoint();
    m_left = m_right = p.x();
    m_top = m_bottom = p.y();
    m_state = TState::Drawing;
    UpdateSelection();
}

// While the button is held, the rectangle only grows right and down. A drag up or left leaves it
// unchanged until the release.
void TScreenCapForm::mouseMoveEvent(QMouseEvent* event) {
    if (m_state != TState::Drawing) {
        return;
    }
    const QPoint p = event->position().toPoint();
    if (p.x() > m_left) {
        m_right = p.x();
    }
    if (p.y() > m_top) {
        m_bottom = p.y();
    }
    UpdateSelection();
}

// The release point becomes the opposite corner as it stands. Example: press at (300,200) and
// release at (100,50) give left 100, right 300, top 50 and bottom 200 after UpdateSelection's
// swaps.
void TScreenCapForm::mouseReleaseEvent(QMouseEvent* event) {
    if (m_state != TState::Drawing) {
        return;
    }
    const QPoint p = event->position().toPoint();
    m_right = p.x();
    m_bottom = p.y();
    m_state = TState::Selected;
    UpdateSelection();
}

// A zero last-press time means no earlier press. The unsigned subtraction still gives the elapsed
// time if the tick count wraps.
void TScreenCapForm::FramePress(const QPoint& pos) {
    const uint32_t now = m_clock.Now();
    if (m_lastFramePress != 0 && now - m_lastFramePress < kDoublePressMs) {
        CopySelection();
        return;
    }
    m_lastFramePress = now;
    m_pressPoint = pos;
    m_moving = true;
}

// The grip's number sets which edges it moves. Corner grips move two edges, side grips one.
void TScreenCapForm::GripMove(int grip, const QPoint& p) {
    const bool left = grip == 1 || grip == 4 || grip == 6;
    const bool right = grip == 3 || grip == 5 || grip == 8;
    const bool top = grip == 1 || grip == 2 || grip == 3;
    const bool bottom = grip == 6 || grip == 7 || grip == 8;
    // No edge passes its opposite one.
    if (left && p.x() < m_right) {
        m_left = p.x();
    }
    if (right && p.x() > m_left) {
        m_right = p.x();
    }
    if (top && p.y() < m_bottom) {
        m_top = p.y();
    }
    if (bottom && p.y() > m_top) {
        m_bottom = p.y();
    }
    UpdateSelection();
}

// Mouse events on the frame and on the grips are all consumed here. Other objects, and other kinds
// of event, go to QDialog.
bool TScreenCapForm::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick) {
        return QDialog::eventFilter(watched, event);
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint local = mouse->position().toPoint();
    if (watched == m_ui->SR) {
        // A double click is handled as a press, so the second click of a double click reaches
        // FramePress and copies.
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            if (mouse->button() == Qt::LeftButton) {
                FramePress(local);
            }
        } else if (type == QEvent::MouseMove && m_moving) {
            // The frame moves with the cursor, so the cursor stays at m_pressPoint in the frame's
            // own coordinates. Example: press at (10,10) and move 5 pixels right gives d = (5,0);
            // the frame shifts 5 and the cursor is at (10,10) again.
            const QPoint d = local - m_pressPoint;
            m_left += d.x();
            m_right += d.x();
            m_top += d.y();
            m_bottom += d.y();
            UpdateSelection();
        } else if (type == QEvent::MouseButtonRelease) {
            m_moving = false;
        }
        return true;
    }
    for (size_t i = 0; i < m_grips.size(); ++i) {
        if (watched != m_grips[i]) {
            continue;
        }
        if (type == QEvent::MouseButtonPress) {
            // Grips are numbered 1 to 8; -1 means no grip is being dragged.
            m_grip = static_cast<int>(i) + 1;
        } else if (type == QEvent::MouseButtonRelease) {
            m_grip = -1;
        } else if (type == QEvent::MouseMove && m_grip > 0) {
            // Converted to form coordinates, because the grip moves while it is dragged and the
            // edges are kept in form coordinates.
            GripMove(m_grip, m_grips[i]->mapTo(this, local));
        }
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

QString TScreenCapForm::HintText() const {
    return m_ui->lblHint->text();
}

QString TScreenCapForm::RectText() const {
    return m_ui->lblRect->text();
}

QPoint TScreenCapForm::HintPos() const {
    return m_ui->pnlHint->pos();
}

// Until the panel is in view, a tick only slides it.
void TScreenCapForm::Timer1Timer() {
    QFrame* panel = m_ui->pnlHint;
    if (panel->y() <= 4) {
        panel->move(panel->x(), panel->y() + 20);
        return;
    }
    // The text changes only when the state has changed since the last tick, so it is not reset
    // every 50 ms.
    if (!m_hintShown || m_hintState != m_state) {
        m_hintShown = true;
        m_hintState = m_state;
        switch (m_state) {
            case TState::Choosing:
                m_ui->lblHint->setText(QStringLiteral("·按下鼠标左键不放选择截取范围，ESC退出"));
                break;
            case TState::Drawing:
                m_ui->lblHint->setText(QStringLiteral("·松开鼠标左键确定截取范围， ESC取消"));
                break;
            case TState::Selected:
                m_ui->lblHint->setText(QStringLiteral("·鼠标左键移动和调整截取范围，ESC重新选取\r\n"
                                                      "·截取范围内双击鼠标左键保存图像，结束操作"));
                break;
        }
    }
    if (m_state == TState::Choosing) {
        m_ui->lblRect->clear();
    } else {
        m_ui->lblRect->setText(QStringLiteral("顶点(%1,%2) 大小(%3,%4)")
                                   .arg(m_left)
                                   .arg(m_top)
                                   .arg(m_right - m_left)
                                   .arg(m_bottom - m_top));
    }
    // The cursor position is in screen coordinates, which match the form's because the form sits
    // at (0,0).
    const QPoint mouse = m_cursorPos();
    // Near the top edge, a cursor over the panel's left-hand position moves the panel to the right
    // side, and a cursor near the right side moves it back to the left.
    if (mouse.y() < panel->height() + 50) {
        if (mouse.x() < panel->width() + 110) {
            panel->move(width() - panel->width() - 10, panel->y());
        } else if (mouse.x() > width() - panel->width() - 110) {
            panel->move(10, panel->y());
        }
    }
}

// Ending with result 1 is what makes ShowScreenCapture return true.
void TScreenCapForm::CopySelection() {
    const QImage part = m_snapshot.copy(Selection());
    QGuiApplication::clipboard()->setImage(part);
    done(1);
}

// True only when a selection was copied. Escape gives 2 and any other close gives a different
// result, both false.
bool ShowScreenCapture() {
    if (Hook()) {
        return Hook()();
    }
    TScreenCapForm form(TScreenCapForm::GrabScreen());
    return form.exec() == 1;
}

void SetScreenCaptureHook(TScreenCaptureHook hook) {
    Hook() = std::move(hook);
}
