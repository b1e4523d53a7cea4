#include "common/uByteStream.h"
#include "uTourSteps.h"

#include <QColor>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

// Gifts and seals between two clients in one room of the local service: one gives a gift from
// the gift bar, the other sees its notice line and the room's banner, and the giver's coins fall;
// a seal goes on the other from the user menu; the batch window opens from "批量".

namespace {

// Places in the room window (its client area is 1024 × 734, laid out by its form), from its
// top left corner: the right column's gift bar, the middle column's panes.
constexpr QPoint kFirstGift(790, 515);   // the first icon of the first gift page
constexpr QPoint kBatchButton(790, 659); // "批量"
// The seal window's first seal, from its top left corner. "盖章" is the sixth entry the keys
// reach in the user menu the owner of the room opens on a member: 邀请主持节目, 查看个人资料,
// 设为聊天对象, 设为赠与对象, 查看用户IP, 盖章 (复制 is disabled without a pane to copy from).
constexpr QPoint kFirstSeal(45, 65);
constexpr int kSealEntry = 6;
const QRect kBannerPane(839, 4, 100, 80); // the top pane, right of the title
const QRect kPublicPane(200, 160, 570, 210);
const QRect kPrivatePane(200, 390, 570, 210);


// Both clients' room windows open at the same place: the one acted on comes to the front.
void Raise(const QString& window) {
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowraise"), window});
}

// The text lines of a pane of a room window.
int PaneLines(TTour& t, const QString& room, const QRect& pane) {
    const QRect g = t.Geometry(room);
    return InkLines(t.Screen().copy(pane.translated(g.topLeft())));
}

} // namespace

TEST(Tour, GiftsAndSeals) {
    TTour tour("gifts", 1);
    auto giver = std::make_shared<TClientState>();
    auto taker = std::make_shared<TClientState>();
    const QString title = QStringLiteral("Taviq");
    TLocalService& service = tour.Service();
    const TLocalService::TUser second = service.Users().at(1);
    auto publicLines = std::make_shared<int>(0);
    auto seal = std::make_shared<QString>();
    auto privateLines = std::make_shared<int>(0);
    std::vector<TTour::TStep> steps = InRoomSteps(giver, title);
    Append(steps, InRoomSteps(taker, title, second));
    Append(
        steps,
        {
            {"gift target",
             [giver, taker, publicLines](TTour& t) {
                 *publicLines = PaneLines(t, taker->room, kPublicPane);
                 t.UseClient(giver->client);
                 Raise(giver->room);
                 // The giver is first (the lowest number), the taker second.
                 const QPoint taker = SecondUserRow(t, t.Geometry(giver->room));
                 t.Click(taker.x(), taker.y());
             }},
            {"gift given",
             [giver, &service](TTour& t) {
                 t.UseClient(giver->client);
                 TFakeRoomServer& room = service.RoomServer(1);
                 const auto before = room.Money(giver->userId);
                 ASSERT_TRUE(before.has_value());
                 const QRect g = t.Geometry(giver->room);
                 t.Click(g.x() + kFirstGift.x(), g.y() + kFirstGift.y());
                 t.WaitFor([&] { return !room.Received(10002).empty(); }, "the gift at the server");
                 // The giver's coins fall by the rose's price.
                 t.WaitFor([&] { return room.Money(giver->userId)->first == before->first - 100; },
                           "the giver's coins to fall");
             }},
            {"gift seen",
             [taker, publicLines, privateLines](TTour& t) {
                 t.UseClient(taker->client);
                 Raise(taker->room);
                 // The other sees the notice line and the banner.
                 t.WaitFor([&] { return PaneLines(t, taker->room, kPublicPane) > *publicLines; },
                           "the notice line at the other client");
                 t.WaitFor(
                     [&] {
                         const QRect b = kBannerPane.translated(t.Geometry(taker->room).topLeft());
                         return DistinctColours(t.Screen().copy(b), 20) >= 20;
                     },
                     "the banner at the other client");
                 *privateLines = PaneLines(t, taker->room, kPrivatePane);
             }},
            {"seal menu",
             [giver](TTour& t) {
                 t.UseClient(giver->client);
                 Raise(giver->room);
                 const QPoint taker = SecondUserRow(t, t.Geometry(giver->room));
                 t.Click(taker.x(), taker.y(), 3);
             }},
            {"seal window",
             [giver, seal](TTour& t) {
                 t.UseClient(giver->client);
                 // "盖章" in the user menu.
                 for (int i = 0; i < kSealEntry; ++i) {
                     t.KeyToFocus(QStringLiteral("Down"));
                 }
                 t.KeyToFocus(QStringLiteral("Return"));
                 *seal = t.WaitForWindow(QStringLiteral("^盖章$"));
             }},
            {"seal given",
             [giver, taker, seal, &service](TTour& t) {
                 t.UseClient(giver->client);
                 TFakeRoomServer& room = service.RoomServer(1);
                 const QRect s = t.Geometry(*seal);
                 t.DoubleClick(s.x() + kFirstSeal.x(), s.y() + kFirstSeal.y());
                 t.WaitFor([&] { return !room.Received(10014).empty(); }, "the seal at the server");
                 const std::vector<uint8_t> request = room.Received(10014).front().data;
                 EXPECT_EQ(GetU32(&request[16]), taker->userId);
                 t.WaitFor([&] { return room.Money(giver->userId)->first == 99900 - 500; },
                           "the seal paid for");
                 t.CloseWindow(*seal);
                 t.WaitFor([&] { return !t.WindowExists(QStringLiteral("^盖章$")); },
                           "the seal window to close");
             }},
            {"seal seen",
             [taker, privateLines](TTour& t) {
                 t.UseClient(taker->client);
                 Raise(taker->room);
                 // "您被…鉴定为…" in the private pane of the user sealed.
                 t.WaitFor([&] { return PaneLines(t, taker->room, kPrivatePane) > *privateLines; },
                           "the seal's line at the other client");
             }},
            {"batch window",
             [giver](TTour& t) {
                 t.UseClient(giver->client);
                 Raise(giver->room);
                 const QRect g = t.Geometry(giver->room);
                 t.Click(g.x() + kBatchButton.x(), g.y() + kBatchButton.y());
                 t.WaitForWindow(QStringLiteral("^批量送礼$"));
             }},
        });
    tour.Run(steps);
}
