#include "common/uByteStream.h"
#include "common/uMd5.h"
#include "uTourSteps.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// What the local service answers where a user meets it, in the Taviq branding (whose pages the
// service draws blue): a member and the owner of the middle room; the owner asks for the
// member's address and place and sends a loudspeaker line, which costs him its coins; he sets a
// room password, which the member is asked for when he enters again (a wrong one is refused,
// the right one lets him in); the member changes his password in the messenger's settings, and
// the next login refuses the old one and takes the new one.

namespace {

// Places in the room window (1024 x 734) and in its dialogs, from their top-left corners.
constexpr int kUserListTop = 204;
const QPoint kComposerSend(389, 146);
const QPoint kSettingsPassword(293, 114); // 房间密码 of the first page
// The horse-gift band (骏马榜) at the foot of the right column, right of its line.
const QPoint kHorseBand(992, 700);
// The user card's coins, at the top of the right column.
const QRect kCardCoins(898, 110, 250, 18);
// The bar of the friends pane (个人设置, 查找, 状态切换) above the hall window's two lower
// headers and its room box: 个人设置 is its first button.
constexpr int kSettingsButtonX = 32;
constexpr int kSettingsButtonFromBottom = 101;
// The settings window (460 x 460) on its page 网络安全: the box 修改密码, the old, new and repeated
// password boxes, and 确认.
const QPoint kChangePassBox(40, 272);
const QPoint kOldPassBox(269, 301);
const QPoint kNewPassBox(269, 329);
const QPoint kRepeatPassBox(269, 357);
const QPoint kAcceptButton(332, 436);

const char* const kRoomPassword = "888";
const char* const kNewPassword = "654321";

// The private pane of a room window: the middle column, below the public pane.
QRect PrivatePane(const QRect& g) {
    return {g.x() + 200, g.y() + g.height() * 53 / 100, g.width() - 470, g.height() / 4};
}

// The second row of the room's user list (the owner 10001 sorts first, then the member 10002).
QPoint MemberRow(const QRect& room) {
    return {room.x() + 850, room.y() + kUserListTop + 24 + 12};
}

// The hall's location requests: {30003, ticket, value A, address}.
std::vector<TFakeHallServer::TMessage> LocateRequests(TTour& t) {
    std::vector<TFakeHallServer::TMessage> found;
    for (const auto& m : t.Service().Hall().Received()) {
        if (m.data.size() == 16 && GetU32(m.data.data()) == 30003) {
            found.push_back(m);
        }
    }
    return found;
}

// The room password of the room's block (s[32] at 273).
std::string RoomPassword(TFakeRoomServer& room) {
    const std::vector<uint8_t> info = room.RoomInfoBytes();
    return info.size() == 376 ? std::string(info.begin() + 274, info.begin() + 274 + info[273])
                              : std::string();
}

bool InRoom(TTour& t, uint32_t userId) {
    const auto in = t.Service().RoomServer(1).LoggedInUsers();
    return std::find(in.begin(), in.end(), userId) != in.end();
}

// Whether the program runs with arguments of its own: the new copy that a refused login starts
// gets the old copy's id, while a fork of the old copy on its way to it still has none.
bool StartedWithArguments(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) && file.readAll().count('\0') > 1;
}

// The login dialog's boxes, typed into with real keys; then the login button.
void Login(TTour& t, const QString& dialog, uint32_t userId, const QString& password) {
    TypeLogin(t, dialog, userId, password);
    ClickLogin(t, dialog);
}

// The member, back in the hall, clicks the middle room's tile; the room asks for its password.
TTour::TStep PasswordAskedStep(const std::shared_ptr<TClientState>& member,
                               const std::string& name) {
    return {name, [member](TTour& t) {
                t.UseClient(member->client);
                t.Raise(member->window);
                const QPoint centre = HallCentre(t.Geometry(member->window));
                t.Click(centre.x(), centre.y());
                t.WaitForWindow(QStringLiteral("^该房间需要密码$"));
            }};
}

