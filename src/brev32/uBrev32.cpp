/*
 * Implements a codec driver's message procedure. The exported DriverProc forwards to
 * BrevDriverProc, which answers the installable-driver messages itself and, for codec messages,
 * first checks that each record's leading size field reaches what the handler will touch before
 * dispatching. Details queries copy the caller's record into a zeroed local, fill it, and write
 * back only the caller's own byte count. Format suggestion and stream open accept only two
 * pairings: 16-bit mono PCM to the coded format, or the reverse. Stream open allocates an encoder
 * or decoder state kept in the stream's dwDriver until stream close frees it, and conversion runs
 * whole blocks only, reporting the bytes of each side it used.
 */
#include "brev32/uBrev32.h"

#include "brev32/uBrevDecoder.h"
#include "brev32/uBrevEncoder.h"
#include "brev32/uBrevFrame.h"

#ifdef _WIN32
// From kernel32. <windows.h> stays out: its type names would clash with the driver's own.
extern "C" __declspec(dllimport) int __stdcall GetModuleHandleExW(unsigned long flags,
                                                                  const wchar_t* moduleName,
                                                                  void** module);
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace acm;

namespace brev {

namespace {

// Each sample is 16-bit mono, two bytes, so a block of kSamples samples fills twice that many
// bytes.
constexpr uint32_t kPcmBlock = 2 * kSamples; // bytes of PCM per coded block
constexpr uint32_t kCodedBlock = kBlockBytes;

// String resources of the driver file.
struct TDriverString {
    uint32_t id;
    const char* text;
};
constexpr TDriverString kStrings[] = {
    {1, "Brevane"},
    {2, "Brevane"},
    {3, "Copyright (C) The Brevane Authors"},
    {5, "This is the FCS release of the wide band audio coder for ACM."},
    {6, "8 kHz Mono, 16000 Bit/s"},
    {7, "11.025 kHz Mono, 22050 Bit/s"},
    {8, "16 kHz Mono, 32000 Bit/s"},
    {9, "22.05 kHz Mono, 44100 Bit/s"},
    {10, "32 kHz Mono, 64000 Bit/s"},
    {11, "44.1 kHz Mono, 88200 Bit/s"},
    {12, "48 kHz Mono, 96000 Bit/s"},
    {20, "Brev"},
};

// Loads string `id` into a zeroed ANSI buffer of as many bytes as the wide field has
// characters (cut to leave the terminating zero), then widens the whole buffer into the field.
template <size_t N> void LoadWide(uint32_t id, WCHAR (&field)[N]) {
    // Zero-initialised, so the bytes past the copied text, or the whole buffer when id has no
    // string, widen to zeros; "Brev" in a field of N characters leaves characters 4 to N - 1 zero.
    char ansi[N] = {};
    if (const char* text = DriverString(id)) {
        std::memcpy(ansi, text, std::min(std::strlen(text), N - 1));
    }
    for (size_t i = 0; i < N; ++i) {
        // Each byte is zero-extended through unsigned char, so a byte above 0x7F becomes the code
        // unit of the same value instead of a sign-extended one.
        field[i] = static_cast<WCHAR>(static_cast<unsigned char>(ansi[i]));
    }
}

constexpr uint32_t Version(uint32_t major, uint32_t minor, uint32_t build) {
    // Packs major into the top byte, minor into the next and build into the low 16 bits:
    // Version(1, 2, 7) is 0x01020007; build must stay below 65536 or it spills into minor.
    return (major << 24) | (minor << 16) | build;
}

// How far each caller record's size field must reach: the open description up to its error
// field, the detail records up to the fields a query reads (the rest is written only as far as
// the caller's size reaches), the other records up to the last field the driver uses.
constexpr uint32_t kOpenDescNeeds = offsetof(ACMDRVOPENDESCW, dwError) + sizeof(uint32_t);
constexpr uint32_t kDriverDetailsNeeds = sizeof(uint32_t); // its size field only
constexpr uint32_t kFormatTagDetailsNeeds =
    offsetof(ACMFORMATTAGDETAILSW, dwFormatTag) + sizeof(uint32_t);
constexpr uint32_t kFormatDetailsNeeds = offsetof(ACMFORMATDETAILSW, cbwfx) + sizeof(uint32_t);
constexpr uint32_t kFormatSuggestNeeds = sizeof(ACMDRVFORMATSUGGEST);
constexpr uint32_t kStreamInstanceNeeds =
    offsetof(ACMDRVSTREAMINSTANCE, dwDriver) + sizeof(DWORD_PTR);
constexpr uint32_t kStreamSizeNeeds = sizeof(ACMDRVSTREAMSIZE);
constexpr uint32_t kStreamHeaderNeeds =
    offsetof(ACMDRVSTREAMHEADER, cbDstLengthUsed) + sizeof(uint32_t);

// The size field every record starts with.
uint32_t RecordSize(const void* record) {
    uint32_t size = 0;
    // Copied rather than dereferenced, so an unaligned record can be read; the pointer must reach
    // at least four bytes.
    std::memcpy(&size, record, sizeof(size));
    return size;
}

// A caller's record of `cbStruct` bytes, worked on as a whole local copy: only the caller's
// bytes are read and written back, whatever its cbStruct says.
template <typename T> uint32_t CopyIn(const T* caller, T* local) {
    // Zeroing first means any field beyond the caller's size reads as 0 in the handlers.
    std::memset(local, 0, sizeof(T));
    uint32_t size = 0;
    std::memcpy(&size, caller, sizeof(size));
    // A caller claiming more than sizeof(T) has only the known fields read and written; one
    // claiming 8 bytes has just those 8 copied in and, through CopyOut, back out.
    size = std::min<uint32_t>(size, sizeof(T));
    std::memcpy(local, caller, size);
    return size;
}

template <typename T> void CopyOut(T* caller, const T* local, uint32_t size) {
    // size comes from CopyIn, so the write never passes the caller's stated size or the local
    // record.
    std::memcpy(caller, local, size);
}

// A wave format of which `available` bytes may be read.
WAVEFORMATEX LoadFormat(const WAVEFORMATEX* format, uint32_t available) {
    WAVEFORMATEX f{};
    // Bytes beyond available stay zero, so a short format fails the validators on zeroed fields
    // instead of being read past its end.
    std::memcpy(&f, format, std::min<uint32_t>(available, sizeof(WAVEFORMATEX)));
    return f;
}

// A format the manager hands over whole: 16 bytes for PCM, the full record otherwise.
WAVEFORMATEX LoadFormat(const WAVEFORMATEX* format) {
    uint16_t tag = 0;
    std::memcpy(&tag, format, sizeof(tag));
    // Only the two tag bytes are read first to decide how much more may be read.
    return LoadFormat(format, tag == WAVE_FORMAT_PCM ? kPcmFormatSize : kBrevFormatSize);
}

bool IsValidPcm(const WAVEFORMATEX& f) {
    // Block align must equal (bits / 8) << (channels >> 1), which for 16-bit mono is 2 << 0 = 2,
    // and the average rate must then be exactly 2 * nSamplesPerSec, e.g. 88200 at 44100 Hz; the
    // 64-bit product keeps an extreme rate from wrapping into a false match.
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels == 1 && f.wBitsPerSample == 16 &&
           f.nBlockAlign == ((f.wBitsPerSample / 8) << (f.nChannels >> 1)) &&
           uint64_t{f.nBlockAlign} * f.nSamplesPerSec == f.nAvgBytesPerSec;
}

// cbSize can only be looked at when the record holds it.
bool IsValidBrev(const WAVEFORMATEX& f, uint32_t available) {
    // Accepts only the shape FillBrev writes; neither the rate nor nAvgBytesPerSec is tested, so
    // any rate passes.
    return f.wFormatTag == WAVE_FORMAT_BREV && f.wBitsPerSample == 2 && f.nChannels == 1 &&
           f.nBlockAlign == kCodedBlock && available >= kBrevFormatSize && f.cbSize == 0;
}

uint32_t BrevAvgBytes(uint32_t rate) {
    // Multiplied in 64 bits, then divided by 256 through the shift and truncated: at 8000 Hz the
    // result is kCodedBlock * 31.25 rounded down.
    return static_cast<uint32_t>((uint64_t{kCodedBlock} * rate) >> 8);
}

void FillPcm(WAVEFORMATEX& f, uint32_t rate) {
    // Writes the fields IsValidPcm tests, so a format built here validates; cbSize is left as the
    // caller zeroed it.
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 2;
    f.nAvgBytesPerSec = 2 * rate;
}

void FillBrev(WAVEFORMATEX& f, uint32_t rate) {
    f.wFormatTag = WAVE_FORMAT_BREV;
    f.nChannels = 1;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 2;
    f.nBlockAlign = kCodedBlock;
    f.nAvgBytesPerSec = BrevAvgBytes(rate);
    f.cbSize = 0;
}

// The driver file that holds this code.
void* DriverModule() {
#ifdef _WIN32
    constexpr unsigned long kFromAddress = 0x4;        // GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS
    constexpr unsigned long kUnchangedRefCount = 0x2; // ..._UNCHANGED_REFCOUNT
    void* module = nullptr;
    // The module is found by the address of DriverString, a function in this file; the
    // unchanged-refcount flag means no matching release is owed.
    if (GetModuleHandleExW(kFromAddress | kUnchangedRefCount,
                           reinterpret_cast<const wchar_t*>(&DriverString), &module) != 0) {
        return module;
    }
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&DriverString), &info) != 0) {
        // dli_fbase is the load base of the shared object holding DriverString, the counterpart of
        // the module handle.
        return info.dli_fbase;
    }
