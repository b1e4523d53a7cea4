#pragma once

#include "brev32/uAcmDriver.h"

#include <cstddef>
#include <cstdint>

// The Vorbis codec file: a driver whose only export is DriverProc, answering the compression
// manager's messages for PCM <-> tag 0x6771 streams of the three kinds.

namespace vorbisacm {

// Coded or PCM bytes a stream keeps when the caller's destination is full; beyond this the
// oldest are dropped.
inline constexpr size_t kMaxPendingBytes = 1 << 20;

acm::LRESULT VorbisDriverProc(acm::DWORD_PTR driverId, acm::HDRVR driver, uint32_t message,
                              acm::LPARAM lParam1, acm::LPARAM lParam2);

} // namespace vorbisacm
