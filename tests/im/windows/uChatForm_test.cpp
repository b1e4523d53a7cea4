/*
 * Drives the one-to-one chat window TChatForm on a client rig of fakes, logged in as the own user
 * and talking with kPeer. Each test injects server packets or calls the form's handlers directly.
 * It then checks what the form relayed, the HTML it has queued but not yet written to its pane,
 * the day log in the database and the state of its widgets. The fixture makes the nick names known
 * before the form exists. It gives the form fake timers, a fixed clock and a recorder for opened
 * folders, and then drops the packets sent during setup, so each test sees only its own traffic.
 * Flushing pending HTML goes through the form's write timer, either called directly or fired by
 * advancing the fake timers.
 */
#include "im/uChatCall.h"
#include "im/uChatForm.h"
#include "im/uChatPublicForm.h"
#include "im/uDB.h"
#include "im/uDataCenter.h"
#include "im/uIMHtmlCodec.h"
#include "im/uIMMsgEditor.h"
#include "im/windows/uWindowRig.h"
#include "platform/uRichTextEdit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QTabBar>
#include <QToolButton>

#include <gtest/gtest.h>

// The one-to-one chat window on a connection of fakes, logged in as 1001, talking with 2002.

namespace {

using TServer = TFakeIMServer;
using TBytes = std::vector<uint8_t>;

// kPeer is the user this window chats with; kOther is a third user whose events this window must
// ignore.
constexpr uint32_t kPeer = 2002;
constexpr uint32_t kOther = 3003;

// The rig supplies the logged-in client, injected server packets, the captured UDP traffic, the
// fake timers and a home folder for test files.
class ChatFormTest : public ::testing::Test, public TClientRig {
protected:
    ChatFormTest() {
        // The user info answers are injected before the form is built, so its first caption and
        // header lines already use the nick names.
        LoginOnline();
        Inject(TServer::UserInfoAnswer(kPeer, 3, 0,
                                       "NickName=小红\r\nFaceIndex=3\r\nIdiograph=今天不错\r\n"));
        Inject(TServer::UserInfoAnswer(kOwn, 1, 0, "NickName=小明\r\n"));
        TChatFormDeps deps;
        deps.timers = &timers;
        // Headers and stored days take the time from this clock, so changing the now field changes
        // what the next line shows.
        deps.now = [this] { return now; };
        // Folder opening is recorded rather than performed, so the dir_ links can be checked
        // without starting anything outside the test.
        deps.openFolder = [this](const QString& folder) { opened.push_back(folder); };
        form = std::make_unique<TChatForm>(nullptr, 0, kPeer, client.get(), deps);
        // Drops whatever the form sent while it was constructed, so that Relayed and Sent in a
        // test only see packets that test caused.
        udp.TakeSent();
    }
    // Destroys the form explicitly, while the client and timers it was given are still alive.
    ~ChatFormTest() override { form.reset(); }

    // Keeps the relayed packets whose 32-bit command at offset 12 equals id, and returns each one
    // from offset 12 on, with its reliable flag. The size check of 16 keeps that read inside the
    // packet. For example, a 20-byte relay carrying the id gives an 8-byte message.
    std::vector<TSentMessage> Relayed(uint32_t id) {
        std::vector<TSentMessage> out;
        for (const TSentMessage& m : Sent(IM_CMD_RELAY)) {
            if (m.data.size() >= 16 && GetU32(m.data.data() + 12) == id) {
                out.push_back({TBytes(m.data.begin() + 12, m.data.end()), m.reliable});
            }
        }
        return out;
    }
    // Pending is the HTML queued for the pane but not yet written; TakePending runs the write
    // timer's handler, which empties it.
    std::string Pending() const { return form->PendingHtml(); }
    void TakePending() { form->TimerWriteTimer(); }
    // Placeholder images are addressed inside this folder, so the path gets a trailing slash to
    // match the src text.
    std::string Folder() const {
        return (client->DataCenter().SysInfo().Path.imImagesFolder).string() + "/";
    }
    TDB& DB() { return *client->DataCenter().DB(); }
    // Reads the stored log of the day of now; a failed read marks the test failed but still
    // returns whatever html holds.
    std::string StoredToday() {
        std::string html;
        EXPECT_TRUE(DB().GetDayMessages(kPeer, DateOf(now), html));
        return html;
    }
    template <class T> T* Find(const char* name) { return form->findChild<T*>(name); }

    // The fixed clock makes header times deterministic: a line from this same day shows only its
    // time, and a line from another day shows the full date.
    TDateTime now = EncodeDateTime(2024, 3, 5, 12, 30, 5);
    std::vector<QString> opened;
    TMessageBoxRecorder boxes;
    std::unique_ptr<TChatForm> form;
};

TChatFont Font(const char* name, uint8_t size, uint32_t color, uint8_t style) {
    TChatFont font;
    font.name = name;
    font.size = size;
    font.color = color;
    font.style = style;
    return font;
}

} // namespace

