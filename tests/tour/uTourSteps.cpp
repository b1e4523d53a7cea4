#include "uTourSteps.h"

#include "common/uIniFile.h"
#include "common/uMd5.h"
#include "common/uSettingFiles.h"

#include <QColor>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

QString WaitForLoginDialog(TTour& tour) {
    QString dialog;
    tour.WaitFor(
        [&] {
            dialog = tour.WindowOfSize(kLoginDialogSize);
            if (dialog.isEmpty()) {
                dialog = tour.WindowOfSize(kLoginDialogWithAdvertSize);
            }
            return !dialog.isEmpty();
        },
        "the login dialog");
    return dialog;
}

bool LoginDialogShown(TTour& tour) {
    return !tour.WindowOfSize(kLoginDialogSize).isEmpty() ||
           !tour.WindowOfSize(kLoginDialogWithAdvertSize).isEmpty();
}

void ClickLoginDialog(TTour& tour, const QRect& d, int x, int fromBottom) {
    tour.Click(d.x() + x, d.y() + d.height() - fromBottom);
}

void TypeLogin(TTour& t, const QString& dialog, uint32_t userId, const QString& password) {
    const QRect d = t.Geometry(dialog);
    ClickLoginDialog(t, d, kBoxX, kUserFromBottom);
    t.Key(dialog, QStringLiteral("ctrl+a"));
    t.Type(dialog, QString::number(userId));
    ClickLoginDialog(t, d, kBoxX, kPasswordFromBottom);
    t.Key(dialog, QStringLiteral("ctrl+a"));
    t.Type(dialog, password);
}

void ClickLogin(TTour& t, const QString& dialog) {
    ClickLoginDialog(t, t.Geometry(dialog), 300 + 50, kLoginFromBottom);
}

QPoint At(const QRect& window, QPoint offset) {
    return window.topLeft() + offset;
}

QPoint SecondUserRow(TTour& t, const QRect& room) {
    // The user list's columns of group icons and of nicks, from the window's left edge.
    constexpr int kUserIconsX = 780;
    constexpr int kUserNameX = 850;
    constexpr int kUserRowHeight = 24;
    const QImage screen = t.Screen();
    for (int y = room.y() + 150; y < room.y() + 450; ++y) {
        const QColor c(screen.pixel(room.x() + kUserIconsX, y));
        if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) >
            60) {
            // The icon sits 2 below its row's top.
            return {room.x() + kUserNameX, y - 2 + kUserRowHeight + kUserRowHeight / 2};
        }
    }
    ADD_FAILURE() << "no user list on screen";
    return {};
}

QString OpenRoomSettings(TTour& t, const QRect& room) {
    // 室长功能 is one row below the mic button; its menu's second entry is 修改房间设置.
    const QPoint button = MicButton(room) + QPoint(0, 28);
    const QRect menu(button.x(), button.y() - 250, 200, 500);
    const QImage still = t.Screen().copy(menu);
    t.Click(button.x(), button.y());
    t.WaitFor([&] { return t.Screen().copy(menu) != still; }, "the room menu");
    t.KeyToFocus(QStringLiteral("Down"));
    t.KeyToFocus(QStringLiteral("Return"));
    return t.WaitForWindow(QStringLiteral("^房间设置$"));
}

QString TypeLoudspeakerLine(TTour& t, const QRect& room, const QString& text) {
    const QPoint button = At(room, QPoint(411, 620)); // bttnSpeaker
    t.Click(button.x(), button.y());
    const QString composer = t.WaitForWindow(QStringLiteral("^小喇叭$"));
    const QPoint editor = At(t.Geometry(composer), QPoint(220, 83));
    t.Click(editor.x(), editor.y());
    t.Type(composer, text);
    return composer;
}

bool Near(QRgb a, QColor b) {
    return std::abs(qRed(a) - b.red()) < 12 && std::abs(qGreen(a) - b.green()) < 12 &&
           std::abs(qBlue(a) - b.blue()) < 12;
}

bool BlueBranding(TTour& tour) {
    const int skin = ReadSkin(
        TIniFile(std::filesystem::path(tour.Home().toStdString()) / "Setting/ClientSetting.ini"));
    return skin == 1 || skin == 2;
}

QColor HallTileColour(TTour& tour) {
    return BlueBranding(tour) ? QColor(0xb3, 0xd2, 0xf7) : QColor(0xf7, 0xb3, 0xd2);
}

