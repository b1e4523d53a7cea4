#pragma once

#include "common/uTickClock.h"
#include "mirolt/uReceiverSetting.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace mirolt {

// At most `limit` events in any `windowMs` ms, over a sliding window: the ticks of the last
// `limit` events are kept, and another event fits once the oldest of them is a window old. Serves
// the receiver's retransmission requests and the sender's answers to them. Not locked.
class TRateWindow {
public:
    TRateWindow(uint32_t limit, uint32_t windowMs);
    // True, and the event counted, when one more fits at `now`.
    bool Take(uint32_t now);

private:
    std::vector<uint32_t> m_ticks;
    size_t m_next = 0; // the oldest once all are in use
    size_t m_used = 0;
    uint32_t m_windowMs;
};

// The data messages of one stream by sequence number, in a ring of fixed slots (slot of n:
// n mod slots) and, for the sender, a history ring of the messages pushed out of it. The
// receiver also finds the gaps in the numbers and times the retransmission requests for them.
// Sequence numbers compare unsigned; time differences are unsigned differences of ticks.
// Threads: Put, Get, Check and Clear may run on different threads; a lock keeps every slot
// whole, and Get hands out a copy. Events run outside the lock.
class TDataPackBuffer {
public:
    enum class TSlotState : uint8_t { Empty = 0, Held = 1, Missing = 2, Lost = 3 };
    struct TSlotInfo {
        uint32_t seq = 0;
        TSlotState state = TSlotState::Empty;
        uint32_t tick = 0; // of the last try, or of the moment the gap was found
        uint8_t tries = 0;
        uint32_t length = 0;
        // A missing slot's requests: how many went out, when the last did, and whether a try
        // wants one that the request limit holds back.
        uint8_t asks = 0; // up to 255
        uint32_t askedTick = 0;
        bool owed = false;
    };

    using TOnRequest = std::function<void(TDataPackBuffer& sender, uint32_t seq, uint32_t tryNo)>;
    using TOnLost = std::function<void(TDataPackBuffer& sender, uint32_t seq)>;

    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    // Retransmission requests in any 1000 ms, counted over a sliding window so that a busy
    // second never silences the next one.
    static constexpr uint32_t kMaxRequestsPerSecond = 20;
    static constexpr uint32_t kRequestWindowMs = 1000;

    TDataPackBuffer(const TReceiverSetting& setting, ITickClock& clock = SystemTickClock());
    TDataPackBuffer(const TDataPackBuffer&) = delete;
    TDataPackBuffer& operator=(const TDataPackBuffer&) = delete;

    // True when the message was taken and is new; false for a duplicate, a message older than
    // its slot's occupant, an empty message or one longer than a slot.
    bool Put(uint32_t seq, const uint8_t* message, size_t length);
    // A copy of message `seq` when it is held in the ring or the history.
    bool Get(uint32_t seq, std::vector<uint8_t>& message);
    // One pass of the gap timing (the receiver calls it every 3 ms): a gap is asked for the first
    // delay after it was found and again at each further try, tries being at least the first
    // delay apart (the time an answer takes). A request that the limit holds back goes out at
    // the first pass the limit allows, oldest gap first, unless a newer number would take the
    // gap's slot before the answer could come.
    void Check();
    // Empties both rings, slot numbers included; the highest number and the request counts stay.
    void Clear();

    TSlotInfo Slot(uint32_t seq);
    uint32_t LowestPending();
    uint32_t Highest();
    const TReceiverSetting& Setting() const { return m_setting; }

    // Set before use.
    TOnRequest OnRequest;
    TOnLost OnLost;

private:
    struct TRing {
        std::vector<TSlotInfo> heads;
        std::vector<uint8_t> bytes;
    };
    struct TRequest {
        uint32_t seq;
        uint32_t tryNo;
    };

    uint8_t* SlotBytes(TRing& ring, size_t index);
    // Once per answer wait: how many numbers came in during the last one.
    void NotePace(uint32_t now, uint32_t spacing);

    const TReceiverSetting m_setting;
    ITickClock& m_clock;

    std::mutex m_lock;
    TRing m_ring;
    TRing m_history;
    uint32_t m_lowestPending = kNone;
    uint32_t m_highest = 0;
    TRateWindow m_requestLimit{kMaxRequestsPerSecond, kRequestWindowMs};
    // The stream's pace: numbers that arrive while one answer is on its way (a request for a
    // number that far behind the highest would find its slot reused).
    bool m_paceStarted = false;
    uint32_t m_paceTick = 0;
    uint32_t m_paceHighest = 0;
    uint32_t m_numbersPerAnswer = 0;
    // Made once, so that Check never allocates.
    std::vector<TRequest> m_requests;
    std::vector<uint32_t> m_lost;
};

} // namespace mirolt
