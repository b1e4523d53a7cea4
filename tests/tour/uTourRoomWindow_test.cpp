#include "uTourSteps.h"

#include <QColor>
#include <QCursor>
#include <QGuiApplication>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// The room window as its manager uses it with a second user in the room: the user chosen in the
// list stays chosen after a menu action on him, the preview of the own camera closes by its entry,
// by Esc and with the room, the control panel folds and unfolds with every button whole and
// apart, and a second entry shows the window with the same frame as the first.

namespace {

// The rows of the room window's user list lvUsers, 24 pixels each, below the user card and the
// tab bar; the owner 10001 sorts first, then 小红 10002 and the resident 小美 20001.
int RowCentreY(const QRect& room, int row) {
    return room.y() + 198 + 24 * row + 12;
}
// The list's left; a row draws its icons from there, the nick from 70 and the id from 170.
int ListLeft(const QRect& room) {
    return room.x() + room.width() - 254;
}
// Where a row is clicked: its id (the menu opens to the right of it).
QPoint RowId(const QRect& room, int row) {
    return {ListLeft(room) + 200, RowCentreY(room, row)};
}
// The tabs of the user lists: 用户 first, 管理 third.
QPoint UsersTab(const QRect& room) {
    return {ListLeft(room) + 22, room.y() + 185};
}
QPoint ManagersTab(const QRect& room) {
    return {ListLeft(room) + 127, room.y() + 185};
}
// The nick and id of a row, dark text once the row is there.
QRect RowTexts(const QRect& room, int row) {
    return {ListLeft(room) + 70, RowCentreY(room, row) - 10, 180, 20};
}
// The selected row's colour (0xFFC06D as a colour value).
const QColor kSelectedRow(0x6D, 0xC0, 0xFF);

// The row's background between its pictures and its nick.
bool Highlighted(TTour& t, const QRect& room, int row) {
    return Near(t.Screen().pixel(ListLeft(room) + 66, RowCentreY(room, row)), kSelectedRow);
}

// The buttons of the control panel: 上麦调节 right of 排麦, 隐藏面板 two rows below it.
QPoint AVButton(const QRect& room) {
    const QPoint mic = MicButton(room);
    return {mic.x() + 95, mic.y()};
}
QPoint FoldButton(const QRect& room) {
    const QPoint mic = MicButton(room);
    return {mic.x() + 95, mic.y() + 56};
}

// 预览本地视频, the third item from the end of the 上麦调节 menu.
void PreviewEntry(TTour& t, const QString& room) {
    const QRect g = t.Geometry(room);
    QPoint button = AVButton(g);
    // A pointer that does not move keeps xdotool waiting: a second click lands beside the first.
    if (QCursor::pos() == button) {
        button += QPoint(10, 0);
    }
    // The menu opens at the button, upwards where the screen ends below it.
    const QRect menu(button.x(), button.y() - 300, 200, 600);
    const QImage before = t.Screen().copy(menu);
    t.Click(button.x(), button.y());
    t.WaitFor([&] { return t.Screen().copy(menu) != before; }, "the 上麦调节 menu");
    for (int i = 0; i < 3; ++i) {
        t.KeyToFocus(QStringLiteral("Up"));
    }
    t.KeyToFocus(QStringLiteral("Return"));
}

const QString kPreview = QStringLiteral("^本地视频$");

// The buttons of the control panel by the centres the unfolded panel gives them: 放 and 录
// above the signal, 排麦 and 室长功能 left, 上麦调节, 视频直播 and 隐藏面板 right.
std::vector<QPoint> PanelButtonCentres(const QRect& room) {
    const QPoint mic = MicButton(room);
    return {
        {mic.x() - 20, mic.y() - 67}, {mic.x() - 20, mic.y() - 44}, mic,
        {mic.x() + 95, mic.y()},      {mic.x(), mic.y() + 28},      {mic.x() + 95, mic.y() + 28},
        {mic.x() + 95, mic.y() + 56}};
}

// The panel around the buttons: the left column below the slot windows.
QRect PanelArea(const QRect& room) {
    const QPoint mic = MicButton(room);
    return {room.x(), mic.y() - 90, 200, 180};
}

// The pointer off the panel (on the public pane), so that no button shows hovered: the button it
// leaves is drawn again a moment later (later still on a busy machine), so the panel must look
// the same in a few grabs in a row.
void PointerAway(TTour& t, const QRect& room) {
    QPoint away(room.x() + room.width() / 2, room.y() + 250);
    if (QCursor::pos() == away) {
        away += QPoint(10, 0);
    }
    t.MoveMouse(away.x(), away.y());
    QImage last;
    int same = 0;
    t.WaitFor(
        [&] {
            const QImage now = t.Screen().copy(PanelArea(room));
            same = now == last ? same + 1 : 0;
            last = now;
            return same >= 4;
        },
        "the panel to settle");
}

// Where the picture is in the area, exactly; a null rectangle when nowhere.
QRect Find(const QImage& screen, const QRect& area, const QImage& picture) {
    const int w = picture.width();
    const int h = picture.height();
    for (int y = area.top(); y + h <= area.bottom() + 1; ++y) {
        for (int x = area.left(); x + w <= area.right() + 1; ++x) {
            bool same = true;
            for (int row = 0; row < h && same; ++row) {
                const auto* a = reinterpret_cast<const QRgb*>(screen.constScanLine(y + row)) + x;
                const auto* b = reinterpret_cast<const QRgb*>(picture.constScanLine(row));
                same = std::equal(b, b + w, a);
            }
            if (same) {
                return {x, y, w, h};
            }
        }
    }
    return {};
}

// The buttons' pictures, each from its centre out to the panel's background (the gap between
// two rows of buttons) on every side.
std::vector<QImage> ButtonPictures(const QImage& screen, const QRect& room) {
    const QPoint mic = MicButton(room);
    const QRgb background = screen.pixel(mic.x(), mic.y() + 14);
    const QRect area = PanelArea(room);
    const auto button = [&](int x, int y) {
        return area.contains(x, y) && screen.pixel(x, y) != background;
    };
    std::vector<QImage> pictures;
    for (const QPoint& centre : PanelButtonCentres(room)) {
        QRect r(centre, centre);
        while (button(r.left() - 1, centre.y())) {
            r.setLeft(r.left() - 1);
        }
        while (button(r.right() + 1, centre.y())) {
            r.setRight(r.right() + 1);
        }
        while (button(centre.x(), r.top() - 1)) {
            r.setTop(r.top() - 1);
        }
        while (button(centre.x(), r.bottom() + 1)) {
            r.setBottom(r.bottom() + 1);
        }
        pictures.push_back(screen.copy(r));
    }
    return pictures;
}

// Where each button shows whole (its unfolded picture, pixel for pixel) in the panel; a null
// rectangle for a button that shows nowhere.
std::vector<QRect> FindButtons(TTour& t, const QRect& room, const std::vector<QImage>& pictures) {
    const QImage screen = t.Screen().convertToFormat(QImage::Format_RGB32);
    std::vector<QRect> found;
    for (const QImage& picture : pictures) {
        found.push_back(Find(screen, PanelArea(room), picture));
    }
    return found;
}

bool WholeAndApart(const std::vector<QRect>& found) {
    for (size_t i = 0; i < found.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (found[i].isNull() || found[i].intersects(found[j])) {
                return false;
            }
        }
    }
    return !found.empty() && !found[0].isNull();
}

