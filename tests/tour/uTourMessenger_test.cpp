#include "common/uMd5.h"
#include "uTourSteps.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

// The messenger as two users meet it, in the Taviq branding: a screen capture sent to the chat
// partner, whose answer shows it too, and the conversation with both pictures in the history;
// Escape in the friend list; the information window on the screen; the settings' 应用 for a
// new password and a privacy switch; a friend request answered by the second client while the
// first one's search window is still open.

namespace {

const QString kChatWindow = QStringLiteral("^您正与演示用户聊天$");
const QString kHistoryWindow = QStringLiteral("^您与演示用户的聊天记录$");
// The chat partner's row in the friends pane with small rows: the second of the first group.
constexpr int kPeerRowY = kMessengerTop + 19 + 30 + 15;

// The chat window's log: below its tool bar and the peer's strip, left of the side panel, above
// the editor.
QRect ChatLog(const QRect& g) {
    return {g.x() + 16, g.y() + 62, g.width() - 196, g.height() - 62 - 150};
}

// The editor's capture button, the second of its tool strip.
QPoint CaptureButton(const QRect& g) {
    return {g.x() + 68, g.y() + g.height() - 131};
}

// Mouse buttons held and let go, which the tour's clicks do not do.
void Mouse(const QString& what, int x, int y) {
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(x),
                       QString::number(y)});
    if (!what.isEmpty()) {
        QProcess::execute(QStringLiteral("xdotool"), {what, QStringLiteral("1")});
    }
}

// The window that has the keyboard.
QString FocusWindow() {
    QProcess x;
    x.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
    x.waitForFinished(30000);
    return QString::fromUtf8(x.readAllStandardOutput()).trimmed();
}

bool Close(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8 &&
           std::abs(qBlue(a) - qBlue(b)) <= 8;
}

// How often the picture shows in the area, each place counted once.
int Occurrences(const QImage& area, const QImage& picture) {
    const QImage hay = area.convertToFormat(QImage::Format_RGB32);
    const QImage needle = picture.convertToFormat(QImage::Format_RGB32);
    const int w = needle.width();
    const int h = needle.height();
    int found = 0;
    for (int y = 0; y + h <= hay.height(); ++y) {
        for (int x = 0; x + w <= hay.width(); ++x) {
            if (!Close(hay.pixel(x, y), needle.pixel(0, 0))) {
                continue;
            }
            bool same = true;
            for (int v = 0; v < h && same; v += 3) {
                for (int u = 0; u < w && same; u += 3) {
                    same = Close(hay.pixel(x + u, y + v), needle.pixel(u, v));
                }
            }
            if (same) {
                ++found;
                x += w - 1;
            }
        }
    }
    return found;
}

