/*
 * Implements the engine's audio converter on a codec driver loaded from a file. LoadDriver opens
 * the file, finds its driver procedure and sends it load, enable and open. Open then starts a
 * stream between the stored source and destination formats; because the stream instance points at
 * those two members, SetSource and SetDestination must come first. Convert appends input to the
 * waiting bytes and runs up to four size-and-convert rounds into m_output. The destructor closes
 * the stream, then closes, disables and frees the driver before unloading the file.
 */
#include "outside/quvenda/uAcmAudioCodec.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

using namespace acm;

namespace quvenda {

namespace {

// Rounds of size-and-convert in one conversion: a driver may hand out what it kept back from an
// earlier call once the caller offers room again.
constexpr int kMaxRounds = 4;

} // namespace

TAcmFormat AcmFormatOf(const TWaveFormat& f) {
    TAcmFormat out{};
    out.head.wFormatTag = f.formatTag;
    out.head.nChannels = f.channels;
    out.head.nSamplesPerSec = f.samplesPerSec;
    out.head.nAvgBytesPerSec = f.avgBytesPerSec;
    out.head.nBlockAlign = f.blockAlign;
    out.head.wBitsPerSample = f.bitsPerSample;
    // The length is clamped, so an extraSize above 50 never copies past the 50-byte extra arrays.
    out.head.cbSize = std::min<uint16_t>(f.extraSize, kWaveFormatExtraMax);
    std::memcpy(out.extra, f.extra, out.head.cbSize);
    return out;
}

TAcmAudioCodec::TAcmAudioCodec(std::string codecFile)
    : m_codecFile(std::move(codecFile)) {
}

TAcmAudioCodec::~TAcmAudioCodec() {
    Close();
    UnloadDriver();
}

// Every message goes to the driver procedure together with the open driver id and this object.
LRESULT TAcmAudioCodec::Send(uint32_t message, void* p1, void* p2) {
    return m_proc(m_driverId, this, message, reinterpret_cast<LPARAM>(p1),
                  reinterpret_cast<LPARAM>(p2));
}

bool TAcmAudioCodec::LoadDriver() {
    // If the driver is already open, a later Open reuses it.
    if (m_driverId != 0) {
        return true;
    }
    // If the module was loaded but an earlier DRV_OPEN failed, loading is skipped and only the
    // open is retried.
    if (m_module == nullptr) {
        m_module = dlopen(m_codecFile.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_module == nullptr) {
            return false;
        }
        m_proc = reinterpret_cast<TDriverProc>(dlsym(m_module, kDriverProcName));
        // A zero answer to DRV_LOAD is a refusal; UnloadDriver then releases the loaded file.
        if (m_proc == nullptr || Send(DRV_LOAD, nullptr, nullptr) == 0) {
            UnloadDriver();
            return false;
        }
        Send(DRV_ENABLE, nullptr, nullptr);
    }
    ACMDRVOPENDESCW desc{};
    desc.cbStruct = sizeof(desc);
    desc.fccType = ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC;
    desc.dwVersion = 0x04000000;
    // dwError is preset to nonzero, so a driver that never writes it counts as failed.
    desc.dwError = 0xFFFFFFFF;
    const LRESULT id = Send(DRV_OPEN, nullptr, &desc);
    if (id == 0 || desc.dwError != 0) {
        return false;
    }
    m_driverId = static_cast<DWORD_PTR>(id);
    return true;
}

void TAcmAudioCodec::UnloadDriver() {
    if (m_proc != nullptr) {
        if (m_driverId != 0) {
            Send(DRV_CLOSE, nullptr, nullptr);
            m_driverId = 0;
        }
        Send(DRV_DISABLE, nullptr, nullptr);
        Send(DRV_FREE, nullptr, nullptr);
        m_proc = nullptr;
    }
    if (m_module != nullptr) {
        dlclose(m_module);
        m_module = nullptr;
    }
}

bool TAcmAudioCodec::Open() {
    // Opening again first closes any current stream and discards the waiting and output bytes.
    Close();
    if (!LoadDriver()) {
        return false;
    }
    m_instance = {};
    m_instance.cbStruct = sizeof(m_instance);
    m_instance.pwfxSrc = &m_source.head;
    m_instance.pwfxDst = &m_destination.head;
    if (Send(ACMDM_STREAM_OPEN, &m_instance, nullptr) != MMSYSERR_NOERROR) {
        return false;
    }
    m_open = true;
    return true;
}

void TAcmAudioCodec::Close() {
    if (m_open) {
        Send(ACMDM_STREAM_CLOSE, &m_instance, nullptr);
        m_open = false;
    }
    m_waiting.clear();
    m_output.clear();
}

bool TAcmAudioCodec::Convert(const uint8_t* data, uint32_t length) {
    m_output.clear();
    if (!m_open || (data == nullptr && length != 0)) {
        return false;
    }
    // Example: with the limit of 1,048,576 bytes, 1,048,000 waiting bytes and 1,000 new ones,
    // 1,000 > 576, so the old bytes are dropped and only the new ones are kept. The min keeps the
    // subtraction from wrapping.
    if (length > kMaxWaitingBytes - std::min(m_waiting.size(), kMaxWaitingBytes)) {
        m_waiting.clear();
    }
    m_waiting.insert(m_waiting.end(), data, data + length);
    for (int round = 0; round < kMaxRounds; ++round) {
        ACMDRVSTREAMSIZE size{};
        size.cbStruct = sizeof(size);
        size.fdwSize = ACM_STREAMSIZEF_SOURCE;
        size.cbSrcLength = static_cast<uint32_t>(m_waiting.size());
        // The size query asks how much destination room the waiting bytes need; zero room means no
        // whole block is waiting yet.
        if (Send(ACMDM_STREAM_SIZE, &m_instance, &size) != MMSYSERR_NOERROR ||
            size.cbDstLength == 0) {
            break; // less than a block waits
        }
        m_scratch.resize(size.cbDstLength);
        ACMDRVSTREAMHEADER h{};
        h.cbStruct = sizeof(h);
        h.pbSrc = m_waiting.data();
        h.cbSrcLength = static_cast<uint32_t>(m_waiting.size());
        h.pbDst = m_scratch.data();
        h.cbDstLength = size.cbDstLength;
        // Used counts beyond the offered lengths are rejected, so the insert and erase below stay
        // inside both buffers.
        if (Send(ACMDM_STREAM_CONVERT, &m_instance, &h) != MMSYSERR_NOERROR ||
            h.cbSrcLengthUsed > h.cbSrcLength || h.cbDstLengthUsed > h.cbDstLength) {
            m_waiting.clear();
            break;
        }
        m_output.insert(m_output.end(), m_scratch.begin(), m_scratch.begin() + h.cbDstLengthUsed);
        m_waiting.erase(m_waiting.begin(), m_waiting.begin() + h.cbSrcLengthUsed);
        // Another round only when the room was used up: the driver may hold more.
        if (h.cbDstLengthUsed < h.cbDstLength) {
            break;
        }
    }
    // The result is true only when at least one round produced output bytes.
    return !m_output.empty();
}

} // namespace quvenda
