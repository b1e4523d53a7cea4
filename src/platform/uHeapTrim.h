#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

// Gives the memory that a window's life left free in the heap back to the system once the
// program has settled after a window was shown, hidden or closed (entering or leaving a room,
// the hall page filling in): the allocator keeps freed pages otherwise, and a long session holds
// tens of megabytes it no longer uses. Nothing runs while no window comes or goes.
class THeapTrim final : public QObject {
public:
    static constexpr int kDefaultSettleMs = 3000;

    // `trim` gives the free memory back (the allocator's own call unless a test gives one).
    explicit THeapTrim(int settleMs = kDefaultSettleMs, std::function<void()> trim = {},
                       QObject* parent = nullptr);

    [[nodiscard]] const QTimer& SettleTimer() const { return m_settle; }
    void Trim();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTimer m_settle;
    std::function<void()> m_trim;
};
