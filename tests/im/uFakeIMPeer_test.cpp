/*
 * Tests the scripted fake peer against a real client connection over loopback. He answers chat
 * lines with a fixed greeting plus the line, takes files and reports them, sends back a line's
 * picture, and answers audio and video calls with a coded tone and numbered test pictures.
 * TCallWindow turns the peer data a chat window receives into whole media packets through a
 * TBPStream, and TDecoder loads the video codec library by name, so the tests can check those
 * packets byte by byte. Pumping the loop and advancing the fake timers drives each exchange.
 */
#include "brev32/uBrevDecoder.h"
#include "brev32/uBrevFrame.h"
#include "common/uBPStream.h"
#include "im/uClientLoopback.h"
#include "outside/quvenda/uTestPattern.h"
#include "outside/vcodec/Codec.h"
#include "support/uFakeIMPeer.h"
#include "support/uMediaMeasure.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>

// The scripted peer of the fake chat server against a real connection on loopback: he answers
// lines and takes files.

namespace {

constexpr uint32_t kUser = 1001;
constexpr uint32_t kDemo = 1002;

class FakeIMPeerTest : public ::testing::Test, public TIMLoopback {
protected:
    // Each account lists the other as a friend, so each side receives the other's state.
    FakeIMPeerTest() {
        server.AddAccount(Account(kUser, "甲", "", {kDemo}));
        server.AddAccount(Account(kDemo, "演示", "", {kUser}));
    }
};

// A chat window stand-in that keeps the media packets of the peer data it gets.
class TCallWindow : public TRecordingForm {
public:
    TCallWindow()
        : TRecordingForm(TFormKind::NormalChat, kDemo)
        , stream(SystemTickClock(), false, 0) {
        // Each completed block is copied out; its first byte is the packet kind, 0 for audio and 1
        // for video as the call tests read it.
        stream.OnBlock = [this](const uint8_t* block, size_t length) {
            packets.emplace_back(block, block + length);
        };
    }
    void OnPeerData(const TIMPeerData& d) override {
        TRecordingForm::OnPeerData(d);
        // The base records the event first, then the raw bytes go to the stream, which may call
        // OnBlock zero, one or several times per piece.
        stream.ReceivePiece(d.data.data(), d.data.size());
    }
    // Reads p[0], so every stored packet must hold at least one byte.
    size_t Count(uint8_t kind) const {
        return static_cast<size_t>(std::count_if(packets.begin(), packets.end(),
                                                 [kind](const auto& p) { return p[0] == kind; }));
    }

    TBPStream stream;
    std::vector<std::vector<uint8_t>> packets;
};

// The video codec library's decoder, looked up by name as the players do.
struct TDecoder {
    // RTLD_NOW resolves all symbols at load time and RTLD_LOCAL keeps them out of the global
    // namespace; if dlopen fails, handle and all three pointers stay null, which callers check
    // through handle.
    explicit TDecoder(const std::filesystem::path& library)
        : handle(::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (handle == nullptr) {
            return;
        }
        create = reinterpret_cast<decltype(create)>(::dlsym(handle, "CreateVDecoder"));
        init = reinterpret_cast<decltype(init)>(::dlsym(handle, "InitVDecoder"));
        decode = reinterpret_cast<decltype(decode)>(::dlsym(handle, "VDecode"));
    }
    ~TDecoder() {
        if (handle != nullptr) {
            ::dlclose(handle);
        }
    }
    void* handle = nullptr;
    // Typed from the codec header's declarations, so the casts from dlsym match the exported
    // signatures.
    decltype(&CreateVDecoder) create = nullptr;
    decltype(&InitVDecoder) init = nullptr;
    decltype(&VDecode) decode = nullptr;
};

} // namespace

TEST_F(FakeIMPeerTest, HeIsOnlineAndAnswersLines) {
    TFakeIMPeer demo(server, kDemo);
    TPeer& user = Online(kUser);
    // PumpUntil runs the loopback until the predicate holds and returns false if it does not do so
    // in time.
    ASSERT_TRUE(PumpUntil([&] { return user.Data().GetUserState(kDemo)[0] == kIMStateOnline; }));
    user.client->SendChat(kDemo, "你好", TChatFont{});
    ASSERT_TRUE(PumpUntil([&] { return !user.main.Events("chat 1002").empty(); }));
    EXPECT_EQ(user.main.Events("chat 1002"),
              (std::vector<std::string>{"chat 1002 宋体 你好，我是演示用户。你刚才说：你好"}));
    EXPECT_EQ(demo.Lines(), (std::vector<std::string>{"你好"}));
}

