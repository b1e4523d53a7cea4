// The room window's user list in a full room. The first argument is the number of users, the
// second how many users each arrival message carries (1: one by one, 100: the lists a server
// sends on entry).
// - BM_RoomArrivals: every message through the window's dispatcher, each user listed at the
//   place his rank gives him.
// - BM_RoomParseArrivals: only parsing the same messages, the yardstick of the listing.
// - BM_RoomRepaint: the list of a full room painted at a window's size.
// - BM_RoomOneArrival: one more user arrives in the full room, and leaves again.
#include "common/uPackBuffer.h"
#include "room/uFormBigRoom.h"
#include "room/uRoomProtocol.h"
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
constexpr uint32_t kFirstId = 10000;
// The user list of a room window on a 1280 x 800 screen.
constexpr int kViewWidth = 250;
constexpr int kViewHeight = 480;

// A room window on fakes, logged in as kOwnId.
struct TRoomBench {
    TRoomBench() {
        window = std::make_unique<TFormBigRoom>(parts.Env());
        list = window->findChild<TRoomUserList*>("lvUsers");
        list->resize(kViewWidth, kViewHeight);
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

TFakeRoomServer::TAccount Account(uint32_t id, std::mt19937& random) {
    TFakeRoomServer::TAccount a;
    a.userId = id;
    a.group = static_cast<uint8_t>(3 + random() % 19); // neither group 1 nor 2: announced
    a.rank = static_cast<int32_t>(random() % 50);
    a.nick = "用户" + std::to_string(id);
    a.face = static_cast<int32_t>(random() % 30);
    a.sealId = id % 7 == 0 ? 101 : 0;
    return a;
}

// `users` arrivals, `perMessage` to a message; fixed seed.
std::vector<std::vector<uint8_t>> Arrivals(size_t users, size_t perMessage) {
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> messages;
    std::vector<TFakeRoomServer::TAccount> batch;
    for (size_t i = 0; i < users; ++i) {
        batch.push_back(Account(kFirstId + static_cast<uint32_t>(i), random));
        if (batch.size() == perMessage) {
            messages.push_back(TFakeRoomServer::UsersIn(batch));
            batch.clear();
        }
    }
    if (!batch.empty()) {
        messages.push_back(TFakeRoomServer::UsersIn(batch));
    }
    return messages;
}

void BM_RoomArrivals(benchmark::State& state) {
    const auto users = static_cast<size_t>(state.range(0));
    const auto messages = Arrivals(users, static_cast<size_t>(state.range(1)));
    int listed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bench = std::make_unique<TRoomBench>();
        state.ResumeTiming();
        for (const auto& m : messages) {
            bench->Deliver(m);
        }
        state.PauseTiming();
        listed = bench->list->count();
        bench.reset();
        state.ResumeTiming();
    }
    if (listed != static_cast<int>(users)) {
        state.SkipWithError("not every user was listed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RoomParseArrivals(benchmark::State& state) {
    const auto users = static_cast<size_t>(state.range(0));
    const auto messages = Arrivals(users, static_cast<size_t>(state.range(1)));
    for (auto _ : state) {
        size_t parsed = 0;
        for (const auto& m : messages) {
            const std::optional<TRoomUsersIn> in = ParseRoomUsersIn(m);
            parsed += in ? in->users.size() : 0;
        }
        if (parsed != users) {
            state.SkipWithError("not every message parsed");
        }
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RoomRepaint(benchmark::State& state) {
    const auto users = static_cast<size_t>(state.range(0));
    TRoomBench bench;
    for (const auto& m : Arrivals(users, 100)) {
        bench.Deliver(m);
    }
    QImage canvas(kViewWidth, kViewHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&canvas);
        bench.list->render(&painter);
        painter.end();
        benchmark::DoNotOptimize(canvas.bits());
    }
}

void BM_RoomOneArrival(benchmark::State& state) {
    const auto users = static_cast<size_t>(state.range(0));
    TRoomBench bench;
    for (const auto& m : Arrivals(users, 100)) {
        bench.Deliver(m);
    }
    std::mt19937 random(11);
    const uint32_t id = kFirstId + static_cast<uint32_t>(users);
    const std::vector<uint8_t> in = TFakeRoomServer::UsersIn({Account(id, random)});
    const std::vector<uint8_t> out = TFakeRoomServer::UserOut(id);
    for (auto _ : state) {
        bench.Deliver(in);
        bench.Deliver(out);
    }
    if (bench.list->count() != static_cast<int>(users)) {
        state.SkipWithError("the list did not come back to its size");
    }
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (const int64_t users : {100, 1000, 10000}) {
        b->Args({users, 1});
    }
    for (const int64_t users : {100, 1000, 10000}) {
        b->Args({users, 100});
    }
}

BENCHMARK(BM_RoomArrivals)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoomParseArrivals)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoomRepaint)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoomOneArrival)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
