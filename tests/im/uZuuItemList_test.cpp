/*
 * Tests the grouped friend list TItemListGroup, with its per-group TZuuItemList and TZuuItem rows.
 * Fake timers and an injected cursor position stand in for the clock and the mouse. The fixture
 * builds the control in a 220×700 host and leaves update mode, so changes lay out at once. Tests
 * then add groups and rows, advance time in 20 ms rounds, and check geometry, selection, hover,
 * flashing, sorting and dragging. The geometry numbers follow from 19-pixel headers and 52-pixel
 * big rows.
 */
#include "common/uIniFile.h"
#include "common/uSettingFiles.h"
#include "common/uTickClock.h"
#include "im/uChatPublicForm.h"
#include "im/uZuuItemList.h"
#include "support/qt/uFakeTimerSource.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

namespace {

// The control's tick clock follows the fake timers.
class TTimerClock final : public ITickClock {
public:
    explicit TTimerClock(const TFakeTimerSource& timers)
        : m_timers(timers) {}
    // The offset of 1000 keeps every tick from this clock above zero, so a recorded press tick
    // differs from the 0 that MouseDownTick shows after a release.
    uint32_t Now() const override { return static_cast<uint32_t>(1000 + m_timers.Now()); }

private:
    const TFakeTimerSource& m_timers;
};

// Online state first, then the first text line without regard to case.
int TFriendOrder(TZuuItem& a, TZuuItem& b) {
    // Lower states sort first, so state 0 comes before state 3; the states are small, so their
    // difference is a valid int result.
    if (a.OnlineState() != b.OnlineState()) {
        return a.OnlineState() - b.OnlineState();
    }
    // A name tie is broken without regard to case, so "Bravo" sorts before "charlie".
    return QString::compare(a.Label1()->Text(), b.Label1()->Text(), Qt::CaseInsensitive);
}

QImage Face(QRgb color, int size) {
    QImage face(size, size, QImage::Format_ARGB32);
    face.fill(color);
    return face;
}

class ZuuItemListTest : public ::testing::Test {
protected:
    ZuuItemListTest() {
        TZuuDeps deps;
        deps.timers = &timers;
        deps.clock = &clock;
        // Hover is computed from this cursor, not the real mouse; it starts far outside the host
        // so nothing is hovered.
        deps.cursorPos = [this] { return cursor; };
        host.resize(220, 700);
        // Parented to host, which owns the control and frees it.
        control = new TItemListGroup(&host, deps);
        control->setGeometry(0, 0, 200, 10);
        control->EndUpdate(true);
        for (const QRgb c : {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu}) {
            big.Add(Face(c, 40));
            small.Add(Face(c, 16));
        }
        // After this, the small list holds a single face, as the index-2 check in small mode
        // relies on.
        small.SetSize(16, 16);
        small.Add(Face(0xFFFF0000u, 16)); // one small face only
        control->SetBigImages(&big);
        control->SetSmallImages(&small);
        host.show();
    }

    // LayoutLabels runs after the name and state are set, because the tests read label positions
    // straight away.
    TZuuItem* Row(int group, uint32_t user, const QString& name, int state = 0) {
        TZuuItem* row = control->AddItem(group, user);
        row->Label1()->SetText(name);
        row->SetOnlineState(state);
        row->LayoutLabels();
        return row;
    }

    // Every 20 ms timer round for `ms` of the clock.
    void Run(uint32_t ms) { timers.Advance(ms); }

    // Gives global coordinates, the same space the cursor hook returns.
    static QPoint Centre(QWidget* w) { return w->mapToGlobal(w->rect().center()); }
    static QPoint Centre(TZuuItem* row) {
        return row->ZuuItemList()->mapToGlobal(row->Geometry().center());
    }
    // The list draws its rows and takes their mouse: a click on a part of a row (row
    // coordinates) goes to the list there.
    static void Click(TZuuItem* row, const QRect& part, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(row->ZuuItemList(), button, {},
                          row->Geometry().topLeft() + part.center());
    }
    static void Press(TZuuItem* row, const QRect& part) {
        QTest::mousePress(row->ZuuItemList(), Qt::LeftButton, {},
                          row->Geometry().topLeft() + part.center());
    }

