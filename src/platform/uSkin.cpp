/*
 * Keeps one style sheet, read from a skin file, on the whole application while the skin is active,
 * and an empty sheet while it is not. Reading the file rewrites every url(...) through
 * ResolveSheetUrls and asks after each picture file the sheet names.
 */
#include "platform/uSkin.h"

#include "platform/uPictureCheck.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

TSkinData::~TSkinData() {
    if (m_active) {
        SetActive(false);
    }
}

void TSkinData::SetActive(bool on) {
    m_active = on;
    Apply();
}

void TSkinData::SetSkinFile(const QString& file) {
    m_file = file;
    m_sheet.clear();
    QFile f(file);
    if (f.open(QIODevice::ReadOnly)) {
        m_sheet = ResolveSheetUrls(QString::fromUtf8(f.readAll()), QFileInfo(file).absolutePath());
    }
    if (m_active) {
        Apply();
    }
}

void TSkinData::Apply() const {
    // Null when the instance is only a QCoreApplication or none exists; nothing is set then.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr) {
        return;
    }
    app->setStyleSheet(m_active ? m_sheet : QString());
}

QString ResolveSheetUrls(const QString& sheet, const QString& folder) {
    // Group 1 is an optional quote that the backreference must match again, and group 2 is the
    // path: url('a.png') and url(a.png) both give a.png.
    static const QRegularExpression kUrl(QStringLiteral(R"(url\(\s*(["']?)([^"')]*)\1\s*\))"));
    QString out;
    qsizetype last = 0;
    auto it = kUrl.globalMatch(sheet);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QString path = m.captured(2);
        // Absolute paths and Qt resources stay as they are.
        if (!path.isEmpty() && !QDir::isAbsolutePath(path) && !path.startsWith(u':')) {
            path = QDir(folder).filePath(path);
        }
        if (!path.isEmpty() && !path.startsWith(u':')) {
            (void)PictureExists(path); // a picture the skin names
        }
        out += QStringView(sheet).mid(last, m.capturedStart() - last);
        // Every match is rewritten double-quoted: with folder /skins, url(img/x.png) becomes
        // url("/skins/img/x.png").
        out += QStringLiteral("url(\"") + path + QStringLiteral("\")");
        last = m.capturedEnd();
    }
    out += QStringView(sheet).mid(last);
    return out;
}
