/*
 * Keeps and paints the rows of one room user list. Each row is a TRoomUserRow with its own copy of
 * the user's entry and a TUserRowKey; rows stay in ascending key order, so PlaceOfKey and RowOfKey
 * binary-search, while m_keys maps each user id to the keys of his rows and m_gone holds keys of
 * users who left the table. Both follow every row removal through the model's signals, whoever
 * removes the row. TUserRowDelegate paints a row from the plan PlanUserRowLook gives, the shared
 * pictures and the frame SetFrame sets. The selection is remembered as a user id, dropped when its
 * row goes and restored when Insert puts in a row of that user.
 */
#include "room/uRoomUserList.h"

#include "room/uGiftCatalogue.h"
#include "room/uRoomUserRows.h"
#include "zephane/uImageList.h"
#include "zephane/uPublicForm.h"

#include <QBuffer>
#include <QHelpEvent>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>

namespace {

// LoadLevelFrames keeps at most this many frames per picture; a frame past a picture's last shows
// its last.
constexpr int kAnimationFrames = 3;
// Side of the face or level picture square, drawn at x left + 42.
constexpr int kPictureSide = 20;

// The value is 0x00BBGGRR: the low byte is red, so 0x0000FF gives pure red and 0xFF0000 pure blue.
QColor ColourValue(uint32_t value) {
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

// The seal picture of a row, read once per seal id.
const QImage& SealPicture(const TRoomUserPictures& pictures, uint32_t sealId) {
    // A file that fails to load is kept as a null image, so it is not tried again; the returned
    // reference stays valid because std::map never moves its elements on insert.
    const auto found = pictures.seals.find(sealId);
    if (found != pictures.seals.end()) {
        return found->second;
    }
    const std::filesystem::path file = SealListPicture(static_cast<int32_t>(sealId));
    return pictures.seals.emplace(sealId, QImage(QString::fromStdString(file.string())))
        .first->second;
}

// The frames of a level picture item; null when it has none.
const std::vector<QImage>* LevelFrames(const TRoomUserPictures& pictures, int item) {
    const auto it = pictures.levelFrames.find(item);
    // An empty frame list counts as none, so callers may use front() and size() - 1 without a
    // check.
    return it == pictures.levelFrames.end() || it->second.empty() ? nullptr : &it->second;
}

// Draws the rows of one list: the one place where a row's look is painted.
class TUserRowDelegate final : public QStyledItemDelegate {
public:
    explicit TUserRowDelegate(TRoomUserList& list)
        : QStyledItemDelegate(&list)
        , m_list(list) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // Every row has the same height, matching setUniformItemSizes in the list's constructor.
        return {option.rect.width(), kUserRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const TRoomUserRow* row = m_list.Row(index.row());
        // Items that are not user rows, or a list before SetSource gave it a finder, get the
        // default painting.
        if (row == nullptr || !m_list.Finder()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // Null when the user has left the connection's table; the plan and the animation then see
        // no record.
        const TRoomUser* tableUser = m_list.Finder()(row->entry.userId);
        const TRoomUserPictures* pictures = m_list.Pictures();
        TUserRowInput in;
        in.row = &row->entry;
        in.tableUser = tableUser;
        in.usersList = m_list.IsUsersList();
        in.selected = (option.state & QStyle::State_Selected) != 0;
        in.position = index.row();
        in.faceCount =
            pictures != nullptr && pictures->faces != nullptr ? pictures->faces->Count() : 0;
        // The texts come from the row, made once.
        const TUserRowPlan plan = PlanUserRowLook(in);

        painter->save();
        QRect rect = option.rect;
        // A width from FitColumn replaces the item's own; 0 keeps the item's width.
        if (m_list.ColumnWidth() > 0) {
            rect.setWidth(m_list.ColumnWidth());
        }
        // The clip follows the widened rect, so nothing paints past its right edge. Columns from
        // the left: group icon at 0, mic icon at 22, picture at 42, nick at 70, seal at 122 over
        // the nick's box, id at 170.
        rect.setRight(rect.right() + plan.widen);
        painter->setClipRect(rect);
        painter->fillRect(rect, ColourValue(plan.background));
        const int left = rect.left();
        const int top = rect.top();
        if (pictures != nullptr) {
            if (pictures->groups != nullptr) {
                pictures->groups->Draw(*painter, left, top + 2, plan.groupIcon);
            }
            if (pictures->micStates != nullptr) {
                pictures->micStates->Draw(*painter, left + 22, top + 4, plan.micIcon);
            }
            if (plan.drawPicture) {
                const QRect square(left + 42, top + 2, kPictureSide, kPictureSide);
                if (plan.levelItem >= 0) {
                    if (const std::vector<QImage>* frames =
                            LevelFrames(*pictures, plan.levelItem)) {
                        painter->drawImage(square.topLeft(), frames->front());
                    }
                } else {
                    QImage face;
                    // Heads 254 and 255 ask for the user's own picture; when it gives a null image
                    // the face list's item plan.faceIndex is drawn instead.
                    if ((row->entry.face == 254 || row->entry.face == 255) && pictures->ownHead) {
                        face = pictures->ownHead(row->entry.userId);
                    }
                    if (face.isNull() && pictures->faces != nullptr) {
                        face = pictures->faces->Item(plan.faceIndex);
                    }
                    if (!face.isNull()) {
                        painter->drawImage(square, face);
                    }
                }
            }
        }
        QFont font = painter->font();
        font.setPointSize(9);
        painter->setFont(font);
        painter->setPen(plan.redFont ? ColourValue(kRowRedFont)
                                     : option.palette.color(QPalette::Text));
        painter->drawText(QRect(left + 70, top + 5, 100, kUserRowHeight - 5),
                          Qt::AlignLeft | Qt::AlignTop, row->ShownNick());
        painter->drawText(QRect(left + 170, top + 5, 100, kUserRowHeight - 5),
                          Qt::AlignLeft | Qt::AlignTop, row->IdText());
        if (plan.sealId != 0 && pictures != nullptr) {
            // The first row showing a seal reads its file here, during painting.
            const QImage& seal = SealPicture(*pictures, plan.sealId);
            if (!seal.isNull()) {
                painter->drawImage(QRect(QPoint(left + 122, top + 2), QPoint(left + 167, top + 24)),
                                   seal);
            }
        }
        // Painted last so the animation lies over the icons and picture.
        DrawAnimation(*painter, row->entry, tableUser, left, top);
        painter->restore();
    }

private:
    // The frame of the level picture the animation shows over the icons.
    void DrawAnimation(QPainter& painter, const TRoomUserEntry& entry, const TRoomUser* tableUser,
                       int left, int top) const {
        const TRoomUserPictures* pictures = m_list.Pictures();
        // A frame of -1 turns the animation off; the constructor starts the list there.
        if (pictures == nullptr || m_list.Frame() < 0) {
            return;
        }
        // Without a table record the rights count as 0.
        const uint32_t rights = tableUser != nullptr ? tableUser->entry.rights : 0;
        const std::optional<TRowAnimation> animation =
            RowAnimation(rights, entry.state.roomRole, entry.group);
        if (!animation) {
            return;
        }
        const std::vector<QImage>* frames = LevelFrames(*pictures, animation->item);
        if (frames == nullptr) {
            return;
        }
        // A picture with fewer frames keeps showing its last one, as the frame painted last.
        const size_t frame = std::min(static_cast<size_t>(m_list.Frame()), frames->size() - 1);
        // The animation sits either on the picture square or over the group icon.
        const int x = animation->atLevelColumn ? left + 42 : left;
        painter.drawImage(QPoint(x, top + 2), (*frames)[frame]);
    }

    TRoomUserList& m_list;
};

} // namespace

// kType lets Row tell these rows from other items.
TRoomUserRow::TRoomUserRow(const TRoomUserEntry& e, const QString& caption, int picture,
                           const TUserRowKey& k)
    : QListWidgetItem(caption, nullptr, kType)
    , entry(e)
    , pictureIndex(picture)
    , key(k) {
}

const QString& TRoomUserRow::ShownNick() const {
    // A null QString marks the text as not yet made; an empty but made text is not null, so it is
    // not made again.
    if (m_shownNick.isNull()) {
        m_shownNick = QString::fromStdString(RowNick(entry.nick));
    }
    return m_shownNick;
}

const QString& TRoomUserRow::IdText() const {
    if (m_idText.isNull()) {
        m_idText = QString::number(entry.userId);
    }
    return m_idText;
}

std::map<int, std::vector<QImage>> LoadLevelFrames() {
    std::map<int, std::vector<QImage>> frames;
    // Without the shared form there are no level pictures at all.
    if (PublicForm == nullptr) {
        return frames;
    }
    for (const TLevelGif& gif : PublicForm->GifList()) {
        // Each picture is decoded from memory through a buffer over a local copy of its bytes.
        QByteArray data = gif.data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        std::vector<QImage>& list = frames[gif.level];
        for (int i = 0; i < kAnimationFrames; ++i) {
            const QImage frame = reader.read();
            if (frame.isNull()) {
                break;
            }
            list.push_back(frame);
            // A picture stops at its last image even before kAnimationFrames frames.
            if (!reader.jumpToNextImage()) {
                break;
            }
        }
        // A level whose first frame does not decode is removed, so LevelFrames reports none for
        // it.
        if (list.empty()) {
            frames.erase(gif.level);
        }
    }
    return frames;
}

TRoomUserList::TRoomUserList(QWidget* parent)
    : QListWidget(parent) {
    // The delegate is parented to the list and goes with it.
    setItemDelegate(new TUserRowDelegate(*this));
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    m_frame = -1;
    // Rows leave through this class or through the list's own calls (clear): the index follows
    // either way.
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { ForgetRows(first, last); });
    connect(model(), &QAbstractItemModel::modelAboutToBeReset, this, [this] { ForgetAll(); });
    // Only a selection is the user's choice: a row that becomes current without one (the focus
    // coming in) is not.
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        // An empty selection or one on a non-user row leaves m_selectedUser as it was; only
        // RemoveUser, Reset and rowsAboutToBeRemoved clear it.
        const QList<QListWidgetItem*> selected = selectedItems();
        if (!selected.isEmpty() && selected.front()->type() == TRoomUserRow::kType) {
            m_selectedUser = static_cast<const TRoomUserRow*>(selected.front())->entry.userId;
        }
    });
}

