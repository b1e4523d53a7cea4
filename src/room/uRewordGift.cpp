/*
 * Runs the greeting gift dialog. FillGifts builds the icon list once, SetTarget stores the user
 * and nick for the next showing, and each showing writes the nick and selects the first icon.
 * Clicking an icon sets m_giftId. Sending cuts the greeting to kGreetingBytes and passes target,
 * gift, count text and greeting to the room's callback, whose answer decides whether the dialog
 * closes.
 */
#include "room/uRewordGift.h"

#include "room/uGiftIconList.h"
#include "room/uRoomChatText.h"
#include "room/uRoomSeals.h"
#include "ui_uRewordGift.h"

#include <QListWidget>

QString GreetingGiftHint(const TGift& gift) {
    return QStringLiteral("礼物:【") + QString::fromStdString(gift.name) +
           QStringLiteral("】 价格：") + AbsText(gift.price);
}

TfmRewordGift::TfmRewordGift(QWidget* parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::fmRewordGift>()) {
    m_ui->setupUi(this);
    m_ui->lvGift->SetUp(kGiftIconSize, kGiftCellSize);
    for (const char* n : kGiftCountItems) {
        m_ui->cbCount->addItem(QString::fromLatin1(n));
    }
    connect(m_ui->lvGift, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { lvGiftClick(item); });
    connect(m_ui->btnSend, &QPushButton::clicked, this, [this] { btnSendClick(); });
    connect(m_ui->btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

TfmRewordGift::~TfmRewordGift() = default;

void TfmRewordGift::FillGifts(const std::vector<TGiftIcon>& icons) {
    m_ui->lvGift->clear();
    for (const TGiftIcon& icon : icons) {
        // An icon without a gift gets id 0, no hint and no position.
        const int32_t id = icon.gift ? icon.gift->giftId : 0;
        AddIcon(m_ui->lvGift, QString::fromStdString(icon.caption), icon.picture, id,
                icon.gift ? GreetingGiftHint(*icon.gift) : QString(),
                icon.gift ? std::optional<QPoint>(QPoint(icon.x, icon.y)) : std::nullopt);
    }
}

void TfmRewordGift::SetTarget(uint32_t userId, const QString& nick) {
    m_target = userId;
    m_nick = nick;
}

void TfmRewordGift::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TfmRewordGift::FormShow() {
    m_ui->lblUserName->setText(m_nick);
    // Each showing resets the choice to the first icon, so a gift picked in an earlier showing is
    // not kept. An empty list leaves m_giftId as it was.
    if (m_ui->lvGift->count() > 0) {
        QListWidgetItem* first = m_ui->lvGift->item(0);
        m_ui->lvGift->setCurrentItem(first);
        m_giftId = IconId(first);
    }
}

void TfmRewordGift::lvGiftClick(QListWidgetItem* item) {
    m_giftId = IconId(item);
}

void TfmRewordGift::btnSendClick() {
    // The limit is counted on the greeting's GBK form, and the cut text comes back as UTF-8 for
    // the callback.
    const std::string greeting =
        CutToGbkBytes(m_ui->edtReword->text().toStdString(), kGreetingBytes);
    if (m_send && m_send(m_target, m_giftId, m_ui->cbCount->currentText(), greeting)) {
        close();
    }
}

void TfmRewordGift::btnCancelClick() {
    close();
}
