/*
 * Draws a grouped contact list. A TItemListGroup stacks, for each group, a header that opens and
 * closes it and a TZuuItemList that paints its TZuuItem rows itself, at one fixed height per row
 * index. Rows are plain objects, not widgets: the list routes mouse events to the row under the
 * cursor, keeps rows in comparison order and sets each row's index, from which the row's rectangle
 * follows. A timer per list, woken on demand and stopped when idle, drives hover focus, drag
 * starts from held presses and the flash animation. The group control holds the user-number-to-row
 * map, the face picture cache, colors, menus and drag state; a freed row leaves it through
 * ForgetItem.
 */
#include "im/uZuuItemList.h"

#include "common/uSettingFiles.h"
#include "common/uTickClock.h"
#include "im/uChatPublicForm.h"
#include "platform/uTimerSource.h"

#include <QCursor>
#include <QFont>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include <algorithm>

namespace {

// The rows' and headers' font: "宋体", character set GB2312 (fontconfig finds a CJK face).
QFont RowFontOfSize(int pixelSize) {
    // Sized in pixels, so the row text matches kTextLineHeight whatever the screen resolution.
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(pixelSize);
    return font;
}

// Colors are 0x00BBGGRR values, read through WinColor.
void SetTextColor(QWidget* widget, uint32_t color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, WinColor(color));
    widget->setPalette(palette);
}

void SetBackColor(QWidget* widget, uint32_t color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, WinColor(color));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// A text line's height, with a font as high.
constexpr int kTextLineHeight = 12;

// Rows taken out of their list at once and freed together, later.
class TRowGrave final : public QObject {
public:
    // Takes rows that Clear has already removed from the list and the map. Its deleteLater frees
    // them only after the current event has returned.
    explicit TRowGrave(std::vector<TZuuItem*> rows)
        : m_rows(std::move(rows)) {}
    ~TRowGrave() override {
        // Each row's destructor skips ForgetItem because Clear set m_forgotten.
        for (TZuuItem* row : m_rows) {
            delete row;
        }
    }

private:
    std::vector<TZuuItem*> m_rows;
};

constexpr uint32_t kFlashRed = 0x0000FF;
constexpr uint32_t kFlashYellow = 0x00FFFF;
constexpr uint32_t kFlashLime = 0x00FF00;

// 0 in m_mouseDownTick means that no press is held, so a clock reading of 0 becomes 1.
uint32_t NowNonZero(ITickClock& clock) {
    const uint32_t now = clock.Now();
    return now == 0 ? 1 : now;
}

} // namespace

// Mode None gives 0, which ItemAt, paintEvent and TimerTick treat as "no rows to hit or draw".
int ZuuRowHeight(TZuuItemMode mode) {
    switch (mode) {
        case TZuuItemMode::Big:
            return kZuuRowHeightBig;
        case TZuuItemMode::Small:
            return kZuuRowHeightSmall;
        case TZuuItemMode::None:
            break;
    }
    return 0;
}

