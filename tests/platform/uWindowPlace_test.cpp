/*
 * Checks that FitToScreen moves and shrinks a widget so it lies within the primary screen's
 * available area. When the minimum size is larger than the area, the size is kept and the top-left
 * corner is put on the area's top-left.
 */
#include "platform/uWindowPlace.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

TEST(FitToScreen, KeepsTheWindowOnTheWorkArea) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        const char* name;
        QRect placed;
        QSize minimum;
        QRect expected;
    } cases[] = {
        {"inside stays",
         {area.x() + 10, area.y() + 20, 300, 200},
         {},
         {area.x() + 10, area.y() + 20, 300, 200}},
        {"too low moves up",
         {area.x() + 10, area.bottom() - 50, 300, 200},
         {},
         {area.x() + 10, area.bottom() + 1 - 200, 300, 200}},
        {"off the left moves right",
         {area.x() - 40, area.y(), 300, 200},
         {},
         {area.x(), area.y(), 300, 200}},
        {"too large shrinks",
         {area.x() + 30, area.y() + 30, area.width() + 300, area.height() + 100},
         {},
         area},
        {"a minimum larger than the area keeps its top left on it",
         {area.x() + 30, area.y() + 90, area.width() + 75, area.height() + 138},
         {area.width() + 75, area.height() + 138},
         {area.topLeft(), QSize(area.width() + 75, area.height() + 138)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        // The default QSize is invalid, so cases without a minimum set none.
        if (c.minimum.isValid()) {
            window.setMinimumSize(c.minimum);
        }
        window.setGeometry(c.placed);
        FitToScreen(window);
        EXPECT_EQ(window.geometry(), c.expected);
    }
}
