/*
 * Lets the user send one gift, in one count, to several checked room users at once. SetUp hands in
 * the users, the own id, the coins, the gift table and the add event before each showing, and
 * showEvent then fills the user list and the gift combo for the chosen group. The total label
 * follows the count and the checks. 送礼 runs CheckBatch first and, on Send, raises the add event
 * once per checked user before closing with accept.
 */
#include "room/uBatchGift.h"

#include "room/uGiftIconList.h"
#include "room/uRoomGifts.h"
#include "ui_uBatchGift.h"

#include <QTreeWidget>

// The count is parsed before anything else, so an unreadable count gives BadCount even when no
// user is checked. Example: count 99, 3 users, price 10, 2000 coins: total 297, cost 2970, over
// 2000, so NoCoins. A count of 0 also gives Nothing.
TBatchCheck CheckBatch(const QString& countText, int64_t checkedUsers, int64_t price,
                       int64_t ownCoins) {
    const std::optional<int32_t> count = ParseGiftCount(countText);
    if (!count) {
        return TBatchCheck::BadCount;
    }
    const int64_t total = *count * checkedUsers;
    if (total == 0) {
        return TBatchCheck::Nothing;
    }
    // In 128 bits: a dear gift for many users must not wrap into an affordable sum.
    if (static_cast<__int128>(total) * price > ownCoins) {
        return TBatchCheck::NoCoins;
    }
    return TBatchCheck::Send;
}

TfmBatchGift::TfmBatchGift(QWidget* parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::fmBatchGift>()) {
    m_ui->setupUi(this);
    // Groups are numbered from 1, so combo index i stands for group i + 1, which is how FillGifts
    // is called.
    for (int group = 1; group <= kGiftGroupCount; ++group) {
        m_ui->cbGroup->addItem(QString::fromUtf8(GiftGroupCaption(group).data(),
                                                 static_cast<int>(GiftGroupCaption(group).size())));
    }
    for (const char* n : kGiftCountItems) {
        m_ui->cbCount->addItem(QString::fromLatin1(n));
    }
    connect(m_ui->cbGroup, &QComboBox::activated, this, [this] {
        FillGifts(m_ui->cbGroup->currentIndex() + 1);
        ShowSelectedGift();
    });
    connect(m_ui->cbGift, &QComboBox::activated, this, [this] { ShowSelectedGift(); });
    connect(m_ui->cbCount, &QComboBox::activated, this, [this] { UpdateTotalCount(); });
    // itemChanged fires once per item while FillUsers or select-all change the checks; m_filling
    // keeps those from recomputing the total each time.
    connect(m_ui->lvUsers, &QTreeWidget::itemChanged, this, [this] {
        if (!m_filling) {
            UpdateTotalCount();
        }
    });
    connect(m_ui->cbSelectAll, &QCheckBox::clicked, this, [this] { cbSelectAllClick(); });
    connect(m_ui->btnSendGift, &QPushButton::clicked, this, [this] { btnSendGiftClick(); });
    connect(m_ui->btnCancle, &QPushButton::clicked, this, [this] { reject(); });
}

TfmBatchGift::~TfmBatchGift() = default;

void TfmBatchGift::SetUp(std::vector<TBatchUser> users, uint32_t ownId, int64_t ownCoins,
                         const TGiftTable* gifts, TAddGift onAddGift) {
    m_users = std::move(users);
    m_ownId = ownId;
    m_ownCoins = ownCoins;
    m_gifts = gifts;
    m_onAddGift = std::move(onAddGift);
}

void TfmBatchGift::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TfmBatchGift::FormShow() {
    FillUsers();
    FillGifts(m_ui->cbGroup->currentIndex() + 1);
    ShowSelectedGift();
}

// Rebuilds the list, all unchecked, from m_users and leaves out the own user; each row keeps the
// user id in kIconIdRole, which btnSendGiftClick reads back.
void TfmBatchGift::FillUsers() {
    m_filling = true;
    m_ui->lvUsers->clear();
    for (const TBatchUser& user : m_users) {
        if (user.userId == m_ownId) {
            continue;
        }
        auto* item = new QTreeWidgetItem(m_ui->lvUsers);
        item->setText(0, user.caption);
        item->setText(1, QString::number(user.userId));
        item->setData(0, kIconIdRole, user.userId);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
    }
    m_filling = false;
}