QColor PageBackground(TTour& tour) {
    return BlueBranding(tour) ? QColor(0xf5, 0xf9, 0xff) : QColor(0xff, 0xf7, 0xfb);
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

// Lines of text in the picture: bands of rows that hold a pixel of ink.
int TextLines(const QImage& image, const std::function<bool(QRgb)>& ink) {
    int lines = 0;
    bool inLine = false;
    for (int y = 0; y < image.height(); ++y) {
        bool inked = false;
        for (int x = 0; x < image.width() && !inked; ++x) {
            inked = ink(image.pixel(x, y));
        }
        lines += inked && !inLine ? 1 : 0;
        inLine = inked;
    }
    return lines;
}

// Lines of dark text.
int TextLines(const QImage& image) {
    return TextLines(image, [](QRgb p) { return qRed(p) < 90 && qGreen(p) < 90 && qBlue(p) < 90; });
}

// Lines of text of any colour on white.
int InkLines(const QImage& image) {
    return TextLines(image, [](QRgb p) { return qRed(p) + qGreen(p) + qBlue(p) < 3 * 255 - 200; });
}

// Where the hall pane is: right of the 230 pixels of the left column, below the 64 of the header.
QPoint HallCentre(const QRect& g) {
    return {g.x() + 230 + (g.width() - 230) / 2, g.y() + 64 + (g.height() - 64) / 2};
}

// The client comes up with the login dialog (no caption).
TTour::TStep StartStep(const std::shared_ptr<TClientState>& state) {
    return {"login dialog", [state](TTour& t) {
                state->client = t.StartClient();
                state->dialog = WaitForLoginDialog(t);
            }};
}

TTour::TStep LoginStep(const std::shared_ptr<TClientState>& state, const QString& title,
                       std::optional<TLocalService::TUser> user) {
    return {"login", [state, title, user](TTour& t) {
                t.UseClient(state->client);
                const TLocalService::TUser demo = user ? *user : t.Service().DemoUser();
                state->userId = demo.userId;
                state->password = demo.password;
                const QRect d = t.Geometry(state->dialog);
                // The box may hold the last user of the program folder.
                ClickLoginDialog(t, d, kBoxX, kUserFromBottom);
                t.Key(state->dialog, QStringLiteral("ctrl+a"));
                t.Type(state->dialog, QString::number(demo.userId));
                ClickLoginDialog(t, d, kBoxX, kPasswordFromBottom);
                t.Key(state->dialog, QStringLiteral("ctrl+a"));
                t.Type(state->dialog, QString::fromStdString(demo.password));
                t.Shot("login typed");
                ClickLoginDialog(t, d, 300 + 50, kLoginFromBottom);
                state->window =
                    t.WaitForWindow(QStringLiteral("^") + title + QStringLiteral("\\(大厅\\)$"));
                EXPECT_FALSE(t.Service().Messenger().Received(100).empty()); // the login
                EXPECT_FALSE(LoginDialogShown(t));
            }};
}

TTour::TStep HallStep(const std::shared_ptr<TClientState>& state) {
    return {"hall", [state](TTour& t) {
                t.UseClient(state->client);
                // The hall page is asked for with the user who logged in.
                t.WaitForWebRequest("/index.aspx", "UserName=" + std::to_string(state->userId) +
                                                       "&PWD=" + MD5String(state->password));
                t.WaitForWebRequest("/area.aspx", "");
                t.WaitForHallMessage(3002); // relays
                t.WaitForHallMessage(2010); // refresh
                const QRect g = t.Geometry(state->window);
                const QPoint centre = HallCentre(g);
                // The room tiles of the hall page are drawn, in the branding's colour.
                const QColor tile = HallTileColour(t);
                QRgb seen = 0;
                t.WaitFor(
                    [&] {
                        seen = t.Screen().pixel(centre);
                        return Near(seen, tile);
                    },
                    "the hall page on screen");
                EXPECT_TRUE(Near(seen, tile))
                    << "window " << g.x() << "," << g.y() << " " << g.width() << "x" << g.height()
                    << ", colour " << std::hex << seen;
            }};
}

// The messenger pane shows the demo user's groups with his friends, online ones first; then
// the group menu switches to small rows.
std::vector<TTour::TStep> FriendSteps(const std::shared_ptr<TClientState>& state) {
    return {
        {"friends",
         [state](TTour& t) {
             t.UseClient(state->client);
             // The friend list and every friend's information were asked for.
             t.WaitFor([&] { return !t.Service().Messenger().Received(300).empty(); },
                       "the friend list request");
             t.WaitFor([&] { return t.Service().Messenger().Received(201).size() >= 6; },
                       "the information of every friend");
             const QRect g = t.Geometry(state->window);
             t.Click(g.x() + 100, g.y() + kFriendsHeaderY);
             // Faces in colour and in grey: many colours where the rows are.
             const QRect pane(g.x(), g.y() + kMessengerTop, 230, 320);
             t.WaitFor([&] { return DistinctColours(t.Screen().copy(pane), 40) >= 40; },
                       "the friends drawn");
         }},
        {"small rows",
         [state](TTour& t) {
             t.UseClient(state->client);
             const QRect g = t.Geometry(state->window);
             // The group menu of the first group header; its first item switches the row size.
             const QRect pane(g.x(), g.y() + kMessengerTop, 230, 320);
             const QImage before = t.Screen().copy(pane);
             t.Click(g.x() + 60, g.y() + kMessengerTop + 9, 3);
             t.KeyToFocus(QStringLiteral("Down"));
             t.KeyToFocus(QStringLiteral("Return"));
             t.WaitFor([&] { return t.Screen().copy(pane) != before; }, "the small rows");
         }},
    };
}

namespace {

// The demo user's chat partner in the friends pane with small rows: the second row of the first
// group (the online 小红 sorts before him).
constexpr int kChatPeerRowY = kMessengerTop + 19 + 30 + 15;

// The log of the chat window inside its frame: below its tool bar and the peer's strip, left of
// the side panel, above the editor.
QRect ChatPane(const QRect& g) {
    return {g.x() + 16, g.y() + 62, g.width() - 196, g.height() - 62 - 150};
}

} // namespace

// The chat with the service's chat partner, opened from the friends pane: a line and its answer,
// a file chosen in the window's own file dialog, accepted and carried whole, and after the window
// closes the day in the chat history, opened from the friend's menu.
std::vector<TTour::TStep> ChatSteps(const std::shared_ptr<TClientState>& state) {
    auto chat = std::make_shared<QString>();
    return {
        {"chat window",
         [state, chat](TTour& t) {
             t.UseClient(state->client);
             const QRect g = t.Geometry(state->window);
             t.DoubleClick(g.x() + 100, g.y() + kChatPeerRowY);
             *chat = t.WaitForWindow(QStringLiteral("^您正与演示用户聊天$"));
         }},
        {"chat line",
         [state, chat](TTour& t) {
             t.UseClient(state->client);
             t.Type(*chat, QStringLiteral("hello from the tour"));
             t.Key(*chat, QStringLiteral("Return"));
             TFakeIMPeer& peer = t.Service().ChatPeer();
             t.WaitFor([&] { return !peer.Lines().empty(); }, "the line at the chat partner");
             EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"hello from the tour"}));
             // Our line and his answer, each under a header.
             t.WaitFor([&] { return InkLines(t.Screen().copy(ChatPane(t.Geometry(*chat)))) >= 4; },
                       "the line and its answer on screen");
         }},
        {"file sent",
         [state, chat](TTour& t) {
             t.UseClient(state->client);
             // A file of the tour's own, chosen by its whole path in the window's file dialog.
             const QString path = QDir(t.Home()).filePath(QStringLiteral("tour-file.bin"));
             std::vector<uint8_t> bytes(200 * 1024);
             for (size_t i = 0; i < bytes.size(); ++i) {
                 bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 10));
             }
             {
                 QFile file(path);
                 ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                 file.write(reinterpret_cast<const char*>(bytes.data()),
                            static_cast<qint64>(bytes.size()));
             }
             const QRect g = t.Geometry(*chat);
             const int before = InkLines(t.Screen().copy(ChatPane(g)));
             t.Click(g.x() + 40, g.y() + 20); // btnSendFile, the first tool button
             const QString dialog = t.WaitForWindow(QStringLiteral("^发送文件$"));
             t.Type(dialog, path);
             t.Key(dialog, QStringLiteral("Return"));
             TFakeIMPeer& peer = t.Service().ChatPeer();
             const auto received = [&] {
                 for (const TFakeIMPeer::TFile& f : peer.Files()) {
                     if (f.name == "tour-file.bin" && f.complete) {
                         return true;
                     }
                 }
                 return false;
             };
             t.WaitFor(received, "the whole file at the chat partner");
             const auto files = peer.Files();
             ASSERT_EQ(files.size(), 1u);
             EXPECT_EQ(files[0].from, state->userId);
             EXPECT_TRUE(files[0].bytes == bytes);
             // The offer, the end of the sending and his word that it came.
             t.WaitFor([&] { return InkLines(t.Screen().copy(ChatPane(g))) >= before + 3; },
                       "the file's lines on screen");
         }},
        {"chat history",
         [state, chat](TTour& t) {
             t.UseClient(state->client);
             // Closing stores the conversation; the friend's menu then shows it by day.
             t.Key(*chat, QStringLiteral("Escape"));
             t.WaitFor([&] { return !t.WindowExists(QStringLiteral("^您正与演示用户聊天$")); },
                       "the chat window to close");
             const QRect g = t.Geometry(state->window);
             t.Click(g.x() + 45, g.y() + kChatPeerRowY, 3);
             t.KeyToFocus(QStringLiteral("Down"));
             t.KeyToFocus(QStringLiteral("Down")); // 聊天记录, the second item
             t.KeyToFocus(QStringLiteral("Return"));
             const QString history = t.WaitForWindow(QStringLiteral("^您与演示用户的聊天记录$"));
             const QRect h = t.Geometry(history);
             // The day in the list, chosen, and the conversation of that day beside it: the
             // lines, the file's and the answers.
             const QRect days(h.x() + 18, h.y() + 64, 116, 320);
             const QRect pane(h.x() + 150, h.y() + 62, 370, 340);
             t.WaitFor([&] { return InkLines(t.Screen().copy(days)) == 1; }, "one day listed");
             t.WaitFor([&] { return InkLines(t.Screen().copy(pane)) >= 8; },
                       "the day's conversation");
         }},
        {"history closed",
         [state](TTour& t) {
             t.UseClient(state->client);
             t.Key(t.WaitForWindow(QStringLiteral("^您与演示用户的聊天记录$")),
                   QStringLiteral("Escape"));
             t.WaitFor([&] { return !t.WindowExists(QStringLiteral("^您与演示用户的聊天记录$")); },
                       "the history to close");
         },
         false},
    };
}

