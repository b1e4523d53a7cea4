/*
 * Renders the messenger's chat, history, search and settings windows with sample data and saves
 * each one as a PNG to be looked at by eye. The fixture copies the IM, face and Emotion folders
 * from the program folder into the rig's home and loads head images through a TChatPublicForm. It
 * then logs in and injects server answers carrying the own user's details, the peer's details and
 * the peer's state. Each test fills a window, shows it and calls Save. Save waits, grabs the
 * window, checks that it is not nearly blank and writes it to the screenshots folder.
 */
#include "im/uChatForm.h"
#include "im/uChatHistoryForm.h"
#include "im/uChatPublicForm.h"
#include "im/uDB.h"
#include "im/uDataCenter.h"
#include "im/uIMMsgEditor.h"
#include "im/uSearchForm.h"
#include "im/uUserDetail.h"
#include "im/uUserSettingForm.h"
#include "im/windows/uWindowRig.h"
#include "platform/uRichTextEdit.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <gtest/gtest.h>

#include <set>

// Pictures of the messenger windows for a look by eye: build/screenshots (ZEPHANE_SCREENSHOTS
// names another folder). They run on an X server, so that the panes draw as on a desktop; the
// pictures and faces are the built program folder's (ZEPHANE_PROGRAM).

namespace {

using TServer = TFakeIMServer;
constexpr uint32_t kPeer = 2002;

// The window as the screen shows it, once the engine has drawn.
void Save(QWidget& window, const char* name) {
    // The 800 ms wait lets web panes finish drawing before the grab.
    QTest::qWait(800);
    QImage image;
    // A grab from the screen takes what the display shows. When there is no screen or the grab is
    // null, the widget renders itself instead.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        image = screen->grabWindow(window.winId()).toImage();
    }
    if (image.isNull()) {
        image = window.grab().toImage();
    }
    std::set<QRgb> colours;
    // Every second pixel in each direction is sampled. For example, a 796x552 window gives 398x276
    // samples, and fewer than 8 distinct colours fails as an undrawn window.
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            colours.insert(image.pixel(x, y));
        }
    }
    EXPECT_GE(colours.size(), 8u) << name;
    const QString folder = qEnvironmentVariable("ZEPHANE_SCREENSHOTS");
    // The screenshots folder variable must be set; ASSERT ends Save here when it is not.
    ASSERT_FALSE(folder.isEmpty());
    QDir().mkpath(folder);
    EXPECT_TRUE(image.save(folder + "/" + name, "PNG"));
}

class MessengerScreens : public ::testing::Test, public TClientRig {
protected:
    MessengerScreens() {
        const std::filesystem::path program = qEnvironmentVariable("ZEPHANE_PROGRAM").toStdString();
        for (const char* folder : {"IM", "face", "Emotion"}) {
            // The error code makes a folder that is absent from the program folder be skipped
            // instead of throwing.
            std::error_code ec;
            std::filesystem::copy(program / folder, home.Path() / folder,
                                  std::filesystem::copy_options::recursive, ec);
        }
        // The form is kept as a member, so whatever it loaded stays alive for the whole test.
        resources = std::make_unique<TChatPublicForm>();
        resources->LoadHeadImages(home.Path());
        LoginOnline();
        // Details are key=value lines separated by CRLF, one answer for the own user and one for
        // the peer.
        Inject(TServer::UserInfoAnswer(TClientRig::kOwn, 3, 0,
                                       "NickName=小明\r\nFaceIndex=1\r\nSex=男\r\nRealName=王明\r\n"
                                       "Email=xm@example.com\r\nGrade=三级\r\nValidateType=1\r\n"
                                       "Idiograph=今天写代码\r\nCity=杭州\r\nProvince=浙江\r\n"));
        Inject(TServer::UserInfoAnswer(kPeer, 3, 0,
                                       "NickName=小红\r\nFaceIndex=3\r\nIdiograph=周末去爬山\r\n"));
        Inject(TServer::StateNotice(kPeer, {}));
    }

    std::unique_ptr<TChatPublicForm> resources;
};

} // namespace

