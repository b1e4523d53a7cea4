/*
 * Drives TChatHistoryForm on the client's database. It checks that the form lists one peer's
 * stored days newest first, shows the newest and deletes one day or all of them. The form falls
 * back to the id where there is no nick, and it shows stored links, scripts and nick markup
 * without acting on them. The fixture logs in and gives the peer a nick. Store adds one message
 * row per call, Lines reads the day list and Text reads the pane's page text by script.
 */
#include "common/uHtmlText.h"
#include "im/uChatHistoryForm.h"
#include "im/uDB.h"
#include "im/uDataCenter.h"
#include "im/windows/uWindowRig.h"

#include <QLabel>
#include <QListWidget>
#include <QPointer>

#include <gtest/gtest.h>

// The chat history window on the user's real database file.

namespace {

using TServer = TFakeIMServer;
constexpr uint32_t kPeer = 2002;

class ChatHistoryTest : public ::testing::Test, public TClientRig {
protected:
    ChatHistoryTest() {
        LoginOnline();
        Inject(TServer::UserInfoAnswer(kPeer, 3, 0, "NickName=小红\r\nFaceIndex=2\r\n"));
    }

    // Adds one stored message from a peer at a given time, and fails the test unless the database
    // returns a positive result.
    void Store(TDateTime at, const std::string& html, uint32_t peer = kPeer) {
        TDBMessage m;
        m.FromID = peer;
        m.Msg = html;
        m.MsgTime = at;
        ASSERT_GT(client->DataCenter().DB()->AddMessage(m), 0);
    }
    QStringList Lines(TChatHistoryForm& form) {
        QStringList out;
        auto* list = form.findChild<QListWidget*>("lbHistoryList");
        for (int i = 0; i < list->count(); ++i) {
            out << list->item(i)->text();
        }
        return out;
    }
    // Returns an empty string while the page has no body.
    static QString Text(TWebPane& pane) {
        return Eval(pane, QStringLiteral("document.body ? document.body.textContent : ''"))
            .toString();
    }
};

} // namespace

TEST_F(ChatHistoryTest, DaysNewestFirstAndTheNewestShown) {
    // The days are stored out of order, and another peer's day is added that must never appear.
    Store(EncodeDateTime(2024, 3, 3, 10, 0, 0), "<p>三日</p>");
    Store(EncodeDateTime(2024, 3, 5, 23, 59, 0), "<p>五日甲</p>");
    Store(EncodeDateTime(2024, 3, 4, 0, 1, 0), "<p>四日</p>");
    Store(EncodeDateTime(2024, 3, 5, 8, 0, 0), "<p>五日乙</p>");
    Store(EncodeDateTime(2024, 3, 6, 8, 0, 0), "<p>别人</p>", 3003);
    // The form is created on the heap because closing it frees it, which the QPointer shows by
    // turning null.
    auto* form = new TChatHistoryForm(nullptr, kPeer, client.get());
    QPointer<TChatHistoryForm> alive(form);
    form->show();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("您与小红的聊天记录"));
    EXPECT_EQ(form->findChild<QLabel*>("lblCaption")->text(),
              QStringLiteral("以下是您与小红的聊天记录："));
    EXPECT_EQ(form->findChild<QLabel*>("lblUserInfo")->text(), QStringLiteral("2002(小红)"));
    EXPECT_EQ(Lines(*form),
              (QStringList{QStringLiteral("2024年03月05日"), QStringLiteral("2024年03月04日"),
                           QStringLiteral("2024年03月03日")}));
    EXPECT_EQ(form->ShownDay(), 0);
    // The day shows its messages in the order they were stored, not by time, so the 23:59 message
    // comes first.
    EXPECT_TRUE(WaitFor([&] { return Text(form->Pane()) == QStringLiteral("五日甲五日乙"); }));

    // Deleting the second day; the new second line is the day that was third.
    form->findChild<QListWidget*>("lbHistoryList")->setCurrentRow(1);
    form->acClear();
    EXPECT_EQ(Lines(*form),
              (QStringList{QStringLiteral("2024年03月05日"), QStringLiteral("2024年03月03日")}));
    std::string stored;
    EXPECT_TRUE(
        client->DataCenter().DB()->GetDayMessages(kPeer, EncodeDateTime(2024, 3, 4), stored));
    EXPECT_EQ(stored, "");
    // After the deletion, row 1 is the oldest day.
    form->lbHistoryListClick(1);
    EXPECT_EQ(form->ShownDay(), 1);
    EXPECT_TRUE(WaitFor([&] { return Text(form->Pane()) == QStringLiteral("三日"); }));

    // Clearing everything empties the list and the form's days, and it removes only this peer's
    // rows. A click on row 0 then shows nothing and leaves ShownDay at -1.
    form->acClearAll();
    EXPECT_TRUE(Lines(*form).isEmpty());
    EXPECT_TRUE(form->Days().empty());
    form->lbHistoryListClick(0); // nothing to show
    EXPECT_EQ(form->ShownDay(), -1);
    EXPECT_TRUE(WaitFor([&] { return Text(form->Pane()).isEmpty(); }));
    TDBChatHistoryList left;
    EXPECT_TRUE(client->DataCenter().DB()->GetHistoryDays(kPeer, left));
    EXPECT_TRUE(left.empty());
    EXPECT_TRUE(client->DataCenter().DB()->GetHistoryDays(3003, left));
    EXPECT_EQ(left.size(), 1u); // another peer's day stays
    form->close();
    EXPECT_TRUE(WaitFor([&] { return alive.isNull(); })); // frees itself
}

