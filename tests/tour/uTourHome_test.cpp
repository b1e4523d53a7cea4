#include "uTourSteps.h"

#include <QColor>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

// The home folder from the user's side: a second client started by hand with the home named
// relative to the current folder shows its panes' pictures and keeps the browser engine's
// start-up lines out of the terminal; a skin chosen in the settings is still chosen after the
// home has been refreshed, as every start of the local service refreshes it.

namespace {

// Places in the room window, from its top left corner: the first gift of the gift bar, the panes.
constexpr QPoint kFirstGift(790, 515);
const QRect kBannerPane(839, 4, 100, 80); // the top pane, right of the title
const QRect kPublicPane(200, 160, 570, 210);


} // namespace

TEST(Tour, HomeRelativeAndRefreshed) {
    TTour tour("home", 0);
    auto first = std::make_shared<TClientState>();
    auto second = std::make_shared<TClientState>();
    const QString title = QStringLiteral("Lumora");
    const QString exit = QStringLiteral("退出Lumora");
    const TLocalService::TUser other = tour.Service().Users().at(1);
    std::vector<TTour::TStep> steps = {StartStep(first), LoginStep(first, title), HallStep(first)};
    // The second client as one starts it by hand beside the first.
    steps.push_back({"relative home", [second](TTour& t) {
                         second->client = t.StartClientByRelativeHome();
                         second->dialog = WaitForLoginDialog(t);
                     }});
    steps.push_back(LoginStep(second, title, other));
    steps.push_back(HallStep(second));
    Append(steps, RoomEntrySteps(second));
    // A rose for the room's resident: its picture in the public pane and in the banner.
    steps.push_back(
        {"gift", [second](TTour& t) {
             t.UseClient(second->client);
             TFakeRoomServer& room = t.Service().RoomServer(1);
             const QRect g = t.Geometry(second->room);
             const int lines = InkLines(t.Screen().copy(kPublicPane.translated(g.topLeft())));
             const QPoint resident = SecondUserRow(t, g);
             t.Click(resident.x(), resident.y());
             t.Click(g.x() + kFirstGift.x(), g.y() + kFirstGift.y());
             t.WaitFor([&] { return !room.Received(10002).empty(); }, "the gift at the server");
             t.WaitFor(
                 [&] {
                     return InkLines(t.Screen().copy(kPublicPane.translated(g.topLeft()))) > lines;
                 },
                 "the gift's line in the public pane");
             t.WaitFor(
                 [&] {
                     return DistinctColours(t.Screen().copy(kBannerPane.translated(g.topLeft())),
                                            20) >= 20;
                 },
                 "the gift in the banner");
         }});
    steps.push_back(BackToHallStep(second));
    steps.push_back(ExitStep(second, exit, ""));
    steps.push_back({"quiet start",
                     [second](TTour& t) {
                         t.UseClient(second->client);
                         // What the browser engine writes at its start, when nothing keeps it in.
                         const QString output = t.Output();
                         QStringList found;
                         for (const char* line :
                              {"Sandboxing disabled", "qt.webenginecontext", "GL Type",
                               "Init Parameters", "No suitable graphics backend",
                               "Cannot create platform OpenGL context", "expose_wasm"}) {
                             if (output.contains(QLatin1String(line))) {
                                 found << QLatin1String(line);
                             }
                         }
                         EXPECT_TRUE(found.isEmpty()) << found.join(u',').toStdString() << " in:\n"
                                                      << output.toStdString();
                     },
                     false});
    // The blue skin, chosen in the hall of the first client.
    steps.push_back({"skin chosen", [first](TTour& t) {
                         t.UseClient(first->client);
                         const QRect g = t.Geometry(first->window);
                         t.Click(g.x() + 115, g.y() + g.height() - 16); // cbSkin, "粉色皮肤"
                         t.KeyToFocus(QStringLiteral("Up"));            // "蓝色皮肤"
                         t.KeyToFocus(QStringLiteral("Return"));
                         const QString box = t.WaitForWindow(QStringLiteral("^提示信息$"));
                         t.Shot("skin message");
                         t.Key(box, QStringLiteral("Return"));
                         t.WaitFor([&] { return !t.WindowExists(QStringLiteral("^提示信息$")); },
                                   "the message to close");
                     }});
    steps.push_back(ExitStep(first, exit, ""));
    // The next run of the local service refreshes the home as scripts/run has it do.
    steps.push_back({"home refreshed",
                     [](TTour& t) {
                         std::string error;
                         EXPECT_TRUE(t.Service().WriteHome(
                             {qEnvironmentVariable("ZEPHANE_PROGRAM").toStdString(),
                              t.Home().toStdString(), std::nullopt},
                             error))
                             << error;
                         EXPECT_TRUE(t.Service().HomeInUse().empty());
                     },
                     false});
    steps.push_back(StartStep(first));
    steps.push_back(LoginStep(first, title));
    steps.push_back(
        {"blue hall", [first](TTour& t) {
             t.UseClient(first->client);
             // The blue branding's hall page.
             t.WaitForWebRequest("/blue/index.aspx", "UserName=" + std::to_string(first->userId));
             // The page's rooms drawn in the hall pane, right of the left column
             // and below the header.
             const QRect g = t.Geometry(first->window);
             const QRect hall(g.x() + 230, g.y() + 64, g.width() - 230, g.height() - 64);
             t.WaitFor([&] { return DistinctColours(t.Screen().copy(hall), 16) >= 16; },
                       "the hall page on screen");
         }});
    tour.Run(steps);
}
