/*
 * Drives an audio codec driver loaded from a shared library by calling its exported entry point
 * directly with manager messages. TAcmHost owns the library and the driver id that Open obtains,
 * and every Send goes through that id, so Open must succeed before stream messages mean anything.
 * TAcmHostStream keeps its own copies of both formats in a stream instance record and sends open,
 * size, convert and close through the host it borrows, so the host must outlive it. Helpers build
 * mono PCM and BREV formats and convert between 16-bit samples and little-endian bytes.
 */
#include "support/uAcmHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

using namespace acm;

TAcmHost::TAcmHost(const std::string& path) {
    // RTLD_NOW makes unresolved symbols fail here, where they show in Error(), rather than at the
    // first call; on failure m_proc stays null and Loaded() is false.
    m_module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_module == nullptr) {
        m_error = dlerror();
        return;
    }
    m_proc = reinterpret_cast<TDriverProc>(dlsym(m_module, kDriverProcName));
    if (m_proc == nullptr) {
        m_error = "no DriverProc";
    }
}

// Undoes Open in reverse: it closes only if DRV_OPEN gave an id, then disables and frees, and it
// skips all of this when no entry point was found.
TAcmHost::~TAcmHost() {
    if (m_proc != nullptr) {
        if (m_driverId != 0) {
            Send(DRV_CLOSE, 0, 0);
        }
        Send(DRV_DISABLE, 0, 0);
        Send(DRV_FREE, 0, 0);
    }
    if (m_module != nullptr) {
        dlclose(m_module);
    }
}

bool TAcmHost::Open() {
    // Each step runs only if the one before it returned 1; DRV_OPEN is sent with driver id 0, and
    // its return becomes the id that later Sends use.
    if (m_proc == nullptr || Send(DRV_LOAD, 0, 0) != 1 || Send(DRV_ENABLE, 0, 0) != 1) {
        return false;
    }
    ACMDRVOPENDESCW desc{};
    desc.cbStruct = sizeof(desc);
    desc.fccType = ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC;
    desc.dwVersion = 0x04000000;
    // Preset to a nonzero value, so the check below passes only if the driver clears it.
    desc.dwError = 0xFFFFFFFF;
    const LRESULT id = m_proc(0, this, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&desc));
    if (id == 0 || desc.dwError != 0) {
        return false;
    }
    m_driverId = static_cast<DWORD_PTR>(id);
    return true;
}

LRESULT TAcmHost::Send(uint32_t message, LPARAM lParam1, LPARAM lParam2) const {
    return SendAs(m_driverId, message, lParam1, lParam2);
}

LRESULT TAcmHost::SendAs(DWORD_PTR driverId, uint32_t message, LPARAM lParam1,
                         LPARAM lParam2) const {
    return m_proc(driverId, const_cast<TAcmHost*>(this), message, lParam1, lParam2);
}

TAcmHostStream::TAcmHostStream(const TAcmHost& host, const WAVEFORMATEX& src,
                               const WAVEFORMATEX& dst)
    : m_host(host)
    , m_src(src)
    , m_dst(dst) {
    // The instance points at the member copies of the formats, which is why copying is deleted: a
    // copy would point into the original.
    m_instance.cbStruct = sizeof(m_instance);
    m_instance.pwfxSrc = &m_src;
    m_instance.pwfxDst = &m_dst;
}

TAcmHostStream::~TAcmHostStream() {
    if (m_open) {
        Close();
    }
}

LRESULT TAcmHostStream::Open(uint32_t flags) {
    m_instance.fdwOpen = flags;
    const LRESULT rc = m_host.Send(ACMDM_STREAM_OPEN, &m_instance);
    // A query open only checks the formats and leaves no stream to close, so it never sets m_open.
    m_open = rc == MMSYSERR_NOERROR && (flags & ACM_STREAMOPENF_QUERY) == 0;
    return rc;
}

LRESULT TAcmHostStream::Close() {
    m_open = false;
    return m_host.Send(ACMDM_STREAM_CLOSE, &m_instance);
}

