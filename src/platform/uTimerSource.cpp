/*
 * Backs each ITimer with its own QTimer; the source only makes them.
 */
#include "platform/uTimerSource.h"

#include <QTimer>

namespace {

class TQtTimer final : public ITimer {
public:
    explicit TQtTimer(std::function<void()> onTimer) {
        // No context object is given, but the connection ends with m_timer, so the handler cannot
        // run once the timer is destroyed.
        QObject::connect(&m_timer, &QTimer::timeout, [fire = std::move(onTimer)] { fire(); });
    }
    void Start(uint32_t intervalMs) override { m_timer.start(static_cast<int>(intervalMs)); }
    void Stop() override { m_timer.stop(); }
    bool IsActive() const override { return m_timer.isActive(); }
    uint32_t IntervalMs() const override { return static_cast<uint32_t>(m_timer.interval()); }

private:
    QTimer m_timer;
};

} // namespace

std::unique_ptr<ITimer> TQtTimerSource::CreateTimer(std::function<void()> onTimer) {
    return std::make_unique<TQtTimer>(std::move(onTimer));
}
