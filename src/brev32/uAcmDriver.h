#pragma once

#include <cstddef>
#include <cstdint>

// Installable-driver and audio-compression-manager interface of the codec driver: messages,
// results, flags and the records DriverProc is given. Fixed-width fields; pointers keep their
// width, handles are 32-bit values. The wave format is packed (18 bytes); the other records keep
// natural alignment. Driver details (1800 bytes), format tag details (120) and format details
// (280) have the same size on every build: the one field that cannot keep its place in the
// last, the manager's name of the format, holds 128 characters with 32-bit pointers and 126 with
// 64-bit ones (the driver writes only its terminating zero). The one exception is 64-bit
// Windows, whose manager packs the driver details to the byte around a pointer-sized icon
// handle (1804 bytes). Every record starts with its size in bytes, which the driver checks
// before it reads or writes anything else.

namespace acm {

using DWORD_PTR = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using HDRVR = void*;
using WCHAR = char16_t;

// The calling convention of the driver entry: stdcall on Windows (where only 32-bit code tells it
// apart), the platform's own elsewhere.
#ifdef _WIN32
#define ACM_DRIVER_CALL __stdcall
#else
#define ACM_DRIVER_CALL
#endif

// The driver entry: driver id, driver handle, message, parameter 1, parameter 2.
using TDriverProc = LRESULT(ACM_DRIVER_CALL*)(DWORD_PTR driverId, HDRVR driver, uint32_t message,
                                              LPARAM lParam1, LPARAM lParam2);
inline constexpr const char* kDriverProcName = "DriverProc";

constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
inline constexpr uint32_t ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC = FourCC('a', 'u', 'd', 'c');

// Installable-driver messages.
inline constexpr uint32_t DRV_LOAD = 1;
inline constexpr uint32_t DRV_ENABLE = 2;
inline constexpr uint32_t DRV_OPEN = 3;
inline constexpr uint32_t DRV_CLOSE = 4;
inline constexpr uint32_t DRV_DISABLE = 5;
inline constexpr uint32_t DRV_FREE = 6;
inline constexpr uint32_t DRV_CONFIGURE = 7;
inline constexpr uint32_t DRV_QUERYCONFIGURE = 8;
inline constexpr uint32_t DRV_INSTALL = 9;
inline constexpr uint32_t DRV_REMOVE = 10;
inline constexpr uint32_t DRV_USER = 0x4000;
inline constexpr LRESULT DRVCNF_RESTART = 2;

// Compression-manager driver messages.
inline constexpr uint32_t ACMDM_DRIVER_DETAILS = 0x600A;
inline constexpr uint32_t ACMDM_DRIVER_ABOUT = 0x600B;
inline constexpr uint32_t ACMDM_FORMATTAG_DETAILS = 0x6019;
inline constexpr uint32_t ACMDM_FORMAT_DETAILS = 0x601A;
inline constexpr uint32_t ACMDM_FORMAT_SUGGEST = 0x601B;
inline constexpr uint32_t ACMDM_STREAM_OPEN = 0x604C;
inline constexpr uint32_t ACMDM_STREAM_CLOSE = 0x604D;
inline constexpr uint32_t ACMDM_STREAM_SIZE = 0x604E;
inline constexpr uint32_t ACMDM_STREAM_CONVERT = 0x604F;

// Results.
inline constexpr LRESULT MMSYSERR_NOERROR = 0;
inline constexpr LRESULT MMSYSERR_NOMEM = 7;
inline constexpr LRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr LRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr LRESULT ACMERR_NOTPOSSIBLE = 512;

// Flags.
inline constexpr uint32_t ACMDRIVERDETAILS_SUPPORTF_CODEC = 1;
inline constexpr uint32_t ACM_FORMATTAGDETAILSF_INDEX = 0;
inline constexpr uint32_t ACM_FORMATTAGDETAILSF_FORMATTAG = 1;
inline constexpr uint32_t ACM_FORMATTAGDETAILSF_LARGESTSIZE = 2;
inline constexpr uint32_t ACM_FORMATTAGDETAILSF_QUERYMASK = 0xF;
inline constexpr uint32_t ACM_FORMATDETAILSF_INDEX = 0;
inline constexpr uint32_t ACM_FORMATDETAILSF_FORMAT = 1;
inline constexpr uint32_t ACM_FORMATDETAILSF_QUERYMASK = 0xF;
inline constexpr uint32_t ACM_FORMATSUGGESTF_WFORMATTAG = 0x10000;
inline constexpr uint32_t ACM_FORMATSUGGESTF_NCHANNELS = 0x20000;
inline constexpr uint32_t ACM_FORMATSUGGESTF_NSAMPLESPERSEC = 0x40000;
inline constexpr uint32_t ACM_FORMATSUGGESTF_WBITSPERSAMPLE = 0x80000;
inline constexpr uint32_t ACM_FORMATSUGGESTF_OTHERS = 0x00F00000; // bits 20..23: unknown kinds
inline constexpr uint32_t ACM_STREAMOPENF_QUERY = 0x1;
inline constexpr uint32_t ACM_STREAMSIZEF_SOURCE = 0;
inline constexpr uint32_t ACM_STREAMSIZEF_DESTINATION = 1;
inline constexpr uint32_t ACM_STREAMSIZEF_QUERYMASK = 0xF;

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr uint16_t WAVE_FORMAT_BREV = 1025;

#pragma pack(push, 2)
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize; // not part of a PCM format (16 bytes)
};
#pragma pack(pop)
inline constexpr uint32_t kPcmFormatSize = 16;
inline constexpr uint32_t kBrevFormatSize = 18;

