/*
 * Tests for the user settings window, its face picker and the user information window, against a
 * logged-in client with captured datagrams. The fixture fills the shared resources with 82 faces
 * and writes three face files under the home folder. It then logs in, injects the server's answer
 * carrying the own user's detail, and fills a settings form from that cached detail. Tests change
 * widgets or call the form's actions, then check the change text it builds, the SET_USER_INFO
 * messages sent and the message boxes. Some inject answers and check the cache, the stored
 * password and the database.
 */
#include "common/uMd5.h"
#include "im/uChatPublicForm.h"
#include "im/uDB.h"
#include "im/uDataCenter.h"
#include "im/uFaceSelection.h"
#include "im/uUserDetail.h"
#include "im/uUserInfoForm.h"
#include "im/uUserSettingForm.h"
#include "im/windows/uWindowRig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

// The settings window, its face picker and the user information window on a connection of
// fakes, with shared resources of 82 big head pictures.

namespace {

using TServer = TFakeIMServer;

// Key=value lines ended by CRLF. Disable1v1=0 fills an unchecked box, while DisableLoginRing=-1
// fills a checked one.
const std::string kOwnDetail = "NickName=小明\r\nSex=男\r\nRealName=王明\r\nFaceIndex=5\r\n"
                               "ValidateType=1\r\nDisable1v1=0\r\nDisableLoginRing=-1\r\n"
                               "Grade=三级\r\nIntro=第一行\r\n";

class UserWindowsTest : public ::testing::Test, public TClientRig {
protected:
    UserWindowsTest() {
        // 82 faces, each with its own shade of red, in a big list and a half-size list. The picker
        // later reports 82.
        for (int i = 0; i < 82; ++i) {
            QImage face(40, 40, QImage::Format_RGB32);
            face.fill(QColor(i, 100, 200));
            resources.BHeadImages.Add(face);
            resources.MHeadImages.Add(face.scaled(20, 20));
        }
        // Only three face files exist, for indexes 0, 5 and 80. The .gif name is written with PNG
        // data, because the format is passed explicitly.
        for (const char* name : {"1.bmp", "6.bmp", "81.gif"}) {
            QImage picture(40, 40, QImage::Format_RGB32);
            picture.fill(Qt::gray);
            const auto file = home.Path() / "face" / name;
            std::filesystem::create_directories(file.parent_path());
            picture.save(QString::fromStdString(file.string()),
                         std::string(name).ends_with(".gif") ? "PNG" : "BMP");
        }
        LoginOnline();
        // The injected answer puts the own detail into the data center, where OwnDetail reads it.
        Inject(TServer::UserInfoAnswer(kOwn, 3, 0, kOwnDetail));
        // Drops the login and answer traffic so SetInfoTexts sees only what the tests cause.
        udp.TakeSent();
        settings = std::make_unique<TUserSettingForm>(nullptr, client.get());
        settings->FillFromDetail(OwnDetail());
    }
    ~UserWindowsTest() override { settings.reset(); }

    TUserDetail OwnDetail() {
        // The data center is read under its guard. The detail is returned by value, so it remains
        // usable after the guard is released.
        auto guard = client->DataCenter().Guard();
        return client->DataCenter().GetUser(kOwn)->detail;
    }
    template <class T> T* Find(const char* name) { return settings->findChild<T*>(name); }
    std::vector<std::string> SetInfoTexts() {
        // The detail text of each SET_USER_INFO message that went out.
        std::vector<std::string> out;
        for (const TSentMessage& m : Sent(IM_CMD_SET_USER_INFO)) {
            out.push_back(ParseIMSetUserInfo(m.data)->detail);
        }
        return out;
    }

    TChatPublicForm resources;
    TMessageBoxRecorder boxes;
    std::unique_ptr<TUserSettingForm> settings;
};

} // namespace

