#include "common/uGbk.h"
#include "uTourSteps.h"

#include <QColor>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The room's two editors between two clients in the middle room of the local service, which the
// demo account owns: his announcement reaches the other client at the size its editor showed,
// and in both editors "字体" and "表情" are readable and "表情" pops the emoticon picker up at
// the button, whose pick goes into the editor and out with the line.

namespace {

// Places in the room window (1024 x 734), from its top left corner.
const QPoint kGongGaoButton(247, 647); // btnGongGao "公告"
const QPoint kSpeakerButton(388, 619); // bttnSpeaker "小喇叭"
const QRect kSpeakerPane(191, 88, 578, 64);
// Cell 4 of the picker's sheet, from the picker's top left corner.
const QPoint kPickerCell(8 + 4 * 30 + 15, 29 + 15);
const QPoint kPickerCellCorner(8 + 4 * 30, 29);

// The private pane of a room window: the middle column, below the public pane.
QRect PrivatePane(const QRect& g) {
    return {g.x() + 200, g.y() + g.height() * 53 / 100, g.width() - 470, g.height() / 4};
}

// The places of an editor window that the road uses, from its geometry.
struct TEditorPlaces {
    std::function<QPoint(const QRect&)> font;    // "字体"
    std::function<QPoint(const QRect&)> emotion; // "表情"
    std::function<QPoint(const QRect&)> send;    // "确定" or "发送"
    std::function<QRect(const QRect&)> text;     // the text box
};

// The announcement editor "公告": the text box below its label, the buttons in its bottom row.
const TEditorPlaces kAnnouncement{
    [](const QRect& e) { return QPoint(e.x() + 28, e.bottom() - 24); },
    [](const QRect& e) { return QPoint(e.x() + 69, e.bottom() - 24); },
    [](const QRect& e) { return QPoint(e.right() - 33, e.bottom() - 24); },
    [](const QRect& e) { return QRect(e.x() + 14, e.y() + 38, e.width() - 28, e.height() - 82); },
};
// The loudspeaker composer "小喇叭": its text box below the notice, the buttons below it.
const TEditorPlaces kComposer{
    [](const QRect& e) { return QPoint(e.x() + 28, e.bottom() - 24); },
    [](const QRect& e) { return QPoint(e.x() + 65, e.bottom() - 24); },
    [](const QRect& e) { return QPoint(e.right() - 33, e.bottom() - 24); },
    [](const QRect& e) { return QRect(e.x() + 14, e.y() + 38, e.width() - 28, e.height() - 82); },
};

// A caption in dark letters around the point: the strokes of two characters (a blank picture
// has none).
bool CaptionAt(TTour& t, QPoint p) {
    const QImage area = t.Screen().copy(QRect(p.x() - 14, p.y() - 8, 28, 16));
    int dark = 0;
    for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x) {
            const QRgb c = area.pixel(x, y);
            dark += qRed(c) < 90 && qGreen(c) < 90 && qBlue(c) < 90 ? 1 : 0;
        }
    }
    return dark >= 20;
}

// The heights of the bands of rows with dark ink, without the bands cut by the picture's top or
// bottom edge and without those under 5 rows (an emoticon's eyes, a line under a link).
std::vector<int> TextLineHeights(const QImage& image) {
    std::vector<int> heights;
    int top = -1;
    for (int y = 0; y <= image.height(); ++y) {
        bool inked = false;
        for (int x = 0; y < image.height() && x < image.width() && !inked; ++x) {
            const QRgb p = image.pixel(x, y);
            inked = qRed(p) < 90 && qGreen(p) < 90 && qBlue(p) < 90;
        }
        if (inked && top < 0) {
            top = y;
        } else if (!inked && top >= 0) {
            if (top > 0 && y < image.height() && y - top >= 5) {
                heights.push_back(y - top);
            }
            top = -1;
        }
    }
    return heights;
}

