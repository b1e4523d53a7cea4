/*
 * Keeps a per-relay sum and count of round-trip samples. AddTranser lists a relay and restarts the
 * probe passes. Each ProbeTimer pass sends one probe, stamped with the current tick, to every
 * listed relay. Echoes arriving on the endpoint's receive thread add now minus the echoed tick to
 * the matching record. GetRTT reports the integer average, or kNoRtt when there are no samples.
 * One mutex guards the records, the pass count and the probing flag.
 */
#include "mirolt/uTranserTest.h"

#include "mirolt/uDataTranserProtocol.h"
#include "mirolt/uErrorReport.h"
#include "mirolt/uLibraryTimer.h"

namespace mirolt {

TTranserTest::TTranserTest(std::unique_ptr<IUdpEndpoint> endpoint, ITickClock& clock,
                           TLibraryTimer* timer)
    : m_endpoint(std::move(endpoint))
    , m_clock(clock)
    , m_timer(timer) {
    // The handler is set before Open, so no datagram arrives without it.
    m_endpoint->SetOnRead([this](uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
        OnRead(ip, port, data, length);
    });
    if (!m_endpoint->Open(0)) {
        ReportError("the relay prober has no socket");
    }
    if (m_timer != nullptr) {
        // The timer is added disabled; the first AddTranser enables it.
        m_timerId = m_timer->Add(
            kProbeTimerMs, [this] { ProbeTimer(); }, false);
    }
}

TTranserTest::~TTranserTest() {
    if (m_timer != nullptr) {
        // Remove returns only once a running pass has ended, so ProbeTimer is not left using the
        // endpoint after it closes below.
        m_timer->Remove(m_timerId);
    }
    m_endpoint->Close();
}

void TTranserTest::AddTranser(uint32_t ip, uint16_t port) {
    std::lock_guard guard(m_lock);
    for (const TRecord& record : m_records) {
        if (record.ip == ip && record.port == port) {
            // A relay that is already listed neither adds a record nor restarts probing.
            return;
        }
    }
    m_records.push_back({ip, port, 0, 0});
    // Resetting the count gives a full 21 passes from the newest relay, which also probes every
    // relay listed before it again.
    m_passes = 0;
    m_probing = true;
    if (m_timer != nullptr) {
        m_timer->Enable(m_timerId, true);
    }
}

int32_t TTranserTest::GetRTT(uint32_t ip, uint16_t port) {
    std::lock_guard guard(m_lock);
    for (const TRecord& record : m_records) {
        if (record.ip == ip && record.port == port) {
            if (record.count <= 0) {
                return kNoRtt;
            }
            // Example: echoes of 40, 50 and 61 ms give a sum of 151 and a count of 3, so the
            // result is 151 / 3 = 50 by integer division.
            return static_cast<int32_t>(record.sumMs / record.count);
        }
    }
    return kNoRtt;
}

void TTranserTest::ProbeTimer() {
    // The probe is built once per pass, so every relay in the pass gets the same send tick.
    const auto probe = BuildRelayProbe(m_clock.Now());
    std::lock_guard guard(m_lock);
    if (!m_probing) {
        return;
    }
    for (const TRecord& record : m_records) {
        m_endpoint->Send(record.ip, record.port, probe.data(), probe.size());
    }
    // After the 21st pass probing stops, and the timer is disabled from inside its own job, which
    // TLibraryTimer allows.
    if (++m_passes >= kProbePasses) {
        m_probing = false;
        if (m_timer != nullptr) {
            m_timer->Enable(m_timerId, false);
        }
    }
}

bool TTranserTest::Probing() {
    std::lock_guard guard(m_lock);
    return m_probing;
}

int32_t TTranserTest::PassCount() {
    std::lock_guard guard(m_lock);
    return m_passes;
}

void TTranserTest::OnRead(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
    const auto number = RelayMessageNumber(data, length);
    if (!number || *number != RELAY_PROBE_ECHO) {
        return;
    }
    try {
        HandleEcho(ip, port, data, length);
    } catch (...) {
        ReportError("probe echo failed");
    }
}

void TTranserTest::HandleEcho(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
    const auto tick = ParseRelayProbeEcho({data, length});
    if (!tick) {
        return;
    }
    // The echo carries the tick of its probe, so the current tick minus that tick is the round
    // trip in milliseconds.
    const int32_t rtt = static_cast<int32_t>(m_clock.Now() - *tick);
    if (rtt < 0) {
        return; // a tick we cannot have sent yet measures nothing
    }
    std::lock_guard guard(m_lock);
    // Echoes from an address that is not listed are dropped without a sample.
    for (TRecord& record : m_records) {
        if (record.ip == ip && record.port == port) {
            record.sumMs += rtt;
            ++record.count;
            return;
        }
    }
}

} // namespace mirolt
