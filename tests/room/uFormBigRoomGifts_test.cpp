/*
 * Writes gift and seal catalogues with their images into a temporary home, then builds a room
 * window on fake parts that records dialogs and sounds. The tests check how gifts, seals, the gift
 * box and exchanges move between controls, sent commands, and the answers shown in labels, panes
 * and gift windows. MakeWindow also sets the branding and the global PublicForm, which TearDown
 * clears once the window is gone. Tests that rewrite a catalogue call TearDown and MakeWindow
 * again so a fresh window loads the new file. Enter must run before anything that talks to the
 * server: it logs in as kOwnId, adds kOther to the room and drops what login sent.
 */
#include "common/uByteStream.h"
#include "common/uPackBuffer.h"
#include "platform/uMessageBox.h"
#include "room/uBatchGift.h"
#include "room/uCancelSealTip.h"
#include "room/uFormBigRoom.h"
#include "room/uGiftVi.h"
#include "room/uGiftViewer.h"
#include "room/uLeftGift.h"
#include "room/uRewordGift.h"
#include "room/uRoomGiftWindows.h"
#include "room/uRoomGifts.h"
#include "room/uRoomMessages.h"
#include "room/uRoomUserMenu.h"
#include "room/uSealForm.h"
#include "room/uVChatClientFakes.h"
#include "support/qt/uRecordedBoxes.h"
#include "support/qt/uRoomWindowFakes.h"
#include "support/qt/uTextRecorder.h"
#include "support/uFakeRoomServer.h"
#include "support/uTempHome.h"
#include "ui_uBatchGift.h"
#include "ui_uFormBigRoom.h"
#include "ui_uGiftVi.h"
#include "ui_uGiftViewer.h"
#include "ui_uLeftGift.h"
#include "zephane/uBranding.h"
#include "zephane/uPublicForm.h"
#include "zephane/uWindowMessages.h"

#include <QApplication>
#include <QListWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// The room window's wiring of gifts, seals and exchanges: each control reaches its feature, and
// the feature's answers reach the window's labels, panes and windows.

