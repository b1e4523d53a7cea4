// The library block and the twelve exports.
#include "mirolt/Mirolt.h"

#include "mirolt/uClientSender.h"
#include "mirolt/uDataReceiver.h"
#include "mirolt/uErrorReport.h"
#include "mirolt/uHandleTable.h"
#include "mirolt/uLibraryTimer.h"
#include "mirolt/uTranserTest.h"
#include "mirolt/uUdp_0319.h"

#include <atomic>
#include <stdexcept>

namespace mirolt {

namespace {

// Everything the loaded library keeps: the timer thread, the prober, the sessions the caller
// created. At unload the sessions the caller left are stopped and freed first, while the rest
// of the library still serves their last callbacks; then the prober and the timer go.
struct TLibrary {
    TLibraryTimer timer;
    // Declared after the timer, the prober is built after it and destroyed before it, as it holds
    // a pointer to it.
    TTranserTest prober{std::make_unique<TUDP>(), SystemTickClock(), &timer};
    // One counter serves senders and receivers, so a handle never names both kinds.
    THandleCounter handles;
    THandleTable<TClientSender> senders;
    THandleTable<TDataReceiver> receivers;

    // Each new session gets the same clock and the library's timer.
    TSessionEnv Env() {
        TSessionEnv env;
        env.clock = &SystemTickClock();
        env.timer = &timer;
        return env;
    }

