#include "uTourSteps.h"

#include <QColor>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>

// The windows as a user sees them: every window fits the screen, the live panel (视频直播) makes
// room for itself in the chat column instead of covering the user card and lists. The picture
// check of every tour step (TTour::Run) sees the pictures of each window visited.

namespace {

// The button 视频直播 of the room's control panel: below 上麦调节, right of 排麦.
QPoint LiveButton(const QRect& room) {
    const QPoint mic = MicButton(room);
    return {mic.x() + 95, mic.y() + 28};
}

// The user card and the tabs of the user lists: the top of the right column (250 wide).
QRect CardAndTabs(const QRect& room) {
    return {room.x() + room.width() - 250, room.y() + 88, 250, 100};
}

} // namespace

TEST(Tour, WindowsFitAndMakeRoom) {
    TTour tour("windows", 0);
    auto state = std::make_shared<TClientState>();
    std::vector<TTour::TStep> steps = {StartStep(state), LoginStep(state, QStringLiteral("Lumora")),
                                       HallStep(state)};
    steps.push_back({"hall fits the screen", [state](TTour& t) {
                         const QRect screen = QGuiApplication::primaryScreen()->geometry();
                         const QRect hall = t.Geometry(state->window);
                         EXPECT_TRUE(screen.contains(hall)) << hall.x() << "," << hall.y() << " "
                                                            << hall.width() << "x" << hall.height();
                     }});
    Append(steps, RoomEntrySteps(state));
    auto card = std::make_shared<QImage>();
    steps.push_back({"live panel", [state, card](TTour& t) {
                         t.UseClient(state->client);
                         const QRect g = t.Geometry(state->room);
                         *card = t.Screen().copy(CardAndTabs(g));
                         // The chat column's top, where the panel comes.
                         const QRect column(g.x() + 200, g.y() + 160, g.width() - 470, 200);
                         const QImage before = t.Screen().copy(column);
                         const QPoint button = LiveButton(g);
                         t.Click(button.x(), button.y());
                         t.WaitFor([&] { return t.Screen().copy(column) != before; },
                                   "the live panel in the chat column");
                         EXPECT_TRUE(t.Screen().copy(CardAndTabs(g)) == *card)
                             << "the live panel covers the user card or the lists";
                     }});
    steps.push_back({"live panel hidden", [state, card](TTour& t) {
                         t.UseClient(state->client);
                         const QRect g = t.Geometry(state->room);
                         // Another point of the button: a pointer that does not move keeps
                         // xdotool's synchronous move waiting.
                         const QPoint button = LiveButton(g) + QPoint(-20, 0);
                         t.Click(button.x(), button.y());
                         EXPECT_TRUE(t.Screen().copy(CardAndTabs(g)) == *card);
                     }});
    steps.push_back(BackToHallStep(state));
    steps.push_back(ExitStep(state, QStringLiteral("退出Lumora"), ""));
    tour.Run(steps);
}