namespace {

using S = TFakeRoomServer;

constexpr uint32_t kServerIp = 0x0500000A;
constexpr uint16_t kServerPort = 6000;
constexpr uint32_t kOwnId = 5000;
// The other user in the room and the target of every gift and seal in these tests.
constexpr uint32_t kOther = 6000;

// Makes an account with 10000 coins; group defaults to 7, and the guest test passes 0.
S::TAccount User(uint32_t id, const std::string& nick, uint8_t group = 7) {
    S::TAccount a;
    a.userId = id;
    a.nick = nick;
    a.group = group;
    a.coins = 10000;
    return a;
}

class RoomWindowGiftsTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteCatalogues();
        MakeWindow();
    }

    // Writes three gifts in groups 1, 2 and 5 and one seal in group 1; each image file holds only
    // the BMP magic.
    void WriteCatalogues() {
        home.Write("Setting/GiftList.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><GiftList>"
                   "<Gift GiftID=\"101\" GiftPrice=\"100\" GiftName=\"玫瑰\" GroupID=\"1\" "
                   "Notick=\"false\" ExchangePercent=\"80\"/>"
                   "<Gift GiftID=\"201\" GiftPrice=\"20\" GiftName=\"啤酒\" GroupID=\"2\" "
                   "Notick=\"false\" ExchangePercent=\"80\"/>"
                   "<Gift GiftID=\"501\" GiftPrice=\"5200\" GiftName=\"跑车\" GroupID=\"5\" "
                   "Notick=\"false\" ExchangePercent=\"80\"/></GiftList>");
        home.Write("Setting/SealList.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SealList>"
                   "<Seal SealID=\"101\" SealPrice=\"500\" SealName=\"帅哥\" GroupID=\"1\" "
                   "ShowTime=\"30\"/></SealList>");
        home.Write("GiftImage/101.bmp", "BM");
        home.Write("seal/101.bmp", "BM");
    }

    void MakeWindow() {
        // Branding and the global PublicForm are set before the window is built, and TearDown
        // undoes them after it is destroyed.
        BrandIndex = 1;
        LoadBrandingConfig(1);
        publicForm = std::make_unique<TPublicForm>();
        PublicForm = publicForm.get();
        parts.random = &random;
        TFormBigRoomEnv env = parts.Env();
        env.showSysMessage = [](const QString&) {};
        env.popupMenu = [](QMenu*, const QPoint&) {};
        env.wallTime = [] { return QTime(12, 0, 0); };
        // Modal dialogs are never run. Each title is recorded, and onDialog, when set, acts on the
        // dialog and supplies the result; otherwise the result is Rejected.
        env.runDialog = [this](QDialog& dialog) {
            dialogs.push_back(dialog.windowTitle().toStdString());
            return onDialog ? onDialog(dialog) : QDialog::Rejected;
        };
        // Only file names are kept, so expectations do not depend on the temporary home's path.
        env.playSound = [this](const std::filesystem::path& file) {
            sounds.push_back(file.filename().string());
        };
        window = std::make_unique<TFormBigRoom>(std::move(env));
    }

    // The window goes first, then the global pointer, then the form it pointed to, so PublicForm
    // is null before its form is freed.
    void TearDown() override {
        window.reset();
        PublicForm = nullptr;
        publicForm.reset();
    }

    // Same drain as in the dialogs fixture: inject, run the client's queued calls, then pump
    // posted events for four rounds.
    void Deliver(const std::vector<uint8_t>& message) {
        parts.udp.Inject(kServerIp, kServerPort, message);
        if (TVChatClient* c = window->Connection()) {
            while (c->Queue().DoCall()) {
            }
        }
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents();
        }
    }

    void Enter() {
        TRoomParam p;
        p.UserID = kOwnId;
        p.PasswordMD5 = "0123456789ABCDEF0123456789ABCDEF";
        p.RoomID = 1000;
        p.ServerIP = kServerIp;
        p.ServerPort = kServerPort;
        p.HallWnd = &hall;
        window->SetRoomParam(p);
        window->EnterRoom(false);
        const S::TAccount own = User(kOwnId, "我");
        Deliver(S::LoginAnswer(kOwnId, 0x4B000001, 0, 0x71C40001, S::TRoom(), own, S::Slots(),
                               S::Live()));
        parts.timers.Advance(100);
        Deliver(S::UsersIn({own, User(kOther, "她")}));
        // Later tests send through this connection, so the login must have completed here.
        ASSERT_TRUE(window->Connection() != nullptr && window->Connection()->LoggedIn());
        parts.udp.TakeSent();
    }

    // Runs pending UI work first so queued sends go out, then takes every sent datagram and keeps
    // only those with the given id; the others are discarded.
    std::vector<TSentMessage> Sent(uint32_t id) {
        parts.ui.RunPending();
        std::vector<TSentMessage> out;
        for (const auto& d : parts.udp.TakeSent()) {
            TSentMessage m = Unframe(d.ip, d.port, d.data);
            if (m.Id() == id) {
                out.push_back(std::move(m));
            }
        }
        return out;
    }

    Ui::FormBigRoom& ui() { return window->UiForm(); }
    TRecordingPane& PaneOf(TRoomPaneId id) {
        return static_cast<TRecordingPane&>(window->Pane(id));
    }
    // A right click on the user's row, and the user menu's entries as it shows them.
    void OpenUserMenu(uint32_t user) {
        // UpdateMenuRights refreshes which entries show for the pressed user; for example, the
        // cancel-seal entry appears once that user has a seal.
        window->UserListPressed(*ui().lvUsers, user, Qt::RightButton, QPoint());
        window->UserMenu().UpdateMenuRights();
    }
    // Adds kOther to the receiver box and selects index 0 as the chosen receiver.
    void ChooseTarget() {
        window->UiForm().cbGiveTarget->addItem(QStringLiteral("她"), kOther);
        window->UiForm().cbGiveTarget->setCurrentIndex(0);
    }

    TTempHome home;
    TFakeRoomWindowParts parts;
    TFixedRandom random{0x11223344};
    TMessageSink hall;
    std::unique_ptr<TPublicForm> publicForm;
    std::unique_ptr<TFormBigRoom> window;
    std::vector<std::string> boxes;
    TRecordedBoxes recordedBoxes{boxes};
    std::vector<std::string> dialogs;
    std::vector<std::string> sounds;
    // Handler for the next modal dialog; when empty, every dialog is rejected without being
    // driven.
    std::function<int(QDialog&)> onDialog;
};