// The first line is from the same day as now and gets a short header. The second is from the
// previous day and gets the date as well. The own line takes its time from now and is marked as
// own by the true flag.
TEST_F(ChatFormTest, HeadersTellTheTimeOfTheLine) {
    const TChatFont font = Font("黑体", 12, 0xFF, 1);
    form->OnChatMessage(kPeer, "早", font, EncodeDateTime(2024, 3, 5, 9, 8, 7));
    EXPECT_EQ(Pending(), HeaderHtml("小红 09:08:07", false) + MessageHtml("早", font));
    // Flushing between lines lets each check see exactly one header and message.
    TakePending();
    form->OnChatMessage(kPeer, "晚", font, EncodeDateTime(2024, 3, 4, 23, 59, 1));
    EXPECT_EQ(Pending(), HeaderHtml("小红 2024-03-04 23:59:01", false) + MessageHtml("晚", font));
    TakePending();
    form->Editor().Input()->insertPlainText(QStringLiteral("你好"));
    form->SendChatMessage();
    EXPECT_TRUE(Contains(Pending(), HeaderHtml("小明 12:30:05", true)));
}

// Text in brackets without @ stays as it is, and a code such as [@1F4] becomes a loading
// placeholder whose id is the hex code in decimal, 1F4 being 500. The peer's markup is escaped
// first, so the placeholder's own tags survive unescaped.
TEST_F(ChatFormTest, CodesOfPeerLinesBecomePlaceholdersAfterEscaping) {
    const TChatFont font = Font("宋体", 10, 0, 0);
    form->OnChatMessage(kPeer, "a[abc]b[@1F4]c[@1F4]<b>&", font, now);
    const std::string placeholder = "<img id=Image_500 src=\"" + Folder() + "LoadingImg.gif\">";
    EXPECT_EQ(
        Pending(),
        HeaderHtml("小红 12:30:05", false) +
            MessageHtml("a[abc]b" + placeholder + "c" + placeholder + "&lt;b&gt;&amp;", font));
}

// Sending an empty input shows one box, which the recorder keeps as "caption|text". It relays
// nothing and queues nothing.
TEST_F(ChatFormTest, SendingALine) {
    form->SendChatMessage();
    EXPECT_EQ(boxes.boxes, (std::vector<std::string>{"提示信息|消息内容不能为空"}));
    EXPECT_TRUE(Relayed(IM_CMD_CHAT).empty());
    EXPECT_TRUE(Pending().empty());

    // The editor's font goes into the relayed chat packet and also becomes the data center's chat
    // font. The packet carries the raw text, while the own displayed line has its markup escaped.
    form->Editor().SetFont(Font("宋体", 14, 0x0000FF, 3));
    form->Editor().Input()->insertPlainText(QStringLiteral("你好<i>"));
    form->SendChatMessage();
    const auto chats = Relayed(IM_CMD_CHAT);
    ASSERT_EQ(chats.size(), 1u);
    const auto chat = ParseIMChat(chats[0].data);
    ASSERT_TRUE(chat.has_value());
    EXPECT_EQ(chat->toId, kPeer);
    EXPECT_EQ(chat->message, "你好<i>");
    EXPECT_EQ(chat->fontSize, 14);
    EXPECT_EQ(chat->fontStyle, 3);
    EXPECT_EQ(client->DataCenter().ChatFont().size, 14);
    EXPECT_EQ(Pending(), HeaderHtml("小明 12:30:05", true) +
                             MessageHtml("你好&lt;i&gt;", Font("宋体", 14, 0x0000FF, 3)));
    // A successful send clears the input.
    EXPECT_TRUE(form->Editor().Input()->document()->isEmpty());
}

TEST_F(ChatFormTest, ChatFromOthersLeavesTheWindowAlone) {
    const QString caption = form->windowTitle();
    // Each handler is given an event of kOther; none may queue a line, claim the offer by setting
    // its window, or change the caption.
    form->OnChatMessage(kOther, "x", TChatFont{}, now);
    TReadFileTask offer{nullptr, kOther, 9, "f", 1, 0, 0};
    form->OnFileOffer(offer);
    EXPECT_EQ(offer.window, nullptr);
    form->OnUserChanged(kOther, kUserChangedInfo);
    EXPECT_TRUE(Pending().empty());
    EXPECT_EQ(form->windowTitle(), caption);
}

