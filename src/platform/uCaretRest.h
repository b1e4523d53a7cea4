#pragma once

#include <QObject>
#include <QTimer>

// The desktop's caret timeout: a text caret blinks while the user works and stands still once
// nothing has been typed or clicked for a while, so that a window left open with the focus in an
// input box does not wake the program twice a second for good. Any key, click, input method
// event or change of focus or active window makes it blink again.
class TCaretRest final : public QObject {
public:
    static constexpr int kDefaultRestMs = 5000;

    // Watches every event of the application. The blink interval is the one the desktop set when
    // this was made.
    explicit TCaretRest(int restMs = kDefaultRestMs, QObject* parent = nullptr);
    ~TCaretRest() override;

    [[nodiscard]] bool Resting() const { return m_resting; }
    [[nodiscard]] const QTimer& RestTimer() const { return m_rest; }
    // The caret stops blinking now (what the rest timer does when it runs out).
    void Rest();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Wake();

    QTimer m_rest;
    int m_flashMs;
    bool m_resting = false;
};