    TFakeTimerSource timers;
    TTimerClock clock{timers};
    QPoint cursor{-500, -500};
    THeadImageList big{40, 40};
    THeadImageList small{16, 16};
    QWidget host;
    TItemListGroup* control = nullptr;
};

} // namespace

// Headers are 19 high and big rows 52. Group 0 with two rows spans 19 + 104 = 123, so group 1's
// header sits at 123 and its list at 142 with 52, for a total of 194. Closing group 0 leaves only
// its header, which moves group 1's header to 19 and makes the total 19 + 19 + 52 = 90.
TEST_F(ZuuItemListTest, GroupsStackHeadersAndRows) {
    control->AddGroup(0, "我的好友");
    control->AddGroup(1, "陌生人");
    Row(0, 11, "a");
    Row(0, 12, "b");
    Row(1, 13, "c");
    const auto* g0 = control->FindGroup(0);
    const auto* g1 = control->FindGroup(1);
    EXPECT_EQ(g0->header->geometry(), QRect(0, 0, 200, 19));
    EXPECT_EQ(g0->list->geometry(), QRect(0, 19, 200, 104));
    EXPECT_EQ(g1->header->y(), 123);
    EXPECT_EQ(g1->list->geometry(), QRect(0, 142, 200, 52));
    EXPECT_EQ(control->height(), 194);
    EXPECT_EQ(g0->list->GetItem(1)->Geometry(), QRect(0, 52, 200, 52));
    // GetItem past the end returns null rather than failing.
    EXPECT_EQ(g0->list->GetItem(2), nullptr);
    // Closing a group pulls the next one up.
    g0->header->Toggle();
    EXPECT_EQ(g1->header->y(), 19);
    EXPECT_EQ(control->height(), 90);
}

// AddItem with a known user moves that row to the given group and returns it. An unknown group
// leaves the row where it is but still returns it, while a new user in an unknown group gets null.
// MoveItem reports false for an unknown group or user.
TEST_F(ZuuItemListTest, AddItemMovesAnExistingRowAndAMissingGroupLeavesIt) {
    control->AddGroup(0, "A");
    control->AddGroup(20, "B");
    TZuuItem* row = Row(0, 11, "a");
    row->SetSelected(true);
    EXPECT_EQ(control->AddItem(99, 11), row);
    EXPECT_EQ(control->FindGroupOfItem(11)->id, 0);
    EXPECT_EQ(control->AddItem(20, 11), row);
    EXPECT_EQ(control->FindGroupOfItem(11)->id, 20);
    EXPECT_TRUE(row->Selected()); // a moved row keeps its state
    EXPECT_EQ(control->AddItem(99, 12), nullptr);
    EXPECT_TRUE(control->MoveItem(11, 20));
    EXPECT_FALSE(control->MoveItem(11, 99));
    EXPECT_FALSE(control->MoveItem(12, 0));
}

TEST_F(ZuuItemListTest, HoverFollowsTheMouseAndLeavesWithIt) {
    control->AddGroup(0, "A");
    Row(0, 11, "a");
    TZuuItem* second = Row(0, 12, "b");
    // Hover changes only on a timer round, so after moving the cursor another 20 ms must pass
    // before focus shows or clears.
    Run(40);
    EXPECT_FALSE(control->FindItem(11)->HasFocus());
    EXPECT_FALSE(second->HasFocus());
    cursor = Centre(second);
    Run(20);
    EXPECT_TRUE(second->HasFocus());
    EXPECT_TRUE(second->SelectedLine()->IsVisible());
    // Around the face, which every look update puts at (5, 5).
    EXPECT_EQ(second->SelectedLine()->Geometry(), QRect(3, 3, 44, 44));
    cursor = QPoint(-500, -500);
    Run(20);
    EXPECT_FALSE(second->HasFocus());
    EXPECT_FALSE(second->SelectedLine()->IsVisible());
}

