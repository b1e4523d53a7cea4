#pragma once

#include "outside/quvenda/Quvenda.h"

#include <memory>
#include <string>

// Which audio and video devices the engine offers. One lives in each shared-resources form; the
// capture forms read their video device list from it.
class TAVSetting {
public:
    // Makes the device objects of the engine's classes 0 and 4, each when the class exists.
    TAVSetting();
    ~TAVSetting();
    TAVSetting(const TAVSetting&) = delete;
    TAVSetting& operator=(const TAVSetting&) = delete;

    bool HasAudioDevice() const;
    bool HasVideoDevice() const;
    // Audio inputs, for device menus; an index is the capture device number.
    int AudioDeviceCount() const;
    std::string AudioDeviceName(int index) const;
    int VideoDeviceCount() const;
    std::string VideoDeviceName(int index) const;

private:
    std::unique_ptr<quvenda::TModAudioDevices> m_audio;
    std::unique_ptr<quvenda::TModVideoDevices> m_video;
};
