#pragma once

#include "outside/quvenda/Quvenda.h"

#include <string>
#include <vector>

// Device lists: with the test source only its devices, otherwise what Qt Multimedia finds.

namespace quvenda {

class TEngineAudioDevices final : public TModAudioDevices {
public:
    TEngineAudioDevices();
    bool HasDevice() override { return m_hasDevice; }
    int GetCount() override { return static_cast<int>(m_inputs.size()); }
    bool GetName(int index, std::string& name) override;

private:
    std::vector<std::string> m_inputs;
    bool m_hasDevice = false;
};

class TEngineVideoDevices final : public TModVideoDevices {
public:
    TEngineVideoDevices();
    int GetCount() override { return static_cast<int>(m_names.size()); }
    bool GetName(int index, std::string& name) override;

private:
    std::vector<std::string> m_names;
};

} // namespace quvenda