#endif
    return nullptr;
}

// Returns the new instance's address as the driver id, or 0 to refuse the open; a null description
// is accepted and still yields an instance, with type, version and flags left zero.
LRESULT DriverOpen(HDRVR driver, ACMDRVOPENDESCW* desc) {
    // A description too short to hold its error field cannot even be told why: no instance.
    if (desc != nullptr && (RecordSize(desc) < kOpenDescNeeds ||
                            desc->fccType != ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC)) {
        return 0;
    }
    // calloc zeroes the instance, so fccComp and every field not set below start at 0.
    auto* instance = static_cast<TDriverInstance*>(std::calloc(1, sizeof(TDriverInstance)));
    if (instance == nullptr) {
        if (desc != nullptr) {
            desc->dwError = static_cast<uint32_t>(MMSYSERR_NOMEM);
        }
        return 0;
    }
    instance->driverHandle = driver;
    instance->moduleHandle = DriverModule();
    if (desc != nullptr) {
        instance->fccType = desc->fccType;
        instance->version = desc->dwVersion;
        instance->openFlags = desc->dwFlags;
        desc->dwError = static_cast<uint32_t>(MMSYSERR_NOERROR);
    }
    return static_cast<LRESULT>(reinterpret_cast<uintptr_t>(instance));
}

