/*
 * Runs each room dialog through TRoomDialogs the way the room does, modally. Before each Run call,
 * WhenShown queues a step on the event loop that finds the dialog once it is up, works its
 * controls by object name and closes it; the test then checks what Run returned, the message boxes
 * recorded in `boxes` and the files written under the temporary home. Service pages come from the
 * factory handed to TRoomDialogs, and every page made is kept in `pages`, so tests can check which
 * addresses were opened and whether a page outlives its dialog.
 */
#include "platform/uMessageBox.h"
#include "room/uFormChangeUserInfo.h"
#include "room/uFrmAutoReply.h"
#include "room/uFrmSetSalutatory.h"
#include "room/uRoomDialogs.h"
#include "room/uRoomPrompts.h"
#include "room/uRoomSettingForm.h"
#include "room/uRoomSettings.h"
#include "room/uUpdateRoomPicForm.h"
#include "support/qt/uFakeServicePage.h"
#include "support/qt/uRecordedBoxes.h"
#include "support/qt/uRoomDialogFakes.h"
#include "support/uTempHome.h"
#include "zephane/uBranding.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

// The room's dialogs as the room runs them: each comes up modally on what it is handed, and what
// it gives back is what its controls hold when it closes. The pages of the service are fakes.

namespace {

constexpr uint32_t kOwnId = 5000;
const QString kPictureAddress =
    QStringLiteral("http://room.test/UpdateRoomPic.aspx?id=5000&pw=0123ABCD&roomid=1000");

// The events of a widget that reach it.
class TEventLog final : public QObject {
public:
    // Logs only key and mouse presses and returns false, so the log itself never keeps an event
    // from the watched object; what it lacks was stopped before reaching it.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            keys.push_back(static_cast<QKeyEvent*>(event)->key());
        } else if (event->type() == QEvent::MouseButtonPress) {
            buttons.push_back(static_cast<QMouseEvent*>(event)->button());
        }
        return false;
    }
    std::vector<int> keys;
    std::vector<Qt::MouseButton> buttons;
};

class RoomDialogsTest : public ::testing::Test {
protected:
    // Runs `act` on the dialog of type T as soon as it is up modally; a dialog that `act` leaves
    // open is closed after it, so that a failed step ends the run.
    template <class T> static void WhenShown(std::function<void(T&)> act) {
        QTimer::singleShot(0, qApp, [act = std::move(act)] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* dialog = qobject_cast<T*>(modal);
            if (dialog == nullptr) {
                ADD_FAILURE() << "the dialog is not up";
                if (auto* other = qobject_cast<QDialog*>(modal)) {
                    other->reject();
                }
                return;
            }
            act(*dialog);
            if (dialog->isVisible()) {
                dialog->reject();
            }
        });
    }
    // qFatal ends the whole run, so callers never get a null reference back.
    template <class W> static W& Child(QWidget& dialog, const char* name) {
        W* widget = dialog.findChild<W*>(QString::fromLatin1(name));
        if (widget == nullptr) {
            qFatal("no control %s", name); // the test names a control the dialog does not have
        }
        return *widget;
    }
    static void Click(QWidget& dialog, const char* button) {
        Child<QPushButton>(dialog, button).click();
    }

    // Declaration order matters: `recordedBoxes` is built with a reference to `boxes` and
    // `dialogs` with the address of `owner`, so both must come earlier.
    TTempHome home;
    std::vector<std::string> boxes;
    TRecordedBoxes recordedBoxes{boxes};
    std::vector<QPointer<TFakeServicePage>> pages; // every page made, in order
    QWidget owner;
    // Each page is parented to the widget the dialog hands over, and the QPointer in `pages` turns
    // null once that parent deletes it.
    TRoomDialogs dialogs{&owner, TRoomPaneFactory(), [this](QWidget* holder) -> IServicePage* {
                             auto* page = new TFakeServicePage(holder);
                             pages.emplace_back(page);
                             return page;
                         }};
};

