#include "room/uGiftIconList.h"

#include <QListWidget>

void SetUpIconList(QListWidget* list, QSize icon, QSize cell) {
    list->setViewMode(QListView::IconMode);
    list->setMovement(QListView::Static);
    list->setFlow(QListView::LeftToRight);
    list->setWrapping(true);
    list->setDragEnabled(false);
    list->setDragDropMode(QAbstractItemView::NoDragDrop);
    list->setResizeMode(QListView::Adjust);
    list->setSpacing(0);
    list->setGridSize(cell);
    list->setIconSize(icon);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setMouseTracking(true);
    list->setWordWrap(false);
}

QListWidgetItem* AddIcon(QListWidget* list, const QString& caption,
                         const std::filesystem::path& picture, int32_t id, const QString& hint) {
    auto* item = new QListWidgetItem(caption, list);
    item->setData(kIconIdRole, id);
    if (!hint.isEmpty()) {
        item->setToolTip(hint);
    }
    if (!picture.empty()) {
        // The chosen item keeps its own picture instead of one tinted over by the selection.
        const QPixmap pixmap = LoadPicture(picture);
        QIcon icon(pixmap);
        icon.addPixmap(pixmap, QIcon::Selected);
        item->setIcon(icon);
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
