#include "uTourSteps.h"

#include <QColor>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// The road a new user walks when something goes wrong: a wrong password, leaving the mic by its
// menu while another user watches, an emoticon from the room's picker, the local service
// restarted under a running client.

namespace {

// The slot window 0 of a room window: the test camera's moving colours when a mic plays there.
QRect SlotZero(const QRect& room) {
    return {room.x() + 8, room.y() + 88 + 28, 170, 140};
}

// The mic menu of the room window, opened by its button; `key` picks an item.
void MicMenu(TTour& t, const QString& room, const QString& key) {
    const QRect g = t.Geometry(room);
    const QPoint button = MicButton(g);
    const QRect menu(button.x(), button.y() + 10, 150, 120);
    const QImage before = t.Screen().copy(menu);
    t.Click(button.x(), button.y());
    t.WaitFor([&] { return t.Screen().copy(menu) != before; }, "the mic menu");
    t.KeyToFocus(key);
    t.KeyToFocus(QStringLiteral("Return"));
}

// A login where the dialog shows the number of the home's last login (a second client from the
// same home): the boxes are cleared first.
TTour::TStep LoginAgainStep(const std::shared_ptr<TClientState>& state,
                            const TLocalService::TUser& user) {
    return {"login", [state, user](TTour& t) {
                t.UseClient(state->client);
                TypeLogin(t, state->dialog, user.userId, QString::fromStdString(user.password));
                ClickLogin(t, state->dialog);
                state->window = t.WaitForWindow(QStringLiteral("^Lumora\\(大厅\\)$"));
                state->userId = user.userId;
                state->password = user.password;
            }};
}

// The client's window above the other client's.
TTour::TStep RaiseStep(const std::shared_ptr<TClientState>& state, QString TClientState::*window) {
    return {"raised", [state, window](TTour& t) {
                t.UseClient(state->client);
                t.Raise((*state).*window);
            }};
}

} // namespace

// A wrong password: the program says so, ends and starts itself again; the new copy, which the
// tour did not start, comes up at the login dialog against the same service, and the right
// password brings the hall.
TEST(Tour, WrongPasswordThenRight) {
    TTour tour("wrong-password", 0);
    auto state = std::make_shared<TClientState>();
    const TLocalService::TUser demo = tour.Service().DemoUser();
    tour.Run({
        StartStep(state),
        {"wrong password",
         [state, demo](TTour& t) {
             t.UseClient(state->client);
             TypeLogin(t, state->dialog, demo.userId, QStringLiteral("wrong1"));
             t.Shot("wrong password typed");
             ClickLogin(t, state->dialog);
             t.WaitForWindow(QStringLiteral("^提示$"));
         }},
        {"restarted",
         [state](TTour& t) {
             t.UseClient(state->client);
             const qint64 first = t.ProcessId();
             t.Key(t.WaitForWindow(QStringLiteral("^提示$")), QStringLiteral("Return"));
             EXPECT_EQ(t.WaitForExit(), 0);
             // The copy it started runs from the same home.
             qint64 second = 0;
             t.WaitFor(
                 [&] {
                     for (const qint64 pid : t.ProgramsOfHome()) {
                         if (pid != first) {
                             second = pid;
                         }
                     }
                     return second != 0;
                 },
                 "the new copy of the client");
             state->client = t.AdoptClient(second);
             state->dialog = WaitForLoginDialog(t);
         }},
        {"right password",
         [state, demo](TTour& t) {
             t.UseClient(state->client);
             TypeLogin(t, state->dialog, demo.userId, QString::fromStdString(demo.password));
             ClickLogin(t, state->dialog);
             state->window = t.WaitForWindow(QStringLiteral("^Lumora\\(大厅\\)$"));
             state->userId = demo.userId;
             state->password = demo.password;
             // The first login was refused, the second accepted.
             EXPECT_GE(t.Service().Messenger().Received(100).size(), 2u);
         }},
        HallStep(state),
    });
}