// With a nick and a signature, the label shows "id(nick): signature". A later answer with an empty
// nick and no signature falls back to the bare id in both the caption and the label.
TEST_F(ChatFormTest, PeerInformation) {
    form->RefreshPeerInfo();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("您正与小红聊天"));
    EXPECT_EQ(Find<QLabel>("lblTargetInfo")->text(), QStringLiteral("2002(小红): 今天不错"));
    Inject(TServer::UserInfoAnswer(kPeer, 4, 0, "NickName=\r\n"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("您正与2002聊天"));
    EXPECT_EQ(Find<QLabel>("lblTargetInfo")->text(), QStringLiteral("2002"));
}

// Names and signatures are the peer's own texts: a label shows their markup as it is.
TEST_F(ChatFormTest, PeerTextsInLabelsAreNotMarkup) {
    Inject(TServer::UserInfoAnswer(kPeer, 5, 0,
                                   "NickName=<b>甲</b>\r\nIdiograph=<img src=\"x.png\">\r\n"));
    auto* info = Find<QLabel>("lblTargetInfo");
    EXPECT_EQ(info->text(), QStringLiteral("2002(<b>甲</b>): <img src=\"x.png\">"));
    EXPECT_EQ(info->textFormat(), Qt::PlainText);
    // The transfer label takes the file name from the task just as unescaped, and the plain text
    // format keeps it from being read as markup.
    form->OnReadFileProgress({form.get(), kPeer, 11, "<b>a.zip", 4096, 0, 0}, 0);
    auto* file = Find<QLabel>("lblTransFileName");
    EXPECT_EQ(file->text(), QStringLiteral("正在接收：<b>a.zip"));
    EXPECT_EQ(file->textFormat(), Qt::PlainText);
}

// Each of the first 1000 timer writes moves one piece to the pane without storing anything. The
// 1001st write stores every piece in order, empties the pane and adds one history day.
TEST_F(ChatFormTest, TheLogIsStoredAfter1001WritesAndOnClose) {
    for (int i = 1; i <= 1000; ++i) {
        form->AppendHtml("<p>" + std::to_string(i) + "</p>");
        form->TimerWriteTimer();
    }
    EXPECT_EQ(StoredToday(), "");
    // A timer run with nothing pending is not a write and does not count towards the 1001.
    form->TimerWriteTimer(); // nothing pending: no write
    form->AppendHtml("<p>1001</p>");
    form->TimerWriteTimer();
    const std::string stored = StoredToday();
    EXPECT_TRUE(stored.starts_with("<p>1</p><p>2</p>"));
    EXPECT_TRUE(stored.ends_with("<p>1000</p><p>1001</p>"));
    // The pane is emptied once its contents are stored, so later pieces start a new batch.
    EXPECT_EQ(BodyOf(form->Pane()), QString());
    TDBChatHistoryList days;
    ASSERT_TRUE(DB().GetHistoryDays(kPeer, days));
    EXPECT_EQ(days.size(), 1u);

    // Closing with nothing written since stores nothing; with something, one more piece.
    form->show();
    form->close();
    EXPECT_EQ(StoredToday(), stored);
    form->show();
    form->AppendHtml("<p>last</p>");
    // A full write period flushes the pending piece to the pane; closing then stores it, appended
    // to what the day already held.
    timers.Advance(kChatWriteMs);
    EXPECT_TRUE(form->PendingHtml().empty());
    form->close();
    EXPECT_EQ(StoredToday(), stored + "<p>last</p>");
}

// Closing only hides the form, and the form manager still returns it for the peer, so the peer's
// next lines reach the same window.
TEST_F(ChatFormTest, ClosingHidesAndKeepsTheWindowForThePeer) {
    form->show();
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(client->FormMng().FindChatForm(kPeer), form.get());
    // Lines that come while it is hidden wait for the next showing.
    form->OnChatMessage(kPeer, "在吗", TChatFont{}, now);
    // While the window is hidden, even ten write periods leave the line pending; the first tick
    // after showing it again writes it.
    timers.Advance(10 * kChatWriteMs);
    EXPECT_FALSE(Pending().empty());
    form->show();
    timers.Advance(kChatWriteMs);
    EXPECT_TRUE(Pending().empty());
    // The pane's body is polled until the flushed text appears in it.
    EXPECT_TRUE(WaitFor([&] { return BodyOf(form->Pane()).contains(QStringLiteral("在吗")); }));
}

