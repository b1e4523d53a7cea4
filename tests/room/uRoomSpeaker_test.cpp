/*
 * Tests the loudspeaker and the temporary announcement. Free rule functions are checked first: the
 * font template, the sender header and glow, the length and pane limits, preview-link parsing, the
 * welcome-markup check and rich-run filtering. TRoomSpeaker then runs against a fake host, link
 * and dialogs, with recorded notices, sent chat commands and dialog calls compared, and its answer
 * packet is parsed. The last group builds the real Qt forms with recording panes and recorded
 * boxes, and drives editors, combo boxes, the clipboard and the emoticon picker directly.
 */
#include "common/uChatFont.h"
#include "platform/uMessageBox.h"
#include "platform/uRichTextEdit.h"
#include "room/uFormSpeaker.h"
#include "room/uFrmGongGao.h"
#include "room/uRoomDialogs.h"
#include "room/uRoomSpeaker.h"
#include "room/uSPMsgEditor.h"
#include "support/qt/uRecordedBoxes.h"
#include "support/qt/uRoomDialogFakes.h"
#include "support/qt/uRoomWindowFakes.h"
#include "support/uHex.h"
#include "support/uTempHome.h"
#include "zephane/uBranding.h"
#include "zephane/uEmotionForm.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(SpeakerRules, TemplateFillsStylesFontAndMessage) {
    TChatFont font;
    font.name = "黑体";
    font.color = 0x0000FF; // red
    // Style bit 1 adds <B>, 4 adds <U> and 2 adds <I>. The header goes before all the tags, and
    // the message text, braces included, is left as it is.
    font.style = 1 | 4;
    // The stored colour 0x0000FF is written as #FF0000, so its low byte becomes the first pair of
    // the HTML colour.
    EXPECT_EQ(ApplySpeakerTemplate("H:", "hi {b}", font),
              "H:<B><U><font face=\"黑体\" color=\"#FF0000\">hi {b}</font></B></U>");
    font.style = 2;
    EXPECT_EQ(ApplySpeakerTemplate("", "x", font),
              "<I><font face=\"黑体\" color=\"#FF0000\">x</font></I>");
}

TEST(SpeakerRules, HeaderAndGlow) {
    // Id 1 is the system account: its header carries the system caption and it does not glow.
    // Another sender shows nick(id), ends with a colon and glows.
    EXPECT_TRUE(Contains(SpeakerHeaderHtml(1, "sys", 0, "http://home.example/"), "【系统消息】"));
    EXPECT_FALSE(SpeakerGlow(1));
    const std::string header = SpeakerHeaderHtml(5000, "小明", 0xFF0000, "");
    EXPECT_TRUE(Contains(header, "小明(5000)"));
    EXPECT_EQ(header.back(), ':');
    EXPECT_TRUE(SpeakerGlow(5000));
}

TEST(SpeakerRules, LimitsAndPreviewLinks) {
    EXPECT_EQ(SpeakerTextLimit(0), 34);
    EXPECT_EQ(SpeakerTextLimit(1), 70);
    // Kind 0 allows 34 characters in a 64-pixel pane, and kind 1 allows 70 in a 127-pixel pane.
    EXPECT_EQ(SpeakerPaneHeight(0), 64);
    EXPECT_EQ(SpeakerPaneHeight(1), 127);
    EXPECT_FALSE(SpeakerPreviewLink(QStringLiteral("about:blank")));
    EXPECT_FALSE(SpeakerPreviewLink(QStringLiteral("http://www.example.com/")));
    const auto user = SpeakerPreviewLink(QStringLiteral("http://param/123/"));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->userId, 123u);
    EXPECT_FALSE(user->answer);
    const auto answer = SpeakerPreviewLink(QStringLiteral("http://param/123|yes/"));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->answer);
    EXPECT_EQ(SpeakerPreviewLink(QStringLiteral("http://param/abc/"))->userId, 0u);
}

