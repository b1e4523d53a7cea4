/*
 * Holds an ini file in memory as sections of lines. It parses them from GBK bytes and writes them
 * back as GBK with CR LF endings, so a save keeps comments, blank lines and order. FromGbk splits
 * the lines and converts each one to UTF-8. Reads and writes go through FindSection and FindEntry,
 * which return the first case-insensitive match. Writes change m_sections only; nothing reaches
 * disk until Save or SaveAs hands the whole text to WriteFileBytes.
 */
#include "common/uIniFile.h"

#include "common/uFileOpt.h"
#include "common/uGbk.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace fs = std::filesystem;

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Only spaces and tabs are removed; a CR inside the text stays.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds only ASCII letters, so the bytes of multi-byte UTF-8 characters must match exactly.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

// A line break inside a written name or value would split the line and plant other keys in the
// file; the platform's reader would see only the text before it, so that is what is kept.
std::string_view OneLine(std::string_view s) {
    const size_t cut = s.find_first_of("\r\n");
    return cut == std::string_view::npos ? s : s.substr(0, cut);
}

std::string WriteName(std::string_view s) {
    // The name is cut before it is trimmed, so " a\nb" gives "a".
    return std::string(Trim(OneLine(s)));
}

// Val-style integer: optional sign, then decimal digits, or hexadecimal after "$", "x" or "0x".
// Hexadecimal may fill all 32 bits (so $FFFFFFFF is -1); decimal must fit the int range.
bool ParseInteger(std::string_view s, int& out) {
    s = Trim(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    bool hex = false;
    // A bare 'x' also selects hexadecimal, so "x1F" reads as 31.
    if (!s.empty() && (s.front() == '$' || s.front() == 'x' || s.front() == 'X')) {
        hex = true;
        s.remove_prefix(1);
    } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        hex = true;
        s.remove_prefix(2);
    }
    // An empty text, or a sign or prefix with no digits after it, is no number.
    if (s.empty()) {
        return false;
    }
    uint64_t v = 0;
    for (char c : s) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        v = v * (hex ? 16 : 10) + digit;
        // Checking after every digit keeps v far below uint64 overflow and refuses more than 32
        // bits in both bases.
        if (v > 0xFFFFFFFFull) {
            return false;
        }
    }
    if (hex) {
        const auto bits = static_cast<uint32_t>(v);
        // A negative hexadecimal value wraps within 32 bits, so "-$1" gives -1.
        out = static_cast<int>(negative ? 0u - bits : bits);
        return true;
    }
    // The negative limit is one larger, so "-2147483648" is accepted and "2147483648" refused.
    if (v > (negative ? 2147483648ull : 2147483647ull)) {
        return false;
    }
    // Negating in 64 bits avoids overflow for -2147483648.
    out = negative ? static_cast<int>(-static_cast<int64_t>(v)) : static_cast<int>(v);
    return true;
}

} // namespace

TIniFile::TIniFile(fs::path path)
    : m_path(std::move(path)) {
    const std::optional<std::string> bytes = ReadFileBytes(m_path);
    // An unreadable file leaves no sections but keeps the path, so a later Save creates the file.
    if (!bytes) {
        return;
    }
    TIniFile parsed = FromGbk(*bytes);
    m_sections = std::move(parsed.m_sections);
}

TIniFile TIniFile::FromGbk(std::string_view gbkText) {
    TIniFile ini;
    // Lines are split on the GBK bytes (a line feed is never part of a double-byte character)
    // and parsed as UTF-8, where '[', ']' and '=' can no longer be the tail of a character.
    size_t start = 0;
    while (start < gbkText.size()) {
        size_t end = gbkText.find('\n', start);
        if (end == std::string_view::npos) {
            end = gbkText.size();
        }
        std::string_view raw = gbkText.substr(start, end - start);
        // The final line needs no line feed, and a trailing line feed adds no empty line, because
        // the loop ends when start reaches the size.
        start = end + 1;
        // Dropping the CR makes CR LF and LF files parse the same.
        if (!raw.empty() && raw.back() == '\r') {
            raw.remove_suffix(1);
        }
        const std::string line = GbkToUtf8(raw);
        const std::string_view t = Trim(line);

        if (!t.empty() && t.front() == '[') {
            std::string_view name = t.substr(1);
            // Text after the last ']' is dropped, and a header without ']' takes the rest of the
            // line; "[ a ] x" gives the name "a".
            if (const size_t close = name.rfind(']'); close != std::string_view::npos) {
                name = name.substr(0, close);
            }
            TSection s;
            s.name = std::string(Trim(name));
            ini.m_sections.push_back(std::move(s));
            continue;
        }
        // Lines before the first header go into a headerless section, which lookups and
        // ReadSections skip.
        if (ini.m_sections.empty()) {
            TSection preamble;
            preamble.hasHeader = false;
            ini.m_sections.push_back(std::move(preamble));
        }
        TEntry e;
        const size_t eq = t.find('=');
        // Non-key lines keep the untrimmed UTF-8 line, so ToGbk writes them back unchanged.
        if (t.empty() || t.front() == ';' || eq == std::string_view::npos) {
            e.key = line;
            e.isKey = false;
        } else {
            // Example: "a = b" gives key "a" and value "b". Duplicate keys are kept, and lookups
            // find the first.
            e.key = std::string(Trim(t.substr(0, eq)));
            e.value = std::string(Trim(t.substr(eq + 1)));
        }
        ini.m_sections.back().entries.push_back(std::move(e));
    }
    return ini;
}

