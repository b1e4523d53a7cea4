#pragma once

#include "brev32/uAcmDriver.h"

#include <cstdint>
#include <string>
#include <vector>

// A small stand-in for the audio compression manager: loads a driver file with dlopen, finds
// DriverProc and drives it with the manager's messages (load, enable, open; details; stream
// open, size, convert, close; close, disable, free).

class TAcmHost {
public:
    explicit TAcmHost(const std::string& path);
    ~TAcmHost();
    TAcmHost(const TAcmHost&) = delete;
    TAcmHost& operator=(const TAcmHost&) = delete;

    bool Loaded() const { return m_proc != nullptr; }
    const std::string& Error() const { return m_error; }
    // DRV_LOAD, DRV_ENABLE and DRV_OPEN with a codec open description; false when refused.
    bool Open();
    acm::DWORD_PTR DriverId() const { return m_driverId; }
    acm::LRESULT Send(uint32_t message, acm::LPARAM lParam1, acm::LPARAM lParam2) const;
    // The same for another driver id (a second instance of the driver).
    acm::LRESULT SendAs(acm::DWORD_PTR driverId, uint32_t message, acm::LPARAM lParam1,
                        acm::LPARAM lParam2) const;
    template <typename T> acm::LRESULT Send(uint32_t message, T* record, acm::LPARAM p2 = 0) const {
        return Send(message, reinterpret_cast<acm::LPARAM>(record), p2);
    }

private:
    void* m_module = nullptr;
    acm::TDriverProc m_proc = nullptr;
    acm::DWORD_PTR m_driverId = 0;
    std::string m_error;
};

// One conversion stream of a driver.
class TAcmHostStream {
public:
    TAcmHostStream(const TAcmHost& host, const acm::WAVEFORMATEX& src,
                   const acm::WAVEFORMATEX& dst);
    ~TAcmHostStream();
    TAcmHostStream(const TAcmHostStream&) = delete;
    TAcmHostStream& operator=(const TAcmHostStream&) = delete;

    acm::LRESULT Open(uint32_t flags = 0);
    acm::LRESULT Close();
    // ACMDM_STREAM_SIZE for `length` bytes of the source (or of the destination).
    acm::LRESULT Size(uint32_t length, bool ofDestination, uint32_t* result);
    // One ACMDM_STREAM_CONVERT of `src` into a destination of `dstCapacity` bytes.
    struct TResult {
        acm::LRESULT rc;
        uint32_t srcUsed;
        std::vector<uint8_t> dst; // the used bytes
    };
    TResult Convert(const std::vector<uint8_t>& src, uint32_t dstCapacity);
    // Converts everything whole blocks allow, in pieces of `chunk` source bytes, as the
    // manager does for a long buffer.
    std::vector<uint8_t> ConvertAll(const std::vector<uint8_t>& src, uint32_t chunk);

    acm::ACMDRVSTREAMINSTANCE& Instance() { return m_instance; }

private:
    const TAcmHost& m_host;
    acm::WAVEFORMATEX m_src;
    acm::WAVEFORMATEX m_dst;
    acm::ACMDRVSTREAMINSTANCE m_instance{};
    bool m_open = false;
};

acm::WAVEFORMATEX PcmFormat(uint32_t rate);
acm::WAVEFORMATEX BrevFormat(uint32_t rate);
std::vector<uint8_t> PcmBytes(const std::vector<int16_t>& samples);
std::vector<int16_t> PcmSamples(const std::vector<uint8_t>& bytes);
