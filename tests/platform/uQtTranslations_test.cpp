/*
 * Checks that LoadQtTranslations installs Chinese texts for Qt's standard button labels and its
 * own file dialog. Afterwards it removes every translator owned by the application, so later tests
 * see untranslated Qt.
 */
#include "platform/uQtTranslations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTranslator>

#include <gtest/gtest.h>

TEST(QtTranslations, StandardButtonsAndDialogsSpeakChinese) {
    ASSERT_TRUE(LoadQtTranslations(*qApp));
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes |
                         QDialogButtonBox::No);
    EXPECT_EQ(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    // The Yes label may carry a mnemonic ampersand and a "(Y)" suffix; both are stripped before
    // comparing.
    EXPECT_EQ(box.button(QDialogButtonBox::Yes)->text().remove(u'&').remove(QStringLiteral("(Y)")),
              QStringLiteral("是"));
    // The file dialog of the programs is Qt's own.
    QFileDialog dialog(nullptr, QStringLiteral("发送文件"));
    // The non-native dialog builds Qt widgets, so its file-name label can be found by object name.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const auto* name = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->text().contains(QStringLiteral("文件名"))) << name->text().toStdString();
    // The other tests of the program see Qt as it comes.
    for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}
