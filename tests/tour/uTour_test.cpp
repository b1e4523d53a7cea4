#include "uTour.h"

#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

// The tours: the real client from a copy of the program folder, on the local service. Each
// scenario is a list of steps with a screenshot after each; a new step (the login dialog, the
// registration) is one more entry in a list.

namespace {

struct TClientState {
    QString window; // the hall window
    QString room;   // the room window
};

bool Near(QRgb a, QColor b) {
    return std::abs(qRed(a) - b.red()) < 12 && std::abs(qGreen(a) - b.green()) < 12 &&
           std::abs(qBlue(a) - b.blue()) < 12;
}

uint32_t RoomOfLastEntry(TTour& tour) {
    for (const auto& m : tour.Service().Hall().Received()) {
        if (m.data.size() == 8 && m.data[0] == 0xD9 && m.data[1] == 0x07) { // 2009
            return m.data[4] | m.data[5] << 8 | m.data[6] << 16 |
                   static_cast<uint32_t>(m.data[7]) << 24;
        }
    }
    return 0;
}

// Lines of dark text in the picture: bands of rows that hold a dark pixel.
int TextLines(const QImage& image) {
    int lines = 0;
    bool inLine = false;
    for (int y = 0; y < image.height(); ++y) {
        bool dark = false;
        for (int x = 0; x < image.width() && !dark; ++x) {
            const QRgb p = image.pixel(x, y);
            dark = qRed(p) < 90 && qGreen(p) < 90 && qBlue(p) < 90;
        }
        lines += dark && !inLine ? 1 : 0;
        inLine = dark;
    }
    return lines;
}

// Where the hall pane is: right of the 230 pixels of the left column, below the 64 of the header.
QPoint HallCentre(const QRect& g) {
    return {g.x() + 230 + (g.width() - 230) / 2, g.y() + 64 + (g.height() - 64) / 2};
}

std::vector<TTour::TStep> HallSteps(const QString& title, const QString& exitCaption) {
    auto state = std::make_shared<TClientState>();
    return {
        {"start",
         [state, title](TTour& t) {
             t.StartClient();
             state->window =
                 t.WaitForWindow(QStringLiteral("^") + title + QStringLiteral("\\(大厅\\)$"));
         }},
        {"hall",
         [state](TTour& t) {
             t.WaitForWebRequest("/index.aspx", "UserName=0&PWD=");
             t.WaitForWebRequest("/area.aspx", "");
             t.WaitForHallMessage(3002); // relays
             t.WaitForHallMessage(2010); // refresh
             const QRect g = t.Geometry(state->window);
             const QPoint centre = HallCentre(g);
             // The room tiles of the hall page are drawn.
             QRgb seen = 0;
             t.WaitFor(
                 [&] {
                     seen = t.Screen().pixel(centre);
                     return Near(seen, QColor(0xf7, 0xb3, 0xd2));
                 },
                 "the hall page on screen");
             EXPECT_TRUE(Near(seen, QColor(0xf7, 0xb3, 0xd2)))
                 << "window " << g.x() << "," << g.y() << " " << g.width() << "x" << g.height()
                 << ", colour " << std::hex << seen;
         }},
        {"room entry",
         [state](TTour& t) {
             const QPoint centre = HallCentre(t.Geometry(state->window));
             t.Click(centre.x(), centre.y());
             t.WaitForHallMessage(2009);
             EXPECT_EQ(RoomOfLastEntry(t), 1002u); // the middle tile
             // The room window, captioned with the room's name once the login is through.
             state->room = t.WaitForWindow(QStringLiteral("^音乐之声$"));
             TFakeRoomServer& room = t.Service().RoomServer(1);
             const auto in = room.LoggedInUsers();
             EXPECT_NE(std::find(in.begin(), in.end(), TLocalService::kFirstVisitorId), in.end());
         }},
        {"room users",
         [](TTour& t) {
             TFakeRoomServer& room = t.Service().RoomServer(1);
             t.WaitFor([&] { return !room.Received(1079).empty(); }, "the user list asked");
         }},
        {"chat",
         [state](TTour& t) {
             TFakeRoomServer& room = t.Service().RoomServer(1);
             const QRect g = t.Geometry(state->room);
             // The private pane: the middle column, below the public pane.
             const QRect pane(g.x() + 200, g.y() + g.height() * 53 / 100, g.width() - 470,
                              g.height() / 4);
             t.Type(state->room, QStringLiteral("hello"));
             t.Key(state->room, QStringLiteral("Return"));
             std::string sent;
             t.WaitFor(
                 [&] {
                     for (const auto& m : room.Received(1042)) {
                         sent.assign(m.data.begin() + 33, m.data.end());
                     }
                     return !sent.empty();
                 },
                 "the chat line at the room server");
             EXPECT_EQ(sent, "\xcb\xce\xcc\xe5|hello"); // "宋体|hello" in GBK
             // The welcome text, our line and the resident's answer: three lines of text.
             t.WaitFor([&] { return TextLines(t.Screen().copy(pane)) >= 3; },
                       "the answer on screen");
         }},
        {"back to hall",
         [state](TTour& t) {
             const QRect g = t.Geometry(state->room);
             t.Click(g.x() + g.width() - 14, g.y() + 14); // btnClose, the last title button
             t.WaitFor([&] { return !t.WindowExists(QStringLiteral("^音乐之声$")); },
                       "the room window to close");
             t.WaitForWindow(QStringLiteral("\\(大厅\\)$"));
         }},
        {"exit",
         [state, exitCaption](TTour& t) {
             const QRect g = t.Geometry(state->window);
             // btnExit: the last 64-pixel button of the header, left of its 16-pixel end picture.
             t.Click(g.x() + g.width() - 16 - 4 - 32, g.y() + 32);
             const QString dialog =
                 t.WaitForWindow(QStringLiteral("^") + exitCaption + QStringLiteral("$"));
             const QRect d = t.Geometry(dialog);
             t.Shot("exit dialog");
             t.Click(d.x() + d.width() * 3 / 4, d.y() + d.height() / 2); // its btnExit
             EXPECT_EQ(t.WaitForExit(), 0);
         },
         false},
    };
}

} // namespace