// From the hall into the middle room, whose users are listed; a line typed there is answered
// by the resident. The user who logged in enters as himself.
std::vector<TTour::TStep> RoomEntrySteps(const std::shared_ptr<TClientState>& state) {
    return {
        {"room entry",
         [state](TTour& t) {
             t.UseClient(state->client);
             const QPoint centre = HallCentre(t.Geometry(state->window));
             t.Click(centre.x(), centre.y());
             t.WaitForHallMessage(2009);
             EXPECT_EQ(RoomOfLastEntry(t), 1002u); // the middle tile
             // The room window, captioned with the room's name once the login is through.
             state->room = t.WaitForWindow(QStringLiteral("^音乐之声$"));
             const auto in = t.Service().RoomServer(1).LoggedInUsers();
             EXPECT_NE(std::find(in.begin(), in.end(), state->userId), in.end());
         }},
        {"room users",
         [state](TTour& t) {
             t.UseClient(state->client);
             TFakeRoomServer& room = t.Service().RoomServer(1);
             t.WaitFor([&] { return !room.Received(1079).empty(); }, "the user list asked");
         }},
        {"chat",
         [state](TTour& t) {
             t.UseClient(state->client);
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
    };
}

TTour::TStep BackToHallStep(const std::shared_ptr<TClientState>& state) {
    return {"back to hall", [state](TTour& t) {
                t.UseClient(state->client);
                const QRect g = t.Geometry(state->room);
                t.Click(g.x() + g.width() - 14, g.y() + 14); // btnClose, the last title button
                t.WaitFor([&] { return !t.WindowExists(QStringLiteral("^音乐之声$")); },
                          "the room window to close");
                t.WaitForWindow(QStringLiteral("\\(大厅\\)$"));
            }};
}

std::vector<TTour::TStep> InRoomSteps(const std::shared_ptr<TClientState>& state,
                                      const QString& title,
                                      std::optional<TLocalService::TUser> user) {
    std::vector<TTour::TStep> steps = {StartStep(state), LoginStep(state, title, std::move(user)),
                                       HallStep(state)};
    Append(steps, RoomEntrySteps(state));
    return steps;
}

std::vector<TTour::TStep> RoomSteps(const std::shared_ptr<TClientState>& state) {
    std::vector<TTour::TStep> steps = RoomEntrySteps(state);
    steps.push_back(BackToHallStep(state));
    return steps;
}

// The mic button 排麦 of the room window's control panel: the first button of its fourth row,
// below the header (88) and the two slot windows of the service's rooms (192 each).
QPoint MicButton(const QRect& room) {
    return {room.x() + 35, room.y() + 88 + 2 * 192 + 79};
}

// Through 排麦 the user takes the first public mic (排麦(公麦), the menu's first item): his send
// panel takes slot 0's place with the test camera, and the relay gets his media. The panel's
// close button (at 168, 104 of the room window) takes him off again.
std::vector<TTour::TStep> MicSteps(const std::shared_ptr<TClientState>& state) {
    return {
        {"take a mic",
         [state](TTour& t) {
             t.UseClient(state->client);
             TFakeRoomServer& room = t.Service().RoomServer(1);
             const QRect g = t.Geometry(state->room);
             const QPoint button = MicButton(g);
             const QRect menu(button.x(), button.y() + 10, 150, 120);
             const QImage before = t.Screen().copy(menu);
             t.Click(button.x(), button.y());
             t.WaitFor([&] { return t.Screen().copy(menu) != before; }, "the mic menu");
             t.KeyToFocus(QStringLiteral("Down"));
             t.KeyToFocus(QStringLiteral("Return"));
             t.WaitFor([&] { return !room.Received(2031).empty(); }, "the grab at the server");
             t.WaitFor([&] { return t.Service().Relay().Count(3000) >= 10; },
                       "the mic's media at the relay");
             // Slot 0's place: the test camera's moving colours.
             const QRect slot(g.x() + 8, g.y() + 88 + 28, 170, 140);
             t.WaitFor([&] { return DistinctColours(t.Screen().copy(slot), 40) >= 40; },
                       "the own camera in the send panel");
         }},
        {"leave the mic",
         [state](TTour& t) {
             t.UseClient(state->client);
             TFakeRoomServer& room = t.Service().RoomServer(1);
             const QRect g = t.Geometry(state->room);
             t.Click(g.x() + 168, g.y() + 104);
             t.WaitFor([&] { return !room.Received(2033).empty(); }, "the release at the server");
         }},
    };
}

namespace {

// The exit dialog of the main window: btnExit is the last 64-pixel button of the header, left
// of its 16-pixel end picture; the dialog's btnChange is its left half, its btnExit the right.
QRect OpenExitDialog(TTour& t, const TClientState& state, const QString& caption) {
    const QRect g = t.Geometry(state.window);
    t.Click(g.x() + g.width() - 16 - 4 - 32, g.y() + 32);
    const QRect d =
        t.Geometry(t.WaitForWindow(QStringLiteral("^") + caption + QStringLiteral("$")));
    t.Shot("exit dialog");
    return d;
}

} // namespace

// "Change user" in the exit dialog runs the login loop again in the same program.
TTour::TStep ChangeUserStep(const std::shared_ptr<TClientState>& state, const QString& caption) {
    return {"changed user", [state, caption](TTour& t) {
                t.UseClient(state->client);
                const QRect d = OpenExitDialog(t, *state, caption);
                t.Click(d.x() + d.width() / 4, d.y() + d.height() / 2);
                state->dialog = WaitForLoginDialog(t);
                const QRect login = t.Geometry(state->dialog);
                ClickLoginDialog(t, login, kBoxX, kUserFromBottom);
                t.Key(state->dialog, QStringLiteral("ctrl+a"));
                t.Type(state->dialog, QStringLiteral("10002"));
                ClickLoginDialog(t, login, kBoxX, kPasswordFromBottom);
                t.Key(state->dialog, QStringLiteral("ctrl+a")); // the last password is still there
                t.Type(state->dialog, QStringLiteral("123456"));
                t.Shot("login again");
                ClickLoginDialog(t, login, 300 + 50, kLoginFromBottom);
                state->userId = 10002;
                state->password = "123456";
                TFakeIMServer& messenger = t.Service().Messenger();
                t.WaitFor(
                    [&] {
                        const auto client = messenger.ClientOf(10002);
                        return client && client->port != 0;
                    },
                    "user 10002 logged in");
                // The first user logged out on the way.
                EXPECT_FALSE(messenger.Received(102).empty());
                EXPECT_FALSE(LoginDialogShown(t));
            }};
}

// The program ends through the exit dialog; the messenger logs out and saves the setting of the
// demo user on the server (when he logged in at all: `demoSetting` holds a part of it).
TTour::TStep ExitStep(const std::shared_ptr<TClientState>& state, const QString& caption,
                      std::string demoSetting) {
    return {"exit",
            [state, caption, demoSetting](TTour& t) {
                t.UseClient(state->client);
                const QRect d = OpenExitDialog(t, *state, caption);
                t.Click(d.x() + d.width() * 3 / 4, d.y() + d.height() / 2);
                EXPECT_EQ(t.WaitForExit(), 0);
                EXPECT_FALSE(t.Service().Messenger().Received(102).empty()); // the logout
                if (!demoSetting.empty()) {
                    const auto account =
                        t.Service().Messenger().Account(t.Service().DemoUser().userId);
                    ASSERT_TRUE(account.has_value());
                    EXPECT_NE(account->setting.find(demoSetting), std::string::npos)
                        << account->setting;
                }
            },
            false};
}

namespace {

// Whether the registration page shows the new account: the page's own background, and none of
// the white of the form's input boxes.
bool ShowsNewAccount(const QImage& page, QRgb pageBackground) {
    bool background = false;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            const QRgb p = page.pixel(x, y) & 0xFFFFFF;
            if (p == 0xFFFFFF) {
                return false;
            }
            background = background || p == (pageBackground & 0xFFFFFF);
        }
    }
    return background;
}

} // namespace

