#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

#include <cstdint>
#include <filesystem>

class QListWidget;
class QListWidgetItem;

// The icon pages of the gift and seal windows: a list view in icon mode whose items fill a grid
// of cells row by row, as their pages place them. Each item carries its item id (0: no gift or
// seal) under kIconIdRole.
constexpr int kIconIdRole = 0x0100 + 1; // Qt::UserRole + 1

// Sets the list up as an icon page of cells of the given size: no dragging, hover reported.
void SetUpIconList(QListWidget* list, QSize icon, QSize cell);
// Adds an item: caption, picture (none for an empty path), id and hint.
QListWidgetItem* AddIcon(QListWidget* list, const QString& caption,
                         const std::filesystem::path& picture, int32_t id, const QString& hint);
// The item's id; 0 for none.
[[nodiscard]] int32_t IconId(const QListWidgetItem* item);
// A picture file as a pixmap (BMP files included); a null pixmap when unreadable.
[[nodiscard]] QPixmap LoadPicture(const std::filesystem::path& file);
