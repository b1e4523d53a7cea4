// The room's media path end to end, as a user hears and sees it: the send panel on the test
// microphone and camera, the program folder's transport library, the fake relay losing 5 % of
// the data it forwards, a receive panel (the live-mic panel, or a public slot's window) and the
// test sink. Reported:
// - audio_played_share: audio blocks written to the sink, of those the sender sent;
// - audio_on_time_share: those written no more than 20 ms after the moment the receiver's
//   schedule gives them, that is not held back by a repair (as bench_mirolt_relay counts it,
//   here at the sink). The schedule puts every block the same time after its capture, so its
//   moment is taken as the smallest capture-to-sink delay of the run;
// - frames_shown_share: frames drawn by the panel, of those the sender sent;
// - capture_to_sink_ms (mean, p95, max): audio capture time to the sink; frame_to_screen_ms:
//   a frame's encoding tick to its drawing.
#include "av/uAVInterface.h"
#include "av/uAVPacket.h"
#include "av/uAVSend.h"
#include "av/uAVSetting.h"
#include "av/uDTClientInf.h"
#include "av/uHallAVRecv.h"
#include "common/uTickClock.h"
#include "room/uAVRecv.h"
#include "support/uFakeRelay.h"
#include "support/uTempFolder.h"
// The panel tests' kit (tests/av).
#include "support/av/uPanelTestKit.h"
#include "uSmokeRun.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace {

int g_streamSeconds = 8; // 1 in the test script's smoke run
constexpr double kLoss = 0.05;
constexpr int32_t kStream = 101;

// The program's transport library, counting what the send panel hands it.
class TCountingDT final : public IDTClient {
public:
    std::mutex lock;
    std::vector<uint32_t> audioCaptureTimes; // of the audio blocks sent
    std::map<uint32_t, uint32_t> frameTicks; // sequence -> encoding tick of the frames sent

    void AddTranser(uint32_t ip, uint16_t port) override { m_dt.AddTranser(ip, port); }
    int32_t GetRTT(uint32_t ip, uint16_t port) override { return m_dt.GetRTT(ip, port); }
    uint32_t CreateDTSender(uint32_t userData) override { return m_dt.CreateDTSender(userData); }
    void SenderConnect(uint32_t handle, uint32_t ip, uint16_t port, int32_t streamId, int32_t rttMs,
                       const void* extra, uint32_t extraLength, uint32_t key,
                       TDTConnectCallback onConnect, uint8_t flag) override {
        m_dt.SenderConnect(handle, ip, port, streamId, rttMs, extra, extraLength, key, onConnect,
                           flag);
    }
    void SendData(uint32_t handle, const void* data, uint32_t length) override {
        const std::span<const uint8_t> block(static_cast<const uint8_t*>(data), length);
        {
            std::lock_guard guard(lock);
            if (const auto audio = ReadAudioPacket(block)) {
                audioCaptureTimes.push_back(audio->head.captureTime);
            } else if (const auto video = ReadVideoPacket(block)) {
                frameTicks[video->head.sequence] = video->head.tick;
            }
        }
        m_dt.SendData(handle, data, length);
    }
    void SenderDisconnect(uint32_t handle) override { m_dt.SenderDisconnect(handle); }
    void FreeDTSender(uint32_t handle) override { m_dt.FreeDTSender(handle); }
    uint32_t CreateDTReceiver(uint32_t userData) override {
        return m_dt.CreateDTReceiver(userData);
    }
    void RecvConnect(uint32_t handle, uint32_t ip, uint16_t port, int32_t streamId, int32_t rttMs,
                     uint32_t key, TDTRecvConnectCallback onConnect, TDTDataCallback onData,
                     uint8_t flag) override {
        m_dt.RecvConnect(handle, ip, port, streamId, rttMs, key, onConnect, onData, flag);
    }
    void FreeDTReceiver(uint32_t handle) override { m_dt.FreeDTReceiver(handle); }
    void DisableAVTrans(uint32_t handle, bool audio, bool video) override {
        m_dt.DisableAVTrans(handle, audio, video);
    }

private:
    IDTClient& m_dt = DTClient();
};

double At(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(q * double(values.size() - 1))];
}

double Mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) {
        sum += v;
    }
    return values.empty() ? 0 : sum / double(values.size());
}

// The two receive panels as the run drives them: a holder on the mic, then none.
void Hold(THallRecvForm& panel, bool on) {
    panel.SetUser(on ? 10001 : -1, on ? QStringLiteral("主播") : QString(), 0, 0);
}
void Hold(TRecvForm& panel, bool on) {
    panel.SetUser(on ? 10001 : -1, on ? QStringLiteral("主播") : QString(), 0);
}
// The live mic has no slot; the slot window receives public slot 0.
void Aim(THallRecvForm& panel) {
    panel.RecvParam().kind = kRecvKindLive;
    panel.RecvParam().slot = -1;
}
void Aim(TRecvForm& panel) {
    panel.RecvParam().kind = 1;
    panel.RecvParam().slot = 0;
}

