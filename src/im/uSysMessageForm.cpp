/*
 * Shows a system message, title and text, in a dialog that is hidden rather than freed when
 * closed. SetMessage stores the text, and FormShow puts it into the widgets on each show, or at
 * once when the dialog is already visible.
 */
#include "im/uSysMessageForm.h"

#include "ui_uSysMessageForm.h"

#include <QApplication>
#include <QWindow>

TSysMessageForm::TSysMessageForm(QWidget* owner)
    : QDialog(owner)
    , m_ui(std::make_unique<Ui::SysMessageForm>()) {
    m_ui->setupUi(this);
    m_ui->lblTitle->setTextFormat(Qt::PlainText);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &QWidget::hide);
}

TSysMessageForm::~TSysMessageForm() = default;

void TSysMessageForm::SetMessage(const QString& title, const QString& text) {
    m_title = title;
    m_text = text;
    if (isVisible()) {
        FormShow();
    }
}

void TSysMessageForm::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TSysMessageForm::FormShow() {
    m_ui->lblTitle->setText(m_title);
    m_ui->mmMessage->setPlainText(m_text);
}

void TSysMessageForm::ShowInFront() {
    // A modal window lets only its own windows take the input.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal != this && modal->windowHandle() != nullptr) {
        // winId creates the native window, so windowHandle is not null before the transient parent
        // is set.
        winId();
        windowHandle()->setTransientParent(modal->windowHandle());
    }
    show();
    raise();
    activateWindow();
}
