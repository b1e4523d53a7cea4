/*
 * Loads the outside codec library once per process with dlopen and shares it among coders through
 * a user count kept under a mutex. The library is closed when its last user releases it, or at
 * once when a load fails. Each TVCoder acquires the library in its constructor and makes a coder
 * handle with its create export. Its destructor destroys that handle before releasing the library,
 * so the module stays mapped while any handle exists. The encoder and decoder methods look their
 * export up by name on each call.
 */
#include "av/uAVCodec.h"

#include "common/uProgramFolder.h"
#include "outside/vcodec/Codec.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>

namespace {

// Guards g_codeBase and its user count for AcquireCodecLibrary and ReleaseCodecLibrary.
std::mutex g_lock;
// Null until the first acquire, and null again after the last release or a failed load.
std::unique_ptr<TAVCodeBase> g_codeBase;

} // namespace

TAVCodeBase::TAVCodeBase(const std::filesystem::path& libraryFile) {
    if (!libraryFile.empty()) {
        // RTLD_LOCAL keeps the library's symbols out of the global namespace, so its exports are
        // reached only through dlsym on this handle. An empty path leaves m_module null, which
        // Loaded reports as a failure.
        m_module = dlopen(libraryFile.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
}

TAVCodeBase::~TAVCodeBase() {
    if (m_module != nullptr) {
        dlclose(m_module);
    }
}

void* AcquireCodecLibrary() {
    std::lock_guard guard(g_lock);
    if (!g_codeBase) {
        g_codeBase = std::make_unique<TAVCodeBase>(LibraryPath("Codec.dll"));
    }
    if (!g_codeBase->Loaded()) {
        g_codeBase.reset(); // tried again at the next use
        return nullptr;
    }
    // A user is counted only after a successful load, so each non-null return needs exactly one
    // release.
    ++g_codeBase->Users();
    return g_codeBase->Module();
}

void ReleaseCodecLibrary() {
    std::lock_guard guard(g_lock);
    // The <= 0 test also frees the library if releases outnumber acquires. A release with nothing
    // loaded does nothing.
    if (g_codeBase && --g_codeBase->Users() <= 0) {
        g_codeBase.reset();
    }
}

TVCoder::TVCoder(const char* createExport, const char* destroyExport)
    : m_module(AcquireCodecLibrary())
    , m_destroyExport(destroyExport) {
    // m_module is acquired in the initializer list before Export runs here. Without the library or
    // the create export, m_handle stays 0 and every later call on this coder returns 0 or false.
    if (auto create = reinterpret_cast<uint32_t (*)()>(Export(createExport))) {
        m_handle = create();
    }
}

TVCoder::~TVCoder() {
    if (m_handle != 0) {
        // The handle is destroyed while the library is still held, so the destroy function is
        // still mapped when it is called.
        if (auto destroy = reinterpret_cast<int32_t (*)(uint32_t)>(Export(m_destroyExport))) {
            destroy(m_handle);
        }
    }
    // Only a constructor that obtained the module counted a user, so only then is one released.
    if (m_module != nullptr) {
        ReleaseCodecLibrary();
    }
}

void* TVCoder::Export(const char* name) const {
    return m_module == nullptr ? nullptr : dlsym(m_module, name);
}

TVEnCode::TVEnCode()
    : TVCoder("CreateVEncoder", "DestroyVEncoder") {
}

bool TVEnCode::Init(int width, int height, int bitRate, int frameRate) {
    auto init = reinterpret_cast<decltype(&InitVEncoder)>(Export("InitVEncoder"));
    return m_handle != 0 && init != nullptr &&
           init(m_handle, width, height, bitRate, frameRate) != 0;
}

int TVEnCode::Encode(const uint8_t* frame, int frameLength, uint8_t* out, int outSize) {
    auto encode = reinterpret_cast<decltype(&VEncode)>(Export("VEncode"));
    if (m_handle == 0 || encode == nullptr) {
        return 0;
    }
    return encode(m_handle, frame, frameLength, out, outSize);
}

TVDeCode::TVDeCode()
    : TVCoder("CreateVDecoder", "DestroyVDecoder") {
}

bool TVDeCode::Init(int width, int height) {
    auto init = reinterpret_cast<decltype(&InitVDecoder)>(Export("InitVDecoder"));
    return m_handle != 0 && init != nullptr && init(m_handle, width, height) != 0;
}

int TVDeCode::Decode(const uint8_t* coded, int length, uint8_t* out) {
    m_keyFrame = false;
    auto decode = reinterpret_cast<decltype(&VDecode)>(Export("VDecode"));
    if (m_handle == 0 || decode == nullptr) {
        return 0;
    }
    int32_t key = 0;
    const int n = decode(m_handle, coded, length, out, &key);
    // m_keyFrame was cleared on entry, so a missing decoder or a failed decode leaves it false. It
    // is set only for a positive length with key exactly 1.
    m_keyFrame = n > 0 && key == 1;
    return n;
}