// The low byte is red, then green, then blue: 0x00FFFF gives red 255, green 255, blue 0 (yellow),
// and 0x0000FF gives pure red.
QColor WinColor(uint32_t value) {
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

TZuuColors FriendListColors(const TZephaneColors& colors) {
    TZuuColors out;
    out.back = static_cast<uint32_t>(colors.imFriendBackColor);
    out.text1 = static_cast<uint32_t>(colors.imFriendFontColor);
    out.text2 = static_cast<uint32_t>(colors.imFriendDescFontColor);
    out.selectBrush = static_cast<uint32_t>(colors.imItemSelectBrushColor);
    out.selectPen = static_cast<uint32_t>(colors.imItemSelectPenColor);
    return out;
}

// ---- the parts of a row ----

void TZuuRowText::SetText(const QString& text) {
    // Only the drawn text changes here. The width and position used for hit tests follow
    // m_laidText, which LayoutLabels updates.
    m_text = text;
    m_row.Repaint();
}

int TZuuRowText::LaidWidth() const {
    // Measured on first use and cached; LayoutLabels resets it to -1 when the laid text changes.
    // An empty text has width 0.
    if (m_laidWidth < 0) {
        m_laidWidth = m_laidText.isEmpty() ? 0 : QFontMetrics(Font()).horizontalAdvance(m_laidText);
    }
    return m_laidWidth;
}

QPoint TZuuRowText::Pos() const {
    // Before the first LayoutLabels, both texts sit at the origin.
    if (!m_row.m_laidOut) {
        return {0, 0};
    }
    // Big rows stack the two texts at x 50 (y 5 and y 18). Small rows put both on one line at y 9,
    // with the second 5 pixels after the first's laid width: a first width of 40 puts the second
    // at x 30 + 40 + 5 = 75.
    if (m_row.m_laidMode == TZuuItemMode::Big) {
        return m_first ? QPoint(50, 5) : QPoint(50, 18);
    }
    if (m_first) {
        return {30, 9};
    }
    return {30 + m_row.m_label1.LaidWidth() + 5, 9};
}

QRect TZuuRowText::Geometry() const {
    // A text is kTextLineHeight high and as wide as its laid text; OnPart uses this rectangle for
    // hit tests.
    return {Pos(), QSize(LaidWidth(), kTextLineHeight)};
}

QColor TZuuRowText::Color() const {
    return WinColor(m_color);
}

const QFont& TZuuRowText::Font() const {
    return m_row.m_control.RowFont();
}

QPixmap TZuuRowFace::Pixmap() const {
    if (m_images == nullptr) {
        return {};
    }
    // The picture comes from the control's cache, keyed by image list, index and look.
    return m_row.m_control.FacePicture(m_images, m_index, m_look, m_row.m_na);
}

QRect TZuuRowFrame::Geometry() const {
    // A selected row gets a frame 1 pixel inside the whole row; a focused one gets the rectangle
    // around the face that UpdateSelection stored. Both are in row coordinates.
    if (m_row.m_selected) {
        const QRect row = m_row.Geometry();
        return {1, 1, row.width() - 2, row.height() - 2};
    }
    return m_aroundFace;
}

// ---- TZuuItem ----

TZuuItem::TZuuItem(TZuuItemList& list, TItemListGroup& control)
    : QObject()
    , m_list(&list)
    , m_control(control) {
    // A row starts with the control's colors. Later color changes reach it only through
    // UpdateSelection (background) and NormalStep (texts).
    const TZuuColors& colors = control.UnitColors();
    m_selectBrush = colors.selectBrush;
    m_selectPen = colors.selectPen;
    m_rowColor = colors.back;
    m_label1.m_color = colors.text1;
    m_label2.m_color = colors.text2;
}

TZuuItem::~TZuuItem() {
    // A row already removed by DeleteItem or Clear skips this. Otherwise the control drops its map
    // entry, selection and drag reference to the row.
    if (!m_forgotten) {
        m_control.ForgetItem(this);
    }
}

QRect TZuuItem::Geometry() const {
    const int height = Height();
    // Rows stack by index at equal height: index 3 in Big mode starts at y 3 * kZuuRowHeightBig.
    return {0, m_listIndex * height, m_list != nullptr ? m_list->width() : 0, height};
}

void TZuuItem::Repaint() const {
    // Rows outside a list (index -1) and rows of hidden lists ask for no repaint.
    if (m_list != nullptr && m_listIndex >= 0 && m_list->isVisible()) {
        m_list->update(Geometry());
    }
}

void TZuuItem::SetRowColor(uint32_t color) {
    if (m_rowColor != color) {
        m_rowColor = color;
        Repaint();
    }
}

void TZuuItem::SetLabelColors(uint32_t first, uint32_t second) {
    if (m_label1.m_color != first || m_label2.m_color != second) {
        m_label1.m_color = first;
        m_label2.m_color = second;
        Repaint();
    }
}

void TZuuItem::SetItemMode(TZuuItemMode mode) {
    m_mode = mode;
    // With updates off, only the mode is stored; SetEnableUpdate(true) applies it later.
    if (m_enableUpdate) {
        UpdateImage();
        LayoutLabels();
    }
}

void TZuuItem::SetSelected(bool on) {
    if (m_selected == on) {
        return;
    }
    m_selected = on;
    UpdateSelection();
}

void TZuuItem::SetHasFocus(bool on) {
    if (m_hasFocus == on) {
        return;
    }
    m_hasFocus = on;
    UpdateSelection();
}

void TZuuItem::SetNABitmap(const QImage& mark) {
    m_na = mark;
    UpdateImage();
}

void TZuuItem::SetBigImages(const THeadImageList* list) {
    m_big = list;
    UpdateImage();
}

void TZuuItem::SetSmallImages(const THeadImageList* list) {
    m_small = list;
    UpdateImage();
}

void TZuuItem::SetImageIndex(int index) {
    if (m_imageIndex == index) {
        return;
    }
    m_imageIndex = index;
    UpdateImage();
}

void TZuuItem::SetOnlineState(int state) {
    if (m_onlineState == state) {
        return;
    }
    m_onlineState = state;
    UpdateImage();
}

// Turning updates back on reapplies the face, the label layout and the selection look in one step.
void TZuuItem::SetEnableUpdate(bool on) {
    m_enableUpdate = on;
    if (on) {
        UpdateImage();
        LayoutLabels();
        UpdateSelection();
    }
}

void TZuuItem::UpdateSelection() {
    if (!m_enableUpdate) {
        return;
    }
    // Any change of look ends a running flash first.
    StopFlash();
    if (m_selected) {
        m_selectedLine.m_visible = true;
        // A selected row shows the full-row frame on the selected color, and hover focus does not
        // change its look.
        SetRowColor(kZuuSelectedRowColor);
        Repaint();
        return;
    }
    if (m_hasFocus) {
        // The focus frame is 2 pixels larger than the face box on each side: a Big face at 5,6
        // sized 40x40 gives 3,4 sized 44x44.
        m_selectedLine.m_aroundFace = m_image.m_rect.adjusted(-2, -2, 2, 2);
        m_selectedLine.m_visible = true;
    } else {
        m_selectedLine.m_visible = false;
    }
    SetRowColor(m_control.UnitColors().back);
    Repaint();
}

void TZuuItem::UpdateImage() {
    if (!m_enableUpdate) {
        return;
    }
    StopFlash();
    const THeadImageList* images = nullptr;
    if (m_mode == TZuuItemMode::Big) {
        images = m_big;
        // Big faces sit in a 40x40 box at 5,6 and small ones in a 20x20 box at 5,5. Mode None
        // keeps the last box and uses no image list.
        m_image.m_rect = QRect(5, 6, 40, 40);
    } else if (m_mode == TZuuItemMode::Small) {
        images = m_small;
        m_image.m_rect = QRect(5, 5, 20, 20);
    }
    // No list, or an index outside it, leaves m_images null, so Pixmap returns nothing and no face
    // is drawn.
    if (images == nullptr || m_imageIndex < 0 || m_imageIndex >= images->Count()) {
        images = nullptr;
    }
    m_image.m_images = images;
    m_image.m_index = m_imageIndex;
    // Look 1 (away mark over the face) needs a mark image; states 2 and 3 give the gray look 2.
    // Anything else, including state 1 without a mark, gives the plain face.
    if (m_onlineState == 1 && !m_na.isNull()) {
        m_image.m_look = 1;
    } else if (m_onlineState == 2 || m_onlineState == 3) {
        m_image.m_look = 2;
    } else {
        m_image.m_look = 0;
    }
    Repaint();
}

void TZuuItem::LayoutLabels() {
    // Copies the current texts into the laid texts; only a changed text drops its cached width.
    m_laidOut = true;
    m_laidMode = m_mode;
    for (TZuuRowText* line : {&m_label1, &m_label2}) {
        if (line->m_laidText != line->m_text) {
            line->m_laidText = line->m_text;
            line->m_laidWidth = -1;
        }
    }
    Repaint();
}

void TZuuItem::StartFlash() {
    // Phase 1 starts the cycle, and the list's timer then calls FlashStep. A row without a list
    // only stores the phase, which AttachItem picks up later.
    m_flashPhase = 1;
    m_flashCount = 0;
    if (m_list != nullptr) {
        m_list->m_flashing.emplace_back(this);
        m_list->Wake();
    }
}

void TZuuItem::FlashStep() {
    // Phase 1 moves the face left and down in red, 2 back to 5,5 in yellow, 3 right and down in
    // lime, and 4 back to 5,5 keeping lime; then the cycle repeats.
    switch (m_flashPhase) {
        case 1:
            m_image.m_rect.moveTo(2, 8);
            SetLabelColors(kFlashRed, kFlashRed);
            m_flashPhase = 2;
            break;
        case 2:
            m_image.m_rect.moveTo(5, 5);
            SetLabelColors(kFlashYellow, kFlashYellow);
            m_flashPhase = 3;
            break;
        case 3:
            m_image.m_rect.moveTo(8, 8);
            SetLabelColors(kFlashLime, kFlashLime);
            m_flashPhase = 4;
            break;
        case 4:
            m_image.m_rect.moveTo(5, 5);
            m_flashPhase = 1;
            break;
        default:
            // Phase 0 means the row is not flashing, so the rest look is restored.
            NormalStep();
            return;
    }
    Repaint();
    // Every step counts, so a flash ends after kZuuFlashSteps + 1 steps with the face at 5,5 and
    // the normal colors.
    if (++m_flashCount > kZuuFlashSteps) {
        m_flashPhase = 0;
        NormalStep();
    }
}

void TZuuItem::NormalStep() {
    const TZuuColors& colors = m_control.UnitColors();
    // The face moves back to 5,5; a repaint happens only when it moved or a color differed.
    if (m_image.m_rect.topLeft() != QPoint(5, 5)) {
        m_image.m_rect.moveTo(5, 5);
        Repaint();
    }
    SetLabelColors(colors.text1, colors.text2);
}

void TZuuItem::StopFlash() {
    m_flashPhase = 0;
    m_flashCount = 0;
    NormalStep();
}

bool TZuuItem::CheckDragStart(uint32_t now) {
    // A press becomes a drag once it has been held longer than kZuuDragHoldMs. With the press at
    // tick 1000, any now later than 1000 + kZuuDragHoldMs starts one. Unsigned subtraction keeps
    // the test right across clock wraparound.
    if (m_mouseDownTick == 0 || now - m_mouseDownTick <= kZuuDragHoldMs) {
        return false;
    }
    // Cleared first, so one press can start at most one drag.
    m_mouseDownTick = 0;
    m_control.CloseGroupsForDrag(*this);
    return true;
}

bool TZuuItem::OnPart(const QPoint& at) const {
    // Takes a point in row coordinates. Only the face box or a text's laid rectangle counts as a
    // hit; anything else is blank row.
    return m_image.m_rect.contains(at) || m_label1.Geometry().contains(at) ||
           m_label2.Geometry().contains(at);
}

bool TZuuItem::Mouse(QMouseEvent* event, bool onPart) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (event->button() == Qt::LeftButton) {
                // The press is registered with the list so that its timer can check it for a drag
                // start.
                m_mouseDownTick = NowNonZero(m_control.Clock());
                if (m_list != nullptr) {
                    m_list->m_pressed.emplace_back(this);
                    m_list->Wake();
                }
            }
            // Every press is consumed, whatever the button.
            return true;
        case QEvent::MouseButtonRelease:
            if (event->button() == Qt::LeftButton) {
                m_mouseDownTick = 0;
                // A release that ends a drag goes to the drop and fires no click.
                if (m_control.DraggedItem() == this) {
                    m_control.DropAt(event->globalPosition().toPoint());
                    return true;
                }
                // A left release on a part fires the click handler (which toggles the selection in
                // the control); on blank row it fires the blank handler.
                TItemEvent handler = onPart ? OnClick : OnClickBlank;
                if (handler) {
                    handler(*this);
                }
            } else if (event->button() == Qt::RightButton) {
                const QPoint at = QCursor::pos() + QPoint(2, 2);
                if (onPart) {
                    // A right click on an unselected row first selects it through the click
                    // handler, so the menu acts on the selected row.
                    if (!m_selected && OnClick) {
                        OnClick(*this);
                    }
                    // The menu opens 2 pixels right of and below the cursor, and SetMenuSource
                    // tells the control which row opened it.
                    if (m_itemMenu != nullptr) {
                        m_control.SetMenuSource(this);
                        m_itemMenu->popup(at);
                    }
                } else if (m_groupMenu != nullptr) {
                    m_control.SetMenuSource(this);
                    m_groupMenu->popup(at);
                }
            }
            return true;
        case QEvent::MouseButtonDblClick:
            if (event->button() == Qt::LeftButton && OnDblClick) {
                OnDblClick(*this);
            }
            return true;
        default:
            return false;
    }
}

