/*
 * Drives the gift statistics dialog: the owner fills each list through FillList and SetTotals, and
 * the find button checks the typed text, then hands direction, find type and text to the SetOnFind
 * callback, or reports a rejected text through the SetOnError callback.
 */
#include "room/uGiftViewer.h"

#include "ui_uGiftViewer.h"

#include <QTreeWidget>

TfrmGiftViewer::TfrmGiftViewer(QWidget* parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::frmGiftViewer>()) {
    m_ui->setupUi(this);
    // Each list carries its direction as a "Tag" property.
    m_ui->LV_Send->setProperty("Tag", int{kGiftSent});
    m_ui->LV_Recv->setProperty("Tag", int{kGiftReceived});
    // Bu_FindClick casts the chosen index straight to TGiftFind, so the order of these three
    // entries decides the find type each one sends.
    m_ui->Cb_FindType->addItems(
        {QStringLiteral("用户ID"), QStringLiteral("昵称"), QStringLiteral("礼物名称")});
    m_ui->Cb_FindType->setCurrentIndex(0);
    connect(m_ui->Bu_Find, &QPushButton::clicked, this, [this] { Bu_FindClick(); });
    connect(m_ui->btnClose, &QPushButton::clicked, this, [this] { close(); });
}

TfrmGiftViewer::~TfrmGiftViewer() = default;

// Any direction other than kGiftSent selects LV_Recv.
QTreeWidget* TfrmGiftViewer::List(uint8_t direction) const {
    return direction == kGiftSent ? m_ui->LV_Send : m_ui->LV_Recv;
}

void TfrmGiftViewer::FillList(uint8_t direction, const TGiftViewList& list) {
    QTreeWidget* view = List(direction);
    view->clear();
    for (const TGiftViewRow& row : list.rows) {
        auto* item = new QTreeWidgetItem(view);
        // Column c of the row fills column c of the item, so the row's order is the view's column
        // order.
        for (size_t c = 0; c < row.columns.size(); ++c) {
            item->setText(static_cast<int>(c), row.columns[c]);
        }
    }
}

void TfrmGiftViewer::SetTotals(double sent, double receivedCoins, double receivedPoints) {
    m_ui->La_SendTotal->setText(QStringLiteral("总赠送金币：") + GiftTotalText(sent));
    m_ui->La_RecvTotal->setText(QStringLiteral("总接收金币：") + GiftTotalText(receivedCoins));
    m_ui->La_RecvTotalj->setText(QStringLiteral("总接收积分：") + GiftTotalText(receivedPoints));
}

void TfrmGiftViewer::Bu_FindClick() {
    const auto find = static_cast<TGiftFind>(m_ui->Cb_FindType->currentIndex());
    const QString text = m_ui->Ed_Find->text();
    if (!GiftFindTextOk(find, text)) {
        if (m_error) {
            m_error(QStringLiteral("提示"), QStringLiteral("用户ID错误，请重新输入!"));
        }
        return;
    }
    // Page 0 shows the received gifts, page 1 the given ones.
    const uint8_t direction = m_ui->pgcList->currentIndex() == 0 ? kGiftReceived : kGiftSent;
    // Either callback may be unset; the click then does nothing beyond the check.
    if (m_find) {
        m_find(direction, find, text);
    }
}
