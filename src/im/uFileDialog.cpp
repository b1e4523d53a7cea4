/*
 * Opens existing files through Qt's own file dialog, with the kind names, sizes and dates of
 * entries in Chinese. The icon provider names each entry's kind for the type column. An identity
 * proxy over the dialog's file system model rewrites only the displayed size and date columns, and
 * leaves every other role and column to the model.
 */
#include "im/uFileDialog.h"

#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>

namespace {

QLocale Chinese() {
    return QLocale(QLocale::Chinese, QLocale::China);
}

// The kind of an entry as the type column shows it.
class TChineseIcons final : public QFileIconProvider {
public:
    QString type(const QFileInfo& info) const override {
        if (info.isRoot()) {
            return QStringLiteral("驱动器");
        }
        if (info.isDir()) {
            return QStringLiteral("文件夹");
        }
        const QString suffix = info.suffix();
        // A file "photo.jpg" shows "jpg 文件", and one without a suffix shows plain "文件".
        return suffix.isEmpty() ? QStringLiteral("文件") : suffix + QStringLiteral(" 文件");
    }
};

// The size and date columns in the Chinese form; the model's columns are name, size, type and
// date.
class TChineseColumns final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role == Qt::DisplayRole && files != nullptr && index.isValid()) {
            const QModelIndex source = mapToSource(index);
            // Folders keep the model's own size text; only files get a size formatted in the
            // Chinese locale.
            if (index.column() == 1 && !files->isDir(source)) {
                return Chinese().formattedDataSize(files->size(source));
            }
            if (index.column() == 3) {
                return Chinese().toString(files->lastModified(source), QLocale::ShortFormat);
            }
        }
        return QIdentityProxyModel::data(index, role);
    }
};

} // namespace

TFileDialog::TFileDialog(QWidget* parent, const QString& caption, const QString& filter)
    : QFileDialog(parent, caption, QString(), filter)
    , m_icons(std::make_unique<TChineseIcons>()) {
    // The icon provider and proxy model work only with Qt's own dialog, so the native dialog is
    // turned off before they are set.
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    // The provider is owned through m_icons and lives as long as the dialog; the proxy is parented
    // to the dialog.
    setIconProvider(m_icons.get());
    setProxyModel(new TChineseColumns(this));
}

TFileDialog::~TFileDialog() = default;

QString TFileDialog::GetOpenFileName(QWidget* parent, const QString& caption,
                                     const QString& filter) {
    TFileDialog dialog(parent, caption, filter);
    // A cancelled dialog, or one with nothing chosen, gives an empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().front();
}