// Two users in room 1002: the first takes a public mic by the mic menu and the second sees his
// camera in slot 0; 下麦 in the same menu takes him off: the server hears the release, his
// camera stops, the second user's slot empties, and the mic order does not take him back.
TEST(Tour, MicLeftByTheMenu) {
    TTour tour("mic-menu", 0);
    auto speaker = std::make_shared<TClientState>();
    auto listener = std::make_shared<TClientState>();
    const QString title = QStringLiteral("Lumora");
    const TLocalService::TUser second = tour.Service().Users().at(1);
    // Both log in first: a new window comes up over the others.
    std::vector<TTour::TStep> steps = {StartStep(listener),
                                       LoginStep(listener, title, second),
                                       HallStep(listener),
                                       StartStep(speaker),
                                       LoginAgainStep(speaker, tour.Service().DemoUser()),
                                       HallStep(speaker)};
    steps.push_back(RaiseStep(listener, &TClientState::window));
    Append(steps, RoomEntrySteps(listener));
    steps.push_back(RaiseStep(speaker, &TClientState::window));
    Append(steps, RoomEntrySteps(speaker));
    Append(steps,
           {
               {"mic taken by the menu",
                [speaker](TTour& t) {
                    t.UseClient(speaker->client);
                    TFakeRoomServer& room = t.Service().RoomServer(1);
                    MicMenu(t, speaker->room, QStringLiteral("Down")); // 排麦(公麦), the first item
                    t.WaitFor([&] { return !room.Received(2031).empty(); },
                              "the grab at the server");
                    const QRect slot = SlotZero(t.Geometry(speaker->room));
                    t.WaitFor([&] { return DistinctColours(t.Screen().copy(slot), 40) >= 40; },
                              "the own camera in the send panel");
                }},
               {"seen by the other user",
                [listener, speaker](TTour& t) {
                    t.UseClient(listener->client);
                    t.Raise(listener->room);
                    const QRect slot = SlotZero(t.Geometry(listener->room));
                    t.WaitFor([&] { return DistinctColours(t.Screen().copy(slot), 40) >= 40; },
                              "the speaker's camera in the listener's slot 0");
                    t.Raise(speaker->room);
                }},
               {"mic left by the menu",
                [speaker](TTour& t) {
                    t.UseClient(speaker->client);
                    TFakeRoomServer& room = t.Service().RoomServer(1);
                    const size_t grabs = room.Received(2031).size();
                    MicMenu(t, speaker->room, QStringLiteral("Up")); // 下麦, the last item
                    t.WaitFor([&] { return !room.Received(2033).empty(); },
                              "the release at the server");
                    const QRect slot = SlotZero(t.Geometry(speaker->room));
                    t.WaitFor([&] { return DistinctColours(t.Screen().copy(slot), 40) < 40; },
                              "the own camera gone");
                    // Nothing asks for the mic again.
                    const uint32_t speakerId = speaker->userId;
                    t.WaitFor(
                        [&] {
                            const auto order = room.MicOrderUsers();
                            return std::find(order.begin(), order.end(), speakerId) == order.end();
                        },
                        "the speaker out of the mic order");
                    EXPECT_EQ(room.Received(2031).size(), grabs);
                }},
               {"menu ticks 下麦",
                [speaker](TTour& t) {
                    t.UseClient(speaker->client);
                    const QRect g = t.Geometry(speaker->room);
                    const QPoint button = MicButton(g);
                    t.Click(button.x(), button.y());
                    t.Shot("mic menu after leaving");
                    t.KeyToFocus(QStringLiteral("Escape"));
                }},
               {"gone for the other user",
                [listener](TTour& t) {
                    t.UseClient(listener->client);
                    t.Raise(listener->room);
                    const QRect slot = SlotZero(t.Geometry(listener->room));
                    t.WaitFor([&] { return DistinctColours(t.Screen().copy(slot), 40) < 40; },
                              "the listener's slot 0 empty");
                }},
           });
    tour.Run(steps);
}

