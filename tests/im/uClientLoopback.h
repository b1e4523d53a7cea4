#pragma once

#include "im/uClient.h"
#include "im/uClientFakes.h"
#include "im/uDataCenter.h"
#include "support/qt/uFakeTimerSource.h"
#include "support/uFakeIMServer.h"
#include "support/uManualExecutor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <thread>

// Messenger connections on their real UDP endpoints, message layers, packet queues and threads,
// against the fake chat server on 127.0.0.1. The test thread stands in for the user-interface
// thread; the handshake timer and the login wait run on timers moved by hand.
class TIMLoopback {
public:
    struct TPeer {
        uint32_t userId = 0;
        TRecordingForm main{TFormKind::Main};
        std::vector<std::string> log;
        std::unique_ptr<TClient> client;

        TDataCenter& Data() { return client->DataCenter(); }
        bool Logged(const std::string& line) const {
            return std::find(log.begin(), log.end(), line) != log.end();
        }
    };

    TIMLoopback() {
        EXPECT_NE(server.Port(), 0);
        home.SetChatServer("127.0.0.1", server.Port());
    }
    ~TIMLoopback() {
        peers.clear(); // before the executor and the timers they use
    }

    static TFakeIMServer::TAccount Account(uint32_t id, const std::string& nick,
                                           const std::string& setting = "",
                                           std::vector<uint32_t> friends = {}) {
        TFakeIMServer::TAccount a;
        a.userId = id;
        a.digest = kDigest;
        a.detail = "NickName=" + nick + "\r\nFaceIndex=" + std::to_string(id % 10) +
                   "\r\nValidateType=1\r\n";
        a.setting = setting;
        a.friends = std::move(friends);
        return a;
    }

    // A connection for the user with the digest given (the right one by default), not yet
    // logged in.
    TPeer& Make(uint32_t userId, const std::string& digest = kDigest) {
        TPeer& peer = peers.emplace_back();
        peer.userId = userId;
        TClient::TDeps deps;
        deps.uiExecutor = ui.Executor();
        deps.timers = &timers;
        TPeer* self = &peer;
        deps.log = [self](std::string_view line) { self->log.emplace_back(line); };
        peer.client = std::make_unique<TClient>(std::move(deps));
        peer.Data().SetUserID(userId);
        peer.Data().SetPasswordMD5(digest);
        peer.client->FormMng().AddForm(&peer.main);
        return peer;
    }

    // Logs in and waits for the login wait's end; the state it ended with.
    uint8_t Login(TPeer& peer) {
        int state = -1;
        peer.client->Login(false);
        peer.client->WaitLogin([&state](uint8_t s) { state = s; });
        EXPECT_TRUE(PumpUntil([&] { return state != -1; }));
        return static_cast<uint8_t>(state);
    }

    // Online with the setting and friend list applied.
    TPeer& Online(uint32_t userId) {
        TPeer& peer = Make(userId);
        EXPECT_EQ(Login(peer), kClientOnline);
        EXPECT_TRUE(PumpUntil([&] { return peer.Logged("Friend List Notify:"); }));
        return peer;
    }

    // Runs what the listener and the delivery threads hand over until `done`; bounded so a
    // broken build fails instead of hanging.
    template <class F>
    bool PumpUntil(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            ui.RunPending();
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    static constexpr const char* kDigest = "00112233445566778899AABBCCDDEEFF";

    TMessengerHome home;
    TFakeIMServer server;
    TManualExecutor ui;
    TFakeTimerSource timers;
    std::deque<TPeer> peers;
};
