// A one-to-one video call's media road as the program runs it, both ways at once: each user's
// capture form on the engine's test microphone and camera, his call cutting every packet into
// block-stream pieces sent as peer data through his messenger connection and the fake chat server
// on 127.0.0.1, the other side's call putting them together for its chat players (delay 100 ms)
// and the test sink. Each connection loses the given share of the datagrams it receives (0 % and
// 5 %). Reported, over both directions:
// - audio_played_share: audio packets written to the sink, of those the capture forms sent;
// - audio_on_time_share: those written no more than 20 ms after the moment the player's schedule
//   gives them (the schedule puts every packet the same time after its capture, so its moment is
//   taken as the smallest capture-to-sink delay of the direction);
// - mouth_to_ear_ms (mean, p95, max): an audio packet's capture time to its writing to the sink;
// - frames_shown_share and video_on_time_share: frames drawn, and drawn on their schedule, of
//   those sent; frame_to_screen_mean_ms: a frame's encoding tick to its drawing.
#include "av/uAVCodec.h"
#include "av/uAVInterface.h"
#include "av/uAVPacket.h"
#include "av/uAVPlayback.h"
#include "av/uAVSetting.h"
#include "av/uAVSource.h"
#include "av/uChatPlayback.h"
#include "common/uTickClock.h"
#include "common/uUDP.h"
#include "im/uChatCall.h"
#include "im/uChatCallMedia.h"
#include "im/uClient.h"
#include "im/uClientFakes.h"
#include "im/uDataCenter.h"
#include "outside/quvenda/uTestPattern.h"
#include "support/qt/uFakeTimerSource.h"
#include "support/uFakeIMServer.h"
#include "support/uManualExecutor.h"
#include "support/uTempFolder.h"
#include "uSmokeRun.h"

#include <QApplication>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;

int g_callSeconds = 8; // 1 in the test script's smoke run
constexpr uint32_t kA = 1001;
constexpr uint32_t kB = 1002;
constexpr double kOnTimeSlackMs = 20;

// The engine and what it loads by name, linked into the messenger home.
void LinkEngine(const fs::path& home) {
    const fs::path program = fs::absolute(Z_PROGRAM_DIR);
    for (const char* name :
         {"libQuvenda.so", "libCodec.so", "Brev32.acm", "mod2.dat", "mod3.dat"}) {
        fs::create_symlink(program / name, home / name);
    }
    fs::create_directories(home / "AVFile");
    for (const auto& entry : fs::directory_iterator(program / "AVFile")) {
        fs::create_symlink(entry.path(), home / "AVFile" / entry.path().filename());
    }
}

// The connection's UDP port, losing a share of what it receives (a fixed seed per port).
class TLossyUdp final : public IUdpEndpoint {
public:
    TLossyUdp(TExecutor executor, double loss, uint32_t seed)
        : m_udp(std::move(executor))
        , m_loss(loss)
        , m_random(seed) {}

    void SetOnRead(TReadHandler handler) override {
        m_udp.SetOnRead([this, handler = std::move(handler)](uint32_t ip, uint16_t port,
                                                             const uint8_t* data, size_t length) {
            if (m_draw(m_random) >= m_loss) {
                handler(ip, port, data, length);
            }
        });
    }
    bool Open(uint16_t port) override { return m_udp.Open(port); }
    void Close() override { m_udp.Close(); }
    bool IsOpen() const override { return m_udp.IsOpen(); }
    uint16_t LocalPort() const override { return m_udp.LocalPort(); }
    bool Send(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) override {
        return m_udp.Send(ip, port, data, length);
    }
    size_t SendBatch(std::span<const TUdpDatagram> datagrams) override {
        return m_udp.SendBatch(datagrams);
    }

private:
    TUDP m_udp;
    const double m_loss;
    std::mt19937 m_random;
    std::uniform_real_distribution<double> m_draw{0.0, 1.0};
};