// Selection follows clicks across groups, and clicking the selected row again unselects it. The
// three clicks on a name, a face and a second line each report through OnItemClick.
TEST_F(ZuuItemListTest, ClickSelectsTogglesAndMovesTheSelectionAcrossGroups) {
    control->AddGroup(0, "A");
    control->AddGroup(1, "B");
    TZuuItem* a = Row(0, 11, "a");
    TZuuItem* b = Row(1, 12, "b");
    // A second line to click on.
    b->Label2()->SetText("(b)");
    b->LayoutLabels();
    std::vector<uint32_t> clicked;
    control->OnItemClick = [&](TZuuItem& row) { clicked.push_back(row.Data); };
    Click(a, a->Label1()->Geometry());
    EXPECT_TRUE(a->Selected());
    EXPECT_EQ(control->SelectedItem(), a);
    EXPECT_EQ(a->RowColor(), WinColor(kZuuSelectedRowColor));
    // The selection frame sits one pixel inside the 200×52 row, giving (1, 1, 198, 50).
    EXPECT_EQ(a->SelectedLine()->Geometry(), QRect(1, 1, 198, 50));
    Click(b, b->Image()->Geometry());
    EXPECT_FALSE(a->Selected());
    EXPECT_TRUE(b->Selected());
    Click(b, b->Label2()->Geometry());
    EXPECT_FALSE(b->Selected());
    EXPECT_EQ(control->SelectedItem(), nullptr);
    EXPECT_EQ(clicked, (std::vector<uint32_t>{11, 12, 12}));
    // A click on the row's blank area unselects.
    Click(a, a->Label1()->Geometry());
    Click(b, QRect(190, 40, 1, 1));
    EXPECT_EQ(control->SelectedItem(), nullptr);
    EXPECT_FALSE(a->Selected());
}

TEST_F(ZuuItemListTest, RowModesFacesAndStateLooks) {
    control->AddGroup(0, "A");
    TZuuItem* row = Row(0, 11, "名字");
    row->Label2()->SetText("(签名)");
    row->SetImageIndex(2);
    row->LayoutLabels();
    EXPECT_EQ(row->Image()->Geometry(), QRect(5, 6, 40, 40));
    EXPECT_EQ(row->Image()->Pixmap().toImage().pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(row->Label1()->Pos(), QPoint(50, 5));
    EXPECT_EQ(row->Label2()->Pos(), QPoint(50, 18));

    control->SetItemMode(TZuuItemMode::Small);
    EXPECT_EQ(row->Height(), 30);
    EXPECT_EQ(control->FindGroup(0)->list->height(), 30);
    EXPECT_TRUE(row->Image()->Pixmap().isNull()); // index 2, one small face
    EXPECT_EQ(row->Label1()->Pos(), QPoint(30, 9));
    const int textWidth = QFontMetrics(row->Label1()->Font()).horizontalAdvance("名字");
    EXPECT_EQ(row->Label2()->Pos(), QPoint(30 + textWidth + 5, 9));

    row->SetImageIndex(0);
    EXPECT_EQ(row->Image()->Geometry(), QRect(5, 5, 20, 20));
    // State 3 draws the face greyed: the pure red face reads equal red and green afterwards.
    row->SetOnlineState(3); // offline: grey
    const QRgb grey = row->Image()->Pixmap().toImage().pixel(0, 0);
    EXPECT_EQ(qRed(grey), 76);
    EXPECT_EQ(qGreen(grey), 76);
    control->SetItemMode(TZuuItemMode::Big);
    EXPECT_EQ(row->Height(), 52);
    EXPECT_EQ(row->Label1()->Pos(), QPoint(50, 5));
}

// Each FlashStep moves the face and recolours the name through a four-step cycle for 40 steps,
// while FlashPhase stays non-zero. The 41st step ends the flash and restores the face at (5, 5), a
// black name and a grey second line.
TEST_F(ZuuItemListTest, AFlashRunsFortyOneStepsThenLooksNormal) {
    control->AddGroup(0, "A");
    TZuuItem* row = Row(0, 11, "a");
    struct Step {
        QPoint face;
        uint32_t color;
    };
    const Step cycle[] = {
        {{2, 8}, 0x0000FF}, {{5, 5}, 0x00FFFF}, {{8, 8}, 0x00FF00}, {{5, 5}, 0x00FF00}};
    row->StartFlash();
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        row->FlashStep();
        EXPECT_EQ(row->Image()->Pos(), cycle[i % 4].face);
        EXPECT_EQ(row->Label1()->Color(), WinColor(cycle[i % 4].color));
        EXPECT_NE(row->FlashPhase(), 0);
    }
    row->FlashStep();
    EXPECT_EQ(row->FlashPhase(), 0);
    EXPECT_EQ(row->Image()->Pos(), QPoint(5, 5));
    EXPECT_EQ(row->Label1()->Color(), WinColor(0));
    EXPECT_EQ(row->Label2()->Color(), WinColor(0x999999));
}