TEST_F(FakeIMPeerTest, HeTakesFilesAndSaysSo) {
    TFakeIMPeer demo(server, kDemo);
    TPeer& user = Online(kUser);
    TRecordingForm window(TFormKind::NormalChat, kDemo);
    user.client->FormMng().AddForm(&window);
    std::vector<uint8_t> bytes(5000);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // i * 7 truncated to a byte gives a pattern in which misplaced or dropped bytes show up.
        bytes[i] = static_cast<uint8_t>(i * 7);
    }
    const auto file = home.Path() / "报告.bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    TSendFileTask task;
    ASSERT_TRUE(user.client->SendFile(&window, 4711, kDemo, file, 0, task));
    ASSERT_TRUE(PumpUntil([&] {
        // Transfers progress on timer ticks, so every pump step moves the fake timers one transfer
        // tick ahead.
        timers.Advance(kTransferTickMs);
        return !window.Events("send done").empty();
    }));
    EXPECT_EQ(window.Events("send"),
              (std::vector<std::string>{"send accepted 4711", "send done 4711"}));
    // The peer stores received files on his side; WaitForFile blocks until this one is complete.
    ASSERT_TRUE(demo.WaitForFile("报告.bin"));
    const auto files = demo.Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].bytes, bytes);
    EXPECT_EQ(files[0].from, kUser);
    ASSERT_TRUE(PumpUntil([&] { return !window.Events("chat 1002").empty(); }));
    EXPECT_EQ(window.Events("chat 1002"),
              (std::vector<std::string>{"chat 1002 宋体 文件“报告.bin”收到了，共 5000 字节。"}));
    user.client->FormMng().RemoveForm(&window);
}

// His answer repeats the line with its picture code; the picture follows under the same number,
// and nothing is said about it as about a file.
TEST_F(FakeIMPeerTest, APictureOfALineComesBackWithHisAnswer) {
    TFakeIMPeer demo(server, kDemo);
    TPeer& user = Online(kUser);
    TRecordingForm window(TFormKind::NormalChat, kDemo);
    // takeOffers makes the window accept the peer's file offer, so the picture he sends back is
    // saved.
    window.takeOffers = true;
    user.client->FormMng().AddForm(&window);
    std::vector<uint8_t> bytes(2500);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    const auto file = home.Path() / "capture.bmp";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // The picture code 1F4 is hexadecimal for 500, the same number as the file task below, which
    // ties the picture to this line.
    user.client->SendChat(kDemo, "看[@1F4]", TChatFont{});
    TSendFileTask task;
    ASSERT_TRUE(user.client->SendFile(&window, 500, kDemo, file, 1, task));
    ASSERT_TRUE(PumpUntil([&] {
        timers.Advance(kTransferTickMs);
        return !window.Events("read done").empty();
    }));
    // The offer carries task number, sender, file name, byte count and the kind 1 the file was
    // sent with.
    EXPECT_EQ(window.Events("offer"),
              (std::vector<std::string>{"offer 500 1002 capture.bmp 2500 1"}));
    ASSERT_EQ(window.savedFiles.size(), 1u);
    std::ifstream saved(window.savedFiles[0], std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(saved), {}), bytes);
    // His only line is the echo; unlike a plain file, the picture gets no received message.
    EXPECT_EQ(window.Events("chat 1002"),
              (std::vector<std::string>{"chat 1002 宋体 你好，我是演示用户。你刚才说：看[@1F4]"}));
    user.client->FormMng().RemoveForm(&window);
}

