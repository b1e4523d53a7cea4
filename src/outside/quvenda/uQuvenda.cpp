// The engine's two exports and its module classes.
#include "outside/quvenda/Quvenda.h"
#include "outside/quvenda/uAcmAudioCodec.h"
#include "outside/quvenda/uAudioCapture.h"
#include "outside/quvenda/uAudioPlayer.h"
#include "outside/quvenda/uDevices.h"
#include "outside/quvenda/uEngineSettings.h"
#include "outside/quvenda/uVideoCapture.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include <new>

namespace quvenda {

namespace {

// Wraps one factory. Any exception from it, such as bad_alloc from new, becomes a null object.
template <class Make> class TClassOf final : public TModClass {
public:
    explicit constexpr TClassOf(Make make)
        : m_make(make) {}
    TModObject* Create(const char* argument) override {
        try {
            return m_make(argument);
        } catch (...) {
            return nullptr;
        }
    }

private:
    Make m_make;
};

TModObject* MakeAudioDevices(const char*) {
    return new TEngineAudioDevices;
}

TModObject* MakeAudioCapture(const char*) {
    // The test source replaces the sound card entirely.
    if (TestSourceOn()) {
        return new TToneCapture;
    }
    return new TDeviceCapture;
}

TModObject* MakeAudioPlayer(const char*) {
    const std::string sink = SinkFolder();
    // The sound card is used only when no sink folder is set and an output exists. Otherwise the
    // test sink is used, and with no folder it keeps levels only.
    if (sink.empty() && !QMediaDevices::audioOutputs().isEmpty()) {
        return new TDevicePlayer;
    }
    return new TTestSinkPlayer(sink);
}

TModObject* MakeAudioCodec(const char* codecFile) {
    // A codec needs its file argument; without one, nothing is made.
    return codecFile == nullptr ? nullptr : new TAcmAudioCodec(codecFile);
}

TModObject* MakeVideoDevices(const char*) {
    return new TEngineVideoDevices;
}

TModObject* MakeVideoCapture(const char*) {
    return new TEngineVideoCapture;
}

using TMake = TModObject* (*)(const char*);
// Array position is the class number: 0 audio devices, 1 capture, 2 player, 3 codec, 4 video
// devices, 5 video capture.
TClassOf<TMake> g_classes[] = {
    TClassOf<TMake>(MakeAudioDevices), TClassOf<TMake>(MakeAudioCapture),
    TClassOf<TMake>(MakeAudioPlayer),  TClassOf<TMake>(MakeAudioCodec),
    TClassOf<TMake>(MakeVideoDevices), TClassOf<TMake>(MakeVideoCapture),
};

} // namespace

} // namespace quvenda

// Named with a label, since the export names begin with an underscore.
extern "C" __attribute__((visibility("default"))) void
QuvendaInitHandle(QWidget* window) __asm__("_InitHandle");
extern "C" __attribute__((visibility("default"))) quvenda::TModClass*
QuvendaGetModClass(int32_t index) __asm__("_GetModClass");

// The engine's windows are placed by the client, so the application window is not needed.
void QuvendaInitHandle(QWidget*) {
}

quvenda::TModClass* QuvendaGetModClass(int32_t index) {
    // The count comes from the array, currently 6.
    constexpr int32_t count = sizeof(quvenda::g_classes) / sizeof(quvenda::g_classes[0]);
    if (index < 0 || index >= count) {
        return nullptr; // 6 and 7 are empty
    }
    // A pointer to a static entry, valid for the life of the library.
    return &quvenda::g_classes[index];
}