TEST_F(RoomDialogsTest, AutoReplyShowsItsHistoryAndKeepsTheNewReplyFirst) {
    // Two entries are already in the history when the dialog opens, and the combo box lists
    // exactly those two.
    ASSERT_TRUE(WriteAutoReplyHistory(kOwnId, {QStringLiteral("在开会"), QStringLiteral("吃饭")}));
    WhenShown<TfrmAutoReply>([](TfrmAutoReply& d) {
        auto& reply = Child<QComboBox>(d, "cbReply");
        auto& on = Child<QCheckBox>(d, "cbAutoReply");
        EXPECT_EQ(reply.count(), 2);
        EXPECT_EQ(reply.currentText(), QStringLiteral("忙"));
        // The tick comes from the handed flag (false) even though the text "忙" is non-empty; only
        // edits to the text move it: empty leaves it off, new text turns it on.
        EXPECT_FALSE(on.isChecked()); // the flag handed over, whatever the text
        reply.setEditText(QString());
        EXPECT_FALSE(on.isChecked());
        reply.setEditText(QStringLiteral("<b>忙</b>"));
        EXPECT_TRUE(on.isChecked());
        Click(d, "btnOK");
    });
    const std::optional<TAutoReplyValues> reply =
        dialogs.RunAutoReply({false, QStringLiteral("忙")}, kOwnId);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->on);
    // Angle brackets come back as parentheses, "<b>忙</b>" giving "(b)忙(/b)", and the new reply is
    // put at the top of the history, making three entries.
    EXPECT_EQ(reply->text, QStringLiteral("(b)忙(/b)"));
    EXPECT_EQ(ReadAutoReplyHistory(kOwnId),
              (QStringList{QStringLiteral("(b)忙(/b)"), QStringLiteral("在开会"),
                           QStringLiteral("吃饭")}));

    WhenShown<TfrmAutoReply>([](TfrmAutoReply& d) { Click(d, "btnCancel"); });
    EXPECT_EQ(dialogs.RunAutoReply({true, QStringLiteral("x")}, kOwnId), std::nullopt);
    // Cancel gives nothing and leaves the history as it was, still three entries.
    EXPECT_EQ(ReadAutoReplyHistory(kOwnId).size(), 3);

    // "清空所有" empties the history and the text; OK writes the empty history, the reply off.
    WhenShown<TfrmAutoReply>([](TfrmAutoReply& d) {
        Click(d, "btnClearAll");
        Click(d, "btnOK");
    });
    const std::optional<TAutoReplyValues> cleared =
        dialogs.RunAutoReply({true, QStringLiteral("x")}, kOwnId);
    ASSERT_TRUE(cleared.has_value());
    EXPECT_FALSE(cleared->on);
    EXPECT_TRUE(ReadAutoReplyHistory(kOwnId).isEmpty());
    // The emptied history is written, not deleted, so the file under the home's Setting folder
    // still exists.
    EXPECT_TRUE(std::filesystem::exists(home / "Setting/AutoReply5000.oskel"));
}

