#pragma once

#include "room/uRoomProtocol.h"

#include <QImage>
#include <QListWidget>
#include <QListWidgetItem>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

class TImageList;

// Where a row stands in its list: rows are kept in ascending key order, so the place of a new
// row and the row of a user are found by a binary search. `front` rows (counting down) come
// first, then ranked rows by rank and id, then appended rows (counting up).
struct TUserRowKey {
    int8_t part = 0; // 0 front, 1 ranked, 2 appended
    int32_t rank = 0;
    uint32_t userId = 0;
    int64_t sequence = 0;
    friend auto operator<=>(const TUserRowKey&, const TUserRowKey&) = default;
};

// One row of a room user list: its own copy of the user's entry (freed with the row).
class TRoomUserRow final : public QListWidgetItem {
public:
    static constexpr int kType = QListWidgetItem::UserType + 1;

    TRoomUserRow(const TRoomUserEntry& entry, const QString& caption, int pictureIndex,
                 const TUserRowKey& key);

    // The nick as the row shows it and the id in decimal, made when first painted.
    const QString& ShownNick() const;
    const QString& IdText() const;

    TRoomUserEntry entry;
    int pictureIndex = 0;
    TUserRowKey key;

private:
    mutable QString m_shownNick;
    mutable QString m_idText;
};

// The pictures the rows draw, shared by the four lists: the group, mic-state and face image
// lists and the frames of the level pictures by number (a missing file has no frames).
struct TRoomUserPictures {
    const TImageList* groups = nullptr;
    const TImageList* micStates = nullptr;
    const TImageList* faces = nullptr;
    std::map<int, std::vector<QImage>> levelFrames;
    // Seal pictures by seal id, read from their files once (a null image when none).
    // User-interface thread.
    mutable std::map<uint32_t, QImage> seals;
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

    // Null for a row that is not a user's.
    [[nodiscard]] TRoomUserRow* Row(int row) const;
    [[nodiscard]] uint32_t RowUser(int row) const;
    // The first row of the user, -1 when none.
    [[nodiscard]] int FindRow(uint32_t userId) const;
    // The users list's insertion: at the place UserListPosition gives (the rows of users who
    // left the table before that place go).
    void InsertRanked(const TRoomUserEntry& entry, const QString& caption, int pictureIndex);
    // After the last row.
    void AddRow(const TRoomUserEntry& entry, const QString& caption, int pictureIndex);
    // The user left the list: every row of his goes, and a selection on him with them (it
    // passes to nobody); true when there was a row.
    bool RemoveUser(uint32_t userId);
    // A row update: every row of the user goes until the caller puts his new rows in; a
    // selection on him comes back on the first of them. True when there was a row.
    bool TakeUserRows(uint32_t userId);
    // Leaving the room: every row goes, and the selection with them.
    void Reset();
    // The user's record left the connection's table while his rows stay listed.
    void MarkGone(uint32_t userId);

    // The hint shown for the position under the mouse (x, y in the list's viewport).
    void UpdateHint(const QPoint& pos);
    [[nodiscard]] const QString& Hint() const { return m_hint; }

    // The animation frame (0, 1, 2) all rows show; repaints the shown rows whose picture
    // changes with it.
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
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

private:
    bool TakeRows(uint32_t userId);
    void Insert(int at, const TRoomUserEntry& entry, const QString& caption, int pictureIndex,
                const TUserRowKey& key);
    // The row of the key, -1 when none.
    [[nodiscard]] int RowOfKey(const TUserRowKey& key) const;
    // The place of a new row of this key.
    [[nodiscard]] int PlaceOfKey(const TUserRowKey& key) const;
    void ForgetRows(int first, int last);
    void ForgetAll();
    [[nodiscard]] bool FrameChanges(const TRoomUserRow& row, int from, int to) const;

    TFind m_find;
    // The keys of each user's rows, and those of users gone from the table, in key order.
    std::unordered_map<uint32_t, std::vector<TUserRowKey>> m_keys;
    std::set<TUserRowKey> m_gone;
    int64_t m_frontCount = 0;
    int64_t m_appendCount = 0;
    const TRoomUserPictures* m_pictures = nullptr;
    bool m_usersList = true;
    QString m_hint;
    int m_frame = 0;
    int m_columnWidth = 0;
    // The user the selection is on, 0 for none: the user's choice (a press, the keys, a
    // search), kept through row updates and rebuilds until he leaves.
    uint32_t m_selectedUser = 0;
    // Inside TakeUserRows: rows that go are coming back.
    int m_updating = 0;
};

// A scroll bar takes this many pixels from the column.
constexpr int kUserListScrollBarWidth = 17;
// Rows are as high as the lists' small images.
constexpr int kUserRowHeight = 24;