// A new user applies for a number on the registration page, with real clicks and keys; closing
// the dialog hands the number to the login dialog, which logs in with it 800 ms later. The
// messenger and the rooms know him at once.
std::vector<TTour::TStep> RegistrationSteps(const std::shared_ptr<TClientState>& state) {
    auto dialog = std::make_shared<QString>();
    // The page: the dialog's top 617 x 463.
    const auto page = [dialog](TTour& t) {
        const QRect d = t.Geometry(*dialog);
        return QRect(d.x(), d.y(), 617, 463);
    };
    return {
        {"registration dialog",
         [state, dialog, page](TTour& t) {
             t.UseClient(state->client);
             const QRect d = t.Geometry(state->dialog);
             ClickLoginDialog(t, d, 12 + 45, kLoginFromBottom); // bttnReg
             *dialog = t.WaitForWindow(QStringLiteral("^号码申请$"));
             t.WaitForWebRequest("/Registration.aspx", "");
             // In the branding's colours.
             const QRgb background = PageBackground(t).rgb() & 0xFFFFFF;
             t.WaitFor(
                 [&] {
                     const QImage shown = t.Screen().copy(page(t));
                     return (shown.pixel(shown.width() - 20, shown.height() - 20) & 0xFFFFFF) ==
                            background;
                 },
                 "the registration page on screen");
         }},
        {"registration typed",
         [state, dialog, page](TTour& t) {
             t.UseClient(state->client);
             const QRect p = page(t);
             t.Click(p.x() + p.width() / 2, p.y() + 12); // the page, above its form
             t.Key(*dialog, QStringLiteral("Tab"));      // the nick box, the form's first
             t.Type(*dialog, QStringLiteral("tourist"));
             t.Key(*dialog, QStringLiteral("Tab"));
             t.Type(*dialog, QStringLiteral("abc123"));
         }},
        {"new number",
         [state, dialog, page](TTour& t) {
             t.UseClient(state->client);
             const size_t before = t.Service().Users().size();
             t.Key(*dialog, QStringLiteral("Return")); // posts the form
             t.WaitFor([&] { return t.Service().Users().size() > before; }, "the new account");
             const TLocalService::TUser user = t.Service().Users().back();
             EXPECT_EQ(user.nick, "tourist");
             EXPECT_EQ(user.password, "abc123");
             state->userId = user.userId;
             state->password = user.password;
             t.WaitFor(
                 [&] { return ShowsNewAccount(t.Screen().copy(page(t)), PageBackground(t).rgb()); },
                 "the new number on the page");
         }},
        {"new user logged in",
         [state, dialog](TTour& t) {
             t.UseClient(state->client);
             // Closing the dialog reads the account from the page shown.
             t.CloseWindow(*dialog);
             t.WaitFor([&] { return !t.WindowExists(QStringLiteral("^号码申请$")); },
                       "the registration dialog to close");
             t.Shot("account filled in");
             state->window = t.WaitForWindow(QStringLiteral("^Taviq\\(大厅\\)$"));
             const auto client = t.Service().Messenger().ClientOf(state->userId);
             EXPECT_TRUE(client && client->port != 0);
             EXPECT_FALSE(LoginDialogShown(t));
         }},
    };
}

void Append(std::vector<TTour::TStep>& steps, std::vector<TTour::TStep> more) {
    for (TTour::TStep& step : more) {
        steps.push_back(std::move(step));
    }
}
