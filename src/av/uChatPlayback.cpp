/*
 * Plays the chat call's audio and video by holding incoming packets in a jitter queue sorted by
 * sender tick. A packet is released once local time reaches its sender tick plus the learned clock
 * offset plus the player's Delay. AddPacket parses a packet, copies it into the queue and resets
 * the stream state when the queue reports a restart. A 1 ms precise Qt timer drives TimerTick,
 * which takes at most one due packet per tick and passes it to the audio output or video decoder.
 * Exceptions from parsing or output are swallowed in both calls.
 */
#include "av/uChatPlayback.h"

#include "av/uAVPacket.h"

#include <QTimer>

#include <cstdlib>

namespace {

// Each tick releases one packet at most, so this interval also bounds how fast a backlog drains.
constexpr int kTimerMs = 1;

// Works on int64_t so that negating an int32 offset of −2147483648 cannot overflow.
int64_t Abs(int64_t v) {
    return v < 0 ? -v : v;
}

// The timer itself is the connection's context, so the connection goes away when the timer is
// destroyed. The timer is returned stopped; SetActive starts it.
std::unique_ptr<QTimer> MakeTimer(std::function<void()> tick) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(kTimerMs);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(tick));
    return timer;
}

} // namespace

TJitterQueue::TAdd TJitterQueue::Add(uint32_t now, uint32_t t, const uint8_t* packet,
                                     uint32_t length) {
    std::lock_guard guard(m_lock);
    // A packet whose time is not after the last played one (by TickBefore) is late, and is dropped
    // so playback never goes backwards.
    if (m_lastPlayed && !TickBefore(*m_lastPlayed, t)) {
        return TAdd::Dropped;
    }
    // Arrival minus sender time in wrapping 32-bit arithmetic, read as signed: now 10 500 and t 10
    // 000 give 500.
    const auto offset = static_cast<int32_t>(now - t);
    // Only a change in magnitude above 500 ms moves the offset, so ordinary jitter keeps the
    // schedule. Current 500 and new 800 differ by 300, so 500 is kept; new 1100 differs by 600, so
    // 1100 is taken. The comparison uses magnitudes, so −500 and 500 count as equal.
    if (Abs(Abs(offset) - Abs(m_clockOffset)) > kResyncMs) {
        m_clockOffset = offset;
    }
    TAdd result = TAdd::Queued;
    // A gap in either direction beyond m_jumpMs (30 000 audio, 10 000 video) from the last queued
    // time is a new stream. The queue empties, older times become acceptable again and the offset
    // follows this packet, which is still queued below.
    if (m_lastQueued && Abs(static_cast<int32_t>(t - *m_lastQueued)) > m_jumpMs) {
        m_queue.clear();
        m_lastPlayed.reset();
        m_clockOffset = offset;
        result = TAdd::Restarted;
    }
    // When 512 packets wait, the new one is dropped and m_lastQueued keeps its old value.
    if (m_queue.size() >= kMaxPackets) {
        return TAdd::Dropped;
    }
    m_queue.push_back({t, std::vector<uint8_t>(packet, packet + length)});
    // Insertion from the back: nearly ordered arrivals need few or no swaps.
    for (size_t i = m_queue.size() - 1; i > 0 && TickBefore(m_queue[i].time, m_queue[i - 1].time);
         --i) {
        std::swap(m_queue[i], m_queue[i - 1]);
    }
    m_lastQueued = t;
    return result;
}

std::optional<TQueuedPacket> TJitterQueue::TakeDue(uint32_t now, int32_t delayMs) {
    std::lock_guard guard(m_lock);
    if (m_queue.empty()) {
        return std::nullopt;
    }
    // All terms wrap as uint32. For time 10 000, offset 500 and delay 500, the due tick is 11 000,
    // and nothing is released while now is before it.
    const uint32_t due = m_queue.front().time + static_cast<uint32_t>(m_clockOffset) +
                         static_cast<uint32_t>(delayMs);
    if (TickBefore(now, due)) {
        return std::nullopt;
    }
    TQueuedPacket packet = std::move(m_queue.front());
    m_queue.pop_front();
    // Recorded so that Add rejects later arrivals that are not after this packet.
    m_lastPlayed = packet.time;
    return packet;
}

void TJitterQueue::Clear() {
    std::lock_guard guard(m_lock);
    m_queue.clear();
    m_lastPlayed.reset();
    m_lastQueued.reset();
    // A zero offset and no last times make the next Add start as a fresh stream.
    m_clockOffset = 0;
}

std::optional<uint32_t> TJitterQueue::LastPlayed() const {
    std::lock_guard guard(m_lock);
    return m_lastPlayed;
}

int32_t TJitterQueue::ClockOffset() const {
    std::lock_guard guard(m_lock);
    return m_clockOffset;
}

size_t TJitterQueue::Size() const {
    std::lock_guard guard(m_lock);
    return m_queue.size();
}

