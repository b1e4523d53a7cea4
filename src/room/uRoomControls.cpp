#include "room/uRoomControls.h"

#include "common/uIniFile.h"

#include <algorithm>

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
    return firstThrow ||
           static_cast<int32_t>(now - lastThrow) >= static_cast<int32_t>(kDiceIntervalMs);
}

std::string DiceLineHtml(const std::string& throwerLink, uint32_t first, uint32_t second) {
    return "<font size =2 color = red>" + throwerLink + "掷出骰子：</font><b>" +
           std::to_string(first) + "</b> 点 <b>" + std::to_string(second) + "</b> 点<br>";
}

int SteppedVolume(int value, int32_t step, int minimum, int maximum) {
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
    result.searched = true;
    const std::string nick = wanted.toStdString();
    const auto it = std::find_if(rows.begin(), rows.end(),
                                 [&nick](const TUserSearchRow& r) { return r.nick == nick; });
    if (it != rows.end()) {
        result.row = static_cast<int>(it - rows.begin());
    }
    return result;
}

TVolumeControlProgram ReadVolumeControl(const TIniFile& clientSetting, bool recording) {
    TVolumeControlProgram p;
    p.program =
        QString::fromStdString(clientSetting.ReadString("Room", "VolumeControl", "pavucontrol"));
    const std::string args = recording
                                 ? clientSetting.ReadString("Room", "VolumeInArgs", "--tab=4")
                                 : clientSetting.ReadString("Room", "VolumeOutArgs", "--tab=3");
    p.arguments = QString::fromStdString(args).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return p;
}
