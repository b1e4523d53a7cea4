// Rebuilding the friend list: groups and rows made from the data store, every row filled and
// each group sorted, for a user with many friends.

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

#include <random>

namespace {

// `friends` users in the friends group and three custom groups, with names, faces,
// signatures and mixed online states; fixed seed.
void FillDataStore(TDataCenter& data, int friends) {
    data.ApplySettingText("UG=0|我的好友|20|同学|21|同事|22|家人|1|陌生人|2|黑名单|\r\n");
    std::mt19937 random(17);
    const int groups[] = {kGroupFriends, 20, 21, 22};
    for (int i = 0; i < friends; ++i) {
        const auto id = static_cast<uint32_t>(100000 + i);
        TUserRecord* record = data.GetUser(id);
        record->detail.SetText("NickName=用户" + std::to_string(random() % 100000) +
                               "\r\nFaceIndex=" + std::to_string(random() % 80) +
                               "\r\nIdiograph=今天天气不错\r\n");
        record->state[0] = static_cast<uint8_t>(random() % 4);
        data.MoveUserToGroup(id, groups[random() % 4]);
    }
}

void BM_RebuildFriendList(benchmark::State& state) {
    TFakeUdp udp;
    TFakeTimerSource timers;
    TClient::TDeps deps;
    deps.uiExecutor = InlineExecutor();
    deps.timers = &timers;
    deps.endpoint = &udp;
    deps.log = [](std::string_view) {};
    deps.runThreads = false;
    TClient client(std::move(deps));
    client.DataCenter().SetUserID(1);
    FillDataStore(client.DataCenter(), static_cast<int>(state.range(0)));

    QWidget host;
    TZuuDeps zuu;
    zuu.timers = &timers;
    auto* control = new TItemListGroup(&host, zuu);
    control->resize(220, 10);
    control->EndUpdate(true);
    TFriendList list(client, *control, {});
    for (auto _ : state) {
        list.RebuildFriendList();
        state.PauseTiming();
        control->Clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_RebuildFriendList)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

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
