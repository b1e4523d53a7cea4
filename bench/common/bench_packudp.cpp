// Reliable messages over loopback: TPackUdp beside ENet's reliable packets, same sizes, same
// process. The sides take turns in rounds (each round runs ENet, TPackUdp without segmented sends
// and TPackUdp with them, one window each, in an order that rotates from round to round), so a
// machine that gets busier or quieter during the run weighs on all of them alike; each ratio is
// the median of the rounds' own ratios.
//
// Headline: messages per second, the same work on both sides (a round of `batch` messages sent,
// then waited for until every one is delivered; the waiting thread polls, as ENet's own loop
// does). Datagrams are counted as the kernel counts them: one per message of a send or receive
// call, so a segmented send or a coalesced receive counts once (ENet's host counters count its
// own calls); beside them the machine's own counters (/proc/net/snmp Udp InDatagrams +
// OutDatagrams), which also see whatever else the machine sends meanwhile.
//
// Arguments: --sizes=100,1024,65535 --seconds=1 (per window) --rounds=5; the test script's
// --benchmark_min_time below 1 s makes a smoke run of one short round. The last line printed is
// one JSON object of the figures, for scripts. Last, a pair that has just carried a dense stream
// sits idle and the process's processor use is measured: the endpoints must sleep.
#include "common/uPackUdp.h"
#include "common/uUDP.h"
#include "uSmokeRun.h"

#include <enet/enet.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
const uint32_t kLoopback = IPv4FromText("127.0.0.1");

enum TKind { kEnet, kUnsegmented, kSegmented, kKinds };
const std::array<const char*, kKinds> kKindNames{"ENet", "TPackUdp without segmentation",
                                                 "TPackUdp with segmentation"};

struct TOptions {
    std::vector<size_t> sizes{100, 1024, 65535};
    double seconds = 1.0;
    int rounds = 5;
    std::array<bool, kKinds> sides{true, true, true}; // by TKind
};

// Messages in flight per round: a burst of 64 KB messages overflows a socket buffer, and neither
// protocol limits its window the same way, so large messages go one at a time.
int BatchFor(size_t size) {
    return size > 4096 ? 1 : 16;
}

// Udp InDatagrams + OutDatagrams of the machine; 0 when they cannot be read.
uint64_t MachineDatagrams() {
    std::ifstream in("/proc/net/snmp");
    std::string names;
    std::string values;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Udp: ", 0) != 0) {
            continue;
        }
        if (names.empty()) {
            names = line;
        } else {
            values = line;
            break;
        }
    }
    std::istringstream n(names);
    std::istringstream v(values);
    std::string name;
    std::string value;
    uint64_t total = 0;
    while (n >> name && v >> value) {
        if (name == "InDatagrams" || name == "OutDatagrams") {
            total += std::strtoull(value.c_str(), nullptr, 10);
        }
    }
    return total;
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One protocol's sender and receiver on loopback.
class ISide {
public:
    virtual ~ISide() = default;
    // Sends `batch` messages and returns once all of them are delivered.
    virtual void Round() = 0;
    // Sent and received by both ends, as the kernel counts them.
    virtual uint64_t Datagrams() = 0;
};

class TPackUdpSide final : public ISide {
public:
    TPackUdpSide(size_t size, int batch, bool segmenting)
        : m_rawA(InlineExecutor())
        , m_rawB(InlineExecutor())
        , m_a(m_rawA, nullptr)
        , m_b(m_rawB, [](uint32_t ip, uint16_t) { return ip == kLoopback; })
        , m_batch(batch)
        , m_message(size, 0x5A) {
        m_b.OnRead = [this](TPackUdp&, uint32_t, uint16_t, const uint8_t*, size_t) {
            m_delivered.fetch_add(1, std::memory_order_release);
        };
        m_a.SetActive(true);
        m_b.SetActive(true);
        if (!segmenting) {
            m_rawA.SetSegmenting(false);
            m_rawB.SetSegmenting(false);
        }
    }

    void Round() override {
        m_expected += static_cast<uint64_t>(m_batch);
        for (int i = 0; i < m_batch; ++i) {
            m_a.SendTo(kLoopback, m_b.LocalPort(), m_message.data(), m_message.size(), true,
                       false);
        }
        while (m_delivered.load(std::memory_order_acquire) < m_expected) {
            std::this_thread::yield();
        }
    }

