#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <vector>

class ITickClock;
class ITimer;
class ITimerSource;
class QEnterEvent;
class QLabel;
class QMenu;
class QMouseEvent;
class QPainter;
class THeadImageList;
struct TZephaneColors;
class TItemListGroup;
class TZuuItemList;

// The friend list control: groups one under the other, each a header (open/closed picture and
// caption) over a list of rows; each row shows one user with a face, two text lines, an
// online-state look, a hover frame, a selection look and an attention flash. It knows nothing of
// the messenger: its owner fills it and acts on its events. User-interface thread.

enum class TZuuItemMode { None, Big, Small };

constexpr int kZuuRowHeightBig = 52;
constexpr int kZuuRowHeightSmall = 30;
constexpr int kZuuHeaderHeight = 19;
constexpr uint32_t kZuuTimerMs = 20;
constexpr uint32_t kZuuDragCheckMs = 300;
constexpr uint32_t kZuuDragHoldMs = 500;
constexpr uint32_t kZuuFlashStepMs = 200;
// A flash ends after this many steps.
constexpr int kZuuFlashSteps = 40;
// A selected row's colour, whatever the configured colours.
constexpr uint32_t kZuuSelectedRowColor = 15335118;

int ZuuRowHeight(TZuuItemMode mode);

// Platform colour values: 0x00BBGGRR (red in the low byte).
QColor WinColor(uint32_t value);

// The five colours of the control.
struct TZuuColors {
    uint32_t back = 0xFFFFFF;
    uint32_t text1 = 0;
    uint32_t text2 = 0x999999;
    uint32_t selectBrush = 0xE9FECE;
    uint32_t selectPen = 0xC6A88B;
};
// The friend list's five of the [Zephane] colours (ReadZephaneColors).
TZuuColors FriendListColors(const TZephaneColors& colors);

// What the control takes from outside; tests replace each.
struct TZuuDeps {
    ITimerSource* timers = nullptr;    // null: Qt timers
    ITickClock* clock = nullptr;       // null: the system clock
    std::function<QPoint()> cursorPos; // null: the mouse cursor
};

class TZuuItem;

// A row's text line, drawn by the row's list: plain text only, whatever the user put into his
// name or signature. 12 pixels high, as wide as its text was when the row last laid it out.
class TZuuRowText {
public:
    const QString& Text() const { return m_text; }
    void SetText(const QString& text);
    // Where and how large the row last laid it out (LayoutLabels).
    QPoint Pos() const;
    QRect Geometry() const;
    QColor Color() const;
    const QFont& Font() const;
    static constexpr Qt::TextFormat TextFormat() { return Qt::PlainText; }

private:
    friend class TZuuItem;
    TZuuRowText(TZuuItem& row, bool first)
        : m_row(row)
        , m_first(first) {}
    int LaidWidth() const;

    TZuuItem& m_row;
    bool m_first;
    QString m_text;
    // The text as LayoutLabels found it; measured only when asked for.
    QString m_laidText;
    mutable int m_laidWidth = -1;
    uint32_t m_color = 0;
};

// A row's face picture, drawn by the row's list.
class TZuuRowFace {
public:
    QRect Geometry() const { return m_rect; }
    QPoint Pos() const { return m_rect.topLeft(); }
    // The face with the online-state look; null when the row shows none.
    QPixmap Pixmap() const;

private:
    friend class TZuuItem;
    explicit TZuuRowFace(TZuuItem& row)
        : m_row(row) {}

    TZuuItem& m_row;
    QRect m_rect{5, 6, 40, 40};
    // What UpdateImage chose: the image list (null: no picture), the face and its look.
    const THeadImageList* m_images = nullptr;
    int m_index = -1;
    int m_look = 0;
};

// The frame drawn for hover and selection, behind the face and the text lines.
class TZuuRowFrame {
public:
    bool IsVisible() const { return m_visible; }
    QRect Geometry() const;

private:
    friend class TZuuItem;
    explicit TZuuRowFrame(TZuuItem& row)
        : m_row(row) {}

