// A media stream end to end: sender session, fake relay on loopback, receiver session with its
// retransmission requests and play-out. The network loses data on both legs: from the sender to
// the relay (resent data included), from the relay to the receiver, and the retransmission
// requests on each leg they cross (receiver to relay, relay to sender), each with the case's
// loss. The relay sits a realistic round trip away (20 to 80 ms): its probe echoes, the data path
// and the retransmission requests take that time, and the receiver connects with the round trip
// the library's own prober measured, so its timing base is what a user gets.
//
// Played on time: no more than 20 ms after the moment the receiver's own schedule gives the block
// (send tick - clock offset + play-out delay, with the offset the receiver had when it played the
// block), so not held back by a repair. Reported per case:
// the share of blocks played, the share played on time, and the delay the path adds (play time
// minus send time); at the end, a table of every case against the target of 99 % on time and
// one JSON line of the figures, for scripts.
//
// Arguments: --loss=0,5,10 (per cent on each leg) --rtt=20,80 (ms) --streams=audio,video
// --legs=both|receiver (receiver: loss only from the relay to the receiver) --seconds=N (each
// stream's length; audio 8 s, video 20 s by default). The test script's smoke run
// (--benchmark_min_time below 1 s) streams one case of each kind, 5 % and 80 ms, for 1 s.
#include "common/uByteStream.h"
#include "mirolt/uClientSender.h"
#include "mirolt/uDataReceiver.h"
#include "mirolt/uLibraryTimer.h"
#include "mirolt/uTranserTest.h"
#include "mirolt/uUdp_0319.h"
#include "support/uFakeRelay.h"
#include "uSmokeRun.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using namespace mirolt;

constexpr double kTargetShare = 0.99;
constexpr double kOnTimeSlackMs = 20.0;

int g_streamSeconds = 0; // 0: each stream's own length
bool g_bothLegs = true;

