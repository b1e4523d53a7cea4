/*
 * Moves detail text between a user's information and the window controls named after its keys.
 * DetailLines splits each Name=Value line, and SetDetailControlText finds a control by that name
 * and fills it. DetailControlText reads a control back as a single line. FaceFile maps a face
 * index to its picture file.
 */
#include "im/uDetailControls.h"

#include "common/uProgramFolder.h"
#include "im/uUserDetail.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include <string>

std::vector<TDetailLine> DetailLines(const TUserDetail& detail) {
    std::vector<TDetailLine> out;
    for (const std::string& line : detail.Lines().Lines()) {
        const size_t eq = line.find('=');
        // Lines without '=' or starting with it are skipped; the value keeps everything after the
        // first '=', so Intro=a=b gives a=b.
        if (eq != std::string::npos && eq != 0) {
            out.push_back({QString::fromStdString(line.substr(0, eq)), line.substr(eq + 1)});
        }
    }
    return out;
}

const QStringList& DetailTextKeys() {
    static const QStringList keys = {
        QStringLiteral("NickName"),   QStringLiteral("Idiograph"),
        QStringLiteral("Sex"),        QStringLiteral("RealName"),
        QStringLiteral("Age"),        QStringLiteral("Academy"),
        QStringLiteral("HomePage"),   QStringLiteral("Email"),
        QStringLiteral("Address"),    QStringLiteral("MobileCode"),
        QStringLiteral("PhoneCode"),  QStringLiteral("Postalcode"),
        QStringLiteral("Intro"),      QStringLiteral("BirthAnimal"),
        QStringLiteral("Profession"), QStringLiteral("Constellation"),
        QStringLiteral("BloodType"),  QStringLiteral("Country"),
        QStringLiteral("Province"),   QStringLiteral("City"),
    };
    return keys;
}

bool IsDetailTextControl(const QObject* object) {
    return qobject_cast<const QLineEdit*>(object) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(object) != nullptr ||
           qobject_cast<const QComboBox*>(object) != nullptr;
}

bool SetDetailControlText(QWidget& root, const QString& name, const QString& value) {
    // findChildren searches all descendants; objects of other types with that name are passed
    // over.
    for (QObject* object : root.findChildren<QObject*>(name)) {
        if (auto* edit = qobject_cast<QLineEdit*>(object)) {
            edit->setText(value);
            return true;
        }
        if (auto* memo = qobject_cast<QPlainTextEdit*>(object)) {
            memo->setPlainText(value);
            return true;
        }
        if (auto* combo = qobject_cast<QComboBox*>(object)) {
            combo->setCurrentText(value);
            return true;
        }
    }
    return false;
}

QString DetailControlText(const QObject* control) {
    QString text;
    if (const auto* edit = qobject_cast<const QLineEdit*>(control)) {
        text = edit->text();
    } else if (const auto* memo = qobject_cast<const QPlainTextEdit*>(control)) {
        text = memo->toPlainText();
    } else if (const auto* combo = qobject_cast<const QComboBox*>(control)) {
        text = combo->currentText();
    }
    // \r\n is replaced first so a Windows line break becomes one blank, not two. A control of no
    // known type gives empty text.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

std::filesystem::path FaceFile(int index) {
    // Index 0 gives face\1.bmp and index 72 gives face\73.gif.
    return ProgramPath("face\\" + std::to_string(index + 1) + (index > 71 ? ".gif" : ".bmp"));
}
