#include "common/uGbk.h"
#include "uTourSteps.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

// The room's dialogs in the middle room of the local service, which the demo account owns: he
// sends a loudspeaker line that a second client in the room sees, and changes the room's name in
// the room settings dialog.

namespace {

// Places in the room window (1024 x 734) and in the two dialogs, from their top-left corners.
const QRect kSpeakerPane(191, 88, 578, 64);
const QPoint kComposerSend(389, 146);
const QPoint kSettingsName(293, 57);

// The private pane of a room window: the middle column, below the public pane.
QRect PrivatePane(const QRect& g) {
    return {g.x() + 200, g.y() + g.height() * 53 / 100, g.width() - 470, g.height() / 4};
}

// The loudspeaker lines the room server got: kind 3 at offset 8, text from 33 on.
std::vector<std::string> SpeakerLines(TFakeRoomServer& room) {
    std::vector<std::string> lines;
    for (const auto& m : room.Received(1042)) {
        if (m.data.size() > 33 && m.data[8] == 3) {
            lines.push_back(GbkToUtf8(std::string(m.data.begin() + 33, m.data.end())));
        }
    }
    return lines;
}

} // namespace

TEST(Tour, RoomDialogs) {
    TTour tour("dialogs", 0);
    auto owner = std::make_shared<TClientState>();
    auto listener = std::make_shared<TClientState>();
    const QString title = QStringLiteral("Lumora");
    const TLocalService::TUser second = tour.Service().Users().at(1);
    auto before = std::make_shared<QImage>();
    auto lines = std::make_shared<QImage>(); // the listener's private pane before the change
    std::vector<TTour::TStep> steps = InRoomSteps(owner, title);
    Append(steps, InRoomSteps(listener, title, second));
    Append(steps,
           {
               {"loudspeaker composer",
                [owner, listener, before](TTour& t) {
                    t.UseClient(listener->client);
                    *before = t.Screen().copy(
                        kSpeakerPane.translated(t.Geometry(listener->room).topLeft()));
                    t.UseClient(owner->client);
                    t.Raise(owner->room);
                    TypeLoudspeakerLine(t, t.Geometry(owner->room), QStringLiteral("hello all"));
                }},
               {"loudspeaker line",
                [owner, listener, before](TTour& t) {
                    t.UseClient(owner->client);
                    const QString composer = t.WaitForWindow(QStringLiteral("^小喇叭$"));
                    const QPoint send = At(t.Geometry(composer), kComposerSend);
                    t.Click(send.x(), send.y());
                    TFakeRoomServer& room = t.Service().RoomServer(1);
                    t.WaitFor([&] { return !SpeakerLines(room).empty(); }, "the loudspeaker line");
                    const std::string line = SpeakerLines(room).front();
                    EXPECT_EQ(line.rfind("小明*", 0), 0u) << line;
                    EXPECT_NE(line.find("|hello all"), std::string::npos) << line;
                    t.WaitFor([&] { return !t.WindowExists(QStringLiteral("^小喇叭$")); },
                              "the composer to close");
                    // The second client's loudspeaker pane shows the line.
                    t.UseClient(listener->client);
                    t.Raise(listener->room);
                    const QRect pane =
                        kSpeakerPane.translated(t.Geometry(listener->room).topLeft());
                    t.WaitFor([&] { return t.Screen().copy(pane) != *before; },
                              "the line in the listener's loudspeaker pane");
                }},
               {"room settings",
                [owner, listener, lines](TTour& t) {
                    t.UseClient(listener->client);
                    t.Raise(listener->room);
                    *lines = t.Screen().copy(PrivatePane(t.Geometry(listener->room)));
                    t.UseClient(owner->client);
                    t.Raise(owner->room);
                    const QString dialog = OpenRoomSettings(t, t.Geometry(owner->room));
                    const QPoint name = At(t.Geometry(dialog), kSettingsName);
                    t.Click(name.x(), name.y());
                    t.Key(dialog, QStringLiteral("ctrl+a"));
                    t.Type(dialog, QStringLiteral("Lounge 2"));
                }},
               {"settings saved",
                [owner](TTour& t) {
                    t.UseClient(owner->client);
                    const QString dialog = t.WaitForWindow(QStringLiteral("^房间设置$"));
                    t.Key(dialog, QStringLiteral("Return")); // "确定" is the default button
                    TFakeRoomServer& room = t.Service().RoomServer(1);
                    t.WaitFor([&] { return !room.Received(1061).empty(); },
                              "the settings at the server");
                    const std::vector<uint8_t> info = room.RoomInfoBytes();
                    ASSERT_EQ(info.size(), 376u);
                    EXPECT_EQ(std::string(info.begin() + 26, info.begin() + 26 + info[25]),
                              "Lounge 2");
                    t.WaitFor([&] { return !t.WindowExists(QStringLiteral("^房间设置$")); },
                              "the settings dialog to close");
                }},
               {"settings notice",
                [listener, lines](TTour& t) {
                    // The second client is told of the change (1063 to everybody in the room).
                    t.UseClient(listener->client);
                    t.Raise(listener->room);
                    const QRect pane = PrivatePane(t.Geometry(listener->room));
                    t.WaitFor([&] { return t.Screen().copy(pane) != *lines; },
                              "the change notice in the listener's room");
                }},
           });
    tour.Run(steps);
}
