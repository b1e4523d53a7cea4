#pragma once

#include "common/uTickClock.h"
#include "common/uUdpEndpoint.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace mirolt {

class TLibraryTimer;

constexpr uint32_t kProbeTimerMs = 500;
constexpr int32_t kProbePasses = 21;
constexpr int32_t kNoRtt = 200;

// Measures the round trip to each relay the caller announces: every announcement of a new
// relay starts 21 probe passes, 500 ms apart, each to every relay listed so far; the echoes
// are averaged per relay.
// Threads: the probe passes on the library timer, echoes on the endpoint's receive thread,
// AddTranser and GetRTT on the caller's thread; one lock guards the list.
class TTranserTest {
public:
    // The endpoint opens at once on any local port. Without a timer the owner calls ProbeTimer.
    TTranserTest(std::unique_ptr<IUdpEndpoint> endpoint, ITickClock& clock = SystemTickClock(),
                 TLibraryTimer* timer = nullptr);
    ~TTranserTest();
    TTranserTest(const TTranserTest&) = delete;
    TTranserTest& operator=(const TTranserTest&) = delete;

    void AddTranser(uint32_t ip, uint16_t port);
    // Average round trip in ms; 200 when the relay is not listed or never answered.
    int32_t GetRTT(uint32_t ip, uint16_t port);

    // One probe pass, as the 500 ms timer runs it while probing is on.
    void ProbeTimer();
    bool Probing();
    int32_t PassCount();
    // Every datagram of the endpoint (its receive thread).
    void OnRead(uint32_t ip, uint16_t port, const uint8_t* data, size_t length);

private:
    struct TRecord {
        uint32_t ip = 0;
        uint16_t port = 0;
        int64_t sumMs = 0;
        int32_t count = 0;
    };

    void HandleEcho(uint32_t ip, uint16_t port, const uint8_t* data, size_t length);

    std::unique_ptr<IUdpEndpoint> m_endpoint;
    ITickClock& m_clock;
    TLibraryTimer* m_timer;
    uint32_t m_timerId = 0;

    std::mutex m_lock;
    std::vector<TRecord> m_records;
    bool m_probing = false;
    int32_t m_passes = 0;
};

} // namespace mirolt