TAudioPlayback::TAudioPlayback(ITickClock& clock)
    : m_clock(clock)
    , m_output("mod2.dat", "mod3.dat")
    , m_timer(MakeTimer([this] { TimerTick(); })) {
}

// Stopping first keeps a tick from running while the queue and output are torn down.
TAudioPlayback::~TAudioPlayback() {
    m_timer->stop();
    Clear();
}

void TAudioPlayback::AddPacket(const uint8_t* packet, uint32_t length) {
    try {
        // Packets are ignored while inactive, so nothing accumulates before SetActive(true).
        if (!m_active || packet == nullptr) {
            return;
        }
        const auto view = ReadAudioPacket(std::span<const uint8_t>(packet, length));
        if (!view) {
            return;
        }
        // Audio is ordered by the header's capture time; a restart makes the output forget its
        // current type.
        if (m_queue.Add(m_clock.Now(), view->head.captureTime, packet, length) ==
            TJitterQueue::TAdd::Restarted) {
            m_output.ForgetType();
        }
    } catch (...) {
    }
}

void TAudioPlayback::TimerTick() {
    try {
        // Packets stay queued, up to the cap, while the output is not Complete.
        if (!m_active || !m_output.Complete()) {
            return;
        }
        const auto packet = m_queue.TakeDue(m_clock.Now(), Delay);
        if (!packet) {
            return;
        }
        if (const auto view = ReadAudioPacket(packet->bytes)) {
            m_output.PlayPacket(*view, BeforePlayOf(*this), false);
        }
    } catch (...) {
    }
}

void TAudioPlayback::SetActive(bool on) {
    // Without both the player and the converter, the state does not change in either direction.
    if (on == m_active || !m_output.HasPlayer() || !m_output.HasBrevConverter()) {
        return;
    }
    // The queue is emptied and the output closed on every switch, so a new session never plays
    // stale packets.
    Clear();
    m_output.CloseBrevAndPlayer();
    if (on) {
        m_timer->start();
    } else {
        m_timer->stop();
    }
    m_active = on;
}

void TAudioPlayback::Clear() {
    m_queue.Clear();
    m_output.ForgetType();
}

TVideoPlayback::TVideoPlayback(ITickClock& clock)
    : m_clock(clock)
    , m_timer(MakeTimer([this] { TimerTick(); })) {
}

TVideoPlayback::~TVideoPlayback() {
    m_timer->stop();
    Clear();
}

void TVideoPlayback::AddPacket(const uint8_t* packet, uint32_t length) {
    try {
        if (!m_active || packet == nullptr) {
            return;
        }
        const auto view = ReadVideoPacket(std::span<const uint8_t>(packet, length));
        if (!view) {
            return;
        }
        // Video is ordered by the header's tick; a restart forgets the frame size and resets the
        // sequence counter.
        if (m_queue.Add(m_clock.Now(), view->head.tick, packet, length) ==
            TJitterQueue::TAdd::Restarted) {
            m_video.ForgetSize();
            m_video.lastSequence = 0;
        }
    } catch (...) {
    }
}

void TVideoPlayback::TimerTick() {
    try {
        if (!m_active) {
            return;
        }
        const uint32_t now = m_clock.Now();
        const auto lastPlayed = m_queue.LastPlayed();
        // Idle means the last played sender tick, moved to local time by the offset, is over 3000
        // ms old. Example: last 10 000, offset 500, now 13 600 gives 3100, so OnIdle fires. It
        // fires on every tick while idle, including before anything has played.
        if (OnIdle && (!lastPlayed || static_cast<int32_t>(now - *lastPlayed -
                                                           static_cast<uint32_t>(
                                                               m_queue.ClockOffset())) > kIdleMs)) {
            OnIdle(m_idlePicture, 1);
        }
        const auto packet = m_queue.TakeDue(now, Delay);
        if (!packet) {
            return;
        }
        const auto view = ReadVideoPacket(packet->bytes);
        if (!view) {
            return;
        }
        // The sequence is taken before the size check, so a frame of an unselected size still
        // advances it.
        m_video.TakeSequence(view->head.sequence);
        // A frame is only decoded and shown when its size type can be selected.
        if (m_video.SelectSize(view->head.sizeType)) {
            m_video.DecodeAndShow(view->payload, OnFrame);
        }
    } catch (...) {
    }
}

void TVideoPlayback::SetActive(bool on) {
    if (on == m_active) {
        return;
    }
    // Unlike audio, video has no precondition; the timer is stopped and the queue cleared before a
    // restart.
    m_active = on;
    m_timer->stop();
    Clear();
    if (on) {
        m_timer->start();
    }
}

void TVideoPlayback::Clear() {
    m_queue.Clear();
    m_video.ForgetSize();
    m_video.lastSequence = 0;
}

void TVideoPlayback::SetIdlePicture(const QPixmap& picture) {
    m_idlePicture = picture;
    // A non-null picture is shown at once, so it need not wait for the next idle tick.
    if (!m_idlePicture.isNull() && OnIdle) {
        OnIdle(m_idlePicture, 1);
    }
}
