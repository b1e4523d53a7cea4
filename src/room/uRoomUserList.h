#pragma once

#include "room/uRoomProtocol.h"

#include <QImage>
#include <QListWidget>
#include <QListWidgetItem>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class TImageList;

// One row of a room user list: its own copy of the user's entry (freed with the row).
class TRoomUserRow final : public QListWidgetItem {
public:
    TRoomUserRow(const TRoomUserEntry& entry, const QString& caption, int pictureIndex);

    TRoomUserEntry entry;
    int pictureIndex = 0;
};

// The pictures the rows draw, shared by the four lists: the group, mic-state and face image
// lists and the frames of the level pictures by number (a missing file has no frames).
struct TRoomUserPictures {
    const TImageList* groups = nullptr;
    const TImageList* micStates = nullptr;
    const TImageList* faces = nullptr;
    std::map<int, std::vector<QImage>> levelFrames;
    // The own picture of a user whose head byte is 254 or 255 (a null image: none cached, the
    // row shows face 1).
    std::function<QImage(uint32_t userId)> ownHead;
};
// The first three frames of each level picture of the shared resources.
[[nodiscard]] std::map<int, std::vector<QImage>> LoadLevelFrames();

// One of the room window's four user lists (lvUsers, lvMicOrder, lvMng, lvPrivateMic): rows
// drawn by hand from the row's copy and the user's record in the connection's table, a hint per
// zone under the mouse, the animation of the level pictures. User-interface thread.
class TRoomUserList : public QListWidget {
    Q_OBJECT

public:
    using TFind = std::function<const TRoomUser*(uint32_t id)>;

    explicit TRoomUserList(QWidget* parent = nullptr);
    ~TRoomUserList() override;

    // `usersList` for lvUsers (its colours); the pictures must outlive the list.
    void SetSource(TFind find, const TRoomUserPictures* pictures, bool usersList);
    [[nodiscard]] bool IsUsersList() const { return m_usersList; }

    [[nodiscard]] TRoomUserRow* Row(int row) const;
    [[nodiscard]] uint32_t RowUser(int row) const;
    // The first row of the user, -1 when none.
    [[nodiscard]] int FindRow(uint32_t userId) const;
    void InsertRow(int at, const TRoomUserEntry& entry, const QString& caption, int pictureIndex);
    void AddRow(const TRoomUserEntry& entry, const QString& caption, int pictureIndex);
    // Removes every row of the user; true when there was one.
    bool RemoveUser(uint32_t userId);

    // The hint shown for the position under the mouse (x, y in the list's viewport).
    void UpdateHint(const QPoint& pos);
    [[nodiscard]] const QString& Hint() const { return m_hint; }

    // The animation frame (0, 1, 2) all rows show; repaints.
    void SetFrame(int frame);
    [[nodiscard]] int Frame() const { return m_frame; }

    // The single column: its width, less a scroll bar's when one shows.
    void FitColumn(int recordedWidth);
    [[nodiscard]] int ColumnWidth() const { return m_columnWidth; }

    [[nodiscard]] const TFind& Finder() const { return m_find; }
    [[nodiscard]] const TRoomUserPictures* Pictures() const { return m_pictures; }

signals:
    // A mouse press on a row (the row is selected first).
    void RowPressed(uint32_t userId, Qt::MouseButton button, const QPoint& globalPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    TFind m_find;
    const TRoomUserPictures* m_pictures = nullptr;
    bool m_usersList = true;
    QString m_hint;
    int m_frame = 0;
    int m_columnWidth = 0;
};

// A scroll bar takes this many pixels from the column.
constexpr int kUserListScrollBarWidth = 17;
// Rows are as high as the lists' small images.
constexpr int kUserRowHeight = 24;
