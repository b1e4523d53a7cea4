#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// The binding of the outside video codec library "Codec.dll" (libCodec.so in the program
// folder). Every call looks its export up by name and gives 0 when the library, the export or
// the coder handle is missing.

// The library, shared by every encoder and decoder of the process.
class TAVCodeBase {
public:
    explicit TAVCodeBase(const std::filesystem::path& libraryFile);
    ~TAVCodeBase();
    TAVCodeBase(const TAVCodeBase&) = delete;
    TAVCodeBase& operator=(const TAVCodeBase&) = delete;

    void* Module() const { return m_module; }
    bool Loaded() const { return m_module != nullptr; }
    int& Users() { return m_users; }

private:
    void* m_module = nullptr;
    int m_users = 0;
};

// The library's module handle, loading it on first use; null (and no user counted) when it does
// not load, and the next call tries again. Each non-null result is matched by one
// ReleaseCodecLibrary, which frees the library with its last user. Any thread.
void* AcquireCodecLibrary();
void ReleaseCodecLibrary();

// One coder of the library: its handle is made with the coder and destroyed with it.
class TVCoder {
public:
    TVCoder(const TVCoder&) = delete;
    TVCoder& operator=(const TVCoder&) = delete;
    bool HasCoder() const { return m_handle != 0; }

protected:
    TVCoder(const char* createExport, const char* destroyExport);
    ~TVCoder();
    // The export of that name, or null.
    void* Export(const char* name) const;

    void* m_module = nullptr;
    uint32_t m_handle = 0;

private:
    const char* m_destroyExport;
};

class TVEnCode : public TVCoder {
public:
    TVEnCode();

    // True when the encoder is ready for frames of this size.
    bool Init(int width, int height, int bitRate, int frameRate);
    // The coded length, 0 when nothing was coded.
    int Encode(const uint8_t* frame, int frameLength, uint8_t* out, int outSize);
};

class TVDeCode : public TVCoder {
public:
    TVDeCode();

    // The frame size the decoder gives; frames of another size decode to 0.
    bool Init(int width, int height);
    // The decoded length into `out` (width × height × 3 bytes of the size given at Init), above
    // 0 on success.
    int Decode(const uint8_t* coded, int length, uint8_t* out);
    bool KeyFrame() const { return m_keyFrame; }

private:
    bool m_keyFrame = false;
};