// The chat lines of a kind the room server got: size byte 9, text from 33 on.
struct TSentLine {
    uint8_t size = 0;
    std::string text;
};
std::vector<TSentLine> SentLines(TFakeRoomServer& room, uint8_t kind) {
    std::vector<TSentLine> lines;
    for (const auto& m : room.Received(1042)) {
        if (m.data.size() > 33 && m.data[8] == kind) {
            lines.push_back({m.data[9], GbkToUtf8(std::string(m.data.begin() + 33, m.data.end()))});
        }
    }
    return lines;
}

// The editor is open with readable buttons; "表情" pops the picker up above itself, and it stays
// open under the mouse; the emoticon picked lands in the text box.
std::vector<TTour::TStep> PickerSteps(const std::shared_ptr<TClientState>& owner,
                                      const QString& editorName, const TEditorPlaces& places,
                                      const std::string& what) {
    auto picker = std::make_shared<QString>();
    return {
        {what + " picker",
         [owner, editorName, places, picker](TTour& t) {
             t.UseClient(owner->client);
             const QRect e = t.Geometry(t.WaitForWindow(editorName));
             EXPECT_TRUE(CaptionAt(t, places.font(e))) << "字体 unreadable";
             EXPECT_TRUE(CaptionAt(t, places.emotion(e))) << "表情 unreadable";
             const QPoint button = places.emotion(e);
             t.Click(button.x(), button.y());
             *picker = t.WaitForWindow(QStringLiteral("^表情$"));
             const QRect p = t.Geometry(*picker);
             EXPECT_LE(p.bottom(), button.y());
             EXPECT_LE(std::abs(p.center().x() - button.x()), 24);
             // Beside the point the pick clicks: a move to where the pointer already is waits
             // in vain for the pointer to move.
             const QPoint cell = p.topLeft() + kPickerCell + QPoint(3, 3);
             t.MoveMouse(cell.x(), cell.y());
             t.WaitFor(
                 [&] {
                     return Near(t.Screen().pixel(p.topLeft() + kPickerCellCorner),
                                 QColor(0, 128, 255));
                 },
                 "the hot frame on cell 4");
         }},
        {what + " emoticon picked",
         [owner, editorName, places, picker](TTour& t) {
             t.UseClient(owner->client);
             // Still open after the screenshot: the picker is the active window.
             ASSERT_TRUE(t.WindowExists(QStringLiteral("^表情$")));
             const QPoint cell = t.Geometry(*picker).topLeft() + kPickerCell;
             t.Click(cell.x(), cell.y());
             t.WaitFor([&] { return !t.WindowExists(QStringLiteral("^表情$")); },
                       "the picker to close after the pick");
             const QRect text = places.text(t.Geometry(t.WaitForWindow(editorName)));
             t.WaitFor([&] { return DistinctColours(t.Screen().copy(text), 4) >= 4; },
                       "the emoticon in the text box");
         }},
    };
}

} // namespace