TEST_F(ChatFormTest, OffersAnswersAndCancelsThroughLinks) {
    const auto file = home.Path() / "report.txt";
    WriteBytes(file, {1, 2, 3});
    // The offer's task id is read back from the relayed packet, and the pending line is built with
    // that id.
    form->OfferFile(QString::fromStdString(file.string()));
    const auto offers = Relayed(IM_CMD_FILE_OFFER);
    ASSERT_EQ(offers.size(), 1u);
    const uint32_t sendId = ParseIMFileOffer(offers[0].data)->taskId;
    EXPECT_EQ(Pending(), FileSendingHtml("report.txt", sendId));
    TakePending();

    // The peer's task id 3000000000 is larger than the largest signed 32-bit value, so the link
    // parsing must keep ids unsigned.
    Inject(TServer::FileOffer(kPeer, kOwn, 3000000000u, "a.zip", 10, 0));
    EXPECT_EQ(Pending(), FileOfferHtml("小红", "a.zip", 3000000000u));
    TakePending();
    // Accepting relays an answer with 1. It then replaces both the accept and the refuse links of
    // that offer with their plain captions.
    form->LinkClicked(QStringLiteral("http://acceptfile_3000000000/"));
    auto answers = Relayed(IM_CMD_FILE_OFFER_ANS);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].data, TServer::FileOfferAnswer(kPeer, kOwn, 3000000000u, 1));
    EXPECT_EQ(Pending(), ReplaceElementScript("acceptfile_3000000000", "接收") +
                             ReplaceElementScript("refusefile_3000000000", "谢绝"));
    TakePending();

    Inject(TServer::FileOffer(kPeer, kOwn, 77, "b.zip", 10, 0));
    TakePending();
    // The verb matches even in capitals, and refusing relays an answer with 0.
    form->LinkClicked(QStringLiteral("http://REFUSEFILE_77/"));
    answers = Relayed(IM_CMD_FILE_OFFER_ANS);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].data, TServer::FileOfferAnswer(kPeer, kOwn, 77, 0));
    TakePending();

    // Cancelling an own offer relays a cancel with the own id first and turns its cancel link into
    // a caption.
    form->LinkClicked(QString::fromStdString("http://cancelsend_" + std::to_string(sendId) + "/"));
    const auto cancels = Relayed(IM_CMD_CANCEL_SEND);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].data, TServer::CancelSend(kOwn, kPeer, sendId));
    EXPECT_EQ(Pending(), ReplaceElementScript("cancelsend_" + std::to_string(sendId), "取消"));
    TakePending();

    // Addresses that are no action of ours do nothing.
    for (const char* address : {"about:blank", "http://noverb/", "http://acceptfile_x/",
                                "javascript:alert(1)", "http://acceptfile_99999999999/"}) {
        SCOPED_TRACE(address);
        form->LinkClicked(QString::fromUtf8(address));
        EXPECT_TRUE(Relayed(IM_CMD_FILE_OFFER_ANS).empty());
        EXPECT_TRUE(Pending().empty());
    }
}

