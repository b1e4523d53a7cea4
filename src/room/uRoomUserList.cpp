#include "room/uRoomUserList.h"

#include "room/uGiftCatalogue.h"
#include "room/uRoomUserRows.h"
#include "zephane/uImageList.h"
#include "zephane/uPublicForm.h"

#include <QBuffer>
#include <QHelpEvent>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QToolTip>

namespace {

constexpr int kAnimationFrames = 3;
constexpr int kPictureSide = 20;

QColor ColourValue(uint32_t value) {
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

// Draws the rows of one list from their plans.
class TUserRowDelegate final : public QStyledItemDelegate {
public:
    explicit TUserRowDelegate(TRoomUserList& list)
        : QStyledItemDelegate(&list)
        , m_list(list) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), kUserRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const TRoomUserRow* row = m_list.Row(index.row());
        if (row == nullptr || !m_list.Finder()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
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
        const TUserRowPlan plan = PlanUserRow(in);

        painter->save();
        QRect rect = option.rect;
        if (m_list.ColumnWidth() > 0) {
            rect.setWidth(m_list.ColumnWidth());
        }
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
                    const auto it = pictures->levelFrames.find(plan.levelItem);
                    if (it != pictures->levelFrames.end() && !it->second.empty()) {
                        painter->drawImage(square.topLeft(), it->second.front());
                    }
                } else {
                    QImage face;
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
                          Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(plan.nick));
        painter->drawText(QRect(left + 170, top + 5, 100, kUserRowHeight - 5),
                          Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(plan.idText));
        if (plan.sealId != 0) {
            const std::filesystem::path file = SealListPicture(static_cast<int32_t>(plan.sealId));
            const QImage seal(QString::fromStdString(file.string()));
            if (!seal.isNull()) {
                painter->drawImage(QRect(QPoint(left + 122, top + 2), QPoint(left + 167, top + 24)),
                                   seal);
            }
        }
        DrawAnimation(*painter, row->entry, tableUser, left, top);
        painter->restore();
    }

private:
    // The frame of the level picture the animation shows over the icons.
    void DrawAnimation(QPainter& painter, const TRoomUserEntry& entry, const TRoomUser* tableUser,
                       int left, int top) const {
        const TRoomUserPictures* pictures = m_list.Pictures();
        if (pictures == nullptr || m_list.Frame() < 0) {
            return;
        }
        const uint32_t rights = tableUser != nullptr ? tableUser->entry.rights : 0;
        const std::optional<TRowAnimation> animation =
            RowAnimation(rights, entry.state.roomRole, entry.group);
        if (!animation) {
            return;
        }
        const auto it = pictures->levelFrames.find(animation->item);
        if (it == pictures->levelFrames.end() || it->second.empty()) {
            return;
        }
        // A picture with fewer frames keeps showing its last one, as the frame painted last.
        const std::vector<QImage>& frames = it->second;
        const size_t frame = std::min(static_cast<size_t>(m_list.Frame()), frames.size() - 1);
        const int x = animation->atLevelColumn ? left + 42 : left;
        painter.drawImage(QPoint(x, top + 2), frames[frame]);
    }

    TRoomUserList& m_list;
};

} // namespace

TRoomUserRow::TRoomUserRow(const TRoomUserEntry& e, const QString& caption, int picture)
    : QListWidgetItem(caption)
    , entry(e)
    , pictureIndex(picture) {
}

std::map<int, std::vector<QImage>> LoadLevelFrames() {
    std::map<int, std::vector<QImage>> frames;
    if (PublicForm == nullptr) {
        return frames;
    }
    for (const TLevelGif& gif : PublicForm->GifList()) {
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
            if (!reader.jumpToNextImage()) {
                break;
            }
        }
        if (list.empty()) {
            frames.erase(gif.level);
        }
    }
    return frames;
}

TRoomUserList::TRoomUserList(QWidget* parent)
    : QListWidget(parent) {
    setItemDelegate(new TUserRowDelegate(*this));
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    m_frame = -1;
}

TRoomUserList::~TRoomUserList() = default;

void TRoomUserList::SetSource(TFind find, const TRoomUserPictures* pictures, bool usersList) {
    m_find = std::move(find);
    m_pictures = pictures;
    m_usersList = usersList;
}

TRoomUserRow* TRoomUserList::Row(int row) const {
    return dynamic_cast<TRoomUserRow*>(item(row));
}

uint32_t TRoomUserList::RowUser(int row) const {
    const TRoomUserRow* r = Row(row);
    return r != nullptr ? r->entry.userId : 0;
}

int TRoomUserList::FindRow(uint32_t userId) const {
    for (int i = 0; i < count(); ++i) {
        if (RowUser(i) == userId) {
            return i;
        }
    }
    return -1;
}

void TRoomUserList::InsertRow(int at, const TRoomUserEntry& entry, const QString& caption,
                              int pictureIndex) {
    insertItem(at, new TRoomUserRow(entry, caption, pictureIndex));
}

void TRoomUserList::AddRow(const TRoomUserEntry& entry, const QString& caption, int pictureIndex) {
    addItem(new TRoomUserRow(entry, caption, pictureIndex));
}

bool TRoomUserList::RemoveUser(uint32_t userId) {
    bool removed = false;
    for (int i = count() - 1; i >= 0; --i) {
        if (RowUser(i) == userId) {
            delete takeItem(i);
            removed = true;
        }
    }
    return removed;
}

void TRoomUserList::UpdateHint(const QPoint& pos) {
    const TRoomUserRow* row = dynamic_cast<TRoomUserRow*>(itemAt(pos));
    if (row == nullptr) {
        return;
    }
    const std::optional<std::string> hint =
        RowHint(pos.x(), row->entry.group, row->entry.state.micState, row->entry.state.roomRole,
                row->text().toStdString());
    if (hint) {
        m_hint = QString::fromStdString(*hint);
    }
}

void TRoomUserList::SetFrame(int frame) {
    m_frame = frame;
    viewport()->update();
}

void TRoomUserList::FitColumn(int recordedWidth) {
    const bool scrollBar = verticalScrollBar() != nullptr && verticalScrollBar()->isVisible();
    m_columnWidth = scrollBar ? recordedWidth - kUserListScrollBarWidth : recordedWidth;
}

void TRoomUserList::mousePressEvent(QMouseEvent* event) {
    QListWidget::mousePressEvent(event);
    const TRoomUserRow* row = dynamic_cast<TRoomUserRow*>(itemAt(event->position().toPoint()));
    if (row == nullptr) {
        return;
    }
    setCurrentItem(const_cast<TRoomUserRow*>(row));
    emit RowPressed(row->entry.userId, event->button(), event->globalPosition().toPoint());
}

void TRoomUserList::mouseMoveEvent(QMouseEvent* event) {
    QListWidget::mouseMoveEvent(event);
    UpdateHint(event->position().toPoint());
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
        return true;
    }
    return QListWidget::viewportEvent(event);
}
