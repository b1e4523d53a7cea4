/*
 * Drives the gift and seal dialogs through their public slots and Ui members. It checks what ends
 * up in labels, lists and the callbacks each dialog is given. A shared three-gift table feeds the
 * batch and greeting forms, and TTempHome gives each test its own program folder, into which some
 * tests write picture files before the form loads them. Each callback is a capturing lambda that
 * appends one formatted string per call, so a test compares a whole call sequence at once. The
 * layout tests show the form and process events before they read item rectangles.
 */
#include "room/uBatchGift.h"
#include "room/uCancelSealTip.h"
#include "room/uGiftIconList.h"
#include "room/uGiftVi.h"
#include "room/uGiftViewer.h"
#include "room/uLeftGift.h"
#include "room/uRewordGift.h"
#include "room/uSealForm.h"
#include "support/qt/uTextRecorder.h"
#include "support/uTempHome.h"
#include "ui_uBatchGift.h"
#include "ui_uCancelSealTip.h"
#include "ui_uGiftVi.h"
#include "ui_uGiftViewer.h"
#include "ui_uLeftGift.h"
#include "ui_uRewordGift.h"
#include "ui_uSealForm.h"

#include <QApplication>
#include <QListWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

// The gift and seal windows offscreen: what their controls do with their data.