TEST(SpeakerRules, WelcomeMarkup) {
    // Each of <, - and > and the escaped forms counts as markup; plain text does not.
    for (const char* bad : {"a<b", "a-b", "a>b", "&lt;", "&gt;"}) {
        EXPECT_TRUE(HasWelcomeMarkup(QString::fromUtf8(bad))) << bad;
    }
    EXPECT_FALSE(HasWelcomeMarkup(QStringLiteral("欢迎光临")));
}

TEST(SpeakerRules, FilterPutsRunsBackOnlyWhenChanged) {
    // star turns every "bad" into "*" and serves as the word filter here.
    const auto star = [](const std::string& t) {
        std::string out = t;
        for (size_t at; (at = out.find("bad")) != std::string::npos;) {
            out.replace(at, 3, "*");
        }
        return out;
    };
    std::vector<TRichPart> parts(3);
    parts[0].text = QStringLiteral("good ");
    parts[1].isPicture = true;
    parts[1].picture.emotion = 12;
    parts[2].text = QStringLiteral(" words");
    // A filter that changes nothing gives std::nullopt, so the caller need not rewrite the editor.
    EXPECT_FALSE(FilterRichRuns(parts, star)); // nothing changed: the editor is left alone
    parts[2].text = QStringLiteral(" bad");
    const auto out = FilterRichRuns(parts, star);
    ASSERT_TRUE(out);
    // Only the changed text run differs, and the emoticon picture keeps its place between the
    // runs.
    EXPECT_EQ((*out)[2].text, QStringLiteral(" *"));
    EXPECT_TRUE((*out)[1].isPicture); // the picture stays
}

class SpeakerFeature : public ::testing::Test {
protected:
    // RechargeUrl is a global that the guest notice links to, so it is set before each test.
    void SetUp() override { RechargeUrl = "http://pay.example/r"; }
    TFakeDialogHost host;
    TFakeDialogLink link;
    TFakeDialogs dialogs;
    TRoomSpeaker speaker{host, link, dialogs};
};

TEST_F(SpeakerFeature, GuestGetsTheNoticeAndNoComposer) {
    // The third argument 0 makes the user a guest, who gets a notice with the recharge link and no
    // composer.
    host.AddUser(host.ownId, "guest", 0);
    speaker.acSpeakerExecute();
    EXPECT_TRUE(dialogs.calls.empty());
    ASSERT_EQ(host.notices.size(), 1u);
    EXPECT_TRUE(Contains(host.notices[0], "游客不能使用此功能"));
    EXPECT_TRUE(Contains(host.notices[0], "http://pay.example/r"));
}

TEST_F(SpeakerFeature, LineGoesOutSmallOnceWithoutBackgroundAndTheComposerCloses) {
    host.AddUser(host.ownId, "own");
    speaker.acSpeakerExecute();
    EXPECT_EQ(dialogs.lastSetup.ownNick, "own");
    TSpeakerLine line;
    line.text = "hello";
    dialogs.speakerLine = line;
    speaker.WMSendSpeaker();
    // One line is sent with the kind, background and repeat the composer starts with. On success
    // the composer is cleared and then closed.
    EXPECT_EQ(link.sent, (std::vector<std::string>{"chat 1 hello 0 0 3"}));
    EXPECT_EQ(dialogs.calls,
              (std::vector<std::string>{"speaker", "clear speaker", "close speaker"}));

    // A refusal: the notice, the text kept, the composer closed all the same.
    link.chatRefusal = "金币不足";
    dialogs.calls.clear();
    speaker.WMSendSpeaker();
    EXPECT_EQ(host.notices.back(), "小喇叭发送失败，原因：金币不足");
    // On a refusal the text is not cleared, so the user can send it again.
    EXPECT_EQ(dialogs.calls, (std::vector<std::string>{"close speaker"}));

    // Nothing to send: only closed.
    dialogs.speakerLine->text.clear();
    dialogs.calls.clear();
    link.sent.clear();
    speaker.WMSendSpeaker();
    // link.chatRefusal is still set, but with no text nothing reaches the link.
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(dialogs.calls, (std::vector<std::string>{"close speaker"}));
}