namespace {

// The local service as its own program on the tour's home, on fixed ports from `base`: what
// scripts/run starts. Its output, once it says "ready".
QString StartService(TTour& t, int base, int& index) {
    index = t.StartHelper(qEnvironmentVariable("ZEPHANE_LOCALSERVICE"),
                          {QStringLiteral("--program"), qEnvironmentVariable("ZEPHANE_PROGRAM"),
                           QStringLiteral("--home"), t.Home(), QStringLiteral("--ports"),
                           QString::number(base)});
    QString output;
    t.WaitFor(
        [&] {
            output += t.Output();
            return output.contains(QStringLiteral("\nready\n")) || t.ProcessId() == 0;
        },
        "the local service ready");
    output += t.Output();
    return output;
}

// The hall window of the logged-in client shows the service's hall page.
void WaitForHallPage(TTour& t, const TClientState& state) {
    // The window is maximised after it shows: its place is read again each time.
    t.WaitFor(
        [&] {
            const QPoint centre = HallCentre(t.Geometry(state.window));
            return Near(t.Screen().pixel(centre), QColor(0xf7, 0xb3, 0xd2));
        },
        "the hall page on screen");
}

} // namespace

// The local service, restarted while a client runs from its home, leaves the home's files alone
// and comes back on the same ports: the client stays alive, and logging in again (切换用户)
// reaches the hall through the new service.
TEST(Tour, ServiceRestartedUnderTheClient) {
    TTour tour("service-restart", 0);
    auto state = std::make_shared<TClientState>();
    auto service = std::make_shared<int>(-1);
    auto base = std::make_shared<int>(0);
    const TLocalService::TUser demo = tour.Service().DemoUser();
    tour.Run({
        {"service started",
         [service, base](TTour& t) {
             // Free ports, so that tours can run side by side: a base where every port binds.
             QRandomGenerator random(static_cast<quint32>(QCoreApplication::applicationPid()));
             for (int attempt = 0; attempt < 8 && *base == 0; ++attempt) {
                 const int tried = 20000 + random.bounded(40000);
                 const QString output = StartService(t, tried, *service);
                 if (output.contains(QStringLiteral("\nready\n"))) {
                     *base = tried;
                 } else {
                     t.WaitForExit();
                 }
             }
             ASSERT_NE(*base, 0) << "no free ports for the local service";
         },
         false},
        StartStep(state),
        {"logged in",
         [state, demo](TTour& t) {
             t.UseClient(state->client);
             TypeLogin(t, state->dialog, demo.userId, QString::fromStdString(demo.password));
             ClickLogin(t, state->dialog);
             state->window = t.WaitForWindow(QStringLiteral("^Lumora\\(大厅\\)$"));
             WaitForHallPage(t, *state);
         }},
        {"service restarted",
         [state, service, base](TTour& t) {
             t.UseClient(*service);
             const qint64 old = t.ProcessId();
             ASSERT_NE(old, 0);
             ::kill(static_cast<pid_t>(old), SIGTERM); // as Ctrl-C in its terminal
             t.WaitForExit();
             const QString output = StartService(t, *base, *service);
             EXPECT_TRUE(output.contains(QStringLiteral("\nready\n"))) << output.toStdString();
             // It names the client that runs from the home and leaves the home as it is.
             t.UseClient(state->client);
             const QString client = QString::number(t.ProcessId());
             EXPECT_TRUE(
                 output.contains(QStringLiteral("home in use   by the running program ") + client))
                 << output.toStdString();
             // The client is still there, its hall window too.
             EXPECT_NE(t.ProcessId(), 0);
             EXPECT_TRUE(t.WindowExists(QStringLiteral("^Lumora\\(大厅\\)$")));
         }},
        {"logged in again",
         [state, demo](TTour& t) {
             t.UseClient(state->client);
             const QRect g = t.Geometry(state->window);
             t.Click(g.x() + g.width() - 16 - 4 - 32, g.y() + 32); // btnExit of the header
             const QRect d = t.Geometry(t.WaitForWindow(QStringLiteral("^退出Lumora$")));
             t.Click(d.x() + d.width() / 4, d.y() + d.height() / 2); // btnChange
             state->dialog = WaitForLoginDialog(t);
             TypeLogin(t, state->dialog, demo.userId, QString::fromStdString(demo.password));
             ClickLogin(t, state->dialog);
             t.WaitFor([&] { return !LoginDialogShown(t); },
                       "the login through the restarted service");
             state->window = t.WaitForWindow(QStringLiteral("^Lumora\\(大厅\\)$"));
             WaitForHallPage(t, *state);
             EXPECT_NE(t.ProcessId(), 0);
         }},
    });
}