    uint64_t Datagrams() override {
        return m_rawA.KernelSentDatagrams() + m_rawA.KernelReceivedDatagrams() +
               m_rawB.KernelSentDatagrams() + m_rawB.KernelReceivedDatagrams();
    }

private:
    TUDP m_rawA;
    TUDP m_rawB;
    TPackUdp m_a;
    TPackUdp m_b;
    const int m_batch;
    const std::vector<uint8_t> m_message;
    std::atomic<uint64_t> m_delivered{0};
    uint64_t m_expected = 0;
};

class TEnetSide final : public ISide {
public:
    TEnetSide(size_t size, int batch)
        : m_batch(batch)
        , m_message(size, 0x5A) {
        enet_initialize();
        ENetAddress any{};
        any.host = ENET_HOST_ANY;
        any.port = ENET_PORT_ANY;
        m_server = enet_host_create(&any, 1, 1, 0, 0);
        m_client = enet_host_create(nullptr, 1, 1, 0, 0);
        ENetAddress serverAddress{};
        enet_socket_get_address(m_server->socket, &serverAddress);
        enet_address_set_host(&serverAddress, "127.0.0.1");
        m_peer = enet_host_connect(m_client, &serverAddress, 1, 0);
        ENetEvent event;
        for (bool connected = false; !connected;) {
            if (enet_host_service(m_client, &event, 1) > 0 &&
                event.type == ENET_EVENT_TYPE_CONNECT) {
                connected = true;
            }
            enet_host_service(m_server, &event, 1);
        }
    }

    ~TEnetSide() override {
        enet_peer_reset(m_peer);
        enet_host_destroy(m_client);
        enet_host_destroy(m_server);
        enet_deinitialize();
    }

    void Round() override {
        for (int i = 0; i < m_batch; ++i) {
            enet_peer_send(m_peer, 0,
                           enet_packet_create(m_message.data(), m_message.size(),
                                              ENET_PACKET_FLAG_RELIABLE));
        }
        ENetEvent event;
        for (int received = 0; received < m_batch;) {
            enet_host_service(m_client, &event, 0);
            while (enet_host_service(m_server, &event, 0) > 0) {
                if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    ++received;
                    enet_packet_destroy(event.packet);
                }
            }
        }
    }

    uint64_t Datagrams() override {
        uint64_t total = 0;
        for (const ENetHost* host : {m_client, m_server}) {
            total += host->totalSentPackets + host->totalReceivedPackets;
        }
        return total;
    }

private:
    const int m_batch;
    const std::vector<uint8_t> m_message;
    ENetHost* m_server = nullptr;
    ENetHost* m_client = nullptr;
    ENetPeer* m_peer = nullptr;
};

// One window of one side.
struct TWindow {
    double messagesPerSecond = 0;
    double megabytesPerSecond = 0;
    double datagramsPerMessage = 0;        // as the kernel counts them, both ends
    double machineDatagramsPerMessage = 0; // /proc/net/snmp, the whole machine
    double cpuMicrosPerMessage = 0;        // of the process, waiting thread included
};

TWindow Measure(TKind kind, size_t size, double seconds) {
    const int batch = BatchFor(size);
    std::unique_ptr<ISide> side;
    if (kind == kEnet) {
        side = std::make_unique<TEnetSide>(size, batch);
    } else {
        side = std::make_unique<TPackUdpSide>(size, batch, kind == kSegmented);
    }
    for (int i = 0; i < 4; ++i) {
        side->Round(); // warm: first allocations, first faults
    }
    const uint64_t datagrams = side->Datagrams();
    const uint64_t machine = MachineDatagrams();
    const double cpu = ProcessCpuSeconds();
    const auto start = TClock::now();
    const auto deadline = start + std::chrono::duration<double>(seconds);
    uint64_t rounds = 0;
    do {
        side->Round();
        ++rounds;
    } while (TClock::now() < deadline);
    const double elapsed = std::chrono::duration<double>(TClock::now() - start).count();
    const double messages = static_cast<double>(rounds * static_cast<uint64_t>(batch));
    TWindow w;
    w.messagesPerSecond = messages / elapsed;
    w.megabytesPerSecond = messages * static_cast<double>(size) / elapsed / 1e6;
    w.datagramsPerMessage = static_cast<double>(side->Datagrams() - datagrams) / messages;
    w.machineDatagramsPerMessage = static_cast<double>(MachineDatagrams() - machine) / messages;
    w.cpuMicrosPerMessage = (ProcessCpuSeconds() - cpu) * 1e6 / messages;
    return w;
}

