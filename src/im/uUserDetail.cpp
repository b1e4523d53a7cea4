/*
 * Parses and edits Name=Value line texts, and reads typed values out of a user detail text.
 * TNameValueLines splits a text into lines in SetText and finds a name by scanning for the first
 * line whose text before '=' matches without regard to ASCII case. It writes the lines back with
 * CR LF. TUserDetail wraps one such list: SetText drops every UserPass line, and SetValue refuses
 * UserPass, empty names and line breaks. Merge passes each line of a change text through that same
 * SetValue. ParseDecimal and ParseBoolText turn values into numbers and flags, giving false, 0 or
 * a default when the text is not one.
 */
#include "im/uUserDetail.h"

#include <charconv>
#include <limits>

namespace {

// Two names match when they have the same length and each byte pair is equal after folding only
// 'A'-'Z' to lower case; other bytes, including UTF-8 bytes, must be equal. For example,
// "nickname" and "NickName" match, while "Nick" and "NickName" fail at the size check.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The name of a line: the text before its first '='; a line without '=' has none.
bool LineName(std::string_view line, std::string_view& name) {
    // Only the first '=' splits the line, so "a=b=c" has the name "a".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        return false;
    }
    name = line.substr(0, eq);
    return true;
}

} // namespace

void TNameValueLines::SetText(std::string_view text) {
    m_lines.clear();
    size_t start = 0;
    // A text that ends in a line break gives no empty last line, because the loop stops once start
    // reaches the end. Empty lines in the middle are kept as empty entries.
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            m_lines.emplace_back(text.substr(start));
            break;
        }
        m_lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
        // CR LF counts as one break, while a lone CR or a lone LF each end a line. So "a\r\r\nb"
        // gives "a", "", "b".
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') {
            ++start;
        }
    }
}

std::string TNameValueLines::Text() const {
    std::string out;
    for (const auto& line : m_lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

// A linear scan in which lines without '=' never match, so an empty name matches only a line that
// begins with '='.
int TNameValueLines::IndexOf(std::string_view name) const {
    for (size_t i = 0; i < m_lines.size(); ++i) {
        std::string_view lineName;
        if (LineName(m_lines[i], lineName) && SameName(lineName, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string TNameValueLines::Value(std::string_view name) const {
    const int i = IndexOf(name);
    if (i < 0) {
        return {};
    }
    const std::string& line = m_lines[static_cast<size_t>(i)];
    // IndexOf matches only lines that contain '=', so find cannot fail here. The value is
    // everything after the first '=', so "a=b=c" gives "b=c".
    return line.substr(line.find('=') + 1);
}

bool TNameValueLines::Has(std::string_view name) const {
    return IndexOf(name) >= 0;
}

void TNameValueLines::SetValue(std::string_view name, std::string_view value) {
    std::string line(name);
    line += '=';
    line += value;
    const int i = IndexOf(name);
    if (i < 0) {
        // A new name goes to the end, and an existing one keeps its position, so the written text
        // keeps the line order.
        m_lines.push_back(std::move(line));
    } else {
        m_lines[static_cast<size_t>(i)] = std::move(line);
    }
}

void TNameValueLines::Remove(std::string_view name) {
    // The name is looked up again after each erase because later lines shift down; the loop stops
    // when IndexOf gives -1.
    for (int i = IndexOf(name); i >= 0; i = IndexOf(name)) {
        m_lines.erase(m_lines.begin() + i);
    }
}

void TUserDetail::SetText(std::string_view text) {
    m_lines.SetText(text);
    // Removing after the split catches UserPass in any case spelling and on every line where it
    // appears.
    m_lines.Remove(kDetailUserPass);
}

// Refused input is ignored without notice: an empty name, UserPass in any case, a name holding
// '=', CR or LF, or a value holding CR or LF.
void TUserDetail::SetValue(std::string_view name, std::string_view value) {
    // A line break would smuggle in a line of its own, UserPass included.
    if (name.empty() || SameName(name, kDetailUserPass) ||
        name.find_first_of("=\r\n") != std::string_view::npos ||
        value.find_first_of("\r\n") != std::string_view::npos) {
        return;
    }
    m_lines.SetValue(name, value);
}

void TUserDetail::Merge(std::string_view changes) {
    // The change text is split by the same line rules as SetText, and each line then passes the
    // checks of SetValue, so a UserPass line among the changes is dropped here too.
    const TNameValueLines lines(changes);
    for (const auto& line : lines.Lines()) {
        std::string_view name;
        if (!LineName(line, name) || name.empty()) {
            continue;
        }
        // The value is everything after the first '=', so "NickName=a=b" sets NickName to "a=b".
        SetValue(name, std::string_view(line).substr(name.size() + 1));
    }
}

std::string TUserDetail::NickName(uint32_t userId) const {
    // A missing line and an empty value both fall back to the number: user 12345 with no NickName
    // gives "12345".
    std::string nick = Value(kDetailNickName);
    if (nick.empty()) {
        nick = std::to_string(userId);
    }
    return nick;
}

int TUserDetail::FaceIndex() const {
    int64_t v = 0;
    // Only numbers inside the int range count. "abc", "", "254" and "3000000000" all give 0, while
    // "7" gives 7.
    if (!ParseDecimal(Value(kDetailFaceIndex), v) || v == 254 || v == 255 ||
        v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
        return 0;
    }
    return static_cast<int>(v);
}

int TUserDetail::ValidateType() const {
    int64_t v = 0;
    // Values from 0 to 255 come back unchanged; negative numbers, larger ones and non-numbers give
    // 0.
    if (!ParseDecimal(Value(kDetailValidateType), v) || v < 0 || v > 255) {
        return 0;
    }
    return static_cast<int>(v);
}

bool TUserDetail::Disable1v1() const {
    return ParseBoolText(Value(kDetailDisable1v1));
}

bool TUserDetail::DisableLoginRing() const {
    return ParseBoolText(Value(kDetailDisableLoginRing));
}

bool ParseDecimal(std::string_view text, int64_t& out) {
    // Only a leading '+' is stripped here, because from_chars handles a leading '-' itself. A lone
    // "+" becomes empty and fails below.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    // Both a parse error (including int64 overflow) and trailing characters fail, so "12 " and
    // "12a" give false.
    return ec == std::errc() && ptr == end;
}

bool ParseBoolText(std::string_view text, bool def) {
    int64_t v = 0;
    // Numbers are tried first, so "-1" and "2" are true and "0" is false.
    if (ParseDecimal(text, v)) {
        return v != 0;
    }
    // The words compare without regard to ASCII case, so "TRUE" and "False" are recognised, but "
    // true" with a leading space is not.
    if (SameName(text, "true")) {
        return true;
    }
    if (SameName(text, "false")) {
        return false;
    }
    return def;
}
