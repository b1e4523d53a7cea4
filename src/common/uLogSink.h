#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

// Lines from the Qt-free code (dropped packets, refused input) go to one sink that the program
// sets at start-up (the debug log window). Thread-safe; without a sink lines are dropped.
void ZLog(std::string_view line);
void SetLogSink(std::function<void(std::string_view)> sink);

// Drops of outside input, counted by the name of what was dropped. The 1st, 2nd, 4th, 8th ...
// drop of each name gets a line, so a flood cannot fill the log. Used by one thread at a time.
class TDropLog {
public:
    // `owner` starts every line ("Hall", "TVChatClient").
    explicit TDropLog(std::string_view owner)
        : m_owner(owner) {}

    // Logs "<owner>: <name> dropped (<why>, <length> bytes, <count> so far)" when due.
    void Drop(std::string_view name, std::string_view why, size_t length);

private:
    std::string m_owner;
    std::map<std::string, uint32_t, std::less<>> m_counts;
};