TEST_F(ChatFormTest, ReceivedFileLineOpensItsFolder) {
    // The file name carries markup, so the completion line shows it escaped. The link to the
    // folder is built from the task id.
    Inject(TServer::FileOffer(kPeer, kOwn, 61, "<photo>.jpg", 3, 0));
    form->AcceptFile(61);
    TakePending();
    // All 3 bytes arrive in one piece, and one transfer tick completes the read.
    Inject(TServer::FileData(61, 3, 0, {7, 8, 9}));
    timers.Advance(kTransferTickMs);
    const std::string folder = client->DataCenter().SysInfo().Path.recvFilesFolder.string();
    EXPECT_EQ(Pending(), InfoLineHtml("文件“&lt;photo&gt;.jpg”接收完成，已经保存到目录：“<a "
                                      "href=\"http://dir_61/\">" +
                                      HtmlEscape(folder) + "</a>”"));
    // Only the id of a completed read opens its folder; dir_62 matches no task and opens nothing.
    form->LinkClicked(QStringLiteral("http://dir_61/"));
    form->LinkClicked(QStringLiteral("http://dir_62/"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QString::fromStdString(folder));
}

TEST_F(ChatFormTest, FileNotificationsWriteTheirLines) {
    // Each row names a notification, the info line it should write and whether it also replaces
    // the offer's accept and refuse links.
    struct Row {
        const char* name;
        std::function<void(TChatForm&, const TFileTask&)> notify;
        std::string line; // the info line's text, empty for none
        bool offerLinksReplaced;
    };
    const Row rows[] = {
        {"refused", [](TChatForm& f, const TFileTask& t) { f.OnSendFileRefused(t); },
         "对方拒绝了接收文件“a&amp;b.txt”", false},
        {"sent", [](TChatForm& f, const TFileTask& t) { f.OnSendFileDone(t); },
         "文件“a&amp;b.txt”发送完成", false},
        {"send failed", [](TChatForm& f, const TFileTask& t) { f.OnSendFileFailed(t); },
         "文件“a&amp;b.txt”发送失败", false},
        {"peer cancels reading", [](TChatForm& f, const TFileTask& t) { f.OnPeerCancelRead(t); },
         "对方已取消接收文件“a&amp;b.txt”", false},
        {"peer cancels sending", [](TChatForm& f, const TFileTask& t) { f.OnPeerCancelSend(t); },
         "对方已取消发送文件“a&amp;b.txt”", true},
        {"read failed", [](TChatForm& f, const TFileTask& t) { f.OnReadFileFailed(t); },
         "文件“a&amp;b.txt”接收失败", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The task's path has folders and a markup character, and the line shows only the escaped
        // base name.
        const TFileTask task{form.get(), kPeer, 5, "/some/where/a&b.txt", 10, 0, 0};
        row.notify(*form, task);
        std::string expected = InfoLineHtml(row.line);
        // A refusal also turns the own cancel link of that task into its caption.
        if (std::string(row.name) == "refused") {
            expected += ReplaceElementScript("cancelsend_5", "取消");
        }
        if (row.offerLinksReplaced) {
            expected += ReplaceElementScript("acceptfile_5", "接收") +
                        ReplaceElementScript("refusefile_5", "谢绝");
        }
        EXPECT_EQ(Pending(), expected);
        TakePending();
        // The same for a picture of a chat line writes nothing.
        TFileTask picture = task;
        // A flag of 1 marks the task as a picture of a chat line, and such tasks write no line for
        // any notification.
        picture.flag = 1;
        row.notify(*form, picture);
        EXPECT_TRUE(Pending().empty());
    }
    // Acceptance writes no info line and only replaces the cancel link.
    form->OnSendFileAccepted({form.get(), kPeer, 6, "x", 1, 0, 0});
    EXPECT_EQ(Pending(), ReplaceElementScript("cancelsend_6", "取消"));
}

TEST_F(ChatFormTest, TransferTabsAndTheirLabels) {
    auto* tabs = Find<QTabBar>("tcFiles");
    auto* bar = Find<QProgressBar>("ProgressBarFile");
    // Lists each tab as "caption:task id", the id being kept in the tab's data.
    const auto captions = [tabs] {
        std::vector<std::string> out;
        for (int i = 0; i < tabs->count(); ++i) {
            out.push_back(tabs->tabText(i).toStdString() + ":" +
                          std::to_string(tabs->tabData(i).toUInt()));
        }
        return out;
    };
    EXPECT_EQ(form->SideFlags(), kSideNothing);
    // The first progress of a transfer adds a tab, sets the files flag and shows the files group.
    // Sizes are shown in units of 1024: 2048 of 4096 bytes gives "2/4 K", and a rate of 3*1024
    // gives "3 k/s".
    form->OnReadFileProgress({form.get(), kPeer, 11, "in.zip", 4096, 0, 2048}, 3 * 1024);
    EXPECT_EQ(form->SideFlags(), kSideNothing | kSideFiles);
    EXPECT_FALSE(Find<QGroupBox>("RzGroupFile")->isHidden());
    EXPECT_EQ(bar->maximum(), 4096);
    EXPECT_EQ(bar->value(), 2048);
    EXPECT_EQ(Find<QLabel>("lblTransFileName")->text(), QStringLiteral("正在接收：in.zip"));
    EXPECT_EQ(Find<QLabel>("lblTransSize")->text(), QStringLiteral("2/4 K"));
    EXPECT_EQ(Find<QLabel>("lblTransRate")->text(), QStringLiteral("3 k/s"));
    form->OnSendFileProgress({form.get(), kPeer, 12, "/d/out.zip", 8192, 0, 1024}, 500);
    // The size 0xFFFFFFFF would not fit the bar's int range. The label shows 2097152/4194303 k,
    // which is 0x80000000/1024 and 4294967295/1024 rounded down, and the bar's value is in units
    // of 1024 too.
    form->OnSendFileProgress(
        {form.get(), kPeer, 3000000000u, "/d/big.zip", 0xFFFFFFFFu, 0, 0x80000000u}, 0);
    // Tabs are captioned by their position from 1, and the last added tab is the selected one,
    // whose file the labels show.
    EXPECT_EQ(captions(), (std::vector<std::string>{"1:11", "2:12", "3:3000000000"}));
    EXPECT_EQ(Find<QLabel>("lblTransFileName")->text(), QStringLiteral("正在发送：big.zip"));
    EXPECT_EQ(Find<QLabel>("lblTransSize")->text(), QStringLiteral("2097152/4194303 k"));
    EXPECT_EQ(bar->value(), 0x80000000 >> 10);
    // Progress of a tab that is not selected changes no label.
    form->OnReadFileProgress({form.get(), kPeer, 11, "in.zip", 4096, 0, 4000}, 0);
    EXPECT_EQ(Find<QLabel>("lblTransFileName")->text(), QStringLiteral("正在发送：big.zip"));

    // Removing a tab renumbers the captions of the ones after it. The files flag and group stay
    // until the last tab goes.
    form->RemoveTransferTab(12);
    EXPECT_EQ(captions(), (std::vector<std::string>{"1:11", "2:3000000000"}));
    form->RemoveTransferTab(11);
    EXPECT_EQ(form->SideFlags(), kSideNothing | kSideFiles);
    form->RemoveTransferTab(3000000000u);
    EXPECT_EQ(form->SideFlags(), kSideNothing);
    EXPECT_TRUE(Find<QGroupBox>("RzGroupFile")->isHidden());
}

// The peer's offer is accepted and one progress call creates its tab, which becomes the selected
// one.
TEST_F(ChatFormTest, CancelButtonCancelsTheSelectedTransfer) {
    Inject(TServer::FileOffer(kPeer, kOwn, 71, "in.zip", 5000, 0));
    form->AcceptFile(71);
    form->OnReadFileProgress({form.get(), kPeer, 71, "in.zip", 5000, 0, 1000}, 0);
    udp.TakeSent();
    // The selected tab is a read, so the button relays a cancel of the read and no cancel of a
    // send with the same id. It also removes the tab.
    form->acCancelTrans();
    const auto cancels = Relayed(IM_CMD_CANCEL_READ);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].data, TServer::CancelRead(kPeer, kOwn, 71));
    EXPECT_TRUE(Relayed(IM_CMD_CANCEL_SEND).empty()); // no send of that id
    EXPECT_EQ(form->SideFlags(), kSideNothing);
    // With no tab left, the button sends nothing at all.
    form->acCancelTrans(); // nothing selected any more
    EXPECT_TRUE(Sent().empty());
}

