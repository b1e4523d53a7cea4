// A conversion stream of the driver, driven through its entry as the compression manager does.
// Input: the source and the destination wave format (18 bytes each, as the manager hands them
// over), then records of a 16-bit source length, a 16-bit destination room and that many
// source bytes; each record is sized, then converted. A pair the stream open refuses is
// offered to format suggestion instead, and what that suggests must open.
#include "brev32/uAcmDriver.h"
#include "brev32/uBrev32.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace acm;

namespace {

constexpr int kMaxRecords = 32; // bounded work per input

LRESULT Send(DWORD_PTR id, uint32_t message, const void* p1, const void* p2 = nullptr) {
    return DriverProc(id, nullptr, message, reinterpret_cast<LPARAM>(p1),
                      reinterpret_cast<LPARAM>(p2));
}

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// A format in a heap block of exactly its size, so that a read past it is seen.
std::unique_ptr<uint8_t[]> FormatCopy(const uint8_t* bytes) {
    auto copy = std::make_unique<uint8_t[]>(sizeof(WAVEFORMATEX));
    std::memcpy(copy.get(), bytes, sizeof(WAVEFORMATEX));
    return copy;
}

WAVEFORMATEX* AsFormat(const std::unique_ptr<uint8_t[]>& bytes) {
    return reinterpret_cast<WAVEFORMATEX*>(bytes.get());
}

// What format suggestion makes of the pair must open as a stream.
void Suggest(DWORD_PTR id, const uint8_t* srcBytes, const uint8_t* dstBytes, uint32_t flags) {
    auto src = FormatCopy(srcBytes);
    auto dst = FormatCopy(dstBytes);
    ACMDRVFORMATSUGGEST s{};
    s.cbStruct = sizeof(s);
    s.fdwSuggest = flags & 0x00FF0000u;
    s.pwfxSrc = AsFormat(src);
    s.cbwfxSrc = sizeof(WAVEFORMATEX);
    s.pwfxDst = AsFormat(dst);
    s.cbwfxDst = sizeof(WAVEFORMATEX);
    if (Send(id, ACMDM_FORMAT_SUGGEST, &s) != MMSYSERR_NOERROR) {
        return;
    }
    ACMDRVSTREAMINSTANCE query{};
    query.cbStruct = sizeof(query);
    query.pwfxSrc = AsFormat(src);
    query.pwfxDst = AsFormat(dst);
    query.fdwOpen = ACM_STREAMOPENF_QUERY;
    if (Send(id, ACMDM_STREAM_OPEN, &query) != MMSYSERR_NOERROR) {
        __builtin_trap(); // suggested a pair it refuses
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHead = 2 * sizeof(WAVEFORMATEX);
    if (size < kHead) {
        return 0;
    }
    ACMDRVOPENDESCW desc{};
    desc.cbStruct = sizeof(desc);
    desc.fccType = ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC;
    const LRESULT opened = DriverProc(0, nullptr, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&desc));
    if (opened == 0) {
        __builtin_trap();
    }
    const auto id = static_cast<DWORD_PTR>(opened);

    auto src = FormatCopy(data);
    auto dst = FormatCopy(data + sizeof(WAVEFORMATEX));
    ACMDRVSTREAMINSTANCE si{};
    si.cbStruct = sizeof(si);
    si.pwfxSrc = AsFormat(src);
    si.pwfxDst = AsFormat(dst);
    if (Send(id, ACMDM_STREAM_OPEN, &si) != MMSYSERR_NOERROR) {
        Suggest(id, data, data + sizeof(WAVEFORMATEX),
                static_cast<uint32_t>(data[kHead - 1]) << 16);
        DriverProc(id, nullptr, DRV_CLOSE, 0, 0);
        return 0;
    }

    size_t pos = kHead;
    for (int records = 0; records < kMaxRecords && size - pos >= 4; ++records) {
        const uint32_t srcLength = Le16(data + pos);
        const uint32_t dstRoom = Le16(data + pos + 2);
        pos += 4;
        const uint32_t take = static_cast<uint32_t>(std::min<size_t>(srcLength, size - pos));

        ACMDRVSTREAMSIZE sz{};
        sz.cbStruct = sizeof(sz);
        sz.fdwSize = (dstRoom & 1) != 0 ? ACM_STREAMSIZEF_DESTINATION : ACM_STREAMSIZEF_SOURCE;
        sz.cbSrcLength = take;
        sz.cbDstLength = dstRoom;
        (void)Send(id, ACMDM_STREAM_SIZE, &si, &sz);

        // Exactly-sized source and destination, so that a step past either is seen.
        auto in = std::make_unique<uint8_t[]>(take);
        std::memcpy(in.get(), data + pos, take);
        auto out = std::make_unique<uint8_t[]>(dstRoom);
        ACMDRVSTREAMHEADER h{};
        h.cbStruct = sizeof(h);
        h.pbSrc = in.get();
        h.cbSrcLength = take;
        h.pbDst = out.get();
        h.cbDstLength = dstRoom;
        const LRESULT rc = Send(id, ACMDM_STREAM_CONVERT, &si, &h);
        if (rc == MMSYSERR_NOERROR && (h.cbSrcLengthUsed > take || h.cbDstLengthUsed > dstRoom)) {
            __builtin_trap(); // claims more than it was given
        }
        if (rc != MMSYSERR_NOERROR && rc != MMSYSERR_INVALPARAM) {
            __builtin_trap();
        }
        pos += take;
    }
    Send(id, ACMDM_STREAM_CLOSE, &si);
    DriverProc(id, nullptr, DRV_CLOSE, 0, 0);
    return 0;
}