TEST_F(RoomWindowGiftsTest, GiftPagesHaveTheirCaptionsAndIcons) {
    const char* captions[] = {"爱情", "友情", "趣味", "货币", "豪华", "幸运"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(ui().pgcGift->tabText(i), QString::fromUtf8(captions[i]));
    }
    // The first page lists the group 1 gift and the second lists the group 2 gift; the tooltip
    // joins the gift's name and price.
    ASSERT_EQ(ui().lvGiftOne->count(), 1);
    EXPECT_EQ(ui().lvGiftOne->item(0)->text(), QStringLiteral("玫瑰"));
    EXPECT_EQ(ui().lvGiftOne->item(0)->toolTip(), QStringLiteral("礼物:【玫瑰】 价格：100"));
    EXPECT_EQ(ui().lvGiftTwo->count(), 1);
    EXPECT_EQ(ui().cbNoGiftMsg->text(), QStringLiteral("屏蔽礼物消息"));
    EXPECT_EQ(ui().mniNoSound->text(), QStringLiteral("屏蔽道具声音"));
    EXPECT_EQ(ui().btnBatchSendGift->text(), QStringLiteral("批量"));
}

TEST_F(RoomWindowGiftsTest, GiftPagesPlaceTheirIconsAndShowWholeCaptions) {
    // Eight gifts in group 1, so the first page wraps onto a second row.
    std::string list = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><GiftList>";
    int id = 100;
    for (const char* name :
         {"玫瑰", "巧克力", "钻戒", "香吻", "心心相印", "红豆", "蜡烛", "情书"}) {
        list += "<Gift GiftID=\"" + std::to_string(++id) + "\" GiftPrice=\"1\" GiftName=\"" + name +
                "\" GroupID=\"1\" Notick=\"false\" ExchangePercent=\"80\"/>";
    }
    home.Write("Setting/GiftList.xml", list + "</GiftList>");
    // Rebuilds the window so it loads the eight-gift catalogue.
    TearDown();
    MakeWindow();
    // Showing the window gives the viewport its real width, which sets the column count.
    window->show();
    QApplication::processEvents();

    // Each icon where its page computes it for the page's width as shown.
    QListWidget* page = ui().lvGiftOne;
    // Expected positions come from the same layout functions, for the number of columns that width
    // allows.
    const std::vector<TGiftIcon> icons =
        GiftIcons(window->Gifts(), 1, GiftPageColumns(page->viewport()->width()));
    ASSERT_EQ(page->count(), 8);
    ASSERT_EQ(icons.size(), 8u);
    EXPECT_GT(icons.back().y, icons.front().y); // two rows
    for (int i = 0; i < page->count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(page->visualItemRect(page->item(i)).topLeft(),
                  QPoint(icons[static_cast<size_t>(i)].x, icons[static_cast<size_t>(i)].y));
    }
    // Three characters fit a cell of 40: no caption is cut short.
    const QString shown = TTextRecorder::Of(*page->viewport()).join(QString());
    EXPECT_FALSE(shown.contains(QStringLiteral("…"))) << shown.toStdString();
    // 心心相 is the first three characters of 心心相印: the caption is cut to fit the cell, with no
    // ellipsis.
    for (const char* caption : {"玫瑰", "巧克力", "心心相", "情书"}) {
        EXPECT_TRUE(shown.contains(QString::fromUtf8(caption))) << caption;
    }
}

TEST_F(RoomWindowGiftsTest, AClickOnAGiftGivesItWithThePageAsKind) {
    Enter();
    ChooseTarget();
    ui().pgcGift->setCurrentIndex(1);
    ui().cbGiveNum->setCurrentIndex(1); // 11
    // The click signal is emitted directly on page index 1, and the sent kind is 2.
    emit ui().lvGiftTwo->itemClicked(ui().lvGiftTwo->item(0));
    const auto sent = Sent(ROOM_CMD_GIVE_GIFT);
    ASSERT_EQ(sent.size(), 1u);
    const std::optional<TRoomGiveGift> gift = ParseRoomGiveGift(sent[0].payload);
    ASSERT_TRUE(gift.has_value());
    EXPECT_EQ(gift->receiver, kOther);
    EXPECT_EQ(gift->giftId, 201u);
    EXPECT_EQ(gift->count, 11u);
    EXPECT_EQ(gift->kind, 2);

    // The answer: the coins, the line and the count box back at "1".
    Deliver(S::GiveGiftAnswer(kOwnId, kOther, 201, 11, 9780, 0));
    EXPECT_EQ(ui().lblMoney->text(), QStringLiteral("9780"));
    EXPECT_EQ(window->Connection()->GetOwnUser()->entry.coins, 9780);
    EXPECT_EQ(ui().cbGiveNum->currentIndex(), 0);
    EXPECT_NE(PaneOf(TRoomPaneId::Private).Text().find("【啤酒】数量11"), std::string::npos);
    // The answered gift is kept as one record.
    ASSERT_EQ(window->RoomGifts().Records().size(), 1u);
}