template <class TPanel> void BM_MicOverTheRelay(benchmark::State& state) {
    for (auto _ : state) {
        TTempFolder sink("bench_sink");
        ::setenv("QUVENDA_SINK_DIR", sink.Path().c_str(), 1);
        TFakeRelay relay;
        relay.SetLoss(kLoss, 20240611);
        TCountingDT dt;
        TMediaPanelEnv env;
        env.dt = &dt;
        TAVSetting setting;
        env.avSetting = &setting;

        TPanel recv(nullptr, env);
        Aim(recv);
        TRecvParam& rp = recv.RecvParam();
        rp.relayIp = TFakeRelay::Loopback();
        rp.relayPort = relay.ContactPort();
        rp.rttMs = 20;
        rp.streamId = kStream;
        rp.key = 7;
        // The block being handled: the players write or draw it within the hand-over.
        uint32_t playing = 0;                  // its capture time when it is audio
        uint32_t frameTick = 0;                // its encoding tick when it is video
        std::map<uint32_t, uint32_t> playedAt; // capture time -> sink tick
        std::vector<double> frameDelays;
        recv.Core().OnBlock = [&](std::span<const uint8_t> block) {
            playing = 0;
            if (const auto audio = ReadAudioPacket(block)) {
                playing = audio->head.captureTime;
            } else if (const auto video = ReadVideoPacket(block)) {
                frameTick = video->head.tick;
            }
        };
        size_t framesDrawn = 0;
        QObject::connect(&recv, &TPanel::FrameShown, [&] {
            ++framesDrawn;
            frameDelays.push_back(static_cast<int32_t>(GetTickCount() - frameTick));
        });
        recv.Core().OnConnected = [&] {
            recv.Core().AudioPlayer()->OnBeforePlay = [&](TAPlayback&, bool& skip) {
                if (!skip && playing != 0) {
                    playedAt.emplace(playing, GetTickCount());
                }
            };
        };
        Hold(recv, true);
        RunUntil([&] { return relay.ReceiverCount(kStream) == 1; }, std::chrono::seconds(10));

        TSendForm send(nullptr, env);
        AimAtRelay(send.SendParam(), relay.ContactPort(), kStream, 7);
        send.Connect();
        RunUntil([&] { return send.Connected() && recv.Core().Connected(); },
                 std::chrono::seconds(10));
        if (!send.Connected() || !recv.Core().Connected()) {
            state.SkipWithError("handshake failed");
            return;
        }
        RunUntil([] { return false; }, std::chrono::seconds(g_streamSeconds));
        send.Disconnect();
        RunUntil([] { return false; }, std::chrono::seconds(2)); // what is still on its way
        Hold(recv, false);

        std::lock_guard guard(dt.lock);
        // Blocks captured before the sender was accepted were never sent.
        std::vector<double> delays;
        for (uint32_t capture : dt.audioCaptureTimes) {
            if (const auto it = playedAt.find(capture); it != playedAt.end()) {
                delays.push_back(static_cast<int32_t>(it->second - capture));
            }
        }
        const double scheduled =
            delays.empty() ? 0 : *std::min_element(delays.begin(), delays.end());
        const auto onTime = std::count_if(delays.begin(), delays.end(),
                                          [&](double d) { return d <= scheduled + 20; });
        const double sentAudio = double(dt.audioCaptureTimes.size());
        const double sentFrames = double(dt.frameTicks.size());
        state.counters["audio_sent"] = sentAudio;
        state.counters["audio_played_share"] = sentAudio > 0 ? delays.size() / sentAudio : 0;
        state.counters["audio_on_time_share"] = sentAudio > 0 ? onTime / sentAudio : 0;
        state.counters["frames_sent"] = sentFrames;
        state.counters["frames_shown_share"] = sentFrames > 0 ? framesDrawn / sentFrames : 0;
        state.counters["capture_to_sink_mean_ms"] = Mean(delays);
        state.counters["capture_to_sink_p95_ms"] = At(delays, 0.95);
        state.counters["capture_to_sink_max_ms"] = At(delays, 1.0);
        state.counters["frame_to_screen_mean_ms"] = Mean(frameDelays);
        state.counters["resend_requests"] = static_cast<double>(relay.Count(3001));
    }
}
BENCHMARK_TEMPLATE(BM_MicOverTheRelay, THallRecvForm)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_MicOverTheRelay, TRecvForm)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TProgramCopy program(Z_PROGRAM_DIR);
    ::setenv("QUVENDA_TEST_SOURCE", "1", 1);
    if (!LoadAVEngine("Quvenda.dll")) {
        return 1;
    }
    if (SmokeRun(argc, argv)) {
        g_streamSeconds = 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    UnloadAVEngine();
    return 0;
}
