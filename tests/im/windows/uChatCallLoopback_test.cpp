/*
 * Runs real calls between two accounts through the loopback chat server. The fixture links the
 * media engine files into the home folder and points the engine at its test source and a sink
 * folder through environment variables. It then loads the engine, brings both users online and
 * opens on each side a chat window for the other. Tests start, accept, refuse, cancel or end calls
 * by triggering window actions and clicking log links, and Pump turns real elapsed time into fake
 * timer rounds while they wait. They then check logs, call states, side flags, the packets the
 * server received from each user, the shown pictures' frame numbers and quality, and the tone
 * recorded in the sink.
 */
#include "av/uAVInterface.h"
#include "av/uAVSetting.h"
#include "common/uByteStream.h"
#include "im/uChatCall.h"
#include "im/uChatForm.h"
#include "im/uChatPublicForm.h"
#include "im/uClientLoopback.h"
#include "im/uIMHtmlCodec.h"
#include "im/windows/uWindowRig.h"
#include "outside/quvenda/uTestPattern.h"
#include "support/uMediaMeasure.h"
#include "support/uTempFolder.h"

#include <QAction>
#include <QCoreApplication>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

// Two users, each with his connection and a chat window for the other, through the fake chat
// server on 127.0.0.1, calling each other: the program folder's media engine with its test
// microphone and camera, and its players writing into the test sink. Real time throughout.

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kA = 1001;
constexpr uint32_t kB = 1002;
// The text each window logs when a call ends; tests count it to make sure each side reports the
// end exactly once.
const std::string kEnded = "影音会话已结束。";

