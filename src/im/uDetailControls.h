#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>
#include <vector>

class QObject;
class QWidget;
class TUserDetail;

// The controls of the user windows are named after the keys of the detail text, so that a line
// Name=Value goes into the control called Name. User-interface thread.

// The lines of a detail text that have a name, in order.
struct TDetailLine {
    QString name;
    std::string value;
};
std::vector<TDetailLine> DetailLines(const TUserDetail& detail);

// The keys shown in edits, memos and combo boxes, in the order a change text lists them.
const QStringList& DetailTextKeys();

// Whether the object is an edit, a memo or a combo box.
bool IsDetailTextControl(const QObject* object);
// The first edit, memo or combo box called `name` below `root` gets the value; false when there
// is none.
bool SetDetailControlText(QWidget& root, const QString& name, const QString& value);
// The text of such a control; line breaks become blanks (a detail value is one line).
QString DetailControlText(const QObject* control);

// The picture file of a face: "face\<index + 1>.gif" above 71, else ".bmp", in the program
// folder.
std::filesystem::path FaceFile(int index);
