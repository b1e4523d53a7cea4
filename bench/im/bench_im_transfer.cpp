// A 10 MB file from one messenger user to another.
//
// BackToBack: two block transfers wired to each other in the process, without threads: what the
// block, acknowledgement and reassembly work costs.
// OnLoopback/paced: two connections and the fake chat server on 127.0.0.1 as the program runs
// them (reliable layers, packet queues that hand over one message per 5 ms round, a sending
// thread per file): the rate a user sees.
// OnLoopback/drained: the same, with every queued message handled at once: what the transfer and
// the network path allow without the queue's pace.

#include "common/uBPTranser.h"
#include "common/uIMPackBuffer.h"
#include "common/uPackUdp.h"
#include "im/uClient.h"
#include "im/uClientFakes.h"
#include "im/uDataCenter.h"
#include "support/qt/uFakeTimerSource.h"
#include "support/uFakeIMServer.h"
#include "support/uManualExecutor.h"
#include "support/uTempFolder.h"
#include "uSmokeRun.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <memory>
#include <thread>

namespace {

size_t g_fileSize = 10 * 1024 * 1024; // 256 KB in the test script's smoke run

std::vector<uint8_t> FileBytes() {
    std::vector<uint8_t> bytes(g_fileSize);
    uint32_t x = 12345;
    for (uint8_t& b : bytes) {
        x = x * 1103515245 + 12345;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

void WriteFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void BM_TransferBackToBack(benchmark::State& state) {
    TTempFolder folder("bench-transfer");
    WriteFile(folder.Path() / "f", FileBytes());
    std::deque<std::vector<uint8_t>> toB;
    std::deque<std::vector<uint8_t>> toA;
    bool done = false;
    TBPTranser::TEvents ae;
    ae.sendBlock = [&](uint32_t, uint32_t, const uint8_t* d, size_t n) {
        toB.emplace_back(d, d + n);
    };
    TBPTranser::TEvents be;
    be.sendBlock = [&](uint32_t, uint32_t, const uint8_t* d, size_t n) {
        toA.emplace_back(d, d + n);
    };
    be.readDone = [&](uint32_t, TReadTaskState s, const TTransferStream&) {
        done = s == TReadTaskState::Done;
    };
    TBPTranser a(ae, nullptr, false);
    TBPTranser b(be, nullptr, false);
    b.SetTempFolder(folder.Path());
    for (auto _ : state) {
        done = false;
        a.SendFile(0, 2, folder.Path() / "f");
        while (!done) {
            a.RunSendPasses();
            for (; !toB.empty(); toB.pop_front()) {
                b.ReceiveData(toB.front().data(), toB.front().size());
            }
            for (; !toA.empty(); toA.pop_front()) {
                a.ReceiveData(toA.front().data(), toA.front().size());
            }
            a.OnTimer();
            b.OnTimer();
        }
        b.ClearReadTasks();
        a.ClearSendTasks();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_fileSize));
}

// Two users logged in to the fake server on loopback; A sends B a picture-flagged file, which
// B's connection takes without asking.
void BM_TransferOnLoopback(benchmark::State& state) {
    const bool paced = state.range(0) != 0;
    TMessengerHome home;
    TFakeIMServer server;
    home.SetChatServer("127.0.0.1", server.Port());
    TManualExecutor ui;
    TFakeTimerSource timers;
    struct TUser {
        explicit TUser(uint32_t peer)
            : window(TFormKind::NormalChat, peer) {}
        TRecordingForm window;
        std::unique_ptr<TClient> client;
    };
    const auto make = [&](uint32_t id, uint32_t peer) {
        TFakeIMServer::TAccount account;
        account.userId = id;
        account.friends = {peer};
        server.AddAccount(account);
        auto user = std::make_unique<TUser>(peer);
        TClient::TDeps deps;
        deps.uiExecutor = ui.Executor();
        deps.timers = &timers;
        deps.log = [](std::string_view) {};
        deps.runThreads = paced;
        user->client = std::make_unique<TClient>(std::move(deps));
        user->client->DataCenter().SetUserID(id);
        user->window.takeOffers = true;
        user->client->FormMng().AddForm(&user->window);
        user->client->SetAutoAcceptMax(64u << 20);
        return user;
    };
    auto a = make(1001, 1002);
    auto b = make(1002, 1001);
    auto last = std::chrono::steady_clock::now();
    const auto pump = [&] {
        ui.RunPending();
        if (!paced) {
            for (TUser* u : {a.get(), b.get()}) {
                while (u->client->Queue().DoCall()) {
                }
                u->client->Socket().ResendPending();
                u->client->Transfer().RunSendPasses();
            }
            ui.RunPending();
        }
        const auto now = std::chrono::steady_clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
        if (ms > 0) {
            timers.Advance(static_cast<uint64_t>(ms));
            last = now;
        }
        if (paced) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    for (TUser* u : {a.get(), b.get()}) {
        u->client->Login(false);
        while (!u->client->Online()) {
            pump();
        }
    }
    const auto file = home.Path() / "big.bin";
    WriteFile(file, FileBytes());
    uint32_t taskId = 100;
    for (auto _ : state) {
        b->window.savedFiles.clear();
        TSendFileTask task;
        if (!a->client->SendFile(&a->window, ++taskId, 1002, file, 1, task)) {
            state.SkipWithError("the file was not offered");
            break;
        }
        while (b->window.savedFiles.empty()) {
            pump();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_fileSize));
    b.reset();
    a.reset();
}

} // namespace

BENCHMARK(BM_TransferBackToBack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransferOnLoopback)
    ->ArgName("paced")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (SmokeRun(argc, argv)) {
        g_fileSize = 256 * 1024;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