void TZuuItem::Paint(QPainter& painter, const QPoint& origin) const {
    // Painted in layers: the row background first, then the frame, the face and the texts, each
    // over the last.
    const QRect row(origin, QSize(m_list != nullptr ? m_list->width() : 0, Height()));
    painter.fillRect(row, WinColor(m_rowColor));
    if (m_selectedLine.m_visible) {
        painter.setPen(WinColor(m_selectPen));
        painter.setBrush(WinColor(m_selectBrush));
        // Shrunk by one pixel on the right and bottom so the pen's outline stays inside the frame
        // rectangle.
        painter.drawRect(m_selectedLine.Geometry().translated(origin).adjusted(0, 0, -1, -1));
    }
    const QPixmap face = m_image.Pixmap();
    if (!face.isNull()) {
        // As a picture label shows it: at the left, centred up and down, cut at its edges.
        const QRect box = m_image.m_rect.translated(origin);
        const QRect at = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignLeft | Qt::AlignVCenter,
                                             face.size(), box);
        const QRect shown = at.intersected(box);
        // The source rectangle is the visible part shifted back into picture coordinates: a 48x48
        // picture in a 40x40 box loses 4 pixels at the top and bottom and 8 at the right.
        painter.drawPixmap(shown, face, shown.translated(-at.topLeft()));
    }
    painter.setFont(m_control.RowFont());
    for (const TZuuRowText* line : {&m_label1, &m_label2}) {
        // Empty texts are skipped. Each text is drawn from its position to the row's right edge,
        // so a long text is cut off at the row's edge.
        if (line->m_text.isEmpty()) {
            continue;
        }
        // m_text is drawn at the position laid out from m_laidText.
        const QPoint pos = line->Pos() + origin;
        painter.setPen(line->Color());
        painter.drawText(QRect(pos, QSize(row.right() + 1 - pos.x(), kTextLineHeight)),
                         Qt::AlignLeft | Qt::AlignVCenter, line->m_text);
    }
}

// ---- TZuuItemList ----

TZuuItemList::TZuuItemList(QWidget* parent, TItemListGroup& control)
    : QFrame(parent)
    , m_control(control) {
    setFrameShape(QFrame::NoFrame);
    // White background; the list is 1 pixel high until rows are added.
    SetBackColor(this, 0xFFFFFF);
    resize(width(), 1);
    // The timer starts at once and stops itself at the first idle tick.
    m_timer = control.Timers().CreateTimer([this] { TimerTick(); });
    m_timer->Start(kZuuTimerMs);
}

TZuuItemList::~TZuuItemList() {
    // The timer goes first so no tick runs on a list being destroyed. The rows are then deleted
    // directly, each calling ForgetItem on the control.
    m_timer.reset();
    // The rows go now, while the list and the control are whole.
    const std::vector<TZuuItem*> items = std::exchange(m_items, {});
    for (TZuuItem* item : items) {
        delete item;
    }
}

void TZuuItemList::Wire(TZuuItem* item) {
    // Gives a row this list's handlers, menus and list pointer; used for new rows and for rows
    // moved in from another list.
    item->OnClick = m_onClick;
    item->OnClickBlank = m_onClickBlank;
    item->OnDblClick = m_onDblClick;
    item->SetGroupMenu(m_groupMenu);
    item->SetItemMenu(m_itemMenu);
    item->SetZuuItemList(this);
}

TZuuItem* TZuuItemList::AddItem() {
    auto* item = new TZuuItem(*this, m_control);
    Wire(item);
    item->SetItemMode(m_mode);
    // The index is set to the slot at the end before the push; Reposition then moves the row.
    item->SetListIndex(Count());
    m_items.push_back(item);
    // The other rows are in order: the new one goes to its place.
    Reposition(item);
    FitHeight();
    return item;
}

size_t TZuuItemList::IndexOf(TZuuItem* item) const {
    // The fast path trusts the row's stored index when that slot holds the row. Otherwise a linear
    // search runs, returning size() when the row is not in this list.
    const int index = item->ListIndex();
    if (index >= 0 && index < Count() && m_items[static_cast<size_t>(index)] == item) {
        return static_cast<size_t>(index);
    }
    return static_cast<size_t>(std::find(m_items.begin(), m_items.end(), item) - m_items.begin());
}

