/*
 * GUI tests for the messenger's small windows, each run against a client that TClientRig logs in
 * online in the fixture constructor. Tests reach controls by their object names. They read what
 * the client would send through Sent. They flush deferred deletes, so that a QPointer shows
 * whether a window destroyed itself on close. Hooks for opening URLs and message boxes replace the
 * desktop where a test needs them.
 */
#include "im/uAddFriendForm.h"
#include "im/uAddFriendValidateForm.h"
#include "im/uClientRig.h"
#include "im/uRoomInvite.h"
#include "im/uRoomInviteNotify.h"
#include "im/uSysMessageForm.h"
#include "im/wnChargeTip.h"
#include "platform/uMessageBox.h"
#include "platform/uShellOpen.h"
#include "zephane/uBranding.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// A control of a window by the name it has in the window's layout.
template <class T> T* Child(QWidget* window, const char* name) {
    // The lookup ties the tests to each form's layout names; a missing name is reported as a
    // failure and null is returned.
    T* child = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}
using TServer = TFakeIMServer;

class SmallWindowsTest : public ::testing::Test, public TClientRig {
protected:
    SmallWindowsTest() { LoginOnline(); }
    ~SmallWindowsTest() override {
        // Runs pending deleteLater calls from the test so those windows are destroyed while the
        // rig's client still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A cached user with a nick name and an online state.
    void User(uint32_t id, const std::string& nick, uint8_t state) {
        // The guard holds the data center's lock for the rest of this method, so the detail and
        // the state change together.
        auto guard = client->DataCenter().Guard();
        TUserRecord* record = client->DataCenter().GetUser(id);
        // The nick name is stored as a NickName= line of the user's detail text, which windows
        // read back from the cache.
        record->detail.SetText("NickName=" + nick + "\r\n");
        record->state[0] = state;
    }
};

} // namespace

// Of the five users, only 2002 (an online friend) and 2004 (an away stranger) are listed. The own
// id, the offline user and the blocked user are left out.
TEST_F(SmallWindowsTest, RoomInviteListsOnlineUsersAndInvitesEachOnce) {
    User(kOwn, "我", kIMStateOnline);
    User(2002, "在线", kIMStateOnline);
    User(2003, "离线", kIMStateOffline);
    User(2004, "陌生人", kIMStateAway);
    User(2005, "黑名单", kIMStateOnline);
    client->CheckStranger(2004);
    client->DataCenter().MoveUserToGroup(2005, kGroupBlocked);
    // Discards packets produced while setting up the users, so Sent later holds only the
    // invitation.
    udp.TakeSent();

    QPointer<TfrmRoomInvite> form = new TfrmRoomInvite(*client, 777);
    form->show();
    QTreeWidget* list = Child<QTreeWidget>(form, "lvUsers");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "2002");
    EXPECT_EQ(list->topLevelItem(0)->text(1), "在线");
    EXPECT_EQ(list->topLevelItem(1)->text(0), "2004");

    list->setCurrentItem(list->topLevelItem(0));
    QTest::mouseClick(Child<QPushButton>(form, "bttnInvite"), Qt::LeftButton);
    // The second click must not send again; the row's third column shows the mark once the user is
    // invited.
    QTest::mouseClick(Child<QPushButton>(form, "bttnInvite"), Qt::LeftButton);
    EXPECT_EQ(list->topLevelItem(0)->text(2), "√");
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The relay envelope to 2002 around 5200 {from, to, type 2, room id, 0}.
    const auto& b = sent[0].data;
    // The 33 bytes are a 12-byte envelope and a 21-byte body. The checks read the target at offset
    // 4, the command at 12, the type at 24, the room at 25 and the trailing zero at 29.
    ASSERT_EQ(b.size(), 12u + 21u);
    EXPECT_EQ(GetU32(b.data() + 4), 2002u);
    EXPECT_EQ(GetU32(b.data() + 12), IM_CMD_INVITE);
    EXPECT_EQ(b[24], 2);
    EXPECT_EQ(GetU32(b.data() + 25), 777u);
    EXPECT_EQ(GetU32(b.data() + 29), 0u);
    QTest::mouseClick(Child<QPushButton>(form, "bttnClose"), Qt::LeftButton);
    // Closing uses deferred deletion, so the window is gone only after posted deletes run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
}