TRoomUserList::~TRoomUserList() {
    // The base class frees the rows after this class's members are gone.
    disconnect(model(), nullptr, this, nullptr);
}

void TRoomUserList::SetSource(TFind find, const TRoomUserPictures* pictures, bool usersList) {
    m_find = std::move(find);
    m_pictures = pictures;
    m_usersList = usersList;
}

TRoomUserRow* TRoomUserList::Row(int row) const {
    // Null for a row out of range as well.
    QListWidgetItem* it = item(row);
    return it != nullptr && it->type() == TRoomUserRow::kType ? static_cast<TRoomUserRow*>(it)
                                                               : nullptr;
}

uint32_t TRoomUserList::RowUser(int row) const {
    const TRoomUserRow* r = Row(row);
    return r != nullptr ? r->entry.userId : 0;
}

int TRoomUserList::PlaceOfKey(const TUserRowKey& key) const {
    // After every row whose key is not above it.
    int low = 0;
    int high = count();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        const TRoomUserRow* r = Row(middle);
        if (r == nullptr || !(key < r->key)) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

int TRoomUserList::RowOfKey(const TUserRowKey& key) const {
    const int at = PlaceOfKey(key);
    // Since PlaceOfKey returns the place after equal keys, a row with this key can only be the one
    // right before it.
    if (at > 0) {
        const TRoomUserRow* r = Row(at - 1);
        if (r != nullptr && r->key == key) {
            return at - 1;
        }
    }
    return -1;
}

int TRoomUserList::FindRow(uint32_t userId) const {
    const auto it = m_keys.find(userId);
    if (it == m_keys.end() || it->second.empty()) {
        return -1;
    }
    // The smallest key is the row shown highest, as rows are in key order.
    return RowOfKey(*std::min_element(it->second.begin(), it->second.end()));
}

void TRoomUserList::Insert(int at, const TRoomUserEntry& entry, const QString& caption,
                           int pictureIndex, const TUserRowKey& key) {
    // The key is listed before insertItem, so m_keys already holds it when the row exists.
    m_keys[entry.userId].push_back(key);
    auto* row = new TRoomUserRow(entry, caption, pictureIndex, key);
    insertItem(at, row);
    // Id 0 is never restored. Auto-scroll is switched off around setCurrentItem so restoring the
    // selection does not scroll the view.
    if (entry.userId != 0 && entry.userId == m_selectedUser && selectedItems().isEmpty()) {
        // The selection comes back to its user's new row; the view stays where the user left it.
        const bool autoScroll = hasAutoScroll();
        setAutoScroll(false);
        setCurrentItem(row);
        setAutoScroll(autoScroll);
    }
}

void TRoomUserList::InsertRanked(const TRoomUserEntry& entry, const QString& caption,
                                 int pictureIndex) {
    const std::optional<TUserListRank> rank =
        m_find && entry.userId != 0 ? UserListRank(m_find(entry.userId)) : std::nullopt;
    TUserRowKey key;
    if (!rank) {
        // Front sequences count down (-1, -2, ...), so each newer front row sorts first, which
        // matches inserting it at row 0.
        key.sequence = -++m_frontCount;
        Insert(0, entry, caption, pictureIndex, key);
        return;
    }
    // Ranked keys order by rank, then by the rank's user id; their sequence stays 0.
    key.part = 1;
    key.rank = rank->rank;
    key.userId = rank->userId;
    // The scan this replaces drops the rows of users gone from the table until it meets a row
    // that ranks after the user: those before the place, and those right after it.
    while (!m_gone.empty() && *m_gone.begin() < key) {
        const int row = RowOfKey(*m_gone.begin());
        if (row < 0) {
            m_gone.erase(m_gone.begin());
            continue;
        }
        // Deleting the row fires rowsAboutToBeRemoved, whose ForgetRows erases its key from
        // m_gone, so the loop moves on to the next gone key.
        delete takeItem(row);
    }
    const int at = PlaceOfKey(key);
    // Gone rows right after the place go too; at stays the place because the rows after it move
    // up.
    while (at < count() && Row(at) != nullptr && m_gone.count(Row(at)->key) != 0) {
        delete takeItem(at);
    }
    Insert(at, entry, caption, pictureIndex, key);
}

void TRoomUserList::AddRow(const TRoomUserEntry& entry, const QString& caption, int pictureIndex) {
    TUserRowKey key;
    key.part = 2;
    // Appended sequences count up, and part 2 sorts after every front and ranked row.
    key.sequence = ++m_appendCount;
    Insert(count(), entry, caption, pictureIndex, key);
}

bool TRoomUserList::RemoveUser(uint32_t userId) {
    // A user who leaves loses the remembered selection; TakeUserRows keeps it through m_updating
    // so Insert can bring it back.
    if (userId == m_selectedUser) {
        m_selectedUser = 0;
    }
    return TakeRows(userId);
}

bool TRoomUserList::TakeUserRows(uint32_t userId) {
    ++m_updating;
    const bool removed = TakeRows(userId);
    --m_updating;
    return removed;
}

void TRoomUserList::Reset() {
    clear();
    m_selectedUser = 0;
}

bool TRoomUserList::TakeRows(uint32_t userId) {
    const auto it = m_keys.find(userId);
    if (it == m_keys.end()) {
        return false;
    }
    // A copy: each removal runs ForgetRows, which edits and may erase this user's entry in m_keys
    // while the loop runs.
    const std::vector<TUserRowKey> keys = it->second;
    bool removed = false;
    for (const TUserRowKey& key : keys) {
        const int row = RowOfKey(key);
        if (row >= 0) {
            delete takeItem(row);
            removed = true;
        }
    }
    // The entry goes even when some of its keys had no row.
    m_keys.erase(userId);
    return removed;
}

void TRoomUserList::MarkGone(uint32_t userId) {
    const auto it = m_keys.find(userId);
    if (it != m_keys.end()) {
        // Only users with rows listed get keys into m_gone; InsertRanked drops those rows later.
        m_gone.insert(it->second.begin(), it->second.end());
    }
}

void TRoomUserList::ForgetRows(int first, int last) {
    // Runs before the rows leave, so Row still reads each one.
    for (int i = first; i <= last; ++i) {
        const TRoomUserRow* r = Row(i);
        if (r == nullptr) {
            continue;
        }
        m_gone.erase(r->key);
        const auto it = m_keys.find(r->entry.userId);
        if (it != m_keys.end()) {
            std::erase(it->second, r->key);
            if (it->second.empty()) {
                // A user with no rows left loses his entry, so FindRow and TakeRows see none.
                m_keys.erase(it);
            }
        }
    }
}

void TRoomUserList::ForgetAll() {
    m_keys.clear();
    m_gone.clear();
}

void TRoomUserList::UpdateHint(const QPoint& pos) {
    const QModelIndex index = indexAt(pos);
    const TRoomUserRow* row = index.isValid() ? Row(index.row()) : nullptr;
    if (row == nullptr) {
        return;
    }
    // The hint depends on the x position within the row; when RowHint gives none the previous hint
    // stays.
    const std::optional<std::string> hint =
        RowHint(pos.x(), row->entry.group, row->entry.state.micState, row->entry.state.roomRole,
                row->text().toStdString());
    if (hint) {
        m_hint = QString::fromStdString(*hint);
    }
}

bool TRoomUserList::FrameChanges(const TRoomUserRow& row, int from, int to) const {
    const TRoomUser* tableUser = m_find ? m_find(row.entry.userId) : nullptr;
    const std::optional<TRowAnimation> animation =
        RowAnimation(tableUser != nullptr ? tableUser->entry.rights : 0, row.entry.state.roomRole,
                     row.entry.group);
    if (!animation) {
        return false;
    }
    const std::vector<QImage>* frames = LevelFrames(*m_pictures, animation->item);
    if (frames == nullptr) {
        return false;
    }
    const size_t last = frames->size() - 1;
    // Example: a picture with one frame going from frame 0 to 1 clamps both to 0, so the row is
    // not repainted.
    return std::min(static_cast<size_t>(from), last) != std::min(static_cast<size_t>(to), last);
}

void TRoomUserList::SetFrame(int frame) {
    const int from = m_frame;
    m_frame = frame;
    // Starting or stopping the animation, or a list without pictures, repaints the whole viewport.
    if (from < 0 || frame < 0 || m_pictures == nullptr) {
        viewport()->update();
        return;
    }
    if (from == frame || count() == 0) {
        return;
    }
    // Only the rows on screen whose picture moves on: a still list is not painted again.
    const QModelIndex first = indexAt(QPoint(0, 0));
    if (!first.isValid()) {
        return;
    }
    const QModelIndex last = indexAt(QPoint(0, viewport()->height() - 1));
    const int end = last.isValid() ? last.row() : count() - 1;
    for (int i = first.row(); i <= end; ++i) {
        const TRoomUserRow* r = Row(i);
        if (r != nullptr && FrameChanges(*r, from, frame)) {
            const QRect rect = visualItemRect(r);
            // The whole width of the viewport over the row's height is repainted.
            viewport()->update(0, rect.top(), viewport()->width(), rect.height());
        }
    }
}

void TRoomUserList::FitColumn(int recordedWidth) {
    const bool scrollBar = verticalScrollBar() != nullptr && verticalScrollBar()->isVisible();
    // Example: recorded width 200 with the scroll bar showing gives 183.
    m_columnWidth = scrollBar ? recordedWidth - kUserListScrollBarWidth : recordedWidth;
}

void TRoomUserList::mousePressEvent(QMouseEvent* event) {
    QListWidget::mousePressEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    TRoomUserRow* row = index.isValid() ? Row(index.row()) : nullptr;
    if (row == nullptr) {
        return;
    }
    // The row becomes current before RowPressed is emitted, so a handler reading the list sees it.
    setCurrentItem(row);
    emit RowPressed(row->entry.userId, event->button(), event->globalPosition().toPoint());
}

void TRoomUserList::mouseMoveEvent(QMouseEvent* event) {
    QListWidget::mouseMoveEvent(event);
    // The hint follows every mouse move; the tooltip shows whatever m_hint holds then.
    UpdateHint(event->position().toPoint());
}

void TRoomUserList::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    // Left alone, the view would pass the selection of a row that goes to the next row: to
    // another user, whom the next menu action would then hit. It goes with its row instead.
    const auto goes = [start, end](const QModelIndex& index) {
        return index.isValid() && index.row() >= start && index.row() <= end;
    };
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    if (std::any_of(selected.begin(), selected.end(), goes)) {
        selectionModel()->clear();
        // Inside TakeUserRows the remembered user stays, so Insert can select his new row.
        if (m_updating == 0) {
            m_selectedUser = 0;
        }
    } else if (goes(currentIndex())) {
        // The current index is cleared without touching the selection, so it does not pass to the
        // next row.
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    QListWidget::rowsAboutToBeRemoved(parent, start, end);
}

bool TRoomUserList::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (itemAt(help->pos()) != nullptr && !m_hint.isEmpty()) {
            // The hint may hold a nick: shown as written, never as markup.
            QToolTip::showText(help->globalPos(),
                               Qt::convertFromPlainText(m_hint, Qt::WhiteSpaceNoWrap), viewport());
        } else {
            QToolTip::hideText();
        }
        // Tooltip events are always consumed: a hint shows only over a row with a non-empty hint,
        // and any shown tip is hidden otherwise.
        return true;
    }
    return QListWidget::viewportEvent(event);
}