    TZuuItem& m_row;
    bool m_visible = false;
    // Around the face; a selected row's frame follows the row's size instead.
    QRect m_aroundFace;
};

// One row. Not a widget: its list draws the visible rows and hands them the mouse, so that a
// list of thousands costs one small object per row.
class TZuuItem : public QObject {
    Q_OBJECT

public:
    using TItemEvent = std::function<void(TZuuItem& item)>;

    TZuuItem(TZuuItemList& list, TItemListGroup& control);
    ~TZuuItem() override;

    // The user the row stands for.
    uint32_t Data = 0;

    TItemEvent OnClick;      // a click on the face or a text line
    TItemEvent OnClickBlank; // a click on the row itself
    TItemEvent OnDblClick;
    void SetGroupMenu(QMenu* menu) { m_groupMenu = menu; }
    void SetItemMenu(QMenu* menu) { m_itemMenu = menu; }
    QMenu* GroupMenu() const { return m_groupMenu; }
    QMenu* ItemMenu() const { return m_itemMenu; }

    TZuuItemList* ZuuItemList() const { return m_list; }
    void SetZuuItemList(TZuuItemList* list) { m_list = list; }

    TZuuItemMode ItemMode() const { return m_mode; }
    void SetItemMode(TZuuItemMode mode);
    bool Selected() const { return m_selected; }
    void SetSelected(bool on);
    bool HasFocus() const { return m_hasFocus; }
    void SetHasFocus(bool on);
    const TZuuRowFace* Image() const { return &m_image; }
    TZuuRowText* Label1() { return &m_label1; }
    TZuuRowText* Label2() { return &m_label2; }
    const TZuuRowText* Label1() const { return &m_label1; }
    const TZuuRowText* Label2() const { return &m_label2; }
    const TZuuRowFrame* SelectedLine() const { return &m_selectedLine; }
    void SetNABitmap(const QImage& mark);
    void SetBigImages(const THeadImageList* list);
    void SetSmallImages(const THeadImageList* list);
    int ImageIndex() const { return m_imageIndex; }
    void SetImageIndex(int index);
    int OnlineState() const { return m_onlineState; }
    void SetOnlineState(int state);
    bool EnableUpdate() const { return m_enableUpdate; }
    void SetEnableUpdate(bool on);
    // The row's colour: the background colour, or the selected row's.
    QColor RowColor() const { return WinColor(m_rowColor); }

    // The row's place in its list: its top is its index times its height; as wide as the list.
    QRect Geometry() const;
    int Top() const { return Geometry().top(); }
    int Height() const { return ZuuRowHeight(m_mode); }

    int FlashPhase() const { return m_flashPhase; }
    int FlashCount() const { return m_flashCount; }
    void StartFlash();
    void FlashStep();
    void StopFlash();
    // Places the text lines for the mode; call after changing the texts.
    void LayoutLabels();
    // A left press held for longer than kZuuDragHoldMs starts a drag; true when it did.
    bool CheckDragStart(uint32_t now);
    uint32_t MouseDownTick() const { return m_mouseDownTick; }
    // The row's place in its list.
    int ListIndex() const { return m_listIndex; }
    void SetListIndex(int index) { m_listIndex = index; }
    void UpdateSelection();
    void UpdateImage();

    // A mouse event at a point of the row (row coordinates); `onPart`: the face or a text line,
    // else the row itself or its frame.
    bool Mouse(QMouseEvent* event, bool onPart);
    [[nodiscard]] bool OnPart(const QPoint& at) const;
    // Draws the row with its top left corner at `origin` of the painter.
    void Paint(QPainter& painter, const QPoint& origin) const;

private:
    friend class TZuuRowText;
    friend class TZuuRowFace;
    friend class TZuuRowFrame;
    friend class TZuuItemList;
    void NormalStep();
    void SetRowColor(uint32_t color);
    void SetLabelColors(uint32_t first, uint32_t second);
    // The list draws the row again.
    void Repaint() const;