TEST_F(SpeakerFeature, AnnouncementNeedsRightsAndGoesOutAsKindOne) {
    host.AddUser(host.ownId, "own");
    speaker.acMngMsgExecute();
    speaker.btnGongGaoClick();
    // Without rights, both entry points refuse with their own notice and open no dialog.
    ASSERT_EQ(host.notices.size(), 2u);
    EXPECT_TRUE(Contains(host.notices[0], "非会员不能使用此功能"));
    EXPECT_TRUE(Contains(host.notices[1], "您没有此权限"));
    EXPECT_TRUE(dialogs.calls.empty());

    // By the bit rule of the settings tests, right 24 is bit 8 * 3 + 7 - 0 = 31, which is
    // 0x80000000.
    host.users[host.ownId].entry.rights = 0x80000000; // right 24
    dialogs.announcement = TAnnouncementLine{"通知", TChatFont{}};
    speaker.acMngMsgExecute();
    // The announcement goes straight out through the link as a chat command of kind one.
    EXPECT_EQ(link.sent, (std::vector<std::string>{"chat 5000 通知 1 0 1"}));
    link.chatRefusal = "x";
    speaker.btnGongGaoClick();
    // With the right, btnGongGaoClick also reaches the link, and a refusal becomes a notice that
    // carries its reason.
    EXPECT_EQ(host.notices.back(), "【提示】：发送临时公告失败，原因 x");
}

TEST_F(SpeakerFeature, Answers) {
    // 1094: result at 12, coins (int64) at 13.
    const struct {
        const char* hex;
        const char* notice;
        bool coins;
    } cases[] = {
        {"46 04 00 00 00 00 00 00 00 00 00 00 00 e8 03 00 00 00 00 00 00", "小喇叭信息发布成功！",
         true},
        {"46 04 00 00 00 00 00 00 00 00 00 00 01 e8 03 00 00 00 00 00 00",
         "发送小喇叭失败，可能是您的金币不足。", true},
        {"46 04 00 00 00 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 00",
         "发送小喇叭失败，因为房间已经设定为禁止发送小喇叭。", false},
        {"46 04 00 00 00 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 00",
         "发送小喇叭失败，您被禁止发送小喇叭。", false},
    };
    // Results 0 and 1 both pass the 1000 coins at offset 13 to the host; results 2 and 3 give only
    // their notice.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice);
        host.notices.clear();
        host.coins.clear();
        speaker.HandleSpeakerResult(Hex(c.hex));
        EXPECT_EQ(host.notices, std::vector<std::string>{c.notice});
        EXPECT_EQ(host.coins, c.coins ? std::vector<int64_t>{1000} : std::vector<int64_t>{});
    }
    host.notices.clear();
    std::vector<uint8_t> shortOne = Hex(cases[0].hex);
    shortOne.pop_back();
    // A packet one byte too short for the coins field is ignored and gives no notice.
    speaker.HandleSpeakerResult(shortOne);
    EXPECT_TRUE(host.notices.empty());
}

// ---- The composer's widgets ----

class SpeakerWidgets : public ::testing::Test {
protected:
    std::vector<std::string> boxes;
    TRecordedBoxes recordedBoxes{boxes};
    std::vector<TRecordingPane*> panes; // owned by their placeholders
    // Each pane a form creates is recorded in order, so panes[0] is the first one built.
    TRoomPaneFactory Panes() {
        return [this](QWidget* parent) -> IRoomPane* {
            panes.push_back(new TRecordingPane(parent));
            return panes.back();
        };
    }
};

