/*
 * Edits the whisper auto-reply. SetValues stores the state and owner id, then FormShow refills the
 * combo from the history saved for that id. OK runs the checkbox, the text and every combo item
 * through AutoReplyOk, keeps the on-state and text it returns, and writes back the history it
 * returns.
 */
#include "room/uFrmAutoReply.h"

#include "room/uRoomPrompts.h"
#include "ui_uFrmAutoReply.h"

#include <QLineEdit>

TfrmAutoReply::TfrmAutoReply(QWidget* owner)
    : QDialog(owner)
    , m_ui(std::make_unique<Ui::frmAutoReply>()) {
    m_ui->setupUi(this);
    connect(m_ui->cbReply, &QComboBox::editTextChanged, this, [this] { cbReplyChange(); });
    connect(m_ui->btnClearAll, &QPushButton::clicked, this, [this] { btnClearAllClick(); });
    connect(m_ui->btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmAutoReply::~TfrmAutoReply() = default;

void TfrmAutoReply::SetValues(bool on, const QString& text, uint32_t ownId) {
    m_on = on;
    m_text = text;
    m_ownId = ownId;
    FormShow();
}

QStringList TfrmAutoReply::History() const {
    QStringList items;
    for (int i = 0; i < m_ui->cbReply->count(); ++i) {
        items.append(m_ui->cbReply->itemText(i));
    }
    return items;
}

void TfrmAutoReply::FormShow() {
    // Blocking signals keeps the refill from calling cbReplyChange, which would replace the stored
    // on-state with one derived from the text.
    const QSignalBlocker block(m_ui->cbReply);
    m_ui->cbReply->clear();
    m_ui->cbReply->addItems(ReadAutoReplyHistory(m_ownId));
    m_ui->cbReply->setEditText(m_text);
    m_ui->cbAutoReply->setChecked(m_on);
}

void TfrmAutoReply::cbReplyChange() {
    // Typing switches auto-reply on for any non-empty text and off once the text is cleared.
    m_ui->cbAutoReply->setChecked(!m_ui->cbReply->currentText().isEmpty());
}

void TfrmAutoReply::btnClearAllClick() {
    m_ui->cbReply->clear();
    m_ui->cbReply->setEditText(QString());
}

void TfrmAutoReply::btnOKClick() {
    const TAutoReplyOutcome out =
        AutoReplyOk(m_ui->cbAutoReply->isChecked(), m_ui->cbReply->currentText(), History());
    m_on = out.on;
    m_text = out.text;
    (void)WriteAutoReplyHistory(m_ownId, out.history);
    accept();
}