TEST_F(ZuuItemListTest, TheListTimerStepsAFlashEveryTwoHundredMilliseconds) {
    control->AddGroup(0, "A");
    TZuuItem* row = Row(0, 11, "a");
    // Rounds every 20 ms; a step once more than 200 ms have passed: at 20, 240, 460, 680 ...
    Run(300);
    row->StartFlash();
    Run(159);
    EXPECT_EQ(row->FlashCount(), 0);
    Run(1);
    EXPECT_EQ(row->FlashCount(), 1);
    Run(219);
    EXPECT_EQ(row->FlashCount(), 1);
    Run(1);
    EXPECT_EQ(row->FlashCount(), 2);
    Run(38 * 220);
    EXPECT_EQ(row->FlashCount(), 40);
    EXPECT_NE(row->FlashPhase(), 0);
    Run(220);
    EXPECT_EQ(row->FlashPhase(), 0);
}

// Relayout sorts with the comparison, by state and then by name without regard to case, and sets
// each row's top to its index times 52.
TEST_F(ZuuItemListTest, RowsAreSortedByTheComparisonAtEveryRelayout) {
    control->AddGroup(0, "A");
    auto* list = control->FindGroup(0)->list;
    list->SetOnCompare([](TZuuItem& a, TZuuItem& b) {
        if (a.OnlineState() != b.OnlineState()) {
            return a.OnlineState() - b.OnlineState();
        }
        return QString::compare(a.Label1()->Text(), b.Label1()->Text(), Qt::CaseInsensitive);
    });
    Row(0, 1, "delta", 3);
    Row(0, 2, "Bravo", 0);
    Row(0, 3, "alpha", 3);
    Row(0, 4, "charlie", 0);
    list->Relayout();
    auto order = [&] {
        std::vector<uint32_t> ids;
        for (int i = 0; i < list->Count(); ++i) {
            ids.push_back(list->GetItem(i)->Data);
            EXPECT_EQ(list->GetItem(i)->Top(), i * 52);
        }
        return ids;
    };
    EXPECT_EQ(order(), (std::vector<uint32_t>{2, 4, 3, 1}));
    // The changed state takes effect only at the next Relayout. With 1 at state 0, delta joins the
    // online rows after charlie, and alpha is left alone at state 3.
    control->FindItem(1)->SetOnlineState(0);
    list->Relayout();
    EXPECT_EQ(order(), (std::vector<uint32_t>{2, 4, 1, 3}));
}

