#include "common/uChatFont.h"
#include "platform/uMessageBox.h"
#include "platform/uRichTextEdit.h"
#include "room/uFormSpeaker.h"
#include "room/uFrmGongGao.h"
#include "room/uRoomSpeaker.h"
#include "room/uSPMsgEditor.h"
#include "support/qt/uRoomDialogFakes.h"
#include "support/qt/uRoomWindowFakes.h"
#include "support/uHex.h"
#include "support/uTempHome.h"
#include "zephane/uBranding.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(SpeakerRules, TemplateFillsStylesFontAndMessage) {
    TChatFont font;
    font.name = "黑体";
    font.color = 0x0000FF; // red
    font.style = 1 | 4;
    EXPECT_EQ(ApplySpeakerTemplate("H:", "hi {b}", font),
              "H:<B><U><font face=\"黑体\" color=\"#FF0000\">hi {b}</font></B></U>");
    font.style = 2;
    EXPECT_EQ(ApplySpeakerTemplate("", "x", font),
              "<I><font face=\"黑体\" color=\"#FF0000\">x</font></I>");
}

TEST(SpeakerRules, HeaderAndGlow) {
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
    for (const char* bad : {"a<b", "a-b", "a>b", "&lt;", "&gt;"}) {
        EXPECT_TRUE(HasWelcomeMarkup(QString::fromUtf8(bad))) << bad;
    }
    EXPECT_FALSE(HasWelcomeMarkup(QStringLiteral("欢迎光临")));
}

TEST(SpeakerRules, FilterPutsRunsBackOnlyWhenChanged) {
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
    EXPECT_FALSE(FilterRichRuns(parts, star)); // nothing changed: the editor is left alone
    parts[2].text = QStringLiteral(" bad");
    const auto out = FilterRichRuns(parts, star);
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)[2].text, QStringLiteral(" *"));
    EXPECT_TRUE((*out)[1].isPicture); // the picture stays
}

class SpeakerFeature : public ::testing::Test {
protected:
    void SetUp() override { RechargeUrl = "http://pay.example/r"; }
    TFakeDialogHost host;
    TFakeDialogLink link;
    TFakeDialogs dialogs;
    TRoomSpeaker speaker{host, link, dialogs};
};

TEST_F(SpeakerFeature, GuestGetsTheNoticeAndNoComposer) {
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
    EXPECT_EQ(link.sent, (std::vector<std::string>{"chat 1 hello 0 0 3"}));
    EXPECT_EQ(dialogs.calls,
              (std::vector<std::string>{"speaker", "clear speaker", "close speaker"}));

    // A refusal: the notice, the text kept, the composer closed all the same.
    link.chatRefusal = "金币不足";
    dialogs.calls.clear();
    speaker.WMSendSpeaker();
    EXPECT_EQ(host.notices.back(), "小喇叭发送失败，原因：金币不足");
    EXPECT_EQ(dialogs.calls, (std::vector<std::string>{"close speaker"}));

    // Nothing to send: only closed.
    dialogs.speakerLine->text.clear();
    dialogs.calls.clear();
    link.sent.clear();
    speaker.WMSendSpeaker();
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(dialogs.calls, (std::vector<std::string>{"close speaker"}));
}

TEST_F(SpeakerFeature, AnnouncementNeedsRightsAndGoesOutAsKindOne) {
    host.AddUser(host.ownId, "own");
    speaker.acMngMsgExecute();
    speaker.btnGongGaoClick();
    ASSERT_EQ(host.notices.size(), 2u);
    EXPECT_TRUE(Contains(host.notices[0], "非会员不能使用此功能"));
    EXPECT_TRUE(Contains(host.notices[1], "您没有此权限"));
    EXPECT_TRUE(dialogs.calls.empty());

    host.users[host.ownId].entry.rights = 0x80000000; // right 24
    dialogs.announcement = TAnnouncementLine{"通知", TChatFont{}};
    speaker.acMngMsgExecute();
    EXPECT_EQ(link.sent, (std::vector<std::string>{"chat 5000 通知 1 0 1"}));
    link.chatRefusal = "x";
    speaker.btnGongGaoClick();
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
    speaker.HandleSpeakerResult(shortOne);
    EXPECT_TRUE(host.notices.empty());
}

// ---- The composer's widgets ----

class SpeakerWidgets : public ::testing::Test {
protected:
    void SetUp() override {
        SetMessageBoxHook([this](const TMessageBoxRequest& r) {
            boxes.push_back(r.caption.toStdString() + ": " + r.text.toStdString());
            return TMsgResult::Ok;
        });
    }
    void TearDown() override { SetMessageBoxHook(nullptr); }
    std::vector<std::string> boxes;
    std::vector<TRecordingPane*> panes; // owned by their placeholders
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
    const TSpeakerLine line = fresh.Line();
    EXPECT_EQ(line.kind, 0);
    EXPECT_EQ(line.background, 0);
    EXPECT_EQ(line.repeat, 1u);
}

TEST_F(SpeakerWidgets, PreviewGlowsExceptForTheSystemAccount) {
    TTempHome home;
    home.Write("Setting/SpeakerHtml.oskel", "<div class=\"%faguang%\">%Msg%</div>");
    TFormSpeaker form(nullptr, Panes());
    TSpeakerSetup setup;
    setup.ownId = 1;
    form.Setup(setup);
    form.Editor().FormShow();
    const std::string system = panes[0]->log.back();
    EXPECT_TRUE(Contains(system, "write <div class=\"\">"));
    EXPECT_TRUE(Contains(system, "【系统消息】"));
    setup.ownId = 5000;
    setup.ownNick = "own";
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
    EXPECT_GT(calls, 0);
}

TEST_F(SpeakerWidgets, PastedPictureInsertsNothing) {
    TFormSpeaker form(nullptr, Panes());
    TRichTextEdit& edit = form.Editor().Editor();
    auto* data = new QMimeData;
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    data->setImageData(image);
    QGuiApplication::clipboard()->setMimeData(data);
    edit.paste();
    EXPECT_TRUE(edit.Pictures().empty());
    QGuiApplication::clipboard()->setText(QStringLiteral("文字"));
    edit.paste();
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("文字"));
}

TEST_F(SpeakerWidgets, AnnouncementWithAHyphenIsRefused) {
    TfrmGongGao form(nullptr);
    form.Editor().insertPlainText(QStringLiteral("a-b"));
    form.Button1Click();
    EXPECT_EQ(boxes, (std::vector<std::string>{"提示信息: 欢迎词中不能包含字符<->"}));
    EXPECT_EQ(form.result(), 0);
    form.Clear();
    form.Editor().insertPlainText(QStringLiteral("公告"));
    form.Button1Click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

} // namespace