TEST_F(UserWindowsTest, FilledFromTheDetailWithNothingChanged) {
    EXPECT_EQ(Find<QLineEdit>("UserID")->text(), QStringLiteral("1001"));
    EXPECT_EQ(Find<QLineEdit>("NickName")->text(), QStringLiteral("小明"));
    EXPECT_EQ(Find<QComboBox>("Sex")->currentText(), QStringLiteral("男"));
    EXPECT_EQ(Find<QPlainTextEdit>("Intro")->toPlainText(), QStringLiteral("第一行"));
    EXPECT_EQ(Find<QLabel>("lblGrade")->text(), QStringLiteral("三级"));
    EXPECT_TRUE(Find<QRadioButton>("rbValidate1")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>("Disable1v1")->isChecked());
    // -1 in the detail means checked, and filling the form also sets the data center's flag.
    EXPECT_TRUE(Find<QCheckBox>("DisableLoginRing")->isChecked());
    EXPECT_TRUE(client->DataCenter().DisableLoginRing());
    EXPECT_EQ(Find<QLineEdit>("Email")->text(), QString()); // not in the detail: design text
    // With nothing touched, the change text is empty and Apply stays off.
    EXPECT_EQ(settings->BuildChangeText(), "");
    EXPECT_FALSE(Find<QPushButton>("btnApply")->isEnabled());
}

TEST_F(UserWindowsTest, OnlyWhatChangedIsSent) {
    Find<QLineEdit>("NickName")->setText(QStringLiteral("小明明"));
    EXPECT_EQ(settings->BuildChangeText(), "NickName=小明明\r\n");
    EXPECT_TRUE(Find<QPushButton>("btnApply")->isEnabled());
    // Both the CRLF and the bare LF in the intro become one space each, giving "两 行 字".
    Find<QPlainTextEdit>("Intro")->setPlainText(QStringLiteral("两\r\n行\n字"));
    QTest::mouseClick(Find<QCheckBox>("Disable1v1"), Qt::LeftButton);
    EXPECT_EQ(settings->BuildChangeText(),
              "NickName=小明明\r\nIntro=两 行 字\r\nDisable1v1=-1\r\n");
    QTest::mouseClick(Find<QCheckBox>("Disable1v1"), Qt::LeftButton);
    Find<QRadioButton>("rbValidate2")->click();
    settings->FacePicked(9);
    // The keys come out as NickName, Intro, ValidateType, FaceIndex, Disable1v1, not in the order
    // of the gestures.
    EXPECT_EQ(
        settings->BuildChangeText(),
        "NickName=小明明\r\nIntro=两 行 字\r\nValidateType=2\r\nFaceIndex=9\r\nDisable1v1=0\r\n");
    // Sending puts exactly the built text into one message and disables the pages until the answer
    // comes.
    EXPECT_EQ(settings->CheckAndSend(), TSettingSend::Sent);
    EXPECT_EQ(SetInfoTexts(), (std::vector<std::string>{settings->BuildChangeText()}));
    EXPECT_FALSE(Find<QTabWidget>("pgSetting")->isEnabled());
}