LRESULT DriverClose(DWORD_PTR driverId) {
    // free of a null pointer does nothing, so closing with id 0 still reports success.
    std::free(reinterpret_cast<TDriverInstance*>(driverId));
    return 1;
}

LRESULT DriverConfigure() {
    return 0; // no configuration dialog
}

LRESULT DriverDetails(ACMDRIVERDETAILSW* caller) {
    ACMDRIVERDETAILSW d;
    const uint32_t size = CopyIn(caller, &d);
    ACMDRIVERDETAILSW out{};
    // Built in a fresh record so only these values reach the caller; the size field echoes the
    // clamped size from CopyIn.
    out.cbStruct = size;
    out.fccType = ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC;
    out.fccComp = 0;
    out.wMid = 33;
    out.wPid = 503;
    out.vdwACM = Version(3, 50, 0);
    out.vdwDriver = Version(1, 2, 7);
    out.fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
    out.cFormatTags = 2;
    out.cFilterTags = 0;
    // Names are filled only when the caller's record extends past the start of hicon; CopyOut
    // still writes back no more than the caller's size.
    if (size > offsetof(ACMDRIVERDETAILSW, hicon)) {
        out.hicon = 0;
        LoadWide(1, out.szShortName);
        LoadWide(2, out.szLongName);
    }
    if (size > offsetof(ACMDRIVERDETAILSW, szCopyright)) {
        LoadWide(3, out.szCopyright);
        // Id 4 has no entry in kStrings, so the licensing field comes back all zeros.
        LoadWide(4, out.szLicensing);
        LoadWide(5, out.szFeatures);
    }
    CopyOut(caller, &out, size);
    return MMSYSERR_NOERROR;
}