// The member types the room's password into the prompt: he is in, and his room window covers the
// hall.
TTour::TStep RoomPasswordTypedStep(const std::shared_ptr<TClientState>& member,
                                   const std::string& name) {
    return {name, [member](TTour& t) {
                t.UseClient(member->client);
                const QString prompt = t.WaitForWindow(QStringLiteral("^该房间需要密码$"));
                t.Type(prompt, QString::fromLatin1(kRoomPassword));
                t.Key(prompt, QStringLiteral("Return"));
                member->room = t.WaitForWindow(QStringLiteral("^音乐之声$"));
                t.WaitFor([&] { return InRoom(t, member->userId); }, "the member in the room");
                const QPoint centre = HallCentre(t.Geometry(member->window));
                const QColor tile = HallTileColour(t);
                t.WaitFor([&] { return !Near(t.Screen().pixel(centre), tile); },
                          "the member's room window on screen");
            }};
}

} // namespace

TEST(Tour, ServiceAnswersWhereAUserMeetsIt) {
    TTour tour("service", 1);
    auto member = std::make_shared<TClientState>();
    auto owner = std::make_shared<TClientState>();
    const QString title = QStringLiteral("Taviq");
    const TLocalService::TUser memberUser = tour.Service().Users().at(1);
    auto pane = std::make_shared<QImage>();
    auto oldCopy = std::make_shared<qint64>(0); // the member's copy whose login was refused
    std::vector<TTour::TStep> steps = InRoomSteps(member, title, memberUser);
    // The owner comes last: his room window is the one on top.
    Append(steps, InRoomSteps(owner, title));
    Append(steps,
           {
               {"horse band",
                [owner](TTour& t) {
                    t.UseClient(owner->client);
                    // The service's band follows the branding: blue here.
                    const QPoint band = At(t.Geometry(owner->room), kHorseBand);
                    QRgb seen = 0;
                    t.WaitFor(
                        [&] {
                            seen = t.Screen().pixel(band);
                            return qBlue(seen) > qRed(seen);
                        },
                        "the horse band drawn blue");
                    EXPECT_GT(qBlue(seen), qRed(seen)) << std::hex << seen;
                }},
               {"user IP asked",
                [owner, pane](TTour& t) {
                    t.UseClient(owner->client);
                    const QRect g = t.Geometry(owner->room);
                    *pane = t.Screen().copy(PrivatePane(g));
                    const QPoint row = MemberRow(g);
                    t.Click(row.x(), row.y(), 3);
                    t.Shot("user menu");
                    // 邀请主持节目, 查看个人资料, 设为聊天对象, 设为赠与对象, 查看用户IP.
                    for (int i = 0; i < 5; ++i) {
                        t.KeyToFocus(QStringLiteral("Down"));
                    }
                    t.KeyToFocus(QStringLiteral("Return"));
                    // The room names the member's address; the client asks the hall for the place.
                    t.WaitFor([&] { return !LocateRequests(t).empty(); },
                              "the location request at the hall");
                    const auto request = LocateRequests(t).front();
                    EXPECT_EQ(GetU32(request.data.data() + 8), 10002u); // value A: the member
                    EXPECT_EQ(GetU32(request.data.data() + 12), TFakeHallServer::Loopback());
                }},
               {"user IP shown",
                [owner, pane](TTour& t) {
                    t.UseClient(owner->client);
                    // "用户: 小红(10002)IP地址: 127.0.0.*  位置:本机": one more line of the pane.
                    const QRect area = PrivatePane(t.Geometry(owner->room));
                    const int before = InkLines(*pane);
                    t.WaitFor([&] { return InkLines(t.Screen().copy(area)) > before; },
                              "the address and place in the owner's private pane");
                }},
               {"loudspeaker composer",
                [owner, pane](TTour& t) {
                    t.UseClient(owner->client);
                    const QRect room = t.Geometry(owner->room);
                    *pane = t.Screen().copy(kCardCoins.translated(room.topLeft()));
                    TypeLoudspeakerLine(t, room, QStringLiteral("hello all"));
                }},
               {"loudspeaker paid",
                [owner, pane](TTour& t) {
                    t.UseClient(owner->client);
                    const QString composer = t.WaitForWindow(QStringLiteral("^小喇叭$"));
                    const QPoint send = At(t.Geometry(composer), kComposerSend);
                    t.Click(send.x(), send.y());
                    TFakeRoomServer& room = t.Service().RoomServer(1);
                    const int64_t left = TLocalService::kDemoCoins - TLocalService::kSpeakerCoins;
                    t.WaitFor([&] { return room.Money(owner->userId)->first == left; },
                              "the loudspeaker's coins off the owner's account");
                    // The user card shows the coins left (99000 instead of 100000).
                    const QRect card = kCardCoins.translated(t.Geometry(owner->room).topLeft());
                    t.WaitFor([&] { return t.Screen().copy(card) != *pane; },
                              "the owner's coins on his card");
                }},
               {"room password typed",
                [owner](TTour& t) {
                    t.UseClient(owner->client);
                    const QString dialog = OpenRoomSettings(t, t.Geometry(owner->room));
                    const QPoint box = At(t.Geometry(dialog), kSettingsPassword);
                    t.Click(box.x(), box.y());
                    t.Type(dialog, QString::fromLatin1(kRoomPassword));
                }},
               {"room password set",
                [owner](TTour& t) {
                    t.UseClient(owner->client);
                    const QString dialog = t.WaitForWindow(QStringLiteral("^房间设置$"));
                    t.Key(dialog, QStringLiteral("Return")); // "确定" is the default button
                    TFakeRoomServer& room = t.Service().RoomServer(1);
                    t.WaitFor([&] { return RoomPassword(room) == kRoomPassword; },
                              "the room password at the server");
                    t.WaitFor([&] { return !t.WindowExists(QStringLiteral("^房间设置$")); },
                              "the settings dialog to close");
                }},
               {"member's room raised",
                [member](TTour& t) {
                    t.UseClient(member->client);
                    t.Raise(member->room);
                }},
           });
    steps.push_back(BackToHallStep(member));
    steps.push_back(PasswordAskedStep(member, "room password asked"));
    Append(steps,
           {
               {"wrong room password",
                [member](TTour& t) {
                    t.UseClient(member->client);
                    const QString prompt = t.WaitForWindow(QStringLiteral("^该房间需要密码$"));
                    t.Type(prompt, QStringLiteral("111"));
                    t.Key(prompt, QStringLiteral("Return"));
                    // The room refuses the login: "房间密码错误".
                    t.WaitForWindow(QStringLiteral("^登陆失败$"));
                    EXPECT_FALSE(InRoom(t, member->userId));
                }},
               {"refusal closed",
                [member](TTour& t) {
                    t.UseClient(member->client);
                    t.Key(t.WaitForWindow(QStringLiteral("^登陆失败$")), QStringLiteral("Return"));
                    t.WaitFor([&] { return !t.WindowExists(QStringLiteral("^登陆失败$")); },
                              "the refusal to close");
                }},
           });
    steps.push_back(PasswordAskedStep(member, "room password asked again"));
    steps.push_back(RoomPasswordTypedStep(member, "right room password"));
    steps.push_back(BackToHallStep(member));
    Append(steps,
           {
               {"personal settings",
                [member](TTour& t) {
                    t.UseClient(member->client);
                    const QRect g = t.Geometry(member->window);
                    t.Click(g.x() + 100, g.y() + kFriendsHeaderY); // 我的好友
                    const QPoint button(g.x() + kSettingsButtonX,
                                        g.y() + g.height() - kSettingsButtonFromBottom);
                    t.Click(button.x(), button.y());
                    t.WaitForWindow(QStringLiteral("^个人设置$"));
                }},
               {"password change typed",
                [member](TTour& t) {
                    t.UseClient(member->client);
                    const QString settings = t.WaitForWindow(QStringLiteral("^个人设置$"));
                    t.Key(settings, QStringLiteral("ctrl+Tab")); // 联系方式
                    t.Key(settings, QStringLiteral("ctrl+Tab")); // 网络安全
                    const QRect w = t.Geometry(settings);
                    const QPoint tick = At(w, kChangePassBox);
                    t.Click(tick.x(), tick.y());
                    const std::pair<QPoint, QString> boxes[] = {
                        {kOldPassBox, QString::fromStdString(member->password)},
                        {kNewPassBox, QString::fromLatin1(kNewPassword)},
                        {kRepeatPassBox, QString::fromLatin1(kNewPassword)},
                    };
                    for (const auto& [offset, text] : boxes) {
                        const QPoint box = At(w, offset);
                        t.Click(box.x(), box.y());
                        t.Type(settings, text);
                    }
                }},
               {"password changed",
                [member](TTour& t) {
                    t.UseClient(member->client);
                    const QString settings = t.WaitForWindow(QStringLiteral("^个人设置$"));
                    const QPoint accept = At(t.Geometry(settings), kAcceptButton);
                    t.Click(accept.x(), accept.y());
                    // "服务器已经接受您的更新。"
                    t.WaitForWindow(QStringLiteral("^提示信息$"));
                    const auto account = t.Service().Messenger().Account(member->userId);
                    ASSERT_TRUE(account.has_value());
                    EXPECT_EQ(account->digest, MD5String(kNewPassword));
                    EXPECT_EQ(t.Service().Users().at(1).digest, MD5String(kNewPassword));
                }},
               {"old password typed",
                [member](TTour& t) {
                    t.UseClient(member->client);
                    t.Key(t.WaitForWindow(QStringLiteral("^提示信息$")), QStringLiteral("Return"));
                    t.WaitFor([&] { return !t.WindowExists(QStringLiteral("^个人设置$")); },
                              "the settings to close");
                    // 切换用户 in the exit dialog: the header's last button, the dialog's left
                    // half.
                    const QRect g = t.Geometry(member->window);
                    t.Click(g.x() + g.width() - 16 - 4 - 32, g.y() + 32);
                    const QRect d = t.Geometry(t.WaitForWindow(QStringLiteral("^退出$")));
                    t.Click(d.x() + d.width() / 4, d.y() + d.height() / 2);
                    member->dialog = WaitForLoginDialog(t);
                    Login(t, member->dialog, member->userId,
                          QString::fromStdString(member->password));
                    t.WaitForWindow(QStringLiteral("^提示$"));
                }},
               {"old password refused",
                [member, owner, oldCopy](TTour& t) {
                    // The owner's client runs from the same home.
                    t.UseClient(owner->client);
                    const qint64 other = t.ProcessId();
                    t.UseClient(member->client);
                    const qint64 first = t.ProcessId();
                    *oldCopy = first;
                    t.Key(t.WaitForWindow(QStringLiteral("^提示$")), QStringLiteral("Return"));
                    // The refused login starts a new copy of the program, which comes up at the
                    // login dialog.
                    qint64 second = 0;
                    t.WaitFor(
                        [&] {
                            for (const qint64 pid : t.ProgramsOfHome()) {
                                if (pid != first && pid != other && StartedWithArguments(pid)) {
                                    second = pid;
                                }
                            }
                            return second != 0;
                        },
                        "the new copy of the client");
                    member->client = t.AdoptClient(second);
                    member->dialog = WaitForLoginDialog(t);
                    const auto client = t.Service().Messenger().ClientOf(member->userId);
                    EXPECT_FALSE(client && client->port != 0);
                }},
               {"new password logs in",
                [member, oldCopy](TTour& t) {
                    t.UseClient(member->client);
                    Login(t, member->dialog, member->userId, QString::fromLatin1(kNewPassword));
                    member->window = t.WaitForWindow(QStringLiteral("^Taviq\\(大厅\\)$"));
                    const auto client = t.Service().Messenger().ClientOf(member->userId);
                    EXPECT_TRUE(client && client->port != 0);
                    member->password = kNewPassword;
                    // The copy that was refused has gone: one client of this user runs.
                    t.WaitFor(
                        [&] {
                            const auto running = t.ProgramsOfHome();
                            return std::find(running.begin(), running.end(), *oldCopy) ==
                                   running.end();
                        },
                        "the refused copy to end");
                }},
           });
    steps.push_back(HallStep(member));
    // The room takes the new password too (and still asks for its own).
    steps.push_back(PasswordAskedStep(member, "room password asked after the change"));
    steps.push_back(RoomPasswordTypedStep(member, "room entered with the new password"));
    tour.Run(steps);
}
