/*
 * Tests the room prompts at three levels: the pure rules for welcome texts, own information and
 * auto reply; the phrase file and per-number auto reply history on disk; and the windows and
 * TRoomPrompts actions. The window tests catch message boxes through a hook that records each text
 * and answers Ok. The feature tests build TRoomPrompts on fake host, link and dialogs and then
 * read what it left in them: lines sent on the link, notices, posted messages and counters. The
 * input callback given to TRoomPrompts records the text it was offered and answers with the
 * scripted button and text.
 */
#include "common/uMd5.h"
#include "platform/uMessageBox.h"
#include "room/uFrmSetSalutatory.h"
#include "room/uHotsaySetForm.h"
#include "room/uRoomPrompts.h"
#include "support/qt/uRecordedBoxes.h"
#include "support/qt/uRoomDialogFakes.h"
#include "support/uHex.h"
#include "support/uTempHome.h"
#include "zephane/uWindowMessages.h"

#include <gtest/gtest.h>

namespace {

// The four parts are joined with one hyphen between each, so an empty part leaves two hyphens in a
// row. A part holding a hyphen or the text '<b>' makes the join return a result that tests false.
TEST(PromptRules, WelcomeTextsJoinAndRefuseHyphens) {
    EXPECT_EQ(JoinSalutatory({"一", "二", "", "悄悄话"}), "一-二--悄悄话");
    EXPECT_FALSE(JoinSalutatory({"a-b", "", "", ""}));
    EXPECT_FALSE(JoinSalutatory({"", "<b>", "", ""}));
    // A hyphen in the whisper would break the split of the joined text: refused as well.
    EXPECT_FALSE(JoinSalutatory({"a", "b", "c", "d-e"}));
}

// Empty parts between hyphens are skipped, so '--a--b-c-d-e' yields a, b, c and d, and the fifth
// part e is dropped. With the second argument true, a part holding the RoomGongGao:Pic text comes
// back empty while the other parts keep their slots.
TEST(PromptRules, SplitTakesTheFirstFourNonEmptyParts) {
    const std::array<QString, 4> edits = SplitSalutatory(QStringLiteral("--a--b-c-d-e"), false);
    EXPECT_EQ(edits, (std::array<QString, 4>{"a", "b", "c", "d"}));
    const std::array<QString, 4> noPictures =
        SplitSalutatory(QStringLiteral("a-RoomGongGao:Pic1.gifUrl http://x-c-d"), true);
    EXPECT_EQ(noPictures, (std::array<QString, 4>{"a", "", "c", "d"}));
}

TEST(PromptRules, OwnInformationChecks) {
    // Each row gives the form values and the whole error text CheckUserInfo must return: messages
    // end in CRLF and come in a fixed order, and an empty text means accepted. Age and password
    // errors appear only in rows with change set; the third row leaves age empty and reports only
    // the nick.
    const struct {
        const char* nick;
        bool change;
        const char* age;
        const char* pw;
        const char* repeat;
        const char* errors;
    } cases[] = {
        {"小明", false, "", "", "", ""},
        {"", true, "", "", "", "昵称不能为空或含有非法字符\r\n年龄不能为空\r\n密码不能为空\r\n"},
        {"a%b", false, "", "", "", "昵称不能为空或含有非法字符\r\n"},
        {"a", true, "20", "x", "y", "两次密码输入不一致\r\n"},
        {"a", true, "20", "x", "x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nick);
        TUserInfoValues v;
        v.nick = QString::fromUtf8(c.nick);
        v.changePassword = c.change;
        v.age = QString::fromUtf8(c.age);
        v.newPassword = QString::fromUtf8(c.pw);
        v.repeatPassword = QString::fromUtf8(c.repeat);
        EXPECT_EQ(CheckUserInfo(v).toStdString(), c.errors);
    }
}

// Angle brackets in the reply become round brackets, and the accepted text goes to the front of
// the history. An empty text turns replying off and leaves the history as it was. Turning off with
// a text already in the list still leaves one entry.
TEST(PromptRules, AutoReplyTurnsTagsIntoBracketsAndKeepsHistory) {
    const TAutoReplyOutcome out =
        AutoReplyOk(true, QStringLiteral("<b>忙</b>"), QStringList{QStringLiteral("在开会")});
    EXPECT_TRUE(out.on);
    EXPECT_EQ(out.text, QStringLiteral("(b)忙(/b)"));
    EXPECT_EQ(out.history, (QStringList{"(b)忙(/b)", "在开会"}));
    const TAutoReplyOutcome empty = AutoReplyOk(true, QString(), QStringList{"在开会"});
    EXPECT_FALSE(empty.on);
    EXPECT_EQ(empty.history, QStringList{"在开会"});
    EXPECT_EQ(AutoReplyOk(false, QStringLiteral("在开会"), {"在开会"}).history.size(), 1);
}

// A phrase holding a newline is read back as two phrases. Auto reply history is stored per number:
// 7 reads back what was written, and 8, never written, reads back empty.
TEST(PromptFiles, PhrasesRoundTripThroughTheZippedFile) {
    TTempHome home;
    const auto file = home.Path() / "Setting" / "HotSay.oskel";
    ASSERT_TRUE(WriteHotSayFile(file, {"你好", "第一行\n第二行"}));
    EXPECT_EQ(ReadHotSayFile(file), (QStringList{"你好", "第一行", "第二行"}));
    ASSERT_TRUE(WriteAutoReplyHistory(7, {"甲", "乙"}));
    EXPECT_EQ(ReadAutoReplyHistory(7), (QStringList{"甲", "乙"}));
    EXPECT_TRUE(ReadAutoReplyHistory(8).isEmpty());
}

// Every box is answered Ok and its text recorded, so tests compare exact messages in order.
// TearDown removes the hook because the lambda captures this and must not outlive the fixture.
class PromptWidgets : public ::testing::Test {
protected:
    void SetUp() override {
        SetMessageBoxHook([this](const TMessageBoxRequest& r) {
            boxes.push_back(r.text.toStdString());
            return TMsgResult::Ok;
        });
    }
    void TearDown() override { SetMessageBoxHook(nullptr); }
    TTempHome home;
    std::vector<std::string> boxes;
};

// Both added rows are left empty, so Apply shows the refusal once, creates no HotSay.oskel and
// leaves Saved false.
TEST_F(PromptWidgets, ApplyRefusesAnEmptyPhraseAndWritesNothing) {
    THotsaySetForm form(nullptr);
    form.btnAddClick();
    form.btnAddClick();
    form.btnApplyClick();
    EXPECT_EQ(boxes, std::vector<std::string>{"不允许包含空信息."});
    EXPECT_FALSE(std::filesystem::exists(home.Path() / "Setting" / "HotSay.oskel"));
    EXPECT_FALSE(form.Saved());
}

// A refused text leaves Changed false. A valid set is then joined as JoinSalutatory does, and the
// two empty middle parts give three hyphens in a row.
TEST_F(PromptWidgets, WelcomeWindowRefusesAHyphen) {
    TfrmSetSalutatory form(nullptr);
    form.SetTexts({"a-b", "", "", ""});
    form.btnOkClick();
    EXPECT_EQ(boxes, std::vector<std::string>{"欢迎词中不能包含字符<->"});
    EXPECT_FALSE(form.Changed());
    form.SetTexts({"欢迎", "", "", "悄悄"});
    form.btnOkClick();
    EXPECT_TRUE(form.Changed());
    EXPECT_EQ(form.Text(), "欢迎---悄悄");
}

// Members are built in declaration order, so boxes exists before recordedBoxes takes it and
// prompts is built last from host, link and dialogs. SetUp gives the own user 300 points, the
// value the exchange prompt offers, and stores the MD5 of 'old' as the current password digest.
class PromptsFeature : public ::testing::Test {
protected:
    void SetUp() override {
        host.AddUser(host.ownId, "own").entry.points = 300;
        host.param.PasswordMD5 = MD5String("old");
    }
    TFakeDialogHost host;
    TFakeDialogLink link;
    TFakeDialogs dialogs;
    std::vector<std::string> boxes;
    TRecordedBoxes recordedBoxes{boxes};
    int button = 1;
    QString answer;
    QString prefilled;
    TRoomPrompts prompts{host, link, dialogs,
                         [this](const QString&, const QString&, int, QString& input) {
                             prefilled = input;
                             input = answer;
                             return button;
                         }};
};

// locationHidden 1 makes the dialog open with locationVisible false. The dialog returns it ticked,
// so the sent command carries the tick, the own entry's byte becomes 0 and only the own id is
// refreshed.
TEST_F(PromptsFeature, OwnInformationSendsTheLocationTick) {
    host.users[host.ownId].entry.locationHidden = 1;
    TUserInfoValues v;
    v.nick = QStringLiteral("新名");
    v.sex = QStringLiteral("女");
    v.age = QStringLiteral("30");
    v.locationVisible = true;
    dialogs.userInfo = v;
    prompts.acChangeUserInfoExecute();
    EXPECT_FALSE(dialogs.userInfoShown.locationVisible); // filled from the hidden byte
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0], "userinfo 新名  女 30 1 0");
    EXPECT_EQ(host.users[host.ownId].entry.locationHidden, 0);
    EXPECT_EQ(host.refreshed, std::vector<uint32_t>{host.ownId});
}

