// Reliable messages over loopback: TPackUdp beside ENet's reliable packets, same sizes, same run.
#include "common/uPackUdp.h"
#include "common/uUDP.h"

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// Messages in flight per round: a burst of 64 KB messages overflows a socket buffer, and neither
// protocol limits its window the same way, so large messages go one at a time.
int BatchFor(size_t size) {
    return size > 4096 ? 1 : 16;
}
const uint32_t kLoopback = IPv4FromText("127.0.0.1");

void BM_PackUdpReliable(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const int kBatch = BatchFor(size);
    TUDP rawA(InlineExecutor());
    TUDP rawB(InlineExecutor());
    TPackUdp a(rawA, nullptr);
    TPackUdp b(rawB, [](uint32_t ip, uint16_t) { return ip == kLoopback; });
    std::mutex lock;
    std::condition_variable cv;
    int64_t delivered = 0;
    b.OnRead = [&](TPackUdp&, uint32_t, uint16_t, const uint8_t*, size_t) {
        std::lock_guard guard(lock);
        ++delivered;
        cv.notify_all();
    };
    a.SetActive(true);
    b.SetActive(true);
    const std::vector<uint8_t> msg(size, 0x5A);
    int64_t expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            a.SendTo(kLoopback, b.LocalPort(), msg.data(), msg.size(), true, false);
        }
        expected += kBatch;
        std::unique_lock guard(lock);
        cv.wait(guard, [&] { return delivered >= expected; });
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(size));
}

void BM_EnetReliable(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const int kBatch = BatchFor(size);
    enet_initialize();
    ENetAddress any{};
    any.host = ENET_HOST_ANY;
    any.port = ENET_PORT_ANY;
    ENetHost* server = enet_host_create(&any, 1, 1, 0, 0);
    ENetHost* client = enet_host_create(nullptr, 1, 1, 0, 0);
    ENetAddress serverAddr{};
    enet_socket_get_address(server->socket, &serverAddr);
    enet_address_set_host(&serverAddr, "127.0.0.1");
    ENetPeer* peer = enet_host_connect(client, &serverAddr, 1, 0);
    ENetEvent event;
    bool connected = false;
    while (!connected) {
        if (enet_host_service(client, &event, 1) > 0 && event.type == ENET_EVENT_TYPE_CONNECT) {
            connected = true;
        }
        enet_host_service(server, &event, 1);
    }
    const std::vector<uint8_t> msg(size, 0x5A);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            ENetPacket* packet =
                enet_packet_create(msg.data(), msg.size(), ENET_PACKET_FLAG_RELIABLE);
            enet_peer_send(peer, 0, packet);
        }
        int received = 0;
        while (received < kBatch) {
            enet_host_service(client, &event, 0);
            while (enet_host_service(server, &event, 0) > 0) {
                if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    ++received;
                    enet_packet_destroy(event.packet);
                }
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(size));
    enet_peer_reset(peer);
    enet_host_destroy(client);
    enet_host_destroy(server);
    enet_deinitialize();
}

} // namespace

BENCHMARK(BM_PackUdpReliable)->Arg(100)->Arg(1024)->Arg(65535)->UseRealTime();
BENCHMARK(BM_EnetReliable)->Arg(100)->Arg(1024)->Arg(65535)->UseRealTime();
BENCHMARK_MAIN();
