#include "outside/quvenda/uTestPattern.h"
#include "support/uMediaMeasure.h"
#include "uTourSteps.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

// A video call with the local service's chat partner 演示用户 from his chat window: the call
// menu of the window's tool bar, his acceptance, his test picture in the window's peer video and
// his tone in the test sink, then the end button.

namespace {

const QString kChatWindow = QStringLiteral("^您正与演示用户聊天$");

// The chat window's frame (margins of 11): the call button is the second button of its tool bar;
// the call group tops the side panel (181 pixels wide in a video call, at the window's right
// edge), the peer's picture 2 pixels in and 20 below the group's top, the end button in the own
// strip below the own picture.
QPoint CallButton(const QRect& g) {
    return {g.x() + 100, g.y() + 20};
}
QRect PeerVideo(const QRect& g) {
    return {g.right() - 11 - 181 + 1 + 2, g.y() + 11 + 20, 176, 144};
}
QPoint EndButton(const QRect& g) {
    const QRect peer = PeerVideo(g);
    return {peer.x() + 96 + 39, peer.bottom() + 1 + 24 + 144 + 24 + 12};
}

// The test camera's frame number in the strip across the top of a picture on screen, or 0 when
// no strip is there: the middle of each of its cells black or white, one of them black.
uint32_t FrameNumberOnScreen(const QImage& picture) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    const int cell = rgb.width() / quvenda::kStripBits;
    bool anyBlack = false;
    for (int bit = 0; bit < quvenda::kStripBits; ++bit) {
        for (int y = 3; y < quvenda::kStripRows - 3; ++y) {
            const QColor c = rgb.pixelColor(bit * cell + cell / 2, y);
            const int low = std::min({c.red(), c.green(), c.blue()});
            const int high = std::max({c.red(), c.green(), c.blue()});
            const bool black = high < 70;
            const bool white = low > 185 && high - low < 30;
            if (!black && !white) {
                return 0;
            }
            anyBlack = anyBlack || black;
        }
    }
    if (!anyBlack) {
        return 0;
    }
    const QImage dib = rgb.convertToFormat(QImage::Format_BGR888).mirrored();
    std::vector<uint8_t> bytes;
    for (int y = 0; y < dib.height(); ++y) {
        bytes.insert(bytes.end(), dib.constScanLine(y), dib.constScanLine(y) + dib.width() * 3);
    }
    return quvenda::ReadFrameNumber(bytes.data(), dib.width(), dib.height());
}

// The PCM of the sink's WAV files (the chat window's audio player writes the only one).
std::vector<std::vector<uint8_t>> SinkFiles(TTour& t) {
    const QDir sink(t.Environment().value(QStringLiteral("QUVENDA_SINK_DIR")));
    std::vector<std::vector<uint8_t>> files;
    for (const QString& name : sink.entryList(QDir::Files, QDir::Name)) {
        QFile file(sink.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray bytes = file.readAll();
        files.emplace_back(bytes.size() > 44 ? bytes.begin() + 44 : bytes.end(), bytes.end());
    }
    return files;
}

std::vector<TTour::TStep> CallSteps(const std::shared_ptr<TClientState>& state) {
    return {
        {"video call",
         [state](TTour& t) {
             t.UseClient(state->client);
             const QString chat = t.WaitForWindow(kChatWindow);
             const QRect g = t.Geometry(chat);
             const QPoint button = CallButton(g);
             t.Click(button.x(), button.y());
             // 影音会话, the first item of the call menu.
             t.KeyToFocus(QStringLiteral("Down"));
             t.KeyToFocus(QStringLiteral("Return"));
             TFakeIMPeer& peer = t.Service().ChatPeer();
             t.WaitFor(
                 [&] {
                     const auto calls = peer.Calls();
                     return calls.accepted == 1 && calls.running && calls.kind == 0 &&
                            calls.caller == state->userId;
                 },
                 "演示用户 taking the video call");
         }},
        {"his picture",
         [state](TTour& t) {
             t.UseClient(state->client);
             const QRect g = t.Geometry(t.WaitForWindow(kChatWindow));
             // His frames, one after another, in the peer video.
             uint32_t first = 0;
             uint32_t now = 0;
             t.WaitFor(
                 [&] {
                     now = FrameNumberOnScreen(t.Screen().copy(PeerVideo(g)));
                     if (first == 0) {
                         first = now;
                     }
                     return first != 0 && now > first + 2;
                 },
                 "his test picture, moving");
             // Our own picture goes to him as well.
             TFakeIMPeer& peer = t.Service().ChatPeer();
             t.WaitFor(
                 [&] {
                     const auto calls = peer.Calls();
                     return calls.audioReceived >= 5 && calls.videoReceived >= 5;
                 },
                 "our tone and picture at 演示用户");
         }},
        {"call ended",
         [state](TTour& t) {
             t.UseClient(state->client);
             const QRect g = t.Geometry(t.WaitForWindow(kChatWindow));
             // Two seconds more of his tone, then the end button.
             t.WaitFor(
                 [&] {
                     const auto files = SinkFiles(t);
                     return files.size() == 1 && files[0].size() / 2 >= 12u * 2560;
                 },
                 "his tone at the sink");
             const QPoint end = EndButton(g);
             t.Click(end.x(), end.y());
             TFakeIMPeer& peer = t.Service().ChatPeer();
             t.WaitFor([&] { return peer.Calls().ended == 1 && !peer.Calls().running; },
                       "the call ended at 演示用户");
             // The player closed its file: his tone, and nothing of the picture left on screen.
             const auto files = SinkFiles(t);
             ASSERT_EQ(files.size(), 1u);
             EXPECT_GT(ToneSnrDb(files[0]), 15.0);
             t.WaitFor([&] { return FrameNumberOnScreen(t.Screen().copy(PeerVideo(g))) == 0; },
                       "the call group gone");
         }},
        {"chat closed",
         [state](TTour& t) {
             t.UseClient(state->client);
             t.Key(t.WaitForWindow(kChatWindow), QStringLiteral("Escape"));
             t.WaitFor([&] { return !t.WindowExists(kChatWindow); }, "the chat window to close");
             EXPECT_EQ(t.Service().ChatPeer().Calls().ended, 1u);
         }},
    };
}

} // namespace

TEST(Tour, Call) {
    TTour tour("call", 0);
    auto state = std::make_shared<TClientState>();
    std::vector<TTour::TStep> steps = {StartStep(state), LoginStep(state, QStringLiteral("Lumora")),
                                       HallStep(state)};
    Append(steps, FriendSteps(state));
    steps.push_back(ChatSteps(state).front()); // the chat window with 演示用户
    Append(steps, CallSteps(state));
    steps.push_back(ExitStep(state, QStringLiteral("退出Lumora"), ""));
    tour.Run(steps);
}