// A screen capture sent to 演示用户 from his chat window: the capture window takes a part of the
// friends pane; the line shows it, his answer repeats the line and shows it too once he has sent
// it back. After the window closes, the history shows both.
std::vector<TTour::TStep> CaptureSteps(const std::shared_ptr<TClientState>& state) {
    auto picture = std::make_shared<QImage>();
    // Two rows of the friends pane, faces and names, below where the capture's hint comes.
    const QRect part(4, kMessengerTop + 135, 120, 44);
    return {
        {"screen capture",
         [state, picture, part](TTour& t) {
             t.UseClient(state->client);
             const QRect g = t.Geometry(t.WaitForWindow(kChatWindow));
             const QRect w = t.Geometry(state->window);
             const QRect shot = part.translated(w.topLeft());
             const QPoint button = CaptureButton(g);
             t.Click(button.x(), button.y());
             // The capture window's hint slides in at the top left, over the snapshot.
             t.WaitFor([&] { return Near(t.Screen().pixel(60, 100), QColor(0xFF, 0xFF, 0xE1)); },
                       "the capture window's hint");
             *picture = t.Screen().copy(shot);
             Mouse(QStringLiteral("mousedown"), shot.x(), shot.y());
             Mouse(QString(), shot.x() + shot.width() / 2, shot.y() + shot.height() / 2);
             Mouse(QStringLiteral("mouseup"), shot.right() + 1, shot.bottom() + 1);
             // The frame around the selection.
             const QPoint edge(shot.center().x(), shot.y());
             const QRgb before = picture->pixel(edge - shot.topLeft());
             t.WaitFor([&] { return !Close(t.Screen().pixel(edge), before); }, "the frame");
         }},
        {"capture sent",
         [state, picture, part](TTour& t) {
             t.UseClient(state->client);
             const QRect w = t.Geometry(state->window);
             const QRect shot = part.translated(w.topLeft());
             // A double click in the frame copies it into the editor.
             t.DoubleClick(shot.center().x(), shot.center().y());
             const QString chat = t.WaitForWindow(kChatWindow);
             const QRect g = t.Geometry(chat);
             t.WaitFor([&] { return Occurrences(t.Screen().copy(g), *picture) == 1; },
                       "the capture in the editor");
             t.Key(chat, QStringLiteral("Return"));
             TFakeIMPeer& peer = t.Service().ChatPeer();
             t.WaitFor(
                 [&] {
                     for (const TFakeIMPeer::TFile& f : peer.Files()) {
                         if (f.complete && f.name.ends_with(".bmp")) {
                             return true;
                         }
                     }
                     return false;
                 },
                 "the capture at the chat partner");
             // The own line and his answer, each with the picture.
             t.WaitFor([&] { return Occurrences(t.Screen().copy(ChatLog(g)), *picture) == 2; },
                       "the capture in the line and in his answer");
         }},
        {"capture in the history",
         [state, picture](TTour& t) {
             t.UseClient(state->client);
             t.Key(t.WaitForWindow(kChatWindow), QStringLiteral("Escape"));
             t.WaitFor([&] { return !t.WindowExists(kChatWindow); }, "the chat window to close");
             const QRect g = t.Geometry(state->window);
             t.Click(g.x() + 45, g.y() + kPeerRowY, 3);
             t.KeyToFocus(QStringLiteral("Down"));
             t.KeyToFocus(QStringLiteral("Down")); // 聊天记录, the second item
             t.KeyToFocus(QStringLiteral("Return"));
             const QRect h = t.Geometry(t.WaitForWindow(kHistoryWindow));
             const QRect pane(h.x() + 150, h.y() + 62, 370, 340);
             t.WaitFor([&] { return Occurrences(t.Screen().copy(pane), *picture) == 2; },
                       "both pictures in the history");
         }},
        {"history closed",
         [state](TTour& t) {
             t.UseClient(state->client);
             t.Key(t.WaitForWindow(kHistoryWindow), QStringLiteral("Escape"));
             t.WaitFor([&] { return !t.WindowExists(kHistoryWindow); }, "the history to close");
         }},
    };
}

// Escape in the friend list leaves the pane; its menu then opens the information window, which
// fits the screen with its buttons and follows the branding.
std::vector<TTour::TStep> FriendPaneSteps(const std::shared_ptr<TClientState>& state) {
    return {
        {"escape in the friend list",
         [state](TTour& t) {
             t.UseClient(state->client);
             const QRect g = t.Geometry(state->window);
             t.Click(g.x() + 100, g.y() + kPeerRowY);
             t.Key(state->window, QStringLiteral("Escape"));
             // The menu of the same row: the pane took the click.
             t.Click(g.x() + 45, g.y() + kPeerRowY, 3);
             t.KeyToFocus(QStringLiteral("Down")); // 查看资料, the first item
             t.KeyToFocus(QStringLiteral("Return"));
             t.WaitForWindow(QStringLiteral("^查看资料$"));
             const QRect pane(g.x(), g.y() + kMessengerTop, 230, 320);
             EXPECT_GE(DistinctColours(t.Screen().copy(pane), 40), 40);
         }},
        {"information window",
         [state](TTour& t) {
             t.UseClient(state->client);
             const QRect info = t.Geometry(t.WaitForWindow(QStringLiteral("^查看资料$")));
             const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
             // The size of its layout, not three title pictures side by side at full width.
             EXPECT_TRUE(screen.contains(info));
             EXPECT_LT(info.width(), screen.width() / 2);
             // The first title bar starts in the branding's blue.
             const QRgb bar = t.Screen().pixel(info.x() + 16, info.y() + 19);
             EXPECT_GT(qBlue(bar), qRed(bar) + 60) << std::hex << bar;
         }},
        {"information closed",
         [state](TTour& t) {
             t.UseClient(state->client);
             const QRect info = t.Geometry(t.WaitForWindow(QStringLiteral("^查看资料$")));
             t.Click(info.right() - 32, info.bottom() - 24); // 关闭
             t.WaitFor([&] { return !t.WindowExists(QStringLiteral("^查看资料$")); },
                       "the information window to close");
         }},
    };
}

