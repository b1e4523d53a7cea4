// The media path end to end on one machine: a send panel on the test microphone and camera, the
// program folder's transport library, the fake relay, the live-mic receive panel and the test
// sink.
#include "av/uAVSend.h"
#include "av/uAVSetting.h"
#include "av/uAVSource.h"
#include "av/uDTClientInf.h"
#include "av/uHallAVRecv.h"
#include "support/av/uAVTestEnv.h"
#include "support/av/uPanelTestKit.h"
#include "support/uFakeRelay.h"
#include "support/uMediaMeasure.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kStream = 101;
constexpr uint32_t kKey = 0x1001;
class AVEndToEnd : public AVTest {};

} // namespace

TEST_F(AVEndToEnd, TheToneAndTheTestPatternReachTheLivePanel) {
    TFakeRelay relay;
    TAVSetting setting;
    TMediaPanelEnv sendEnv;
    sendEnv.avSetting = &setting;
    TSendForm send(nullptr, sendEnv);
    THallRecvForm recv;

    TRecvParam& rp = recv.RecvParam();
    rp.kind = kRecvKindLive;
    rp.relayIp = TFakeRelay::Loopback();
    rp.relayPort = relay.ContactPort();
    rp.rttMs = 20;
    rp.streamId = kStream;
    rp.key = kKey;
    std::vector<uint32_t> shown;
    size_t audioBlocks = 0;
    QObject::connect(&recv, &THallRecvForm::FrameShown,
                     [&] { shown.push_back(ShownFrameNumber(recv.FrameBitmap())); });
    recv.Core().OnBlock = [&](std::span<const uint8_t> block) {
        audioBlocks += block[0] == 0 ? 1 : 0;
    };
    recv.SetUser(10001, QStringLiteral("小明"), 0, 3);
    ASSERT_TRUE(RunUntil([&] { return relay.ReceiverCount(kStream) == 1; }));

    AimAtRelay(send.SendParam(), relay.ContactPort(), kStream, kKey);
    send.Connect();
    ASSERT_TRUE(RunUntil([&] { return send.Connected() && recv.Core().Connected(); }));
    // Video starts at a key frame (one every 2 s), so this is about 4 s of media.
    ASSERT_TRUE(RunUntil([&] { return shown.size() >= 15 && audioBlocks >= 25; }))
        << shown.size() << " frames, " << audioBlocks << " audio blocks";
    send.Disconnect();
    recv.Close();

    // The test pattern's frames, in order: each one later than the one before.
    for (size_t i = 1; i < shown.size(); ++i) {
        EXPECT_GT(shown[i], shown[i - 1]) << "frame " << i;
    }
    EXPECT_GT(shown.front(), 0u);

    // The tone, in the one file the panel's audio player wrote.
    const auto files = SinkFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rate, 16000u);
    EXPECT_EQ(files[0].channels, 1);
    const size_t samples = files[0].data.size() / 2;
    ASSERT_GE(samples, 25u * 2560); // 160 ms a block
    const double snr = ToneSnrDb(files[0].data);
    RecordProperty("tone_snr_db", std::to_string(snr));
    std::printf("tone SNR at the sink: %.1f dB over %zu samples\n", snr, samples);
    EXPECT_GT(snr, 20.0);
}

TEST_F(AVEndToEnd, SwitchingMediaAtTheRelayKeepsTheReceiverConnected) {
    TFakeRelay relay;
    TRecvCore core(DTClient());
    core.RecvParam.relayIp = TFakeRelay::Loopback();
    core.RecvParam.relayPort = relay.ContactPort();
    core.RecvParam.streamId = kStream;
    core.RecvParam.key = kKey;
    core.ConnectReceiver();
    ASSERT_TRUE(RunUntil([&] { return core.Connected(); }));

    core.DisableAVTrans(true, false);
    core.DisableAVTrans(true, true);
    // RELAY_DISABLE_AV: number 10011, audio flag, video flag.
    // clang-format off
    const std::vector<std::vector<uint8_t>> want = {
        {0x1B, 0x27, 0x00, 0x00, 0x01, 0x00},
        {0x1B, 0x27, 0x00, 0x00, 0x01, 0x01},
    };
    // clang-format on
    EXPECT_EQ(RelayDisables(relay, 2), want);
    EXPECT_EQ(relay.Count(10007), 1u) << "no second RELAY_CONNECT";
    EXPECT_TRUE(core.Connected());
}