    TZuuItemList* m_list;
    TItemListGroup& m_control;
    QMenu* m_groupMenu = nullptr;
    QMenu* m_itemMenu = nullptr;
    TZuuRowFace m_image{*this};
    TZuuRowText m_label1{*this, true};
    TZuuRowText m_label2{*this, false};
    TZuuRowFrame m_selectedLine{*this};
    // Whether and for which mode the text lines were last laid out.
    bool m_laidOut = false;
    TZuuItemMode m_laidMode = TZuuItemMode::None;
    TZuuItemMode m_mode = TZuuItemMode::None;
    bool m_selected = false;
    bool m_hasFocus = false;
    bool m_enableUpdate = true;
    uint32_t m_rowColor = 0xFFFFFF;
    uint32_t m_selectBrush = 0;
    uint32_t m_selectPen = 0;
    QImage m_na;
    const THeadImageList* m_big = nullptr;
    const THeadImageList* m_small = nullptr;
    int m_imageIndex = -1;
    int m_onlineState = 0;
    int m_flashPhase = 0;
    int m_flashCount = 0;
    uint32_t m_mouseDownTick = 0;
    int m_listIndex = -1;
    // Out of the control, waiting to be freed: the control may be gone by then.
    bool m_forgotten = false;
};

// The rows of one group in display order.
class TZuuItemList : public QFrame {
    Q_OBJECT

public:
    // A result above 0 puts B before A.
    using TCompare = std::function<int(TZuuItem& a, TZuuItem& b)>;

    TZuuItemList(QWidget* parent, TItemListGroup& control);
    ~TZuuItemList() override;

    TZuuItem* AddItem();
    void DeleteItem(TZuuItem* item);
    void Clear();
    TZuuItemMode ItemMode() const { return m_mode; }
    void SetItemMode(TZuuItemMode mode);
    TZuuItem* FindItem(uint32_t userId) const;
    // The row leaves the list without being freed.
    TZuuItem* DetachItem(uint32_t userId);
    void AttachItem(TZuuItem* item);
    int Count() const { return static_cast<int>(m_items.size()); }
    // Null outside 0 .. Count() - 1.
    TZuuItem* GetItem(int index) const;

    void SetOnCompare(TCompare compare) { m_compare = std::move(compare); }
    void SetOnItemClick(TZuuItem::TItemEvent event);
    void SetOnItemDblClick(TZuuItem::TItemEvent event);
    void SetOnItemClickBlank(TZuuItem::TItemEvent event);
    void SetGroupMenu(QMenu* menu);
    void SetItemMenu(QMenu* menu);
    // Sorts what waited for it when relayout is allowed again.
    void SetEnableUpdate(bool on);
    // The row at a point of the list; null where there is none.
    TZuuItem* ItemAt(const QPoint& at) const;

    // Sorts (when a comparison is set) and stacks the rows.
    void Relayout();
    // The same for one row whose texts or state changed, the others being in order: it moves to
    // its place and only the rows it passes move. While relayout is stopped the row goes to the
    // end and the next relayout sorts, as sorting then keeps the same order of equal rows.
    void Reposition(TZuuItem* item);
    // One round of the 20 ms timer: drag starts, hover, flash steps.
    void TimerTick();
    // The timer runs while the mouse is over the list, a press is held or a row flashes (and
    // always with a cursor given from outside); a row calls this when it needs it.
    void Wake();
    [[nodiscard]] bool TimerRunning() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void Wire(TZuuItem* item);
    // Rows first .. last (indexes) take their indexes and are drawn again there.
    void Place(size_t first, size_t last);
    // The row and its part under a point, as a row widget's own mouse handling found them.
    void RowMouse(QMouseEvent* event);
    [[nodiscard]] bool Before(TZuuItem* a, TZuuItem* b) const;
    [[nodiscard]] size_t IndexOf(TZuuItem* item) const;
    void Take(size_t index);
    void FitHeight();
    [[nodiscard]] bool Busy() const;
    friend class TZuuItem;

