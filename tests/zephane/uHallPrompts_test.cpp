/*
 * Drives the Qt prompt dialogs of TQtHallPrompts without a user. Before each blocking prompt call,
 * a test arms WhenModal, whose timer fires inside the dialog's own exec() loop. The timer reads
 * the dialog's caption, text, icon, parent and buttons, then presses a button or accepts or
 * rejects the input. The prompt call returns only after that, so the test checks both the returned
 * answer and what the dialog showed.
 */
#include "zephane/uHallPrompts.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Acts on the modal dialog as soon as it is open: polls from the event loop of its exec().
void WhenModal(std::function<void(QWidget*)> act) {
    // The timer is heap-owned and started before the prompt opens, so it first fires inside the
    // modal dialog's exec() loop. Every 5 ms it looks for a visible modal widget. On the first one
    // it stops, schedules its own deletion and acts, so each call acts on one dialog only.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

QPushButton* ButtonWithText(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == text) {
            // Yields null when the matching button is not a QPushButton, which AnswerBox treats
            // like a missing button.
            return qobject_cast<QPushButton*>(b);
        }
    }
    return nullptr;
}

struct TSeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = nullptr;
    QStringList buttons;
};

// Reads the message box and presses the button with `press`.
void AnswerBox(TSeenBox& seen, const QString& press) {
    // `seen` is captured by reference and stays alive, because the prompt call that runs this
    // lambda blocks until the box closes.
    WhenModal([&seen, press](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) {
            // Closing the unexpected dialog lets the prompt's exec() return, so the test fails
            // instead of hanging.
            ADD_FAILURE() << "not a message box";
            modal->close();
            return;
        }
        seen.caption = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.parent = box->parentWidget();
        for (QAbstractButton* b : box->buttons()) {
            seen.buttons << b->text();
        }
        if (QPushButton* button = ButtonWithText(box, press)) {
            button->click();
        } else {
            ADD_FAILURE() << "no button " << press.toStdString();
            box->close();
        }
    });
}

} // namespace

TEST(HallPrompts, YesNoQuestionOverTheMainWindow) {
    QWidget owner;
    TQtHallPrompts prompts(&owner);
    struct TCase {
        const char* press;
        bool result;
    };
    // Buttons are found by their visible text, so 是 must give true and 否 must give false.
    for (const TCase c : {TCase{"是", true}, TCase{"否", false}}) {
        SCOPED_TRACE(c.press);
        TSeenBox seen;
        AnswerBox(seen, QString::fromUtf8(c.press));
        EXPECT_EQ(prompts.AskYesNo("您已经在12345房间中，是否退出当前房间？"), c.result);
        EXPECT_EQ(seen.caption, QStringLiteral("提示信息"));
        EXPECT_EQ(seen.text, QStringLiteral("您已经在12345房间中，是否退出当前房间？"));
        EXPECT_EQ(seen.icon, QMessageBox::Question);
        // The yes/no box is parented to the widget given to TQtHallPrompts, unlike the price box
        // in the next test, which has no parent.
        EXPECT_EQ(seen.parent, &owner);
        EXPECT_EQ(seen.buttons.size(), 2);
    }
}

TEST(HallPrompts, PriceQuestionHasNoOwner) {
    QWidget owner;
    TQtHallPrompts prompts(&owner);
    TSeenBox seen;
    AnswerBox(seen, QStringLiteral("否"));
    EXPECT_FALSE(prompts.AskPrice("进入该房间每 5 秒会扣除 10 点积分，确定要进入吗？"));
    EXPECT_EQ(seen.caption, QStringLiteral("提示信息"));
    EXPECT_EQ(seen.text, QStringLiteral("进入该房间每 5 秒会扣除 10 点积分，确定要进入吗？"));
    EXPECT_EQ(seen.icon, QMessageBox::Question);
    EXPECT_EQ(seen.parent, nullptr);
}

TEST(HallPrompts, MessageBox) {
    TQtHallPrompts prompts(nullptr);
    TSeenBox seen;
    AnswerBox(seen, QStringLiteral("确定"));
    prompts.ShowMessage("该房间没有开启。");
    EXPECT_EQ(seen.caption, QStringLiteral("提示信息"));
    EXPECT_EQ(seen.text, QStringLiteral("该房间没有开启。"));
    EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("确定")});
}

TEST(HallPrompts, RoomPasswordTypedOrCancelled) {
    QWidget owner;
    TQtHallPrompts prompts(&owner);
    QString caption;
    QString label;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        if (dialog == nullptr) {
            ADD_FAILURE() << "not an input box";
            modal->close();
            return;
        }
        caption = dialog->windowTitle();
        label = dialog->labelText();
        echo = dialog->textEchoMode();
        dialog->setTextValue(QStringLiteral("密码abc"));
        dialog->accept();
    });
    // Accepting returns the typed text, Chinese characters included, and the field must echo in
    // Password mode.
    EXPECT_EQ(prompts.AskRoomPassword(), std::optional<std::string>("密码abc"));
    EXPECT_EQ(caption, QStringLiteral("该房间需要密码"));
    EXPECT_EQ(label, QStringLiteral("请输入房间密码"));
    EXPECT_EQ(echo, QLineEdit::Password);

    WhenModal([](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        if (dialog == nullptr) {
            ADD_FAILURE() << "not an input box";
            modal->close();
            return;
        }
        dialog->setTextValue(QStringLiteral("ignored"));
        // Rejecting makes AskRoomPassword return nullopt even though text was typed.
        dialog->reject();
    });
    EXPECT_EQ(prompts.AskRoomPassword(), std::nullopt);
}