// Accepting calls the enter callback with the room number, while refusing neither calls it nor
// sends a packet; both windows delete themselves.
TEST_F(SmallWindowsTest, RoomInvitationNoticeEntersOnAcceptAndSendsNothingOnRefuse) {
    std::vector<uint32_t> entered;
    auto enter = [&](uint32_t room) { entered.push_back(room); };
    QPointer<TfrmRoomInviteMsg> accept =
        new TfrmRoomInviteMsg(nullptr, 777, 2002, "<b>乙</b>", enter);
    accept->show();
    EXPECT_EQ(
        Child<QLabel>(accept, "lblInfo")->text(),
        "<b>乙</b>(2002)邀请您进入 777 号房间\n\n您可以选择“接受”自动进入房间，或者“拒绝”该邀请。");
    // The inviter's name may hold markup, so plain text format is asserted besides the text.
    EXPECT_EQ(Child<QLabel>(accept, "lblInfo")->textFormat(), Qt::PlainText);
    QTest::mouseClick(Child<QPushButton>(accept, "bttnAccept"), Qt::LeftButton);
    EXPECT_EQ(entered, (std::vector<uint32_t>{777}));

    QPointer<TfrmRoomInviteMsg> refuse = new TfrmRoomInviteMsg(nullptr, 778, 2002, "乙", enter);
    refuse->show();
    // bttnRefues is the refuse button's object name exactly as the form spells it.
    QTest::mouseClick(Child<QPushButton>(refuse, "bttnRefues"), Qt::LeftButton);
    EXPECT_EQ(entered.size(), 1u);
    EXPECT_TRUE(Sent().empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(accept.isNull());
    EXPECT_TRUE(refuse.isNull());
}

// Return in the message box sends the request at once, and only once, instead of inserting a line
// break; the message carries just "hello".
TEST_F(SmallWindowsTest, EnterSendsTheFriendRequestOnceWithoutALineBreak) {
    QPointer<TAddFriendForm> form = CreateAddFriendForm(nullptr, client.get(), 2002, "乙");
    form->show();
    EXPECT_EQ(Child<QLineEdit>(form, "edtID")->text(), "2002");
    EXPECT_EQ(Child<QLineEdit>(form, "edtName")->text(), "乙");
    Child<QPlainTextEdit>(form, "mmMessage")->setFocus();
    QTest::keyClicks(Child<QPlainTextEdit>(form, "mmMessage"), "hello");
    QTest::keyClick(Child<QPlainTextEdit>(form, "mmMessage"), Qt::Key_Return);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto request = ParseIMAddFriend(sent[0].data);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->targetId, 2002u);
    EXPECT_EQ(request->message, "hello");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
}

TEST_F(SmallWindowsTest, AFriendRequestMessageIsCutToOneHundredCharacters) {
    TAddFriendForm* form = CreateAddFriendForm(nullptr, client.get(), 2002, "乙");
    // The edit limits the message even when text is set directly, so 130 characters become 100.
    Child<QPlainTextEdit>(form, "mmMessage")->setPlainText(QString(130, QChar(u'字')));
    EXPECT_EQ(Child<QPlainTextEdit>(form, "mmMessage")->toPlainText().size(), 100);
    form->close();
}

// Both buttons send one answer to 2002 with the typed reply, and only the result byte differs: 1
// for accept and 0 for refuse.
TEST_F(SmallWindowsTest, AnsweringAFriendRequest) {
    struct Row {
        const char* name;
        const char* button;
        uint8_t result;
    };
    const Row rows[] = {
        {"accept", "btnAccept", 1},
        {"refuse", "btnRefuse", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* form = new TAddFrienValidateForm(nullptr, client.get(), 2002, "乙", "加我吧");
        form->show();
        EXPECT_EQ(Child<QPlainTextEdit>(form, "mmMessage")->toPlainText(), "加我吧");
        EXPECT_EQ(Child<QPushButton>(form, "btnAccept")->text(), "接受请求");
        Child<QLineEdit>(form, "edtRefMsg")->setText("回复");
        QTest::mouseClick(Child<QPushButton>(form, row.button), Qt::LeftButton);
        const auto sent = Sent();
        // Sent returns only what was sent since its previous call, which is why the second row
        // again expects exactly one packet.
        ASSERT_EQ(sent.size(), 1u);
        const auto answer = ParseIMAddFriendAns(sent[0].data);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->requesterId, 2002u);
        EXPECT_EQ(answer->result, row.result);
        EXPECT_EQ(answer->reply, "回复");
    }
}