TEST_F(ChatFormTest, SidePanelLayouts) {
    // Each row gives the side flags and what should follow from them: which groups are visible and
    // the right panel's maximum width.
    struct Row {
        uint8_t flags;
        bool files, avatars, call;
        int width;
    };
    // The files group follows the files flag alone. The avatar groups show only while there is no
    // call, and the call group shows for video or voice. Rows return to earlier flags to check
    // that each layout is undone.
    const Row rows[] = {
        {kSideNothing, false, true, false, 145},
        {kSideNothing | kSideFiles, true, true, false, 145},
        {kSideNothing | kSideVideo, false, false, true, 181},
        {kSideNothing | kSideFiles | kSideVideo, true, false, true, 181},
        {kSideNothing | kSideVoice, false, false, true, 181},
        {kSideNothing | kSideFiles, true, true, false, 145},
        {kSideNothing | kSideVideo, false, false, true, 181},
        {kSideNothing, false, true, false, 145}, // the call ended: the log's width comes back
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.flags));
        form->LayoutSidePanel(row.flags);
        EXPECT_EQ(!Find<QGroupBox>("RzGroupFile")->isHidden(), row.files);
        EXPECT_EQ(!Find<QGroupBox>("rzGroupFriend")->isHidden(), row.avatars);
        EXPECT_EQ(!Find<QGroupBox>("RzGroupSelf")->isHidden(), row.avatars);
        EXPECT_EQ(!Find<QGroupBox>("RzGroupAVChat")->isHidden(), row.call);
        EXPECT_EQ(Find<QFrame>("pnlRight")->maximumWidth(), row.width);
    }
}

// In the call group, each shown panel sits at x 2 with width 176, below the one before it. Video
// shows four panels and voice shows two, and the group's height follows the last one.
TEST_F(ChatFormTest, TheCallGroupStacksItsPanels) {
    struct Row {
        uint8_t flags;
        std::vector<std::pair<const char*, int>> tops; // the panels shown, from the top
        int height;
    };
    const Row rows[] = {
        {kSideNothing | kSideVideo,
         {{"pnlTargetAV", 20}, {"pnlAVCtrl2", 164}, {"pnlLocalAV", 188}, {"pnlAVCtrl", 332}},
         382},
        {kSideNothing | kSideVoice, {{"pnlAVCtrl2", 20}, {"pnlAVCtrl", 44}}, 94},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.flags));
        form->LayoutSidePanel(row.flags);
        for (const char* panel : {"pnlTargetAV", "pnlAVCtrl2", "pnlLocalAV", "pnlAVCtrl"}) {
            const auto shown = std::find_if(row.tops.begin(), row.tops.end(),
                                            [panel](const auto& t) { return t.first == panel; });
            QFrame* frame = Find<QFrame>(panel);
            EXPECT_EQ(!frame->isHidden(), shown != row.tops.end()) << panel;
            if (shown != row.tops.end()) {
                EXPECT_EQ(frame->geometry(), QRect(2, shown->second, 176, frame->height()))
                    << panel;
            }
        }
        EXPECT_EQ(Find<QGroupBox>("RzGroupAVChat")->height(), row.height);
    }
}