// A press held on a row starts a drag only after more than 400 ms of timer rounds, and while
// dragging every group is closed. Releasing over a header calls the drop callback with the row's
// user and that group, then restores each group's open state.
TEST_F(ZuuItemListTest, DraggingARowOntoAHeaderDropsItThere) {
    control->AddGroup(0, "A");
    control->AddGroup(20, "B");
    TZuuItem* row = Row(0, 11, "a");
    std::vector<std::pair<uint32_t, int>> drops;
    control->SetOnItemDrop(
        [&](TZuuItem& item, int group) { drops.emplace_back(item.Data, group); });
    Press(row, row->Label1()->Geometry());
    Run(400);
    EXPECT_EQ(control->DraggedItem(), nullptr); // held 400 ms: not yet
    Run(400);
    EXPECT_EQ(control->DraggedItem(), row);
    EXPECT_FALSE(control->FindGroup(0)->header->Expanded());
    EXPECT_FALSE(control->FindGroup(20)->header->Expanded());
    TItemListGroupHeader* target = control->FindGroup(20)->header;
    QTest::mouseRelease(control, Qt::LeftButton, {}, control->mapFromGlobal(Centre(target)));
    EXPECT_EQ(drops, (std::vector<std::pair<uint32_t, int>>{{11, 20}}));
    EXPECT_EQ(control->DraggedItem(), nullptr);
    EXPECT_TRUE(control->FindGroup(0)->header->Expanded());
    EXPECT_TRUE(control->FindGroup(20)->header->Expanded());
}

TEST_F(ZuuItemListTest, ARowFreedWhileDraggedEndsTheDrag) {
    control->AddGroup(0, "A");
    control->AddGroup(20, "B");
    control->FindGroup(20)->header->SetExpanded(false); // stays closed after the drag
    TZuuItem* row = Row(0, 11, "a");
    bool dropped = false;
    control->SetOnItemDrop([&](TZuuItem&, int) { dropped = true; });
    Press(row, row->Label1()->Geometry());
    Run(900);
    ASSERT_EQ(control->DraggedItem(), row);
    // Deleting the dragged row ends the drag and restores the open states, so the later release
    // over a header reports no drop.
    EXPECT_TRUE(control->DeleteItem(11));
    EXPECT_EQ(control->DraggedItem(), nullptr);
    EXPECT_TRUE(control->FindGroup(0)->header->Expanded());
    EXPECT_FALSE(control->FindGroup(20)->header->Expanded());
    QTest::mouseRelease(control, Qt::LeftButton, {},
                        control->mapFromGlobal(Centre(control->FindGroup(20)->header)));
    EXPECT_FALSE(dropped);
}

