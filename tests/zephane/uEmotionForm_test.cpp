/*
 * Checks TEmotionForm, the emoticon picker, together with EmotionPickNumber and
 * EmotionHotFrameAllowed, which turn a hot cell and a page into a number or a frame decision. The
 * fixture builds an Emotion folder under a TTempHome holding three things: EmConfig.Ini with page
 * counts and id ranges for each kind, pictures named by number, and white sheet bitmaps. Tests
 * call ShowPage to choose a kind, HotTrack to move the hot cell to a point, and pbImgsClick to
 * pick it. Make records every pick the form reports through SetOnSelect.
 */
#include "support/uTempHome.h"
#include "zephane/uEmotionForm.h"

#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <vector>

namespace {

// One call of the select callback: the picked number, the second value passed with it, and the
// picture's path.
struct TPick {
    int32_t number;
    int32_t zero;
    QString file;
};

class EmotionFormTest : public ::testing::Test {
protected:
    void Config(const std::string& text) { home.Write("Emotion/EmConfig.Ini", text); }
    // The content is PNG under a .gif name, because the form looks pictures up by that name.
    void Picture(int number) {
        std::filesystem::create_directories(home / "Emotion");
        QImage p(24, 24, QImage::Format_ARGB32);
        p.fill(Qt::yellow);
        ASSERT_TRUE(p.save(QString::fromStdString((home / "Emotion").string()) + "/" +
                               QString::number(number) + ".gif",
                           "PNG"));
    }
    void Sheet(const QString& name) {
        std::filesystem::create_directories(home / "Emotion/image");
        // 450 by 210 pixels is 15 columns by 7 rows of 30-pixel cells, which gives cells 0 to 104.
        QImage s(450, 210, QImage::Format_RGB32);
        s.fill(Qt::white);
        ASSERT_TRUE(
            s.save(QString::fromStdString((home / "Emotion/image").string()) + "/" + name, "BMP"));
    }
    // The middle of a cell of the sheet.
    static QPoint Cell(int cell) { return {(cell % 15) * 30 + 15, (cell / 15) * 30 + 15}; }

    std::unique_ptr<TEmotionForm> Make() {
        auto form = std::make_unique<TEmotionForm>();
        form->SetOnSelect([this](int32_t n, int32_t z, const QString& f) {
            picks.push_back({n, z, f});
        });
        return form;
    }

    TTempHome home;
    std::vector<TPick> picks;
};

} // namespace

// With StartId 200, page 2 starts 105 cells later, at 305, so cell 4 picks 309. That picture must
// exist for the pick to report its file.
TEST_F(EmotionFormTest, VipPageTwoCellFourPicksThreeHundredNine) {
    Config("[VipEmotion]\r\nCount=3\r\nStartId=200\r\nEndId=500\r\n");
    Sheet("VipEm1.bmp");
    Sheet("VipEm2.bmp");
    Picture(309);
    auto form = Make();
    form->ShowPage(TEmotionKind::Vip);
    form->bttnNextClick();
    EXPECT_EQ(form->VipPage(), 2);
    EXPECT_EQ(form->findChild<QLabel*>("lblPages")->text(), "2/3");
    form->HotTrack(Cell(4).x(), Cell(4).y());
    EXPECT_EQ(form->HotCell(), 4);
    form->pbImgsClick();
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0].number, 309);
    EXPECT_EQ(picks[0].zero, 0);
    EXPECT_TRUE(picks[0].file.endsWith("/Emotion/309.gif")) << picks[0].file.toStdString();
}

TEST_F(EmotionFormTest, PickNumbersByKindAndPage) {
    // On a VIP page the number is the start id plus (page - 1) * 105 plus the cell, so page 3 cell
    // 0 gives 200 + 210 = 410. With a single VIP page the cell itself is returned, and with no hot
    // cell the result is -1.
    const struct {
        TEmotionKind kind;
        TEmotionConfig config;
        int32_t page;
        int32_t hot;
        int32_t want;
    } cases[] = {
        {TEmotionKind::System, {1, 0, 89, 1, 0, 0}, 1, 7, 7},
        {TEmotionKind::System, {1, 0, 89, 1, 0, 0}, 1, -1, -1}, // nothing hot yet
        {TEmotionKind::Vip, {1, 0, 0, 1, 200, 300}, 1, 7, 7},   // one VIP page: the bare cell
        {TEmotionKind::Vip, {1, 0, 0, 3, 200, 500}, 2, 4, 309},
        {TEmotionKind::Vip, {1, 0, 0, 3, 200, 500}, 3, 0, 410},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(EmotionPickNumber(c.kind, c.hot, c.config, c.page), c.want);
    }
}