LRESULT FormatTagDetails(ACMFORMATTAGDETAILSW* caller, uint32_t flags) {
    ACMFORMATTAGDETAILSW d;
    const uint32_t size = CopyIn(caller, &d);
    bool pcm = false;
    // Only the query bits choose the case; other bits of flags are ignored.
    switch (flags & ACM_FORMATTAGDETAILSF_QUERYMASK) {
        case ACM_FORMATTAGDETAILSF_INDEX:
            if (d.dwFormatTagIndex > 1) {
                return ACMERR_NOTPOSSIBLE;
            }
            // Index 0 is PCM and index 1 the coded tag, the order written back below.
            pcm = d.dwFormatTagIndex == 0;
            break;
        case ACM_FORMATTAGDETAILSF_FORMATTAG:
            if (d.dwFormatTag != WAVE_FORMAT_PCM && d.dwFormatTag != WAVE_FORMAT_BREV) {
                return ACMERR_NOTPOSSIBLE;
            }
            pcm = d.dwFormatTag == WAVE_FORMAT_PCM;
            break;
        case ACM_FORMATTAGDETAILSF_LARGESTSIZE:
            // A tag of 0 asks across both tags and is answered with the coded tag's record.
            if (d.dwFormatTag != 0 && d.dwFormatTag != WAVE_FORMAT_PCM &&
                d.dwFormatTag != WAVE_FORMAT_BREV) {
                return ACMERR_NOTPOSSIBLE;
            }
            pcm = d.dwFormatTag == WAVE_FORMAT_PCM;
            break;
        default:
            return MMSYSERR_NOTSUPPORTED;
    }
    d.cbStruct = size;
    d.dwFormatTagIndex = pcm ? 0 : 1;
    d.dwFormatTag = pcm ? WAVE_FORMAT_PCM : WAVE_FORMAT_BREV;
    d.cbFormatSize = pcm ? kPcmFormatSize : kBrevFormatSize;
    d.fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
    // Seven formats per tag, one for each entry of kStandardRates, matching the index limit in
    // FormatDetails.
    d.cStandardFormats = 7;
    // Cleared so PCM reports an empty name and the coded tag gets string 20 with zero padding.
    std::memset(d.szFormatTag, 0, sizeof(d.szFormatTag));
    if (!pcm) {
        LoadWide(20, d.szFormatTag);
    }
    CopyOut(caller, &d, size);
    return MMSYSERR_NOERROR;
}