// DeleteItem returns false for an id already removed. The row itself is freed by deferred
// deletion, so the QPointer turns null only after posted deletes run.
TEST_F(ZuuItemListTest, DeletingTheSelectedRowClearsTheSelection) {
    control->AddGroup(0, "A");
    TZuuItem* row = Row(0, 11, "a");
    QPointer<TZuuItem> watch(row);
    Click(row, row->Label1()->Geometry());
    ASSERT_EQ(control->SelectedItem(), row);
    EXPECT_TRUE(control->DeleteItem(11));
    EXPECT_FALSE(control->DeleteItem(11));
    EXPECT_EQ(control->SelectedItem(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
}

// Left clicks on the caption or the picture toggle the group. A right click shows the group menu,
// and MenuSource records which header it came from.
TEST_F(ZuuItemListTest, HeaderClickTogglesAndItsRightClickOpensTheGroupMenu) {
    QMenu menu;
    control->SetGroupMenu(&menu);
    control->AddGroup(0, "A");
    TItemListGroupHeader* header = control->FindGroup(0)->header;
    QTest::mouseClick(header->CaptionLabel(), Qt::LeftButton);
    EXPECT_FALSE(header->Expanded());
    QTest::mouseClick(header->Picture(), Qt::LeftButton);
    EXPECT_TRUE(header->Expanded());
    QTest::mouseClick(header->CaptionLabel(), Qt::RightButton);
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(control->MenuSource(), header);
    menu.hide();
}

// Group captions and row lines show names as plain text, so markup in a name is never rendered.
TEST_F(ZuuItemListTest, TextLinesShowMarkupAsPlainText) {
    control->AddGroup(0, "<b>组</b>");
    TZuuItem* row = Row(0, 11, "<img src=x>");
    EXPECT_EQ(row->Label1()->TextFormat(), Qt::PlainText);
    EXPECT_EQ(row->Label2()->TextFormat(), Qt::PlainText);
    EXPECT_EQ(control->FindGroup(0)->header->CaptionLabel()->textFormat(), Qt::PlainText);
}

// Colours missing from the Zephane section take defaults, and values are read as decimal or
// $-prefixed hex. WinColor puts red in the low byte, so 0x0000FF is red.
TEST(ZuuColors, FromTheZephaneSectionWithDefaults) {
    TIniFile ini;
    ini.WriteString("Zephane", "imfriendbackcolor", "255");
    ini.WriteString("Zephane", "imitemselectpencolor", "$00FF00");
    const TZuuColors colors = FriendListColors(ReadZephaneColors(ini));
    EXPECT_EQ(colors.back, 255u);
    EXPECT_EQ(colors.text1, 0u);
    EXPECT_EQ(colors.text2, 0x999999u);
    EXPECT_EQ(colors.selectBrush, 0xE9FECEu);
    EXPECT_EQ(colors.selectPen, 0x00FF00u);
    EXPECT_EQ(WinColor(0x0000FF), QColor(255, 0, 0));
}

// With a fixed seed, 60 rows are placed one at a time with Reposition. Each of 200 random changes
// is followed by Reposition, after which tops must equal index × 52 and neighbours must be in
// TFriendOrder order. Reposition alone must therefore keep the list sorted.
TEST_F(ZuuItemListTest, ARowThatChangesMovesToItsPlaceAndTheOthersFollow) {
    control->AddGroup(0, "A");
    auto* list = control->FindGroup(0)->list;
    list->SetOnCompare(&TFriendOrder);
    const unsigned seed = 5;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (uint32_t id = 1; id <= 60; ++id) {
        Row(0, id, QString::number(random() % 20), static_cast<int>(random() % 4));
        list->Reposition(control->FindItem(id));
    }
    for (int step = 0; step < 200; ++step) {
        TZuuItem* row = control->FindItem(1 + random() % 60);
        if (random() % 2 == 0) {
            row->SetOnlineState(static_cast<int>(random() % 4));
        } else {
            row->Label1()->SetText(QString::number(random() % 20));
        }
        list->Reposition(row);
        for (int i = 0; i < list->Count(); ++i) {
            ASSERT_EQ(list->GetItem(i)->Top(), i * 52) << "step " << step;
            if (i > 0) {
                ASSERT_LE(TFriendOrder(*list->GetItem(i - 1), *list->GetItem(i)), 0)
                    << "step " << step;
            }
        }
    }
    EXPECT_EQ(list->height(), 60 * 52);
}

// With no cursor hook the list reads the real mouse. Its timer stops while nothing needs it; a
// flash starts it again until the 41 steps finish, 41 × 220 ms later.
TEST(ZuuItemListTimer, SleepsWhileNothingHappensUnderTheRealMouse) {
    TFakeTimerSource timers;
    TTimerClock clock(timers);
    TZuuDeps deps;
    deps.timers = &timers;
    deps.clock = &clock;
    QWidget host;
    host.resize(220, 300);
    auto* control = new TItemListGroup(&host, deps);
    control->setGeometry(0, 0, 200, 10);
    control->EndUpdate(true);
    control->AddGroup(0, "A");
    TZuuItem* row = control->AddItem(0, 11);
    host.show();
    TZuuItemList* list = control->FindGroup(0)->list;
    timers.Advance(20);
    EXPECT_FALSE(list->TimerRunning()); // no mouse over it, no press, no flash
    row->StartFlash();
    EXPECT_TRUE(list->TimerRunning());
    timers.Advance(41 * 220);
    EXPECT_EQ(row->FlashPhase(), 0);
    EXPECT_FALSE(list->TimerRunning());
}

// Both groups get the same random sequence, one laid out row by row and one inside BeginUpdate and
// EndUpdate. After subtracting 100 or 200, their ids must match position by position, including
// the order among equal rows, and FindItem must still find each row.
TEST_F(ZuuItemListTest, RowsAddedWhileRelayoutIsStoppedEndInTheOrderOfOneByOne) {
    control->AddGroup(0, "A");
    control->AddGroup(1, "B");
    control->FindGroup(0)->list->SetOnCompare(&TFriendOrder);
    control->FindGroup(1)->list->SetOnCompare(&TFriendOrder);
    // Few names and states, so that many rows compare equal; some rows change later.
    auto fill = [&](int group, uint32_t firstId) {
        std::mt19937 random(11);
        for (uint32_t id = firstId; id < firstId + 40; ++id) {
            Row(group, id, QString::number(random() % 5), static_cast<int>(random() % 2));
            control->FindGroup(group)->list->Reposition(control->FindItem(id));
        }
        for (int step = 0; step < 30; ++step) {
            TZuuItem* row = control->FindItem(firstId + random() % 40);
            row->SetOnlineState(static_cast<int>(random() % 2));
            control->FindGroup(group)->list->Reposition(row);
        }
    };
    fill(0, 100);
    control->BeginUpdate();
    fill(1, 200);
    control->EndUpdate(true);
    const TZuuItemList* one = control->FindGroup(0)->list;
    const TZuuItemList* stopped = control->FindGroup(1)->list;
    ASSERT_EQ(stopped->Count(), 40);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(stopped->GetItem(i)->Data - 200, one->GetItem(i)->Data - 100) << i;
        EXPECT_EQ(stopped->GetItem(i)->Top(), i * 52);
        EXPECT_EQ(control->FindItem(stopped->GetItem(i)->Data), stopped->GetItem(i));
    }
}

// The release goes to the row and part that were pressed, wherever the mouse is let go, and the
// press tick is reset to 0 afterwards. A click below the last row reaches no row at all.
TEST_F(ZuuItemListTest, AReleaseGoesToTheRowThatWasPressed) {
    control->AddGroup(0, "A");
    TZuuItem* a = Row(0, 11, "a");
    TZuuItem* b = Row(0, 12, "b");
    std::vector<std::pair<uint32_t, bool>> clicks;
    a->OnClick = [&](TZuuItem& row) { clicks.emplace_back(row.Data, true); };
    a->OnClickBlank = [&](TZuuItem& row) { clicks.emplace_back(row.Data, false); };
    b->OnClick = a->OnClick;
    b->OnClickBlank = a->OnClickBlank;
    // Pressed on a's name, released over b's blank area: a click on a's name, as the mouse
    // stays with what it pressed.
    Press(a, a->Label1()->Geometry());
    QTest::mouseRelease(a->ZuuItemList(), Qt::LeftButton, {},
                        b->Geometry().topLeft() + QPoint(190, 40));
    EXPECT_EQ(clicks, (std::vector<std::pair<uint32_t, bool>>{{11, true}}));
    EXPECT_EQ(a->MouseDownTick(), 0u);
    // Below the last row there is no row to click.
    QTest::mouseClick(a->ZuuItemList(), Qt::LeftButton, {}, QPoint(10, 2 * 52 + 5));
    EXPECT_EQ(clicks.size(), 1u);
}