TEST_F(EmotionFormTest, HotFrameRangeComparesWholeNumbers) {
    // Both ends of the range count: with 10 to 20, cell 20 is framed and cell 9 is not.
    const struct {
        TEmotionKind kind;
        TEmotionConfig config;
        int32_t page;
        int32_t cell;
        bool framed;
    } cases[] = {
        // A range past 255 frames every cell inside it (taken modulo 256 it would end at 44).
        {TEmotionKind::System, {1, 0, 300, 1, 0, 0}, 1, 50, true},
        {TEmotionKind::System, {1, 0, 300, 1, 0, 0}, 1, 104, true},
        {TEmotionKind::System, {1, 10, 20, 1, 0, 0}, 1, 9, false},
        {TEmotionKind::System, {1, 10, 20, 1, 0, 0}, 1, 20, true},
        {TEmotionKind::Vip, {1, 0, 0, 1, 0, 300}, 1, 100, true},
        // The last of three VIP pages ends at EndId: 500 - 200 - 210 = 90.
        {TEmotionKind::Vip, {1, 0, 0, 3, 200, 500}, 3, 90, true},
        {TEmotionKind::Vip, {1, 0, 0, 3, 200, 500}, 3, 91, false},
        {TEmotionKind::Vip, {1, 0, 0, 3, 200, 500}, 2, 104, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        EXPECT_EQ(EmotionHotFrameAllowed(c.kind, c.cell, c.config, c.page), c.framed);
    }
}

// No HotTrack has run, so HotCell is -1, and the click hides the picker without reporting a pick.
TEST_F(EmotionFormTest, ClickWithoutHotCellClosesWithoutAPick) {
    Picture(0);
    auto form = Make();
    form->show();
    form->ShowPage(TEmotionKind::System);
    EXPECT_EQ(form->HotCell(), -1);
    form->pbImgsClick();
    EXPECT_TRUE(picks.empty());
    EXPECT_FALSE(form->isVisible());
}

// Cell 50 lies past EndId 10 and so gets no hot frame, yet clicking it still picks 50.
TEST_F(EmotionFormTest, CellOutsideTheRangeCanStillBePicked) {
    Config("[SysEmotion]\r\nCount=1\r\nStartId=0\r\nEndId=10\r\n");
    Picture(50);
    auto form = Make();
    form->ShowPage(TEmotionKind::System);
    form->HotTrack(Cell(50).x(), Cell(50).y());
    form->pbImgsClick();
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0].number, 50);
}