TEST_F(SpeakerWidgets, LengthsFollowTheKind) {
    TFormSpeaker form(nullptr, Panes());
    TRichTextEdit& edit = form.Editor().Editor();
    const struct {
        uint8_t kind;
        int typed;
        int kept;
        int pane;
    } cases[] = {{0, 34, 34, 64}, {0, 35, 34, 64}, {1, 70, 70, 127}, {1, 71, 70, 127}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        form.SelectKind(c.kind);
        edit.Clear();
        edit.insertPlainText(QString(c.typed, u'字'));
        EXPECT_EQ(edit.toPlainText().size(), c.kept);
        EXPECT_EQ(form.PreviewHeight(), c.pane);
    }
    // Hidden options: small, no background, once.
    TFormSpeaker fresh(nullptr, Panes());
    // A fresh form's line uses kind 0, background 0 and one repeat, the options the form does not
    // show.
    const TSpeakerLine line = fresh.Line();
    EXPECT_EQ(line.kind, 0);
    EXPECT_EQ(line.background, 0);
    EXPECT_EQ(line.repeat, 1u);
}

TEST_F(SpeakerWidgets, PreviewGlowsExceptForTheSystemAccount) {
    TTempHome home;
    // The preview template is read from the temporary home: %faguang% takes the glow class and
    // %Msg% takes the message.
    home.Write("Setting/SpeakerHtml.oskel", "<div class=\"%faguang%\">%Msg%</div>");
    TFormSpeaker form(nullptr, Panes());
    TSpeakerSetup setup;
    setup.ownId = 1;
    form.Setup(setup);
    form.Editor().FormShow();
    // Own id 1 is the system account, so the class stays empty and the system caption is shown.
    const std::string system = panes[0]->log.back();
    EXPECT_TRUE(Contains(system, "write <div class=\"\">"));
    EXPECT_TRUE(Contains(system, "【系统消息】"));
    setup.ownId = 5000;
    setup.ownNick = "own";
    // Running Setup again with another id rewrites the same pane, so only its last write is
    // checked.
    form.Setup(setup);
    form.Editor().FormShow();
    EXPECT_FALSE(Contains(panes[0]->log.back(), "【系统消息】"));
    EXPECT_TRUE(Contains(panes[0]->log.back(), "own(5000)"));
    EXPECT_TRUE(Contains(panes[0]->log.back(), "write <div class=\"faguang\">"));
}

TEST_F(SpeakerWidgets, FilterOnEveryChange) {
    TFormSpeaker form(nullptr, Panes());
    TSpeakerSetup setup;
    int calls = 0;
    // The filter counts its calls and turns the whole text "bad" into "*".
    setup.filter = [&calls](const std::string& t) {
        ++calls;
        return t == "bad" ? std::string("*") : t;
    };
    form.Setup(setup);
    TRichTextEdit& edit = form.Editor().Editor();
    edit.insertPlainText(QStringLiteral("ok"));
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("ok"));
    edit.Clear();
    edit.insertPlainText(QStringLiteral("bad"));
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("*"));
    // The filter ran as the text was typed, with no explicit call.
    EXPECT_GT(calls, 0);
}

TEST_F(SpeakerWidgets, PastedPictureInsertsNothing) {
    TFormSpeaker form(nullptr, Panes());
    TRichTextEdit& edit = form.Editor().Editor();
    auto* data = new QMimeData;
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    // The clipboard takes ownership of the QMimeData, so it is not deleted here.
    data->setImageData(image);
    QGuiApplication::clipboard()->setMimeData(data);
    edit.paste();
    // A pasted image adds no picture, and pasting text afterwards still works.
    EXPECT_TRUE(edit.Pictures().empty());
    QGuiApplication::clipboard()->setText(QStringLiteral("文字"));
    edit.paste();
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("文字"));
}