double Ms(TClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct TResult {
    std::string stream;
    int lossPercent = 0;
    int roundTripMs = 0;
    int measuredRtt = 0;
    int blocks = 0;
    double played = 0;
    double onTime = 0;
    double addedMeanMs = 0;
    double requestsMaxPerSecond = 0;
    int stalls = 0;
    double worstStallMs = 0;
};
std::vector<TResult> g_results;

// Watches the machine while a stream runs: a thread that sleeps 1 ms at a time and notes every
// wake-up more than 20 ms late. A late block in a run where the machine itself stalled that
// long says nothing about the transport (a busy or overcommitted machine does this).
class TStallWatch {
public:
    TStallWatch()
        : m_thread([this] { Run(); }) {}
    ~TStallWatch() { Stop(); }
    TStallWatch(const TStallWatch&) = delete;
    TStallWatch& operator=(const TStallWatch&) = delete;

    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    int Stalls() const { return m_stalls; }
    double WorstMs() const { return m_worstMs; }

private:
    void Run() {
        while (!m_stop.load()) {
            const auto before = TClock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const double ms = Ms(TClock::now() - before) - 1;
            if (ms > kOnTimeSlackMs) {
                ++m_stalls;
            }
            m_worstMs = std::max(m_worstMs, ms);
        }
    }

    std::atomic<bool> m_stop{false};
    int m_stalls = 0; // read after Stop
    double m_worstMs = 0;
    std::thread m_thread;
};


// The round trip the library's prober measures to the relay, as a client asks it before it
// connects; 200 when no echo came back in time.
int32_t MeasureRoundTrip(TFakeRelay& relay, TLibraryTimer& timer) {
    TTranserTest prober(std::make_unique<TUDP>(), SystemTickClock(), &timer);
    prober.AddTranser(TFakeRelay::Loopback(), relay.ContactPort());
    int32_t rtt = kNoRtt;
    const auto deadline = TClock::now() + std::chrono::seconds(3);
    while (TClock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        rtt = prober.GetRTT(TFakeRelay::Loopback(), relay.ContactPort());
        if (rtt != kNoRtt) {
            break;
        }
    }
    return rtt;
}

// The largest number of events of `number` in any 1000 ms.
size_t MostInOneSecond(const std::vector<TFakeRelay::TEvent>& events, uint32_t number) {
    std::vector<TClock::time_point> at;
    for (const auto& e : events) {
        if (e.number == number) {
            at.push_back(e.at);
        }
    }
    size_t most = 0;
    size_t first = 0;
    for (size_t last = 0; last < at.size(); ++last) {
        while (at[last] - at[first] >= std::chrono::seconds(1)) {
            ++first;
        }
        most = std::max(most, last - first + 1);
    }
    return most;
}

void RunStream(benchmark::State& state, const char* name, size_t blockBytes, int blocksPerSecond,
               int seconds, int lossPercent, int roundTripMs) {
    const int blocks = blocksPerSecond * (g_streamSeconds > 0 ? g_streamSeconds : seconds);
    for (auto _ : state) {
        TFakeRelay relay;
        relay.SetLoss(lossPercent / 100.0, 20240611);
        if (g_bothLegs) {
            relay.SetSenderLoss(lossPercent / 100.0);
            relay.SetRequestLoss(lossPercent / 100.0);
        }
        relay.SetRoundTrip(static_cast<uint32_t>(roundTripMs));
        TLibraryTimer timer;
        TSessionEnv env;
        env.timer = &timer;
        const int32_t rtt = MeasureRoundTrip(relay, timer);

        std::mutex lock;
        std::condition_variable changed;
        std::vector<uint32_t> playedAt(static_cast<size_t>(blocks));
        // The clock offset the receiver's schedule had when it played the block: the first
        // blocks set it, so it can move while they are played.
        std::vector<int32_t> offsetAt(static_cast<size_t>(blocks));
        std::vector<bool> played(static_cast<size_t>(blocks), false);
        int playedCount = 0;
        bool intact = true;

        TDataReceiver receiver(MakeReceiverEndpoint(), env);
        receiver.SetConnectOptions(
            0, nullptr, [&](uint32_t, const void* block, uint32_t length, uint32_t) {
                const auto* bytes = static_cast<const uint8_t*>(block);
                const uint32_t index = length >= 4 ? GetU32(bytes) : 0xFFFFFFFFu;
                const uint32_t now = GetTickCount();
                const int32_t offsetNow = receiver.ClockOffset();
                std::lock_guard guard(lock);
                if (index < played.size() && !played[index]) {
                    played[index] = true;
                    playedAt[index] = now;
                    offsetAt[index] = offsetNow;
                    ++playedCount;
                    intact = intact && length == blockBytes;
                    changed.notify_all();
                }
                return 0;
            });
        receiver.Connect(1, TFakeRelay::Loopback(), relay.ContactPort(), rtt, 1);
        relay.WaitFor([](const auto& events) {
            return std::any_of(events.begin(), events.end(),
                               [](const auto& e) { return e.number == 1001; });
        });
        TClientSender sender(std::make_unique<TUDP>(), env);
        sender.Connect(1, TFakeRelay::Loopback(), relay.ContactPort(), rtt, 1, nullptr, 0);
        for (int i = 0; i < 5000 && !sender.Connected(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!receiver.Connected() || !sender.Connected()) {
            state.SkipWithError("handshake failed");
            return;
        }

        std::vector<uint8_t> block(blockBytes, 0x5a);
        std::vector<uint32_t> sentAt(static_cast<size_t>(blocks));
        TStallWatch watch;
        const auto start = TClock::now();
        const auto period = std::chrono::microseconds(1000000 / blocksPerSecond);
        for (int i = 0; i < blocks; ++i) {
            std::this_thread::sleep_until(start + i * period);
            PutU32(block.data(), static_cast<uint32_t>(i));
            sentAt[static_cast<size_t>(i)] = GetTickCount();
            sender.SendBlock(block.data(), block.size());
        }
        const auto delay = std::chrono::milliseconds(receiver.PlayOutDelay());
        {
            std::unique_lock guard(lock);
            changed.wait_until(guard, TClock::now() + delay + std::chrono::seconds(3),
                               [&] { return playedCount == blocks; });
        }
        watch.Stop();
        const int32_t offset = receiver.ClockOffset();
        const int32_t timingBase = receiver.TimingBase();
        sender.Disconnect();
        receiver.Disconnect();

        const auto events = relay.Events();

        size_t requests = 0;
        size_t answers = 0;
        std::set<uint32_t> seen;
        for (const auto& e : events) {
            if (e.number == 3001) {
                ++requests;
            } else if (e.number == 3000 && e.payload.size() >= 8 &&
                       !seen.insert(GetU32(e.payload.data() + 4)).second) {
                ++answers;
            }
        }

        std::lock_guard guard(lock);
        std::vector<double> added;
        int onTime = 0;
        for (size_t i = 0; i < played.size(); ++i) {
            if (!played[i]) {
                continue;
            }
            const double ms = static_cast<int32_t>(playedAt[i] - sentAt[i]);
            added.push_back(ms);
            onTime += ms <= Ms(delay) - offsetAt[i] + kOnTimeSlackMs ? 1 : 0;
        }
        std::sort(added.begin(), added.end());
        const auto at = [&](double q) {
            return added.empty() ? 0.0 : added[static_cast<size_t>(q * (added.size() - 1))];
        };
        double sum = 0;
        for (double ms : added) {
            sum += ms;
        }
        const double playedShare = static_cast<double>(playedCount) / blocks;
        const double onTimeShare = static_cast<double>(onTime) / blocks;
        state.counters["blocks"] = blocks;
        state.counters["rtt_measured_ms"] = rtt;
        state.counters["timing_base_ms"] = timingBase;
        state.counters["played_share"] = playedShare;
        state.counters["on_time_share"] = onTimeShare;
        state.counters["on_time_vs_target"] = onTimeShare / kTargetShare;
        state.counters["playout_delay_ms"] = Ms(delay);
        state.counters["clock_offset_ms"] = offset;
        state.counters["added_mean_ms"] = added.empty() ? 0.0 : sum / added.size();
        state.counters["added_p95_ms"] = at(0.95);
        state.counters["added_max_ms"] = added.empty() ? 0.0 : added.back();
        state.counters["resend_requests"] = static_cast<double>(requests);
        state.counters["requests_max_1s"] = static_cast<double>(MostInOneSecond(events, 3001));
        state.counters["resend_answers"] = static_cast<double>(answers);
        state.counters["data_forwarded"] = static_cast<double>(relay.Forwarded());
        state.counters["machine_stalls"] = watch.Stalls();
        state.counters["worst_stall_ms"] = watch.WorstMs();
        g_results.push_back({name, lossPercent, roundTripMs, rtt, blocks, playedShare, onTimeShare,
                             added.empty() ? 0.0 : sum / added.size(),
                             static_cast<double>(MostInOneSecond(events, 3001)), watch.Stalls(),
                             watch.WorstMs()});
        if (!intact) {
            state.SkipWithError("a block came out with the wrong length");
        }
    }
}

struct TStreamKind {
    const char* name;
    size_t blockBytes;
    int blocksPerSecond;
    int seconds;
};
// Audio: 50 blocks of 648 bytes a second (one piece each), 8 s. Video: 10 blocks of 20 KB a
// second (23 pieces each), 20 s: 200 blocks, so that one late block is half a per cent.
constexpr TStreamKind kAudio{"audio", 648, 50, 8};
constexpr TStreamKind kVideo{"video", 20 * 1024, 10, 20};

struct TOptions {
    std::vector<int> losses{0, 5, 10};
    std::vector<int> roundTrips{20, 80};
    std::vector<TStreamKind> streams{kAudio, kVideo};
};

std::vector<int> Numbers(const char* text) {
    std::vector<int> out;
    std::istringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        out.push_back(std::atoi(item.c_str()));
    }
    return out;
}

// Takes this benchmark's own arguments out of argv; false on a bad one.
bool ParseOptions(int& argc, char** argv, TOptions& options) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](const char* name) -> const char* {
            const size_t n = std::strlen(name);
            return arg.compare(0, n, name) == 0 ? argv[i] + n : nullptr;
        };
        if (const char* v = value("--loss=")) {
            options.losses = Numbers(v);
        } else if (const char* v = value("--rtt=")) {
            options.roundTrips = Numbers(v);
        } else if (const char* v = value("--seconds=")) {
            g_streamSeconds = std::atoi(v);
        } else if (const char* v = value("--legs=")) {
            if (std::strcmp(v, "both") != 0 && std::strcmp(v, "receiver") != 0) {
                std::fprintf(stderr, "legs: both or receiver\n");
                return false;
            }
            g_bothLegs = std::strcmp(v, "both") == 0;
        } else if (const char* v = value("--streams=")) {
            options.streams.clear();
            std::istringstream list(v);
            for (std::string item; std::getline(list, item, ',');) {
                if (item == "audio") {
                    options.streams.push_back(kAudio);
                } else if (item == "video") {
                    options.streams.push_back(kVideo);
                } else {
                    std::fprintf(stderr, "streams: audio, video\n");
                    return false;
                }
            }
        } else {
            argv[kept++] = argv[i]; // the benchmark library's
            continue;
        }
    }
    argc = kept;
    const auto valid = [](const std::vector<int>& v, int most) {
        return !v.empty() && std::all_of(v.begin(), v.end(),
                                         [most](int x) { return x >= 0 && x <= most; });
    };
    return valid(options.losses, 100) && valid(options.roundTrips, 10000) &&
           !options.streams.empty() && g_streamSeconds >= 0;
}

