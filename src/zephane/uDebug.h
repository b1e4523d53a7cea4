#pragma once

#include <QMainWindow>
#include <QString>

#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

class QTimer;

namespace Ui {
class DebugForm;
}

// Lines the window keeps; older ones are dropped from the top (also from the pending list).
constexpr int kDebugLogMaxLines = 10000;
constexpr int kDebugLogUpdateMs = 500;

// The debug log window: lines come from any thread into a pending list; the TimerUpdate timer
// moves them into mmLog on the user-interface thread. Nothing is written to disk, unless the
// environment variable ZEPHANE_DEBUG_LOG names a file: then every line is also appended there.
class TDebugForm : public QMainWindow {
    Q_OBJECT

public:
    explicit TDebugForm(QWidget* parent = nullptr);
    ~TDebugForm() override;

    // Any thread.
    void AddLine(const QString& line);
    // The TimerUpdate round: pending lines are appended to mmLog as one addition.
    void TimerUpdateTimer();

private:
    void StayOnTopClick(bool checked);

    std::unique_ptr<Ui::DebugForm> m_ui;
    QTimer* m_timerUpdate;
    std::mutex m_lock;
    std::deque<QString> m_pending;
};

// The one debug window of the program: created hidden at start-up (after the QApplication),
// freed at the end. Creating it also makes it the sink of the Qt-free code's ZLog lines, and
// opens the file of ZEPHANE_DEBUG_LOG when that is set.
void CreateDebugForm();
void FreeDebugForm();
// Null while there is none. User-interface thread.
TDebugForm* DebugForm();

// A line for the debug window from any thread; dropped while there is no window.
void DebugLog(const QString& text);
void DebugLog(std::string_view utf8);
void DebugLog(const char* utf8);