TEST_F(MessengerScreens, ChatDuringATransfer) {
    const TDateTime now = DateTimeNow();
    TChatFormDeps deps;
    deps.timers = &timers;
    // A fixed clock gives every line in the picture the same timestamp.
    deps.now = [now] { return now; };
    TChatForm form(nullptr, 0, kPeer, client.get(), deps);
    form.resize(796, 552);
    form.show();
    TChatFont font;
    font.color = 0x804000;
    form.OnChatMessage(kPeer, "你好！上次说的照片整理好了吗？", font, now);
    form.Editor().Input()->insertPlainText(QStringLiteral("整理好了，马上发给你。"));
    form.SendChatMessage();
    const auto file = home.Path() / "旅行照片.zip";
    WriteBytes(file, std::vector<uint8_t>(3 * 1024 * 1024, 7));
    form.OfferFile(QString::fromStdString(file.string()));
    // A second offer comes from the peer, so the window shows a transfer in each direction.
    Inject(TServer::FileOffer(kPeer, TClientRig::kOwn, 4242, "会议纪要.docx", 52000, 0));
    const TSendFileTask sending{&form, kPeer, 99, file.string(), 3 * 1024 * 1024, 0, 1300 * 1024};
    // The accept and the progress (210 KiB of 3 MiB) are delivered straight to the form, with no
    // real transfer.
    form.OnSendFileAccepted(sending);
    form.OnSendFileProgress(sending, 210 * 1024);
    // Advancing the timers by kChatWriteMs lets the form's timed work up to then run before the
    // pane is read.
    timers.Advance(kChatWriteMs);
    ASSERT_TRUE(WaitFor([&] { return BodyOf(form.Pane()).contains(QStringLiteral("会议纪要")); }));
    Save(form, "chat-transfer.png");
}

TEST_F(MessengerScreens, History) {
    TDB& db = *client->DataCenter().DB();
    const struct {
        int day;
        const char* html;
    } pieces[] = {
        {3,
         "<font face=\"宋体\" color=\"#0000FF\"  style=\"font-size:10pt\">小红09:12:01<br></font>"
         "<table><tr><td width=\"10\"></td><td>早上好</td></tr></table>"},
        {4,
         "<font face=\"宋体\" color=\"#008000\"  style=\"font-size:10pt\">小明 20:01:45<br></font>"
         "<table><tr><td width=\"10\"></td><td>明天见</td></tr></table>"},
        {5,
         "<font face=\"宋体\" color=\"#0000FF\"  style=\"font-size:10pt\">小红 12:30:05<br></font>"
         "<table><tr><td width=\"10\"></td><td>照片收到了，谢谢！</td></tr></table>"},
    };
    for (const auto& piece : pieces) {
        TDBMessage m;
        m.FromID = kPeer;
        m.Msg = piece.html;
        // Each piece is dated on a different day at 12:00, so the history lists three days.
        m.MsgTime = EncodeDateTime(2024, 3, piece.day, 12);
        // AddMessage must return a positive value for each stored message.
        ASSERT_GT(db.AddMessage(m), 0);
    }
    auto* form = new TChatHistoryForm(nullptr, kPeer, client.get());
    form->show();
    ASSERT_TRUE(WaitFor([&] { return BodyOf(form->Pane()).contains(QStringLiteral("照片")); }));
    Save(*form, "history.png");
    delete form;
}

TEST_F(MessengerScreens, Search) {
    auto* form = new TfrmSearch(nullptr, client.get());
    form->show();
    form->acSearch();
    TIMUserPage page;
    const char* nicks[] = {"小红", "阿强", "Lily", "老张", "晴天", "大海", "木木"};
    for (size_t i = 0; i < std::size(nicks); ++i) {
        TIMUserEntry& e = page.entries[i];
        // Ids count up from 2002, the first being the peer. Sex alternates and every third entry
        // has a different city, so the list varies.
        e.userId = 2002 + static_cast<uint32_t>(i);
        e.nickName = nicks[i];
        e.sex = i % 2 == 0 ? "女" : "男";
        e.city = i % 3 == 0 ? "杭州" : "上海";
        e.faceIndex = static_cast<uint32_t>(i);
    }
    // The filled page is passed in as if the server had answered the search.
    form->OnOnlineUsersResult(page);
    Save(*form, "search.png");
    delete form;
}

TEST_F(MessengerScreens, Settings) {
    TUserSettingForm form(nullptr, client.get());
    {
        TUserDetail detail;
        {
            // The guard is held only while the detail is copied out, so FillFromDetail runs
            // without it.
            auto guard = client->DataCenter().Guard();
            detail = client->DataCenter().GetUser(TClientRig::kOwn)->detail;
        }
        form.FillFromDetail(detail);
    }
    form.show();
    Save(form, "settings.png");
}
