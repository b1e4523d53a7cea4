#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Name=Value lines of a text, as the messenger keeps user detail texts and setting texts. Lines
// end in CR LF, LF or CR when read and CR LF when written. Names compare without regard to ASCII
// case and the first line of a name wins, as the platform's string lists behave.
class TNameValueLines {
public:
    TNameValueLines() = default;
    explicit TNameValueLines(std::string_view text) { SetText(text); }

    void SetText(std::string_view text);
    // Every line followed by CR LF.
    std::string Text() const;

    // The value of the first line of that name; empty when there is none.
    std::string Value(std::string_view name) const;
    bool Has(std::string_view name) const;
    // Replaces the first line of that name or appends one.
    void SetValue(std::string_view name, std::string_view value);
    // Removes every line of that name.
    void Remove(std::string_view name);

    const std::vector<std::string>& Lines() const { return m_lines; }
    bool Empty() const { return m_lines.empty(); }
    void Clear() { m_lines.clear(); }

private:
    int IndexOf(std::string_view name) const;

    std::vector<std::string> m_lines;
};

// Keys of the user detail text that the messenger core reads.
inline constexpr std::string_view kDetailNickName = "NickName";
inline constexpr std::string_view kDetailFaceIndex = "FaceIndex";
inline constexpr std::string_view kDetailIdiograph = "Idiograph";
inline constexpr std::string_view kDetailUserGroup = "UserGroup";
inline constexpr std::string_view kDetailUserTick = "UserTick";
inline constexpr std::string_view kDetailUserMoney = "UserMoney";
inline constexpr std::string_view kDetailValidateType = "ValidateType";
inline constexpr std::string_view kDetailDisable1v1 = "Disable1v1";
inline constexpr std::string_view kDetailDisableLoginRing = "DisableLoginRing";
// Sent only, with the digest of a new password; never kept in a cached or stored detail text.
inline constexpr std::string_view kDetailUserPass = "UserPass";

// A user's detail text. Any UserPass line is dropped on the way in, so the password digest
// cannot reach the cache or the database.
class TUserDetail {
public:
    TUserDetail() = default;
    explicit TUserDetail(std::string_view text) { SetText(text); }

    void SetText(std::string_view text);
    std::string Text() const { return m_lines.Text(); }
    std::string Value(std::string_view name) const { return m_lines.Value(name); }
    void SetValue(std::string_view name, std::string_view value);
    // Writes every Name=Value line of `changes` into this text (the settings window's changes).
    void Merge(std::string_view changes);
    const TNameValueLines& Lines() const { return m_lines; }
    bool Empty() const { return m_lines.Empty(); }

    // The nick name, or the user number as decimal text when it is empty.
    std::string NickName(uint32_t userId) const;
    // The head picture index; 254, 255 and text that is no number give 0.
    int FaceIndex() const;
    // 0 anyone may add him, 1 needs his consent, 2 nobody; 0 when missing or not a number.
    int ValidateType() const;
    bool Disable1v1() const;
    bool DisableLoginRing() const;

private:
    TNameValueLines m_lines;
};

// A decimal number as the platform reads one (optional sign, digits only); false otherwise.
bool ParseDecimal(std::string_view text, int64_t& out);
// A boolean text as the platform reads one: "0"/"false" false, "-1"/"1"/"true" true (any
// non-zero number is true); `def` for anything else.
bool ParseBoolText(std::string_view text, bool def = false);
