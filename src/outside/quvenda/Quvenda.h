#pragma once

// The audio/video engine Quvenda as the client sees it: a shared library loaded by name whose two
// exports hand out module classes; the client makes its device, capture, player and converter
// objects from them. The client includes this header only and never links the library.
//
// Objects are made by TModClass::Create and freed with delete (their destructors run inside the
// engine, so the library must stay loaded while any object lives). No operation throws.
// Unless an operation says otherwise, an object is used from one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>

class QWidget;

namespace quvenda {

// The wave format record the client fills: the 18 bytes of a WAVEFORMATEX followed by up to 50
// extra bytes, 68 bytes in all.
inline constexpr size_t kWaveFormatHeadBytes = 18;
inline constexpr size_t kWaveFormatExtraMax = 50;
inline constexpr size_t kWaveFormatRecordBytes = kWaveFormatHeadBytes + kWaveFormatExtraMax;

struct TWaveFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0; // bytes of `extra` in use, at most kWaveFormatExtraMax
    uint8_t extra[kWaveFormatExtraMax] = {};
};

inline constexpr uint16_t kWaveFormatPcm = 1;

// Levels of the capture and player objects: peak sample magnitude of recent audio, where the
// client's meters treat 30000 as full scale.
inline constexpr int kLevelFullScale = 30000;

class TModObject {
public:
    virtual ~TModObject() = default;
};

// Class 0.
class TModAudioDevices : public TModObject {
public:
    virtual bool HasDevice() = 0;
    // Audio input devices, for device menus; their index is the capture object's device number.
    virtual int GetCount() = 0;
    virtual bool GetName(int index, std::string& name) = 0;
};

// The capture data callback: whole buffers of the size set, on a thread of the engine.
using TAudioDataCallback = void (*)(void* userData, const uint8_t* data, uint32_t length);

// Class 1.
class TModAudioCapture : public TModObject {
public:
    // Any thread.
    virtual int GetLevel() = 0;
    // Set device, format, buffer size and callback first; true when capturing.
    virtual bool Start() = 0;
    // Returns when the callback has returned for the last time; no call comes after.
    virtual void Stop() = 0;

    virtual void SetDevice(int device) = 0;
    virtual void SetFormat(const TWaveFormat& format) = 0; // PCM
    virtual void SetBufferSize(uint32_t bytes) = 0;
    virtual void SetCallback(TAudioDataCallback callback, void* userData) = 0;
};

// Class 2.
class TModAudioPlayer : public TModObject {
public:
    // Any thread; 0 while closed.
    virtual int GetLevel() = 0;
    virtual bool Open() = 0;
    virtual void Close() = 0;
    // Queues PCM for play-out; bytes that do not fit the device's queue are dropped.
    virtual void Write(const uint8_t* data, uint32_t length) = 0;

    virtual bool IsOpen() = 0;
    virtual void SetFormat(const TWaveFormat& format) = 0; // PCM, set before Open
};

// Class 3, made with the path of a codec file.
class TModAudioCodec : public TModObject {
public:
    // The output of the last conversion; valid until the next Convert or Close.
    virtual const uint8_t* GetOutput() = 0;
    virtual uint32_t GetOutputSize() = 0;
    // True when the conversion from the source to the destination format can run.
    virtual bool Open() = 0;
    virtual void Close() = 0;
    // True when output is available. Bytes short of a whole block wait for the next call.
    virtual bool Convert(const uint8_t* data, uint32_t length) = 0;

    virtual bool IsOpen() = 0;
    virtual void SetSource(const TWaveFormat& format) = 0;
    virtual void SetDestination(const TWaveFormat& format) = 0;
};

// Class 4.
class TModVideoDevices : public TModObject {
public:
    virtual int GetCount() = 0;
    virtual bool GetName(int index, std::string& name) = 0;
};

// One captured frame as handed out: DIB pixels (BGR, bottom row first), width × height × 3 bytes.
struct TVideoFrame {
    uint32_t counter = 0; // 0 before the first frame; changes with every new frame
    const uint8_t* data = nullptr;
    uint32_t length = 0;
};

// Class 5: a window that shows the camera; the client may re-parent, show and hide it.
class TModVideoCapture : public TModObject {
public:
    virtual QWidget* Window() = 0;
    virtual void SetSizeIndex(int index) = 0; // 0..4: 160×120, 176×144, 320×240, 352×288, 640×480
    virtual void SetDevice(const std::string& name) = 0;
    virtual void CloseDevice() = 0;
    virtual bool Start() = 0;
    virtual void Stop() = 0;

    virtual std::string GetDeviceName() = 0;
    virtual int GetSizeIndex() = 0;
    // Any thread. Counter, pointer and length of the newest frame, taken together. The bytes
    // stay untouched until the next GetFrame call or Stop: the engine never writes the buffer
    // it handed out last.
    virtual TVideoFrame GetFrame() = 0;
};

class TModClass {
public:
    // `argument`: the codec file path for class 3, null for the others. Null on failure.
    virtual TModObject* Create(const char* argument) = 0;

protected:
    ~TModClass() = default;
};

inline constexpr int kModClassCount = 8;
enum TModClassIndex : int {
    kAudioDevicesClass = 0,
    kAudioCaptureClass = 1,
    kAudioPlayerClass = 2,
    kAudioCodecClass = 3,
    kVideoDevicesClass = 4,
    kVideoCaptureClass = 5,
};

// The exports, looked up by these names.
inline constexpr const char* kInitHandleName = "_InitHandle";
inline constexpr const char* kGetModClassName = "_GetModClass";
// Called once right after loading, on the user-interface thread, with the application window
// (may be null).
using TInitHandleProc = void (*)(QWidget* window);
// Index 0..7; null for an empty class (6 and 7 are always empty).
using TGetModClassProc = TModClass* (*)(int32_t index);

} // namespace quvenda