void Register(const TOptions& options) {
    for (const TStreamKind& kind : options.streams) {
        for (int rtt : options.roundTrips) {
            for (int loss : options.losses) {
                const std::string name = std::string("BM_") + kind.name + "/loss_pct:" +
                                         std::to_string(loss) + "/rtt_ms:" + std::to_string(rtt);
                benchmark::RegisterBenchmark(name.c_str(),
                                             [kind, loss, rtt](benchmark::State& state) {
                                                 RunStream(state, kind.name, kind.blockBytes,
                                                           kind.blocksPerSecond, kind.seconds,
                                                           loss, rtt);
                                             })
                    ->Iterations(1)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
}

void PrintSummary() {
    if (g_results.empty()) {
        return;
    }
    std::printf("\nPlayed on time = played no more than %.0f ms after the receiver's own schedule "
                "(send tick - clock offset when played + play-out delay).\n",
                kOnTimeSlackMs);
    std::printf("Loss on %s.\n", g_bothLegs ? "both legs (sender to relay, relay to receiver, "
                                               "and the requests on each leg)"
                                             : "the relay-to-receiver leg only");
    std::printf("Stalls: wake-ups of a 1 ms sleeper more than %.0f ms late while the case ran, and "
                "the worst (the machine's, not the transport's).\n",
                kOnTimeSlackMs);
    std::printf("%-6s %5s %7s %9s %7s %8s %8s %10s %12s %9s %13s\n", "stream", "loss", "rtt ms",
                "measured", "blocks", "played", "on time", "vs 99 %", "added mean", "req/s max",
                "stalls/worst");
    std::string json = std::string("{\"bench\":\"mirolt_relay\",\"legs\":\"") +
                       (g_bothLegs ? "both" : "receiver") + "\",\"cases\":[";
    for (size_t i = 0; i < g_results.size(); ++i) {
        const TResult& r = g_results[i];
        std::printf("%-6s %4d%% %7d %9d %7d %7.2f%% %7.2f%% %9.3fx %9.0f ms %9.0f %5d/%4.0f ms %s\n",
                    r.stream.c_str(), r.lossPercent, r.roundTripMs, r.measuredRtt, r.blocks,
                    100 * r.played, 100 * r.onTime, r.onTime / kTargetShare, r.addedMeanMs,
                    r.requestsMaxPerSecond, r.stalls, r.worstStallMs,
                    r.onTime >= kTargetShare ? "" : "below target");
        char entry[320];
        std::snprintf(entry, sizeof entry,
                      "%s{\"stream\":\"%s\",\"loss_pct\":%d,\"rtt_ms\":%d,\"played_share\":%.4f,"
                      "\"on_time_share\":%.4f,\"added_mean_ms\":%.0f,\"requests_max_1s\":%.0f,"
                      "\"machine_stalls\":%d,\"worst_stall_ms\":%.0f}",
                      i == 0 ? "" : ",", r.stream.c_str(), r.lossPercent, r.roundTripMs, r.played,
                      r.onTime, r.addedMeanMs, r.requestsMaxPerSecond, r.stalls, r.worstStallMs);
        json += entry;
    }
    std::printf("\n%s]}\n", json.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const bool smoke = SmokeRun(argc, argv);
    TOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--loss=0,5,10] [--rtt=20,80] [--streams=audio,video] "
                     "[--legs=both|receiver] [--seconds=N] [benchmark options]\n",
                     argv[0]);
        return 1;
    }
    if (smoke) {
        // One case of each stream, 1 s long.
        options.losses = {5};
        options.roundTrips = {80};
        g_streamSeconds = 1;
    }
    Register(options);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    return 0;
}
