/*
 * Builds a friend-list control with three groups and five rows, using the head pictures from the
 * program folder. It grabs the control as an image in big-row mode, switches it to small-row mode,
 * grabs it again, and writes each grab as a PNG. Save also requires each picture to contain at
 * least eight distinct colours, so a blank or flat grab fails the test. The cursor is placed far
 * off the control and the timers are fake, so neither hover nor timer state can change a picture
 * between runs.
 */
#include "im/uChatPublicForm.h"
#include "im/uZuuItemList.h"
#include "support/qt/uFakeTimerSource.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <gtest/gtest.h>

#include <set>

// Pictures of the friend list with big and small rows, for a look by eye: build/screenshots
// (ZEPHANE_SCREENSHOTS names another folder). The faces are the program folder's.

namespace {

// Resolves the folder two levels above the test executable's folder and returns it as an absolute
// path.
QString BuildFolder(const char* sub) {
    return QDir(QCoreApplication::applicationDirPath() + "/../../" + sub).absolutePath();
}

void Save(QWidget& widget, const char* name) {
    const QImage image = widget.grab().toImage();
    std::set<QRgb> colours;
    // Samples every second pixel in each direction, a quarter of all pixels. For the 220 by 420
    // host this gives 110 × 210 = 23100 samples, which is plenty to tell a drawn list from an
    // empty one.
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            colours.insert(image.pixel(x, y));
        }
    }
    // Fewer than eight colours means the widget drew little or nothing, and the failure message
    // names the picture.
    EXPECT_GE(colours.size(), 8u) << name;
    const QString given = qEnvironmentVariable("ZEPHANE_SCREENSHOTS");
    // An unset or empty variable falls back to the screenshots folder beside the build tree.
    const QString folder = given.isEmpty() ? BuildFolder("screenshots") : given;
    // mkpath also creates any missing parent folders, so the save below has somewhere to write.
    QDir().mkpath(folder);
    EXPECT_TRUE(image.save(folder + "/" + name, "PNG"));
}

} // namespace

TEST(FriendListScreens, BigAndSmallRows) {
    TChatPublicForm resources;
    resources.LoadHeadImages(BuildFolder("program").toStdString());
    // At least ten big faces are needed because the rows below use face indices up to 9.
    EXPECT_GE(resources.BHeadImages.Count(), 10);

    TFakeTimerSource timers;
    QWidget host;
    host.resize(220, 420);
    TZuuDeps deps;
    deps.timers = &timers;
    // With the cursor far outside the host, no row counts as hovered, so the picture does not
    // depend on where the real mouse is.
    deps.cursorPos = [] { return QPoint(-500, -500); };
    auto* control = new TItemListGroup(&host, deps);
    control->resize(220, 10);
    control->SetBigImages(&resources.BHeadImages);
    control->SetSmallImages(&resources.SHeadImages);
    control->SetNABitmap(resources.imgNA);
    control->SetExpandedImage(resources.imgExpanding);
    control->SetCollapsedImage(resources.imgUnExpanding);
    // The groups and rows are added inside one BeginUpdate/EndUpdate bracket.
    control->BeginUpdate();
    control->AddGroup(0, "我的好友");
    control->AddGroup(20, "同学");
    control->AddGroup(1, "陌生人");
    struct Row {
        int group;
        uint32_t id;
        const char* nick;
        const char* signature;
        int face;
        int state;
    };
    const Row rows[] = {
        {0, 2001, "小明", "(今天天气不错)", 0, 0},
        {0, 2002, "Amy", "", 3, 1},
        {0, 2003, "老王", "(忙)", 5, 3},
        {20, 2004, "班长", "", 7, 0},
        {1, 2005, "10086", "", 9, 3},
    };
    for (const Row& r : rows) {
        TZuuItem* item = control->AddItem(r.group, r.id);
        item->Label1()->SetText(QString::fromUtf8(r.nick));
        item->Label2()->SetText(QString::fromUtf8(r.signature));
        item->SetImageIndex(r.face);
        item->SetOnlineState(r.state);
    }
    control->EndUpdate(true);
    // Selecting one row and collapsing group 1 puts a selected row and a collapsed header into
    // both pictures.
    control->FindItem(2002)->SetSelected(true);
    control->FindGroup(1)->header->SetExpanded(false);
    host.show();
    Save(host, "friendlist-big.png");
    // The same host is grabbed again after the switch, so the second picture shows the same rows
    // in small mode.
    control->SetItemMode(TZuuItemMode::Small);
    Save(host, "friendlist-small.png");
}