// Share of one processor the process uses while a pair that has just carried a dense stream
// sits idle: the endpoints' listeners must sleep (only the resend threads' rounds remain).
double IdleCpuShare(double seconds) {
    TPackUdpSide side(1024, BatchFor(1024), true);
    const auto busyUntil = TClock::now() + std::chrono::milliseconds(200);
    while (TClock::now() < busyUntil) {
        side.Round();
    }
    const double cpu = ProcessCpuSeconds();
    const auto start = TClock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double elapsed = std::chrono::duration<double>(TClock::now() - start).count();
    return (ProcessCpuSeconds() - cpu) / elapsed;
}

double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t mid = v.size() / 2;
    return v.size() % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

bool ParseOptions(int argc, char** argv, TOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](const char* name) -> const char* {
            const size_t n = std::strlen(name);
            return arg.compare(0, n, name) == 0 ? argv[i] + n : nullptr;
        };
        if (const char* v = value("--sizes=")) {
            options.sizes.clear();
            std::istringstream list(v);
            for (std::string item; std::getline(list, item, ',');) {
                const unsigned long size = std::strtoul(item.c_str(), nullptr, 10);
                if (size == 0 || size > kMaxReliableLen) {
                    std::fprintf(stderr, "size %s: 1 to %zu bytes\n", item.c_str(),
                                 kMaxReliableLen);
                    return false;
                }
                options.sizes.push_back(size);
            }
        } else if (const char* v = value("--seconds=")) {
            options.seconds = std::strtod(v, nullptr);
        } else if (const char* v = value("--rounds=")) {
            options.rounds = std::atoi(v);
        } else if (const char* v = value("--sides=")) {
            // For profiling one side: enet, unsegmented, segmented.
            options.sides.fill(false);
            std::istringstream list(v);
            for (std::string item; std::getline(list, item, ',');) {
                if (item == "enet") {
                    options.sides[kEnet] = true;
                } else if (item == "unsegmented") {
                    options.sides[kUnsegmented] = true;
                } else if (item == "segmented") {
                    options.sides[kSegmented] = true;
                } else {
                    std::fprintf(stderr, "sides: enet, unsegmented, segmented\n");
                    return false;
                }
            }
        } else if (value("--benchmark_min_time=") == nullptr) {
            std::fprintf(stderr,
                         "usage: %s [--sizes=100,1024,65535] [--seconds=1] [--rounds=5] "
                         "[--sides=enet,unsegmented,segmented]\n",
                         argv[0]);
            return false;
        }
    }
    return !options.sizes.empty() && options.seconds > 0 && options.rounds > 0;
}

} // namespace