void TZuuItemList::Take(size_t index) {
    // The removed row gets index -1, so Repaint and FindItem treat it as outside the list; only
    // the rows after it are renumbered.
    m_items[index]->SetListIndex(-1);
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
    if (index < m_items.size()) {
        Place(index, m_items.size() - 1);
    }
    FitHeight();
}

void TZuuItemList::DeleteItem(TZuuItem* item) {
    // A null row, or one not in this list, is ignored.
    const size_t index = item != nullptr ? IndexOf(item) : m_items.size();
    if (index >= m_items.size()) {
        return;
    }
    Take(index);
    m_control.ForgetItem(item);
    item->m_forgotten = true;
    // Later: the row may be on the call stack (its menu, its own mouse handler).
    item->deleteLater();
}

void TZuuItemList::Clear() {
    // The vector is swapped out first, so the list is already empty while its rows are unhooked.
    std::vector<TZuuItem*> items = std::exchange(m_items, {});
    for (TZuuItem* item : items) {
        item->SetListIndex(-1);
        m_control.ForgetItem(item);
        item->m_forgotten = true;
    }
    // Later, as one: a row may be on the call stack.
    if (!items.empty()) {
        (new TRowGrave(std::move(items)))->deleteLater();
    }
    m_unsorted = false;
    update();
    // Relayout shrinks the empty list to 1 pixel, and the control moves the groups below it up.
    Relayout();
}

void TZuuItemList::SetItemMode(TZuuItemMode mode) {
    m_mode = mode;
    for (TZuuItem* item : m_items) {
        item->SetItemMode(mode);
    }
    update();
    Relayout();
}

TZuuItem* TZuuItemList::FindItem(uint32_t userId) const {
    // The map belongs to the control and serves all lists; a row counts as here only when its
    // index slot in this list holds it.
    const auto it = m_control.m_rows.find(userId);
    if (it == m_control.m_rows.end()) {
        return nullptr;
    }
    TZuuItem* item = it->second;
    const int index = item->ListIndex();
    return index >= 0 && index < Count() && m_items[static_cast<size_t>(index)] == item ? item
                                                                                         : nullptr;
}

TZuuItem* TZuuItemList::DetachItem(uint32_t userId) {
    TZuuItem* item = FindItem(userId);
    if (item == nullptr) {
        return nullptr;
    }
    // The hover is dropped, so this list's timer never clears focus on a row that now belongs
    // elsewhere.
    Take(IndexOf(item));
    if (m_hover == item) {
        m_hover = nullptr;
    }
    return item;
}

void TZuuItemList::AttachItem(TZuuItem* item) {
    if (item == nullptr) {
        return;
    }
    Wire(item);
    // A moved row is handled like a new one: rewired, appended, then placed by comparison.
    item->SetListIndex(Count());
    m_items.push_back(item);
    // A row moved mid-flash keeps flashing under its new list's timer.
    if (item->FlashPhase() != 0) {
        m_flashing.emplace_back(item);
        Wake();
    }
    Reposition(item);
    FitHeight();
}

TZuuItem* TZuuItemList::GetItem(int index) const {
    if (index < 0 || index >= Count()) {
        return nullptr;
    }
    return m_items[static_cast<size_t>(index)];
}

void TZuuItemList::SetOnItemClick(TZuuItem::TItemEvent event) {
    // A handler set on the list is copied to every existing row now and, through Wire, to later
    // ones.
    m_onClick = std::move(event);
    for (TZuuItem* item : m_items) {
        item->OnClick = m_onClick;
    }
}

void TZuuItemList::SetOnItemDblClick(TZuuItem::TItemEvent event) {
    m_onDblClick = std::move(event);
    for (TZuuItem* item : m_items) {
        item->OnDblClick = m_onDblClick;
    }
}

void TZuuItemList::SetOnItemClickBlank(TZuuItem::TItemEvent event) {
    m_onClickBlank = std::move(event);
    for (TZuuItem* item : m_items) {
        item->OnClickBlank = m_onClickBlank;
    }
}

void TZuuItemList::SetGroupMenu(QMenu* menu) {
    m_groupMenu = menu;
    for (TZuuItem* item : m_items) {
        item->SetGroupMenu(menu);
    }
}

void TZuuItemList::SetItemMenu(QMenu* menu) {
    m_itemMenu = menu;
    for (TZuuItem* item : m_items) {
        item->SetItemMenu(menu);
    }
}

bool TZuuItemList::Before(TZuuItem* a, TZuuItem* b) const {
    // m_compare returns a negative value when a sorts before b; equal rows give 0 and keep their
    // relative order.
    return m_compare(*a, *b) < 0;
}

void TZuuItemList::Place(size_t first, size_t last) {
    // Renumbers rows first to last (with last clamped to the end) and repaints the span they
    // cover; in a list of 4 rows, 2..5 becomes 2..3.
    if (first >= m_items.size()) {
        return;
    }
    last = std::min(last, m_items.size() - 1);
    for (size_t i = first; i <= last; ++i) {
        m_items[i]->SetListIndex(static_cast<int>(i));
    }
    // There is no repaint while updates are off or the list is hidden, but the indices are still
    // kept right.
    if (m_enableUpdate && isVisible()) {
        const QRect top = m_items[first]->Geometry();
        const QRect bottom = m_items[last]->Geometry();
        update(top.united(bottom));
    }
}

void TZuuItemList::SetEnableUpdate(bool on) {
    m_enableUpdate = on;
    // Rows added while updates were off were only parked at the end; turning updates on sorts
    // them.
    if (on && m_unsorted) {
        Relayout();
    }
}

TZuuItem* TZuuItemList::ItemAt(const QPoint& at) const {
    const int rowHeight = ZuuRowHeight(m_mode);
    // Points left or right of the list, above it, or in a mode with no row height hit nothing; a y
    // below the last row gets null from GetItem.
    if (rowHeight <= 0 || at.y() < 0 || at.x() < 0 || at.x() >= width()) {
        return nullptr;
    }
    // With rows 30 pixels high, y 75 is row 2.
    return GetItem(at.y() / rowHeight);
}

void TZuuItemList::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    const int rowHeight = ZuuRowHeight(m_mode);
    if (rowHeight <= 0 || m_items.empty()) {
        return;
    }
    // Only the rows in the part to draw: the rest of a long list is off screen.
    const QRect area = event->rect();
    // The row range comes from the dirty rectangle: top 0 and bottom 99 with rows 30 high draws
    // rows 0 to 3, clamped to the last row.
    const int first = std::max(0, area.top() / rowHeight);
    const int last = std::min(Count() - 1, area.bottom() / rowHeight);
    QPainter painter(this);
    for (int i = first; i <= last; ++i) {
        const TZuuItem* item = m_items[static_cast<size_t>(i)];
        item->Paint(painter, item->Geometry().topLeft());
    }
}

