#pragma once

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class ITickClock;
class ITimer;
class ITimerSource;
class QFrame;

namespace Ui {
class ScreenCapForm;
}

// How the capture window learns the time and the mouse; tests move both by hand.
struct TScreenCapDeps {
    ITimerSource* timers = nullptr;    // null: Qt timers
    const ITickClock* clock = nullptr; // null: the system clock
    std::function<QPoint()> cursorPos; // null: the mouse on the screen
};

// The screen capture: a still picture of the whole screen in a window that covers it, on which
// the user draws a rectangle, moves it or pulls its grips, and copies it to the clipboard with a
// double press inside it (the window then ends with result 1). Escape goes back to choosing, or
// ends the window (result 2) when nothing is chosen. A hint panel slides in from the top and
// keeps out of the mouse's way. User-interface thread.
class TScreenCapForm : public QDialog {
    Q_OBJECT

public:
    enum class TState { Choosing = 0, Drawing = 1, Selected = 2 };

    // `snapshot` is the picture of the screen (GrabScreen for the real one); the window takes
    // its size.
    explicit TScreenCapForm(const QImage& snapshot, TScreenCapDeps deps = {});
    ~TScreenCapForm() override;

    // The primary screen as it is now.
    static QImage GrabScreen();

    [[nodiscard]] TState State() const { return m_state; }
    // The selection in window (screen) coordinates.
    [[nodiscard]] QRect Selection() const {
        return QRect(m_left, m_top, m_right - m_left, m_bottom - m_top);
    }
    [[nodiscard]] QString HintText() const;
    [[nodiscard]] QString RectText() const;
    [[nodiscard]] QPoint HintPos() const;

    // The hint panel's 50 ms round.
    void Timer1Timer();
    // Copies the selection to the clipboard and ends with result 1.
    void CopySelection();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateSelection();
    void FramePress(const QPoint& pos);
    void GripMove(int grip, const QPoint& screenPos);

    std::unique_ptr<Ui::ScreenCapForm> m_ui;
    QImage m_snapshot;
    std::unique_ptr<ITimerSource> m_ownTimers;
    std::unique_ptr<ITimer> m_timer;
    const ITickClock& m_clock;
    std::function<QPoint()> m_cursorPos;
    std::array<QFrame*, 8> m_grips{};
    TState m_state = TState::Choosing;
    TState m_hintState = TState::Choosing;
    bool m_hintShown = false;
    int m_left = 0;
    int m_top = 0;
    int m_right = 0;
    int m_bottom = 0;
    int m_grip = 0; // the grip held (1..8), -1 after a release, 0 at the start
    bool m_moving = false;
    QPoint m_pressPoint;
    uint32_t m_lastFramePress = 0;
};

// Freezes the screen, lets the user choose a rectangle and copies it to the clipboard; true when
// a selection was copied.
bool ShowScreenCapture();

// While set, ShowScreenCapture asks the hook instead of showing the window (tests).
using TScreenCaptureHook = std::function<bool()>;
void SetScreenCaptureHook(TScreenCaptureHook hook);