class TClientLink final : public ICallLink {
public:
    explicit TClientLink(TClient& client)
        : m_client(client) {}
    void Invite(uint32_t peerId, uint8_t kind, const std::array<uint8_t, 8>& params) override {
        m_client.Invite(peerId, kind, params);
    }
    void AnsInvite(uint32_t peerId, uint8_t kind, bool accepted) override {
        m_client.AnsInvite(peerId, kind, accepted);
    }
    void EndAVChat(uint32_t peerId) override { m_client.EndAVChat(peerId); }
    void SendPeerData(uint32_t peerId, const uint8_t* data, size_t length) override {
        m_client.SendPeerData(peerId, data, length);
    }

private:
    TClient& m_client;
};

// What one direction of the call did, as its sender and its receiver saw it.
struct TDirection {
    std::mutex lock;
    std::vector<uint32_t> audioSent;         // capture times (sender's capture thread)
    std::map<uint32_t, uint32_t> frameTicks; // frame number -> encoding tick (frame thread)
    std::set<uint32_t> audioQueued;          // the receiving player's queue, mirrored
    std::optional<uint32_t> audioLastPlayed;
    std::vector<double> audioDelays; // capture to sink, per packet written
    std::vector<double> frameDelays; // encoding to drawing, per frame drawn
};

// The media of one side: the call's real capture form and players, with the packets it sends
// and the blocks it plays noted for the direction they belong to.
class TMeasuredMedia final : public ICallMedia {
public:
    TMeasuredMedia(TAVSetting& setting, TDirection& out, TDirection& in)
        : m_media(&setting, QPixmap())
        , m_out(out)
        , m_in(in) {
        m_decoder.Init(176, 144);
        m_frame.resize(176 * 144 * 3);
        m_media.AudioPlayer().OnBeforePlay = [this](TAudioPlayback&, bool& skip) {
            // The player writes its queue's oldest packet: the mirror's first.
            std::lock_guard guard(m_in.lock);
            if (m_in.audioQueued.empty()) {
                return;
            }
            const uint32_t capture = *m_in.audioQueued.begin();
            m_in.audioQueued.erase(m_in.audioQueued.begin());
            m_in.audioLastPlayed = capture;
            if (!skip) {
                m_in.audioDelays.push_back(static_cast<int32_t>(SystemTickClock().Now() - capture));
            }
        };
        m_media.VideoPlayer().OnFrame = [this](const uint8_t* frame, uint32_t,
                                               const TBitmapInfoHeader& header) {
            const uint32_t number =
                quvenda::ReadFrameNumber(frame, header.biWidth, header.biHeight);
            std::lock_guard guard(m_in.lock);
            if (const auto it = m_in.frameTicks.find(number); it != m_in.frameTicks.end()) {
                m_in.frameDelays.push_back(
                    static_cast<int32_t>(SystemTickClock().Now() - it->second));
            }
        };
    }

    void SetOnLocalPacket(TPacketEvent event) override {
        if (!event) {
            m_media.SetOnLocalPacket({});
            return;
        }
        m_media.SetOnLocalPacket([this, event](const uint8_t* packet, uint32_t length) {
            Note(std::span<const uint8_t>(packet, length));
            event(packet, length);
        });
    }
    bool StartAudio(int audioType, int device) override {
        return m_media.StartAudio(audioType, device);
    }
    bool StartVideo(int sizeType, int bitRate, int framesPerSecond, int value,
                    int deviceIndex) override {
        return m_media.StartVideo(sizeType, bitRate, framesPerSecond, value, deviceIndex);
    }
    void StopAudio() override { m_media.StopAudio(); }
    void StopVideo(bool closeDevice) override { m_media.StopVideo(closeDevice); }
    void SetPlayersActive(bool on) override { m_media.SetPlayersActive(on); }
    void PlayBlock(const uint8_t* block, uint32_t length) override {
        if (const auto audio = ReadAudioPacket(std::span<const uint8_t>(block, length))) {
            const uint32_t t = audio->head.captureTime;
            std::lock_guard guard(m_in.lock);
            // As the player takes it: only packets newer than the last one played.
            if (!m_in.audioLastPlayed || static_cast<int32_t>(t - *m_in.audioLastPlayed) > 0) {
                m_in.audioQueued.insert(t);
            }
        }
        m_media.PlayBlock(block, length);
    }

private:
    // On the capture threads: what goes out, the frames by the number of their picture.
    void Note(std::span<const uint8_t> packet) {
        if (const auto audio = ReadAudioPacket(packet)) {
            std::lock_guard guard(m_out.lock);
            m_out.audioSent.push_back(audio->head.captureTime);
        } else if (const auto video = ReadVideoPacket(packet)) {
            const int n = m_decoder.Decode(video->payload.data(),
                                           static_cast<int>(video->payload.size()), m_frame.data());
            if (n > 0) {
                const uint32_t number = quvenda::ReadFrameNumber(m_frame.data(), 176, 144);
                std::lock_guard guard(m_out.lock);
                m_out.frameTicks[number] = video->head.tick;
            }
        }
    }

