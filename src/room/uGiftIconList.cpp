#include "room/uGiftIconList.h"

#include <QPainter>
#include <QResizeEvent>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

constexpr int kPictureTop = 2;
constexpr int kCaptionGap = 2;

// Draws an item as a cell: its picture centred at the top, its caption centred under it across
// the whole cell (the view's own drawing keeps a margin on each side, which cuts a three-character
// caption of a 40-pixel cell to one character). A chosen item shows its caption highlighted, or a
// frame round its picture when it has no caption.
class TIconCellDelegate final : public QStyledItemDelegate {
public:
    explicit TIconCellDelegate(QObject* parent)
        : QStyledItemDelegate(parent) {}

    void SetCell(QSize icon, QSize cell) {
        m_icon = icon;
        m_cell = cell;
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return m_cell;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QPalette::ColorGroup group =
            (opt.state & QStyle::State_Enabled) == 0  ? QPalette::Disabled
            : (opt.state & QStyle::State_Active) != 0 ? QPalette::Active
                                                      : QPalette::Inactive;
        const bool chosen = (opt.state & QStyle::State_Selected) != 0;
        const QRect cell = opt.rect;
        const int top = std::clamp(cell.height() - m_icon.height(), 0, kPictureTop);
        const QRect picture(cell.left() + (cell.width() - m_icon.width()) / 2, cell.top() + top,
                            m_icon.width(), m_icon.height());
        painter->save();
        if (!opt.icon.isNull()) {
            opt.icon.paint(painter, picture, Qt::AlignCenter);
        }
        if (opt.text.isEmpty()) {
            if (chosen) {
                painter->setPen(opt.palette.color(group, QPalette::Highlight));
                painter->drawRect(picture.adjusted(0, 0, -1, -1));
            }
        } else {
            const QFontMetrics metrics(opt.font);
            const QString shown = metrics.elidedText(opt.text, Qt::ElideRight, cell.width());
            const QRect line(cell.left(), picture.bottom() + 1 + kCaptionGap, cell.width(),
                             metrics.height());
            if (chosen) {
                const int width = std::min(metrics.horizontalAdvance(shown), cell.width());
                painter->fillRect(QRect(line.left() + (line.width() - width) / 2, line.top(), width,
                                        line.height()),
                                  opt.palette.brush(group, QPalette::Highlight));
            }
            painter->setPen(
                opt.palette.color(group, chosen ? QPalette::HighlightedText : QPalette::Text));
            painter->setFont(opt.font);
            painter->drawText(line, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, shown);
        }
        painter->restore();
    }

private:
    QSize m_icon;
    QSize m_cell;
};

} // namespace

TIconPage::TIconPage(QWidget* parent)
    : QListWidget(parent) {
    setItemDelegate(new TIconCellDelegate(this));
}

TIconPage::~TIconPage() = default;

void TIconPage::SetUp(QSize icon, QSize cell) {
    setViewMode(QListView::IconMode);
    // Free, so that items can be given places; nothing can be dragged.
    setMovement(QListView::Free);
    setDragEnabled(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setResizeMode(QListView::Adjust);
    setSpacing(0);
    setIconSize(icon);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setMouseTracking(true);
    setWordWrap(false);
    static_cast<TIconCellDelegate*>(itemDelegate())->SetCell(icon, cell);
    scheduleDelayedItemsLayout();
}

void TIconPage::Place(QListWidgetItem* item, QPoint at) {
    item->setData(kIconPlaceRole, at);
    // Laid out again rather than moved: the scrolled area then fits the places of now.
    scheduleDelayedItemsLayout();
}

void TIconPage::doItemsLayout() {
    // The list's own layout flows every item within the width; the places come back after it.
    QListWidget::doItemsLayout();
    PlaceAll();
}

void TIconPage::PlaceAll() {
    for (int row = 0; row < count(); ++row) {
        const QVariant at = item(row)->data(kIconPlaceRole);
        if (at.isValid()) {
            setPositionForIndex(at.toPoint(), indexFromItem(item(row)));
        }
    }
}

void TIconPage::resizeEvent(QResizeEvent* event) {
    QListWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) {
        emit WidthChanged(event->size().width());
    }
}

QListWidgetItem* AddIcon(TIconPage* list, const QString& caption,
                         const std::filesystem::path& picture, int32_t id, const QString& hint,
                         std::optional<QPoint> place) {
    auto* item = new QListWidgetItem(caption, list);
    item->setData(kIconIdRole, id);
    if (!hint.isEmpty()) {
        item->setToolTip(hint);
    }
    if (!picture.empty()) {
        item->setIcon(QIcon(LoadPicture(picture)));
    }
    if (place) {
        list->Place(item, *place);
    }
    return item;
}

int32_t IconId(const QListWidgetItem* item) {
    return item != nullptr ? item->data(kIconIdRole).toInt() : 0;
}

QPixmap LoadPicture(const std::filesystem::path& file) {
    QPixmap pixmap;
    (void)pixmap.load(QString::fromStdString(file.string()));
    return pixmap;
}
