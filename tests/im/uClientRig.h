#pragma once

#include "common/uIMPackBuffer.h"
#include "common/uPackUdp.h"
#include "common/uUDP.h"
#include "im/uClient.h"
#include "im/uClientFakes.h"
#include "im/uDataCenter.h"
#include "support/qt/uFakeTimerSource.h"
#include "support/uFakeClock.h"
#include "support/uFakeIMServer.h"
#include "support/uFakeUdp.h"
#include "support/uManualExecutor.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The connection on fakes: an endpoint that records sends and takes injected datagrams, timers
// and a tick clock moved by hand, no threads; a recording main window is registered. The save
// wait moves the clock by 10 ms a round. The test thread is the user-interface thread.
class TClientRig {
public:
    static constexpr uint32_t kOwn = 1001;
    static constexpr uint16_t kServerPort = 8190;
    static constexpr const char* kDigest = "0123456789ABCDEF0123456789ABCDEF";

    TClientRig() {
        home.SetChatServer("127.0.0.1", kServerPort);
        server = IPv4FromText("127.0.0.1");
        TClient::TDeps deps;
        deps.uiExecutor = ui.Executor();
        deps.timers = &timers;
        deps.endpoint = &udp;
        deps.clock = &clock;
        deps.log = [this](std::string_view line) { log.emplace_back(line); };
        deps.runThreads = false;
        deps.waitRound = [this] {
            clock.Advance(10);
            ++waitRounds;
            if (onWaitRound) {
                onWaitRound();
            }
        };
        client = std::make_unique<TClient>(std::move(deps));
        client->DataCenter().SetUserID(kOwn);
        client->DataCenter().SetPasswordMD5(kDigest);
        client->FormMng().AddForm(&mainForm);
    }

    // A datagram from the chat server (or from another port), then what the queue delivers.
    void Inject(const std::vector<uint8_t>& message, uint16_t port = kServerPort) {
        udp.Inject(server, port, message);
        Deliver();
    }
    void Deliver() {
        ui.RunPending();
        while (client->Queue().DoCall()) {
        }
        ui.RunPending();
    }
    std::vector<TSentMessage> Sent() { return Unframe(udp.TakeSent()); }
    std::vector<TSentMessage> Sent(uint32_t id) {
        auto all = Sent();
        std::erase_if(all, [id](const TSentMessage& m) { return m.Id() != id; });
        return all;
    }

    // Online as kOwn; what the login sent is taken.
    void LoginOnline(bool hidden = false) {
        client->Login(hidden);
        Inject(TFakeIMServer::LoginAnswer(kOwn, 0x5E55, 77, 0, 0, 0));
        EXPECT_EQ(client->State(), kClientOnline);
        udp.TakeSent();
    }

    bool Logged(const std::string& line) const {
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    TMessengerHome home;
    uint32_t server = 0;
    TFakeUdp udp;
    TManualExecutor ui;
    TFakeTimerSource timers;
    TFakeClock clock;
    std::vector<std::string> log;
    int waitRounds = 0;
    std::function<void()> onWaitRound;
    TRecordingForm mainForm{TFormKind::Main};
    std::unique_ptr<TClient> client;
};
