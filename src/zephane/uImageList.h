#pragma once

#include <QImage>
#include <QString>

#include <vector>

class QLabel;
class QPainter;

// A list of equally sized pictures (button and state icons) in place of the platform's image
// list. Items are kept with their masked pixels transparent. User-interface thread.
class TImageList {
public:
    TImageList() = default;
    TImageList(int width, int height)
        : m_width(width)
        , m_height(height) {}

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Count() const { return static_cast<int>(m_items.size()); }
    // Also drops every item, as a change of the cell size does.
    void SetSize(int width, int height);
    void Clear() { m_items.clear(); }
    // Adds the picture as it is.
    void Add(const QImage& picture);
    // Adds the picture with every pixel of `maskColor` made transparent.
    void AddMasked(const QImage& picture, QRgb maskColor);
    // Null image for an index outside the list.
    QImage Item(int index) const;
    void Draw(QPainter& painter, int x, int y, int index) const;

private:
    int m_width = 16;
    int m_height = 16;
    std::vector<QImage> m_items;
};

// The list is cleared; when the file is a readable bitmap of height h, the list's cells become
// h x h and every full h x h square from the left is added, masked with the colour of its own
// top-left pixel. A missing file, or a strip narrower than its height, leaves the list empty.
void LoadImageStrip(const QString& file, TImageList& list);

// Draws item `index` into the picture control at the list's cell size; an index outside the
// list changes nothing. A control whose dynamic property "transparent" is true shows its
// background where the item is transparent; otherwise that part is white.
void DrawImageListItem(QLabel* picture, const TImageList& list, int index);
