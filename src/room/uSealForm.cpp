/*
 * Shows the seal catalogue as icons on five list pages and turns hovering, clicking and double
 * clicking into seal details and give requests. LoadSeals keeps the icons built from the table in
 * m_icons. It stores each icon's index in m_icons on its list item under the role after
 * kIconIdRole, so a hovered item leads back to its full record. The seal id is handed to AddIcon
 * and read back later through IconId. A double click hands the chosen item's seal id, with the
 * target set by SetTarget, to the OnGiveSeal callback. Clicks on pages two to five arrive through
 * the event filter on their viewports.
 */
#include "room/uSealForm.h"

#include "room/uGiftIconList.h"
#include "ui_uSealForm.h"

#include <QListWidget>
#include <QMouseEvent>

TfmSeal::TfmSeal(QWidget* parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::fmSeal>()) {
    m_ui->setupUi(this);
    // Pages run from 1 to kSealClassCount, the same range Page() accepts; each gets square icon
    // cells and its hover and double-click signals.
    for (int page = 1; page <= kSealClassCount; ++page) {
        TIconPage* list = Page(page);
        list->SetUp(QSize(kSealIconSide, kSealIconSide), QSize(kSealIconSide, kSealIconSide));
        connect(list, &QListWidget::itemEntered, this, [this](QListWidgetItem* item) {
            // This is the index stored by LoadSeals. An item without it is skipped rather than
            // read as icon 0, since an invalid QVariant converts to 0.
            const QVariant index = item->data(kIconIdRole + 1);
            if (index.isValid()) {
                SealMouseMove(static_cast<size_t>(index.toULongLong()));
            }
        });
        // The page is captured by value so each list reports its own page; SealDblClick then reads
        // that list's selection, not the clicked item.
        connect(list, &QListWidget::itemDoubleClicked, this, [this, page] { SealDblClick(page); });
        // Only the viewports of pages 2 and up are filtered, the same range eventFilter checks, so
        // a click on page 1 never reaches SealClick.
        if (page > 1) {
            list->viewport()->installEventFilter(this);
        }
    }
}

TfmSeal::~TfmSeal() {
    // Empties the list widgets while m_ui still holds them, since members are destroyed only after
    // this body.
    ClearSeals();
}

TIconPage* TfmSeal::Page(int page) const {
    TIconPage* const pages[] = {m_ui->lvSealOne, m_ui->lvSealTwo, m_ui->lvSealThree,
                                m_ui->lvSealFour, m_ui->lvSealFive};
    // An out-of-range page gives null, which SealClick and SealDblClick test before touching the
    // list.
    return page >= 1 && page <= kSealClassCount ? pages[page - 1] : nullptr;
}

void TfmSeal::LoadSeals(const TSealTable& seals) {
    // Cleared first so no old item keeps an index that would point into the new m_icons.
    ClearSeals();
    m_icons = SealIcons(seals);
    for (size_t i = 0; i < m_icons.size(); ++i) {
        const TSealIcon& icon = m_icons[i];
        // An icon without a seal still gets an item, a picture only, with id 0, no hint and no
        // position; hover and click both skip such items.
        QListWidgetItem* item =
            AddIcon(Page(icon.page), QString(), icon.picture, icon.seal ? icon.seal->sealId : 0,
                    icon.seal ? SealHint(*icon.seal) : QString(),
                    icon.seal ? std::optional<QPoint>(QPoint(icon.x, icon.y)) : std::nullopt);
        // The index in m_icons rather than the seal id, so hovering finds the whole TSealIcon; it
        // holds until the next ClearSeals.
        item->setData(kIconIdRole + 1, static_cast<qulonglong>(i));
    }
}

void TfmSeal::ClearSeals() {
    m_icons.clear();
    for (int page = 1; page <= kSealClassCount; ++page) {
        Page(page)->clear();
    }
}

void TfmSeal::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Each showing goes back to the first page.
    FormShow();
}

void TfmSeal::FormShow() {
    m_ui->pgcSeal->setCurrentIndex(0);
}

void TfmSeal::SealMouseMove(size_t icon) {
    // An index past the table or an icon without a seal leaves the name, price and time fields as
    // they were.
    if (icon >= m_icons.size() || !m_icons[icon].seal) {
        return;
    }
    const TSeal& seal = *m_icons[icon].seal;
    m_ui->edtName->setText(QString::fromStdString(seal.name));
    m_ui->edtPrice->setText(AbsText(seal.price));
    m_ui->edtShowTime->setText(SealValidityText(seal));
}

void TfmSeal::SealClick(int page, QPoint point) {
    QListWidget* list = Page(page);
    if (list == nullptr) {
        return;
    }
    // The item 3 pixels right of and 18 below the click; a point on none chooses nothing.
    QListWidgetItem* item = list->itemAt(point + kSealClickOffset);
    // Id 0 marks a filler icon. A click on one, or on empty space, clears both the selection and
    // the current item, so a later double click finds nothing to give.
    if (item == nullptr || IconId(item) == 0) {
        list->clearSelection();
        list->setCurrentItem(nullptr);
        return;
    }
    list->setCurrentItem(item);
}

void TfmSeal::SealDblClick(int page) {
    QListWidget* list = Page(page);
    const QList<QListWidgetItem*> chosen =
        list != nullptr ? list->selectedItems() : QList<QListWidgetItem*>();
    if (chosen.isEmpty()) {
        return;
    }
    // Only the first selected item counts.
    const int32_t sealId = IconId(chosen.front());
    // The count is always 1; with no callback set, a double click does nothing.
    if (sealId != 0 && m_onGiveSeal) {
        m_onGiveSeal(m_target, sealId, 1);
    }
}

bool TfmSeal::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        // A match calls SealClick with the point in viewport coordinates; the event still goes on
        // to the base filter and the list.
        for (int page = 2; page <= kSealClassCount; ++page) {
            if (watched == Page(page)->viewport()) {
                const auto* mouse = static_cast<QMouseEvent*>(event);
                SealClick(page, mouse->position().toPoint());
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}