TEST(Tour, HallInLumora) {
    TTour tour("lumora", 0);
    tour.Run(HallSteps(QStringLiteral("Lumora"), QStringLiteral("退出Lumora")));
}

TEST(Tour, HallInTaviq) {
    TTour tour("taviq", 1);
    tour.Run(HallSteps(QStringLiteral("Taviq"), QStringLiteral("退出")));
}

TEST(Tour, EmoticonPicker) {
    TTour tour("picker", 0);
    auto window = std::make_shared<QString>();
    // The middle of cell 4 of the sheet, and its top-left frame corner.
    const auto cell = [window](TTour& t, int dx = 15, int dy = 15) {
        const QRect g = t.Geometry(*window);
        return QPoint(g.x() + 8 + 4 * 30 + dx, g.y() + 29 + dy);
    };
    tour.Run({
        {"picker",
         [window](TTour& t) {
             t.StartHelper(qEnvironmentVariable("ZEPHANE_TOUR_PICKER"), {QStringLiteral("vip")});
             *window = t.WaitForWindow(QStringLiteral("^EmotionForm$"));
         }},
        {"hot cell",
         [cell](TTour& t) {
             const QPoint p = cell(t);
             t.MoveMouse(p.x(), p.y());
             t.WaitFor([&] { return Near(t.Screen().pixel(cell(t, 0, 0)), QColor(0, 128, 255)); },
                       "the hot frame");
         }},
        {"next page",
         [window](TTour& t) {
             const QRect g = t.Geometry(*window);
             t.Click(g.x() + 365 + 25, g.y() + 243 + 11); // bttnNext
         }},
        {"pick",
         [cell](TTour& t) {
             const QPoint p = cell(t);
             t.Click(p.x(), p.y());
             QString output;
             t.WaitFor(
                 [&] {
                     output += t.Output();
                     return output.contains(QStringLiteral("picked"));
                 },
                 "a pick");
             EXPECT_TRUE(output.contains(QStringLiteral("picked 309"))) << output.toStdString();
             EXPECT_EQ(t.WaitForExit(), 0);
         },
         false},
    });
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