// The room's 表情 button pops the emoticon picker up at the button; the emoticon picked goes into
// the chat line, and sending it brings its code to the room server.
TEST(Tour, EmoticonSentInTheRoom) {
    TTour tour("room-emoticon", 0);
    auto state = std::make_shared<TClientState>();
    auto picker = std::make_shared<QString>();
    std::vector<TTour::TStep> steps = {StartStep(state), LoginStep(state, QStringLiteral("Lumora")),
                                       HallStep(state)};
    Append(steps, RoomEntrySteps(state));
    // 表情 in the tool row above the input box: 247 from the window's left, 115 from its bottom.
    const auto button = [state](TTour& t) {
        const QRect g = t.Geometry(state->room);
        return QPoint(g.x() + 247, g.y() + g.height() - 115);
    };
    Append(steps, {
                      {"emoticon picker",
                       [state, picker, button](TTour& t) {
                           t.UseClient(state->client);
                           const QPoint at = button(t);
                           t.Click(at.x(), at.y());
                           *picker = t.WaitForWindow(QStringLiteral("^表情$"));
                           // Above the button, and it stays open.
                           const QRect p = t.Geometry(*picker);
                           EXPECT_LE(p.bottom(), at.y());
                           EXPECT_LE(std::abs(p.center().x() - at.x()), p.width() / 2);
                           // Beside the point the pick clicks: a move to where the pointer is
                           // already waits in vain for the pointer to move.
                           t.MoveMouse(p.x() + 8 + 4 * 30 + 18, p.y() + 29 + 18);
                           t.WaitFor(
                               [&] {
                                   return Near(t.Screen().pixel(p.x() + 8 + 4 * 30, p.y() + 29),
                                               QColor(0, 128, 255));
                               },
                               "the hot frame on cell 4");
                           EXPECT_TRUE(t.WindowExists(QStringLiteral("^表情$")));
                       }},
                      {"emoticon picked",
                       [state, picker](TTour& t) {
                           t.UseClient(state->client);
                           const QRect p = t.Geometry(*picker);
                           t.Click(p.x() + 8 + 4 * 30 + 15, p.y() + 29 + 15);
                           t.WaitFor([&] { return !t.WindowExists(QStringLiteral("^表情$")); },
                                     "the picker to close after the pick");
                       }},
                      {"emoticon sent",
                       [state](TTour& t) {
                           t.UseClient(state->client);
                           TFakeRoomServer& room = t.Service().RoomServer(1);
                           const size_t before = room.Received(1042).size();
                           t.Key(state->room, QStringLiteral("Return"));
                           std::string sent;
                           t.WaitFor(
                               [&] {
                                   const auto lines = room.Received(1042);
                                   if (lines.size() > before) {
                                       sent.assign(lines.back().data.begin() + 33,
                                                   lines.back().data.end());
                                   }
                                   return !sent.empty();
                               },
                               "the emoticon line at the room server");
                           // "宋体|" in GBK, then the emoticon's code.
                           const QRegularExpression code(QStringLiteral("^\\[[0-9]+\\]$"));
                           ASSERT_EQ(sent.substr(0, 5), "\xcb\xce\xcc\xe5|");
                           EXPECT_TRUE(code.match(QString::fromLatin1(sent.substr(5))).hasMatch())
                               << sent;
                           // The line comes back into the chat pane below the earlier ones.
                           const QRect g = t.Geometry(state->room);
                           const QRect pane(g.x() + 200, g.y() + g.height() * 53 / 100,
                                            g.width() - 470, g.height() / 4);
                           t.WaitFor([&] { return TextLines(t.Screen().copy(pane)) >= 4; },
                                     "the emoticon line on screen");
                       }},
                  });
    tour.Run(steps);
}
