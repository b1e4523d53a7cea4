/*
 * Drives the quick gift popup. LoadGiftImages puts a picture and a hint on each of the first four
 * images, one per gift in kGiftIds. Clicks on the images reach ImageClick through the event
 * filter. Sending reads the checked radio button into m_giftId and passes target, gift and count
 * text to the room's callback, and that callback's answer decides whether the popup closes.
 */
#include "room/uLeftGift.h"

#include "room/uGiftIconList.h"
#include "room/uRoomGifts.h"
#include "ui_uLeftGift.h"

#include <QEvent>
#include <QMouseEvent>

TfmLeftGift::TfmLeftGift(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
    , m_ui(std::make_unique<Ui::fmLeftGift>()) {
    m_ui->setupUi(this);
    for (const char* n : kGiftCountItems) {
        m_ui->cbCount->addItem(QString::fromLatin1(n));
    }
    // Image5 is watched too. Its index 4 has no radio button, so clicking it makes ImageClick
    // close the popup.
    for (QLabel* image : {m_ui->Image1, m_ui->Image2, m_ui->Image3, m_ui->Image4, m_ui->Image5}) {
        image->installEventFilter(this);
    }
    // The first gift, 101, is checked from the start, so a send before any click sends it.
    m_ui->rb1->setChecked(true);
    connect(m_ui->btnSend, &QPushButton::clicked, this, [this] { btnSendClick(); });
}

TfmLeftGift::~TfmLeftGift() = default;

void TfmLeftGift::LoadGiftImages(const TGiftTable& gifts) {
    // Image i belongs to kGiftIds[i]. A gift missing from the table leaves its image and hint as
    // they were.
    QLabel* const images[] = {m_ui->Image1, m_ui->Image2, m_ui->Image3, m_ui->Image4};
    for (size_t i = 0; i < kGiftIds.size(); ++i) {
        const TGift* gift = gifts.Find(kGiftIds[i]);
        if (gift == nullptr) {
            continue;
        }
        const std::filesystem::path picture = GiftPagePicture(gift->giftId);
        if (!picture.empty()) {
            images[i]->setPixmap(LoadPicture(picture));
        }
        images[i]->setToolTip(QString::fromStdString(GiftPageHint(*gift)));
    }
}

void TfmLeftGift::ShowAt(const QPoint& globalPos) {
    move(globalPos);
    show();
    raise();
    activateWindow();
}

void TfmLeftGift::ImageClick(int index) {
    QRadioButton* const buttons[] = {m_ui->rb1, m_ui->rb2, m_ui->rb3, m_ui->rb4};
    if (index >= 0 && index < 4) {
        buttons[index]->setChecked(true);
    } else {
        close();
    }
}

void TfmLeftGift::btnSendClick() {
    QRadioButton* const buttons[] = {m_ui->rb1, m_ui->rb2, m_ui->rb3, m_ui->rb4};
    // With no button checked, m_giftId keeps its earlier choice, which is 0 before any send.
    for (size_t i = 0; i < kGiftIds.size(); ++i) {
        if (buttons[i]->isChecked()) {
            m_giftId = kGiftIds[i];
        }
    }
    // Without a callback nothing is sent and the popup stays open.
    if (m_send && m_send(m_target, m_giftId, m_ui->cbCount->currentText())) {
        close();
    }
}

void TfmLeftGift::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // FormDeactivate: losing the focus closes it.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow()) {
        close();
    }
}

bool TfmLeftGift::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        QLabel* const images[] = {m_ui->Image1, m_ui->Image2, m_ui->Image3, m_ui->Image4,
                                  m_ui->Image5};
        for (int i = 0; i < 5; ++i) {
            if (watched == images[i]) {
                ImageClick(i);
                // Returning true consumes the release after the image is handled.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