TEST(Tour, RoomEditors) {
    TTour tour("editors", 0);
    auto owner = std::make_shared<TClientState>();
    auto listener = std::make_shared<TClientState>();
    const QString title = QStringLiteral("Lumora");
    const TLocalService::TUser second = tour.Service().Users().at(1);
    auto before = std::make_shared<QImage>();
    std::vector<TTour::TStep> steps = InRoomSteps(owner, title);
    Append(steps, InRoomSteps(listener, title, second));
    steps.push_back({"announcement editor", [owner](TTour& t) {
                         t.UseClient(owner->client);
                         t.Raise(owner->room);
                         const QPoint b = t.Geometry(owner->room).topLeft() + kGongGaoButton;
                         t.Click(b.x(), b.y());
                         t.WaitForWindow(QStringLiteral("^公告$"));
                     }});
    Append(steps, PickerSteps(owner, QStringLiteral("^公告$"), kAnnouncement, "announcement"));
    // Words enough to fill a line of their own in the other client's pane even at 5 points.
    const QString words = QString(QStringLiteral(" WWgW")).repeated(48);
    Append(
        steps,
        {
            {"announcement sent",
             [owner, listener, before, words](TTour& t) {
                 t.UseClient(listener->client);
                 *before = t.Screen().copy(PrivatePane(t.Geometry(listener->room)));
                 t.UseClient(owner->client);
                 const QString editor = t.WaitForWindow(QStringLiteral("^公告$"));
                 t.Type(editor, words);
                 const QPoint ok = kAnnouncement.send(t.Geometry(editor));
                 t.Click(ok.x(), ok.y());
                 TFakeRoomServer& room = t.Service().RoomServer(1);
                 t.WaitFor([&] { return !SentLines(room, 1).empty(); }, "the announcement");
                 const TSentLine line = SentLines(room, 1).front();
                 // The size the editor showed, the emoticon picked and the words.
                 EXPECT_EQ(line.size, 10);
                 EXPECT_EQ(line.text, "[4]" + words.toStdString());
                 t.WaitFor([&] { return !t.WindowExists(QStringLiteral("^公告$")); },
                           "the announcement editor to close");
             }},
            {"announcement readable",
             [listener, before](TTour& t) {
                 t.UseClient(listener->client);
                 t.Raise(listener->room);
                 const QRect pane = PrivatePane(t.Geometry(listener->room));
                 t.WaitFor([&] { return t.Screen().copy(pane) != *before; },
                           "the announcement in the other client's pane");
                 // Its last lines, the words alone, are as high as text of 9 points or more (at 5
                 // points they are 6 pixels high).
                 std::vector<int> heights;
                 t.WaitFor(
                     [&] {
                         heights = TextLineHeights(t.Screen().copy(pane));
                         return heights.size() >= 4 && std::all_of(heights.end() - 4, heights.end(),
                                                                   [](int h) { return h >= 9; });
                     },
                     "the announcement's lines at a readable size");
             }},
            {"loudspeaker composer",
             [owner, listener, before](TTour& t) {
                 t.UseClient(listener->client);
                 *before =
                     t.Screen().copy(kSpeakerPane.translated(t.Geometry(listener->room).topLeft()));
                 t.UseClient(owner->client);
                 t.Raise(owner->room);
                 const QPoint b = t.Geometry(owner->room).topLeft() + kSpeakerButton;
                 t.Click(b.x(), b.y());
                 t.WaitForWindow(QStringLiteral("^小喇叭$"));
             }},
        });
    Append(steps, PickerSteps(owner, QStringLiteral("^小喇叭$"), kComposer, "loudspeaker"));
    steps.push_back(
        {"loudspeaker sent", [owner, listener, before](TTour& t) {
             t.UseClient(owner->client);
             const QString composer = t.WaitForWindow(QStringLiteral("^小喇叭$"));
             t.Type(composer, QStringLiteral(" hello"));
             const QPoint send = kComposer.send(t.Geometry(composer));
             t.Click(send.x(), send.y());
             TFakeRoomServer& room = t.Service().RoomServer(1);
             t.WaitFor([&] { return !SentLines(room, 3).empty(); }, "the loudspeaker line");
             const TSentLine line = SentLines(room, 3).front();
             EXPECT_EQ(line.size, 10);
             EXPECT_EQ(line.text, "小明*宋体|[4] hello");
             t.WaitFor([&] { return !t.WindowExists(QStringLiteral("^小喇叭$")); },
                       "the composer to close");
             t.UseClient(listener->client);
             t.Raise(listener->room);
             const QRect pane = kSpeakerPane.translated(t.Geometry(listener->room).topLeft());
             t.WaitFor([&] { return t.Screen().copy(pane) != *before; },
                       "the line in the other client's loudspeaker pane");
         }});
    tour.Run(steps);
}
