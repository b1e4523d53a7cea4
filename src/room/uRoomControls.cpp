/*
 * Widget-free decisions behind the room window's small controls: each function maps plain inputs
 * (a round trip, times, a slider value, list rows, a cursor position, settings) to a result the
 * window applies, with no state kept between calls.
 */
#include "room/uRoomControls.h"

#include "common/uIniFile.h"

#include <algorithm>

// Each bound is exclusive: 250 ms falls under 300 and gives 24, exactly 300 gives 18.
std::optional<int> SignalCoverOffset(uint32_t roundTripMs) {
    if (roundTripMs < 100) {
        return 31;
    }
    if (roundTripMs < 300) {
        return 24;
    }
    if (roundTripMs < 600) {
        return 18;
    }
    if (roundTripMs < 1000) {
        return 12;
    }
    return std::nullopt;
}

bool DiceAllowed(uint32_t now, uint32_t lastThrow, bool firstThrow) {
    // The signed difference survives the counter's wrap: now 3 and lastThrow 0xFFFFFFF0 give 19,
    // which is refused; a gap of exactly 5000 is allowed.
    return firstThrow ||
           static_cast<int32_t>(now - lastThrow) >= static_cast<int32_t>(kDiceIntervalMs);
}

std::string DiceLineHtml(const std::string& throwerLink, uint32_t first, uint32_t second) {
    return "<font size =2 color = red>" + throwerLink + "掷出骰子：</font><b>" +
           std::to_string(first) + "</b> 点 <b>" + std::to_string(second) + "</b> 点<br>";
}

int SteppedVolume(int value, int32_t step, int minimum, int maximum) {
    // Summed in 64 bits so a value near INT_MAX plus a step cannot overflow before the clamp;
    // std::clamp needs minimum not above maximum.
    const int64_t moved = int64_t{value} + step;
    return static_cast<int>(std::clamp<int64_t>(moved, minimum, maximum));
}

TUserSearchResult FindUserRow(const std::vector<TUserSearchRow>& rows, TUserSearchKey key,
                              const QString& text) {
    const QString wanted = text.trimmed();
    TUserSearchResult result;
    if (rows.empty()) {
        return result;
    }
    // By number, a text that is empty or not an unsigned decimal leaves searched false; "0" is a
    // valid id.
    if (key == TUserSearchKey::Number) {
        bool isNumber = false;
        const uint32_t id = wanted.toUInt(&isNumber);
        if (wanted.isEmpty() || !isNumber) {
            return result;
        }
        result.searched = true;
        const auto it = std::find_if(rows.begin(), rows.end(),
                                     [id](const TUserSearchRow& r) { return r.userId == id; });
        if (it != rows.end()) {
            result.row = static_cast<int>(it - rows.begin());
        }
        return result;
    }
    // By nick the comparison is exact and case-sensitive, and an empty text still counts as a
    // search.
    result.searched = true;
    const std::string nick = wanted.toStdString();
    const auto it = std::find_if(rows.begin(), rows.end(),
                                 [&nick](const TUserSearchRow& r) { return r.nick == nick; });
    if (it != rows.end()) {
        result.row = static_cast<int>(it - rows.begin());
    }
    return result;
}

Qt::Edges ResizeEdgesAt(const QPoint& pos, const QSize& size) {
    const int w = size.width();
    const int h = size.height();
    constexpr int z = kResizeZonePx;
    // Each range takes its lower end and not its upper one; where zones overlap the later one
    // holds, so the corners win over the sides.
    const auto in = [](int v, int from, int to) { return v >= from && v < to; };
    const auto zone = [&](int x0, int x1, int y0, int y1) {
        return in(pos.x(), x0, x1) && in(pos.y(), y0, y1);
    };
    const struct {
        bool hit;
        Qt::Edges edges;
    } zones[] = {
        {zone(w - z, w + z, z, h - z), Qt::RightEdge},
        {zone(-z, z, z, h - z), Qt::LeftEdge},
        {zone(z, w - z, -z, z), Qt::TopEdge},
        {zone(z, w - z, h - z, h + z), Qt::BottomEdge},
        {zone(-z, z, -z, z), Qt::TopEdge | Qt::LeftEdge},
        {zone(w - z, w + z, h - z, h + z), Qt::BottomEdge | Qt::RightEdge},
        {zone(-z, z, h - z, h + z), Qt::BottomEdge | Qt::LeftEdge},
        {zone(w - z, w + z, -z, z), Qt::TopEdge | Qt::RightEdge},
    };
    Qt::Edges edges;
    // In a 100×80 window: (2,40) hits only the left zone; (2,2) misses the sides, whose ranges
    // start at 5, and hits the top-left corner; (50,40) hits none and gives no edges.
    for (const auto& candidate : zones) {
        if (candidate.hit) {
            edges = candidate.edges;
        }
    }
    return edges;
}

TVolumeControlProgram ReadVolumeControl(const TIniFile& clientSetting, bool recording) {
    TVolumeControlProgram p;
    p.program =
        QString::fromStdString(clientSetting.ReadString("Room", "VolumeControl", "pavucontrol"));
    const std::string args = recording
                                 ? clientSetting.ReadString("Room", "VolumeInArgs", "--tab=4")
                                 : clientSetting.ReadString("Room", "VolumeOutArgs", "--tab=3");
    // Split on single spaces with empty parts dropped, so no argument can itself hold a space.
    p.arguments = QString::fromStdString(args).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return p;
}
