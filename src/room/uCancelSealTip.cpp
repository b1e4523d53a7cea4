/*
 * Asks to confirm clearing a seal: OK accepts and Cancel rejects the modal dialog, and each
 * showing rewrites the tip from the name last passed to SetText.
 */
#include "room/uCancelSealTip.h"

#include "room/uRoomSeals.h"
#include "ui_uCancelSealTip.h"

TfmCancelSealTip::TfmCancelSealTip(QWidget* parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::fmCancelSealTip>()) {
    m_ui->setupUi(this);
    connect(m_ui->btnOK, &QPushButton::clicked, this, [this] { accept(); });
    connect(m_ui->btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

TfmCancelSealTip::~TfmCancelSealTip() = default;

void TfmCancelSealTip::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TfmCancelSealTip::FormShow() {
    m_ui->lblTip->setText(CancelSealTipText(m_who));
}
