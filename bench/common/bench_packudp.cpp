// Reliable messages over loopback: TPackUdp beside ENet's reliable packets, same sizes, same run.
// Both sides' datagrams are counted (our endpoints' counters, ENet's host counters), and the end
// of the run prints messages/s, bytes/s and datagrams/s of TPackUdp as a ratio to ENet's (the
// median of the repetitions when --benchmark_repetitions is given).
#include "common/uPackUdp.h"
#include "common/uUDP.h"

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Messages in flight per round: a burst of 64 KB messages overflows a socket buffer, and neither
// protocol limits its window the same way, so large messages go one at a time.
int BatchFor(size_t size) {
    return size > 4096 ? 1 : 16;
}
const uint32_t kLoopback = IPv4FromText("127.0.0.1");

void SetRates(benchmark::State& state, size_t size, int batch, uint64_t datagrams) {
    state.SetItemsProcessed(state.iterations() * batch);
    state.SetBytesProcessed(state.iterations() * batch * static_cast<int64_t>(size));
    state.counters["datagrams_per_second"] =
        benchmark::Counter(static_cast<double>(datagrams), benchmark::Counter::kIsRate);
    state.counters["datagrams_per_message"] =
        static_cast<double>(datagrams) / static_cast<double>(state.iterations() * batch);
}

void RunPackUdp(benchmark::State& state, bool segmenting) {
    const size_t size = static_cast<size_t>(state.range(0));
    const int kBatch = BatchFor(size);
    TUDP rawA(InlineExecutor());
    TUDP rawB(InlineExecutor());
    TPackUdp a(rawA, nullptr);
    TPackUdp b(rawB, [](uint32_t ip, uint16_t) { return ip == kLoopback; });
    std::mutex lock;
    std::condition_variable cv;
    int64_t delivered = 0;
    int64_t expected = 0;
    b.OnRead = [&](TPackUdp&, uint32_t, uint16_t, const uint8_t*, size_t) {
        std::lock_guard guard(lock);
        // Wakes the sender once its round is complete, not once per message.
        if (++delivered == expected) {
            cv.notify_all();
        }
    };
    a.SetActive(true);
    b.SetActive(true);
    if (!segmenting) {
        rawA.SetSegmenting(false);
        rawB.SetSegmenting(false);
    }
    const std::vector<uint8_t> msg(size, 0x5A);
    const auto datagrams = [&] {
        return rawA.SentDatagrams() + rawA.ReceivedDatagrams() + rawB.SentDatagrams() +
               rawB.ReceivedDatagrams();
    };
    const uint64_t before = datagrams();
    for (auto _ : state) {
        {
            std::lock_guard guard(lock);
            expected += kBatch;
        }
        for (int i = 0; i < kBatch; ++i) {
            a.SendTo(kLoopback, b.LocalPort(), msg.data(), msg.size(), true, false);
        }
        std::unique_lock guard(lock);
        cv.wait(guard, [&] { return delivered >= expected; });
    }
    SetRates(state, size, kBatch, datagrams() - before);
}

void BM_PackUdpReliable(benchmark::State& state) {
    RunPackUdp(state, true);
}

// The same without the kernel's segmented sends: every datagram a system call's worth of work.
void BM_PackUdpUnsegmented(benchmark::State& state) {
    RunPackUdp(state, false);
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
    for (ENetHost* host : {client, server}) {
        host->totalSentPackets = 0;
        host->totalReceivedPackets = 0;
    }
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
    uint64_t datagrams = 0;
    for (ENetHost* host : {client, server}) {
        datagrams += host->totalSentPackets + host->totalReceivedPackets;
    }
    SetRates(state, size, kBatch, datagrams);
    enet_peer_reset(peer);
    enet_host_destroy(client);
    enet_host_destroy(server);
    enet_deinitialize();
}

// The console report, then a table of TPackUdp's rates as a multiple of ENet's at each size.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            const auto rate = [&run](const char* name) {
                const auto it = run.counters.find(name);
                return it == run.counters.end() ? 0.0 : it->second.value;
            };
            auto& rates = m_rates[std::stol(run.run_name.args)][run.run_name.function_name];
            rates.messages.push_back(rate("items_per_second"));
            rates.bytes.push_back(rate("bytes_per_second"));
            rates.datagrams.push_back(rate("datagrams_per_second"));
        }
    }

    void Finalize() override {
        Table("BM_PackUdpReliable", "TPackUdp");
        Table("BM_PackUdpUnsegmented", "TPackUdp without segmented sends");
        ConsoleReporter::Finalize();
    }

private:
    void Table(const std::string& ourName, const char* title) {
        std::printf("\n%s as a multiple of ENet (median of each side's runs)\n", title);
        std::printf("%-8s %12s %12s %9s %12s %12s %9s %14s %14s %9s\n", "size", "msg/s",
                    "ENet msg/s", "x ENet", "MB/s", "ENet MB/s", "x ENet", "datagrams/s",
                    "ENet dgram/s", "x ENet");
        for (const auto& [size, sides] : m_rates) {
            const auto ours = sides.find(ourName);
            const auto theirs = sides.find("BM_EnetReliable");
            if (ours == sides.end() || theirs == sides.end()) {
                continue;
            }
            const auto row = [](const std::vector<double>& a, const std::vector<double>& b,
                                double scale, const char* format) {
                const double x = Median(a) / scale;
                const double y = Median(b) / scale;
                std::printf(format, x, y, y > 0 ? x / y : 0.0);
            };
            std::printf("%-8s ", (std::to_string(size) + " B").c_str());
            row(ours->second.messages, theirs->second.messages, 1, "%12.0f %12.0f %8.2fx ");
            row(ours->second.bytes, theirs->second.bytes, 1e6, "%12.1f %12.1f %8.2fx ");
            row(ours->second.datagrams, theirs->second.datagrams, 1, "%14.0f %14.0f %8.2fx\n");
        }
    }

    struct TRates {
        std::vector<double> messages;
        std::vector<double> bytes;
        std::vector<double> datagrams;
    };
    static double Median(std::vector<double> v) {
        if (v.empty()) {
            return 0;
        }
        std::sort(v.begin(), v.end());
        const size_t mid = v.size() / 2;
        return v.size() % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
    }

    // size -> benchmark -> rates of its runs
    std::map<long, std::map<std::string, TRates>> m_rates;
};

} // namespace

BENCHMARK(BM_PackUdpReliable)->Arg(100)->Arg(1024)->Arg(65535)->UseRealTime();
BENCHMARK(BM_PackUdpUnsegmented)->Arg(100)->Arg(1024)->Arg(65535)->UseRealTime();
BENCHMARK(BM_EnetReliable)->Arg(100)->Arg(1024)->Arg(65535)->UseRealTime();
// A fixed amount of work (10000 small messages, 100 large ones) for instruction and system-call
// counts: valgrind --tool=callgrind or strace -c -f with --benchmark_filter=FixedWork.
BENCHMARK(BM_PackUdpReliable)
    ->Name("BM_PackUdpFixedWork")
    ->Arg(100)
    ->Arg(1024)
    ->Iterations(625)
    ->UseRealTime();
BENCHMARK(BM_PackUdpReliable)
    ->Name("BM_PackUdpFixedWork")
    ->Arg(65535)
    ->Iterations(100)
    ->UseRealTime();
BENCHMARK(BM_EnetReliable)
    ->Name("BM_EnetFixedWork")
    ->Arg(100)
    ->Arg(1024)
    ->Iterations(625)
    ->UseRealTime();
BENCHMARK(BM_EnetReliable)->Name("BM_EnetFixedWork")->Arg(65535)->Iterations(100)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
