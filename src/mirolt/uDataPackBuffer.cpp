#include "mirolt/uDataPackBuffer.h"

#include <algorithm>
#include <cstring>

namespace mirolt {

namespace {

void MakeRing(std::vector<TDataPackBuffer::TSlotInfo>& heads, std::vector<uint8_t>& bytes,
              int32_t slots, int32_t slotSize) {
    const size_t count = static_cast<size_t>(std::max<int32_t>(slots, 0));
    heads.assign(count, {});
    bytes.assign(count * static_cast<size_t>(std::max<int32_t>(slotSize, 0)), 0);
}

} // namespace

TRateWindow::TRateWindow(uint32_t limit, uint32_t windowMs)
    : m_ticks(std::max<uint32_t>(limit, 1))
    , m_windowMs(windowMs) {
}

bool TRateWindow::Take(uint32_t now) {
    if (m_used == m_ticks.size() && now - m_ticks[m_next] < m_windowMs) {
        return false;
    }
    m_ticks[m_next] = now;
    m_next = (m_next + 1) % m_ticks.size();
    m_used = std::min(m_used + 1, m_ticks.size());
    return true;
}

TDataPackBuffer::TDataPackBuffer(const TReceiverSetting& setting, ITickClock& clock)
    : m_setting(setting)
    , m_clock(clock) {
    MakeRing(m_ring.heads, m_ring.bytes, std::max<int32_t>(m_setting.slots, 1), m_setting.slotSize);
    MakeRing(m_history.heads, m_history.bytes, m_setting.historySlots, m_setting.slotSize);
    m_requests.reserve(m_ring.heads.size());
    m_lost.reserve(m_ring.heads.size() + 1);
}

uint8_t* TDataPackBuffer::SlotBytes(TRing& ring, size_t index) {
    return ring.bytes.data() + index * static_cast<size_t>(m_setting.slotSize);
}

bool TDataPackBuffer::Put(uint32_t seq, const uint8_t* message, size_t length) {
    if (message == nullptr || length == 0 || length > static_cast<size_t>(m_setting.slotSize)) {
        return false;
    }
    bool lostOccupant = false;
    uint32_t lostSeq = 0;
    {
        std::lock_guard guard(m_lock);
        const size_t slots = m_ring.heads.size();
        const size_t index = seq % slots;
        TSlotInfo& slot = m_ring.heads[index];
        if ((slot.seq == seq && slot.state == TSlotState::Held) || slot.seq > seq) {
            return false;
        }
        m_highest = std::max(m_highest, seq);
        m_lowestPending = std::min(m_lowestPending, seq);
        if (slot.state == TSlotState::Held && !m_history.heads.empty()) {
            if (slot.seq == m_lowestPending) {
                ++m_lowestPending;
            }
            const size_t h = index % m_history.heads.size();
            m_history.heads[h] = slot;
            std::memcpy(SlotBytes(m_history, h), SlotBytes(m_ring, index), slot.length);
        }
        if (slot.state == TSlotState::Missing && slot.seq != seq) {
            lostOccupant = true;
            lostSeq = slot.seq;
        }
        std::memcpy(SlotBytes(m_ring, index), message, length);
        slot = TSlotInfo{seq, TSlotState::Held, 0, 0, static_cast<uint32_t>(length)};
        if (seq > 1) {
            const uint32_t now = m_clock.Now();
            for (uint32_t m = seq - 1; m > m_lowestPending; --m) {
                TSlotInfo& gap = m_ring.heads[m % slots];
                if (gap.seq > m || (gap.seq == m && gap.state == TSlotState::Held)) {
                    break;
                }
                if (gap.seq == m && gap.state != TSlotState::Empty) {
                    continue; // missing or lost already: its timing stays
                }
                gap = TSlotInfo{m, TSlotState::Missing, now, 0, 0};
            }
        }
    }
    if (lostOccupant && OnLost) {
        OnLost(*this, lostSeq);
    }
    return true;
}

bool TDataPackBuffer::Get(uint32_t seq, std::vector<uint8_t>& message) {
    std::lock_guard guard(m_lock);
    const size_t index = seq % m_ring.heads.size();
    const TSlotInfo& slot = m_ring.heads[index];
    if (slot.seq == seq && slot.state == TSlotState::Held) {
        const uint8_t* bytes = SlotBytes(m_ring, index);
        message.assign(bytes, bytes + slot.length);
        return true;
    }
    if (!m_history.heads.empty()) {
        const size_t h = seq % m_history.heads.size();
        const TSlotInfo& old = m_history.heads[h];
        if (old.seq == seq && old.state == TSlotState::Held) {
            const uint8_t* bytes = SlotBytes(m_history, h);
            message.assign(bytes, bytes + old.length);
            return true;
        }
    }
    message.clear();
    return false;
}

void TDataPackBuffer::NotePace(uint32_t now, uint32_t spacing) {
    if (!m_paceStarted) {
        m_paceStarted = m_lowestPending != kNone; // from the first message on
        m_paceTick = now;
        m_paceHighest = m_highest;
        return;
    }
    const uint32_t elapsed = now - m_paceTick;
    if (elapsed < std::max<uint32_t>(spacing, 1)) {
        return;
    }
    const uint64_t numbers = uint64_t{m_highest - m_paceHighest} * spacing / elapsed;
    m_numbersPerAnswer = static_cast<uint32_t>(std::min<uint64_t>(numbers, m_ring.heads.size()));
    m_paceTick = now;
    m_paceHighest = m_highest;
}

void TDataPackBuffer::Check() {
    if (!OnRequest) {
        return;
    }
    {
        std::lock_guard guard(m_lock);
        m_requests.clear();
        m_lost.clear();
        const uint32_t now = m_clock.Now();
        const uint32_t firstDelay =
            static_cast<uint32_t>(std::max<int32_t>(m_setting.firstDelayMs, 0));
        const uint32_t interval = static_cast<uint32_t>(std::max<int32_t>(m_setting.intervalMs, 0));
        // An answer takes a round trip to the relay and one on to the sender, which the first
        // delay (2c + 20) covers. Tries closer than that would ask again before the answer could
        // be there, spending the limit on duplicates, and would give a number up after its
        // first request before a second one could be answered.
        const uint32_t spacing = std::max(firstDelay, interval);
        NotePace(now, spacing);
        const size_t slots = m_ring.heads.size();
        // Oldest number first (from the slot after the highest number round the ring), so that
        // while the limit holds requests back it serves the gaps nearest their play-out first.
        const size_t start = (static_cast<size_t>(m_highest) + 1) % slots;
        for (size_t k = 0; k < slots; ++k) {
            TSlotInfo& slot = m_ring.heads[(start + k) % slots];
            // Selected by state alone, so a missing number 0 is asked for like any other.
            if (slot.state != TSlotState::Missing) {
                continue;
            }
            const uint32_t waited = now - slot.tick;
            if (slot.tries >= m_setting.tries) {
                if (waited >= spacing) {
                    slot.state = TSlotState::Lost;
                    slot.owed = false;
                    m_lost.push_back(slot.seq);
                }
                continue;
            }
            if (waited >= (slot.tries == 0 ? firstDelay : spacing)) {
                slot.tick = now;
                ++slot.tries;
                // Every try asks again (a request or its answer may have been lost), unless the
                // limit held the last request back so long that its answer is not due yet.
                slot.owed = slot.owed || slot.asks == 0 || now - slot.askedTick >= spacing;
            }
            // Not worth the limit: a newer number takes the slot before the answer could come.
            if (!slot.owed || m_highest - slot.seq + m_numbersPerAnswer >= slots) {
                continue;
            }
            // A request that the limit holds back goes out at the first pass that it allows.
            if (m_requestLimit.Take(now)) {
                slot.owed = false;
                slot.asks = static_cast<uint8_t>(std::min(slot.asks + 1, 255));
                slot.askedTick = now;
                m_requests.push_back({slot.seq, slot.tries});
            }
        }
    }
    for (const TRequest& request : m_requests) {
        OnRequest(*this, request.seq, request.tryNo);
    }
    if (OnLost) {
        for (uint32_t seq : m_lost) {
            OnLost(*this, seq);
        }
    }
}

void TDataPackBuffer::Clear() {
    std::lock_guard guard(m_lock);
    std::fill(m_ring.heads.begin(), m_ring.heads.end(), TSlotInfo{});
    std::fill(m_history.heads.begin(), m_history.heads.end(), TSlotInfo{});
    m_lowestPending = kNone;
}

TDataPackBuffer::TSlotInfo TDataPackBuffer::Slot(uint32_t seq) {
    std::lock_guard guard(m_lock);
    return m_ring.heads[seq % m_ring.heads.size()];
}

uint32_t TDataPackBuffer::LowestPending() {
    std::lock_guard guard(m_lock);
    return m_lowestPending;
}

uint32_t TDataPackBuffer::Highest() {
    std::lock_guard guard(m_lock);
    return m_highest;
}

} // namespace mirolt
