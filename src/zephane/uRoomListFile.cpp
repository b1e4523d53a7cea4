/*
 * Reads and rewrites the room list files line by line. Each change reads every line, edits the
 * vector and writes all of it back. ParseRoomListLine alone decides which line belongs to which
 * room, for Load, Add and Delete alike. Lines it rejects pass through unchanged.
 */
#include "zephane/uRoomListFile.h"

#include "common/uSettingFiles.h"

#include <charconv>

namespace {

// Only CR and LF become blanks; an "=" in the label stays, since parsing splits at the first "=".
// For example, 42 with "a\nb" gives "42=a b".
std::string LineOf(uint32_t roomId, std::string_view label) {
    std::string clean(label);
    for (char& c : clean) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return std::to_string(roomId) + "=" + clean;
}

} // namespace

bool ParseRoomListLine(std::string_view line, TRoomListEntry& out) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        return false;
    }
    std::string_view number = line.substr(0, eq);
    while (!number.empty() && (number.front() == ' ' || number.front() == '\t')) {
        number.remove_prefix(1);
    }
    while (!number.empty() && (number.back() == ' ' || number.back() == '\t')) {
        number.remove_suffix(1);
    }
    // Older files wrote the id as a signed number: ids above 2^31 - 1 came out negative.
    int64_t value = 0;
    const char* end = number.data() + number.size();
    const auto [ptr, ec] = std::from_chars(number.data(), end, value);
    if (number.empty() || ec != std::errc() || ptr != end || value < INT32_MIN ||
        value > UINT32_MAX) {
        return false;
    }
    out.roomId = static_cast<uint32_t>(value);
    out.label = std::string(line.substr(eq + 1));
    return true;
}

TRoomListFile::TRoomListFile(std::filesystem::path file)
    : m_file(std::move(file)) {
}

std::vector<TRoomListEntry> TRoomListFile::Load() const {
    std::vector<TRoomListEntry> rooms;
    for (const std::string& line : ReadTextLines(m_file)) {
        TRoomListEntry e;
        if (ParseRoomListLine(line, e)) {
            rooms.push_back(std::move(e));
        }
    }
    return rooms;
}

// Only the first line with this id gets the new label, and it keeps its position, so a known
// history room is not moved to the front.
bool TRoomListFile::Add(uint32_t roomId, std::string_view label, bool first) {
    std::vector<std::string> lines = ReadTextLines(m_file);
    bool found = false;
    for (std::string& line : lines) {
        TRoomListEntry e;
        if (ParseRoomListLine(line, e) && e.roomId == roomId) {
            line = LineOf(roomId, label);
            found = true;
            break;
        }
    }
    if (!found) {
        lines.insert(first ? lines.begin() : lines.end(), LineOf(roomId, label));
    }
    // Trimming applies only to history and drops from the end. With 5 lines, a new room is
    // inserted first, making 6, and the oldest line goes.
    if (first) {
        while (lines.size() > kHistoryMaxLines) {
            lines.pop_back();
        }
    }
    return WriteTextLines(m_file, lines);
}

bool TRoomListFile::AddCollection(uint32_t roomId, std::string_view label) {
    return Add(roomId, label, false);
}

bool TRoomListFile::AddHistory(uint32_t roomId, std::string_view label) {
    return Add(roomId, label, true);
}

// Every line with this id is removed, duplicates included. When nothing matches, the file is not
// rewritten and the result is true.
bool TRoomListFile::Delete(uint32_t roomId) {
    std::vector<std::string> lines = ReadTextLines(m_file);
    const auto before = lines.size();
    std::erase_if(lines, [roomId](const std::string& line) {
        TRoomListEntry e;
        return ParseRoomListLine(line, e) && e.roomId == roomId;
    });
    if (lines.size() == before) {
        return true;
    }
    return WriteTextLines(m_file, lines);
}