// The engine and what it loads by name from the program folder, linked into the home folder.
void LinkEngine(const fs::path& home) {
    // The engine's own files and every entry of AVFile are linked by name. create_symlink throws
    // if a link already exists, so the home folder must start without them.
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

// The picture's frame number and how close it is to the test camera's picture of that number.
struct TShown {
    uint32_t number = 0;
    double psnrDb = 0;
};
TShown Shown(const QImage& bitmap) {
    // A null bitmap gives frame 0, which the picture wait below reads as nothing shown yet.
    if (bitmap.isNull()) {
        return {};
    }
    // The image is converted to three-byte pixels and flipped to bottom-up row order. It is then
    // copied row by row, so the buffer holds exactly width × 3 bytes per row without scan-line
    // padding; that buffer is handed to ReadFrameNumber and PaintTestFrame.
    const QImage dib = bitmap.convertToFormat(QImage::Format_BGR888).mirrored();
    std::vector<uint8_t> bytes;
    for (int y = 0; y < dib.height(); ++y) {
        bytes.insert(bytes.end(), dib.constScanLine(y), dib.constScanLine(y) + dib.width() * 3);
    }
    TShown shown;
    shown.number = quvenda::ReadFrameNumber(bytes.data(), dib.width(), dib.height());
    std::vector<uint8_t> want(bytes.size());
    // The expected picture is painted for the number read back, so the PSNR rates whichever frame
    // arrived against its own original.
    quvenda::PaintTestFrame(want.data(), dib.width(), dib.height(), shown.number);
    shown.psnrDb = PsnrDb(want, bytes);
    return shown;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Restarting the search one past each hit also counts overlapping matches; an empty part
    // counts text.size() + 1 times.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

class ChatCallLoopbackTest : public ::testing::Test, public TIMLoopback {
protected:
    ChatCallLoopbackTest() {
        // The engine files are linked and both variables set before LoadAVEngine runs. The shared
        // public form gets its AV settings before either chat window exists.
        LinkEngine(home.Path());
        ::setenv("QUVENDA_TEST_SOURCE", "1", 1);
        ::setenv("QUVENDA_SINK_DIR", sink.Path().c_str(), 1);
        EXPECT_TRUE(LoadAVEngine("Quvenda.dll"));
        resources = std::make_unique<TChatPublicForm>();
        resources->SetAVSetting(std::make_unique<TAVSetting>());

        // Each account lists the other one.
        server.AddAccount(Account(kA, "甲", "", {kB}));
        server.AddAccount(Account(kB, "乙", "", {kA}));
        a = &Online(kA);
        b = &Online(kB);
        TChatFormDeps deps;
        deps.timers = &timers;
        // Window A talks to B over A's client and window B to A over B's; both share the fixture's
        // fake timer source.
        windowA = std::make_unique<TChatForm>(nullptr, 0, kB, a->client.get(), deps);
        windowB = std::make_unique<TChatForm>(nullptr, 0, kA, b->client.get(), deps);
        windowA->show();
        windowB->show();
    }
    ~ChatCallLoopbackTest() override {
        // Teardown destroys the windows first, then the public form and the peers. Only after that
        // is the engine unloaded and the variables removed.
        windowA.reset();
        windowB.reset();
        resources.reset();
        peers.clear();
        UnloadAVEngine();
        ::unsetenv("QUVENDA_TEST_SOURCE");
        ::unsetenv("QUVENDA_SINK_DIR");
    }

    // Runs the hand-overs, the event loop and the timers at the pace of real time until `done`.
    template <class F> bool Pump(F done, std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto last = std::chrono::steady_clock::now();
        const auto until = last + limit;
        for (;;) {
            ui.RunPending();
            QCoreApplication::processEvents();
            const auto now = std::chrono::steady_clock::now();
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
            // last moves only once a whole millisecond has passed, so fractions carry into the
            // next round instead of being dropped.
            if (ms > 0) {
                timers.Advance(static_cast<uint64_t>(ms));
                last = now;
            }
            // done is checked before the deadline, so a condition met in the last round still
            // counts; otherwise the loop gives false after limit, 60 seconds by default.
            if (done()) {
                return true;
            }
            if (now > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void PumpFor(std::chrono::milliseconds time) {
        const auto until = std::chrono::steady_clock::now() + time;
        // The result is ignored; a time longer than Pump's 60-second default is cut short to it.
        Pump([&] { return std::chrono::steady_clock::now() > until; });
    }
    // Pending html counts too, so text not yet written into the view is still found.
    static std::string Log(const TChatForm& w) { return w.WrittenHtml() + w.PendingHtml(); }
    static QAction* Action(TChatForm& w, const char* name) {
        return w.findChild<QAction*>(QString::fromLatin1(name));
    }
    static void Click(TChatForm& w, const std::string& link) {
        w.LinkClicked(QString::fromStdString("http://" + link + "/"));
    }

    // What the user sent through the server: relayed payload ids, and the kinds of the media
    // blocks his peer data began (the first piece of a block carries the packet's kind byte).
    struct TSent {
        size_t ends = 0;
        size_t others = 0;
        size_t audioBlocks = 0;
        size_t videoBlocks = 0;
    };
    TSent SentBy(uint32_t user) {
        // Only messages of kind 502 from the user's own address and port with at least 16 bytes
        // count. The relayed payload starts at byte 12 and begins with its 32-bit id. A user
        // without a client gives all zeros.
        TSent sent;
        const auto from = server.ClientOf(user);
        if (!from) {
            return sent;
        }
        for (const auto& m : server.Received(502)) {
            if (m.ip != from->ip || m.port != from->port || m.data.size() < 16) {
                continue;
            }
            const uint8_t* payload = m.data.data() + 12;
            const uint32_t id = GetU32(payload);
            if (id == 5300) {
                ++sent.ends;
            } else if (id == 5302 && m.data.size() >= 12 + 10 + 8 + 1) {
                // IM_CMD_PEER_DATA: the piece from 10; its offset at 4, its data from 8.
                const uint8_t* piece = payload + 10;
                // Offset 0 marks a block's first piece, whose byte 8 is the kind: 0 is audio,
                // anything else video. The size check above (12 + 10 + 8 + 1 = 31 bytes) keeps
                // piece[8] inside the message.
                if (GetU16(piece + 4) == 0) {
                    ++(piece[8] == 0 ? sent.audioBlocks : sent.videoBlocks);
                }
            } else {
                // Everything else lands here, including 5302 messages too short for the check.
                ++sent.others;
            }
        }
        return sent;
    }

    // Invites from A and accepts at B; both sides in the call.
    void Call(uint32_t kind) {
        ASSERT_TRUE(Action(*windowA, kind == kCallVideo ? "acAVChat" : "acAChat")->isEnabled());
        Action(*windowA, kind == kCallVideo ? "acAVChat" : "acAChat")->trigger();
        // The invitation has crossed the server once B's log shows the accept link. The call
        // counts as made only when both windows reach the state matching kind.
        ASSERT_TRUE(Pump([&] { return Contains(Log(*windowB), "acceptinvite_"); }));
        Click(*windowB, "acceptinvite_" + std::to_string(kind));
        const TCallState state = kind == kCallVideo ? TCallState::Video : TCallState::Voice;
        ASSERT_TRUE(Pump(
            [&] { return windowA->Call().State() == state && windowB->Call().State() == state; }));
    }

    std::vector<std::vector<uint8_t>> SinkFiles() const {
        std::vector<fs::path> paths;
        for (const auto& e : fs::directory_iterator(sink.Path())) {
            paths.push_back(e.path());
        }
        // Sorting by path gives the list a stable order. Each file loses its first 44 bytes, and a
        // file of 44 bytes or fewer gives an empty vector.
        std::sort(paths.begin(), paths.end());
        std::vector<std::vector<uint8_t>> data;
        for (const auto& p : paths) {
            std::ifstream in(p, std::ios::binary);
            std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
            data.emplace_back(bytes.size() > 44 ? bytes.begin() + 44 : bytes.end(), bytes.end());
        }
        return data;
    }

    TTempFolder sink{"call_sink"};
    std::unique_ptr<TChatPublicForm> resources;
    TPeer* a = nullptr;
    TPeer* b = nullptr;
    std::unique_ptr<TChatForm> windowA;
    std::unique_ptr<TChatForm> windowB;
};

} // namespace

TEST_F(ChatCallLoopbackTest, AVideoCallCarriesToneAndPictureBothWaysAndEndsOnce) {
    Call(kCallVideo);
    EXPECT_TRUE(Contains(Log(*windowA), "对方接受了您的视频会话邀请，正在进行连接..."));
    // Both windows carry the video flag, and the call actions stay disabled while the call runs.
    EXPECT_EQ(windowA->SideFlags() & kSideVideo, kSideVideo);
    EXPECT_EQ(windowB->SideFlags() & kSideVideo, kSideVideo);
    EXPECT_FALSE(Action(*windowA, "acAVChat")->isEnabled());
    EXPECT_FALSE(Action(*windowB, "acAChat")->isEnabled());

    // Each side's paint box shows the other's test picture, frame after frame.
    TShown shownA;
    TShown shownB;
    uint32_t firstA = 0;
    // firstA keeps the first nonzero frame A showed. The wait ends once A is more than 5 frames
    // past it and B is past frame 5, so pictures keep arriving rather than one frozen frame.
    ASSERT_TRUE(Pump([&] {
        shownA = Shown(windowA->FrameBitmap());
        shownB = Shown(windowB->FrameBitmap());
        if (firstA == 0) {
            firstA = shownA.number;
        }
        return firstA != 0 && shownA.number > firstA + 5 && shownB.number > 5;
    })) << shownA.number
        << " " << shownB.number;
    std::printf("pictures: frame %u at %.1f dB, frame %u at %.1f dB\n", shownA.number,
                shownA.psnrDb, shownB.number, shownB.psnrDb);
    EXPECT_GT(shownA.psnrDb, 25.0);
    EXPECT_GT(shownB.psnrDb, 25.0);
    // Two seconds of sound more, and the meters move.
    PumpFor(std::chrono::seconds(2));
    EXPECT_GT(windowA->findChild<QProgressBar*>("lVoice")->value(), 0);
    EXPECT_GT(windowA->findChild<QProgressBar*>("rVoice")->value(), 0);

    // A zero-length payload changes nothing.
    const std::string before = Log(*windowB);
    // The empty payload from A goes straight into B's handler; B's log and call state must stay as
    // they were.
    TIMPeerData empty;
    empty.fromId = kA;
    windowB->OnPeerData(empty);
    EXPECT_EQ(Log(*windowB), before);
    EXPECT_EQ(windowB->Call().State(), TCallState::Video);

    Action(*windowA, "acStopAVChat")->trigger();
    ASSERT_TRUE(
        Pump([&] { return Contains(Log(*windowA), kEnded) && Contains(Log(*windowB), kEnded); }));
    // After both logs show the end, 1.5 s more lets any duplicate arrive before counting. Expected
    // are one ended line per window and two end packets in all, one from each user.
    PumpFor(std::chrono::milliseconds(1500)); // nothing more comes
    EXPECT_EQ(Count(Log(*windowA), kEnded), 1u);
    EXPECT_EQ(Count(Log(*windowB), kEnded), 1u);
    EXPECT_EQ(SentBy(kA).ends + SentBy(kB).ends, 2u);
    EXPECT_EQ(windowA->Call().State(), TCallState::Idle);
    EXPECT_EQ(windowB->Call().State(), TCallState::Idle);
    EXPECT_TRUE(Action(*windowA, "acAVChat")->isEnabled());
    EXPECT_EQ(windowA->SideFlags() & (kSideVideo | kSideVoice), 0);

    // Each side's player wrote the other's tone into the sink.
    const auto files = SinkFiles();
    // There is one file per player, and pcm.size()/2 counts 16-bit samples. Each file needs at
    // least 5 × 2560 = 12800 samples and a tone SNR above 15 dB.
    ASSERT_EQ(files.size(), 2u);
    for (const auto& pcm : files) {
        EXPECT_GE(pcm.size() / 2, 5u * 2560);
        const double snr = ToneSnrDb(pcm);
        std::printf("tone SNR at the sink: %.1f dB over %zu samples\n", snr, pcm.size() / 2);
        EXPECT_GT(snr, 15.0);
    }
}

TEST_F(ChatCallLoopbackTest, AVoiceCallSendsNoPictures) {
    Call(kCallVoice);
    EXPECT_EQ(windowA->SideFlags() & kSideVoice, kSideVoice);
    // Six audio blocks from each side show media is flowing before checking that none carried
    // video and that A's paint box stays empty.
    ASSERT_TRUE(Pump([&] { return SentBy(kA).audioBlocks >= 6 && SentBy(kB).audioBlocks >= 6; }));
    EXPECT_EQ(SentBy(kA).videoBlocks, 0u);
    EXPECT_EQ(SentBy(kB).videoBlocks, 0u);
    EXPECT_TRUE(windowA->FrameBitmap().isNull());
}

TEST_F(ChatCallLoopbackTest, CancelSendsNothingAndALateAcceptanceStartsNothing) {
    Action(*windowA, "acAChat")->trigger();
    ASSERT_TRUE(Pump([&] { return Contains(Log(*windowB), "acceptinvite_1"); }));
    // These counts are taken after the invitation, so the cancel is measured against them. A must
    // send no new non-media packet, and in the end one end packet and no audio.
    const TSent invited = SentBy(kA);
    Click(*windowA, "cancelinvite_1");
    EXPECT_TRUE(Action(*windowA, "acAVChat")->isEnabled());
    EXPECT_TRUE(Action(*windowA, "acAChat")->isEnabled());

    // B takes the invitation A no longer makes: A starts nothing and ends B's side at once.
    Click(*windowB, "acceptinvite_1");
    ASSERT_TRUE(Pump([&] { return Contains(Log(*windowB), kEnded); }));
    PumpFor(std::chrono::milliseconds(1000));
    EXPECT_EQ(windowA->Call().State(), TCallState::Idle);
    EXPECT_EQ(windowB->Call().State(), TCallState::Idle);
    const TSent after = SentBy(kA);
    EXPECT_EQ(after.others, invited.others); // nothing for the cancel
    EXPECT_EQ(after.ends, 1u);
    EXPECT_EQ(after.audioBlocks, 0u);
    EXPECT_EQ(SentBy(kB).ends, 1u); // his side ended, once
}

TEST_F(ChatCallLoopbackTest, ARefusal) {
    // After B refuses, A logs the refusal and can invite again, and neither side enters a call.
    Action(*windowA, "acAVChat")->trigger();
    ASSERT_TRUE(Pump([&] { return Contains(Log(*windowB), "refuseinvite_0"); }));
    Click(*windowB, "refuseinvite_0");
    ASSERT_TRUE(Pump([&] { return Contains(Log(*windowA), "对方拒绝了您的视频会话邀请"); }));
    EXPECT_TRUE(Action(*windowA, "acAVChat")->isEnabled());
    EXPECT_EQ(windowA->Call().State(), TCallState::Idle);
    EXPECT_EQ(windowB->Call().State(), TCallState::Idle);
}

TEST_F(ChatCallLoopbackTest, ClosingTheWindowEndsTheCall) {
    Call(kCallVoice);
    // Closing A's window must leave exactly one end packet from each user and B idle.
    windowA->close();
    ASSERT_TRUE(Pump([&] { return Contains(Log(*windowB), kEnded); }));
    PumpFor(std::chrono::milliseconds(1000));
    EXPECT_EQ(SentBy(kA).ends, 1u);
    EXPECT_EQ(SentBy(kB).ends, 1u);
    EXPECT_EQ(windowB->Call().State(), TCallState::Idle);
}