namespace {

// The fourth field is the group: 101 and 102 are in group 1 and 201 in group 2, so group 1 lists
// two gifts and group 3 lists none. The second field is the price, read back as 100 for gift 101.
TGiftTable Gifts() {
    TGiftTable t;
    t.Add(101, TGift{101, 100, "玫瑰", 1, false, 100});
    t.Add(102, TGift{102, 50, "巧克力", 1, false, 100});
    t.Add(201, TGift{201, 20, "啤酒", 2, false, 100});
    return t;
}

// Each row gives the count text, the number of chosen users, the unit price and the coins held.
// The total is count × users × price, so 11 × 2 × 100 = 2200: 2200 coins send and 2199 do not.
// Zero users give Nothing, and a count that is not a positive number gives BadCount.
TEST(BatchGift, TheTotalAndTheCoinsDecideInSixtyFourBits) {
    const struct {
        const char* count;
        int64_t users;
        int64_t price;
        int64_t coins;
        TBatchCheck check;
    } cases[] = {
        {"11", 2, 100, 2200, TBatchCheck::Send},
        {"11", 2, 100, 2199, TBatchCheck::NoCoins},
        {"11", 0, 100, 2199, TBatchCheck::Nothing},
        {"abc", 2, 100, 2200, TBatchCheck::BadCount},
        {"0", 2, 100, 2200, TBatchCheck::BadCount},
        {"9999999", 1000, 2147483647, INT64_MAX, TBatchCheck::NoCoins}, // would wrap in 64 bits
        {"9999999", 1000, 1, 9999999000, TBatchCheck::Send},
    };
    // 9999999 × 1000 × 2147483647 is about 2.1e19, beyond INT64_MAX (about 9.2e18), so even
    // INT64_MAX coins must come out as too few. 9999999 × 1000 × 1 = 9,999,999,000 is above 32
    // bits and equals the coins, and equal coins are enough to send.
    for (const auto& c : cases) {
        // The trace names the count and the user number so a failing row can be told apart.
        SCOPED_TRACE(std::string(c.count) + " x " + std::to_string(c.users));
        EXPECT_EQ(CheckBatch(QString::fromUtf8(c.count), c.users, c.price, c.coins), c.check);
    }
}

class BatchFormTest : public ::testing::Test {
protected:
    // Builds users u10 to u15 with ids 10 to 15 and passes 15 as the own id, which leaves five
    // rows in the tree. Each send call appends "user gift group count" to added, and each message
    // box appends "caption text" to boxes. Open may run twice on one form, and both logs are
    // fixture members, so they keep their entries across the calls.
    void Open(int64_t coins) {
        std::vector<TBatchUser> users;
        for (uint32_t id = 10; id <= 15; ++id) {
            users.push_back({QStringLiteral("u") + QString::number(id), id});
        }
        form.SetUp(users, 15, coins, &gifts,
                   [this](uint32_t u, int32_t g, int32_t group, int32_t n) {
                       added.push_back(std::to_string(u) + " " + std::to_string(g) + " " +
                                       std::to_string(group) + " " + std::to_string(n));
                   });
        form.SetBox([this](const QString& caption, const QString& text) {
            boxes.push_back(caption.toStdString() + " " + text.toStdString());
        });
        form.FormShow();
    }
    // Column 1 of each row holds the user id as text.
    QTreeWidget& Users() { return *form.UiForm().lvUsers; }
    // Sets the check state on the item directly, and the form's total follows such changes, as
    // UsersGiftsAndTheTotal shows.
    void Check(int row, bool on) {
        Users().topLevelItem(row)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
    // Writes straight into the editable count box, past the preset entries, so that text which is
    // no number can be tried.
    void Count(const char* text) { form.UiForm().cbCount->setEditText(QString::fromUtf8(text)); }

    // Declared before the form, so the folder is built first and destroyed last, after the form is
    // gone.
    TTempHome home;
    TGiftTable gifts = Gifts();
    TfmBatchGift form;
    std::vector<std::string> added;
    std::vector<std::string> boxes;
};

TEST_F(BatchFormTest, UsersGiftsAndTheTotal) {
    Open(100000);
    ASSERT_EQ(Users().topLevelItemCount(), 5); // the own user is left out
    EXPECT_EQ(Users().topLevelItem(0)->text(1), QStringLiteral("10"));
    // The group box holds six entries although the table uses only groups 1 and 2. Group 1's two
    // gifts fill cbGift, and the first of them sets the name and price labels.
    EXPECT_EQ(form.UiForm().cbGroup->count(), 6);
    EXPECT_EQ(form.UiForm().cbGroup->itemText(0), QStringLiteral("爱情"));
    EXPECT_EQ(form.UiForm().cbGift->count(), 2);
    EXPECT_EQ(form.UiForm().lblGiftName->text(), QStringLiteral("玫瑰"));
    EXPECT_EQ(form.UiForm().lblGiftPrice->text(), QStringLiteral("100"));

    form.UiForm().cbCount->setCurrentIndex(1); // 11
    form.UiForm().cbSelectAll->setChecked(true);
    form.cbSelectAllClick();
    // lblCount shows count × checked users: 11 × 5 = 55 with all five checked, 11 × 4 = 44 after
    // one is cleared, and 0 with none.
    EXPECT_EQ(form.UiForm().lblCount->text(), QStringLiteral("55"));
    Check(2, false); // a click on one user
    EXPECT_EQ(form.UiForm().lblCount->text(), QStringLiteral("44"));
    form.UiForm().cbSelectAll->setChecked(false);
    form.cbSelectAllClick();
    EXPECT_EQ(form.UiForm().lblCount->text(), QStringLiteral("0"));

    form.FillGifts(3); // a group without gifts: empty labels
    // ShowSelectedGift is run after FillGifts so the labels are read from the now empty gift box.
    form.ShowSelectedGift();
    EXPECT_TRUE(form.UiForm().lblGiftName->text().isEmpty());
}

TEST_F(BatchFormTest, SendingChecksTheCountAndTheCoins) {
    // Rows 0 and 3 are users 10 and 13, and 2 × 11 × 100 = 2200 is more than 2199 coins. So only
    // the coin box appears and no send callback runs.
    Open(2199);
    form.UiForm().cbCount->setCurrentIndex(1); // 11 of 玫瑰 at 100
    Check(0, true);
    Check(3, true);
    form.btnSendGiftClick();
    EXPECT_EQ(boxes, std::vector<std::string>{"提示 您的金币不足！"});
    EXPECT_TRUE(added.empty());
    // With the count unreadable, the count message is shown rather than the coin shortage, and
    // still nothing is sent.
    Count("abc");
    form.btnSendGiftClick();
    EXPECT_EQ(boxes.back(), "提示 请选择或输入正确的数量");
    EXPECT_TRUE(added.empty());

    // Reopened with exactly 2200 coins. There is one callback per checked user in tree order, each
    // with gift 101, group 1 and count 11, and then the dialog is accepted.
    Open(2200);
    form.UiForm().cbCount->setCurrentIndex(1);
    Check(0, true);
    Check(3, true);
    form.btnSendGiftClick();
    EXPECT_EQ(added, (std::vector<std::string>{"10 101 1 11", "13 101 1 11"}));
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST(CancelSealTip, NamesTheUserAndThePrice) {
    TfmCancelSealTip tip;
    // SetText takes the name with its id. The label, which adds the fixed 10000 price, is read
    // after FormShow.
    tip.SetText(QStringLiteral("她(6000)"));
    tip.FormShow();
    EXPECT_EQ(tip.UiForm().lblTip->text(),
              QStringLiteral("您选择清除她(6000)的印章，本次操作将花费您10000币！"));
    EXPECT_EQ(tip.windowTitle(), QStringLiteral("清除印章提示"));
}

TEST(GiftViewer, ABadUserIdLeavesTheListsAsTheyAre) {
    TfrmGiftViewer viewer;
    std::vector<std::string> log;
    // The find callback gets direction, find type and the raw text. The error callback gets
    // caption and message.
    viewer.SetOnFind([&](uint8_t direction, TGiftFind find, const QString& text) {
        log.push_back("find " + std::to_string(direction) + " " +
                      std::to_string(static_cast<int>(find)) + " " + text.toStdString());
    });
    viewer.SetOnError([&](const QString& caption, const QString& text) {
        log.push_back(caption.toStdString() + " " + text.toStdString());
    });
    TGiftViewList rows;
    rows.rows.push_back({{QStringLiteral("1"), QStringLiteral("a")}});
    viewer.FillList(kGiftReceived, rows);
    // Under find type 0, both a non-number and a negative id raise the error and send no find, and
    // the one received row stays.
    viewer.UiForm().Ed_Find->setText(QStringLiteral("abc"));
    viewer.Bu_FindClick();
    viewer.UiForm().Ed_Find->setText(QStringLiteral("-1"));
    viewer.Bu_FindClick();
    EXPECT_EQ(log, (std::vector<std::string>(2, "提示 用户ID错误，请重新输入!")));
    EXPECT_EQ(viewer.UiForm().LV_Recv->topLevelItemCount(), 1);

    log.clear();
    // 6000 on the first tab reports direction 2 with type 0. Tab 1 with type index 2 reports
    // direction 1 and type 2, and the non-numeric text is not rejected under that type.
    viewer.UiForm().Ed_Find->setText(QStringLiteral("6000"));
    viewer.Bu_FindClick();
    viewer.UiForm().pgcList->setCurrentIndex(1);
    viewer.UiForm().Cb_FindType->setCurrentIndex(2);
    viewer.UiForm().Ed_Find->setText(QStringLiteral("玫"));
    viewer.Bu_FindClick();
    EXPECT_EQ(log, (std::vector<std::string>{"find 2 0 6000", "find 1 2 玫"}));

    // The three totals map in order to sent coins, received coins and received points.
    viewer.SetTotals(300, 500, 160);
    EXPECT_EQ(viewer.UiForm().La_SendTotal->text(), QStringLiteral("总赠送金币：300"));
    EXPECT_EQ(viewer.UiForm().La_RecvTotal->text(), QStringLiteral("总接收金币：500"));
    EXPECT_EQ(viewer.UiForm().La_RecvTotalj->text(), QStringLiteral("总接收积分：160"));
}

TEST(GiftBoxWindow, ExchangeAndStatus) {
    TfrmGiftVi box;
    int exchanges = 0;
    box.OnExchange = [&] { ++exchanges; };
    // A success status given before FormShow leaves the hint hidden, and a failure shows it. An
    // exchange click calls OnExchange once and hides the hint again.
    box.ShowStatus(QStringLiteral("兑换成功"));
    box.FormShow();
    EXPECT_TRUE(box.UiForm().lblHint->isHidden());
    box.ShowStatus(QStringLiteral("兑换失败"));
    EXPECT_FALSE(box.UiForm().lblHint->isHidden());
    box.btnExchangeClick();
    EXPECT_EQ(exchanges, 1);
    EXPECT_TRUE(box.UiForm().lblHint->isHidden());
    // Each pair is a name and a count, and the count lands in column 1.
    box.FillList({{QStringLiteral("玫瑰"), QStringLiteral("3")}});
    ASSERT_EQ(box.UiForm().lvGiftList->topLevelItemCount(), 1);
    EXPECT_EQ(box.UiForm().lvGiftList->topLevelItem(0)->text(1), QStringLiteral("3"));
}

TEST(GreetingForm, TheFirstGiftIsChosenAndTheGreetingCutToFortyBytes) {
    TTempHome home;
    home.Write("GiftImage/101.bmp", "BM");
    TGiftTable gifts = Gifts();
    // 501 has a negative price and 502 a large one, both in group 5, which GiftIcons(gifts, 5, 5)
    // picks. 501 comes first and is chosen on show, and its tooltip writes the price -5200 as
    // 5200.
    gifts.Add(501, TGift{501, -5200, "跑车", 5, false, 100});
    gifts.Add(502, TGift{502, 9999, "游艇", 5, false, 100});
    TfmRewordGift form;
    form.FillGifts(GiftIcons(gifts, 5, 5));
    std::vector<std::string> sent;
    form.SetOnSend([&](uint32_t to, int32_t gift, const QString& count, const std::string& text) {
        sent.push_back(std::to_string(to) + " " + std::to_string(gift) + " " + count.toStdString() +
                       " " + text);
        return true;
    });
    form.SetTarget(6000, QStringLiteral("她"));
    form.FormShow();
    EXPECT_EQ(form.UiForm().lblUserName->text(), QStringLiteral("她"));
    EXPECT_EQ(form.ChosenGift(), 501);
    EXPECT_EQ(form.UiForm().lvGift->item(0)->toolTip(), QStringLiteral("礼物:【跑车】 价格：5200"));
    form.UiForm().edtReword->setText(QString(30, QChar(0x4E00))); // 60 bytes
    // The greeting is cut to 40 bytes at two bytes per character, so 20 of the 30 characters are
    // sent. They reach the callback as UTF-8 with target 6000, gift 501 and count 1.
    form.btnSendClick();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "6000 501 1 " + QString(20, QChar(0x4E00)).toStdString());
}

TEST(GreetingForm, FiveToARowFromFivePixelsDownWithWholeCaptions) {
    TTempHome home;
    home.Write("GiftImage/101.bmp", "BM");
    TGiftTable gifts;
    const char* names[] = {"跑车", "游艇", "棒棒糖", "飞机", "火箭", "城堡"};
    for (int32_t i = 0; i < 6; ++i) {
        gifts.Add(501 + i, TGift{501 + i, 100, names[i], 5, false, 100});
    }
    TfmRewordGift form;
    form.FillGifts(GiftIcons(gifts, 5, 5));
    // Shown, with events processed, so the item rectangles have their places before they are read.
    form.show();
    QApplication::processEvents();
    QListWidget& list = *form.UiForm().lvGift;
    ASSERT_EQ(list.count(), 6);
    const struct {
        int item;
        QPoint at;
    } cases[] = {{0, {5, 5}}, {4, {165, 5}}, {5, {5, 60}}};
    // Cells step 40 px across from x = 5, so item 4 sits at 5 + 4 × 40 = 165. The sixth item wraps
    // to a second row 55 px lower, at y = 60.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(list.visualItemRect(list.item(c.item)).topLeft(), c.at);
    }
    // TTextRecorder gathers the strings painted on the viewport. With no ellipsis and the whole
    // three-character caption present, the captions are drawn uncut.
    const QString shown = TTextRecorder::Of(*list.viewport()).join(QString());
    EXPECT_FALSE(shown.contains(QStringLiteral("…"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("棒棒糖"))) << shown.toStdString();
}

TEST(QuickGift, FourGiftsAndTheChosenOneStays) {
    TfmLeftGift popup;
    std::vector<std::string> sent;
    bool close = false;
    popup.SetOnSend([&](uint32_t to, int32_t gift, const QString& count) {
        sent.push_back(std::to_string(to) + " " + std::to_string(gift) + " " + count.toStdString());
        return close;
    });
    // With no image clicked, a send uses gift 101 with count 1. ImageClick(2) selects rb3 and gift
    // 201, which stays chosen after a send whose callback returns false.
    popup.SetTarget(6000);
    popup.btnSendClick();
    popup.ImageClick(2); // Image3: rb3, gift 201
    popup.btnSendClick();
    EXPECT_EQ(sent, (std::vector<std::string>{"6000 101 1", "6000 201 1"}));
    EXPECT_TRUE(popup.UiForm().rb3->isChecked());
    EXPECT_EQ(popup.ChosenGift(), 201);
}

TEST(SealForm, PagesHoverAndADoubleClickOnTheChosenSeal) {
    TTempHome home;
    home.Write("seal/101.bmp", "BM");
    TSealTable seals;
    // The fields give id, name, price, class and minutes. The price -500 is shown as 500, and 30
    // minutes is shown as 全区30分钟.
    seals.Add(101, TSeal{101, "帅哥", -500, 1, 0, 0, 30});
    seals.Add(201, TSeal{201, "歌神", 800, 2, 0, 0, 60});
    seals.Add(9, TSeal{9, "无类", 1, 9, 0, 0, 15});
    TfmSeal form;
    form.LoadSeals(seals);
    EXPECT_EQ(form.Page(1)->count(), 2); // class 9 is on page 1
    EXPECT_EQ(form.Page(2)->count(), 1);
    EXPECT_EQ(form.UiForm().pgcSeal->tabText(4), QStringLiteral("专家鉴定类"));
    // SealMouseMove(0) fills the name, price and showing-time fields from seal 101.
    form.SealMouseMove(0);
    EXPECT_EQ(form.UiForm().edtName->text(), QStringLiteral("帅哥"));
    EXPECT_EQ(form.UiForm().edtPrice->text(), QStringLiteral("500"));
    EXPECT_EQ(form.UiForm().edtShowTime->text(), QStringLiteral("全区30分钟"));
    EXPECT_EQ(form.Page(1)->item(0)->toolTip(),
              QStringLiteral("(全区)帅哥 价格：500 时效：30分钟"));

    std::vector<std::string> given;
    form.SetOnGiveSeal([&](uint32_t to, int32_t seal, uint8_t count) {
        given.push_back(std::to_string(to) + " " + std::to_string(seal) + " " +
                        std::to_string(count));
    });
    form.SetTarget(6000);
    form.SealDblClick(1); // nothing chosen
    form.Page(1)->setCurrentItem(form.Page(1)->item(0));
    // Once item 0 is current, the double click gives seal 101 with count 1 to target 6000, exactly
    // once.
    form.SealDblClick(1);
    EXPECT_EQ(given, std::vector<std::string>{"6000 101 1"});
    // A click on page 2 far from its seal chooses nothing.
    form.Page(2)->setCurrentItem(form.Page(2)->item(0));
    form.SealClick(2, QPoint(300, 200));
    // The far click also clears the item that was made current just before.
    EXPECT_TRUE(form.Page(2)->selectedItems().isEmpty());
    // ClearSeals empties the pages.
    form.ClearSeals();
    EXPECT_EQ(form.Page(1)->count(), 0);
}

TEST(SealForm, SixSealsToARowAtTheirPlaces) {
    TTempHome home;
    home.Write("seal/101.bmp", "BM");
    TSealTable seals;
    for (int32_t id = 201; id <= 208; ++id) {
        seals.Add(id, TSeal{id, "s", 100, 2, 0, 0, 15});
    }
    TfmSeal form;
    // All eight seals are class 2, so they go to page 2, which tab index 1 shows.
    form.LoadSeals(seals);
    form.show();
    form.UiForm().pgcSeal->setCurrentIndex(1);
    QApplication::processEvents();
    QListWidget& page = *form.Page(2);
    ASSERT_EQ(page.count(), 8);
    const struct {
        int item;
        QPoint at;
    } cases[] = {{0, {0, 5}}, {1, {70, 5}}, {5, {350, 5}}, {6, {0, 55}}, {7, {70, 55}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(page.visualItemRect(page.item(c.item)).topLeft(), c.at);
    }
    // A click 3 left of and 18 above a point of the 7th seal's picture chooses it.
    form.SealClick(2, QPoint(10, 50));
    // Row spacing puts (10, 50) in the first row's band, yet item 6 is chosen, so the click is
    // matched against the seal pictures rather than the cells.
    EXPECT_EQ(page.currentItem(), page.item(6));
}

} // namespace
