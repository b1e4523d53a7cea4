#pragma once

#include "mirolt/Mirolt.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

// The binding of the transport library "Mirolt.dll" (libMirolt.so in the program folder): the
// client has no link-time dependency on it. Each wrapper loads the library on first need, looks
// its export up by name, calls it and raises EDTError for a failure status. Without the library
// every wrapper does nothing: creating wrappers give handle 0 and CallGetRTT gives 200.

// A negative status of an export; `status` is the export's result.
class EDTError : public std::runtime_error {
public:
    EDTError(const char* exportName, int32_t status);
    int32_t Status() const { return m_status; }

private:
    int32_t m_status;
};

// The round trip CallGetRTT gives without the library or its export: what the library itself
// gives for a relay it does not know.
inline constexpr int32_t kUnknownRttMs = 200;

// The transport library as the media panels use it. Every operation may raise EDTError.
// SendData may be called from any thread, the rest from the user-interface thread.
class IDTClient {
public:
    virtual ~IDTClient() = default;
    virtual void AddTranser(uint32_t ip, uint16_t port) = 0;
    virtual int32_t GetRTT(uint32_t ip, uint16_t port) = 0;
    virtual uint32_t CreateDTSender(uint32_t userData) = 0;
    virtual void SenderConnect(uint32_t handle, uint32_t ip, uint16_t port, int32_t streamId,
                               int32_t rttMs, const void* extra, uint32_t extraLength, uint32_t key,
                               TDTConnectCallback onConnect, uint8_t flag) = 0;
    virtual void SendData(uint32_t handle, const void* data, uint32_t length) = 0;
    virtual void SenderDisconnect(uint32_t handle) = 0;
    virtual void FreeDTSender(uint32_t handle) = 0;
    virtual uint32_t CreateDTReceiver(uint32_t userData) = 0;
    virtual void RecvConnect(uint32_t handle, uint32_t ip, uint16_t port, int32_t streamId,
                             int32_t rttMs, uint32_t key, TDTRecvConnectCallback onConnect,
                             TDTDataCallback onData, uint8_t flag) = 0;
    virtual void FreeDTReceiver(uint32_t handle) = 0;
    virtual void DisableAVTrans(uint32_t handle, bool audio, bool video) = 0;
};

// The library of one file, loaded at the first call that needs it. Loading runs under a lock,
// since the capture threads may call SendData while the user-interface thread loads; a failed
// load is tried again at the next call. The library is never unloaded.
class TDTLibrary final : public IDTClient {
public:
    using TFileName = std::function<std::filesystem::path()>;
    explicit TDTLibrary(TFileName file);
    TDTLibrary(const TDTLibrary&) = delete;
    TDTLibrary& operator=(const TDTLibrary&) = delete;

    bool Loaded() const { return m_module.load() != nullptr; }

    void AddTranser(uint32_t ip, uint16_t port) override;
    int32_t GetRTT(uint32_t ip, uint16_t port) override;
    uint32_t CreateDTSender(uint32_t userData) override;
    void SenderConnect(uint32_t handle, uint32_t ip, uint16_t port, int32_t streamId, int32_t rttMs,
                       const void* extra, uint32_t extraLength, uint32_t key,
                       TDTConnectCallback onConnect, uint8_t flag) override;
    void SendData(uint32_t handle, const void* data, uint32_t length) override;
    void SenderDisconnect(uint32_t handle) override;
    void FreeDTSender(uint32_t handle) override;
    uint32_t CreateDTReceiver(uint32_t userData) override;
    void RecvConnect(uint32_t handle, uint32_t ip, uint16_t port, int32_t streamId, int32_t rttMs,
                     uint32_t key, TDTRecvConnectCallback onConnect, TDTDataCallback onData,
                     uint8_t flag) override;
    void FreeDTReceiver(uint32_t handle) override;
    void DisableAVTrans(uint32_t handle, bool audio, bool video) override;

private:
    // The export, looked up at every call; null without the library or the export.
    void* Export(const char* name);

    TFileName m_file;
    std::mutex m_loadLock;
    std::atomic<void*> m_module{nullptr};
};

// The process-wide library: "Mirolt.dll" of the program folder.
IDTClient& DTClient();

// The wrappers over DTClient().
void CallAddTranser(uint32_t ip, uint16_t port);
int32_t CallGetRTT(uint32_t ip, uint16_t port);
uint32_t CallCreateDTSender(uint32_t userData);
void CallSenderConnect(uint32_t handle, uint32_t ip, uint16_t port, int32_t streamId, int32_t rttMs,
                       const void* extra, uint32_t extraLength, uint32_t key,
                       TDTConnectCallback onConnect, uint8_t flag);
void CallSendData(uint32_t handle, const void* data, uint32_t length);
void CallSenderDisconnect(uint32_t handle);
void CallFreeDTSender(uint32_t handle);
uint32_t CallCreateDTReceiver(uint32_t userData);
void CallRecvConnect(uint32_t handle, uint32_t ip, uint16_t port, int32_t streamId, int32_t rttMs,
                     uint32_t key, TDTRecvConnectCallback onConnect, TDTDataCallback onData,
                     uint8_t flag);
void CallFreeDTReceiver(uint32_t handle);
void CallDisableAVTrans(uint32_t handle, bool audio, bool video);

// The first IPv4 address of a host name (or of a dotted address) in network byte order; 0 when
// it cannot be resolved. Blocks while the system resolves.
uint32_t DTResolveHost(const std::string& host);