int main(int argc, char** argv) {
    TOptions options;
    if (!ParseOptions(argc, argv, options)) {
        return 1;
    }
    if (SmokeRun(argc, argv)) {
        options.seconds = 0.02;
        options.rounds = 1;
    }
    // windows[size][kind][round]
    std::vector<std::array<std::vector<TWindow>, kKinds>> windows(options.sizes.size());
    for (int round = 0; round < options.rounds; ++round) {
        for (size_t s = 0; s < options.sizes.size(); ++s) {
            for (int k = 0; k < kKinds; ++k) {
                const auto kind = static_cast<TKind>((k + round) % kKinds);
                if (!options.sides[kind]) {
                    windows[s][kind].push_back({});
                    continue;
                }
                windows[s][kind].push_back(Measure(kind, options.sizes[s], options.seconds));
            }
        }
    }
    const double idleShare = IdleCpuShare(options.seconds >= 0.5 ? 2.0 : 0.2);

    std::printf("Reliable messages on loopback, %d round(s) of %.2f s per side and size; medians "
                "over the rounds.\ndatagrams/msg: sent and received by both ends as the kernel "
                "counts them; machine: the same from /proc/net/snmp (whole machine).\n",
                options.rounds, options.seconds);
    std::string json = "{\"bench\":\"packudp\",\"rounds\":" + std::to_string(options.rounds) +
                       ",\"sizes\":{";
    for (size_t s = 0; s < options.sizes.size(); ++s) {
        const size_t size = options.sizes[s];
        std::printf("\n%zu B, %d message(s) per round\n%-30s %12s %9s %8s %14s %10s %9s\n", size,
                    BatchFor(size), "side", "msg/s", "MB/s", "x ENet", "datagrams/msg",
                    "machine", "cpu us/msg");
        const auto median = [&](TKind kind, double TWindow::* field) {
            std::vector<double> v;
            for (const TWindow& w : windows[s][kind]) {
                v.push_back(w.*field);
            }
            return Median(v);
        };
        // The rounds' own ratios: each pairs windows run back to back.
        const auto ratio = [&](TKind kind) {
            std::vector<double> v;
            for (size_t r = 0; r < windows[s][kind].size(); ++r) {
                const double enet = windows[s][kEnet][r].messagesPerSecond;
                v.push_back(enet > 0 ? windows[s][kind][r].messagesPerSecond / enet : 0);
            }
            return Median(v);
        };
        // Their spread: the lowest and highest round.
        const auto range = [&](TKind kind) {
            std::pair<double, double> r{0, 0};
            for (size_t i = 0; i < windows[s][kind].size(); ++i) {
                const double enet = windows[s][kEnet][i].messagesPerSecond;
                const double x = enet > 0 ? windows[s][kind][i].messagesPerSecond / enet : 0;
                r = i == 0 ? std::pair{x, x} : std::pair{std::min(r.first, x), std::max(r.second, x)};
            }
            return r;
        };
        for (int k = 0; k < kKinds; ++k) {
            const auto kind = static_cast<TKind>(k);
            std::printf("%-30s %12.0f %9.1f %7.2fx %14.2f %10.2f %9.2f\n", kKindNames[kind],
                        median(kind, &TWindow::messagesPerSecond),
                        median(kind, &TWindow::megabytesPerSecond), ratio(kind),
                        median(kind, &TWindow::datagramsPerMessage),
                        median(kind, &TWindow::machineDatagramsPerMessage),
                        median(kind, &TWindow::cpuMicrosPerMessage));
        }
        const auto unsegmentedRange = range(kUnsegmented);
        const auto segmentedRange = range(kSegmented);
        std::printf("x ENet over the rounds: without segmentation %.2f-%.2f, with %.2f-%.2f\n",
                    unsegmentedRange.first, unsegmentedRange.second, segmentedRange.first,
                    segmentedRange.second);
        char entry[768];
        std::snprintf(entry, sizeof entry,
                      "%s\"%zu\":{\"enet_msg_per_s\":%.0f,\"unsegmented_msg_per_s\":%.0f,"
                      "\"segmented_msg_per_s\":%.0f,\"ratio_unsegmented\":%.3f,"
                      "\"ratio_segmented\":%.3f,\"enet_datagrams_per_msg\":%.3f,"
                      "\"unsegmented_datagrams_per_msg\":%.3f,"
                      "\"segmented_datagrams_per_msg\":%.3f,"
                      "\"ratio_unsegmented_range\":[%.3f,%.3f],"
                      "\"ratio_segmented_range\":[%.3f,%.3f]}",
                      s == 0 ? "" : ",", size, median(kEnet, &TWindow::messagesPerSecond),
                      median(kUnsegmented, &TWindow::messagesPerSecond),
                      median(kSegmented, &TWindow::messagesPerSecond), ratio(kUnsegmented),
                      ratio(kSegmented), median(kEnet, &TWindow::datagramsPerMessage),
                      median(kUnsegmented, &TWindow::datagramsPerMessage),
                      median(kSegmented, &TWindow::datagramsPerMessage), unsegmentedRange.first,
                      unsegmentedRange.second, segmentedRange.first, segmentedRange.second);
        json += entry;
    }
    std::printf("\nIdle after a dense stream: the process uses %.2f %% of one processor\n",
                idleShare * 100);
    char idle[64];
    std::snprintf(idle, sizeof idle, "},\"idle_cpu_pct\":%.3f}", idleShare * 100);
    json += idle;
    std::printf("\n%s\n", json.c_str());
    return 0;
}