// The whole text is built in UTF-8 and encoded once; a headerless section writes only its lines.
std::string TIniFile::ToGbk() const {
    std::string utf8;
    for (const TSection& s : m_sections) {
        if (s.hasHeader) {
            utf8 += '[';
            utf8 += s.name;
            utf8 += "]\r\n";
        }
        for (const TEntry& e : s.entries) {
            utf8 += e.key;
            if (e.isKey) {
                utf8 += '=';
                utf8 += e.value;
            }
            utf8 += "\r\n";
        }
    }
    return Utf8ToGbk(utf8);
}

bool TIniFile::Save() const {
    return SaveAs(m_path);
}

bool TIniFile::SaveAs(const fs::path& path) const {
    return WriteFileBytes(path, ToGbk());
}

const TIniFile::TSection* TIniFile::FindSection(std::string_view name) const {
    name = Trim(name);
    for (const TSection& s : m_sections) {
        if (s.hasHeader && SameName(s.name, name)) {
            return &s;
        }
    }
    return nullptr;
}

TIniFile::TSection* TIniFile::FindSection(std::string_view name) {
    // Shares the const lookup; removing const is sound because *this is not const here.
    return const_cast<TSection*>(std::as_const(*this).FindSection(name));
}

const TIniFile::TEntry* TIniFile::FindEntry(std::string_view section, std::string_view key) const {
    const TSection* s = FindSection(section);
    if (s == nullptr) {
        return nullptr;
    }
    // The key is trimmed like the stored keys, so " Port " finds "Port".
    key = Trim(key);
    for (const TEntry& e : s->entries) {
        if (e.isKey && SameName(e.key, key)) {
            return &e;
        }
    }
    return nullptr;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
    const TEntry* e = FindEntry(section, key);
    if (e == nullptr) {
        return std::string(def);
    }
    std::string_view v = e->value;
    // The platform's reader drops one pair of matching quotes around a value.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
    }
    return std::string(v);
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
    const std::string text = ReadString(section, key);
    int v = 0;
    // A missing key gives an empty text, which fails to parse, so def is returned.
    return ParseInteger(text, v) ? v : def;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    // Any non-zero integer is true, and a text such as "yes" gives def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    const std::string sectionName = WriteName(section);
    const std::string keyName = WriteName(key);
    const std::string text(OneLine(value));
    TSection* s = FindSection(sectionName);
    // A new section goes at the end of the file; s is taken after push_back, so reallocation
    // cannot leave it dangling.
    if (s == nullptr) {
        TSection added;
        added.name = sectionName;
        m_sections.push_back(std::move(added));
        s = &m_sections.back();
    }
    // Only the first match is updated; later duplicates keep their old values.
    for (TEntry& e : s->entries) {
        if (e.isKey && SameName(e.key, keyName)) {
            e.value = text;
            return;
        }
    }
    // A new key goes after the section's last key, ahead of the blank lines and comments that
    // separate it from the next section.
    auto pos = s->entries.end();
    // Steps back over trailing non-key lines. Example: with [a=1, "", "; c"] the new key lands at
    // index 1, right after a=1.
    while (pos != s->entries.begin() && !std::prev(pos)->isKey) {
        --pos;
    }
    // A section with no key: the new key goes before the trailing blank lines only, so with
    // [";note", ""] it follows ";note".
    if (pos == s->entries.begin()) {
        pos = s->entries.end();
        while (pos != s->entries.begin() && Trim(std::prev(pos)->key).empty()) {
            --pos;
        }
    }
    s->entries.insert(pos, TEntry{keyName, text, true});
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    // std::to_string writes decimal, which ReadInteger parses back.
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::SectionExists(std::string_view section) const {
    return FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    return FindEntry(section, key) != nullptr;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> keys;
    if (const TSection* s = FindSection(section)) {
        for (const TEntry& e : s->entries) {
            if (e.isKey) {
                keys.push_back(e.key);
            }
        }
    }
    return keys;
}

std::vector<std::string> TIniFile::ReadSections() const {
    std::vector<std::string> names;
    for (const TSection& s : m_sections) {
        if (s.hasHeader) {
            // Duplicate section names are all listed, though lookups use only the first of them.
            names.push_back(s.name);
        }
    }
    return names;
}

std::vector<std::string> TIniFile::ReadSectionValues(std::string_view section) const {
    std::vector<std::string> lines;
    if (const TSection* s = FindSection(section)) {
        for (const TEntry& e : s->entries) {
            if (e.isKey) {
                lines.push_back(e.key + "=" + e.value);
            }
        }
    }
    return lines;
}

void TIniFile::EraseSection(std::string_view section) {
    section = Trim(section);
    // Unlike the lookups, this removes every section with the name; the headerless lines before
    // the first header are never erased.
    std::erase_if(m_sections,
                  [&](const TSection& s) { return s.hasHeader && SameName(s.name, section); });
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
    TSection* s = FindSection(section);
    if (s == nullptr) {
        return;
    }
    key = Trim(key);
    // Removes every matching key, but only in the first section with that name.
    std::erase_if(s->entries, [&](const TEntry& e) { return e.isKey && SameName(e.key, key); });
}