void TZuuItemList::RowMouse(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // A QPointer, so a row freed by its own handler reads as null before the call below.
    QPointer<TZuuItem> item;
    bool onPart = false;
    // The part recorded at press time is used, not the one under the release point.
    if (event->type() == QEvent::MouseButtonRelease && m_pressRow != nullptr) {
        // The release goes where the press went, wherever the mouse is now.
        item = m_pressRow;
        onPart = m_pressOnPart;
    } else if (TZuuItem* under = ItemAt(at)) {
        item = under;
        onPart = under->OnPart(at - under->Geometry().topLeft());
    }
    if (event->type() == QEvent::MouseButtonPress) {
        m_pressRow = item;
        m_pressOnPart = onPart;
    } else if (event->type() == QEvent::MouseButtonRelease && event->buttons() == Qt::NoButton) {
        m_pressRow = nullptr;
    }
    if (item != nullptr) {
        // Presses and double clicks go to the row under the mouse.
        item->Mouse(event, onPart);
    }
}

void TZuuItemList::mousePressEvent(QMouseEvent* event) {
    RowMouse(event);
}

void TZuuItemList::mouseReleaseEvent(QMouseEvent* event) {
    RowMouse(event);
}

void TZuuItemList::mouseDoubleClickEvent(QMouseEvent* event) {
    RowMouse(event);
}

void TZuuItemList::FitHeight() {
    if (!m_enableUpdate || parentWidget() == nullptr) {
        return;
    }
    const int oldHeight = height();
    // The height is the row count times the row height, at least 1 pixel so an empty list keeps a
    // size; the width follows the parent. For example, 5 rows 30 high give 150.
    const QRect frame(x(), y(), parentWidget()->width(),
                      std::max(1, Count() * ZuuRowHeight(m_mode)));
    if (geometry() != frame) {
        setGeometry(frame);
    }
    // The groups below move with this one.
    if (height() != oldHeight) {
        // Only a height change triggers the control's relayout, which moves the groups below.
        m_control.Relayout();
    }
}

void TZuuItemList::Relayout() {
    if (!m_enableUpdate || parentWidget() == nullptr) {
        return;
    }
    // Rows in comparison order, rows that compare equal keeping theirs; sorted only when out of
    // order, so a relayout of a list in order costs one comparison per row.
    if (m_compare && !std::is_sorted(m_items.begin(), m_items.end(),
                                     [this](TZuuItem* a, TZuuItem* b) { return Before(a, b); })) {
        // stable_sort keeps rows that compare equal in their relative order.
        std::stable_sort(m_items.begin(), m_items.end(),
                         [this](TZuuItem* a, TZuuItem* b) { return Before(a, b); });
    }
    // Then every row is renumbered and repainted, and the height is fitted.
    m_unsorted = false;
    if (!m_items.empty()) {
        Place(0, m_items.size() - 1);
    }
    FitHeight();
}

void TZuuItemList::Reposition(TZuuItem* item) {
    const size_t from = IndexOf(item);
    if (from >= m_items.size()) {
        return;
    }
    size_t to = from;
    // While updates are off, the row is only moved to the end and the list marked unsorted; the
    // sort happens in Relayout once updates return.
    if (m_compare && !m_enableUpdate) {
        if (from + 1 < m_items.size()) {
            m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(from));
            m_items.push_back(item);
            Place(from, m_items.size() - 1);
        }
        m_unsorted = true;
        return;
    }
    if (m_compare) {
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(from));
        // After the rows it does not sort before, as a sort that keeps equal rows in place.
        const auto place = std::upper_bound(
            m_items.begin(), m_items.end(), item,
            [this](TZuuItem* value, TZuuItem* other) { return Before(value, other); });
        // upper_bound puts the row after every row it does not sort before, so it lands after rows
        // equal to it.
        to = static_cast<size_t>(place - m_items.begin());
        m_items.insert(place, item);
    }
    // Only the rows between the old and the new slot change index, so only that span is renumbered
    // and repainted; a move from 6 to 2 places rows 2 to 6.
    Place(std::min(from, to), std::max(from, to));
}

bool TZuuItemList::Busy() const {
    // Any of these keeps the timer running: an injected cursor source, the mouse over the list, a
    // hovered row, a held press or a flashing row.
    return m_control.CursorGiven() || underMouse() || m_hover != nullptr || !m_pressed.empty() ||
           !m_flashing.empty();
}

void TZuuItemList::Wake() {
    if (!m_timer->IsActive()) {
        m_timer->Start(kZuuTimerMs);
    }
}

bool TZuuItemList::TimerRunning() const {
    return m_timer->IsActive();
}

void TZuuItemList::enterEvent(QEnterEvent* event) {
    QFrame::enterEvent(event);
    Wake();
}

void TZuuItemList::leaveEvent(QEvent* event) {
    QFrame::leaveEvent(event);
    // One more round takes the hover away.
    Wake();
}

void TZuuItemList::TimerTick() {
    // A hidden list does no work, and its timer stops once nothing is pending.
    if (!isVisible()) {
        if (!Busy()) {
            m_timer->Stop();
        }
        return;
    }
    const uint32_t now = m_control.Clock().Now();
    // Drag checks run at most once every kZuuDragCheckMs; unsigned differences handle clock
    // wraparound.
    if (now - m_lastDragCheck > kZuuDragCheckMs) {
        m_lastDragCheck = now;
        // Only rows with a held press can start a drag; a copy, as a drag start closes the
        // groups.
        std::erase_if(m_pressed, [](const QPointer<TZuuItem>& item) {
            // Rows that were freed or whose press has ended are dropped from the pressed set.
            return item == nullptr || item->MouseDownTick() == 0;
        });
        const std::vector<QPointer<TZuuItem>> pressed = m_pressed;
        for (const QPointer<TZuuItem>& item : pressed) {
            // The first row that starts a drag ends the loop. The copy stays valid even though
            // CloseGroupsForDrag hides the lists.
            if (item != nullptr && item->CheckDragStart(now)) {
                break;
            }
        }
    }
    TZuuItem* under = nullptr;
    const int rowHeight = ZuuRowHeight(m_mode);
    // Hover comes from the control's cursor source tested against the list's screen rectangle, not
    // from mouse-move events.
    const QPoint mouse = m_control.CursorPos();
    const QRect screen(mapToGlobal(QPoint(0, 0)), size());
    if (isVisible() && rowHeight > 0 && screen.contains(mouse)) {
        under = GetItem((mouse.y() - screen.top()) / rowHeight);
    }
    // Selected rows keep their look; an unselected row under the mouse gets focus once.
    if (under != nullptr && !under->Selected() && !under->HasFocus()) {
        under->SetHasFocus(true);
    }
    // Only the row under the mouse gets the hover, so only the last one can hold it.
    if (m_hover != nullptr && m_hover != under && m_hover->ZuuItemList() == this) {
        // A hovered row that has moved to another list is left alone, since that list now handles
        // it.
        m_hover->SetHasFocus(false);
    }
    m_hover = under;
    // Flash steps run at most once every kZuuFlashStepMs.
    if (now - m_lastFlash > kZuuFlashStepMs) {
        m_lastFlash = now;
        // FlashStep runs on a copy of the set, which is pruned only after the loop.
        const std::vector<QPointer<TZuuItem>> flashing = m_flashing;
        for (const QPointer<TZuuItem>& item : flashing) {
            if (item != nullptr && item->ZuuItemList() == this && item->FlashPhase() != 0) {
                item->FlashStep();
            }
        }
        // Rows that were freed, moved to another list or have finished flashing leave the set.
        std::erase_if(m_flashing, [this](const QPointer<TZuuItem>& item) {
            return item == nullptr || item->ZuuItemList() != this || item->FlashPhase() == 0;
        });
    }
    if (!Busy()) {
        m_timer->Stop();
    }
}

