#pragma once

#include "av/uAVPlayback.h"
#include "common/uTickClock.h"

#include <QPixmap>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QTimer;

// The chat players: the one-to-one call's packets come neither ordered nor paced, so each player
// queues them by the sender's time and plays each a fixed delay after the moment the clock
// offset predicts for its arrival. Created, fed and ticked on the user-interface thread; the
// lock guards the queue all the same.

// A packet copy waiting for its time.
struct TQueuedPacket {
    uint32_t time;
    std::vector<uint8_t> bytes;
};

// The jitter queue both players share: the time rules and the sorted insertion.
class TJitterQueue {
public:
    // Packets queued at most; a full queue drops new packets.
    static constexpr size_t kMaxPackets = 512;
    static constexpr int32_t kResyncMs = 500;

    explicit TJitterQueue(int32_t jumpMs)
        : m_jumpMs(jumpMs) {}

    enum class TAdd { Dropped, Queued, Restarted };
    // A packet of sender time `t` arriving at `now`: taken only when newer than the last played
    // one; re-syncs the offset, starts the queue again on a jump (Restarted: the owner forgets
    // its stream state too), inserts sorted.
    TAdd Add(uint32_t now, uint32_t t, const uint8_t* packet, uint32_t length);
    // The first packet when it is due at `now` (one at most).
    std::optional<TQueuedPacket> TakeDue(uint32_t now, int32_t delayMs);
    void Clear();

    std::optional<uint32_t> LastPlayed() const;
    int32_t ClockOffset() const;
    size_t Size() const;

private:
    mutable std::mutex m_lock;
    std::deque<TQueuedPacket> m_queue;
    int32_t m_jumpMs;
    int32_t m_clockOffset = 0; // local tick − sender time
    std::optional<uint32_t> m_lastQueued;
    std::optional<uint32_t> m_lastPlayed; // nothing played yet is a state of its own
};

class TAudioPlayback {
public:
    using TBeforePlayEvent = std::function<void(TAudioPlayback& sender, bool& skip)>;
    static constexpr int kDefaultDelayMs = 500;
    static constexpr int32_t kJumpMs = 30000;

    explicit TAudioPlayback(ITickClock& clock = SystemTickClock());
    ~TAudioPlayback();
    TAudioPlayback(const TAudioPlayback&) = delete;
    TAudioPlayback& operator=(const TAudioPlayback&) = delete;

    void AddPacket(const uint8_t* packet, uint32_t length);
    void SetActive(bool on);
    bool Active() const { return m_active; }
    void Clear();
    int GetLevel() const { return m_output.GetLevel(); }
    bool SelectAudioType(int type) { return m_output.SelectAudioType(type); }
    // The timer's work, once a millisecond.
    void TimerTick();

    int Delay = kDefaultDelayMs;
    TBeforePlayEvent OnBeforePlay;

    size_t QueuedPackets() const { return m_queue.Size(); }
    int32_t ClockOffset() const { return m_queue.ClockOffset(); }
    int CurrentType() const { return m_output.CurrentType(); }

private:
    ITickClock& m_clock;
    TAudioOutput m_output;
    TJitterQueue m_queue{kJumpMs};
    std::unique_ptr<QTimer> m_timer;
    bool m_active = false;
};

class TVideoPlayback {
public:
    using TIdleEvent = std::function<void(const QPixmap& picture, int flag)>;
    static constexpr int kDefaultDelayMs = 500;
    static constexpr int32_t kJumpMs = 10000;
    static constexpr int32_t kIdleMs = 3000;

    explicit TVideoPlayback(ITickClock& clock = SystemTickClock());
    ~TVideoPlayback();
    TVideoPlayback(const TVideoPlayback&) = delete;
    TVideoPlayback& operator=(const TVideoPlayback&) = delete;

    void AddPacket(const uint8_t* packet, uint32_t length);
    void SetActive(bool on);
    bool Active() const { return m_active; }
    void Clear();
    bool SelectSize(int sizeType) { return m_video.SelectSize(sizeType); }
    void SetIdlePicture(const QPixmap& picture);
    void TimerTick();

    int Delay = kDefaultDelayMs;
    TVideoOutput::TFrameEvent OnFrame;
    TIdleEvent OnIdle;

    bool& WaitForKeyFrame() { return m_video.waitForKeyFrame; }
    uint32_t LostFrames() const { return m_video.lostFrames; }
    size_t QueuedPackets() const { return m_queue.Size(); }
    int CurrentSize() const { return m_video.CurrentSize(); }

private:
    ITickClock& m_clock;
    TVideoOutput m_video;
    TJitterQueue m_queue{kJumpMs};
    std::unique_ptr<QTimer> m_timer;
    QPixmap m_idlePicture;
    bool m_active = false;
};
