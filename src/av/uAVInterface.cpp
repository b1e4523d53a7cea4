/*
 * Holds the outside media engine in one process-wide TEngine. LoadAVEngine dlopens it, calls its
 * init export with the window and copies every module class pointer into a fixed array. After
 * that, AVModClass answers from the array without calling the engine. UnloadAVEngine closes the
 * handle and resets the whole struct.
 */
#include "av/uAVInterface.h"

#include "common/uLogSink.h"
#include "common/uProgramFolder.h"

#include <dlfcn.h>

#include <array>

namespace {

struct TEngine {
    void* module = nullptr;
    quvenda::TGetModClassProc getModClass = nullptr;
    std::array<quvenda::TModClass*, quvenda::kModClassCount> classes{};
};

TEngine g_engine;

} // namespace

bool LoadAVEngine(std::string_view fileName, QWidget* window) {
    // A second load returns true without opening anything, even with another file name.
    if (g_engine.module != nullptr) {
        return true;
    }
    const auto path = LibraryPath(fileName);
    if (path.empty()) {
        return false;
    }
    // Never unmapped: objects and Qt registrations of the engine may outlive an unload.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module == nullptr) {
        ZLog(std::string("media engine not loaded: ") + dlerror());
        return false;
    }
    auto init = reinterpret_cast<quvenda::TInitHandleProc>(dlsym(module, quvenda::kInitHandleName));
    if (init == nullptr) {
        ZLog("media engine without _InitHandle: not used");
        dlclose(module);
        return false;
    }
    // The module is recorded before init runs, so AVEngineLoaded already reports true while init
    // is running.
    g_engine.module = module;
    init(window);
    g_engine.getModClass =
        reinterpret_cast<quvenda::TGetModClassProc>(dlsym(module, quvenda::kGetModClassName));
    for (int i = 0; i < quvenda::kModClassCount; ++i) {
        g_engine.classes[static_cast<size_t>(i)] =
            g_engine.getModClass == nullptr ? nullptr : g_engine.getModClass(i);
    }
    return true;
}

void UnloadAVEngine() {
    if (g_engine.module == nullptr) {
        return;
    }
    dlclose(g_engine.module);
    // Resetting the whole struct clears getModClass and every class pointer, so AVModClass returns
    // null afterwards.
    g_engine = TEngine{};
}

bool AVEngineLoaded() {
    return g_engine.module != nullptr;
}

quvenda::TModClass* AVModClass(int index) {
    // The range check keeps the index inside the kModClassCount slots of the array.
    if (index < 0 || index >= quvenda::kModClassCount) {
        return nullptr;
    }
    return g_engine.classes[static_cast<size_t>(index)];
}