void TZuuItemList::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // The rows are as wide as the list: a new width is a new size for each of them (a new
    // height, as rows come and go, is not).
    if (event->oldSize().width() != width()) {
        // UpdateSelection rebuilds the frame, which for a selected row depends on the row width.
        for (TZuuItem* item : m_items) {
            item->UpdateSelection();
        }
    }
}

// ---- TItemListGroupHeader ----

TItemListGroupHeader::TItemListGroupHeader(QWidget* parent, TItemListGroup& control, int groupId)
    : QFrame(parent)
    , m_control(control)
    , m_groupId(groupId) {
    setFrameShape(QFrame::NoFrame);
    // Relayout stacks the headers by this fixed height.
    setFixedHeight(kZuuHeaderHeight);
    SetBackColor(this, control.UnitColors().back);
    m_picture = new QLabel(this);
    m_picture->setGeometry(1, 0, 16, 16);
    m_caption = new QLabel(this);
    m_caption->setTextFormat(Qt::PlainText);
    QFont font(QStringLiteral("宋体"));
    font.setPointSize(9);
    m_caption->setFont(font);
    m_caption->setGeometry(23, 3, 48, 12);
    SetTextColor(m_caption, control.UnitColors().text1);
    // The picture and caption labels pass their presses and releases to Mouse through eventFilter,
    // so clicks on them count as header clicks.
    m_picture->installEventFilter(this);
    m_caption->installEventFilter(this);
}

void TItemListGroupHeader::SetCaption(const QString& text) {
    m_caption->setText(text);
    // The caption's width follows its text, while its height stays 12.
    m_caption->adjustSize();
    m_caption->setFixedHeight(12);
}

QString TItemListGroupHeader::Caption() const {
    return m_caption->text();
}

void TItemListGroupHeader::SetPictures(const QImage& open, const QImage& closed) {
    m_open = open;
    m_closed = closed;
    ShowPicture();
}

void TItemListGroupHeader::ShowPicture() {
    // When the picture for the current state is empty, the label is cleared.
    const QImage& picture = m_expanded ? m_open : m_closed;
    if (picture.isNull()) {
        m_picture->clear();
    } else {
        m_picture->setPixmap(QPixmap::fromImage(picture));
        m_picture->resize(picture.size());
    }
}

void TItemListGroupHeader::SetExpanded(bool on) {
    if (m_expanded == on) {
        return;
    }
    m_expanded = on;
    // The list is shown or hidden with the state, and the control's Relayout then stacks only
    // visible lists.
    if (m_list != nullptr) {
        m_list->setVisible(on);
    }
    ShowPicture();
    m_control.Relayout();
}

bool TItemListGroupHeader::Mouse(QMouseEvent* event, bool onCaption) {
    if (event->type() != QEvent::MouseButtonRelease) {
        // Presses are consumed so that the release comes back here; other events pass on.
        return event->type() == QEvent::MouseButtonPress;
    }
    if (event->button() == Qt::LeftButton) {
        // Any left release toggles the group.
        Toggle();
    } else if (event->button() == Qt::RightButton && (onCaption || !m_picture->underMouse()) &&
               m_groupMenu != nullptr) {
        // The menu opens only for a right release on the caption, or on the header outside the
        // picture.
        m_control.SetMenuSource(this);
        m_groupMenu->popup(event->globalPosition().toPoint());
    }
    return true;
}

bool TItemListGroupHeader::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The picture toggles on a click but opens no menu.
        if (watched == m_picture && mouse->button() == Qt::RightButton) {
            // Right presses and releases on the picture are swallowed.
            return true;
        }
        return Mouse(mouse, watched == m_caption);
    }
    return QFrame::eventFilter(watched, event);
}

void TItemListGroupHeader::mouseReleaseEvent(QMouseEvent* event) {
    Mouse(event, false);
}

// ---- TItemListGroup ----

TItemListGroup::TItemListGroup(QWidget* parent, TZuuDeps deps)
    : QFrame(parent)
    , m_cursorGiven(deps.cursorPos != nullptr)
    , m_ownTimers(deps.timers != nullptr ? nullptr : std::make_unique<TQtTimerSource>())
    , m_timers(deps.timers != nullptr ? *deps.timers : *m_ownTimers)
    , m_clock(deps.clock != nullptr ? *deps.clock : SystemTickClock())
    , m_cursorPos(deps.cursorPos ? std::move(deps.cursorPos) : [] { return QCursor::pos(); })
    , m_rowFont(RowFontOfSize(12)) {
    // Missing dependencies fall back to an owned Qt timer source, the system tick clock and the
    // real cursor position. m_cursorGiven records whether a cursor source was injected, which
    // keeps list timers awake.
    setFrameShape(QFrame::NoFrame);
    SetBackColor(this, 0xFFFFFF);
}

TItemListGroup::~TItemListGroup() {
    // Every row and header goes now, while the control is whole (also those freed later).
    m_groups.clear();
    // The widgets are deleted now, including those waiting on deleteLater; each list deletes its
    // rows, which call ForgetItem on this control while it is still intact.
    m_selected = nullptr;
    const QList<QWidget*> children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    qDeleteAll(children);
}

QPoint TItemListGroup::CursorPos() const {
    return m_cursorPos();
}

QPixmap TItemListGroup::FacePicture(const THeadImageList* images, int index, int look,
                                    const QImage& mark) const {
    // Callers pass a non-null list (TZuuRowFace checks). An empty source picture gives no face.
    QImage face = images->Item(index);
    if (face.isNull()) {
        return {};
    }
    // There is one cache entry per list, index and look. The face's cache key and, for look 1, the
    // mark's key are stored, so a refilled list or a new mark image redraws the picture.
    TFace& cached = m_faces[{images, index, look}];
    // A list filled again, or another away mark, makes the picture again.
    const qint64 markKey = look == 1 ? mark.cacheKey() : 0;
    if (cached.picture.isNull() || cached.faceKey != face.cacheKey() || cached.markKey != markKey) {
        cached.faceKey = face.cacheKey();
        cached.markKey = markKey;
        if (look == 1) {
            face = face.convertToFormat(QImage::Format_ARGB32);
            QPainter painter(&face);
            // The mark goes at the bottom-right corner: a 40x40 face with a 10x10 mark puts it at
            // 30,30.
            painter.drawImage(face.width() - mark.width(), face.height() - mark.height(), mark);
        } else if (look == 2) {
            // Look 2 is grayed in place.
            GrayBitmap(face);
        }
        cached.picture = QPixmap::fromImage(face);
    }
    return cached.picture;
}