    TChatCallMedia m_media;
    TDirection& m_out;
    TDirection& m_in;
    TVDeCode m_decoder; // the frame thread's
    std::vector<uint8_t> m_frame;
};

// A chat window stand-in: the call messages of its peer go to its call.
class TCallForm final : public TRecordingForm {
public:
    explicit TCallForm(uint32_t peer)
        : TRecordingForm(TFormKind::NormalChat, peer) {}
    void OnInvite(const TIMInvite& i) override {
        TRecordingForm::OnInvite(i);
        call->OnInvite(i);
    }
    void OnInviteAnswer(const TIMInviteAns& a) override {
        if (a.fromId == PeerId()) {
            call->OnInviteAnswer(a.type, a.accepted == 1);
        }
    }
    void OnAVChatEnd(const TIMEndAV& e) override { call->OnAVChatEnd(e); }
    void OnPeerData(const TIMPeerData& d) override { call->OnPeerData(d); }

    TChatCall* call = nullptr;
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

size_t OnTime(const std::vector<double>& delays) {
    if (delays.empty()) {
        return 0;
    }
    const double scheduled = *std::min_element(delays.begin(), delays.end());
    return static_cast<size_t>(std::count_if(
        delays.begin(), delays.end(), [&](double d) { return d <= scheduled + kOnTimeSlackMs; }));
}

void BM_CallOnLoopback(benchmark::State& state) {
    const double loss = static_cast<double>(state.range(0)) / 100.0;
    for (auto _ : state) {
        TMessengerHome home;
        LinkEngine(home.Path());
        if (!LoadAVEngine("Quvenda.dll")) {
            state.SkipWithError("no media engine");
            return;
        }
        TFakeIMServer server;
        home.SetChatServer("127.0.0.1", server.Port());
        TManualExecutor ui;
        TFakeTimerSource timers;
        TAVSetting setting;
        TDirection ab;
        TDirection ba;
        struct TSide {
            std::unique_ptr<TLossyUdp> udp;
            std::unique_ptr<TClient> client;
            std::unique_ptr<TCallForm> form;
            std::unique_ptr<TClientLink> link;
            std::unique_ptr<TMeasuredMedia> media;
            std::unique_ptr<TChatCall> call;
        };
        const auto make = [&](uint32_t id, uint32_t peer, TDirection& out, TDirection& in) {
            TFakeIMServer::TAccount account;
            account.userId = id;
            account.friends = {peer};
            server.AddAccount(account);
            TSide side;
            side.udp = std::make_unique<TLossyUdp>(ui.Executor(), loss, 20240611 + id);
            TClient::TDeps deps;
            deps.uiExecutor = ui.Executor();
            deps.timers = &timers;
            deps.endpoint = side.udp.get();
            deps.log = [](std::string_view) {};
            // The logout's wait for the save answer: what the port hands over is run.
            deps.waitRound = [&ui] {
                ui.RunPending();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
            side.client = std::make_unique<TClient>(std::move(deps));
            side.client->DataCenter().SetUserID(id);
            side.form = std::make_unique<TCallForm>(peer);
            side.link = std::make_unique<TClientLink>(*side.client);
            side.media = std::make_unique<TMeasuredMedia>(setting, out, in);
            side.call = std::make_unique<TChatCall>(peer, *side.link, *side.media, nullptr);
            side.call->SetAudioDevice(0);
            side.call->SetVideoDevice(0);
            side.form->call = side.call.get();
            side.client->FormMng().AddForm(side.form.get());
            return side;
        };
        TSide a = make(kA, kB, ab, ba);
        TSide b = make(kB, kA, ba, ab);
        auto last = std::chrono::steady_clock::now();
        const auto pumpUntil = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
            const auto until = std::chrono::steady_clock::now() + limit;
            while (!done() && std::chrono::steady_clock::now() < until) {
                ui.RunPending();
                QCoreApplication::processEvents();
                const auto now = std::chrono::steady_clock::now();
                const auto ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
                if (ms > 0) {
                    timers.Advance(static_cast<uint64_t>(ms));
                    last = now;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return done();
        };
        for (TSide* s : {&a, &b}) {
            s->client->Login(false);
            if (!pumpUntil([&] { return s->client->Online(); }, std::chrono::seconds(20))) {
                state.SkipWithError("login failed");
                return;
            }
        }
        a.call->InviteAV(kCallVideo);
        pumpUntil([&] { return !b.form->Events("invite 1001 0").empty(); },
                  std::chrono::seconds(20));
        b.call->AnswerInvite(kCallVideo, true);
        if (!pumpUntil([&] { return a.call->InCall(); }, std::chrono::seconds(20))) {
            state.SkipWithError("the call did not start");
            return;
        }
        pumpUntil([] { return false; }, std::chrono::seconds(g_callSeconds));
        a.call->StopAVChat();
        pumpUntil([&] { return !b.call->InCall(); }, std::chrono::seconds(5));
        pumpUntil([] { return false; }, std::chrono::seconds(1)); // what is still on its way

        double audioSent = 0;
        double framesSent = 0;
        std::vector<double> audioDelays;
        std::vector<double> frameDelays;
        size_t audioOnTime = 0;
        size_t framesOnTime = 0;
        for (TDirection* d : {&ab, &ba}) {
            std::lock_guard guard(d->lock);
            audioSent += double(d->audioSent.size());
            framesSent += double(d->frameTicks.size());
            audioOnTime += OnTime(d->audioDelays);
            framesOnTime += OnTime(d->frameDelays);
            audioDelays.insert(audioDelays.end(), d->audioDelays.begin(), d->audioDelays.end());
            frameDelays.insert(frameDelays.end(), d->frameDelays.begin(), d->frameDelays.end());
        }
        state.counters["audio_sent"] = audioSent;
        state.counters["audio_played_share"] = audioSent > 0 ? audioDelays.size() / audioSent : 0;
        state.counters["audio_on_time_share"] = audioSent > 0 ? audioOnTime / audioSent : 0;
        state.counters["mouth_to_ear_mean_ms"] = Mean(audioDelays);
        state.counters["mouth_to_ear_p95_ms"] = At(audioDelays, 0.95);
        state.counters["mouth_to_ear_max_ms"] = At(audioDelays, 1.0);
        state.counters["frames_sent"] = framesSent;
        state.counters["frames_shown_share"] = framesSent > 0 ? frameDelays.size() / framesSent : 0;
        state.counters["video_on_time_share"] = framesSent > 0 ? framesOnTime / framesSent : 0;
        state.counters["frame_to_screen_mean_ms"] = Mean(frameDelays);

        for (TSide* s : {&a, &b}) {
            // The capture stops with the call; the connection goes before its port.
            s->call.reset();
            s->media.reset();
            s->client->FormMng().RemoveForm(s->form.get());
            s->client.reset();
            s->udp.reset();
        }
        UnloadAVEngine();
    }
}

} // namespace

BENCHMARK(BM_CallOnLoopback)
    ->ArgName("loss_percent")
    ->Arg(0)
    ->Arg(5)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::setenv("QUVENDA_TEST_SOURCE", "1", 1);
    TTempFolder sink("bench_call_sink");
    ::setenv("QUVENDA_SINK_DIR", sink.Path().c_str(), 1);
    if (SmokeRun(argc, argv)) {
        g_callSeconds = 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
