#include "av/uAVParts.h"

#include "av/uAVInterface.h"
#include "av/uAVSetting.h"
#include "av/uDTClientInf.h"
#include "av/uMediaPanel.h"
#include "zephane/uClientParts.h"

void AddAVParts(TClientParts& parts) {
    // Without the engine the client runs on without audio and video: TAVSetting then offers no
    // devices.
    parts.loadAVEngine = [](QWidget* window) { LoadAVEngine("Quvenda.dll", window); };
    parts.makeAVSetting = [](TPublicForm& form) {
        form.SetAVSetting(std::make_unique<TAVSetting>());
    };
    // A failed export is logged; the relay list is still kept by the hall.
    parts.addTranser = [](uint32_t ip, uint16_t port) {
        try {
            CallAddTranser(ip, port);
        } catch (const std::exception& e) {
            LogTransportError("relay list", e);
        }
    };
}
