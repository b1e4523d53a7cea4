#pragma once

#include "brev32/uAcmDriver.h"
#include "outside/quvenda/Quvenda.h"

#include <string>
#include <vector>

// The engine's audio converter: loads its codec file and drives the file's DriverProc with the
// compression manager's messages (load, enable, open; stream open, size, convert, close; close,
// disable, free), in either direction as the two formats say. Source bytes short of a whole
// block wait for the next conversion, as the manager keeps them.

namespace quvenda {

#pragma pack(push, 2)
// A wave format as the driver reads it: the head and its extra bytes in one piece.
struct TAcmFormat {
    acm::WAVEFORMATEX head;
    uint8_t extra[kWaveFormatExtraMax];
};
#pragma pack(pop)
static_assert(sizeof(TAcmFormat) == kWaveFormatRecordBytes);

TAcmFormat AcmFormatOf(const TWaveFormat& format);

// Source bytes kept between conversions at most; more means the driver takes nothing.
inline constexpr size_t kMaxWaitingBytes = 1 << 20;

class TAcmAudioCodec final : public TModAudioCodec {
public:
    explicit TAcmAudioCodec(std::string codecFile);
    ~TAcmAudioCodec() override;
    TAcmAudioCodec(const TAcmAudioCodec&) = delete;
    TAcmAudioCodec& operator=(const TAcmAudioCodec&) = delete;

    const uint8_t* GetOutput() override { return m_output.data(); }
    uint32_t GetOutputSize() override { return static_cast<uint32_t>(m_output.size()); }
    bool Open() override;
    void Close() override;
    bool Convert(const uint8_t* data, uint32_t length) override;
    bool IsOpen() override { return m_open; }
    void SetSource(const TWaveFormat& format) override { m_source = AcmFormatOf(format); }
    void SetDestination(const TWaveFormat& format) override { m_destination = AcmFormatOf(format); }

private:
    bool LoadDriver();
    void UnloadDriver();
    acm::LRESULT Send(uint32_t message, void* p1, void* p2);

    std::string m_codecFile;
    void* m_module = nullptr;
    acm::TDriverProc m_proc = nullptr;
    acm::DWORD_PTR m_driverId = 0;
    TAcmFormat m_source{};
    TAcmFormat m_destination{};
    acm::ACMDRVSTREAMINSTANCE m_instance{};
    bool m_open = false;
    std::vector<uint8_t> m_waiting; // source bytes short of a block
    std::vector<uint8_t> m_output;
    std::vector<uint8_t> m_scratch;
};

} // namespace quvenda
