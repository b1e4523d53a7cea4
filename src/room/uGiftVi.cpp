/*
 * Runs the gift box dialog: FillList rebuilds its list, the exchange button hides any earlier
 * status and calls OnExchange when set, and ShowStatus shows the answer.
 */
#include "room/uGiftVi.h"

#include "ui_uGiftVi.h"

#include <QTreeWidget>

TfrmGiftVi::TfrmGiftVi(QWidget* parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::frmGiftVi>()) {
    m_ui->setupUi(this);
    connect(m_ui->btnExchange, &QPushButton::clicked, this, [this] { btnExchangeClick(); });
    connect(m_ui->btnClose, &QPushButton::clicked, this, [this] { accept(); });
}

TfrmGiftVi::~TfrmGiftVi() = default;

void TfrmGiftVi::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

// Runs on every show, so a status from an earlier opening never reappears.
void TfrmGiftVi::FormShow() {
    m_ui->lblHint->hide();
}

void TfrmGiftVi::btnExchangeClick() {
    m_ui->lblHint->hide();
    if (OnExchange) {
        OnExchange();
    }
}

void TfrmGiftVi::ShowStatus(const QString& text) {
    m_ui->lblHint->setText(text);
    m_ui->lblHint->show();
}

// Clears first, so each call replaces the whole list; each pair is one row, name in column 0 and
// count in column 1.
void TfrmGiftVi::FillList(const std::vector<std::pair<QString, QString>>& rows) {
    m_ui->lvGiftList->clear();
    for (const auto& [name, count] : rows) {
        auto* item = new QTreeWidgetItem(m_ui->lvGiftList);
        item->setText(0, name);
        item->setText(1, count);
    }
}
