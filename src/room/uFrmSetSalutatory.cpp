/*
 * Edits the room's welcome texts. Boxes 0–2 of the array are the welcome texts and box 3 is the
 * system whisper. OK joins them through JoinSalutatory and keeps the result in m_text. showEvent
 * clears the changed flag, so Changed() reports only an OK given since the latest showing.
 */
#include "room/uFrmSetSalutatory.h"

#include "platform/uMessageBox.h"
#include "room/uRoomPrompts.h"
#include "ui_uFrmSetSalutatory.h"

TfrmSetSalutatory::TfrmSetSalutatory(QWidget* owner)
    : QDialog(owner)
    , m_ui(std::make_unique<Ui::frmSetSalutatory>()) {
    m_ui->setupUi(this);
    connect(m_ui->btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmSetSalutatory::~TfrmSetSalutatory() = default;

std::array<QString, 4> TfrmSetSalutatory::Texts() const {
    return {m_ui->edtSalutatory1->toPlainText(), m_ui->edtSalutatory2->toPlainText(),
            m_ui->edtSalutatory3->toPlainText(), m_ui->edtSysPrivate->toPlainText()};
}

void TfrmSetSalutatory::SetTexts(const std::array<QString, 4>& texts) {
    m_ui->edtSalutatory1->setPlainText(texts[0]);
    m_ui->edtSalutatory2->setPlainText(texts[1]);
    m_ui->edtSalutatory3->setPlainText(texts[2]);
    m_ui->edtSysPrivate->setPlainText(texts[3]);
}

void TfrmSetSalutatory::btnOkClick() {
    const std::optional<std::string> joined = JoinSalutatory(Texts());
    // When joining fails, m_text and the changed flag stay as they were, and the dialog stays
    // open.
    if (!joined) {
        (void)ShowMessageBox(
            {this, QStringLiteral("提示信息"), QStringLiteral("欢迎词中不能包含字符<->")});
        return;
    }
    m_text = *joined;
    m_changed = true;
    accept();
}

void TfrmSetSalutatory::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Resetting on each show stops an OK from an earlier showing from counting again.
    m_changed = false;
}
