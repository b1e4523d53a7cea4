#include "uTourSteps.h"

#include <QImage>

#include <gtest/gtest.h>

#include <memory>

// The shell around the hall as a user meets it on a machine without a web browser (as the tour's
// machines are): the login dialog, the pages that its link and the hall's and the room's buttons
// open, the hall header after a room, and the end of the program with a chat window open.

namespace {

// 忘记密码 of the login dialog, 134 above its bottom edge.
constexpr int kForgottenX = 305 + 40;
constexpr int kForgottenFromBottom = 134;

// The box that says a page could not be opened: over the window it came from, with the page's
// address; Return closes it.
TTour::TStep BoxShownStep(const std::string& name, const std::shared_ptr<TClientState>& state,
                          const std::function<void(TTour&)>& click) {
    return {name, [state, click](TTour& t) {
                t.UseClient(state->client);
                click(t);
                t.WaitForWindow(QStringLiteral("^提示信息$"));
            }};
}

TTour::TStep BoxClosedStep(const std::string& name, const std::shared_ptr<TClientState>& state) {
    return {name, [state](TTour& t) {
                t.UseClient(state->client);
                t.Key(t.WaitForWindow(QStringLiteral("^提示信息$")), QStringLiteral("Return"));
                t.WaitFor([&] { return !t.WindowExists(QStringLiteral("^提示信息$")); },
                          "the box to close");
            }};
}

// The coins and points of the hall header, right of the level picture below the nick.
QRect HeaderValues(const QRect& hall) {
    return {hall.x() + 200, hall.y() + 36, 200, 18};
}

} // namespace

TEST(Tour, HallShell) {
    TTour tour("hall", 0);
    auto state = std::make_shared<TClientState>();
    auto header = std::make_shared<QImage>();
    std::vector<TTour::TStep> steps = {StartStep(state)};
    steps.push_back({"login dialog as high as its fields", [state](TTour& t) {
                         // This branding has no advert: no band above the fields.
                         EXPECT_EQ(t.Geometry(state->dialog).size(), kLoginDialogSize);
                     }});
    steps.push_back(BoxShownStep("forgotten password", state, [state](TTour& t) {
        ClickLoginDialog(t, t.Geometry(state->dialog), kForgottenX, kForgottenFromBottom);
    }));
    steps.push_back(BoxClosedStep("forgotten password box closed", state));
    steps.push_back(LoginStep(state, QStringLiteral("Lumora")));
    steps.push_back(HallStep(state));
    steps.push_back({"hall header", [state, header](TTour& t) {
                         *header = t.Screen().copy(HeaderValues(t.Geometry(state->window)));
                     }});
    // 网站首页: the third of the header's buttons from its right end.
    steps.push_back(BoxShownStep("web home", state, [state](TTour& t) {
        const QRect g = t.Geometry(state->window);
        t.Click(g.x() + g.width() - 16 - 4 - 2 * 68 - 32, g.y() + 32);
    }));
    steps.push_back(BoxClosedStep("web home box closed", state));
    Append(steps, RoomEntrySteps(state));
    // 充值 of the room's user card, right of 积分兑换.
    steps.push_back(BoxShownStep("recharge", state, [state](TTour& t) {
        const QRect g = t.Geometry(state->room);
        t.Click(g.x() + g.width() - 110, g.y() + 141);
    }));
    steps.push_back(BoxClosedStep("recharge box closed", state));
    steps.push_back(BackToHallStep(state));
    // In the room the header showed the room's account; back in the hall, the hall's own values.
    steps.push_back({"hall values in the header", [state, header](TTour& t) {
                         t.UseClient(state->client);
                         const QRect values = HeaderValues(t.Geometry(state->window));
                         t.WaitFor([&] { return t.Screen().copy(values) == *header; },
                                   "the hall's own coins and points");
                     }});
    // A chat window still open at the exit.
    Append(steps, FriendSteps(state));
    steps.push_back(ChatSteps(state).front());
    steps.push_back(ExitStep(state, QStringLiteral("退出Lumora"), ""));
    steps.push_back({"a quiet end",
                     [state](TTour& t) {
                         t.UseClient(state->client);
                         const QString output = t.Output();
                         EXPECT_FALSE(output.contains(QStringLiteral("Release of profile")))
                             << output.toStdString();
                     },
                     false});
    tour.Run(steps);
}
