#pragma once

#include "outside/quvenda/Quvenda.h"

#include <memory>
#include <string_view>

class QWidget;

// The binding of the outside media engine: loaded once by name from the program folder, its
// eight module classes fetched right after. User-interface thread only.

// True when the engine is loaded (at once when it already is). A library that cannot be loaded,
// or that lacks _InitHandle, gives false and nothing of it is called; one without _GetModClass
// gives true with every class empty. `window` is handed to _InitHandle.
bool LoadAVEngine(std::string_view fileName, QWidget* window = nullptr);
// Forgets the classes and frees the library. Objects made earlier stay usable: the library's
// code is never unmapped while the process runs.
void UnloadAVEngine();
bool AVEngineLoaded();
// Null for an empty class or without the engine.
quvenda::TModClass* AVModClass(int index);

// An object of class `index`, or null when the class is empty or making it failed.
template <class T> std::unique_ptr<T> CreateModObject(int index, const char* argument = nullptr) {
    quvenda::TModClass* c = AVModClass(index);
    if (c == nullptr) {
        return nullptr;
    }
    // The class index fixes the object's type.
    return std::unique_ptr<T>(static_cast<T*>(c->Create(argument)));
}
