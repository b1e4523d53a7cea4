// The room window's user list under a full room: users arriving in lists of 100 as the server
// sends them, each row placed by rank, then the whole list painted. The argument is the number of
// users.
#include "common/uPackBuffer.h"
#include "room/uFormBigRoom.h"
#include "room/uRoomUserList.h"
#include "support/qt/uRoomWindowFakes.h"
#include "support/uFakeRoomServer.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kServerIp = 0x0500000A;
constexpr uint16_t kServerPort = 6000;
constexpr uint32_t kOwnId = 5000;
constexpr size_t kPerMessage = 100;

// A room window on fakes, logged in as kOwnId.
struct TRoomBench {
    TRoomBench() {
        window = std::make_unique<TFormBigRoom>(parts.Env());
        list = window->findChild<TRoomUserList*>("lvUsers");
        list->resize(250, 400);
    }

    void Enter() {
        TRoomParam p;
        p.UserID = kOwnId;
        p.ServerIP = kServerIp;
        p.ServerPort = kServerPort;
        window->SetRoomParam(p);
        window->EnterRoom(false);
        TFakeRoomServer::TAccount own;
        own.userId = kOwnId;
        Deliver(TFakeRoomServer::LoginAnswer(kOwnId, 1, 0, 2, TFakeRoomServer::TRoom(), own,
                                             TFakeRoomServer::Slots(), TFakeRoomServer::Live()));
    }

    void Deliver(const std::vector<uint8_t>& message) {
        parts.udp.Inject(kServerIp, kServerPort, message);
        while (window->Connection()->Queue().DoCall()) {
        }
    }

    TFakeRoomWindowParts parts;
    std::unique_ptr<TFormBigRoom> window;
    TRoomUserList* list = nullptr;
};

std::vector<std::vector<uint8_t>> Arrivals(size_t users) {
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> messages;
    std::vector<TFakeRoomServer::TAccount> batch;
    for (size_t i = 0; i < users; ++i) {
        TFakeRoomServer::TAccount a;
        a.userId = 10000 + static_cast<uint32_t>(i);
        a.group = static_cast<uint8_t>(random() % 22);
        a.rank = static_cast<int32_t>(random() % 50);
        a.nick = "用户" + std::to_string(i);
        a.face = static_cast<int32_t>(random() % 30);
        a.sealId = i % 7 == 0 ? 101 : 0;
        batch.push_back(a);
        if (batch.size() == kPerMessage) {
            messages.push_back(TFakeRoomServer::UsersIn(batch));
            batch.clear();
        }
    }
    if (!batch.empty()) {
        messages.push_back(TFakeRoomServer::UsersIn(batch));
    }
    return messages;
}

void BM_UsersArriveListedPainted(benchmark::State& state) {
    const auto users = static_cast<size_t>(state.range(0));
    const auto messages = Arrivals(users);
    TRoomBench bench;
    QImage canvas(250, static_cast<int>(users) * kUserRowHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        bench.Enter();
        for (const auto& m : messages) {
            bench.Deliver(m);
        }
        // Every row painted, as a list tall enough to show them all.
        bench.list->resize(250, canvas.height());
        QPainter painter(&canvas);
        bench.list->render(&painter);
        painter.end();
        benchmark::DoNotOptimize(canvas.bits());
        if (bench.list->count() != static_cast<int>(users)) {
            state.SkipWithError("not every user was listed");
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UsersArriveListedPainted)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
