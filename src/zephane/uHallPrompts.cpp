/*
 * Shows the hall's prompts as modal Qt dialogs that block until they are answered: each call
 * builds its dialog on the stack, gives the buttons Chinese texts and runs exec(). Both yes/no
 * questions go through AskQuestion and differ only in the owner window.
 */
#include "zephane/uHallPrompts.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

const char* const kCaption = "提示信息";

// Yes is the default button, so Enter answers Yes; any other way of closing the box returns false.
bool AskQuestion(QWidget* owner, const std::string& text) {
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(kCaption),
                    QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No, owner);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
    box.button(QMessageBox::No)->setText(QStringLiteral("否"));
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

} // namespace

TQtHallPrompts::TQtHallPrompts(QWidget* owner)
    : m_owner(owner) {
}

bool TQtHallPrompts::AskYesNo(const std::string& text) {
    return AskQuestion(m_owner, text);
}

bool TQtHallPrompts::AskPrice(const std::string& text) {
    return AskQuestion(nullptr, text);
}

std::optional<std::string> TQtHallPrompts::AskRoomPassword() {
    // m_owner is a QPointer, so an owner widget that has been deleted gives a dialog with no
    // parent rather than a dangling one.
    QInputDialog dialog(m_owner);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(QStringLiteral("该房间需要密码"));
    dialog.setLabelText(QStringLiteral("请输入房间密码"));
    // A password is not shown in the clear while it is typed.
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setOkButtonText(QStringLiteral("确定"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    // Cancel or closing the dialog gives no value, so the caller can tell a cancel from a text
    // that was accepted.
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.textValue().toStdString();
}

void TQtHallPrompts::ShowMessage(const std::string& text) {
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(kCaption),
                    QString::fromStdString(text), QMessageBox::Ok, m_owner);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
}