// Every button whole and none over another, once the panel has settled.
void ExpectWholeAndApart(TTour& t, const QRect& room, const std::vector<QImage>& pictures) {
    std::vector<QRect> found;
    t.WaitFor(
        [&] {
            found = FindButtons(t, room, pictures);
            return WholeAndApart(found);
        },
        "every button whole and apart");
    for (size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE("button " + std::to_string(i));
        EXPECT_FALSE(found[i].isNull()) << "not whole";
        for (size_t j = 0; j < i; ++j) {
            EXPECT_FALSE(found[i].intersects(found[j])) << "over button " << j;
        }
    }
}

// What the window asks the window manager to draw around it (_MOTIF_WM_HINTS decorations; all of
// them when it asks nothing).
uint32_t Decorations(const QString& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) {
        ADD_FAILURE() << "the tour runs on an X server";
        return 0;
    }
    xcb_connection_t* connection = x11->connection();
    const char* name = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr);
    if (atom == nullptr) {
        return 0xFFFFFFFF;
    }
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window.toUInt(), atom->atom, atom->atom, 0, 5),
        nullptr);
    std::free(atom);
    uint32_t decorations = 0xFFFFFFFF;
    if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) >= 12) {
        const auto* hints = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        constexpr uint32_t kDecorationsFlag = 2;
        if ((hints[0] & kDecorationsFlag) != 0) {
            decorations = hints[2];
        }
    }
    std::free(reply);
    return decorations;
}