TEST_F(RoomWindowGiftsTest, BigGiftBannerStatisticsAndTheSound) {
    Enter();
    home.Write("sound/plane.wav", "RIFF");
    Deliver(S::BigGiftNotice(kOther, kOwnId, 511, 1));
    EXPECT_NE(PaneOf(TRoomPaneId::Public).Text().find("送给"), std::string::npos);
    // 511 is not in this catalogue: the line names no gift, the sound is for its id.
    EXPECT_EQ(sounds, std::vector<std::string>{"plane.wav"});
    // A banner made of CRLF-separated key=value lines under a [1] section.
    Deliver(S::GiftBanner("[1]\r\ngid=101\r\nlx=0\r\nnk=她\r\nn=6000\r\ntnk=我\r\nt=5000\r\n"
                          "count=3\r\ngn=玫瑰\r\nlword=\r\ntime=12:00\r\n"));
    EXPECT_EQ(window->BannerText(), ""); // taken by the drawing
    const std::string top = PaneOf(TRoomPaneId::Top).Text();
    // rfind at position 0 checks that the top pane starts with the marquee tag.
    EXPECT_EQ(top.rfind("<marquee scrollamount=\"2\">", 0), 0u) << top;
    EXPECT_NE(top.find("送给了"), std::string::npos);

    // A stat of 3 roses received and a sent gift of 2 roses. Roses cost 100 and exchange at 80, so
    // the viewer totals 2 × 100 = 200 coins sent and 3 × 100 × 80% = 240 points received.
    Deliver(S::GiftStat(kOther, 101, 3));
    Deliver(S::GiveGiftAnswer(kOwnId, kOther, 101, 2, 9000, 0));
    ui().Ac_GiftView->trigger();
    TfrmGiftViewer* viewer = window->GiftWindows().Viewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->UiForm().LV_Recv->topLevelItemCount(), 1);
    EXPECT_EQ(viewer->UiForm().LV_Send->topLevelItemCount(), 1);
    EXPECT_EQ(viewer->UiForm().La_SendTotal->text(), QStringLiteral("总赠送金币：200"));
    EXPECT_EQ(viewer->UiForm().La_RecvTotalj->text(), QStringLiteral("总接收积分：240"));
    viewer->close();
}

TEST_F(RoomWindowGiftsTest, ANameShowsItsSealOnlyWhenTheCatalogueHasIt) {
    Enter();
    // Each call adds one chat line and one gift line from kOther, then returns the whole public
    // text.
    const auto lines = [this] {
        Deliver(S::Chat(0, kOther, 0, 1, "黑体|hi"));
        Deliver(S::BigGiftNotice(kOther, kOwnId, 101, 1));
        return PaneOf(TRoomPaneId::Public).Text();
    };
    Deliver(S::SealChange(kOther, 777)); // not in the catalogue
    const std::string unknown = lines();
    EXPECT_NE(unknown.find("送给"), std::string::npos);
    EXPECT_EQ(unknown.find("777_2.png"), std::string::npos) << unknown;
    Deliver(S::SealChange(kOther, 101));
    // Only the text added after the second seal change is searched.
    const std::string known = lines().substr(unknown.size());
    // Her name on the chat line and on the gift line.
    size_t seals = 0;
    // Counts every occurrence of the seal image name.
    for (size_t at = known.find("101_2.png"); at != std::string::npos;
         at = known.find("101_2.png", at + 1)) {
        ++seals;
    }
    EXPECT_EQ(seals, 2u) << known;
}