LRESULT FormatDetails(ACMFORMATDETAILSW* caller, uint32_t flags) {
    ACMFORMATDETAILSW d;
    const uint32_t size = CopyIn(caller, &d);
    // Both query kinds end by reading pwfx, so a null pointer is refused before the switch.
    if (d.pwfx == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    switch (flags & ACM_FORMATDETAILSF_QUERYMASK) {
        case ACM_FORMATDETAILSF_INDEX: {
            // Indices 0 to 6 select kStandardRates in order; index 3 gives 22050 Hz.
            if (d.dwFormatIndex >= 7) {
                return ACMERR_NOTPOSSIBLE;
            }
            const uint32_t rate = kStandardRates[d.dwFormatIndex];
            WAVEFORMATEX f{};
            // The tag is the caller's input here; the index chooses only the rate.
            if (d.dwFormatTag == WAVE_FORMAT_PCM) {
                FillPcm(f, rate);
            } else if (d.dwFormatTag == WAVE_FORMAT_BREV) {
                FillBrev(f, rate);
            } else {
                return ACMERR_NOTPOSSIBLE;
            }
            // The caller's buffer must hold the whole format.
            const uint32_t need =
                f.wFormatTag == WAVE_FORMAT_PCM ? kPcmFormatSize : kBrevFormatSize;
            if (d.cbwfx < need) {
                return MMSYSERR_INVALPARAM;
            }
            // Only need bytes are written, so the part of the caller's buffer past them is left as
            // it was.
            std::memcpy(d.pwfx, &f, need);
            break;
        }
        case ACM_FORMATDETAILSF_FORMAT:
            break;
        default:
            return MMSYSERR_NOTSUPPORTED;
    }
    // Both cases meet here: an index query re-validates what it just wrote, a format query checks
    // the caller's own format.
    const WAVEFORMATEX f = LoadFormat(d.pwfx, d.cbwfx);
    // IsValidPcm takes no size, so the size test is made here; IsValidBrev makes its own.
    const bool pcmSize = d.cbwfx >= kPcmFormatSize;
    if (!(pcmSize && IsValidPcm(f)) && !IsValidBrev(f, d.cbwfx)) {
        return ACMERR_NOTPOSSIBLE;
    }
    d.cbStruct = size;
    d.fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
    d.szFormat[0] = 0; // the manager builds the name
    CopyOut(caller, &d, size);
    return MMSYSERR_NOERROR;
}

// Completes the caller's destination so the pair becomes PCM to coded or coded to PCM; fields the
// flags fix must already agree, the others are overwritten.
LRESULT FormatSuggest(ACMDRVFORMATSUGGEST* s) {
    const uint32_t flags = s->fdwSuggest;
    if ((flags & ACM_FORMATSUGGESTF_OTHERS) != 0) {
        return MMSYSERR_NOTSUPPORTED;
    }
    if (s->pwfxSrc == nullptr || s->pwfxDst == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    const WAVEFORMATEX src = LoadFormat(s->pwfxSrc, s->cbwfxSrc);
    // Starts from the caller's destination, so fixed fields can be compared and fields nothing
    // below writes keep their values.
    WAVEFORMATEX dst = LoadFormat(s->pwfxDst, s->cbwfxDst);
    bool toBrev = false;
    if (s->cbwfxSrc >= kPcmFormatSize && IsValidPcm(src)) {
        toBrev = true;
    } else if (!IsValidBrev(src, s->cbwfxSrc)) {
        return ACMERR_NOTPOSSIBLE;
    }
    const uint16_t tag = toBrev ? WAVE_FORMAT_BREV : WAVE_FORMAT_PCM;
    // A coded source passed IsValidBrev, so its channel count is 1 here.
    const uint16_t channels = toBrev ? uint16_t{1} : src.nChannels;
    const uint16_t bits = toBrev ? uint16_t{2} : uint16_t{16};
    if ((flags & ACM_FORMATSUGGESTF_WFORMATTAG) != 0) {
        if (dst.wFormatTag != tag) {
            return ACMERR_NOTPOSSIBLE;
        }
    } else {
        dst.wFormatTag = tag;
    }
    // Both sides are mono: a channel count the caller fixes must already be 1, or the stream
    // open would refuse the pair.
    if ((flags & ACM_FORMATSUGGESTF_NCHANNELS) != 0) {
        if (dst.nChannels != channels) {
            return ACMERR_NOTPOSSIBLE;
        }
    } else {
        dst.nChannels = channels;
    }
    if ((flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) != 0) {
        // The rate is never converted: a fixed destination rate must equal the source's.
        if (dst.nSamplesPerSec != src.nSamplesPerSec) {
            return ACMERR_NOTPOSSIBLE;
        }
    } else {
        dst.nSamplesPerSec = src.nSamplesPerSec;
    }
    if ((flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) != 0) {
        if (dst.wBitsPerSample != bits) {
            return ACMERR_NOTPOSSIBLE;
        }
    } else {
        dst.wBitsPerSample = bits;
    }
    uint32_t need = kPcmFormatSize;
    if (toBrev) {
        dst.nBlockAlign = kCodedBlock;
        dst.nAvgBytesPerSec = BrevAvgBytes(dst.nSamplesPerSec);
        dst.cbSize = 0;
        need = kBrevFormatSize;
    } else {
        // With the suggested 16 bits mono this is 2 << 0 = 2, so a 16000 Hz source yields
        // nAvgBytesPerSec 32000.
        dst.nBlockAlign = static_cast<uint16_t>((dst.wBitsPerSample / 8) << (dst.nChannels >> 1));
        const uint64_t avgBytes = uint64_t{dst.nBlockAlign} * dst.nSamplesPerSec;
        if (avgBytes > UINT32_MAX) {
            return ACMERR_NOTPOSSIBLE; // no valid PCM format has this rate
        }
        dst.nAvgBytesPerSec = static_cast<uint32_t>(avgBytes);
    }
    // Checked after the record is built, so a short buffer is refused before anything is written
    // to it.
    if (s->cbwfxDst < need) {
        return MMSYSERR_INVALPARAM;
    }
    std::memcpy(s->pwfxDst, &dst, need);
    return MMSYSERR_NOERROR;
}

// Accepts only validated PCM to coded or coded to PCM; a query open returns after the checks, with
// no state allocated.
LRESULT StreamOpen(ACMDRVSTREAMINSTANCE* si) {
    if (si->pwfxSrc == nullptr || si->pwfxDst == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    // The single-argument LoadFormat takes the manager's formats as whole, which is why
    // kBrevFormatSize is passed as the available size below.
    const WAVEFORMATEX src = LoadFormat(si->pwfxSrc);
    const WAVEFORMATEX dst = LoadFormat(si->pwfxDst);
    const bool encode = IsValidPcm(src) && IsValidBrev(dst, kBrevFormatSize);
    const bool decode = IsValidBrev(src, kBrevFormatSize) && IsValidPcm(dst);
    if (!encode && !decode) {
        return ACMERR_NOTPOSSIBLE;
    }
    if (src.nChannels != dst.nChannels) {
        return MMSYSERR_NOTSUPPORTED;
    }
    if ((si->fdwOpen & ACM_STREAMOPENF_QUERY) != 0) {
        return MMSYSERR_NOERROR;
    }
    void* state = nullptr;
    if (encode) {
        auto* enc = static_cast<TEncoderState*>(std::calloc(1, sizeof(TEncoderState)));
        // A failed init frees the block and ends in the same out-of-memory result as a failed
        // calloc.
        if (enc != nullptr && EncoderInit(*enc, kSamples, kFrameBits, kBands) != 0) {
            std::free(enc);
            enc = nullptr;
        }
        state = enc;
    } else {
        auto* dec = static_cast<TDecoderState*>(std::calloc(1, sizeof(TDecoderState)));
        if (dec != nullptr && DecoderInit(*dec, kSamples, kFrameBits, kBands) != 0) {
            std::free(dec);
            dec = nullptr;
        }
        state = dec;
    }
    if (state == nullptr) {
        return MMSYSERR_NOMEM;
    }
    // The coder state lives in dwDriver until StreamClose frees it; StreamConvert finds it there
    // and picks encoder or decoder by the source tag.
    si->dwDriver = reinterpret_cast<DWORD_PTR>(state);
    si->fdwDriver = 0;
    return MMSYSERR_NOERROR;
}

LRESULT StreamClose(ACMDRVSTREAMINSTANCE* si) {
    // Clearing dwDriver makes a later convert on this stream fail its zero check instead of
    // reaching freed memory.
    std::free(reinterpret_cast<void*>(si->dwDriver));
    si->dwDriver = 0;
    return MMSYSERR_NOERROR;
}

bool SourceIsCoded(const ACMDRVSTREAMINSTANCE* si) {
    // Direction is taken from the source tag alone.
    return LoadFormat(si->pwfxSrc).wFormatTag == WAVE_FORMAT_BREV;
}

LRESULT StreamSize(ACMDRVSTREAMINSTANCE* si, ACMDRVSTREAMSIZE* size) {
    if (si->pwfxSrc == nullptr || si->pwfxDst == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    const bool coded = SourceIsCoded(si);
    switch (size->fdwSize & ACM_STREAMSIZEF_QUERYMASK) {
        case ACM_STREAMSIZEF_SOURCE:
            // Decoding: n whole coded blocks become n PCM blocks; 3 * kCodedBlock + 5 source bytes
            // give n = 3 and 3 * kPcmBlock destination bytes, the 5 extra bytes not counted.
            if (coded) {
                const uint64_t n = size->cbSrcLength / kCodedBlock;
                // A size that does not fit 32 bits would come back wrapped.
                if (n == 0 || n * kPcmBlock > UINT32_MAX) {
                    return ACMERR_NOTPOSSIBLE;
                }
                size->cbDstLength = static_cast<uint32_t>(n * kPcmBlock);
            } else {
                // Encoding: partial PCM blocks are dropped and the result may be 0, which is
                // returned without error.
                size->cbDstLength = (size->cbSrcLength / kPcmBlock) * kCodedBlock;
            }
            return MMSYSERR_NOERROR;
        case ACM_STREAMSIZEF_DESTINATION:
            // The destination length asks how much source fills it: for encoding, n coded blocks
            // need n PCM blocks.
            if (!coded) {
                const uint64_t n = size->cbDstLength / kCodedBlock;
                if (n == 0 || n * kPcmBlock > UINT32_MAX) {
                    return ACMERR_NOTPOSSIBLE;
                }
                size->cbSrcLength = static_cast<uint32_t>(n * kPcmBlock);
            } else {
                size->cbSrcLength = (size->cbDstLength / kPcmBlock) * kCodedBlock;
            }
            return MMSYSERR_NOERROR;
        default:
            return MMSYSERR_NOTSUPPORTED;
    }
}

// Converts as many whole blocks as both buffers hold and reports the bytes used on each side.
LRESULT StreamConvert(ACMDRVSTREAMINSTANCE* si, ACMDRVSTREAMHEADER* h) {
    if (si->pwfxSrc == nullptr || si->pwfxDst == nullptr || si->dwDriver == 0) {
        return MMSYSERR_INVALPARAM;
    }
    const WAVEFORMATEX src = LoadFormat(si->pwfxSrc);
    const WAVEFORMATEX dst = LoadFormat(si->pwfxDst);
    if (src.wFormatTag == WAVE_FORMAT_PCM) {
        // An empty source returns at once, leaving the used counts as they were.
        if (h->cbSrcLength == 0) {
            return MMSYSERR_NOERROR;
        }
        auto& enc = *reinterpret_cast<TEncoderState*>(si->dwDriver);
        // n is bounded by both sides: 2.5 PCM blocks of input with room for one coded block
        // converts one block and reports kPcmBlock bytes used.
        const uint32_t n = std::min(h->cbSrcLength / kPcmBlock, h->cbDstLength / kCodedBlock);
        for (uint32_t k = 0; k < n; ++k) {
            const uint8_t* in = h->pbSrc + size_t{kPcmBlock} * k;
            int16_t samples[kSamples];
            for (int i = 0; i < kSamples; ++i) {
                // Samples are little-endian byte pairs; reading byte by byte needs no alignment of
                // pbSrc.
                samples[i] = static_cast<int16_t>(in[2 * i] | (in[2 * i + 1] << 8));
            }
            uint16_t words[kBlockWords];
            (void)EncodeFrame(samples, words, enc); // check codes concern only this frame
            BlockFromWords(words, h->pbDst + size_t{kCodedBlock} * k);
        }
        h->cbSrcLengthUsed = kPcmBlock * n;
        h->cbDstLengthUsed = kCodedBlock * n;
        return MMSYSERR_NOERROR;
    }
    // Decoding runs only when source and destination rates agree; StreamOpen does not compare
    // them.
    if (dst.nSamplesPerSec != src.nSamplesPerSec) {
        return MMSYSERR_INVALPARAM;
    }
    auto& dec = *reinterpret_cast<TDecoderState*>(si->dwDriver);
    const uint32_t n = std::min(h->cbSrcLength / kCodedBlock, h->cbDstLength / kPcmBlock);
    for (uint32_t k = 0; k < n; ++k) {
        uint8_t bits[kFrameBits];
        BitsFromBlock(h->pbSrc + size_t{kCodedBlock} * k, bits);
        int16_t samples[kSamples];
        (void)DecodeFrame(bits, samples, dec); // a bad frame is silence; the stream goes on
        uint8_t* out = h->pbDst + size_t{kPcmBlock} * k;
        for (int i = 0; i < kSamples; ++i) {
            // Written low byte first through an unsigned cast, so a negative sample keeps its
            // two's-complement bits.
            const auto v = static_cast<uint16_t>(samples[i]);
            out[2 * i] = static_cast<uint8_t>(v & 0xFF);
            out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
    h->cbSrcLengthUsed = kCodedBlock * n;
    h->cbDstLengthUsed = kPcmBlock * n;
    return MMSYSERR_NOERROR;
}

// The platform's default handling of the installable-driver messages this driver passes on.
LRESULT DefDriverProc(uint32_t message) {
    // Only enable and disable report success; every other unhandled standard message returns 0.
    return (message == DRV_ENABLE || message == DRV_DISABLE) ? 1 : 0;
}

template <typename T> T* Param(LPARAM p) {
    return reinterpret_cast<T*>(p);
}

} // namespace

const char* DriverString(uint32_t id) {
    // A linear search over kStrings; an id with no entry, such as 4, gives nullptr.
    for (const TDriverString& s : kStrings) {
        if (s.id == id) {
            return s.text;
        }
    }
    return nullptr;
}

LRESULT BrevDriverProc(DWORD_PTR driverId, HDRVR driver, uint32_t message, LPARAM lParam1,
                       LPARAM lParam2) {
    switch (message) {
        case DRV_LOAD:
        case DRV_FREE:
            return 1;
        case DRV_OPEN:
            // The open description arrives in lParam2; lParam1 is not used.
            return DriverOpen(driver, Param<ACMDRVOPENDESCW>(lParam2));
        case DRV_CLOSE:
            return DriverClose(driverId);
        case DRV_CONFIGURE:
        case DRV_QUERYCONFIGURE:
            return DriverConfigure();
        case DRV_INSTALL:
        case DRV_REMOVE:
            return DRVCNF_RESTART;
        case ACMDM_DRIVER_ABOUT:
            return MMSYSERR_NOTSUPPORTED;
        default:
            break;
    }
    // Standard messages below DRV_USER that are not handled above get the default answer; codec
    // messages start at DRV_USER.
    if (message < DRV_USER) {
        return DefDriverProc(message);
    }
    // Every message from here on carries a record (two for stream sizes and conversions),
    // each long enough by its own size field for what the driver reads and writes of it.
    uint32_t needs1 = 0;
    uint32_t needs2 = 0;
    switch (message) {
        case ACMDM_DRIVER_DETAILS:
            needs1 = kDriverDetailsNeeds;
            break;
        // For tag and format details lParam2 carries flags, not a record, so only lParam1 is
        // measured.
        case ACMDM_FORMATTAG_DETAILS:
            needs1 = kFormatTagDetailsNeeds;
            break;
        case ACMDM_FORMAT_DETAILS:
            needs1 = kFormatDetailsNeeds;
            break;
        case ACMDM_FORMAT_SUGGEST:
            needs1 = kFormatSuggestNeeds;
            break;
        case ACMDM_STREAM_OPEN:
        case ACMDM_STREAM_CLOSE:
            needs1 = kStreamInstanceNeeds;
            break;
        case ACMDM_STREAM_SIZE:
            needs1 = kStreamInstanceNeeds;
            needs2 = kStreamSizeNeeds;
            break;
        case ACMDM_STREAM_CONVERT:
            needs1 = kStreamInstanceNeeds;
            needs2 = kStreamHeaderNeeds;
            break;
        default:
            return MMSYSERR_NOTSUPPORTED; // filters, reset, prepare, hardware messages
    }
    // Null and short records are refused here, so the handlers read the records' fields without
    // checks of their own.
    if (lParam1 == 0 || RecordSize(Param<void>(lParam1)) < needs1 ||
        (needs2 != 0 && (lParam2 == 0 || RecordSize(Param<void>(lParam2)) < needs2))) {
        return MMSYSERR_INVALPARAM;
    }
    switch (message) {
        case ACMDM_DRIVER_DETAILS:
            return DriverDetails(Param<ACMDRIVERDETAILSW>(lParam1));
        case ACMDM_FORMATTAG_DETAILS:
            return FormatTagDetails(Param<ACMFORMATTAGDETAILSW>(lParam1),
                                    static_cast<uint32_t>(lParam2));
        case ACMDM_FORMAT_DETAILS:
            return FormatDetails(Param<ACMFORMATDETAILSW>(lParam1), static_cast<uint32_t>(lParam2));
        case ACMDM_FORMAT_SUGGEST:
            return FormatSuggest(Param<ACMDRVFORMATSUGGEST>(lParam1));
        case ACMDM_STREAM_OPEN:
            return StreamOpen(Param<ACMDRVSTREAMINSTANCE>(lParam1));
        case ACMDM_STREAM_CLOSE:
            return StreamClose(Param<ACMDRVSTREAMINSTANCE>(lParam1));
        case ACMDM_STREAM_SIZE:
            return StreamSize(Param<ACMDRVSTREAMINSTANCE>(lParam1),
                              Param<ACMDRVSTREAMSIZE>(lParam2));
        case ACMDM_STREAM_CONVERT:
            return StreamConvert(Param<ACMDRVSTREAMINSTANCE>(lParam1),
                                 Param<ACMDRVSTREAMHEADER>(lParam2));
        default:
            return MMSYSERR_NOTSUPPORTED; // filters, reset, prepare, hardware messages
    }
}

} // namespace brev

extern "C" LRESULT ACM_DRIVER_CALL DriverProc(DWORD_PTR driverId, HDRVR driver, uint32_t message,
                                              LPARAM lParam1, LPARAM lParam2) {
    // The exported C entry adds only the calling convention and passes every argument through
    // unchanged.
    return brev::BrevDriverProc(driverId, driver, message, lParam1, lParam2);
}
