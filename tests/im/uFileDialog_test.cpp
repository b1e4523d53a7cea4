/*
 * Shows a folder, a file with an extension and one without in the messenger's file dialog, and
 * checks the size, kind and date texts of its columns as the proxy model shows them, plus its
 * non-native mode.
 */
#include "im/uFileDialog.h"

#include <QAbstractProxyModel>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The messenger's file dialog on a folder of the test's own: what its columns say.

TEST(FileDialog, KindsSizesAndDatesSpeakChinese) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("照片")));
    // A fixed modification time, so the date column has a known text.
    const QDateTime modified(QDate(2024, 12, 13), QTime(9, 5));
    for (const QString& name : {QStringLiteral("报告.txt"), QStringLiteral("README")}) {
        QFile file(QDir(dir.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Twelve bytes, shown as 12 in the size column.
        file.write("twelve bytes");
        file.flush();
        // Set after writing and flushing, because a later write would move the modification time
        // again.
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    TFileDialog dialog(nullptr, QStringLiteral("发送文件"));
    dialog.setDirectory(dir.path());
    // The dialog shows its file system model through this proxy, so column texts must be read
    // through it.
    QAbstractProxyModel* shown = dialog.proxyModel();
    ASSERT_NE(shown, nullptr);
    auto* files = qobject_cast<QFileSystemModel*>(shown->sourceModel());
    ASSERT_NE(files, nullptr);
    const QModelIndex folder = files->index(dir.path());
    // The model reads the folder on a thread of its own.
    const QDeadlineTimer deadline(10000);
    // Waits up to ten seconds, handling events, until all three entries are loaded.
    while (files->rowCount(folder) < 3 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    ASSERT_EQ(files->rowCount(folder), 3);
    const auto column = [&](const QString& name, int c) {
        const QModelIndex entry = files->index(QDir(dir.path()).filePath(name), c);
        // The source index is mapped through the proxy, so the text is what the dialog displays,
        // not the raw model's.
        return shown->mapFromSource(entry).data().toString();
    };
    struct Row {
        const char* name;
        const char* size;
        const char* type;
    };
    const Row rows[] = {
        {"照片", "", "文件夹"},
        {"报告.txt", "12 字节", "txt 文件"},
        {"README", "12 字节", "文件"},
    };
    for (const Row& row : rows) {
        const QString name = QString::fromUtf8(row.name);
        SCOPED_TRACE(row.name);
        EXPECT_EQ(column(name, 1), QString::fromUtf8(row.size));
        EXPECT_EQ(column(name, 2), QString::fromUtf8(row.type));
    }
    EXPECT_EQ(column(QStringLiteral("报告.txt"), 3), QStringLiteral("2024/12/13 09:05"));
    // The dialog always uses the Qt dialog, where these column texts appear, rather than the
    // platform's.
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
}
