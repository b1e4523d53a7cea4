/*
 * Checks the exit dialog TfrmExit: its caption for each BrandIndex, the Choice its buttons record,
 * and the button pictures it loads from an images folder. The fixture points ZEPHANE_HOME at a
 * temporary folder and saves BrandIndex, and TearDown restores both so later tests start from the
 * same values. Pictures are loaded when the dialog is shown, not when it is built.
 */
#include "zephane/uBranding.h"
#include "zephane/uExit.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// A program folder of our own for the pictures in "images".
class ExitDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        m_oldHome = qgetenv("ZEPHANE_HOME");
        qputenv("ZEPHANE_HOME", m_home.path().toLocal8Bit());
        m_oldBrand = BrandIndex;
    }
    void TearDown() override {
        BrandIndex = m_oldBrand;
        // An empty saved value is treated as unset, so the variable is removed rather than set to
        // an empty string.
        if (m_oldHome.isEmpty()) {
            qunsetenv("ZEPHANE_HOME");
        } else {
            qputenv("ZEPHANE_HOME", m_oldHome);
        }
    }
    void WritePicture(const QString& name, QSize size) {
        ASSERT_TRUE(QDir(m_home.path()).mkpath("images"));
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::red);
        ASSERT_TRUE(picture.save(m_home.filePath("images/" + name), "BMP"));
    }

    QTemporaryDir m_home;
    QByteArray m_oldHome;
    int m_oldBrand = 1;
};

} // namespace

TEST_F(ExitDialogTest, CaptionFollowsTheBranding) {
    // Brand 1 shows only the verb, while brands 0 and 2 add a name after it.
    const struct {
        int brand;
        QString caption;
    } cases[] = {{0, QStringLiteral("退出Lumora")},
                 {1, QStringLiteral("退出")},
                 {2, QStringLiteral("退出Lumora")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.brand);
        BrandIndex = c.brand;
        TfrmExit dialog;
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), c.caption);
        // The shown dialog has the same size, 361 by 181, for every brand.
        EXPECT_EQ(dialog.size(), QSize(361, 181));
        dialog.reject();
    }
}

TEST_F(ExitDialogTest, ButtonsSetTheChoiceAndEveryShowResetsIt) {
    TfrmExit dialog;
    EXPECT_EQ(dialog.Choice(), TfrmExit::ChoiceNone);
    auto* exit = dialog.findChild<QToolButton*>(QStringLiteral("btnExit"));
    auto* change = dialog.findChild<QToolButton*>(QStringLiteral("btnChange"));
    ASSERT_TRUE(exit && change);

    // Every open resets Choice to ChoiceNone, so a choice from an earlier showing cannot carry
    // over.
    dialog.open();
    exit->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Choice(), TfrmExit::ChoiceExit);

    dialog.open();
    EXPECT_EQ(dialog.Choice(), TfrmExit::ChoiceNone);
    // Change User rejects the dialog but still records ChoiceChangeUser, so a caller has to read
    // Choice and not only the result.
    change->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.Choice(), TfrmExit::ChoiceChangeUser);

    dialog.open();
    dialog.close(); // closed any other way
    EXPECT_EQ(dialog.Choice(), TfrmExit::ChoiceNone);
}

TEST_F(ExitDialogTest, PicturesAreLoadedWhenTheirFilesExist) {
    WritePicture("changeuser.bmp", QSize(120, 40));
    WritePicture("exit_hot.bmp", QSize(100, 30));
    TfrmExit dialog;
    auto* exit = dialog.findChild<QToolButton*>(QStringLiteral("btnExit"));
    auto* change = dialog.findChild<QToolButton*>(QStringLiteral("btnChange"));
    // The icon is still null before show, because pictures are read when the dialog is shown. Each
    // icon then takes its bitmap's size.
    EXPECT_TRUE(change->icon().isNull());
    dialog.show();
    EXPECT_FALSE(change->icon().isNull());
    EXPECT_EQ(change->iconSize(), QSize(120, 40));
    // With a picture the button shows only its icon; without one it keeps its caption, as the next
    // test checks.
    EXPECT_EQ(change->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_FALSE(exit->icon().isNull());
    EXPECT_EQ(exit->iconSize(), QSize(100, 30));
    dialog.reject();
}

TEST_F(ExitDialogTest, WithoutPicturesTheButtonsKeepTheirCaptions) {
    TfrmExit dialog;
    dialog.show();
    auto* change = dialog.findChild<QToolButton*>(QStringLiteral("btnChange"));
    EXPECT_TRUE(change->icon().isNull());
    EXPECT_FALSE(change->text().isEmpty());
    dialog.reject();
}
