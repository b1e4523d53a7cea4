/*
 * Answers device queries from the engine's audio and video device objects, either of which may be
 * absent. Each query treats a missing object as no devices.
 */
#include "av/uAVSetting.h"

#include "av/uAVInterface.h"

TAVSetting::TAVSetting()
    : m_audio(CreateModObject<quvenda::TModAudioDevices>(quvenda::kAudioDevicesClass))
    , m_video(CreateModObject<quvenda::TModVideoDevices>(quvenda::kVideoDevicesClass)) {
}

TAVSetting::~TAVSetting() = default;

bool TAVSetting::HasAudioDevice() const {
    return m_audio && m_audio->HasDevice();
}

bool TAVSetting::HasVideoDevice() const {
    return m_video && m_video->GetCount() != 0;
}

int TAVSetting::AudioDeviceCount() const {
    return m_audio ? m_audio->GetCount() : 0;
}

// No audio object, or an index the engine cannot name, gives an empty string, which callers cannot
// tell from an empty name.
std::string TAVSetting::AudioDeviceName(int index) const {
    std::string name;
    if (!m_audio || !m_audio->GetName(index, name)) {
        return {};
    }
    return name;
}

int TAVSetting::VideoDeviceCount() const {
    return m_video ? m_video->GetCount() : 0;
}

std::string TAVSetting::VideoDeviceName(int index) const {
    std::string name;
    if (!m_video || !m_video->GetName(index, name)) {
        return {};
    }
    return name;
}
