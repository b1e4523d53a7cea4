// The friend list of a user with many friends; the argument is the number of friends.
// - BM_FriendListBuild: groups and rows made from the data store, every row filled and sorted,
//   and the events that follow run.
// - BM_FriendStateChange: one friend goes offline or comes online again: his row's look and place.
// - BM_FriendGroupMove: one friend's row moves to another group and back.

#include "common/uExecutor.h"
#include "im/uClient.h"
#include "im/uDataCenter.h"
#include "im/uFriendList.h"
#include "im/uZuuItemList.h"
#include "support/qt/uFakeTimerSource.h"
#include "support/uFakeUdp.h"

#include <QApplication>
#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <random>

namespace {

constexpr uint32_t kFirstFriend = 100000;

// `friends` users in the friends group and three custom groups, with names, faces,
// signatures and mixed online states; fixed seed.
void FillDataStore(TDataCenter& data, int friends) {
    data.ApplySettingText("UG=0|我的好友|20|同学|21|同事|22|家人|1|陌生人|2|黑名单|\r\n");
    std::mt19937 random(17);
    const int groups[] = {kGroupFriends, 20, 21, 22};
    for (int i = 0; i < friends; ++i) {
        const auto id = kFirstFriend + static_cast<uint32_t>(i);
        TUserRecord* record = data.GetUser(id);
        record->detail.SetText("NickName=用户" + std::to_string(random() % 100000) +
                               "\r\nFaceIndex=" + std::to_string(random() % 80) +
                               "\r\nIdiograph=今天天气不错\r\n");
        record->state[0] = static_cast<uint8_t>(random() % 4);
        data.MoveUserToGroup(id, groups[random() % 4]);
    }
}

// A messenger client on fakes and its friend list control in a window-sized host.
struct TFriendBench {
    explicit TFriendBench(int friends) {
        TClient::TDeps deps;
        deps.uiExecutor = InlineExecutor();
        deps.timers = &timers;
        deps.endpoint = &udp;
        deps.log = [](std::string_view) {};
        deps.runThreads = false;
        client = std::make_unique<TClient>(std::move(deps));
        client->DataCenter().SetUserID(1);
        FillDataStore(client->DataCenter(), friends);
        TZuuDeps zuu;
        zuu.timers = &timers;
        control = new TItemListGroup(&host, zuu);
        control->resize(220, 10);
        control->EndUpdate(true);
        list = std::make_unique<TFriendList>(*client, *control, TFriendList::TDeps());
    }

    TFakeUdp udp;
    TFakeTimerSource timers;
    std::unique_ptr<TClient> client;
    QWidget host;
    TItemListGroup* control = nullptr;
    std::unique_ptr<TFriendList> list;
};

void BM_FriendListBuild(benchmark::State& state) {
    TFriendBench bench(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        bench.list->RebuildFriendList();
        // What the event loop does next with the new rows (polishing them).
        QCoreApplication::sendPostedEvents();
        state.PauseTiming();
        bench.control->Clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FriendStateChange(benchmark::State& state) {
    const auto friends = static_cast<uint32_t>(state.range(0));
    TFriendBench bench(static_cast<int>(friends));
    bench.list->RebuildFriendList();
    QCoreApplication::sendPostedEvents();
    // A friend from the middle of the list, going offline and coming back.
    const uint32_t id = kFirstFriend + friends / 2;
    TUserRecord* record = bench.client->DataCenter().FindUser(id);
    uint8_t states[] = {3, 0};
    size_t next = 0;
    for (auto _ : state) {
        record->state[0] = states[next];
        next ^= 1;
        bench.list->OnUserChanged(id, kUserChangedState);
    }
}

void BM_FriendGroupMove(benchmark::State& state) {
    const auto friends = static_cast<uint32_t>(state.range(0));
    TFriendBench bench(static_cast<int>(friends));
    bench.list->RebuildFriendList();
    QCoreApplication::sendPostedEvents();
    const uint32_t id = kFirstFriend + friends / 2;
    const int home = bench.control->FindGroupOfItem(id)->id;
    const int other = home == 22 ? 21 : 22;
    int next = other;
    for (auto _ : state) {
        bench.control->MoveItem(id, next);
        bench.control->Relayout();
        next = next == other ? home : other;
    }
}

} // namespace

BENCHMARK(BM_FriendListBuild)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FriendStateChange)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FriendGroupMove)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A temporary program folder: no settings are read.
    setenv("ZEPHANE_HOME", "/nonexistent-zephane-bench-home", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
