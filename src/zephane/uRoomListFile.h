#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// One room of the favourite or recent rooms.
struct TRoomListEntry {
    uint32_t roomId = 0;
    std::string label; // UTF-8
};

inline constexpr std::string_view kCollectionFile = "Setting\\Collection.oskel";
inline constexpr std::string_view kHistoryFile = "Setting\\History.oskel";
constexpr size_t kHistoryMaxLines = 5;

// The files of the favourite rooms ("Setting\Collection.oskel", in the order added) and the
// recent rooms ("Setting\History.oskel", newest first, at most 5 lines): GBK text, one line
// per room, the room id in decimal, "=", the label. A line break in a label becomes a blank, so
// one room stays one line. Lines whose part before "=" is not a room id are kept in the file but
// are no rooms. User-interface thread.
class TRoomListFile {
public:
    explicit TRoomListFile(std::filesystem::path file);

    // The rooms in file order.
    [[nodiscard]] std::vector<TRoomListEntry> Load() const;
    // The room's line gets the new label in place, else a line is appended.
    bool AddCollection(uint32_t roomId, std::string_view label);
    // The room's line gets the new label in place, else a line is inserted first; then the
    // last line goes while there are more than 5.
    bool AddHistory(uint32_t roomId, std::string_view label);
    // Removes the room's line.
    bool Delete(uint32_t roomId);

private:
    bool Add(uint32_t roomId, std::string_view label, bool first);

    std::filesystem::path m_file;
};

// The room id of a line ("12345=label"), or false when its part before "=" is not one.
[[nodiscard]] bool ParseRoomListLine(std::string_view line, TRoomListEntry& out);
