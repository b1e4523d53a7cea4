#pragma once

#include <QListWidget>
#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>

class QListWidgetItem;

// The icon pages of the gift and seal windows: items at the places their windows compute for
// them, each a cell with its picture centred at the top and its caption under it. Each item
// carries its item id (0: no gift or seal) under kIconIdRole.
constexpr int kIconIdRole = 0x0100 + 1; // Qt::UserRole + 1
// The item's place, kept by the page.
constexpr int kIconPlaceRole = 0x0100 + 8;

// An icon page. The list does not flow its items: an item given a place keeps it through every
// layout of the list; one without a place goes where the list puts it. A caption is cut short
// only where it is wider than its cell. User-interface thread.
class TIconPage : public QListWidget {
    Q_OBJECT

public:
    explicit TIconPage(QWidget* parent = nullptr);
    ~TIconPage() override;

    // Pictures of `icon` in cells of `cell`; no dragging, hover reported.
    void SetUp(QSize icon, QSize cell);
    // The item's cell at `at` (contents coordinates, its top left corner).
    void Place(QListWidgetItem* item, QPoint at);

    void doItemsLayout() override;

signals:
    // The width the page shows its items in has changed.
    void WidthChanged(int width);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceAll();
};

// Adds an item: caption, picture (none for an empty path), id and hint, at its place (none: where
// the list puts it).
QListWidgetItem* AddIcon(TIconPage* list, const QString& caption,
                         const std::filesystem::path& picture, int32_t id, const QString& hint,
                         std::optional<QPoint> place);
// The item's id; 0 for none.
[[nodiscard]] int32_t IconId(const QListWidgetItem* item);
// A picture file as a pixmap (BMP files included); a null pixmap when unreadable.
[[nodiscard]] QPixmap LoadPicture(const std::filesystem::path& file);