TEST_F(FakeIMPeerTest, HeTakesAVideoCallWithToneAndPictureAndEndsWhenTheCallerEnds) {
    TFakeIMPeer demo(server, kDemo);
    const auto codec = std::filesystem::path(Z_PROGRAM_DIR) / "libCodec.so";
    ASSERT_TRUE(demo.SetVideoCodec(codec));
    TPeer& user = Online(kUser);
    TCallWindow window;
    user.client->FormMng().AddForm(&window);
    // Kind 0 asks for a video call; the voice test below passes 1.
    user.client->Invite(kDemo, 0, {});
    // Waits for at least eight audio packets and eight video packets before decoding them.
    ASSERT_TRUE(PumpUntil([&] { return window.Count(0) >= 8 && window.Count(1) >= 8; }));
    EXPECT_EQ(window.Events("invite answer"), (std::vector<std::string>{"invite answer 1002"}));
    TFakeIMPeer::TCalls calls = demo.Calls();
    EXPECT_EQ(calls.accepted, 1u);
    EXPECT_TRUE(calls.running);
    EXPECT_EQ(calls.caller, kUser);

    // The audio packets: type 2, the tone coded block by block.
    brev::TDecoderState decoder{};
    // The decoder must be set up with the same sample, bit and band counts the peer codes with.
    ASSERT_EQ(brev::DecoderInit(decoder, brev::kSamples, brev::kFrameBits, brev::kBands), 0);
    std::vector<uint8_t> pcm;
    // The pictures: size type 2, numbered from 1, each the test camera's picture of its number.
    TDecoder video(codec);
    ASSERT_NE(video.handle, nullptr);
    const uint32_t vd = video.create();
    // Pictures are 176 by 144, decoded into three bytes per pixel.
    ASSERT_EQ(video.init(vd, 176, 144), 1);
    std::vector<uint8_t> frame(176 * 144 * 3);
    uint32_t sequence = 0;
    for (const auto& p : window.packets) {
        if (p[0] == 0) {
            ASSERT_EQ(p[1], 2);
            // An audio packet is an 8-byte header with its payload length at offset 6, then 640
            // bytes: ten 64-byte blocks, each decoding to kSamples samples.
            ASSERT_EQ(p.size(), 8u + GetU16(p.data() + 6));
            ASSERT_EQ(p.size(), 8u + 640);
            for (size_t at = 8; at < p.size(); at += 64) {
                uint8_t bits[brev::kFrameBits];
                brev::BitsFromBlock(p.data() + at, bits);
                int16_t samples[brev::kSamples];
                static_cast<void>(brev::DecodeFrame(bits, samples, decoder));
                for (int16_t v : samples) {
                    // Samples are appended as little-endian 16-bit PCM for the tone measurement.
                    pcm.push_back(static_cast<uint8_t>(v));
                    pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
                }
            }
            continue;
        }
        ASSERT_EQ(p[1], 2);
        // A video packet has a 12-byte header with its sequence number at offset 2 and its payload
        // length at offset 10; numbers start at 1 and rise by one.
        ASSERT_EQ(p.size(), 12u + GetU16(p.data() + 10));
        EXPECT_EQ(GetU32(p.data() + 2), ++sequence);
        ASSERT_GT(video.decode(vd, p.data() + 12, static_cast<int32_t>(p.size() - 12), frame.data(),
                               nullptr),
                  0);
        // Each test picture carries its number, so decoding it must give back the packet's
        // sequence number.
        EXPECT_EQ(quvenda::ReadFrameNumber(frame.data(), 176, 144), sequence);
    }
    // A signal-to-noise ratio above 20 dB shows that the tone survived coding and transport.
    EXPECT_GT(ToneSnrDb(pcm), 20.0);

    user.client->EndAVChat(kDemo);
    ASSERT_TRUE(PumpUntil([&] { return !window.Events("av end").empty(); }));
    ASSERT_TRUE(demo.WaitForCalls([](const TFakeIMPeer::TCalls& c) { return c.ended == 1; }));
    calls = demo.Calls();
    EXPECT_FALSE(calls.running);
    const size_t after = window.packets.size();
    // After the call ends, at most one more packet may still be in flight; more within 500 ms
    // means the peer kept sending.
    ASSERT_FALSE(PumpUntil([&] { return window.packets.size() > after + 1; },
                           std::chrono::milliseconds(500)));
    EXPECT_EQ(window.Events("av end"), (std::vector<std::string>{"av end 1002"}));
    user.client->FormMng().RemoveForm(&window);
}

TEST_F(FakeIMPeerTest, AVoiceCallCarriesNoPictures) {
    TFakeIMPeer demo(server, kDemo);
    ASSERT_TRUE(demo.SetVideoCodec(std::filesystem::path(Z_PROGRAM_DIR) / "libCodec.so"));
    TPeer& user = Online(kUser);
    TCallWindow window;
    user.client->FormMng().AddForm(&window);
    user.client->Invite(kDemo, 1, {});
    ASSERT_TRUE(PumpUntil([&] { return window.Count(0) >= 5; }));
    // A voice call gives at least five audio packets and no video packets.
    EXPECT_EQ(window.Count(1), 0u);
    user.client->FormMng().RemoveForm(&window);
}