// HotTrack at column * 30 + 5 and y 5 lands in row 0 of that column. Columns 2 and 7 put the
// preview at x 368 and columns 8 and 12 put it at x 8, while y stays at 29.
TEST_F(EmotionFormTest, PreviewMovesOnlyForTheOuterColumns) {
    Picture(2);
    auto form = Make();
    form->ShowPage(TEmotionKind::System);
    auto* preview = form->findChild<QWidget*>("pnlPreview");
    const struct {
        int column;
        QPoint at;
    } cases[] = {{2, {8 + 360, 29}}, {7, {8 + 360, 29}}, {12, {8, 29}}, {8, {8, 29}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        form->HotTrack(c.column * 30 + 5, 5);
        EXPECT_EQ(preview->pos(), c.at);
        EXPECT_FALSE(preview->isHidden());
    }
}

// Prior on page 1 and Next on the last page leave the page where it is. Each kind keeps its own
// page, so VIP shows 1/2 after System has reached 2/2.
TEST_F(EmotionFormTest, PagesStepWithinTheirCount) {
    Config("[SysEmotion]\r\nCount=2\r\n[VipEmotion]\r\nCount=2\r\n");
    auto form = Make();
    form->ShowPage(TEmotionKind::System);
    form->bttnPriorClick();
    EXPECT_EQ(form->SysPage(), 1);
    form->bttnNextClick();
    form->bttnNextClick();
    EXPECT_EQ(form->SysPage(), 2);
    EXPECT_EQ(form->findChild<QLabel*>("lblPages")->text(), "2/2");
    form->ShowPage(TEmotionKind::Vip);
    EXPECT_EQ(form->findChild<QLabel*>("lblPages")->text(), "1/2");
}

TEST_F(EmotionFormTest, MissingConfigGivesOnePageEach) {
    auto form = Make();
    const TEmotionConfig& c = form->Config();
    EXPECT_EQ(c.SysCount, 1);
    EXPECT_EQ(c.VipCount, 1);
    EXPECT_EQ(c.SysEndId, 0);
    EXPECT_EQ(c.VipEndId, 0);
}

TEST_F(EmotionFormTest, TimerCheckClosesThePickerOnceItIsNotActive) {
    auto form = Make();
    form->show();
    auto* timer = form->findChild<QTimer*>("TimerCheck");
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    // Offscreen nothing activates the window: the first round closes it.
    form->TimerCheckTimer();
    EXPECT_FALSE(form->isVisible());
    // The timer also stops itself, so a hidden picker makes no further checks.
    EXPECT_FALSE(timer->isActive());
}

TEST_F(EmotionFormTest, FramesOfTheLastColumnAndRowFitInTheWindow) {
    // EndId 104 brings the last cell of the sheet inside the framed range.
    Config("[SysEmotion]\r\nCount=1\r\nStartId=0\r\nEndId=104\r\n");
    Sheet("SysEmotion.bmp");
    auto form = Make();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("表情"));
    form->ShowPage(TEmotionKind::System);
    auto* images = form->findChild<QLabel*>("pbImgs");
    // Cell 104, the last of the last row: its frame's right and bottom lines lie on x 450 and
    // y 210, one pixel past the grid of cells.
    form->HotTrack(Cell(104).x(), Cell(104).y());
    const QImage shown = images->pixmap().toImage();
    ASSERT_GE(shown.width(), 451);
    ASSERT_GE(shown.height(), 211);
    // The frame colour is 0x0080FF; the alpha byte is masked off so that only the colour is
    // compared.
    EXPECT_EQ(shown.pixel(450, 200) & 0xFFFFFF, 0x0080FFu);
    EXPECT_EQ(shown.pixel(440, 210) & 0xFFFFFF, 0x0080FFu);
    // The window shows the whole sheet inside its frame line.
    EXPECT_LE(images->geometry().right(), form->width() - 2);
    EXPECT_LE(images->geometry().bottom(), form->height() - 2);
}

TEST_F(EmotionFormTest, PopsUpCentredAboveTheButton) {
    auto form = Make();
    QWidget owner;
    owner.setGeometry(0, 0, 800, 600);
    auto* button = new QToolButton(&owner);
    owner.show();
    const int screenLeft = owner.screen()->geometry().left();
    // The picker is 460 x 272, the button 40 x 20.
    const struct {
        QPoint at;
        bool below;
        bool atScreenLeft;
    } cases[] = {
        {{300, 400}, false, false},
        {{300, 100}, true, false}, // above, it would leave the screen at the top
        {{10, 400}, false, true},  // never left of the screen
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at.x() * 1000 + c.at.y());
        button->setGeometry(QRect(c.at, QSize(40, 20)));
        form->PopUpAt(*button);
        const QPoint corner = button->mapToGlobal(QPoint(0, 0));
        // x is the button's middle (corner + 20) less half the picker's width (230). For the
        // button at x 10 that sum lies left of the screen, so the screen's left edge is used
        // instead.
        EXPECT_EQ(form->x(), c.atScreenLeft ? screenLeft : corner.x() + 20 - 230);
        // Above means the picker's bottom meets the button's top, at corner.y - 272. When that
        // fails, the picker opens just under the button, at corner.y + 20.
        EXPECT_EQ(form->y(), c.below ? corner.y() + 20 : corner.y() - 272);
        EXPECT_TRUE(form->isVisible());
        form->hide();
    }
}
