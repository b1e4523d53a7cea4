#include "uTourSteps.h"

#include <QColor>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>

// The tours: the real client from a copy of the program folder, on the local service. Each
// scenario is a list of steps with a screenshot after each; a new step (the login dialog, the
// registration) is one more entry in a list. Shared steps are in uTourSteps; a feature's own
// scenarios go into a file of their own beside this one.

TEST(Tour, HallInLumora) {
    TTour tour("lumora", 0);
    auto state = std::make_shared<TClientState>();
    const QString title = QStringLiteral("Lumora");
    std::vector<TTour::TStep> steps = {StartStep(state), LoginStep(state, title), HallStep(state)};
    Append(steps, FriendSteps(state));
    Append(steps, ChatSteps(state));
    // In the room, before going back to the hall, the mic.
    Append(steps, RoomEntrySteps(state));
    Append(steps, MicSteps(state));
    steps.push_back(BackToHallStep(state));
    steps.push_back(ExitStep(state, QStringLiteral("退出Lumora"), "UG20=10004|10005|\r\n"));
    tour.Run(steps);
    // The small rows chosen in the friends pane were saved with the setting.
    const auto account = tour.Service().Messenger().Account(10001);
    ASSERT_TRUE(account.has_value());
    EXPECT_NE(account->setting.find("LM=1"), std::string::npos) << account->setting;
}

TEST(Tour, HallInTaviq) {
    TTour tour("taviq", 1);
    auto state = std::make_shared<TClientState>();
    const QString title = QStringLiteral("Taviq");
    const QString exit = QStringLiteral("退出");
    std::vector<TTour::TStep> steps = {StartStep(state), LoginStep(state, title), HallStep(state)};
    Append(steps, RoomSteps(state));
    steps.push_back(ChangeUserStep(state, exit));
    steps.push_back(ExitStep(state, exit, "UG20=10004|10005|"));
    tour.Run(steps);
}

TEST(Tour, Registration) {
    TTour tour("register", 1);
    auto state = std::make_shared<TClientState>();
    std::vector<TTour::TStep> steps = {StartStep(state)};
    Append(steps, RegistrationSteps(state));
    steps.push_back(HallStep(state));
    Append(steps, RoomSteps(state));
    steps.push_back(ExitStep(state, QStringLiteral("退出"), ""));
    tour.Run(steps);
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
             *window = t.WaitForWindow(QStringLiteral("^表情$"));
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