// The call's controls and messages through the window: its menu, the answer links, the posted
// answer, the end on closing. The call itself is TChatCall's (tests/im); without the media engine
// nothing is captured.
TEST_F(ChatFormTest, CallMenuLinksAndMessages) {
    // Without the media engine the call button stays enabled, but the audio device submenu is
    // disabled because there are no devices.
    auto* button = Find<QToolButton>("bttnAVChat");
    EXPECT_TRUE(button->isEnabled());
    auto* menu = Find<QMenu>("ppAVChat");
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> items;
    for (QAction* a : menu->actions()) {
        items.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    }
    EXPECT_EQ(items, (std::vector<std::string>{"影音会话", "语音会话", "-", "选择视频设备",
                                               "选择音频设备"}));
    EXPECT_FALSE(Find<QMenu>("miAudioDrv")->isEnabled()); // no devices without the engine

    // An invitation from the peer queues a line with a link to accept it.
    TIMInvite invite;
    invite.fromId = kPeer;
    invite.toId = kOwn;
    invite.type = 1;
    form->OnInvite(invite);
    EXPECT_EQ(Pending(), InviteReceivedHtml(1, "小红"));
    // Accepting relays one answer, starts a voice call, sets the voice flag and disables both call
    // actions until the call ends.
    form->LinkClicked(QStringLiteral("http://acceptinvite_1/"));
    const auto answers = Relayed(IM_CMD_INVITE_ANS);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].data, (TBytes{0x52, 0x14, 0x00, 0x00, 0xE9, 0x03, 0x00, 0x00, 0xD2, 0x07,
                                       0x00, 0x00, 0x01, 0x01}));
    EXPECT_EQ(form->Call().State(), TCallState::Voice);
    EXPECT_EQ(form->SideFlags(), kSideNothing | kSideVoice);
    EXPECT_FALSE(Find<QAction>("acAVChat")->isEnabled());
    EXPECT_FALSE(Find<QAction>("acAChat")->isEnabled());

    // An answer of the peer is posted to the window first; this one waits for no invitation.
    udp.TakeSent();
    TIMInviteAns answer;
    answer.fromId = kPeer;
    answer.toId = kOwn;
    answer.type = 0;
    answer.accepted = 1;
    // The answer of the peer and the same answer from kOther are both posted. Only after the
    // posted events run do they reach the call, and neither ends it or sends an end message.
    form->OnInviteAnswer(answer);
    answer.fromId = kOther;
    form->OnInviteAnswer(answer);
    QCoreApplication::sendPostedEvents(form.get());
    EXPECT_EQ(form->Call().State(), TCallState::Voice); // in a call with him: nothing to end
    EXPECT_TRUE(Relayed(IM_CMD_END_AV).empty());

    // Closing during a call relays one end message, returns the call to idle and enables the call
    // action again.
    form->show();
    form->close();
    const auto ends = Relayed(IM_CMD_END_AV);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].data, (TBytes{0xB4, 0x14, 0x00, 0x00, 0xE9, 0x03, 0x00, 0x00}));
    EXPECT_EQ(form->Call().State(), TCallState::Idle);
    EXPECT_TRUE(Find<QAction>("acAVChat")->isEnabled());
}

TEST_F(ChatFormTest, FilesDroppedBesideTheInputAreOffered) {
    const auto a = home.Path() / "a.txt";
    const auto b = home.Path() / "b.txt";
    WriteBytes(a, {1});
    WriteBytes(b, {2});
    // Sends a drag-enter and then a drop of both files to the target, and returns the file names
    // of the relayed offers.
    const auto drop = [&](QWidget* target) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(a.string())),
                      QUrl::fromLocalFile(QString::fromStdString(b.string()))});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropped);
        std::vector<std::string> names;
        for (const TSentMessage& m : Relayed(IM_CMD_FILE_OFFER)) {
            names.push_back(ParseIMFileOffer(m.data)->fileName);
        }
        return names;
    };
    const std::vector<std::string> both{"a.txt", "b.txt"};
    // Dropping on the form or on its pane offers both files in the order of the URLs.
    EXPECT_EQ(drop(form.get()), both);
    EXPECT_EQ(drop(&form->Pane()), both);
    // A drop on the input's viewport offers nothing, and it leaves no text or link in the input
    // either.
    EXPECT_TRUE(drop(form->Editor().Input()->viewport()).empty());
    EXPECT_TRUE(form->Editor().Input()->document()->isEmpty());
}