TEST_F(RoomDialogsTest, OwnInformationOpensItsPagesChecksAndGivesItsValues) {
    const std::string oldHost = BrandingHosts.roomHost;
    // The host is swapped so the page addresses below are known exactly, and the old value is put
    // back at the end of the test.
    BrandingHosts.roomHost = "http://room.test";
    TUserInfoValues shown;
    shown.userId = kOwnId;
    shown.nick = QStringLiteral("小明");
    shown.sex = QStringLiteral("女");
    shown.age = QStringLiteral("20");
    WhenShown<TFormChangeUserInfo>([this](TFormChangeUserInfo& d) {
        // Two pages are made when the dialog is built: one opened at the user-group address with
        // the user's id, one at the explanation address.
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_EQ(pages[0]->Opened(),
                  QList<QUrl>{QUrl(QStringLiteral("http://room.test/UserGroup.aspx?userid=5000"))});
        EXPECT_EQ(pages[1]->Opened(),
                  QList<QUrl>{QUrl(QStringLiteral("http://room.test/ImgExplain.aspx"))});
        EXPECT_EQ(Child<QLineEdit>(d, "edtNickName").text(), QStringLiteral("小明"));
        EXPECT_EQ(Child<QComboBox>(d, "cbSex").currentText(), QStringLiteral("女"));
        // An empty nick is refused with one box and the dialog stays.
        Child<QLineEdit>(d, "edtNickName").clear();
        Click(d, "btnOK");
        // The refusal box is recorded in `boxes` and the dialog remains up for the corrected
        // values.
        EXPECT_TRUE(d.isVisible());
        Child<QLineEdit>(d, "edtNickName").setText(QStringLiteral("小红"));
        Child<QCheckBox>(d, "cbChangePassword").setChecked(true);
        Child<QLineEdit>(d, "edtOldPass").setText(QStringLiteral("old"));
        Child<QLineEdit>(d, "edtNewPass").setText(QStringLiteral("new"));
        Child<QLineEdit>(d, "edtRepPass").setText(QStringLiteral("new"));
        Click(d, "btnOK");
    });
    const std::optional<TUserInfoValues> values = dialogs.RunChangeUserInfo(shown);
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(values->userId, kOwnId);
    EXPECT_EQ(values->nick, QStringLiteral("小红"));
    EXPECT_EQ(values->sex, QStringLiteral("女"));
    EXPECT_EQ(values->age, QStringLiteral("20"));
    EXPECT_TRUE(values->changePassword);
    EXPECT_EQ(values->oldPassword, QStringLiteral("old"));
    EXPECT_EQ(values->newPassword, QStringLiteral("new"));
    EXPECT_EQ(boxes, std::vector<std::string>{"提示信息: 昵称不能为空或含有非法字符\r\n"});
    // The dialog keeps the values of the last accepted run, readable after Run has returned.
    ASSERT_TRUE(dialogs.ChangeUserInfoValues().has_value());
    EXPECT_EQ(dialogs.ChangeUserInfoValues()->nick, QStringLiteral("小红"));

    // The same dialog the next time: "修改密码" unchecked at each showing; Cancel gives nothing.
    WhenShown<TFormChangeUserInfo>([this](TFormChangeUserInfo& d) {
        // Still two pages, so the dialog is reused for the second run rather than built again.
        EXPECT_EQ(pages.size(), 2u);
        EXPECT_FALSE(Child<QCheckBox>(d, "cbChangePassword").isChecked());
        Click(d, "btnCancel");
    });
    EXPECT_EQ(dialogs.RunChangeUserInfo(shown), std::nullopt);
    BrandingHosts.roomHost = oldHost;
}

TEST_F(RoomDialogsTest, TheRoomPicturePageOpensAndKeepsItsKeysAndRightClicks) {
    QList<QUrl> opened;
    TEventLog reached;
    WhenShown<TUpdateRoomPicForm>([&](TUpdateRoomPicForm& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("房间图片修改"));
        ASSERT_EQ(pages.size(), 1u);
        TFakeServicePage& page = *pages[0];
        // Lets the page's activation run, which opens its address, before Opened is read.
        QCoreApplication::processEvents(); // its activation
        opened = page.Opened();
        page.installEventFilter(&reached);
        // Of F5, Ctrl+N, the menu key and a plain N, only the plain N reaches the log.
        for (const auto& [key, modifiers] :
             {std::pair{Qt::Key_F5, Qt::NoModifier}, std::pair{Qt::Key_N, Qt::ControlModifier},
              std::pair{Qt::Key_Menu, Qt::NoModifier}, std::pair{Qt::Key_N, Qt::NoModifier}}) {
            QKeyEvent press(QEvent::KeyPress, key, modifiers);
            QApplication::sendEvent(&page, &press);
        }
        // The right click never reaches the log; the left click does.
        for (const Qt::MouseButton button : {Qt::RightButton, Qt::LeftButton}) {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), button,
                              button, Qt::NoModifier);
            QApplication::sendEvent(&page, &press);
        }
        page.removeEventFilter(&reached);
    });
    dialogs.RunUpdateRoomPic(kPictureAddress);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(kPictureAddress)});
    EXPECT_EQ(reached.keys, std::vector<int>{Qt::Key_N});
    EXPECT_EQ(reached.buttons, std::vector<Qt::MouseButton>{Qt::LeftButton});
    // The page is deleted with its dialog, so no page outlives a run.
    EXPECT_TRUE(pages[0].isNull()); // made for the one run
}