// A wrong old password gives one failure box and sends nothing. Once 'old' matches the stored
// digest, that digest becomes MD5 of 'new', WM_HALL_SYNC_PASSWORD is posted once, and the one sent
// command contains the new digest.
TEST_F(PromptsFeature, PasswordChange) {
    TUserInfoValues v;
    v.nick = QStringLiteral("n");
    v.changePassword = true;
    v.oldPassword = QStringLiteral("wrong");
    v.newPassword = v.repeatPassword = QStringLiteral("new");
    dialogs.userInfo = v;
    prompts.acChangeUserInfoExecute();
    EXPECT_EQ(boxes, std::vector<std::string>{"修改用户信息失败: 旧密码错误。"});
    EXPECT_TRUE(link.sent.empty());

    // userInfo is changed in place, so the rest of the values from the first call stay as they
    // were.
    dialogs.userInfo->oldPassword = QStringLiteral("old");
    prompts.acChangeUserInfoExecute();
    EXPECT_EQ(host.param.PasswordMD5, MD5String("new"));
    EXPECT_EQ(host.posted, std::vector<uint32_t>{WM_HALL_SYNC_PASSWORD});
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_NE(link.sent[0].find(MD5String("new")), std::string::npos);
}

// With rights still 0 the hidden tick is not toggled, and the level notice goes through urlInfos
// instead of a box. Once the right is set, the same call toggles once.
TEST_F(PromptsFeature, HiddenTickNeedsTheRight) {
    TUserInfoValues v;
    v.nick = QStringLiteral("n");
    v.hidden = true;
    dialogs.userInfo = v;
    prompts.acChangeUserInfoExecute();
    EXPECT_EQ(host.hiddenToggles, 0);
    EXPECT_EQ(host.urlInfos, std::vector<std::string>{"提示信息: 您的等级无法设置隐身状态."});
    host.users[host.ownId].entry.rights = 0x10000; // right 23
    prompts.acChangeUserInfoExecute();
    EXPECT_EQ(host.hiddenToggles, 1);
}

