/*
 * Opens the engine library with dlopen, finds its init and class-lookup exports by name, calls
 * init with a null argument, then creates engine objects by class index. Loaded() is true only
 * when both exports were found; Class and Make call the lookup export without a check, so they
 * depend on Loaded() having been true.
 */
#pragma once

#include "outside/quvenda/Quvenda.h"

#include <dlfcn.h>

#include <memory>

// The built engine loaded the way the client loads it.
class TEngineLoader {
public:
    TEngineLoader() {
        // RTLD_NODELETE keeps the library mapped after the destructor's dlclose.
        m_module = dlopen(QUVENDA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (m_module != nullptr) {
            m_init = reinterpret_cast<quvenda::TInitHandleProc>(
                dlsym(m_module, quvenda::kInitHandleName));
            m_getClass = reinterpret_cast<quvenda::TGetModClassProc>(
                dlsym(m_module, quvenda::kGetModClassName));
        }
        if (m_init != nullptr) {
            m_init(nullptr);
        }
    }
    ~TEngineLoader() {
        if (m_module != nullptr) {
            dlclose(m_module);
        }
    }
    bool Loaded() const { return m_init != nullptr && m_getClass != nullptr; }
    quvenda::TModClass* Class(int index) const { return m_getClass(index); }

    template <class T> std::unique_ptr<T> Make(int index, const char* argument = nullptr) const {
        quvenda::TModClass* c = Class(index);
        return std::unique_ptr<T>(c == nullptr ? nullptr : static_cast<T*>(c->Create(argument)));
    }

private:
    void* m_module = nullptr;
    quvenda::TInitHandleProc m_init = nullptr;
    quvenda::TGetModClassProc m_getClass = nullptr;
};
