#pragma once

#include <QFileDialog>
#include <QString>

#include <memory>

class QAbstractFileIconProvider;
class QWidget;

// The messenger's file dialog: Qt's own dialog in Chinese throughout, as the rest of the client.
// The desktop's dialog would speak the desktop's language, and Qt's catalogue leaves the kinds
// of files ("Folder") and the sizes in English and dates in the system's form ("13 Dec"): the
// dialog names kinds and sizes itself and writes dates in the Chinese form. User-interface
// thread.
class TFileDialog : public QFileDialog {
    Q_OBJECT

public:
    TFileDialog(QWidget* parent, const QString& caption, const QString& filter = {});
    ~TFileDialog() override;

    // The file chosen to open, empty when the dialog was cancelled.
    static QString GetOpenFileName(QWidget* parent, const QString& caption,
                                   const QString& filter = {});

private:
    std::unique_ptr<QAbstractFileIconProvider> m_icons;
};
