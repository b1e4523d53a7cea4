// The messenger connection's dispatcher on random packets, in each session state.
//
// Input: one state byte (0 offline, 1 logging in, 2 online as user 1001), then packets, each a
// u16 length (little-endian) and that many bytes. At most 64 packets are dispatched. The
// connection runs on fakes: no socket, no threads, timers and clock moved by hand.

#include "im/uClient.h"
#include "im/uDataCenter.h"
#include "support/qt/uFakeTimerSource.h"
#include "support/uFakeClock.h"
#include "support/uFakeUdp.h"
#include "support/uManualExecutor.h"
#include "uFuzzCheck.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr uint32_t kOwn = 1001;
constexpr size_t kMaxPackets = 64;

std::filesystem::path g_home;

// An exactly sized heap copy, so that a read past the end is an overflow ASan sees.
std::unique_ptr<uint8_t[]> Copy(const uint8_t* data, size_t size) {
    auto buf = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
    if (size > 0) {
        std::memcpy(buf.get(), data, size);
    }
    return buf;
}

std::vector<uint8_t> AcceptedLogin() {
    std::vector<uint8_t> p(27, 0);
    p[0] = 101;
    p[4] = kOwn & 0xFF;
    p[5] = kOwn >> 8;
    p[8] = 1; // session
    return p;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz-im-client-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) {
        g_home = tmpl;
    }
    // No settings file: the chat server is 0.0.0.0:8190 and nothing is resolved.
    setenv("ZEPHANE_HOME", g_home.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t state = data[0] % 3;
    ++data;
    --size;
    {
        TFakeUdp udp;
        TManualExecutor ui;
        TFakeTimerSource timers;
        TFakeClock clock;
        TClient::TDeps deps;
        deps.uiExecutor = ui.Executor();
        deps.timers = &timers;
        deps.endpoint = &udp;
        deps.clock = &clock;
        deps.now = [] { return 45000.0; };
        deps.log = [](std::string_view) {};
        deps.waitRound = [&clock] { clock.Advance(100); };
        deps.runThreads = false;
        TClient client(std::move(deps));
        client.DataCenter().SetUserID(kOwn);
        client.DataCenter().SetPasswordMD5("0123456789ABCDEF0123456789ABCDEF");
        if (state >= 1) {
            client.Login(state == 1);
        }
        if (state == 2) {
            const auto login = AcceptedLogin();
            client.DispatchPacket(login.data(), login.size());
            FuzzCheck(client.State() == kClientOnline);
        }
        size_t packets = 0;
        while (size >= 2 && packets < kMaxPackets) {
            const size_t len = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
            const auto packet = Copy(data + 2, len);
            client.DispatchPacket(packet.get(), len);
            ui.RunPending();
            data += 2 + len;
            size -= 2 + len;
            ++packets;
        }
        // Whatever arrived, the state is one of the session's.
        const uint8_t s = client.State();
        FuzzCheck(s == kClientOffline || s == kClientLoggingIn || s == kClientRefused ||
                  s == kClientOnline || s == kClientCancelled);
        timers.Advance(kHandshakeMs);
        client.Logout();
    }
    std::error_code ec;
    std::filesystem::remove_all(g_home / "IM", ec);
    return 0;
}
