/*
 * Tests skins. ResolveSheetUrls rewrites each url() in a style sheet to a quoted address: relative
 * ones go under the sheet's folder, while absolute paths and ":" resource paths stay as they are.
 * TSkinData puts a skin file's sheet on the application only while it is active, and clears the
 * sheet when the file is missing.
 */
#include "platform/uSkin.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(Skin, RelativeSheetAddressesAreTakenFromTheSheetsFolder) {
    const struct {
        QString sheet;
        QString want;
    } cases[] = {
        {"a { image: url(top.bmp); }", "a { image: url(\"/skin/top.bmp\"); }"},
        {"a { image: url( 'Hall/x.bmp' ); }", "a { image: url(\"/skin/Hall/x.bmp\"); }"},
        {"a { image: url(\"/abs/y.bmp\"); }", "a { image: url(\"/abs/y.bmp\"); }"},
        {"a { image: url(:/res/z.png); }", "a { image: url(\":/res/z.png\"); }"},
        {"a { color: red; }", "a { color: red; }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheet.toStdString());
        EXPECT_EQ(ResolveSheetUrls(c.sheet, "/skin"), c.want);
    }
}

TEST(Skin, OnAndOffAndAMissingFile) {
    QTemporaryDir dir;
    const QString file = dir.filePath("skin.skn");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("QLabel { color: red; }");
    }
    TSkinData skin;
    skin.SetSkinFile(file);
    EXPECT_EQ(qApp->styleSheet(), QString()); // off until switched on
    skin.SetActive(true);
    EXPECT_EQ(qApp->styleSheet(), "QLabel { color: red; }");
    // While active, switching to a missing file clears the application's sheet.
    skin.SetSkinFile(dir.filePath("missing.skn"));
    EXPECT_EQ(qApp->styleSheet(), QString());
    skin.SetSkinFile(file);
    // Switching off clears the sheet even with a readable file set.
    skin.SetActive(false);
    EXPECT_EQ(qApp->styleSheet(), QString());
}