class RoomSettingsDialogTest : public RoomDialogsTest {
protected:
    // A session with one public mic, the fixture's manager lists and the picture address, shared
    // by the settings tests.
    RoomSettingsDialogTest() {
        session.info.name = "房间";
        session.info.publicMicCount = 1;
        session.lists = &lists;
        session.uploadPageAddress = kPictureAddress;
    }
    TFakeDialogLink link;
    // The lists' prompt returns 2 and the list callback does nothing.
    TManagerLists lists{link, [](const QString&, const QString&, QString&) { return 2; },
                        [](const TListBox&) {}};
    TRoomSettingsSession session;
};

TEST_F(RoomSettingsDialogTest, UploadingTheRoomPictureOpensItsPageAtTheRoomsAddress) {
    QList<QUrl> opened;
    WhenShown<TRoomSettingForm>([&](TRoomSettingForm& d) {
        // Clicking the upload button opens the picture form modally over the settings; this inner
        // step records the address its newest page opened.
        WhenShown<TUpdateRoomPicForm>([&](TUpdateRoomPicForm&) {
            ASSERT_FALSE(pages.empty());
            QCoreApplication::processEvents();
            opened = pages.back()->Opened();
        });
        Click(d, "btnUploadPic");
        EXPECT_TRUE(d.isVisible()); // back in the settings
    });
    // The outer step rejects the settings dialog after the picture form has closed, so Run reports
    // false.
    EXPECT_FALSE(dialogs.RunRoomSettings(session));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(kPictureAddress)});
}

TEST_F(RoomSettingsDialogTest, OkGivesTheEditedCopyAndAClosedDialogFollowsNoList) {
    // One manager entry is in the lists before the dialog opens, so its list box shows one row.
    lists.Added(kManagerList, 11);
    WhenShown<TRoomSettingForm>([](TRoomSettingForm& d) {
        EXPECT_EQ(Child<QListWidget>(d, "lbMngList").count(), 1);
        Child<QLineEdit>(d, "edtRoomName").setText(QStringLiteral("新房间"));
        Click(d, "btnOK");
    });
    {
        // The dialog edits this copy, which goes away at the end of the block while `session`
        // keeps the old name.
        TRoomSettingsSession edited = session;
        ASSERT_TRUE(dialogs.RunRoomSettings(edited));
        EXPECT_EQ(edited.info.name, "新房间");
    }
    // A list answer after the dialog has closed: its session is gone, the dialog stays as it was.
    lists.Added(kManagerList, 22);
    // Even with the new entry in the lists, the closed dialog's list box keeps its single row;
    // Settings() still returns the dialog.
    dialogs.RoomListsChanged();
    ASSERT_NE(dialogs.Settings(), nullptr);
    EXPECT_EQ(Child<QListWidget>(*dialogs.Settings(), "lbMngList").count(), 1);
}

TEST_F(RoomDialogsTest, WelcomeTextsComeBackOnlyWhenChanged) {
    WhenShown<TfrmSetSalutatory>([](TfrmSetSalutatory& d) { Click(d, "btnCancel"); });
    EXPECT_EQ(dialogs.RunSalutatory(kOwnId), std::nullopt);
    WhenShown<TfrmSetSalutatory>([](TfrmSetSalutatory& d) {
        // Four texts with two empty ones in the middle are joined by "-": "欢迎" + "-" + "" + "-" +
        // "" + "-" + "悄悄" gives "欢迎---悄悄".
        d.SetTexts({QStringLiteral("欢迎"), QString(), QString(), QStringLiteral("悄悄")});
        Click(d, "btnOk");
    });
    EXPECT_EQ(dialogs.RunSalutatory(kOwnId), std::optional<std::string>("欢迎---悄悄"));
}

} // namespace