    TItemListGroup& m_control;
    // The rows, owned by the list (not widgets, nor children: moving one between lists costs
    // nothing).
    std::vector<TZuuItem*> m_items;
    TZuuItemMode m_mode = TZuuItemMode::Big;
    std::unique_ptr<ITimer> m_timer;
    uint32_t m_lastDragCheck = 0;
    uint32_t m_lastFlash = 0;
    QPointer<TZuuItem> m_hover;
    // Rows with a held press and flashing rows: the timer looks at these only.
    std::vector<QPointer<TZuuItem>> m_pressed;
    std::vector<QPointer<TZuuItem>> m_flashing;
    TCompare m_compare;
    TZuuItem::TItemEvent m_onClick;
    TZuuItem::TItemEvent m_onDblClick;
    TZuuItem::TItemEvent m_onClickBlank;
    QMenu* m_groupMenu = nullptr;
    QMenu* m_itemMenu = nullptr;
    bool m_enableUpdate = true;
    // Rows were put at the end while relayout was stopped.
    bool m_unsorted = false;
    // The row a press went to, and whether on its face or a text line: its release and its
    // menus go there, as the mouse stays with what it pressed.
    QPointer<TZuuItem> m_pressRow;
    bool m_pressOnPart = false;
};

// A group's header: a click opens or closes the group; rows dragged onto it are dropped there.
class TItemListGroupHeader : public QFrame {
    Q_OBJECT

public:
    TItemListGroupHeader(QWidget* parent, TItemListGroup& control, int groupId);

    int GroupId() const { return m_groupId; }
    void SetCaption(const QString& text);
    QString Caption() const;
    bool Expanded() const { return m_expanded; }
    void SetExpanded(bool on);
    void Toggle() { SetExpanded(!m_expanded); }
    void SetPictures(const QImage& open, const QImage& closed);
    void SetGroupMenu(QMenu* menu) { m_groupMenu = menu; }
    void SetRowList(TZuuItemList* list) { m_list = list; }
    QLabel* Picture() const { return m_picture; }
    QLabel* CaptionLabel() const { return m_caption; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool Mouse(QMouseEvent* event, bool onCaption);
    void ShowPicture();

    TItemListGroup& m_control;
    int m_groupId;
    QLabel* m_picture;
    QLabel* m_caption;
    bool m_expanded = true;
    QImage m_open;
    QImage m_closed;
    QMenu* m_groupMenu = nullptr;
    TZuuItemList* m_list = nullptr;
};

// The whole control.
class TItemListGroup : public QFrame {
    Q_OBJECT

public:
    struct TGroupEntry {
        TItemListGroupHeader* header = nullptr;
        int id = 0;
        TZuuItemList* list = nullptr;
        int tag = 0;
    };
    using TItemEvent = TZuuItem::TItemEvent;
    using TDropEvent = std::function<void(TZuuItem& item, int groupId)>;

    explicit TItemListGroup(QWidget* parent = nullptr, TZuuDeps deps = {});
    ~TItemListGroup() override;

    // ---- groups ----
    // An existing group only gets the caption.
    TGroupEntry* AddGroup(int groupId, const QString& caption);
    bool DeleteGroup(int groupId);
    TGroupEntry* FindGroup(int groupId) const;
    int GroupCount() const { return static_cast<int>(m_groups.size()); }
    TGroupEntry* GetGroup(int index) const;

    // ---- rows ----
    // The user's row wherever it is (moved into the group when that is another existing group),
    // or a new row in the group; null when neither.
    TZuuItem* AddItem(int groupId, uint32_t userId);
    bool DeleteItem(uint32_t userId);
    bool MoveItem(uint32_t userId, int groupId);
    TZuuItem* FindItem(uint32_t userId) const;
    TGroupEntry* FindGroupOfItem(uint32_t userId) const;
    void Clear();
    TZuuItem* SelectedItem() const { return m_selected; }