TEST_F(SmallWindowsTest, TheValidateWindowOpensInformationAndAnAddFriendWindow) {
    std::vector<uint32_t> shown;
    // The factory records which user's information window is requested; returning null means no
    // window is made.
    client->SetUserInfoFormFactory([&](uint32_t user) -> IClientForm* {
        shown.push_back(user);
        return nullptr;
    });
    auto* form = new TAddFrienValidateForm(nullptr, client.get(), 2002, "乙", "");
    form->show();
    QTest::mouseClick(Child<QLabel>(form, "lblViewInfo"), Qt::LeftButton);
    EXPECT_EQ(shown, (std::vector<uint32_t>{2002}));
    // The add-friend action opens a separate top-level add-friend window for the same user, found
    // below by scanning the visible top-level widgets.
    form->acAddFriend()->trigger();
    const IClientForm* added = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* f = dynamic_cast<TAddFriendForm*>(w); f != nullptr && f->isVisible()) {
            added = f;
            EXPECT_EQ(f->UserId(), 2002u);
            f->close();
        }
    }
    EXPECT_NE(added, nullptr);
    form->close();
}

TEST_F(SmallWindowsTest, SystemTextShowsPlainTextAndOnlyHides) {
    // The form lives on the stack, so its close button must only hide it.
    TSysMessageForm form;
    form.SetMessage("2002接受了您加为好友的请求，下面是附加消息：", "<i>好</i>");
    form.show();
    EXPECT_EQ(Child<QLabel>(&form, "lblTitle")->textFormat(), Qt::PlainText);
    EXPECT_EQ(Child<QPlainTextEdit>(&form, "mmMessage")->toPlainText(), "<i>好</i>");
    QTest::mouseClick(Child<QPushButton>(&form, "btnClose"), Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(SmallWindowsTest, ChargeTipCountsWholeDaysOrSaysItHasExpired) {
    std::vector<QUrl> opened;
    TfmChargeTip tip(nullptr, [&](const QUrl& url) { opened.push_back(url); });
    // The first value is the current date and the second is the expiry. Here 45002.9 − 45000.0 =
    // 2.9 shows 2 whole days; with 45003.0 the difference falls below zero and the expired text is
    // shown instead.
    tip.SetExpiry(45000.0, 45002.9);
    tip.show();
    EXPECT_EQ(Child<QLabel>(&tip, "lblDays")->text(), "2");
    EXPECT_TRUE(Child<QLabel>(&tip, "lbl2")->isVisible());
    EXPECT_EQ(Child<QLabel>(&tip, "lbl1")->text(), "天之后到期，请及时充值");
    tip.hide();
    tip.SetExpiry(45003.0, 45002.9);
    tip.show();
    EXPECT_EQ(Child<QLabel>(&tip, "lblDays")->text(), "0");
    EXPECT_FALSE(Child<QLabel>(&tip, "lblDays")->isVisible());
    EXPECT_FALSE(Child<QLabel>(&tip, "lbl2")->isVisible());
    EXPECT_EQ(Child<QLabel>(&tip, "lbl1")->text(), "您的体验日期已过，请充值");

    // RechargeUrl is global, so it is restored right after the click to leave later tests
    // unaffected.
    const std::string saved = RechargeUrl;
    RechargeUrl = "http://pay.example/charge";
    // The recharge button hands the URL to the injected opener and hides the tip.
    QTest::mouseClick(Child<QPushButton>(&tip, "btn2"), Qt::LeftButton);
    RechargeUrl = saved;
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl("http://pay.example/charge")}));
    EXPECT_FALSE(tip.isVisible());
}

// Without a desktop browser 充值 says so in a box that gives the page's address.
TEST_F(SmallWindowsTest, ChargeTipRechargeSaysWhenNoBrowserCanBeStarted) {
    std::vector<QString> opened;
    std::vector<QString> boxes;
    // The false argument makes the opener hook report that no browser started, which leads to the
    // box showing the address.
    SetShellOpenHook([&](const QUrl& url) { opened.push_back(url.toString()); }, false);
    SetMessageBoxHook([&](const TMessageBoxRequest& r) {
        boxes.push_back(r.caption + ": " + r.text);
        return TMsgResult::Ok;
    });
    TfmChargeTip tip;
    tip.SetExpiry(45000.0, 45002.9);
    tip.show();
    const std::string saved = RechargeUrl;
    RechargeUrl = "http://pay.example/charge";
    QTest::mouseClick(Child<QPushButton>(&tip, "btn2"), Qt::LeftButton);
    RechargeUrl = saved;
    // Both hooks are removed right after the click so they do not stay installed for later tests.
    SetShellOpenHook(nullptr);
    SetMessageBoxHook(nullptr);
    EXPECT_EQ(opened, (std::vector<QString>{"http://pay.example/charge"}));
    EXPECT_EQ(
        boxes,
        (std::vector<QString>{
            "提示信息: 无法打开网页，请复制以下地址到浏览器中打开：\nhttp://pay.example/charge"}));
}
