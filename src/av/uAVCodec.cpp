#include "av/uAVCodec.h"

#include "common/uProgramFolder.h"
#include "outside/vcodec/Codec.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>

namespace {

std::mutex g_lock;
std::unique_ptr<TAVCodeBase> g_codeBase;

template <class F> F Export(void* module, const char* name) {
    return module == nullptr ? nullptr : reinterpret_cast<F>(dlsym(module, name));
}

} // namespace

TAVCodeBase::TAVCodeBase(std::filesystem::path libraryFile)
    : m_libraryFile(std::move(libraryFile)) {
    if (!m_libraryFile.empty()) {
        m_module = dlopen(m_libraryFile.c_str(), RTLD_NOW | RTLD_LOCAL);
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
    ++g_codeBase->Users();
    return g_codeBase->Module();
}

void ReleaseCodecLibrary() {
    std::lock_guard guard(g_lock);
    if (g_codeBase && --g_codeBase->Users() <= 0) {
        g_codeBase.reset();
    }
}

TVEnCode::TVEnCode()
    : m_module(AcquireCodecLibrary()) {
    if (auto create = Export<decltype(&CreateVEncoder)>(m_module, "CreateVEncoder")) {
        m_handle = create();
    }
}

TVEnCode::~TVEnCode() {
    if (m_handle != 0) {
        if (auto destroy = Export<decltype(&DestroyVEncoder)>(m_module, "DestroyVEncoder")) {
            destroy(m_handle);
        }
    }
    if (m_module != nullptr) {
        ReleaseCodecLibrary();
    }
}

bool TVEnCode::Init(int width, int height, int bitRate, int frameRate) {
    auto init = Export<decltype(&InitVEncoder)>(m_module, "InitVEncoder");
    return m_handle != 0 && init != nullptr &&
           init(m_handle, width, height, bitRate, frameRate) != 0;
}

int TVEnCode::Encode(const uint8_t* frame, int frameLength, uint8_t* out, int outSize) {
    auto encode = Export<decltype(&VEncode)>(m_module, "VEncode");
    if (m_handle == 0 || encode == nullptr) {
        return 0;
    }
    return encode(m_handle, frame, frameLength, out, outSize);
}

TVDeCode::TVDeCode()
    : m_module(AcquireCodecLibrary()) {
    if (auto create = Export<decltype(&CreateVDecoder)>(m_module, "CreateVDecoder")) {
        m_handle = create();
    }
}

TVDeCode::~TVDeCode() {
    if (m_handle != 0) {
        if (auto destroy = Export<decltype(&DestroyVDecoder)>(m_module, "DestroyVDecoder")) {
            destroy(m_handle);
        }
    }
    if (m_module != nullptr) {
        ReleaseCodecLibrary();
    }
}

bool TVDeCode::Init(int width, int height) {
    auto init = Export<decltype(&InitVDecoder)>(m_module, "InitVDecoder");
    return m_handle != 0 && init != nullptr && init(m_handle, width, height) != 0;
}

int TVDeCode::Decode(const uint8_t* coded, int length, uint8_t* out) {
    m_keyFrame = false;
    auto decode = Export<decltype(&VDecode)>(m_module, "VDecode");
    if (m_handle == 0 || decode == nullptr) {
        return 0;
    }
    int32_t key = 0;
    const int n = decode(m_handle, coded, length, out, &key);
    m_keyFrame = n > 0 && key == 1;
    return n;
}