    // Receivers are released before senders; each session Close hands back goes through
    // ReleaseSession.
    void StopSessions() {
        for (auto& receiver : receivers.Close()) {
            ReleaseSession(std::move(receiver));
        }
        for (auto& sender : senders.Close()) {
            ReleaseSession(std::move(sender));
        }
    }
};

std::atomic<TLibrary*> g_library{nullptr};

__attribute__((constructor)) void MiroltAttach() {
    try {
        // A failing allocation or constructor leaves the pointer null instead of letting the
        // exception escape the load.
        g_library = new TLibrary;
    } catch (...) {
        g_library = nullptr; // every export then fails with E_UNEXPECTED
    }
}

__attribute__((destructor)) void MiroltDetach() {
    TLibrary* library = g_library.load();
    if (library == nullptr) {
        return;
    }
    try {
        // Sessions stop while the library is still reachable, so their last callbacks can use it;
        // a failure is only reported and unloading goes on.
        library->StopSessions();
    } catch (...) {
        ReportError("sessions could not be stopped at unload");
    }
    // Cleared before the delete, so an export that starts afterwards throws in Library() and
    // returns E_UNEXPECTED.
    g_library = nullptr;
    delete library;
}

// Throws when the load-time construction failed, which Guarded turns into E_UNEXPECTED.
TLibrary& Library() {
    TLibrary* library = g_library.load();
    if (library == nullptr) {
        throw std::logic_error("the library did not start");
    }
    return *library;
}

// No exception crosses an export.
template <class F> int32_t Guarded(F&& operation) {
    try {
        operation();
        return 0;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// An unknown handle throws, so an export on it returns E_UNEXPECTED.
template <class T> std::shared_ptr<T> Find(THandleTable<T>& table, uint32_t handle) {
    auto session = table.Find(handle);
    if (!session) {
        throw std::invalid_argument("unknown handle");
    }
    return session;
}

// An unknown handle, or one freed already, has nothing left to free.
template <class T> void Free(THandleTable<T>& table, uint32_t handle) {
    {
        const auto session = table.Find(handle);
        if (!session) {
            return;
        }
        // A session cannot be freed from one of its own callbacks; this throws, so the export
        // returns E_UNEXPECTED.
        if (TSessionThreadMark::IsCurrent(session.get())) {
            throw std::logic_error("a session cannot be freed from its own thread");
        }
    }
    ReleaseSession(table.Take(handle));
}

} // namespace

} // namespace mirolt

using namespace mirolt;

extern "C" {

MIROLT_API int32_t AddTranser(uint32_t ip, uint32_t port) {
    // The port is cut to its low 16 bits: 70000 becomes 4464.
    return Guarded([&] { Library().prober.AddTranser(ip, static_cast<uint16_t>(port)); });
}

// A null result pointer throws, so the export returns E_UNEXPECTED and writes nothing.
MIROLT_API int32_t GetRTT(uint32_t ip, uint32_t port, int32_t* rtt) {
    return Guarded([&] {
        if (rtt == nullptr) {
            throw std::invalid_argument("no place for the result");
        }
        *rtt = Library().prober.GetRTT(ip, static_cast<uint16_t>(port));
    });
}

MIROLT_API int32_t CreateDTSender(uint32_t userData, uint32_t* handle) {
    return Guarded([&] {
        if (handle == nullptr) {
            throw std::invalid_argument("no place for the handle");
        }
        TLibrary& library = Library();
        // The handle is set on the session before it enters the table.
        const uint32_t h = library.handles.Next();
        auto sender =
            std::make_shared<TClientSender>(std::make_unique<TUDP>(), library.Env(), userData);
        sender->SetHandle(h);
        library.senders.Add(h, std::move(sender));
        *handle = h;
    });
}

MIROLT_API int32_t FreeDTSender(uint32_t handle) {
    // Handle 0 returns success without touching the library, even when it did not start.
    if (handle == 0) {
        return 0;
    }
    return Guarded([&] { Free(Library().senders, handle); });
}

MIROLT_API int32_t SenderConnect(uint32_t handle, uint32_t ip, uint32_t port, int32_t streamId,
                                 int32_t rttMs, const void* extra, uint32_t extraLength,
                                 uint32_t key, TDTConnectCallback onConnect, uint8_t flag) {
    if (handle == 0) {
        return 0;
    }
    return Guarded([&] {
        auto sender = Find(Library().senders, handle);
        // A null C callback becomes an empty callable instead of being wrapped.
        sender->SetConnectOptions(flag, onConnect != nullptr ? TOnSenderConnect(onConnect)
                                                             : TOnSenderConnect());
        sender->Connect(streamId, ip, static_cast<uint16_t>(port), rttMs, key,
                        static_cast<const uint8_t*>(extra), extraLength);
    });
}

MIROLT_API int32_t SenderDisconnect(uint32_t handle) {
    if (handle == 0) {
        return 0;
    }
    return Guarded([&] { Find(Library().senders, handle)->Disconnect(); });
}

MIROLT_API int32_t SendData(uint32_t handle, const void* block, uint32_t length) {
    if (handle == 0) {
        return 0;
    }
    return Guarded([&] {
        Find(Library().senders, handle)->SendBlock(static_cast<const uint8_t*>(block), length);
    });
}

MIROLT_API int32_t CreateDTReceiver(uint32_t userData, uint32_t* handle) {
    return Guarded([&] {
        if (handle == nullptr) {
            throw std::invalid_argument("no place for the handle");
        }
        TLibrary& library = Library();
        const uint32_t h = library.handles.Next();
        auto receiver =
            std::make_shared<TDataReceiver>(MakeReceiverEndpoint(), library.Env(), userData);
        receiver->SetHandle(h);
        library.receivers.Add(h, std::move(receiver));
        *handle = h;
    });
}

MIROLT_API int32_t FreeDTReceiver(uint32_t handle) {
    if (handle == 0) {
        return 0;
    }
    return Guarded([&] { Free(Library().receivers, handle); });
}

MIROLT_API int32_t RecvConnect(uint32_t handle, uint32_t ip, uint32_t port, int32_t streamId,
                               int32_t rttMs, uint32_t key, TDTRecvConnectCallback onConnect,
                               TDTDataCallback onData, uint8_t flag) {
    if (handle == 0) {
        return 0;
    }
    return Guarded([&] {
        auto receiver = Find(Library().receivers, handle);
        // Either callback may be null; each becomes an empty callable on its own.
        receiver->SetConnectOptions(
            flag, onConnect != nullptr ? TOnReceiverConnect(onConnect) : TOnReceiverConnect(),
            onData != nullptr ? TOnData(onData) : TOnData());
        receiver->Connect(streamId, ip, static_cast<uint16_t>(port), rttMs, key);
    });
}

MIROLT_API int32_t RecvDisconnect(uint32_t handle) {
    if (handle == 0) {
        return 0;
    }
    return Guarded([&] { Find(Library().receivers, handle)->Disconnect(); });
}

MIROLT_API int32_t DisableAVTrans(uint32_t handle, uint8_t audio, uint8_t video) {
    if (handle == 0) {
        return 0;
    }
    return Guarded([&] { Find(Library().receivers, handle)->DisableAVTrans(audio, video); });
}

} // extern "C"
