#pragma once

#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TIniFile;

// What the room window's own small controls decide, without widgets: the signal picture, the
// dice, a manager's volume step, the user search, the fold of the control panel, the resize
// edges and the desktop's volume control.

// Where the cover over the signal bars goes (pixels from the bars' left) for a keep-alive round
// trip; none at 1000 ms or more (the picture stays as it is).
[[nodiscard]] std::optional<int> SignalCoverOffset(uint32_t roundTripMs);

// The dice may be thrown: the first throw, or more than 4999 ms after the last (wrap-safe).
constexpr uint32_t kDiceIntervalMs = 5000;
[[nodiscard]] bool DiceAllowed(uint32_t now, uint32_t lastThrow, bool firstThrow);
// The public pane's line of a throw: the thrower's link and the two points as text.
[[nodiscard]] std::string DiceLineHtml(const std::string& throwerLink, uint32_t first,
                                       uint32_t second);

// The microphone slider moved by a manager's step, kept within the slider's range.
[[nodiscard]] int SteppedVolume(int value, int32_t step, int minimum, int maximum);

// One row of the user list as the search sees it.
struct TUserSearchRow {
    uint32_t userId = 0;
    std::string nick;
};
// cbFindUser's item: 0 by number, 1 by nick.
enum class TUserSearchKey : uint8_t { Number = 0, Nick = 1 };
// What a search finds.
struct TUserSearchResult {
    bool searched = false;  // false: nothing to do (no rows, an empty or non-numeric text)
    std::optional<int> row; // the first matching row
};
// The first row whose id equals the text read as a number, or whose nick equals the text; the
// text is trimmed of blanks first.
[[nodiscard]] TUserSearchResult FindUserRow(const std::vector<TUserSearchRow>& rows,
                                            TUserSearchKey key, const QString& text);

// The control panel's height lost when it is folded.
constexpr int kControlFoldPx = 46;

// The window has no frame of its own: a press this close to an edge resizes it by that edge
// (a corner takes both), elsewhere nothing (`pos` inside a window of `size`).
constexpr int kResizeZonePx = 5;
[[nodiscard]] Qt::Edges ResizeEdgesAt(const QPoint& pos, const QSize& size);

// [Room] VolumeControl (default "pavucontrol"), VolumeOutArgs (default "--tab=3") and
// VolumeInArgs (default "--tab=4"): the desktop's volume control the two volume entries start,
// and its arguments for the playback and the recording side.
struct TVolumeControlProgram {
    QString program;
    QStringList arguments;
};
[[nodiscard]] TVolumeControlProgram ReadVolumeControl(const TIniFile& clientSetting,
                                                      bool recording);