TEST_F(ChatHistoryTest, APeerWithoutHistoryAndWithoutNick) {
    // A peer with no nick and no stored days shows the bare id and has no shown day.
    auto* form = new TChatHistoryForm(nullptr, 4004, client.get());
    form->show();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("您与4004的聊天记录"));
    EXPECT_EQ(form->findChild<QLabel*>("lblUserInfo")->text(), QStringLiteral("4004"));
    EXPECT_TRUE(Lines(*form).isEmpty());
    EXPECT_EQ(form->ShownDay(), -1);
    delete form;
}

TEST_F(ChatHistoryTest, StoredScriptsAndLinksDoNothingOutside) {
    // The stored day holds an old accept link, a script that replaces it with its caption and a
    // script that would set the title.
    Store(EncodeDateTime(2024, 3, 5, 9, 0, 0),
          "<a id=acceptfile_5 href=\"http://acceptfile_5/\">接收</a>"
          "<script language=javascript>if(document.all.acceptfile_5 != undefined)"
          "{acceptfile_5.outerHTML='接收';}</script><script>document.title='x'</script>");
    auto* form = new TChatHistoryForm(nullptr, kPeer, client.get());
    std::vector<QUrl> outside;
    // Links the pane would open outside are recorded here, so none may reach the system.
    form->Pane().SetOpenExternal([&](const QUrl& url) { outside.push_back(url); });
    form->show();
    // The old accept link was turned into its caption; the foreign script was dropped.
    EXPECT_TRUE(WaitFor([&] {
        return Eval(form->Pane(), QStringLiteral("document.querySelectorAll('a').length"))
                       .toInt() == 0 &&
               Text(form->Pane()) == QStringLiteral("接收");
    }));
    EXPECT_NE(Eval(form->Pane(), QStringLiteral("document.title")).toString(), QStringLiteral("x"));
    EXPECT_TRUE(outside.empty());
    delete form;
}

TEST_F(ChatHistoryTest, ANickWithMarkupIsShownAsItIs) {
    Inject(TServer::UserInfoAnswer(kPeer, 4, 0, "NickName=<b>红</b>\r\n"));
    TChatHistoryForm form(nullptr, kPeer, client.get());
    for (const char* name : {"lblUserInfo", "lblCaption"}) {
        EXPECT_EQ(form.findChild<QLabel*>(name)->textFormat(), Qt::PlainText) << name;
    }
    EXPECT_EQ(form.findChild<QLabel*>("lblUserInfo")->text(), QStringLiteral("2002(<b>红</b>)"));
}

// Pasted pictures live as long as a stored day shows them; a received one and a chosen file are
// the user's and stay.
TEST_F(ChatHistoryTest, DeletedDaysTakeThePicturesOnlyTheyShow) {
    // Only files in the pictures folder are deleted with a day, and only when no remaining day
    // shows them. Received files and chosen files are never deleted.
    const std::filesystem::path pictures = client->DataCenter().SysInfo().Path.picturesFolder;
    const std::filesystem::path received = client->DataCenter().SysInfo().Path.recvFilesFolder;
    const auto img = [](const std::filesystem::path& file) {
        return "<img src=\"" + HtmlEscape(file.string()) + "\">";
    };
    for (const auto& file : {pictures / "a.bmp", pictures / "b.bmp", pictures / "c.bmp",
                             received / "r.bmp", home.Path() / "chosen.bmp"}) {
        WriteBytes(file, {1, 2, 3});
    }
    Store(EncodeDateTime(2024, 3, 3, 10, 0, 0), img(pictures / "a.bmp") + img(pictures / "b.bmp") +
                                                    img(received / "r.bmp") +
                                                    img(home.Path() / "chosen.bmp"));
    Store(EncodeDateTime(2024, 3, 4, 10, 0, 0), img(pictures / "b.bmp"));
    Store(EncodeDateTime(2024, 3, 5, 10, 0, 0), img(pictures / "c.bmp"));
    TChatHistoryForm form(nullptr, kPeer, client.get());
    form.show();
    auto* list = form.findChild<QListWidget*>("lbHistoryList");
    ASSERT_EQ(list->count(), 3);

    // Rows are newest first, so row 2 is the oldest day.
    list->setCurrentRow(2); // the 3rd: a.bmp goes, b.bmp stays with the 4th
    form.acClear();
    EXPECT_FALSE(std::filesystem::exists(pictures / "a.bmp"));
    EXPECT_TRUE(std::filesystem::exists(pictures / "b.bmp"));
    EXPECT_TRUE(std::filesystem::exists(received / "r.bmp"));
    EXPECT_TRUE(std::filesystem::exists(home.Path() / "chosen.bmp"));

    // Clearing everything deletes the last pasted pictures but keeps the received file.
    form.acClearAll();
    EXPECT_FALSE(std::filesystem::exists(pictures / "b.bmp"));
    EXPECT_FALSE(std::filesystem::exists(pictures / "c.bmp"));
    EXPECT_TRUE(std::filesystem::exists(received / "r.bmp"));
}