TEST_F(UserWindowsTest, ChecksRefuseBeforeAnythingIsSent) {
    struct Row {
        const char* name;
        std::function<void()> setUp;
        const char* box;
    };
    const Row rows[] = {
        {"empty nick", [&] { Find<QLineEdit>("NickName")->clear(); }, "提示信息|昵称不能为空。"},
        {"wrong old password",
         [&] {
             Find<QCheckBox>("cbChangePass")->setChecked(true);
             Find<QLineEdit>("edtOldPass")->setText("wrong");
         },
         "提示信息|旧密码有误。"},
        {"empty new password",
         [&] {
             // The old password is compared with the stored MD5, so rows that must pass that check
             // store the MD5 of "old" first.
             client->DataCenter().SetPasswordMD5(MD5String("old"));
             Find<QCheckBox>("cbChangePass")->setChecked(true);
             Find<QLineEdit>("edtOldPass")->setText("old");
         },
         "提示信息|密码不能为空。"},
        {"passwords differ",
         [&] {
             client->DataCenter().SetPasswordMD5(MD5String("old"));
             Find<QCheckBox>("cbChangePass")->setChecked(true);
             Find<QLineEdit>("edtOldPass")->setText("old");
             Find<QLineEdit>("edtNewPass")->setText("new1");
             Find<QLineEdit>("edtNewPass2")->setText("new2");
         },
         "提示信息|两次输入的密码不一致。"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Refilled for each row, so no earlier row's change carries over.
        settings->FillFromDetail(OwnDetail());
        boxes.boxes.clear();
        row.setUp();
        settings->show();
        settings->acAccept();
        // Each row gives exactly its own box, and no SET_USER_INFO goes out.
        EXPECT_EQ(boxes.boxes, (std::vector<std::string>{row.box}));
        EXPECT_TRUE(SetInfoTexts().empty());
        EXPECT_TRUE(settings->isVisible()); // the user mends it
    }
}

TEST_F(UserWindowsTest, NothingIsSentWhileOffline) {
    // The fixture's form is dropped before logging out, and a new form is filled from a bare
    // nickname.
    settings.reset();
    client->Logout();
    udp.TakeSent();
    TUserSettingForm offline(nullptr, client.get());
    offline.FillFromDetail(TUserDetail("NickName=小明\r\n"));
    offline.findChild<QLineEdit*>("NickName")->setText(QStringLiteral("新"));
    offline.acAccept();
    EXPECT_EQ(boxes.boxes,
              (std::vector<std::string>{"提示信息|您还没有登陆，不能保存用户设置，请先登陆。"}));
    EXPECT_TRUE(SetInfoTexts().empty());
}

TEST_F(UserWindowsTest, TheServersAnswerUpdatesCacheAndPassword) {
    // The stored MD5 of "old" makes the typed old password pass.
    client->DataCenter().SetPasswordMD5(MD5String("old"));
    Find<QLineEdit>("NickName")->setText(QStringLiteral("新名"));
    Find<QCheckBox>("cbChangePass")->setChecked(true);
    Find<QLineEdit>("edtOldPass")->setText("old");
    Find<QLineEdit>("edtNewPass")->setText("new");
    Find<QLineEdit>("edtNewPass2")->setText("new");
    settings->show();
    // Cleared so the event count below covers this answer only.
    mainForm.events.clear();
    settings->acAccept();
    // The password goes out under UserPass as the MD5 of the new text, after the nickname.
    ASSERT_EQ(SetInfoTexts(),
              (std::vector<std::string>{"NickName=新名\r\nUserPass=" + MD5String("new") + "\r\n"}));
    Inject(TServer::SetInfoAnswer(4));
    // The answer is handled through the event loop, so the box is polled for.
    EXPECT_TRUE(WaitFor([&] { return !boxes.boxes.empty(); }));
    EXPECT_EQ(boxes.boxes, (std::vector<std::string>{"提示信息|服务器已经接受您的更新。"}));
    EXPECT_EQ(OwnDetail().Value("NickName"), "新名");
    // The cached detail takes the nickname but not UserPass. The new password is kept only as the
    // data center's MD5.
    EXPECT_EQ(OwnDetail().Value("UserPass"), "");
    EXPECT_EQ(client->DataCenter().PasswordMD5(), MD5String("new"));
    EXPECT_EQ(mainForm.Events("changed 1001 2").size(), 1u); // every window refreshes
    EXPECT_FALSE(settings->isVisible());                     // "确认" closes once answered
    TDBUserInfo stored;
    // The database record also carries the new nickname.
    ASSERT_TRUE(client->DataCenter().DB()->GetUserInfo(kOwn, stored));
    EXPECT_NE(stored.DetailInfo.find("NickName=新名"), std::string::npos);
}

TEST_F(UserWindowsTest, ARefusedUpdateLeavesTheCache) {
    Find<QLineEdit>("NickName")->setText(QStringLiteral("新名"));
    settings->acApply();
    // A refused answer shows the failure box, keeps the cached nickname 小明 and enables the pages
    // again.
    Inject(TServer::SetInfoAnswer(0));
    EXPECT_TRUE(WaitFor([&] { return !boxes.boxes.empty(); }));
    EXPECT_EQ(boxes.boxes, (std::vector<std::string>{"提示信息|更新失败"}));
    EXPECT_EQ(OwnDetail().Value("NickName"), "小明");
    EXPECT_TRUE(Find<QTabWidget>("pgSetting")->isEnabled());
}

TEST_F(UserWindowsTest, FacePicturesByIndex) {
    struct Row {
        const char* detail;
        const char* file; // below face/
    };
    // FaceIndex n shows file n+1 below face/, so 80 gives 81.gif and 5 gives 6.bmp. -1 and 82 lie
    // outside 0 to 81 and fall back to 1.bmp.
    const Row rows[] = {
        {"FaceIndex=80\r\n", "81.gif"},
        {"FaceIndex=5\r\n", "6.bmp"},
        {"FaceIndex=-1\r\n", "1.bmp"},
        {"FaceIndex=82\r\n", "1.bmp"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.detail);
        settings->FillFromDetail(TUserDetail(row.detail));
        EXPECT_EQ(settings->FaceFileShown(),
                  QString::fromStdString((home.Path() / "face" / row.file).string()));
    }
}

TEST_F(UserWindowsTest, FacePickerOffersAllButTheLastPicture) {
    TFaceForm& picker = settings->FacePicker();
    // 82 faces in cells of 50 pixels: the 350 by 600 grid holds 7 columns and 12 rows.
    EXPECT_EQ(picker.FaceCount(), 82);
    EXPECT_EQ(picker.Rows(), 12);
    EXPECT_EQ(picker.Grid().size(), QSize(350, 600));
    picker.show();
    // (60, 10) lies in column 1 of row 0, which is cell 1.
    QTest::mouseMove(&picker, QPoint(60, 10)); // cell 1
    EXPECT_EQ(picker.FramedCell(), 1);
    // (210, 560) lies in column 4 of row 11: 11 * 7 + 4 = 81, the last face. It is never framed,
    // so the frame stays on cell 1.
    QTest::mouseMove(&picker, QPoint(60 + 3 * 50, 11 * 50 + 10)); // cell 81: the last, not offered
    EXPECT_EQ(picker.FramedCell(), 1);
    // Clicking that cell closes the picker without picking, and the change text stays empty.
    QTest::mouseClick(&picker, Qt::LeftButton, Qt::NoModifier, QPoint(60 + 3 * 50, 11 * 50 + 10));
    EXPECT_FALSE(picker.isVisible());
    EXPECT_EQ(settings->BuildChangeText(), "");
    picker.show();
    // (110, 560) lies in column 2 of row 11: 11 * 7 + 2 = 79.
    QTest::mouseClick(&picker, Qt::LeftButton, Qt::NoModifier, QPoint(60 + 50, 11 * 50 + 10));
    EXPECT_EQ(settings->FaceIndex(), 79);
    EXPECT_EQ(settings->BuildChangeText(), "FaceIndex=79\r\n");
}

TEST_F(UserWindowsTest, InformationWindowAsksWhenNothingIsCachedAndFillsOnTheAnswer) {
    // Nothing of 5005 is cached, so loading asks the server and leaves the fields empty.
    // LoadUserInfo runs under the data center guard.
    auto* info = new TUserInfoForm(nullptr, 5005, client.get());
    {
        auto guard = client->DataCenter().Guard();
        info->LoadUserInfo();
    }
    const auto asked = Sent(IM_CMD_GET_USER_INFO);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(ParseIMGetUserInfo(asked[0].data)->targetId, 5005u);
    EXPECT_EQ(info->findChild<QLineEdit*>("NickName")->text(), QString());
    // Injecting the answer fills the already open window.
    Inject(TServer::UserInfoAnswer(5005, 2, 0, "NickName=远方\r\nCity=杭州\r\nGrade=一级\r\n"));
    EXPECT_EQ(info->findChild<QLineEdit*>("NickName")->text(), QStringLiteral("远方"));
    EXPECT_EQ(info->findChild<QLineEdit*>("City")->text(), QStringLiteral("杭州"));
    EXPECT_EQ(info->findChild<QLabel*>("lblGrade")->text(), QStringLiteral("一级"));
    EXPECT_EQ(info->findChild<QLineEdit*>("UserID")->text(), QStringLiteral("5005"));
    EXPECT_TRUE(info->findChild<QLineEdit*>("NickName")->isReadOnly());
    // The earlier Sent already took the first request, so the single request counted here is a new
    // one sent by acUpdate.
    info->acUpdate();
    EXPECT_EQ(Sent(IM_CMD_GET_USER_INFO).size(), 1u);
    delete info;
}

// The title pictures are wider than the window: they stretch over their bars, and the window
// keeps the size its layout gives it, on the screen's work area.
TEST_F(UserWindowsTest, InformationWindowKeepsItsLaidOutSizeOnTheScreen) {
    QImage title(475, 20, QImage::Format_RGB32);
    title.fill(QColor(58, 123, 213));
    resources.imgUserInfoTitile = title;
    TUserInfoForm info(nullptr, 5005, client.get());
    // Size hint and width are taken before showing, to compare with the values after the pictures
    // are laid out.
    const QSize laidOut = info.sizeHint();
    const int designed = info.width();
    info.show();
    QCoreApplication::processEvents(); // the layout's work on the pictures
    EXPECT_EQ(info.sizeHint(), laidOut);
    EXPECT_EQ(info.width(), designed);
    // The whole frame lies inside the screen's available area.
    EXPECT_TRUE(info.screen()->availableGeometry().contains(info.frameGeometry()));
    for (const char* name : {"imgT1", "imgT2", "imgT3"}) {
        SCOPED_TRACE(name);
        const QImage bar = info.findChild<QLabel*>(name)->grab().toImage();
        // The rightmost pixel of each bar has the title's colour, so the picture reaches the bar's
        // end.
        EXPECT_EQ(bar.pixel(bar.width() - 1, bar.height() / 2), title.pixel(0, 0));
    }
}

// 应用 is on exactly while there is something to apply: each gesture of a row turns it on, and
// applying then sends that change.
TEST_F(UserWindowsTest, ApplyIsOnExactlyWhenThereIsSomethingToApply) {
    struct Row {
        const char* name;
        std::function<void()> gesture;
        std::string sent;
    };
    const Row rows[] = {
        {"nick", [&] { Find<QLineEdit>("NickName")->setText(QStringLiteral("小明明")); },
         "NickName=小明明\r\n"},
        {"validation",
         [&] { QTest::mouseClick(Find<QRadioButton>("rbValidate2"), Qt::LeftButton); },
         "ValidateType=2\r\n"},
        {"one-to-one", [&] { QTest::mouseClick(Find<QCheckBox>("Disable1v1"), Qt::LeftButton); },
         "Disable1v1=-1\r\n"},
        {"login ring",
         [&] { QTest::mouseClick(Find<QCheckBox>("DisableLoginRing"), Qt::LeftButton); },
         "DisableLoginRing=0\r\n"},
        {"face", [&] { settings->FacePicked(9); }, "FaceIndex=9\r\n"},
        {"password",
         [&] {
             QTest::mouseClick(Find<QCheckBox>("cbChangePass"), Qt::LeftButton);
             QTest::keyClicks(Find<QLineEdit>("edtOldPass"), "old");
             QTest::keyClicks(Find<QLineEdit>("edtNewPass"), "new");
             QTest::keyClicks(Find<QLineEdit>("edtNewPass2"), "new");
         },
         "UserPass=" + MD5String("new") + "\r\n"},
    };
    // The stored MD5 of "old" makes the password row's old password right.
    client->DataCenter().SetPasswordMD5(MD5String("old"));
    settings->show();
    QPushButton* apply = Find<QPushButton>("btnApply");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Refilled from the cached detail for each row, so Apply starts off.
        settings->FillFromDetail(OwnDetail());
        udp.TakeSent();
        EXPECT_FALSE(apply->isEnabled());
        row.gesture();
        ASSERT_TRUE(apply->isEnabled());
        QTest::mouseClick(apply, Qt::LeftButton);
        EXPECT_EQ(SetInfoTexts(), (std::vector<std::string>{row.sent}));
        EXPECT_FALSE(apply->isEnabled()); // until the answer
        // After the answer the form is filled again from the updated cache. Its box is waited for
        // and cleared before the next row.
        Inject(TServer::SetInfoAnswer(5));
        EXPECT_TRUE(WaitFor([&] { return !boxes.boxes.empty(); }));
        boxes.boxes.clear();
        EXPECT_FALSE(apply->isEnabled()); // filled again: nothing left to apply
    }
    // Taking a change back leaves nothing to apply.
    QTest::mouseClick(Find<QCheckBox>("cbChangePass"), Qt::LeftButton);
    // Ticking the change-password box alone turns Apply on, and unticking it turns Apply off
    // again.
    EXPECT_TRUE(apply->isEnabled());
    QTest::mouseClick(Find<QCheckBox>("cbChangePass"), Qt::LeftButton);
    EXPECT_FALSE(apply->isEnabled());
}

// Under every skin of the program folder 应用 off looks unlike 应用 on.
TEST_F(UserWindowsTest, ApplyOffLooksOffInEverySkin) {
    QPushButton* apply = Find<QPushButton>("btnApply");
    for (const char* skin : {"FenseImages", "BlueImages", "BlueImagesc"}) {
        SCOPED_TRACE(skin);
        // Each skin's skn file is read as a style sheet for the whole settings form.
        QFile sheet(QStringLiteral(Z_PROGRAM_DIR "/SkinImages/%1/skin.skn").arg(skin));
        ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
        settings->setStyleSheet(QString::fromUtf8(sheet.readAll()));
        apply->setEnabled(true);
        // Grabs of the button enabled and disabled, compared at x = 4 halfway down.
        const QImage on = apply->grab().toImage();
        apply->setEnabled(false);
        const QImage off = apply->grab().toImage();
        // The button's face beside its caption.
        EXPECT_NE(on.pixel(4, on.height() / 2), off.pixel(4, off.height() / 2));
    }
}