// The answer carries only a result, so the new nick and age come from the values the dialog
// returned. A nonzero result keeps the own entry as it was and gives the failure notice.
TEST_F(PromptsFeature, AnswerOfOwnInformation) {
    TUserInfoValues v;
    v.nick = QStringLiteral("新名");
    v.sex = QStringLiteral("女");
    v.age = QStringLiteral("31");
    dialogs.userInfo = v;
    // 1006, 13 bytes: result at 12.
    prompts.OnChangeUserInfoAnswer(Hex("ee 03 00 00 00 00 00 00 00 00 00 00 01"));
    EXPECT_EQ(host.notices.back(), "修改用户资料失败！");
    EXPECT_EQ(host.users[host.ownId].entry.nick, "own");
    prompts.OnChangeUserInfoAnswer(Hex("ee 03 00 00 00 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(host.notices.back(), "修改用户资料成功。");
    EXPECT_EQ(host.users[host.ownId].entry.nick, "新名");
    EXPECT_EQ(host.users[host.ownId].entry.age, "31");
}

// With no text from the dialog nothing is sent. A joined text goes out as 'salutatory a-b-c-d'.
// The change notice also makes the dialogs refill, and texts received with OnWelcomeTexts are kept
// on the dialogs for the window.
TEST_F(PromptsFeature, WelcomeTextsGoOutAndAnswersReachTheWindow) {
    prompts.acSetSalutatoryExecute();
    EXPECT_TRUE(link.sent.empty());
    dialogs.salutatory = "a-b-c-d";
    prompts.acSetSalutatoryExecute();
    EXPECT_EQ(link.sent, std::vector<std::string>{"salutatory a-b-c-d"});
    prompts.OnSalutatoryChanged();
    EXPECT_EQ(host.notices.back(), "房间欢迎词已经更新");
    EXPECT_EQ(dialogs.calls.back(), "refill");
    prompts.OnWelcomeTexts("x-y");
    EXPECT_EQ(dialogs.keptSalutatory, "x-y");
}

// The dialog's on flag and text are copied to the host. N28Click reloads the phrases only when the
// phrase window reports that it saved.
TEST_F(PromptsFeature, AutoReplyAndPhrases) {
    dialogs.autoReply = TAutoReplyValues{true, QStringLiteral("忙")};
    prompts.acSetAutoReplyExecute();
    EXPECT_TRUE(host.autoReplyOn);
    EXPECT_EQ(host.autoReplyText, "忙");
    prompts.N28Click();
    EXPECT_EQ(host.hotSayReloads, 0);
    dialogs.hotSaySaved = true;
    prompts.N28Click();
    EXPECT_EQ(host.hotSayReloads, 1);
}

// Only button 1 with a positive whole number sends 'exchange N'. Button 2 or 0 and non-numeric
// text end silently, while 0 and negative numbers show the box. Every row is offered the own 300
// points as the prefilled text.
TEST_F(PromptsFeature, PointsExchange) {
    const struct {
        int button;
        const char* input;
        const char* sent;
        const char* box;
    } cases[] = {
        {1, "120", "exchange 120", nullptr},
        {2, "120", nullptr, nullptr},
        {0, "", nullptr, nullptr},
        {1, "abc", nullptr, nullptr},
        {1, "0", nullptr, "提示: 请输入大于0的数！"},
        {1, "-5", nullptr, "提示: 请输入大于0的数！"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Cleared for each row so that each row sees only its own sent line and box.
        link.sent.clear();
        boxes.clear();
        button = c.button;
        answer = QString::fromUtf8(c.input);
        prompts.acExchangeTickExecute();
        EXPECT_EQ(prefilled, QStringLiteral("300"));
        EXPECT_EQ(link.sent.empty() ? "" : link.sent[0], c.sent ? c.sent : "");
        EXPECT_EQ(boxes.empty() ? "" : boxes[0], c.box ? c.box : "");
    }
}

} // namespace
