#include "common/uSessionID.h"

TUniqueIdGenerator::TUniqueIdGenerator(const ITickClock& clock)
    : m_clock(clock)
    , m_last(clock.Now()) {
}

uint32_t TUniqueIdGenerator::Next() {
    uint32_t last = m_last.load();
    for (;;) {
        const uint32_t now = m_clock.Now();
        // A plain comparison, not a wrap-safe one: after the tick count wraps the ids go on
        // counting up from the last one instead of jumping back.
        const uint32_t id = now > last ? now : last + 1;
        if (m_last.compare_exchange_weak(last, id)) {
            return id;
        }
    }
}

uint32_t GetUniqueID() {
    // Made on first use, so no other start-up code can reach it before it exists.
    static TUniqueIdGenerator processIds(SystemTickClock());
    return processIds.Next();
}
