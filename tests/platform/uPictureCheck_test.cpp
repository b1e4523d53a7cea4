/*
 * Tests how missing pictures are found and reported. PictureExists reports "missing <path>" to the
 * hook set with SetPictureHook, at most once per path while that hook lives. ResolveSheetUrls
 * checks the local pictures a style sheet names. InstallPictureLogFromEnvironment sends reports to
 * a log file named by an environment variable. TReports installs a collecting hook for its own
 * lifetime and removes it when destroyed, so no test leaves a hook behind.
 */
#include "platform/uPictureCheck.h"
#include "platform/uSkin.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Collects the reports while it lives.
class TReports {
public:
    TReports() {
        // The hook captures this object, so the destructor must clear it before the list is gone.
        SetPictureHook([this](const QString& line) { lines << line; });
    }
    ~TReports() { SetPictureHook({}); }
    QStringList lines;
};

} // namespace

TEST(PictureCheck, AMissingPictureIsReportedOnceAndAPresentOneNever) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString present = dir.filePath("here.bmp");
    // Saves a real 4 x 4 picture, so there is a file that is present.
    QImage(4, 4, QImage::Format_RGB32).save(present);
    const QString missing = dir.filePath("Login/login_on_use.bmp");
    TReports reports;
    EXPECT_TRUE(PictureExists(present));
    EXPECT_FALSE(PictureExists(missing));
    // The filesystem-path overload checks the same missing file again; the expected list below
    // holds it only once, so a repeat stays silent across both overloads.
    EXPECT_FALSE(PictureExists(std::filesystem::path(missing.toStdString())));
    // A folder counts as missing and is reported under its own path.
    EXPECT_FALSE(PictureExists(dir.path())); // a folder is no picture
    EXPECT_EQ(reports.lines, (QStringList{"missing " + missing, "missing " + dir.path()}));
}

TEST(PictureCheck, WithoutAHookNothingIsReported) {
    QTemporaryDir dir;
    // With no hook, the check still answers but reports nowhere.
    SetPictureHook({});
    EXPECT_FALSE(PictureHookSet());
    EXPECT_FALSE(PictureExists(dir.filePath("none.bmp")));
    TReports reports; // a new hook starts afresh
    // The same path the hookless call checked is reported again, so the once-only memory does not
    // carry over into a new hook.
    EXPECT_FALSE(PictureExists(dir.filePath("none.bmp")));
    EXPECT_EQ(reports.lines.size(), 1);
}

TEST(PictureCheck, TheSkinsPicturesAreChecked) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage(4, 4, QImage::Format_RGB32).save(dir.filePath("bar.bmp"));
    TReports reports;
    (void)ResolveSheetUrls(
        "QFrame { border-image: url(bar.bmp); } QLabel { background: url('gone.jpg'); }"
        " QPushButton { image: url(:/qt-project.org/x.png); }",
        dir.path());
    // Only gone.jpg is reported, resolved against the sheet's folder: bar.bmp exists, and the ":/"
    // resource address is not looked for on disk.
    EXPECT_EQ(reports.lines, QStringList{"missing " + QDir(dir.path()).filePath("gone.jpg")});
}

TEST(PictureCheck, TheLogOfTheEnvironmentGetsOneLinePerReport) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath("pictures.log");
    qputenv("ZEPHANE_PICTURE_LOG", log.toUtf8());
    InstallPictureLogFromEnvironment();
    // Unsetting the variable right after installing shows that the log file is taken once, at
    // install time.
    qunsetenv("ZEPHANE_PICTURE_LOG");
    ReportMissingPicture("/p/a.bmp");
    ReportBrokenPicture("file:///p/b.gif", "FormBigRoom/wbPublic");
    // This repeat adds no line, so the log holds one line per distinct report.
    ReportMissingPicture("/p/a.bmp");
    // Removing the hook ends logging before the file is read back.
    SetPictureHook({});
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              "missing /p/a.bmp\nbroken file:///p/b.gif in FormBigRoom/wbPublic\n");
}