    // ---- look ----
    TZuuItemMode ItemMode() const { return m_mode; }
    void SetItemMode(TZuuItemMode mode);
    void BeginUpdate();
    void EndUpdate(bool relayout);
    bool UpdateEnabled() const { return m_enableUpdate; }
    void SetColors(const TZuuColors& colors) { m_colors = colors; }
    const TZuuColors& Colors() const { return m_colors; }
    // The colours the rows and headers use: the control's, copied at each AddGroup.
    const TZuuColors& UnitColors() const { return m_unitColors; }
    void SetBigImages(const THeadImageList* list);
    void SetSmallImages(const THeadImageList* list);
    void SetNABitmap(const QImage& mark);
    void SetExpandedImage(const QImage& picture);
    void SetCollapsedImage(const QImage& picture);
    const THeadImageList* BigImages() const { return m_big; }
    const THeadImageList* SmallImages() const { return m_small; }
    const QImage& NABitmap() const { return m_na; }

    // ---- events and menus ----
    void SetGroupMenu(QMenu* menu);
    void SetItemMenu(QMenu* menu);
    void SetOnItemDblClick(TItemEvent event);
    void SetOnItemDrop(TDropEvent event) { m_onItemDrop = std::move(event); }
    TItemEvent OnItemClick;
    TItemEvent OnItemClickBlank;
    std::function<void()> OnLayout;
    // The header or row a menu was last opened for (a header for the group menu of a header).
    QObject* MenuSource() const { return m_menuSource; }
    void SetMenuSource(QObject* source) { m_menuSource = source; }

    // ---- layout ----
    void Relayout();
    // Hover follows a cursor given from outside (tests): the lists cannot wait for the mouse.
    bool CursorGiven() const { return m_cursorGiven; }

    // ---- row events, drag and drop ----
    void ItemClick(TZuuItem& item);
    void ItemClickBlank(TZuuItem& item);
    // Closes every open group (remembering them) so that the headers are the targets.
    void CloseGroupsForDrag(TZuuItem& item);
    // Reopens the groups closed for the drag; the drag is over.
    void ReopenGroups();
    TZuuItem* DraggedItem() const { return m_dragged; }
    // The dragged row is dropped at a screen point: on a header, OnItemDrop(row, its group).
    // The drag ends either way.
    void DropAt(const QPoint& globalPos);

    ITickClock& Clock() const { return m_clock; }
    ITimerSource& Timers() const { return m_timers; }
    QPoint CursorPos() const;
    // The rows' font, one for all rows.
    const QFont& RowFont() const { return m_rowFont; }
    // A face from an image list with a look (0 as it is, 1 the away mark, 2 grey), made once
    // and shared by every row that shows it.
    QPixmap FacePicture(const THeadImageList* images, int index, int look,
                        const QImage& mark) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void ForgetItem(TZuuItem* item);
    friend class TZuuItem;
    friend class TZuuItemList;

    // Rows by the user id they were added with.
    std::unordered_map<uint32_t, TZuuItem*> m_rows;
    bool m_cursorGiven = false;
    std::unique_ptr<ITimerSource> m_ownTimers;
    ITimerSource& m_timers;
    ITickClock& m_clock;
    std::function<QPoint()> m_cursorPos;
    std::vector<std::unique_ptr<TGroupEntry>> m_groups;
    TZuuItemMode m_mode = TZuuItemMode::Big;
    TZuuItem* m_selected = nullptr;
    QPointer<TZuuItem> m_dragged;
    std::vector<int> m_closedForDrag;
    TItemEvent m_onItemDblClick;
    TDropEvent m_onItemDrop;
    QMenu* m_groupMenu = nullptr;
    QMenu* m_itemMenu = nullptr;
    QPointer<QObject> m_menuSource;
    const THeadImageList* m_big = nullptr;
    const THeadImageList* m_small = nullptr;
    QImage m_na;
    QImage m_expanded;
    QImage m_collapsed;
    TZuuColors m_colors;
    TZuuColors m_unitColors;
    bool m_enableUpdate = false;
    QFont m_rowFont;
    struct TFace {
        qint64 faceKey = 0;
        qint64 markKey = 0;
        QPixmap picture;
    };
    mutable std::map<std::tuple<const THeadImageList*, int, int>, TFace> m_faces;
};