TEST_F(SpeakerWidgets, AnnouncementWithAHyphenIsRefused) {
    TfrmGongGao form(nullptr);
    form.Editor().insertPlainText(QStringLiteral("a-b"));
    form.Button1Click();
    // A hyphen is refused with a box, and the dialog stays open with result 0.
    EXPECT_EQ(boxes, (std::vector<std::string>{"提示信息: 欢迎词中不能包含字符<->"}));
    EXPECT_EQ(form.result(), 0);
    // After Clear, the same form accepts plain text.
    form.Clear();
    form.Editor().insertPlainText(QStringLiteral("公告"));
    form.Button1Click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST_F(SpeakerWidgets, AnnouncementEmptiedAfterEveryEnd) {
    QWidget owner;
    TRoomDialogs dialogs(&owner, Panes());
    const struct {
        const char* typed;
        bool ok;
        std::optional<std::string> line;
    } cases[] = {
        {"公告", true, "公告"},
        {"   ", true, ""}, // nothing to send after the encoding: emptied all the same
        {"公告", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed + std::to_string(c.ok));
        TfrmGongGao* shown = nullptr;
        // RunAnnouncement runs the dialog modally, so a zero-delay timer acts inside its event
        // loop. It finds the dialog, types, and then confirms or cancels.
        QTimer::singleShot(0, &owner, [&] {
            shown = owner.findChild<TfrmGongGao*>();
            ASSERT_NE(shown, nullptr);
            shown->Editor().insertPlainText(QString::fromUtf8(c.typed));
            if (c.ok) {
                shown->Button1Click();
            } else {
                shown->reject();
            }
        });
        const std::optional<TAnnouncementLine> line = dialogs.RunAnnouncement({}, false);
        ASSERT_NE(shown, nullptr);
        // Confirming blank text still gives a line, with empty text; cancelling gives no line.
        EXPECT_EQ(line ? std::optional<std::string>(line->text) : std::nullopt, c.line);
        // The editor is emptied on every way out, so the next opening starts blank.
        EXPECT_TRUE(shown->Editor().toPlainText().isEmpty());
    }
}

// Both editors show "宋体" at 10 points when opened, send what they show, and keep a size the
// user chose.
TEST_F(SpeakerWidgets, EditorsOpenWithTheDefaultFont) {
    TfrmGongGao announcement(nullptr);
    TFormSpeaker speaker(nullptr, Panes());
    const struct {
        const char* name;
        QWidget* window;
        std::function<TChatFont()> font;
        TRichTextEdit* editor;
    } cases[] = {
        {"announcement", &announcement, [&] { return announcement.Font(); },
         &announcement.Editor()},
        {"loudspeaker", &speaker, [&] { return speaker.Editor().Font(); },
         &speaker.Editor().Editor()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Showing the window puts the default name and size into both combo boxes and the editor.
        c.window->show();
        auto* names = c.window->findChild<QComboBox*>("cbFontName");
        auto* sizes = c.window->findChild<QComboBox*>("cbFontSize");
        EXPECT_EQ(names->currentText(), QStringLiteral("宋体"));
        EXPECT_EQ(sizes->currentText(), QStringLiteral("10"));
        EXPECT_EQ(c.font().name, "宋体");
        EXPECT_EQ(c.font().size, 10);
        EXPECT_EQ(c.editor->currentFont().pointSize(), 10);
        // A size chosen: the name stays, the size goes out and is kept for the next opening.
        sizes->setCurrentIndex(sizes->findText(QStringLiteral("14")));
        EXPECT_EQ(c.font().name, "宋体");
        EXPECT_EQ(c.font().size, 14);
        c.window->hide();
        c.editor->Clear();
        c.window->show();
        // Hiding, clearing and showing again keep the chosen 14.
        EXPECT_EQ(c.font().size, 14);
        EXPECT_EQ(c.editor->currentFont().pointSize(), 14);
        c.window->hide();
    }
}

// "字体" and "表情" keep their captions over the skin's pictures, which carry none; "表情"
// pops the picker up above itself, and the emoticon picked goes into the editor.
TEST_F(SpeakerWidgets, EditorButtonsReadableAndTheirPickerFillsTheEditor) {
    TTempHome home;
    // SkinPath is a global. It is pointed at a test skin under the temporary home and put back at
    // the end.
    const std::string skin = SkinPath;
    SkinPath = "SkinImages\\Test\\";
    QImage picture(40, 22, QImage::Format_RGB32);
    picture.fill(QColor(250, 200, 220));
    std::filesystem::create_directories(home / "SkinImages/Test/ChatRoom");
    std::filesystem::create_directories(home / "Emotion");
    for (const char* name : {"btnFont", "btnEmotion"}) {
        ASSERT_TRUE(
            picture.save(QString::fromStdString((home / "SkinImages/Test/ChatRoom").string()) +
                             "/" + name + ".bmp",
                         "BMP"));
    }
    // The emoticon config and a picture named 3.gif give the picker something to show; the picture
    // is written as PNG data under that name.
    home.Write("Emotion/EmConfig.Ini", "[SysEmotion]\r\nCount=1\r\nStartId=0\r\nEndId=89\r\n");
    ASSERT_TRUE(
        picture.save(QString::fromStdString((home / "Emotion").string()) + "/3.gif", "PNG"));
    TfrmGongGao announcement(nullptr);
    TFormSpeaker speaker(nullptr, Panes());
    const struct {
        const char* name;
        QWidget* window;
        TRichTextEdit* editor;
    } cases[] = {
        {"announcement", &announcement, &announcement.Editor()},
        {"loudspeaker", &speaker, &speaker.Editor().Editor()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.window->setGeometry(300, 350, 500, 250);
        c.window->show();
        auto* font = c.window->findChild<QToolButton*>("bttnFont");
        auto* emotion = c.window->findChild<QToolButton*>("bttnEmotion");
        EXPECT_EQ(font->text(), QStringLiteral("字体"));
        EXPECT_EQ(emotion->text(), QStringLiteral("表情"));
        // The skin picture is applied through the style sheet, while the caption stays.
        EXPECT_TRUE(emotion->styleSheet().contains("btnEmotion.bmp"));
        emotion->click();
        auto* picker = c.window->findChild<TEmotionForm*>();
        ASSERT_NE(picker, nullptr);
        ASSERT_TRUE(picker->isVisible());
        const QPoint corner = emotion->mapToGlobal(QPoint(0, 0));
        // The picker is centred over the button, and its bottom edge meets the button's top.
        EXPECT_EQ(picker->x() + picker->width() / 2, corner.x() + emotion->width() / 2);
        EXPECT_EQ(picker->y() + picker->height(), corner.y());
        // 3 * 30 + 15 points at the middle of the fourth 30-pixel cell in the first row, so
        // emoticon 3 is picked.
        picker->HotTrack(3 * 30 + 15, 15); // cell 3
        picker->pbImgsClick();
        // The click closes the picker and puts the picked emoticon into that window's editor.
        EXPECT_FALSE(picker->isVisible());
        ASSERT_EQ(c.editor->Pictures().size(), 1u);
        EXPECT_EQ(c.editor->Pictures()[0].emotion, 3);
        c.window->hide();
    }
    SkinPath = skin;
}

// A user's link in the preview opens the room's user menu on him (the room window's part is
// tested with the window); the own link, answer links and web addresses do not.
TEST_F(SpeakerWidgets, PreviewUserLinkGoesToTheRoom) {
    TFormSpeaker form(nullptr, Panes());
    std::vector<uint32_t> clicked;
    TSpeakerSetup setup;
    setup.ownId = 5000;
    setup.onUserLink = [&clicked](uint32_t id) { clicked.push_back(id); };
    form.Setup(setup);
    IRoomPane::TBeforeNavigate& navigate = panes.at(0)->navigate; // wbSpeakView
    ASSERT_TRUE(navigate);
    const struct {
        const char* address;
        bool taken;
        std::vector<uint32_t> clicked;
    } cases[] = {
        {"http://param/20001/", true, {20001}},
        {"http://param/5000/", true, {}},
        {"http://param/20001|yes/", true, {}},
        {"http://www.example.com/", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        clicked.clear();
        EXPECT_EQ(navigate(QString::fromLatin1(c.address)), c.taken);
        EXPECT_EQ(clicked, c.clicked);
    }
}

} // namespace
