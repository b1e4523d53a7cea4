// A media stream end to end: sender session, fake relay on loopback with random loss on the data
// it forwards to the receiver, receiver session with its retransmission requests and play-out.
// The relay sits a realistic round trip away (a setting of each case, 20 to 80 ms): its probe
// echoes, the data path and the retransmission requests take that time, and the receiver connects
// with the round trip the library's own prober measured, so its timing base is what a user gets.
//
// Played on time: no more than 20 ms after the moment the receiver's own schedule gives the block
// (send tick - clock offset + play-out delay), so not held back by a repair. Reported per case:
// the share of blocks played, the share played on time, and the delay the path adds (play time
// minus send time); at the end, a table of every case against the target of 99 % on time.
//
// The test script's smoke run streams one case of each kind for 1 s only.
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
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using namespace mirolt;

constexpr double kTargetShare = 0.99;
constexpr double kOnTimeSlackMs = 20.0;

int g_streamSeconds = 0; // 0: each stream's own length

struct TResult {
    std::string stream;
    int lossPercent = 0;
    int roundTripMs = 0;
    int measuredRtt = 0;
    int blocks = 0;
    double played = 0;
    double onTime = 0;
    double addedMeanMs = 0;
};
std::vector<TResult> g_results;

double Ms(TClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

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
               int seconds) {
    const int lossPercent = static_cast<int>(state.range(0));
    const int roundTripMs = static_cast<int>(state.range(1));
    const int blocks = blocksPerSecond * (g_streamSeconds > 0 ? g_streamSeconds : seconds);
    for (auto _ : state) {
        TFakeRelay relay;
        relay.SetLoss(lossPercent / 100.0, 20240611);
        relay.SetRoundTrip(static_cast<uint32_t>(roundTripMs));
        TLibraryTimer timer;
        TSessionEnv env;
        env.timer = &timer;
        const int32_t rtt = MeasureRoundTrip(relay, timer);

        std::mutex lock;
        std::condition_variable changed;
        std::vector<uint32_t> playedAt(static_cast<size_t>(blocks));
        std::vector<bool> played(static_cast<size_t>(blocks), false);
        int playedCount = 0;
        bool intact = true;

        TDataReceiver receiver(MakeReceiverEndpoint(), env);
        receiver.SetConnectOptions(
            0, nullptr, [&](uint32_t, const void* block, uint32_t length, uint32_t) {
                const auto* bytes = static_cast<const uint8_t*>(block);
                const uint32_t index = length >= 4 ? GetU32(bytes) : 0xFFFFFFFFu;
                std::lock_guard guard(lock);
                if (index < played.size() && !played[index]) {
                    played[index] = true;
                    playedAt[index] = GetTickCount();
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
            onTime += ms <= Ms(delay) - offset + kOnTimeSlackMs ? 1 : 0;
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
        g_results.push_back({name, lossPercent, roundTripMs, rtt, blocks, playedShare, onTimeShare,
                             added.empty() ? 0.0 : sum / added.size()});
        if (!intact) {
            state.SkipWithError("a block came out with the wrong length");
        }
    }
}

// Loss in per cent, round trip in ms.
void Cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"loss_pct", "rtt_ms"});
    for (int rtt : {20, 80}) {
        for (int loss : {0, 5, 10}) {
            b->Args({loss, rtt});
        }
    }
    b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// 50 blocks of 648 bytes a second (one piece each), 8 s.
void BM_AudioLikeStream(benchmark::State& state) {
    RunStream(state, "audio", 648, 50, 8);
}
BENCHMARK(BM_AudioLikeStream)->Apply(Cases);

// 10 blocks of 20 KB a second (23 pieces each), 20 s: 200 blocks, so that one late block is
// half a per cent.
void BM_VideoLikeStream(benchmark::State& state) {
    RunStream(state, "video", 20 * 1024, 10, 20);
}
BENCHMARK(BM_VideoLikeStream)->Apply(Cases);

void PrintSummary() {
    if (g_results.empty()) {
        return;
    }
    std::printf("\nPlayed on time = played no more than %.0f ms after the receiver's own schedule "
                "(send tick - clock offset + play-out delay).\n",
                kOnTimeSlackMs);
    std::printf("%-6s %5s %7s %9s %7s %8s %8s %10s %12s\n", "stream", "loss", "rtt ms", "measured",
                "blocks", "played", "on time", "vs 99 %", "added mean");
    for (const TResult& r : g_results) {
        std::printf("%-6s %4d%% %7d %9d %7d %7.2f%% %7.2f%% %9.3fx %9.0f ms %s\n", r.stream.c_str(),
                    r.lossPercent, r.roundTripMs, r.measuredRtt, r.blocks, 100 * r.played,
                    100 * r.onTime, r.onTime / kTargetShare, r.addedMeanMs,
                    r.onTime >= kTargetShare ? "" : "below target");
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool smoke = SmokeRun(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (smoke) {
        // One case of each stream, 1 s long.
        g_streamSeconds = 1;
        benchmark::RunSpecifiedBenchmarks("loss_pct:5/rtt_ms:80");
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    PrintSummary();
    return 0;
}