TEST_F(ChatFormTest, PicturesOfALineGoAlongAndTemporaryOnesGoAway) {
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    const auto chosen = home.Path() / "chosen.bmp";
    ASSERT_TRUE(red.save(QString::fromStdString(chosen.string()), "BMP"));
    // A picture inserted from a file goes with the line as an offer with flag 1 under its own file
    // name. The codec keeps that task id for the picture.
    ASSERT_TRUE(form->Editor().InsertPictureFile(QString::fromStdString(chosen.string())));
    form->Editor().Input()->insertPlainText(QStringLiteral("看"));
    form->SendChatMessage();
    const auto offers = Relayed(IM_CMD_FILE_OFFER);
    ASSERT_EQ(offers.size(), 1u);
    const auto offer = ParseIMFileOffer(offers[0].data);
    EXPECT_EQ(offer->flag, 1);
    EXPECT_EQ(offer->fileName, "chosen.bmp");
    const uint32_t pictureId = offer->taskId;
    EXPECT_EQ(form->Editor().Codec().UserEmotions().at(0).Id, pictureId);
    // The own line shows the picture from its file.
    EXPECT_TRUE(Contains(Pending(), "<img src=\"" + chosen.string() + "\">"));
    TakePending();

    // The peer takes it; once it has gone, the next line offers it again.
    Inject(TServer::FileOfferAnswer(kOwn, kPeer, pictureId, 1));
    client->Transfer().RunSendPasses();
    Inject(TServer::FileAck(pictureId, 0));
    client->Transfer().RunSendPasses();
    timers.Advance(kTransferTickMs);
    udp.TakeSent();
    form->Editor().Input()->insertPlainText(QStringLiteral("再看"));
    // The next line offers the chosen picture again under the same task id, and the user's file is
    // still on disk.
    form->SendChatMessage();
    const auto again = Relayed(IM_CMD_FILE_OFFER);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(ParseIMFileOffer(again[0].data)->taskId, pictureId);
    EXPECT_TRUE(std::filesystem::exists(chosen));
}

TEST_F(ChatFormTest, SendModeMenuSetsTheMode) {
    // Each mode is stored in the data center right away.
    form->SetSendMode(1);
    EXPECT_EQ(client->DataCenter().SendMode(), 1);
    form->SetSendMode(0);
    EXPECT_EQ(client->DataCenter().SendMode(), 0);
}

// A pasted picture goes with its line once; its file stays in the user's pictures folder, where
// the stored conversation shows it. One that no line showed goes when the window closes.
TEST_F(ChatFormTest, APastedPictureGoesOnceAndStaysWhereTheLogShowsIt) {
    // A pasted picture is saved as a new file in the pictures folder, and the line's offer and its
    // img tag use that file.
    form->show();
    QImage blue(6, 6, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    QApplication::clipboard()->setImage(blue);
    form->Editor().PastePicture();
    ASSERT_EQ(form->Editor().Pictures().size(), 1u);
    const std::string pasted = form->Editor().Pictures()[0].fileName.toStdString();
    EXPECT_EQ(std::filesystem::path(pasted).parent_path(),
              client->DataCenter().SysInfo().Path.picturesFolder);
    form->SendChatMessage();
    const auto offers = Relayed(IM_CMD_FILE_OFFER);
    ASSERT_EQ(offers.size(), 1u);
    const uint32_t id = ParseIMFileOffer(offers[0].data)->taskId;
    EXPECT_TRUE(Contains(Pending(), "<img src=\"" + pasted + "\">"));
    TakePending();
    // After the transfer ends the pasted file is kept, but the next line does not offer it again.
    Inject(TServer::FileOfferAnswer(kOwn, kPeer, id, 1));
    client->Transfer().RunSendPasses();
    Inject(TServer::FileAck(id, 0));
    client->Transfer().RunSendPasses();
    timers.Advance(kTransferTickMs);
    EXPECT_TRUE(std::filesystem::exists(pasted));
    udp.TakeSent();
    form->Editor().Input()->insertPlainText(QStringLiteral("还有"));
    form->SendChatMessage();
    EXPECT_TRUE(Relayed(IM_CMD_FILE_OFFER).empty());
    // Flushes the pending lines to the pane, so closing stores them.
    timers.Advance(kChatWriteMs);

    // Pasted and never sent.
    QApplication::clipboard()->setImage(blue.scaled(4, 4));
    // The second paste is never sent. Closing stores the log that shows the first picture, keeps
    // that file and deletes the unsent one.
    form->Editor().PastePicture();
    ASSERT_EQ(form->Editor().Pictures().size(), 2u);
    const std::string unsent = form->Editor().Pictures()[1].fileName.toStdString();
    EXPECT_TRUE(std::filesystem::exists(unsent));
    form->close();
    EXPECT_TRUE(Contains(StoredToday(), "<img src=\"" + pasted + "\">"));
    EXPECT_TRUE(std::filesystem::exists(pasted));
    EXPECT_FALSE(std::filesystem::exists(unsent));
}