// Places in the settings window (460 x 460) from its top left.
const QPoint kSecurityTab(156, 21);
const QPoint kDisable1v1(28, 184);
const QPoint kChangePassword(40, 273);
const QPoint kOldPassword(268, 302);
const QPoint kNewPassword(268, 330);
const QPoint kNewPassword2(268, 358);
const QPoint kAccept(331, 436);
const QPoint kCancel(379, 436);
const QPoint kApply(427, 436);

// Whether 应用 looks like the enabled 确认 beside it: the buttons' face left of their captions.
bool ApplyLooksEnabled(TTour& t, const QRect& s) {
    const QImage screen = t.Screen();
    const QPoint face(-17, -6);
    return Near(screen.pixel(At(s, kApply + face)), QColor(screen.pixel(At(s, kAccept + face))));
}

// The change texts the messenger server got from the settings window.
std::vector<std::string> SettingTexts(TTour& t) {
    std::vector<std::string> texts;
    for (const auto& m : t.Service().Messenger().Received(203)) {
        if (m.data.size() >= 14) {
            texts.emplace_back(m.data.begin() + 14, m.data.end());
        }
    }
    return texts;
}

// 应用 of the settings window: off while nothing changed, on for a new password and for a
// privacy switch, each sent when it is clicked.
std::vector<TTour::TStep> SettingSteps(const std::shared_ptr<TClientState>& state) {
    const QString settings = QStringLiteral("^个人设置$");
    const auto applied = [settings](TTour& t, size_t count, const std::string& line) {
        const QRect s = t.Geometry(t.WaitForWindow(settings));
        t.Click(At(s, kApply).x(), At(s, kApply).y());
        t.WaitFor([&] { return SettingTexts(t).size() == count; }, "the change at the server");
        const auto texts = SettingTexts(t);
        ASSERT_EQ(texts.size(), count);
        EXPECT_EQ(texts.back(), line);
        // "服务器已经接受您的更新。"
        t.Key(t.WaitForWindow(QStringLiteral("^提示信息$")), QStringLiteral("Return"));
        t.WaitFor([&] { return !ApplyLooksEnabled(t, s); }, "应用 off again");
    };
    return {
        {"settings",
         [state, settings](TTour& t) {
             t.UseClient(state->client);
             const QRect g = t.Geometry(state->window);
             t.Click(g.x() + 33, g.y() + g.height() - 101); // 个人设置 below the friends
             const QRect s = t.Geometry(t.WaitForWindow(settings));
             t.Click(At(s, kSecurityTab).x(), At(s, kSecurityTab).y());
             t.WaitFor([&] { return !ApplyLooksEnabled(t, s); }, "应用 off: nothing to apply");
         }},
        {"new password typed",
         [state, settings](TTour& t) {
             t.UseClient(state->client);
             const QString window = t.WaitForWindow(settings);
             const QRect s = t.Geometry(window);
             t.Click(At(s, kChangePassword).x(), At(s, kChangePassword).y());
             for (const auto& [box, text] :
                  {std::pair{kOldPassword, QString::fromStdString(state->password)},
                   std::pair{kNewPassword, QStringLiteral("654321")},
                   std::pair{kNewPassword2, QStringLiteral("654321")}}) {
                 t.Click(At(s, box).x(), At(s, box).y());
                 t.Type(window, text);
             }
             t.WaitFor([&] { return ApplyLooksEnabled(t, s); }, "应用 on for the password");
         }},
        {"new password applied",
         [state, applied](TTour& t) {
             t.UseClient(state->client);
             applied(t, 1, "UserPass=" + MD5String("654321") + "\r\n");
             state->password = "654321";
         }},
        {"privacy applied",
         [state, settings, applied](TTour& t) {
             t.UseClient(state->client);
             const QRect s = t.Geometry(t.WaitForWindow(settings));
             t.Click(At(s, kDisable1v1).x(), At(s, kDisable1v1).y());
             t.WaitFor([&] { return ApplyLooksEnabled(t, s); }, "应用 on for the switch");
             applied(t, 2, "Disable1v1=-1\r\n");
         }},
        {"settings closed",
         [state, settings](TTour& t) {
             t.UseClient(state->client);
             const QRect s = t.Geometry(t.WaitForWindow(settings));
             t.Click(At(s, kCancel).x(), At(s, kCancel).y());
             t.WaitFor([&] { return !t.WindowExists(settings); }, "the settings to close");
         }},
    };
}