TEST_F(RoomWindowGiftsTest, APlaneSoundsUnlessItemSoundsAreOff) {
    // A one-gift catalogue containing 511, so the plane notice names a known gift.
    home.Write("Setting/GiftList.xml",
               "<?xml version=\"1.0\"?><L><G GiftID=\"511\" GiftPrice=\"1\" GiftName=\"飞机\" "
               "GroupID=\"5\" Notick=\"0\" ExchangePercent=\"1\"/></L>");
    home.Write("sound/plane.wav", "RIFF");
    TearDown();
    MakeWindow();
    Enter();
    Deliver(S::BigGiftNotice(kOther, kOwnId, 511, 1));
    // With item sounds off, the second notice plays nothing, so only one sound is recorded.
    ui().mniNoSound->setChecked(true);
    Deliver(S::BigGiftNotice(kOther, kOwnId, 511, 1));
    EXPECT_EQ(sounds, std::vector<std::string>{"plane.wav"});
}

TEST_F(RoomWindowGiftsTest, ABatchIsQueuedAndLeavesAtOnce) {
    Enter();
    // Drives the batch dialog as a user would: show it, tick the first listed user and press send;
    // the dialog's own result is returned.
    onDialog = [](QDialog& dialog) {
        auto& batch = static_cast<TfmBatchGift&>(dialog);
        batch.FormShow();
        batch.UiForm().lvUsers->topLevelItem(0)->setCheckState(0, Qt::Checked);
        batch.btnSendGiftClick();
        return batch.result();
    };
    ui().btnBatchSendGift->click();
    EXPECT_EQ(dialogs, std::vector<std::string>{"批量送礼"});
    // The sender thread hands the first gift over at once.
    std::vector<TSentMessage> sent;
    // Polls for up to 200 × 5 ms, one second, until the first gift appears.
    for (int i = 0; i < 200 && sent.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sent = Sent(ROOM_CMD_GIVE_GIFT);
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ParseRoomGiveGift(sent[0].payload)->kind, 1); // the group of 玫瑰
    // Leaving the room empties the batch queue of gifts not yet sent.
    window->LeaveRoom();
    EXPECT_EQ(window->RoomGifts().PendingBatch(), 0u);
}

TEST_F(RoomWindowGiftsTest, SealsFromTheUserMenu) {
    Enter();
    OpenUserMenu(kOther);
    ui().actGiveSeal->trigger();
    TfmSeal* seal = window->GiftWindows().Seal();
    ASSERT_NE(seal, nullptr);
    EXPECT_EQ(seal->Target(), kOther);
    // Selects the first item on page 1 and double-clicks it, which sends the seal to the target.
    seal->Page(1)->setCurrentItem(seal->Page(1)->item(0));
    seal->SealDblClick(1);
    ASSERT_EQ(Sent(ROOM_CMD_GIVE_SEAL).size(), 1u);
    seal->close();
    // The seal change gives kOther seal 101, and the notice then shows in the public pane.
    Deliver(S::SealChange(kOther, 101));
    Deliver(S::SealNotice(kOwnId, kOther, 101));
    EXPECT_NE(PaneOf(TRoomPaneId::Public).Text().find("鉴定"), std::string::npos);

    onDialog = [](QDialog& dialog) {
        // The cancel prompt is shown and accepted.
        static_cast<TfmCancelSealTip&>(dialog).FormShow();
        return static_cast<int>(QDialog::Accepted);
    };
    OpenUserMenu(kOther); // now with his seal: "清除印章" shows
    ui().actCancelSeal->trigger();
    EXPECT_EQ(dialogs, std::vector<std::string>{"清除印章提示"});
    const auto cancel = Sent(ROOM_CMD_CANCEL_SEAL);
    ASSERT_EQ(cancel.size(), 1u);
    EXPECT_EQ(ParseRoomCancelSeal(cancel[0].payload)->sealId, 101u);
}