TItemListGroup::TGroupEntry* TItemListGroup::AddGroup(int groupId, const QString& caption) {
    // An existing id only gets the new caption.
    if (TGroupEntry* found = FindGroup(groupId)) {
        found->header->SetCaption(caption);
        return found;
    }
    // The row color set is taken from m_colors when a group is created, and rows and headers
    // created from then on use it.
    m_unitColors = m_colors;
    auto entry = std::make_unique<TGroupEntry>();
    entry->id = groupId;
    entry->header = new TItemListGroupHeader(this, *this, groupId);
    entry->header->SetPictures(m_expanded, m_collapsed);
    entry->header->SetCaption(caption);
    entry->header->SetGroupMenu(m_groupMenu);
    entry->list = new TZuuItemList(this, *this);
    entry->list->SetEnableUpdate(m_enableUpdate);
    // Clicks go through the control so that the selection spans all groups.
    entry->list->SetOnItemClick([this](TZuuItem& item) { ItemClick(item); });
    entry->list->SetOnItemClickBlank([this](TZuuItem& item) { ItemClickBlank(item); });
    entry->list->SetOnItemDblClick(m_onItemDblClick);
    entry->list->SetGroupMenu(m_groupMenu);
    entry->list->SetItemMenu(m_itemMenu);
    entry->list->SetItemMode(m_mode);
    entry->header->SetRowList(entry->list);
    entry->header->resize(width(), kZuuHeaderHeight);
    entry->list->resize(width(), entry->list->height());
    entry->header->show();
    entry->list->show();
    m_groups.push_back(std::move(entry));
    // Relayout places the new header and its empty list at the bottom.
    Relayout();
    return m_groups.back().get();
}

bool TItemListGroup::DeleteGroup(int groupId) {
    const auto it = std::find_if(m_groups.begin(), m_groups.end(),
                                 [groupId](const auto& e) { return e->id == groupId; });
    if (it == m_groups.end()) {
        return false;
    }
    std::unique_ptr<TGroupEntry> entry = std::move(*it);
    m_groups.erase(it);
    // The rows leave the map now, while the widgets go later, since a handler of theirs may be
    // running.
    entry->list->Clear();
    entry->header->hide();
    entry->list->hide();
    entry->header->deleteLater();
    entry->list->deleteLater();
    Relayout();
    return true;
}

TItemListGroup::TGroupEntry* TItemListGroup::FindGroup(int groupId) const {
    for (const auto& entry : m_groups) {
        if (entry->id == groupId) {
            return entry.get();
        }
    }
    return nullptr;
}

TItemListGroup::TGroupEntry* TItemListGroup::GetGroup(int index) const {
    if (index < 0 || index >= GroupCount()) {
        return nullptr;
    }
    return m_groups[static_cast<size_t>(index)].get();
}

TZuuItem* TItemListGroup::AddItem(int groupId, uint32_t userId) {
    TGroupEntry* target = FindGroup(groupId);
    // A user already in a group is moved rather than added twice, so the map holds one row per
    // user. The existing row is returned even when the target group does not exist.
    if (TGroupEntry* holder = FindGroupOfItem(userId)) {
        TZuuItem* item = holder->list->FindItem(userId);
        if (target != nullptr && target != holder) {
            MoveItem(userId, groupId);
        }
        return item;
    }
    if (target == nullptr) {
        return nullptr;
    }
    TZuuItem* item = target->list->AddItem();
    item->Data = userId;
    // The map entry lets FindGroupOfItem and the lists' FindItem find the row by user number.
    m_rows[userId] = item;
    // One look update at the end, not one per picture.
    item->SetEnableUpdate(false);
    item->SetNABitmap(m_na);
    item->SetBigImages(m_big);
    item->SetSmallImages(m_small);
    // Restoring the control's update state applies the face settings once.
    item->SetEnableUpdate(m_enableUpdate);
    Relayout();
    return item;
}

bool TItemListGroup::DeleteItem(uint32_t userId) {
    TGroupEntry* holder = FindGroupOfItem(userId);
    if (holder == nullptr) {
        return false;
    }
    holder->list->DeleteItem(holder->list->FindItem(userId));
    Relayout();
    return true;
}

bool TItemListGroup::MoveItem(uint32_t userId, int groupId) {
    TGroupEntry* holder = FindGroupOfItem(userId);
    TGroupEntry* target = FindGroup(groupId);
    if (holder == nullptr || target == nullptr) {
        return false;
    }
    if (holder == target) {
        return true;
    }
    // DetachItem keeps the row and its map entry, and AttachItem gives the row the target list.
    TZuuItem* item = holder->list->DetachItem(userId);
    target->list->AttachItem(item);
    Relayout();
    return true;
}

TZuuItem* TItemListGroup::FindItem(uint32_t userId) const {
    TGroupEntry* holder = FindGroupOfItem(userId);
    return holder != nullptr ? holder->list->FindItem(userId) : nullptr;
}

TItemListGroup::TGroupEntry* TItemListGroup::FindGroupOfItem(uint32_t userId) const {
    const auto it = m_rows.find(userId);
    if (it == m_rows.end()) {
        return nullptr;
    }
    for (const auto& entry : m_groups) {
        // The row's list pointer picks the group, and that list must also find the row at its
        // index.
        if (entry->list == it->second->ZuuItemList()) {
            return entry->list->FindItem(userId) != nullptr ? entry.get() : nullptr;
        }
    }
    return nullptr;
}

void TItemListGroup::Clear() {
    // DeleteGroup erases the front entry each time, so the loop ends.
    while (!m_groups.empty()) {
        DeleteGroup(m_groups.front()->id);
    }
    m_selected = nullptr;
}

void TItemListGroup::SetItemMode(TZuuItemMode mode) {
    if (mode == m_mode) {
        return;
    }
    // The control is hidden during the switch so the in-between geometry is never shown; every row
    // gets the mode with updates off, then one relayout runs.
    hide();
    BeginUpdate();
    m_mode = mode;
    for (const auto& entry : m_groups) {
        entry->list->SetItemMode(mode);
    }
    EndUpdate(true);
    show();
}

void TItemListGroup::BeginUpdate() {
    // Updates go off for the control, every list and every row; setters and Reposition then only
    // store state.
    m_enableUpdate = false;
    for (const auto& entry : m_groups) {
        entry->list->SetEnableUpdate(false);
        for (int i = 0; i < entry->list->Count(); ++i) {
            entry->list->GetItem(i)->SetEnableUpdate(false);
        }
    }
}

void TItemListGroup::EndUpdate(bool relayout) {
    // Each list sorts rows parked while updates were off through SetEnableUpdate, and sorts again
    // when a relayout is asked.
    m_enableUpdate = true;
    for (const auto& entry : m_groups) {
        entry->list->SetEnableUpdate(true);
        for (int i = 0; i < entry->list->Count(); ++i) {
            entry->list->GetItem(i)->SetEnableUpdate(true);
        }
        if (relayout) {
            entry->list->Relayout();
        }
    }
    if (relayout) {
        Relayout();
    }
}