// A friend request to the second client's user from the first one's search window; the second
// client accepts it, and the answer comes in front of the search window, which is still open.
std::vector<TTour::TStep> FriendRequestSteps(const std::shared_ptr<TClientState>& asker,
                                             const std::shared_ptr<TClientState>& friendly) {
    return {
        {"search window",
         [asker, friendly](TTour& t) {
             t.UseClient(asker->client);
             t.Raise(asker->window);
             const QRect g = t.Geometry(asker->window);
             t.Click(g.x() + 81, g.y() + g.height() - 101); // 查找 below the friends
             const QString search = t.WaitForWindow(QStringLiteral("^查找添加好友$"));
             const QRect s = t.Geometry(search);
             t.Click(s.x() + 270, s.y() + 112); // the number box of 精确查找
             t.Type(search, QString::number(friendly->userId));
             t.Click(s.x() + 399, s.y() + 356); // 查找
             t.WaitFor([&] { return !t.Service().Messenger().Received(220).empty(); },
                       "the number search at the server");
         }},
        {"friend request",
         [asker, friendly](TTour& t) {
             t.UseClient(asker->client);
             const QRect s = t.Geometry(t.WaitForWindow(QStringLiteral("^查找添加好友$")));
             t.Click(s.x() + 243, s.y() + 356); // 加为好友 of the line found
             t.Key(t.WaitForWindow(QStringLiteral("^添加好友$")), QStringLiteral("Return"));
             t.WaitFor([&] { return !t.Service().Messenger().Received(302).empty(); },
                       "the request at the server");
             t.UseClient(friendly->client);
             t.WaitForWindow(QStringLiteral("^系统消息$"));
         }},
        {"request accepted",
         [asker, friendly](TTour& t) {
             t.UseClient(friendly->client);
             const QString validate = t.WaitForWindow(QStringLiteral("^系统消息$"));
             const QRect v = t.Geometry(validate);
             t.Click(v.x() + 136, v.bottom() - 23); // 接受请求
             t.WaitFor([&] { return !t.Service().Messenger().Received(303).empty(); },
                       "the answer at the server");
             // The answer at the asker: in front of his search window, and his to use.
             t.UseClient(asker->client);
             const QString answer = t.WaitForWindow(QStringLiteral("^系统消息$"));
             t.WaitFor([&] { return FocusWindow() == answer; }, "the answer active");
             const QRect a = t.Geometry(answer);
             const QRect search = t.Geometry(t.WaitForWindow(QStringLiteral("^查找添加好友$")));
             EXPECT_TRUE(search.intersects(a)); // so the one in front shows
         }},
        {"answer read",
         [asker](TTour& t) {
             t.UseClient(asker->client);
             const QString answer = t.WaitForWindow(QStringLiteral("^系统消息$"));
             const QRect a = t.Geometry(answer);
             t.Click(a.right() - 40, a.bottom() - 20); // 关闭
             t.WaitFor([&] { return !t.WindowExists(QStringLiteral("^系统消息$")); },
                       "the answer to close");
             const QRect s = t.Geometry(t.WaitForWindow(QStringLiteral("^查找添加好友$")));
             t.Click(s.x() + 448, s.y() + 356); // 关闭 of the search window
             t.WaitFor([&] { return !t.WindowExists(QStringLiteral("^查找添加好友$")); },
                       "the search window to close");
         }},
    };
}

} // namespace

TEST(Tour, Messenger) {
    TTour tour("messenger", 1);
    const QString title = QStringLiteral("Taviq");
    // A user nobody has as a friend yet.
    const TLocalService::TUser newcomer =
        tour.Service().AddUser("新朋友", MD5String("123456"), "123456");
    auto a = std::make_shared<TClientState>();
    auto b = std::make_shared<TClientState>();
    std::vector<TTour::TStep> steps = {StartStep(a), LoginStep(a, title)};
    Append(steps, FriendSteps(a));
    steps.push_back(ChatSteps(a).front());
    Append(steps, CaptureSteps(a));
    Append(steps, FriendPaneSteps(a));
    Append(steps, SettingSteps(a));
    Append(steps, {StartStep(b), LoginStep(b, title, newcomer)});
    Append(steps, FriendRequestSteps(a, b));
    steps.push_back({"raised", [a](TTour& t) {
                         t.UseClient(a->client);
                         t.Raise(a->window);
                     }});
    steps.push_back(ExitStep(a, QStringLiteral("退出"), ""));
    tour.Run(steps);
}