LRESULT TAcmHostStream::Size(uint32_t length, bool ofDestination, uint32_t* result) {
    ACMDRVSTREAMSIZE size{};
    size.cbStruct = sizeof(size);
    size.fdwSize = ofDestination ? ACM_STREAMSIZEF_DESTINATION : ACM_STREAMSIZEF_SOURCE;
    (ofDestination ? size.cbDstLength : size.cbSrcLength) = length;
    const LRESULT rc = m_host.Send(ACMDM_STREAM_SIZE, &m_instance, reinterpret_cast<LPARAM>(&size));
    *result = ofDestination ? size.cbSrcLength : size.cbDstLength;
    return rc;
}

TAcmHostStream::TResult TAcmHostStream::Convert(const std::vector<uint8_t>& src,
                                                uint32_t dstCapacity) {
    // Exactly-sized copies with guard bytes behind, so an overrun shows.
    constexpr uint8_t kGuard = 0xA5;
    std::vector<uint8_t> in(src);
    // The driver is told only dstCapacity; the 16 guard bytes behind it must come back unchanged,
    // or rc is forced to -1.
    std::vector<uint8_t> out(dstCapacity + 16, kGuard);
    ACMDRVSTREAMHEADER h{};
    h.cbStruct = sizeof(h);
    h.pbSrc = in.data();
    h.cbSrcLength = static_cast<uint32_t>(in.size());
    // Filled before the call, so a count the driver never writes stays visible instead of reading
    // as zero.
    h.cbSrcLengthUsed = 0xDEADBEEF;
    h.pbDst = out.data();
    h.cbDstLength = dstCapacity;
    h.cbDstLengthUsed = 0xDEADBEEF;
    TResult r{};
    r.rc = m_host.Send(ACMDM_STREAM_CONVERT, &m_instance, reinterpret_cast<LPARAM>(&h));
    r.srcUsed = h.cbSrcLengthUsed;
    const bool guardsKept =
        std::all_of(out.begin() + dstCapacity, out.end(), [](uint8_t b) { return b == kGuard; });
    if (!guardsKept) {
        r.rc = -1;
    }
    if (h.cbDstLengthUsed <= dstCapacity) {
        r.dst.assign(out.begin(), out.begin() + h.cbDstLengthUsed);
    }
    return r;
}

std::vector<uint8_t> TAcmHostStream::ConvertAll(const std::vector<uint8_t>& src, uint32_t chunk) {
    std::vector<uint8_t> all;
    size_t pos = 0;
    while (pos < src.size()) {
        const size_t len = std::min<size_t>(chunk, src.size() - pos);
        const std::vector<uint8_t> piece(src.begin() + pos, src.begin() + pos + len);
        uint32_t need = 0;
        // Each piece is sized first and then converted into exactly that many bytes; the loop
        // stops when sizing fails or asks for nothing, or when the driver consumes nothing, which
        // would otherwise repeat the same piece forever.
        if (Size(static_cast<uint32_t>(len), false, &need) != MMSYSERR_NOERROR || need == 0) {
            break;
        }
        const TResult r = Convert(piece, need);
        if (r.rc != MMSYSERR_NOERROR || r.srcUsed == 0) {
            break;
        }
        all.insert(all.end(), r.dst.begin(), r.dst.end());
        // Advances by what the driver used, not by len, so unused tail bytes start the next piece.
        pos += r.srcUsed;
    }
    return all;
}

WAVEFORMATEX PcmFormat(uint32_t rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = rate;
    f.nAvgBytesPerSec = 2 * rate;
    f.nBlockAlign = 2;
    f.wBitsPerSample = 16;
    return f;
}

WAVEFORMATEX BrevFormat(uint32_t rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_BREV;
    f.nChannels = 1;
    f.nSamplesPerSec = rate;
    // Two bits per sample: 8000 Hz gives 16000 bits, which is 2000 bytes a second.
    f.nAvgBytesPerSec = rate / 4;
    f.nBlockAlign = 64;
    f.wBitsPerSample = 2;
    f.cbSize = 0;
    return f;
}

std::vector<uint8_t> PcmBytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<uint16_t>(samples[i]);
        // Low byte first: -2 becomes 0xFFFE and is stored as FE FF.
        out[2 * i] = static_cast<uint8_t>(v & 0xFF);
        out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return out;
}

std::vector<int16_t> PcmSamples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return out;
}
