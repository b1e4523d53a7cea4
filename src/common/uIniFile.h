#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// An ini file held in memory with the Windows rules the settings files rely on: section and key
// names compare case-insensitively (ASCII), the first match wins, lines end in CR LF when
// written, missing values give the caller's default. The file is GBK on disk; every text in and
// out of this class is UTF-8.
// As on the platform: names and values are trimmed of blanks and tabs, a value read loses one
// pair of matching quotes around it, lines before the first section and lines without '=' are
// kept but are no keys. A line break in a written name or value ends it there (the rest would
// otherwise become lines of their own). A new key goes after the last key of its section, a new
// section at the end of the file. Not thread-safe; one owner at a time.
class TIniFile {
public:
    TIniFile() = default;
    // Reads the file when it exists; a missing file is an empty ini. Remembers the path for Save.
    explicit TIniFile(std::filesystem::path path);

    static TIniFile FromGbk(std::string_view gbkText);
    std::string ToGbk() const;

    // Writes to the remembered path (creating the folder); false on failure.
    [[nodiscard]] bool Save() const;
    [[nodiscard]] bool SaveAs(const std::filesystem::path& path) const;
    const std::filesystem::path& Path() const { return m_path; }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def = {}) const;
    // Decimal or $/0x hexadecimal like the platform's integer reading; def when not a number.
    int ReadInteger(std::string_view section, std::string_view key, int def = 0) const;
    bool ReadBool(std::string_view section, std::string_view key, bool def = false) const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    // Key names of a section in file order; section names in file order.
    std::vector<std::string> ReadSection(std::string_view section) const;
    std::vector<std::string> ReadSections() const;
    // The raw "key=value" lines of a section in file order.
    std::vector<std::string> ReadSectionValues(std::string_view section) const;
    void EraseSection(std::string_view section);
    void DeleteKey(std::string_view section, std::string_view key);

private:
    // One line of a section. Lines that are not "key=value" (comments, blank lines, text
    // without '=') are kept verbatim in `key` with isKey false, so a save changes only what
    // was written.
    struct TEntry {
        std::string key;
        std::string value;
        bool isKey = true;
    };
    struct TSection {
        std::string name;
        std::vector<TEntry> entries;
        // False only for the lines before the first section header.
        bool hasHeader = true;
    };

    const TSection* FindSection(std::string_view name) const;
    TSection* FindSection(std::string_view name);
    const TEntry* FindEntry(std::string_view section, std::string_view key) const;

    std::filesystem::path m_path;
    std::vector<TSection> m_sections;
};
