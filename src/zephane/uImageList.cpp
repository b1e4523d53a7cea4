/*
 * Holds equal-sized pictures as 32-bit ARGB images and draws them on request. LoadImageStrip cuts
 * a horizontal strip file into square cells and fills a list with them, and DrawImageListItem
 * paints one item into a label. SetSize and Clear drop every item, AddMasked turns one colour
 * fully transparent, and Item and Draw ignore an index outside the list.
 */
#include "zephane/uImageList.h"

#include "platform/uPictureCheck.h"

#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVariant>

void TImageList::SetSize(int width, int height) {
    m_width = width;
    m_height = height;
    m_items.clear();
}

void TImageList::Add(const QImage& picture) {
    m_items.push_back(picture.convertToFormat(QImage::Format_ARGB32));
}

void TImageList::AddMasked(const QImage& picture, QRgb maskColor) {
    QImage item = picture.convertToFormat(QImage::Format_ARGB32);
    const QRgb mask = maskColor | 0xFF000000u;
    for (int y = 0; y < item.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(item.scanLine(y));
        for (int x = 0; x < item.width(); ++x) {
            // Both sides are forced opaque before comparing, so a pixel matches on red, green and
            // blue alone, whatever its own alpha; each match becomes fully transparent black.
            if ((line[x] | 0xFF000000u) == mask) {
                line[x] = qRgba(0, 0, 0, 0);
            }
        }
    }
    m_items.push_back(std::move(item));
}

QImage TImageList::Item(int index) const {
    if (index < 0 || index >= Count()) {
        return {};
    }
    return m_items[static_cast<size_t>(index)];
}

void TImageList::Draw(QPainter& painter, int x, int y, int index) const {
    if (index < 0 || index >= Count()) {
        return;
    }
    painter.drawImage(x, y, m_items[static_cast<size_t>(index)]);
}

void LoadImageStrip(const QString& file, TImageList& list) {
    list.Clear();
    if (!PictureExists(file)) {
        return;
    }
    const QImage strip(file);
    const int h = strip.height();
    if (strip.isNull() || h <= 0) {
        return;
    }
    list.SetSize(h, h);
    // Integer division drops a partial cell: a strip 40 pixels wide and 16 high gives 2 cells, and
    // its last 8 columns are never added.
    const int cells = strip.width() / h;
    for (int i = 0; i < cells; ++i) {
        const QImage cell = strip.copy(i * h, 0, h, h);
        list.AddMasked(cell, cell.pixel(0, 0));
    }
}

void DrawImageListItem(QLabel* picture, const TImageList& list, int index) {
    if (picture == nullptr || index < 0 || index >= list.Count()) {
        return;
    }
    const bool transparent = picture->property("transparent").toBool();
    // The pixmap has the list's cell size, not the label's, so the label shows exactly one cell.
    QPixmap bitmap(list.Width(), list.Height());
    bitmap.fill(transparent ? QColor(Qt::transparent) : QColor(Qt::white));
    {
        QPainter painter(&bitmap);
        list.Draw(painter, 0, 0, index);
    }
    picture->setPixmap(bitmap);
    picture->update();
}