struct ACMDRVOPENDESCW {
    uint32_t cbStruct;
    uint32_t fccType;
    uint32_t fccComp;
    uint32_t dwVersion;
    uint32_t dwFlags;
    uint32_t dwError;
    const WCHAR* pszSectionName;
    const WCHAR* pszAliasName;
    uint32_t dnDevNode;
};

#ifdef _WIN32
#pragma pack(push, 1)
using HICON = uintptr_t;
#else
using HICON = uint32_t;
#endif
struct ACMDRIVERDETAILSW {
    uint32_t cbStruct;
    uint32_t fccType;
    uint32_t fccComp;
    uint16_t wMid;
    uint16_t wPid;
    uint32_t vdwACM;
    uint32_t vdwDriver;
    uint32_t fdwSupport;
    uint32_t cFormatTags;
    uint32_t cFilterTags;
    HICON hicon; // 0: the driver has no icon
    WCHAR szShortName[32];
    WCHAR szLongName[128];
    WCHAR szCopyright[80];
    WCHAR szLicensing[128];
    WCHAR szFeatures[512];
};
#ifdef _WIN32
#pragma pack(pop)
#endif

struct ACMFORMATTAGDETAILSW {
    uint32_t cbStruct;
    uint32_t dwFormatTagIndex;
    uint32_t dwFormatTag;
    uint32_t cbFormatSize;
    uint32_t fdwSupport;
    uint32_t cStandardFormats;
    WCHAR szFormatTag[48];
};

inline constexpr bool k32 = sizeof(void*) == 4;
static_assert(sizeof(void*) == 4 || sizeof(void*) == 8);
inline constexpr size_t kFormatNameChars = k32 ? 128 : 126;

struct ACMFORMATDETAILSW {
    uint32_t cbStruct;
    uint32_t dwFormatIndex;
    uint32_t dwFormatTag;
    uint32_t fdwSupport;
    WAVEFORMATEX* pwfx;
    uint32_t cbwfx;
    WCHAR szFormat[kFormatNameChars];
};

struct ACMDRVFORMATSUGGEST {
    uint32_t cbStruct;
    uint32_t fdwSuggest;
    WAVEFORMATEX* pwfxSrc;
    uint32_t cbwfxSrc;
    WAVEFORMATEX* pwfxDst;
    uint32_t cbwfxDst;
};

struct ACMDRVSTREAMINSTANCE {
    uint32_t cbStruct;
    WAVEFORMATEX* pwfxSrc;
    WAVEFORMATEX* pwfxDst;
    void* pwfltr;
    DWORD_PTR dwCallback;
    DWORD_PTR dwInstance;
    uint32_t fdwOpen;
    uint32_t fdwDriver;
    DWORD_PTR dwDriver; // the stream's coder state
    uint32_t has;       // the manager's handle of the stream
};

struct ACMDRVSTREAMSIZE {
    uint32_t cbStruct;
    uint32_t fdwSize;
    uint32_t cbSrcLength;
    uint32_t cbDstLength;
};

struct ACMDRVSTREAMHEADER {
    uint32_t cbStruct;
    uint32_t fdwStatus;
    DWORD_PTR dwUser;
    uint8_t* pbSrc;
    uint32_t cbSrcLength;
    uint32_t cbSrcLengthUsed;
    DWORD_PTR dwSrcUser;
    uint8_t* pbDst;
    uint32_t cbDstLength;
    uint32_t cbDstLengthUsed;
    DWORD_PTR dwDstUser;
    uint32_t fdwConvert;
    ACMDRVSTREAMHEADER* padshNext;
    uint32_t fdwDriver;
    DWORD_PTR dwDriver;
    uint32_t fdwPrepared;
    DWORD_PTR dwPrepared;
    uint8_t* pbPreparedSrc;
    uint32_t cbPreparedSrcLength;
    uint8_t* pbPreparedDst;
    uint32_t cbPreparedDstLength;
};

static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(ACMDRVOPENDESCW) == (k32 ? 36 : 48));
static_assert(offsetof(ACMDRVOPENDESCW, dwError) == 20);
static_assert(sizeof(ACMDRIVERDETAILSW) == 1796 + sizeof(HICON));
static_assert(sizeof(HICON) == 4 || (sizeof(HICON) == 8 && !k32));
static_assert(offsetof(ACMDRIVERDETAILSW, hicon) == 36);
static_assert(offsetof(ACMDRIVERDETAILSW, szShortName) == 36 + sizeof(HICON));
static_assert(offsetof(ACMDRIVERDETAILSW, szCopyright) == 356 + sizeof(HICON));
static_assert(sizeof(ACMFORMATTAGDETAILSW) == 120);
static_assert(sizeof(ACMFORMATDETAILSW) == 280);
static_assert(offsetof(ACMFORMATDETAILSW, pwfx) == 16);
static_assert(sizeof(ACMDRVFORMATSUGGEST) == (k32 ? 24 : 40));
static_assert(sizeof(ACMDRVSTREAMINSTANCE) == (k32 ? 40 : 72));
static_assert(offsetof(ACMDRVSTREAMINSTANCE, dwDriver) == (k32 ? 32 : 56));
static_assert(sizeof(ACMDRVSTREAMSIZE) == 16);
static_assert(sizeof(ACMDRVSTREAMHEADER) == (k32 ? 84 : 144));
static_assert(offsetof(ACMDRVSTREAMHEADER, cbDstLengthUsed) == (k32 ? 36 : 52));

} // namespace acm