// m_groupGifts is kept index for index with cbGift; with no gift table both stay empty. Otherwise
// the group's first gift is selected.
void TfmBatchGift::FillGifts(int group) {
    m_ui->cbGift->clear();
    m_groupGifts.clear();
    if (m_gifts == nullptr) {
        return;
    }
    for (const TGift& gift : m_gifts->Items()) {
        if (gift.group == group) {
            m_groupGifts.push_back(gift);
            m_ui->cbGift->addItem(QString::fromStdString(gift.name));
        }
    }
    if (!m_groupGifts.empty()) {
        m_ui->cbGift->setCurrentIndex(0);
    }
}

// An index outside m_groupGifts clears name and price; an empty picture path leaves the picture
// shown before.
void TfmBatchGift::ShowSelectedGift() {
    const int index = m_ui->cbGift->currentIndex();
    if (index < 0 || static_cast<size_t>(index) >= m_groupGifts.size()) {
        m_ui->lblGiftName->clear();
        m_ui->lblGiftPrice->clear();
        return;
    }
    const TGift& gift = m_groupGifts[static_cast<size_t>(index)];
    m_ui->lblGiftName->setText(QString::fromStdString(gift.name));
    m_ui->lblGiftPrice->setText(QString::number(gift.price));
    const std::filesystem::path picture = GiftBatchPicture(gift.giftId);
    if (!picture.empty()) {
        m_ui->imgGift->setPixmap(LoadPicture(picture));
    }
}

int TfmBatchGift::CheckedUsers() const {
    int checked = 0;
    for (int i = 0; i < m_ui->lvUsers->topLevelItemCount(); ++i) {
        if (m_ui->lvUsers->topLevelItem(i)->checkState(0) == Qt::Checked) {
            ++checked;
        }
    }
    return checked;
}

// The product is taken in 64 bits, so a count of 99999 times many users cannot wrap.
void TfmBatchGift::UpdateTotalCount() {
    // A count that is no number leaves the total as it is; "送礼" says why.
    const std::optional<int32_t> count = ParseGiftCount(m_ui->cbCount->currentText());
    if (count) {
        m_ui->lblCount->setText(QString::number(int64_t{*count} * CheckedUsers()));
    }
}

// Unchecking all sets the total straight to 0 without reading the count.
void TfmBatchGift::cbSelectAllClick() {
    const bool all = m_ui->cbSelectAll->isChecked();
    m_filling = true;
    for (int i = 0; i < m_ui->lvUsers->topLevelItemCount(); ++i) {
        m_ui->lvUsers->topLevelItem(i)->setCheckState(0, all ? Qt::Checked : Qt::Unchecked);
    }
    m_filling = false;
    if (!all) {
        m_ui->lblCount->setText(QStringLiteral("0"));
        return;
    }
    UpdateTotalCount();
}

// With no gift selected the price is 0, so CheckBatch may answer Send; the hasGift test then ends
// without queuing anything.
void TfmBatchGift::btnSendGiftClick() {
    const int index = m_ui->cbGift->currentIndex();
    const bool hasGift = index >= 0 && static_cast<size_t>(index) < m_groupGifts.size();
    const int64_t price = hasGift ? m_groupGifts[static_cast<size_t>(index)].price : 0;
    const QString countText = m_ui->cbCount->currentText();
    switch (CheckBatch(countText, CheckedUsers(), price, m_ownCoins)) {
        case TBatchCheck::Nothing:
            return;
        case TBatchCheck::BadCount:
            if (m_box) {
                m_box(QStringLiteral("提示"), QStringLiteral("请选择或输入正确的数量"));
            }
            return;
        case TBatchCheck::NoCoins:
            if (m_box) {
                m_box(QStringLiteral("提示"), QStringLiteral("您的金币不足！"));
            }
            return;
        case TBatchCheck::Send:
            break;
    }
    if (!hasGift) {
        return;
    }
    const TGift& gift = m_groupGifts[static_cast<size_t>(index)];
    // Send implies that the count parsed, so the second parse always holds a value here.
    const int32_t count = *ParseGiftCount(countText);
    for (int i = 0; i < m_ui->lvUsers->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = m_ui->lvUsers->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked && m_onAddGift) {
            m_onAddGift(item->data(0, kIconIdRole).toUInt(), gift.giftId, gift.group, count);
        }
    }
    // accept runs even when no add event is set, so the dialog still closes as OK.
    accept();
}
