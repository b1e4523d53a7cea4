#pragma once

#include <QString>

#include <filesystem>
#include <functional>

class QWidget;

// The check that every picture a window or a page names is there. Windows report a picture file
// they need and do not find; the HTML panes report the pictures they show broken. Nothing changes
// for the user: a missing picture is still left out. While no hook is set the reports go nowhere.
// User-interface thread.

// Gets one line per report: "missing <file>" or "broken <address> in <pane>".
using TPictureHook = std::function<void(const QString& line)>;
void SetPictureHook(TPictureHook hook);
[[nodiscard]] bool PictureHookSet();

// A picture file a window needs is missing (or unreadable).
void ReportMissingPicture(const QString& file);
// A picture a pane shows as broken.
void ReportBrokenPicture(const QString& address, const QString& pane);

// True when the file exists; a missing one is reported. For the picture a window uses, not for a
// probe along a list of optional files.
[[nodiscard]] bool PictureExists(const std::filesystem::path& file);
[[nodiscard]] bool PictureExists(const QString& file);

// With ZEPHANE_PICTURE_LOG=<file> in the environment, every report is appended to that file as a
// line of its own (tests read it); without it, nothing.
void InstallPictureLogFromEnvironment();

// While a hook is set, runs `check` on the pane every half second (pictures load late); the
// pane's name for the reports is its own and its ancestors' object names.
void WatchPictures(QWidget& pane, std::function<void()> check);
[[nodiscard]] QString PaneName(const QWidget& pane);

// The script a pane runs to list its broken pictures: the addresses of the pictures that ended
// loading without a picture, as an array of strings.
[[nodiscard]] QString BrokenPicturesScript();
