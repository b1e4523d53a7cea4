#include "uTourSteps.h"

#include <QColor>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

// The room's user menu: a member enters the middle room, then its owner (the demo account); the
// owner opens the user menu on the member in his user list and kicks him, and the member leaves
// the room with the kick notice.

namespace {

// The top of the room window's user list, inside the window.
constexpr int kUserListTop = 204;

// The second row of the room window's user list lvUsers (the owner 10001 sorts first, then the
// member 10002): the list below the user card and the tab bar, on the right of the window.
QPoint MemberRow(const QRect& room) {
    return {room.x() + 850, room.y() + kUserListTop + 24 + 12};
}

} // namespace

TEST(Tour, RoomOwnerKicksFromTheUserMenu) {
    TTour tour("room-menu", 0);
    auto member = std::make_shared<TClientState>();
    auto owner = std::make_shared<TClientState>();
    const QString title = QStringLiteral("Lumora");
    const TLocalService::TUser memberUser = tour.Service().Users().at(1);
    std::vector<TTour::TStep> steps = InRoomSteps(member, title, memberUser);
    // The owner comes last: his room window is the one on top.
    Append(steps, InRoomSteps(owner, title));
    Append(steps,
           {
               {"user menu",
                [owner](TTour& t) {
                    t.UseClient(owner->client);
                    const QRect g = t.Geometry(owner->room);
                    const QPoint row = MemberRow(g);
                    // The menu opens beside the row, over the middle of the window's right side.
                    const QRect menuArea(row.x() - 300, g.y() + 60, 600, g.height() - 60);
                    const QImage before = t.Screen().copy(menuArea);
                    t.Click(row.x(), row.y(), 3);
                    t.WaitFor([&] { return t.Screen().copy(menuArea) != before; }, "the user menu");
                }},
               {"kick question",
                [owner](TTour& t) {
                    t.UseClient(owner->client);
                    // From the end of the menu: 禁止该用户发言, 请出并禁止进入房间, 请出.
                    for (int i = 0; i < 3; ++i) {
                        t.KeyToFocus(QStringLiteral("Up"));
                    }
                    t.KeyToFocus(QStringLiteral("Return"));
                    t.WaitForWindow(QStringLiteral("^提示$"));
                }},
               {"kicked",
                [owner, member](TTour& t) {
                    t.UseClient(owner->client);
                    t.Key(t.WaitForWindow(QStringLiteral("^提示$")), QStringLiteral("Return"));
                    TFakeRoomServer& room = t.Service().RoomServer(1);
                    t.WaitFor(
                        [&] {
                            for (const auto& m : room.Received(1051)) {
                                if (m.data.size() == 29 && m.data[8] == 0 &&
                                    m.data[17] == (member->userId & 0xFF)) {
                                    return true;
                                }
                            }
                            return false;
                        },
                        "the kick at the room server");
                    t.WaitFor(
                        [&] {
                            const auto in = room.LoggedInUsers();
                            return std::find(in.begin(), in.end(), member->userId) == in.end();
                        },
                        "the member out of the room");
                    // The member's room window goes; his hall stays.
                    t.UseClient(member->client);
                    t.WaitFor([&] { return !t.WindowExists(QStringLiteral("^音乐之声$")); },
                              "the member's room window to close");
                    t.WaitForWindow(QStringLiteral("\\(大厅\\)$"));
                }},
           });
    tour.Run(steps);
}