void TItemListGroup::SetBigImages(const THeadImageList* list) {
    // The same list pointer returns early even if its contents changed; FacePicture's key check
    // covers that case.
    if (m_big == list) {
        return;
    }
    m_big = list;
    for (const auto& entry : m_groups) {
        for (int i = 0; i < entry->list->Count(); ++i) {
            entry->list->GetItem(i)->SetBigImages(list);
        }
    }
}

void TItemListGroup::SetSmallImages(const THeadImageList* list) {
    if (m_small == list) {
        return;
    }
    m_small = list;
    for (const auto& entry : m_groups) {
        for (int i = 0; i < entry->list->Count(); ++i) {
            entry->list->GetItem(i)->SetSmallImages(list);
        }
    }
}

void TItemListGroup::SetNABitmap(const QImage& mark) {
    m_na = mark;
    for (const auto& entry : m_groups) {
        for (int i = 0; i < entry->list->Count(); ++i) {
            entry->list->GetItem(i)->SetNABitmap(mark);
        }
    }
}

void TItemListGroup::SetExpandedImage(const QImage& picture) {
    m_expanded = picture;
    for (const auto& entry : m_groups) {
        entry->header->SetPictures(m_expanded, m_collapsed);
    }
}

void TItemListGroup::SetCollapsedImage(const QImage& picture) {
    m_collapsed = picture;
    for (const auto& entry : m_groups) {
        entry->header->SetPictures(m_expanded, m_collapsed);
    }
}

void TItemListGroup::SetGroupMenu(QMenu* menu) {
    m_groupMenu = menu;
    for (const auto& entry : m_groups) {
        entry->header->SetGroupMenu(menu);
        entry->list->SetGroupMenu(menu);
    }
}

void TItemListGroup::SetItemMenu(QMenu* menu) {
    m_itemMenu = menu;
    for (const auto& entry : m_groups) {
        entry->list->SetItemMenu(menu);
    }
}

void TItemListGroup::SetOnItemDblClick(TItemEvent event) {
    m_onItemDblClick = std::move(event);
    for (const auto& entry : m_groups) {
        entry->list->SetOnItemDblClick(m_onItemDblClick);
    }
}

void TItemListGroup::Relayout() {
    // Stacks the headers and visible lists from top to bottom; hidden lists only get the new
    // width. Two groups, with one list of 60 shown, make the control 2 * kZuuHeaderHeight + 60
    // high.
    if (!m_enableUpdate) {
        return;
    }
    int top = 0;
    for (const auto& entry : m_groups) {
        entry->header->setGeometry(0, top, width(), kZuuHeaderHeight);
        top += kZuuHeaderHeight;
        // isVisibleTo(this) reads the list's own shown state, not whether the control is on
        // screen.
        if (entry->list->isVisibleTo(this)) {
            entry->list->setGeometry(0, top, width(), entry->list->height());
            top += entry->list->height();
        } else {
            entry->list->resize(width(), entry->list->height());
        }
    }
    if (height() != top) {
        resize(width(), top);
    }
    if (OnLayout) {
        // OnLayout lets the owner react to the new height.
        OnLayout();
    }
}

void TItemListGroup::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    for (const auto& entry : m_groups) {
        entry->header->resize(width(), kZuuHeaderHeight);
        entry->list->resize(width(), entry->list->height());
    }
}

void TItemListGroup::ItemClick(TZuuItem& item) {
    // Clicking the selected row unselects it. Otherwise every other row in every group is
    // unselected first, so at most one row is selected.
    if (item.Selected()) {
        item.SetSelected(false);
        m_selected = nullptr;
    } else {
        for (const auto& entry : m_groups) {
            for (int i = 0; i < entry->list->Count(); ++i) {
                TZuuItem* other = entry->list->GetItem(i);
                if (other != &item) {
                    other->SetSelected(false);
                }
            }
        }
        item.SetSelected(true);
        m_selected = &item;
    }
    if (OnItemClick) {
        // The owner's handler runs after the selection has changed.
        OnItemClick(item);
    }
}

void TItemListGroup::ItemClickBlank(TZuuItem& item) {
    if (m_selected != nullptr) {
        m_selected->SetSelected(false);
        m_selected = nullptr;
    }
    if (OnItemClickBlank) {
        OnItemClickBlank(item);
    }
}

void TItemListGroup::CloseGroupsForDrag(TZuuItem& item) {
    // Records which groups were open, so ReopenGroups reopens only those.
    m_dragged = &item;
    m_closedForDrag.clear();
    for (const auto& entry : m_groups) {
        if (entry->header->Expanded()) {
            m_closedForDrag.push_back(entry->id);
            entry->header->SetExpanded(false);
        }
    }
    // The row is hidden with its group: the control takes the mouse until the drop.
    if (isVisible()) {
        grabMouse();
    }
}

void TItemListGroup::ReopenGroups() {
    // With no drag active, there is nothing to undo.
    if (m_dragged == nullptr && m_closedForDrag.empty()) {
        return;
    }
    m_dragged = nullptr;
    // The grab is released only if this control still holds it.
    if (QWidget::mouseGrabber() == this) {
        releaseMouse();
    }
    // Swapped out before reopening; a group deleted in the meantime is skipped by FindGroup.
    const std::vector<int> closed = std::exchange(m_closedForDrag, {});
    for (const int id : closed) {
        if (TGroupEntry* entry = FindGroup(id)) {
            entry->header->SetExpanded(true);
        }
    }
}

void TItemListGroup::DropAt(const QPoint& globalPos) {
    // A QPointer, because ReopenGroups and the handlers may free the row.
    QPointer<TZuuItem> item = m_dragged;
    int target = -1;
    bool onHeader = false;
    for (const auto& entry : m_groups) {
        const QRect area(entry->header->mapToGlobal(QPoint(0, 0)), entry->header->size());
        // Only a visible header is a drop target; a drop anywhere else just ends the drag.
        if (entry->header->isVisible() && area.contains(globalPos)) {
            target = entry->id;
            onHeader = true;
            break;
        }
    }
    // Groups reopen before the drop handler runs, so the handler sees the normal layout.
    ReopenGroups();
    if (onHeader && item != nullptr && m_onItemDrop) {
        m_onItemDrop(*item, target);
    }
}

void TItemListGroup::mouseReleaseEvent(QMouseEvent* event) {
    // During a drag, the grab delivers the left release here, and that release ends the drag.
    if (m_dragged != nullptr && event->button() == Qt::LeftButton) {
        DropAt(event->globalPosition().toPoint());
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void TItemListGroup::ForgetItem(TZuuItem* item) {
    const auto it = m_rows.find(item->Data);
    // The map entry is removed only if it points at this row.
    if (it != m_rows.end() && it->second == item) {
        m_rows.erase(it);
    }
    if (m_selected == item) {
        // A freed row can no longer be the selection.
        m_selected = nullptr;
    }
    if (m_dragged == item) {
        // A row freed while it is dragged ends the drag.
        ReopenGroups();
    }
}
