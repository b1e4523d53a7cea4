#pragma once

#include "common/uByteStream.h"
#include "common/uPackUdp.h"
#include "room/uVChatClient.h"
#include "support/uFakeClock.h"
#include "support/uFakeUdp.h"
#include "support/uManualExecutor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Test stand-ins for what the room window gives the connection.

// The connection's timer on a fake clock: Advance moves the clock and fires every tick that
// falls due on the way, at its due time.
class TFakeRoomTimer final : public IRoomTimer {
public:
    TFakeRoomTimer(TFakeClock& clock, std::function<void()> onTick)
        : m_clock(clock)
        , m_onTick(std::move(onTick)) {}

    void Start(uint32_t intervalMs) override {
        m_running = true;
        m_intervalMs = intervalMs;
        m_due = m_clock.Now() + intervalMs;
    }
    void Stop() override { m_running = false; }
    bool Running() const override { return m_running; }
    uint32_t IntervalMs() const { return m_intervalMs; }

    void Advance(uint32_t ms) {
        const uint32_t end = m_clock.Now() + ms;
        while (m_running && !TickBefore(end, m_due)) {
            m_clock.Set(m_due);
            m_onTick();
        }
        m_clock.Set(end);
    }

    // A factory that makes timers on `clock` and keeps the last one in `made`.
    static TRoomTimerFactory Factory(TFakeClock& clock, TFakeRoomTimer*& made) {
        return [&clock, &made](std::function<void()> onTick) -> std::unique_ptr<IRoomTimer> {
            auto timer = std::make_unique<TFakeRoomTimer>(clock, std::move(onTick));
            made = timer.get();
            return timer;
        };
    }

private:
    TFakeClock& m_clock;
    std::function<void()> m_onTick;
    bool m_running = false;
    uint32_t m_intervalMs = 0;
    uint32_t m_due = 0;
};

// Records the window messages the connection posts, in order.
class TRecordingNotify final : public IRoomNotify {
public:
    struct TEvent {
        bool leave = false;
        uint32_t code = 0; // RN code, or the leave reason
        int64_t value = 0;

        friend bool operator==(const TEvent&, const TEvent&) = default;
    };

    void RoomNotify(uint8_t code, int64_t value) override {
        events.push_back({false, code, value});
    }
    void RoomLeave(uint8_t reason) override { events.push_back({true, reason, 0}); }

    static TEvent Notify(uint8_t code, int64_t value) { return {false, code, value}; }
    static TEvent Leave(uint8_t reason) { return {true, reason, 0}; }

    std::vector<TEvent> events;
};

// A random source that answers a fixed value (cut to the asked range).
class TFixedRandom final : public IRoomRandom {
public:
    explicit TFixedRandom(uint32_t value)
        : m_value(value) {}
    uint32_t Next(uint32_t lo, uint32_t hi) override {
        return m_value < lo ? lo : (m_value > hi ? hi : m_value);
    }
    uint32_t m_value;
};

// One datagram the connection sent, with the reliable layer's framing and the random prefix
// taken off (a reliable message here is always one fragment).
struct TSentMessage {
    uint32_t ip = 0;
    uint16_t port = 0;
    bool reliable = false;
    uint32_t prefix = 0;
    std::vector<uint8_t> payload; // from the command id on (the hall message has no prefix)
    std::vector<uint8_t> datagram;

    uint32_t Id() const { return payload.size() >= 4 ? GetU32(payload.data()) : 0; }
};

inline TSentMessage Unframe(uint32_t ip, uint16_t port, const std::vector<uint8_t>& datagram,
                            bool hasPrefix = true) {
    TSentMessage m;
    m.ip = ip;
    m.port = port;
    m.datagram = datagram;
    std::vector<uint8_t> body = datagram;
    if (body.size() >= kUdpFragmentHeadLen && GetU32(body.data()) == PACK_TAG_DATA) {
        m.reliable = true;
        body.erase(body.begin(), body.begin() + kUdpFragmentHeadLen);
    }
    if (hasPrefix && body.size() >= 4) {
        m.prefix = GetU32(body.data());
        body.erase(body.begin(), body.begin() + 4);
    }
    m.payload = std::move(body);
    return m;
}

// A connection's dependencies all stepped by hand: no threads, the fake endpoint, clock, timer
// and random source, a fixed machine identity. The last timer made lands in `timer`.
inline TVChatClient::TDeps ManualRoomDeps(TManualExecutor& ui, TFakeClock& clock,
                                          TFakeRoomTimer*& timer, TFakeUdp& udp,
                                          IRoomRandom& random) {
    TVChatClient::TDeps deps;
    deps.uiExecutor = ui.Executor();
    deps.timer = TFakeRoomTimer::Factory(clock, timer);
    deps.endpoint = &udp;
    deps.clock = &clock;
    deps.random = &random;
    deps.machineId = [] { return TRoomMachineId{0x0900000A, "001A2B3C4D5E", "BFEBFBFF000906EA"}; };
    deps.runThreads = false;
    return deps;
}
