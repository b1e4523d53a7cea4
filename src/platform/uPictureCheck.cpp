/*
 * Collects reports of picture files that are absent and of pictures a pane shows broken, turning
 * each into one text line handed to a single process-wide hook. Report passes each distinct line
 * on only once, and SetPictureHook empties that record so a newly set hook sees every line again.
 * Panes poll their pictures through WatchPictures, which does nothing while no hook is set, so the
 * hook has to be installed before panes start watching.
 */
#include "platform/uPictureCheck.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimer>
#include <QWidget>

namespace {

TPictureHook g_hook;

// Each line once: a window loads its pictures at every show.
QSet<QString>& Reported() {
    // Grows by one entry per distinct line; only SetPictureHook empties it.
    static QSet<QString> reported;
    return reported;
}

void Report(const QString& line) {
    // With no hook set the line is not recorded either, so it is still reported once a hook
    // arrives.
    if (!g_hook || Reported().contains(line)) {
        return;
    }
    Reported().insert(line);
    g_hook(line);
}

} // namespace

void SetPictureHook(TPictureHook hook) {
    g_hook = std::move(hook);
    Reported().clear();
}

bool PictureHookSet() {
    return static_cast<bool>(g_hook);
}

void ReportMissingPicture(const QString& file) {
    Report(QStringLiteral("missing ") + file);
}

void ReportBrokenPicture(const QString& address, const QString& pane) {
    Report(QStringLiteral("broken ") + address + QStringLiteral(" in ") + pane);
}

bool PictureExists(const QString& file) {
    // isFile is false for a directory as well as for an absent path, so both are reported as
    // missing.
    if (QFileInfo(file).isFile()) {
        return true;
    }
    ReportMissingPicture(file);
    return false;
}

bool PictureExists(const std::filesystem::path& file) {
    return PictureExists(QString::fromStdString(file.string()));
}

void InstallPictureLogFromEnvironment() {
    const QString log = qEnvironmentVariable("ZEPHANE_PICTURE_LOG");
    if (log.isEmpty()) {
        return;
    }
    SetPictureHook([log](const QString& line) {
        // The file is opened and closed for each line; a file that cannot be opened loses that
        // line without notice.
        QFile file(log);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            file.write((line + QLatin1Char('\n')).toUtf8());
        }
    });
}

void WatchPictures(QWidget& pane, std::function<void()> check) {
    if (!PictureHookSet()) {
        return;
    }
    // The timer is a child of the pane, so polling ends when the pane is destroyed.
    auto* timer = new QTimer(&pane);
    QObject::connect(timer, &QTimer::timeout, &pane, std::move(check));
    timer->start(500);
}

QString PaneName(const QWidget& pane) {
    QStringList names;
    // Walks from the pane up to its top window, prepending so the outermost name comes first: a
    // pane "chat" inside a window "main" gives "main/chat". Empty names and Qt's internal "qt_"
    // names are skipped.
    for (const QWidget* w = &pane; w != nullptr; w = w->parentWidget()) {
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"))) {
            names.prepend(w->objectName());
        }
    }
    return names.isEmpty() ? QStringLiteral("a pane") : names.join(QLatin1Char('/'));
}

QString BrokenPicturesScript() {
    // A picture that has finished without any pixels is broken; one still on its way is not
    // judged yet. Pictures without an address are placeholders of the page.
    return QStringLiteral("Array.from(document.images).filter(function (i) {"
                          "  return i.getAttribute('src') && i.complete && i.naturalWidth === 0; })"
                          ".map(function (i) { return i.currentSrc || i.src; })");
}
