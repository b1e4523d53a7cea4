/*
 * Binds the transport library at run time. TDTLibrary opens the file named by its path callback
 * with dlopen on the first Export, looks each export up with dlsym on every call, and calls it
 * through a matching function-pointer type. A negative status becomes EDTError. A missing library
 * or export makes Call return false, so a wrapper does nothing and returns its default: handle 0
 * or an RTT of 200. DTClient holds one process-wide TDTLibrary and the Call* functions forward to
 * it. DTResolveHost turns a host name into its first IPv4 address.
 */
#include "av/uDTClientInf.h"

#include "common/uProgramFolder.h"

#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace {

// The exports' types, as Mirolt.h declares them.
using TAddTranserFn = int32_t (*)(uint32_t, uint32_t);
using TGetRTTFn = int32_t (*)(uint32_t, uint32_t, int32_t*);
using TCreateFn = int32_t (*)(uint32_t, uint32_t*);
using THandleFn = int32_t (*)(uint32_t);
using TSenderConnectFn = int32_t (*)(uint32_t, uint32_t, uint32_t, int32_t, int32_t, const void*,
                                     uint32_t, uint32_t, TDTConnectCallback, uint8_t);
using TSendDataFn = int32_t (*)(uint32_t, const void*, uint32_t);
using TRecvConnectFn = int32_t (*)(uint32_t, uint32_t, uint32_t, int32_t, int32_t, uint32_t,
                                   TDTRecvConnectCallback, TDTDataCallback, uint8_t);
using TDisableAVTransFn = int32_t (*)(uint32_t, uint8_t, uint8_t);

// Only negative results fail; zero and positive values are success.
void Check(const char* name, int32_t status) {
    if (status < 0) {
        throw EDTError(name, status);
    }
}

// Calls the export `name` of type F when it exists; false when it does not.
template <class F, class... A> bool Call(void* symbol, const char* name, A... args) {
    // The result says whether the export was found; a failure status still throws from Check after
    // the lookup.
    if (symbol == nullptr) {
        return false;
    }
    // F must match the export's real signature, since the symbol is called through it unchecked.
    Check(name, reinterpret_cast<F>(symbol)(args...));
    return true;
}

} // namespace

// The status is printed unsigned, so −1 shows as 4294967295; Status() keeps the signed value.
EDTError::EDTError(const char* exportName, int32_t status)
    : std::runtime_error(std::string(exportName) + " failed with status " +
                         std::to_string(static_cast<uint32_t>(status)))
    , m_status(status) {
}

TDTLibrary::TDTLibrary(TFileName file)
    : m_file(std::move(file)) {
}

void* TDTLibrary::Export(const char* name) {
    // Fast path: once loaded, the atomic read avoids the lock, which matters for SendData on
    // capture threads.
    void* module = m_module.load();
    if (module == nullptr) {
        std::lock_guard guard(m_loadLock);
        // Read again under the lock so two threads that both saw null do not both call dlopen.
        module = m_module.load();
        if (module == nullptr) {
            const std::filesystem::path file = m_file();
            // An empty path skips loading. RTLD_NOW resolves all symbols at load, so a broken
            // library fails here rather than mid-call. A null result is stored, so the next call
            // tries again.
            module = file.empty() ? nullptr : ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
            m_module.store(module);
        }
    }
    // No lookup is cached; each call pays a dlsym.
    return module == nullptr ? nullptr : ::dlsym(module, name);
}

void TDTLibrary::AddTranser(uint32_t ip, uint16_t port) {
    Call<TAddTranserFn>(Export("AddTranser"), "AddTranser", ip, uint32_t{port});
}

int32_t TDTLibrary::GetRTT(uint32_t ip, uint16_t port) {
    // Preset so that an export returning success without writing rtt still yields 200.
    int32_t rtt = kUnknownRttMs;
    if (!Call<TGetRTTFn>(Export("GetRTT"), "GetRTT", ip, uint32_t{port}, &rtt)) {
        return kUnknownRttMs;
    }
    return rtt;
}

uint32_t TDTLibrary::CreateDTSender(uint32_t userData) {
    // Stays 0 when the export is missing.
    uint32_t handle = 0;
    Call<TCreateFn>(Export("CreateDTSender"), "CreateDTSender", userData, &handle);
    return handle;
}

void TDTLibrary::SenderConnect(uint32_t handle, uint32_t ip, uint16_t port, int32_t streamId,
                               int32_t rttMs, const void* extra, uint32_t extraLength, uint32_t key,
                               TDTConnectCallback onConnect, uint8_t flag) {
    Call<TSenderConnectFn>(Export("SenderConnect"), "SenderConnect", handle, ip, uint32_t{port},
                           streamId, rttMs, extra, extraLength, key, onConnect, flag);
}

