#pragma once

#include "brev32/uAcmDriver.h"

#include <cstdint>

// The codec driver Brev32: the installable-driver entry and its message handlers. The shared
// library "Brev32.acm" exports DriverProc and nothing else. No global state: a driver instance
// per DRV_OPEN, a coder state per stream, both zero-initialised from the heap.

namespace brev {

// Driver instance; its address is the driver id of all later messages.
struct TDriverInstance {
    uint32_t fccType;
    uint32_t fccComp;
    acm::HDRVR driverHandle;
    void* moduleHandle; // the driver file, for its strings
    uint32_t version;
    uint32_t openFlags;
};

// The rates that format enumeration offers.
inline constexpr uint32_t kStandardRates[7] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

// An ANSI string of the driver file by id, or nullptr when it has none.
const char* DriverString(uint32_t id);

acm::LRESULT BrevDriverProc(acm::DWORD_PTR driverId, acm::HDRVR driver, uint32_t message,
                            acm::LPARAM lParam1, acm::LPARAM lParam2);

} // namespace brev

extern "C" __attribute__((visibility("default"))) acm::LRESULT ACM_DRIVER_CALL
DriverProc(acm::DWORD_PTR driverId, acm::HDRVR driver, uint32_t message, acm::LPARAM lParam1,
           acm::LPARAM lParam2);