// What the first entry showed.
struct TFirstEntry {
    uint32_t decorations = 0xFFFFFFFF;
    QPoint topLeft;
};

} // namespace

TEST(Tour, RoomWindowOfTheManager) {
    TTour tour("room-window", 0);
    auto member = std::make_shared<TClientState>();
    auto owner = std::make_shared<TClientState>();
    auto first = std::make_shared<TFirstEntry>();
    auto pictures = std::make_shared<std::vector<QImage>>();
    const QString title = QStringLiteral("Lumora");
    const TLocalService::TUser memberUser = tour.Service().Users().at(1);
    std::vector<TTour::TStep> steps = InRoomSteps(member, title, memberUser);
    // The owner comes last: his room window is the one on top.
    Append(steps, InRoomSteps(owner, title));
    Append(steps,
           {
               {"frameless room window",
                [owner, first](TTour& t) {
                    t.UseClient(owner->client);
                    // The room's own title buttons are the only ones: no frame is asked for.
                    first->decorations = Decorations(owner->room);
                    first->topLeft = t.Geometry(owner->room).topLeft();
                    EXPECT_EQ(first->decorations, 0u);
                }},
               {"user menu on 小红",
                [owner](TTour& t) {
                    t.UseClient(owner->client);
                    const QRect g = t.Geometry(owner->room);
                    const QPoint row = RowId(g, 1);
                    const QRect menuArea(row.x() - 300, g.y() + 60, 600, g.height() - 60);
                    const QImage before = t.Screen().copy(menuArea);
                    t.Click(row.x(), row.y(), 3);
                    t.WaitFor([&] { return t.Screen().copy(menuArea) != before; }, "the user menu");
                    EXPECT_TRUE(Highlighted(t, g, 1));
                }},
               {"小红 made a temporary manager",
                [owner, member](TTour& t) {
                    t.UseClient(owner->client);
                    const QRect g = t.Geometry(owner->room);
                    // From the end of the menu: 禁止该用户发言, 请出并封IP, 请出并禁止进入房间,
                    // 请出, then 设为临时管理员 (取消临时管理员 is disabled).
                    for (int i = 0; i < 5; ++i) {
                        t.KeyToFocus(QStringLiteral("Up"));
                    }
                    t.KeyToFocus(QStringLiteral("Return"));
                    TFakeRoomServer& room = t.Service().RoomServer(1);
                    const uint32_t target = member->userId;
                    t.WaitFor(
                        [&] {
                            for (const auto& m : room.Received(1051)) {
                                if (m.data.size() == 29 && m.data[8] == 1 &&
                                    m.data[17] == (target & 0xFF)) {
                                    return true;
                                }
                            }
                            return false;
                        },
                        "the temporary manager at the room server");
                    // Her rows are updated: the managers' list shows her below the owner.
                    const QPoint managers = ManagersTab(g);
                    t.Click(managers.x(), managers.y());
                    t.WaitFor([&] { return TextLines(t.Screen().copy(RowTexts(g, 1))) > 0; },
                              "小红 among the managers");
                    const QPoint users = UsersTab(g);
                    t.Click(users.x(), users.y());
                    t.WaitFor([&] { return TextLines(t.Screen().copy(RowTexts(g, 2))) > 0; },
                              "the users list again");
                    // The highlight stays on 小红: the next action is hers too.
                    EXPECT_TRUE(Highlighted(t, g, 1)) << "小红's row";
                    EXPECT_FALSE(Highlighted(t, g, 2)) << "小美's row";
                }},
               {"preview of the own camera",
                [owner](TTour& t) {
                    t.UseClient(owner->client);
                    PreviewEntry(t, owner->room);
                    const QRect preview = t.Geometry(t.WaitForWindow(kPreview));
                    t.WaitFor([&] { return DistinctColours(t.Screen().copy(preview), 40) >= 40; },
                              "the test camera in the preview");
                }},
               {"preview closed by its entry",
                [owner](TTour& t) {
                    t.UseClient(owner->client);
                    PreviewEntry(t, owner->room);
                    t.WaitFor([&] { return !t.WindowExists(kPreview); }, "the preview to close");
                }},
               {"preview again",
                [owner](TTour& t) {
                    t.UseClient(owner->client);
                    PreviewEntry(t, owner->room);
                    t.WaitForWindow(kPreview);
                }},
               {"preview closed by Esc",
                [owner](TTour& t) {
                    t.UseClient(owner->client);
                    t.Key(t.WaitForWindow(kPreview), QStringLiteral("Escape"));
                    t.WaitFor([&] { return !t.WindowExists(kPreview); }, "the preview to close");
                }},
               {"panel folded",
                [owner, pictures](TTour& t) {
                    t.UseClient(owner->client);
                    const QRect g = t.Geometry(owner->room);
                    PointerAway(t, g);
                    const QImage before = t.Screen().convertToFormat(QImage::Format_RGB32);
                    *pictures = ButtonPictures(before, g);
                    const QPoint fold = FoldButton(g);
                    t.Click(fold.x(), fold.y());
                    PointerAway(t, g);
                    t.WaitFor(
                        [&] { return t.Screen().copy(PanelArea(g)) != before.copy(PanelArea(g)); },
                        "the panel to fold");
                    ExpectWholeAndApart(t, g, *pictures);
                }},
               {"panel unfolded",
                [owner, pictures](TTour& t) {
                    t.UseClient(owner->client);
                    const QRect g = t.Geometry(owner->room);
                    const QImage before = t.Screen().convertToFormat(QImage::Format_RGB32);
                    const QRect fold = Find(before, PanelArea(g), pictures->back());
                    ASSERT_FALSE(fold.isNull());
                    t.Click(fold.center().x(), fold.center().y());
                    PointerAway(t, g);
                    t.WaitFor(
                        [&] { return t.Screen().copy(PanelArea(g)) != before.copy(PanelArea(g)); },
                        "the panel to unfold");
                    ExpectWholeAndApart(t, g, *pictures);
                }},
               {"preview left open",
                [owner](TTour& t) {
                    t.UseClient(owner->client);
                    PreviewEntry(t, owner->room);
                    t.WaitForWindow(kPreview);
                }},
               BackToHallStep(owner),
               {"preview gone with the room",
                [owner](TTour& t) {
                    t.UseClient(owner->client);
                    EXPECT_FALSE(t.WindowExists(kPreview));
                }},
           });
    Append(steps, RoomEntrySteps(owner));
    steps.push_back({"second entry framed as the first", [owner, first](TTour& t) {
                         t.UseClient(owner->client);
                         EXPECT_EQ(Decorations(owner->room), first->decorations);
                         EXPECT_EQ(t.Geometry(owner->room).topLeft(), first->topLeft);
                     }});
    tour.Run(steps);
}