void TDTLibrary::SendData(uint32_t handle, const void* data, uint32_t length) {
    Call<TSendDataFn>(Export("SendData"), "SendData", handle, data, length);
}

void TDTLibrary::SenderDisconnect(uint32_t handle) {
    Call<THandleFn>(Export("SenderDisconnect"), "SenderDisconnect", handle);
}

void TDTLibrary::FreeDTSender(uint32_t handle) {
    Call<THandleFn>(Export("FreeDTSender"), "FreeDTSender", handle);
}

uint32_t TDTLibrary::CreateDTReceiver(uint32_t userData) {
    uint32_t handle = 0;
    Call<TCreateFn>(Export("CreateDTReceiver"), "CreateDTReceiver", userData, &handle);
    return handle;
}

void TDTLibrary::RecvConnect(uint32_t handle, uint32_t ip, uint16_t port, int32_t streamId,
                             int32_t rttMs, uint32_t key, TDTRecvConnectCallback onConnect,
                             TDTDataCallback onData, uint8_t flag) {
    Call<TRecvConnectFn>(Export("RecvConnect"), "RecvConnect", handle, ip, uint32_t{port}, streamId,
                         rttMs, key, onConnect, onData, flag);
}

void TDTLibrary::FreeDTReceiver(uint32_t handle) {
    Call<THandleFn>(Export("FreeDTReceiver"), "FreeDTReceiver", handle);
}

void TDTLibrary::DisableAVTrans(uint32_t handle, bool audio, bool video) {
    // The flags go to the export as bytes 1 or 0.
    Call<TDisableAVTransFn>(Export("DisableAVTrans"), "DisableAVTrans", handle,
                            static_cast<uint8_t>(audio ? 1 : 0),
                            static_cast<uint8_t>(video ? 1 : 0));
}

IDTClient& DTClient() {
    // A function-local static is built once, thread-safely, on the first call and lives until
    // exit. The lambda only runs at the first Export, so the path is resolved lazily.
    static TDTLibrary library([] { return LibraryPath("Mirolt.dll"); });
    return library;
}

void CallAddTranser(uint32_t ip, uint16_t port) {
    DTClient().AddTranser(ip, port);
}

int32_t CallGetRTT(uint32_t ip, uint16_t port) {
    return DTClient().GetRTT(ip, port);
}

uint32_t CallCreateDTSender(uint32_t userData) {
    return DTClient().CreateDTSender(userData);
}

void CallSenderConnect(uint32_t handle, uint32_t ip, uint16_t port, int32_t streamId, int32_t rttMs,
                       const void* extra, uint32_t extraLength, uint32_t key,
                       TDTConnectCallback onConnect, uint8_t flag) {
    DTClient().SenderConnect(handle, ip, port, streamId, rttMs, extra, extraLength, key, onConnect,
                             flag);
}

void CallSendData(uint32_t handle, const void* data, uint32_t length) {
    DTClient().SendData(handle, data, length);
}

void CallSenderDisconnect(uint32_t handle) {
    DTClient().SenderDisconnect(handle);
}

void CallFreeDTSender(uint32_t handle) {
    DTClient().FreeDTSender(handle);
}

uint32_t CallCreateDTReceiver(uint32_t userData) {
    return DTClient().CreateDTReceiver(userData);
}

void CallRecvConnect(uint32_t handle, uint32_t ip, uint16_t port, int32_t streamId, int32_t rttMs,
                     uint32_t key, TDTRecvConnectCallback onConnect, TDTDataCallback onData,
                     uint8_t flag) {
    DTClient().RecvConnect(handle, ip, port, streamId, rttMs, key, onConnect, onData, flag);
}

void CallFreeDTReceiver(uint32_t handle) {
    DTClient().FreeDTReceiver(handle);
}

void CallDisableAVTrans(uint32_t handle, bool audio, bool video) {
    DTClient().DisableAVTrans(handle, audio, video);
}

uint32_t DTResolveHost(const std::string& host) {
    // An empty name gives 0 without asking the resolver.
    if (host.empty()) {
        return 0;
    }
    addrinfo hints{};
    // Only IPv4 results are asked for. The datagram socket type keeps the resolver from listing
    // each address once per socket type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return 0;
    }
    uint32_t ip = 0;
    // Takes the first IPv4 entry; the family check also guards the cast to sockaddr_in.
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr != nullptr) {
            // s_addr is already in network byte order and is returned unchanged.
            ip = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    ::freeaddrinfo(found);
    return ip;
}
