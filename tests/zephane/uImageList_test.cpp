/*
 * LoadImageStrip cuts a horizontal bitmap strip into square cells as wide as the strip is tall. In
 * each cell, pixels of the same colour as that cell's top-left pixel become transparent.
 * DrawImageListItem puts one cell on a QLabel. WriteStrip builds a strip whose colours are known
 * per cell, so the tests can check the cell count, the masking, the colours kept, out-of-range
 * indexes, and the label's white or transparent background.
 */
#include "zephane/uImageList.h"

#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A strip of `width` x `height` whose cells (height wide) each have a top-left pixel of the
// cell's own mask colour and the rest of the cell filled with its own colour.
QString WriteStrip(const QTemporaryDir& dir, int width, int height) {
    QImage strip(width, height, QImage::Format_RGB32);
    strip.fill(Qt::black);
    const QRgb masks[] = {qRgb(255, 0, 255), qRgb(0, 0, 255), qRgb(0, 255, 0)};
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            // Cell index is x / height: for width 100 and height 20, x 45 lies in cell 2 and gets
            // red 20.
            const int cell = x / height;
            strip.setPixel(x, y, qRgb(10 * cell, 100, 50));
        }
    }
    for (int cell = 0; cell * height < width; ++cell) {
        // Mask colours cycle through three values, so neighbouring cells have different masks and
        // each cell must use its own.
        strip.setPixel(cell * height, 0, masks[cell % 3]);
        // A second pixel in the mask colour at (1,1) shows that masking goes by colour and not
        // only by the single top-left pixel.
        strip.setPixel(cell * height + 1, 1, masks[cell % 3]); // masked too: same colour
    }
    const QString path = dir.filePath("strip.bmp");
    strip.save(path, "BMP");
    return path;
}

} // namespace

TEST(ImageList, StripIsCutIntoSquareCellsMaskedByTheirTopLeftPixel) {
    QTemporaryDir dir;
    TImageList list;
    LoadImageStrip(WriteStrip(dir, 100, 20), list);
    // 100 / 20 gives 5 cells, each 20 x 20.
    EXPECT_EQ(list.Count(), 5);
    EXPECT_EQ(list.Width(), 20);
    EXPECT_EQ(list.Height(), 20);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const QImage item = list.Item(i);
        ASSERT_EQ(item.size(), QSize(20, 20));
        EXPECT_EQ(qAlpha(item.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(item.pixel(1, 1)), 0);
        // A pixel away from the masked ones keeps the cell's colour, with red 10 * i.
        EXPECT_EQ(item.pixel(5, 5), qRgb(10 * i, 100, 50));
    }
}

TEST(ImageList, NarrowStripOrMissingFileLeavesTheListEmpty) {
    QTemporaryDir dir;
    TImageList list;
    LoadImageStrip(WriteStrip(dir, 100, 20), list);
    ASSERT_EQ(list.Count(), 5);
    // A 15-pixel-wide strip holds no whole 20-pixel cell, so the list ends up empty; the 5 items
    // from the earlier load are dropped, not kept.
    LoadImageStrip(WriteStrip(dir, 15, 20), list);
    EXPECT_EQ(list.Count(), 0);
    LoadImageStrip(WriteStrip(dir, 100, 20), list);
    // A file that cannot be read also clears the items loaded before it.
    LoadImageStrip(dir.filePath("missing.bmp"), list);
    EXPECT_EQ(list.Count(), 0);
}

TEST(ImageList, DrawIgnoresAnIndexOutsideTheList) {
    QTemporaryDir dir;
    TImageList list;
    LoadImageStrip(WriteStrip(dir, 60, 20), list);
    QLabel picture;
    QPixmap before(7, 7);
    before.fill(Qt::yellow);
    picture.setPixmap(before);
    // A 60-wide strip gives cells 0 to 2, so 3, 4 and -1 lie outside; the label's pixmap cache key
    // must stay the one set above.
    for (int index : {3, 4, -1}) {
        SCOPED_TRACE(index);
        DrawImageListItem(&picture, list, index);
        EXPECT_EQ(picture.pixmap().cacheKey(), before.cacheKey());
    }
}

TEST(ImageList, DrawShowsTheItemAtCellSizeOverWhiteOrTransparent) {
    QTemporaryDir dir;
    TImageList list;
    LoadImageStrip(WriteStrip(dir, 60, 20), list);
    QLabel picture;
    DrawImageListItem(&picture, list, 2);
    QImage shown = picture.pixmap().toImage();
    ASSERT_EQ(shown.size(), QSize(20, 20));
    // Without the transparent property the masked pixels show white; cell 2 keeps red 20
    // elsewhere.
    EXPECT_EQ(shown.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(shown.pixel(5, 5), qRgb(20, 100, 50));

    // With transparent set to true on the label, the masked pixels keep alpha 0 instead of being
    // filled white.
    picture.setProperty("transparent", true);
    DrawImageListItem(&picture, list, 2);
    shown = picture.pixmap().toImage();
    EXPECT_EQ(qAlpha(shown.pixel(0, 0)), 0);
    EXPECT_EQ(shown.pixel(5, 5), qRgb(20, 100, 50));
}