TEST_F(RoomWindowGiftsTest, TheGiftBoxExchangesAndShowsItsStatus) {
    Enter();
    onDialog = [](QDialog& dialog) {
        // Presses exchange while the gift box runs as a modal dialog.
        static_cast<TfrmGiftVi&>(dialog).btnExchangeClick();
        return static_cast<int>(QDialog::Accepted);
    };
    ui().acShowMyGift->trigger();
    TfrmGiftVi* box = window->GiftWindows().GiftBox();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->OnExchange); // cleared after the dialog
    // One entry, gift 101 with count 3, shown under its catalogue name.
    Deliver(S::GiftBox({{101, 3}}));
    ASSERT_EQ(box->UiForm().lvGiftList->topLevelItemCount(), 1);
    EXPECT_EQ(box->UiForm().lvGiftList->topLevelItem(0)->text(0), QStringLiteral("玫瑰"));
    // A successful exchange answer; its 10120 becomes the money label.
    Deliver(S::ExchangeGiftsAnswer(120, 10120, true));
    EXPECT_EQ(box->UiForm().lblHint->text(), QStringLiteral("兑换成功"));
    EXPECT_EQ(ui().lblMoney->text(), QStringLiteral("10120"));
}

TEST_F(RoomWindowGiftsTest, RequestsOfTheGiftBoxAndTheExchange) {
    Enter();
    onDialog = [](QDialog& dialog) {
        static_cast<TfrmGiftVi&>(dialog).btnExchangeClick();
        return static_cast<int>(QDialog::Accepted);
    };
    ui().acShowMyGift->trigger();
    // Opening the box sends its contents request first, and the exchange press inside the dialog
    // sends its request after it.
    parts.ui.RunPending();
    std::vector<uint32_t> ids;
    for (const auto& d : parts.udp.TakeSent()) {
        ids.push_back(Unframe(d.ip, d.port, d.data).Id());
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{ROOM_CMD_GET_GIFT_BOX, ROOM_CMD_EXCHANGE_GIFTS}));
}

TEST_F(RoomWindowGiftsTest, AccountAndNoGiftMessages) {
    Enter();
    Deliver(S::Account(kOwnId, 777, 88));
    EXPECT_EQ(ui().lblMoney->text(), QStringLiteral("777"));
    EXPECT_EQ(ui().lblUserTick->text(), QStringLiteral("88"));
    // The host's log gets both values, and the hall gets WM_HALL_SET_POINTS carrying 88 exactly
    // once.
    EXPECT_EQ(parts.host.log.back(), "Money 777 88");
    EXPECT_EQ(hall.Count(WM_HALL_SET_POINTS, 88, 0), 1u);

    // Toggling the menu item sends the flag with on set to 1.
    ui().cbNoGiftMsg->trigger();
    const auto flags = Sent(ROOM_CMD_NO_GIFT_MSG);
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_EQ(ParseRoomNoGiftMsg(flags[0].payload)->on, 1);
}

TEST_F(RoomWindowGiftsTest, GreetingAndQuickGifts) {
    Enter();
    OpenUserMenu(kOther);
    ui().actRewordGift->trigger();
    TfmRewordGift* greeting = window->GiftWindows().Greeting();
    ASSERT_NE(greeting, nullptr);
    // The greeting window preselects gift 501, the catalogue's group 5 gift.
    EXPECT_EQ(greeting->ChosenGift(), 501);
    greeting->btnSendClick();
    auto sent = Sent(ROOM_CMD_GIVE_GIFT);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ParseRoomGiveGift(sent[0].payload)->kind, kGiftKindGreeting);

    // The quick gift window opens for kOther, and sending from it gives gift 101.
    window->GiftWindows().ShowQuickGift(kOther, QPoint(10, 10));
    TfmLeftGift* quick = window->GiftWindows().QuickGift();
    ASSERT_NE(quick, nullptr);
    quick->btnSendClick();
    sent = Sent(ROOM_CMD_GIVE_GIFT);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ParseRoomGiveGift(sent[0].payload)->giftId, 101u);
    // Sending also hides the quick gift window.
    EXPECT_FALSE(quick->isVisible());
}

TEST_F(RoomWindowGiftsTest, NoGreetingGiftForAGuest) {
    Enter();
    Deliver(S::UsersIn({User(7000, "游客", 0)}));
    OpenUserMenu(7000);
    ui().actRewordGift->trigger();
    // No greeting window opens for a group 0 user, and a system line in the private pane says why.
    EXPECT_EQ(window->GiftWindows().Greeting(), nullptr);
    EXPECT_NE(PaneOf(TRoomPaneId::Private).Text().find("【系统提示】：不能给游客赠送礼物"),
              std::string::npos);
}

} // namespace
