#include "av/uAVParts.h"

#include "av/uAVInterface.h"
#include "av/uAVSetting.h"
#include "zephane/uClientParts.h"

void AddAVParts(TClientParts& parts) {
    // Without the engine the client runs on without audio and video: TAVSetting then offers no
    // devices.
    parts.loadAVEngine = [](QWidget* window) { LoadAVEngine("Quvenda.dll", window); };
    parts.makeAVSetting = [](TPublicForm& form) {
        form.SetAVSetting(std::make_unique<TAVSetting>());
    };
}
