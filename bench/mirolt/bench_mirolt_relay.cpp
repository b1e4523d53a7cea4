// A media stream end to end: sender session, fake relay on loopback with 5 % random loss on the
// data it forwards, receiver session with its retransmission requests and play-out. Reported per
// stream: the share of blocks played; the share played on time, that is no more than 20 ms after
// the moment the receiver's own schedule gives it (send tick - clock offset + play-out delay), so
// not held back by a repair; and the delay the path adds (play time minus send time).
#include "common/uByteStream.h"
#include "mirolt/uClientSender.h"
#include "mirolt/uDataReceiver.h"
#include "mirolt/uLibraryTimer.h"
#include "mirolt/uUdp_0319.h"
#include "support/uFakeRelay.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using namespace mirolt;

constexpr int kStreamSeconds = 8;
constexpr double kLoss = 0.05;

double Ms(TClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void RunStream(benchmark::State& state, size_t blockBytes, int blocksPerSecond) {
    const int blocks = blocksPerSecond * kStreamSeconds;
    for (auto _ : state) {
        TFakeRelay relay;
        relay.SetLoss(kLoss, 20240611);
        TLibraryTimer timer;
        TSessionEnv env;
        env.timer = &timer;

        std::mutex lock;
        std::condition_variable changed;
        std::vector<uint32_t> playedAt(static_cast<size_t>(blocks));
        std::vector<bool> played(static_cast<size_t>(blocks), false);
        int playedCount = 0;
        bool intact = true;

        TDataReceiver receiver(std::make_unique<TUDP>(), env);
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
        receiver.Connect(1, TFakeRelay::Loopback(), relay.ContactPort(), 0, 1);
        relay.WaitFor([](const auto& events) {
            return std::any_of(events.begin(), events.end(),
                               [](const auto& e) { return e.number == 1001; });
        });
        TClientSender sender(std::make_unique<TUDP>(), env);
        sender.Connect(1, TFakeRelay::Loopback(), relay.ContactPort(), 0, 1, nullptr, 0);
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
        const size_t resendRequests = relay.Count(3001);
        const int32_t offset = receiver.ClockOffset();
        sender.Disconnect();
        receiver.Disconnect();

        std::lock_guard guard(lock);
        std::vector<double> added;
        int onTime = 0;
        for (size_t i = 0; i < played.size(); ++i) {
            if (!played[i]) {
                continue;
            }
            const double ms = static_cast<int32_t>(playedAt[i] - sentAt[i]);
            added.push_back(ms);
            onTime += ms <= Ms(delay) - offset + 20.0 ? 1 : 0;
        }
        std::sort(added.begin(), added.end());
        const auto at = [&](double q) {
            return added.empty() ? 0.0 : added[static_cast<size_t>(q * (added.size() - 1))];
        };
        double sum = 0;
        for (double ms : added) {
            sum += ms;
        }
        state.counters["blocks"] = blocks;
        state.counters["played_share"] = static_cast<double>(playedCount) / blocks;
        state.counters["on_time_share"] = static_cast<double>(onTime) / blocks;
        state.counters["playout_delay_ms"] = Ms(delay);
        state.counters["clock_offset_ms"] = offset;
        state.counters["added_mean_ms"] = added.empty() ? 0.0 : sum / added.size();
        state.counters["added_p95_ms"] = at(0.95);
        state.counters["added_max_ms"] = added.empty() ? 0.0 : added.back();
        state.counters["resend_requests"] = static_cast<double>(resendRequests);
        state.counters["data_forwarded"] = static_cast<double>(relay.Forwarded());
        if (!intact) {
            state.SkipWithError("a block came out with the wrong length");
        }
    }
}

// 50 blocks of 648 bytes a second.
void BM_AudioLikeStream(benchmark::State& state) {
    RunStream(state, 648, 50);
}
BENCHMARK(BM_AudioLikeStream)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// 10 blocks of 20 KB a second.
void BM_VideoLikeStream(benchmark::State& state) {
    RunStream(state, 20 * 1024, 10);
}
BENCHMARK(BM_VideoLikeStream)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
