/*
 * Turns UTF-8 text into pieces of HTML and script for chat panes: entity escaping, escaping inside
 * script string literals, CR LF to <br>, colour and file-path conversion, and a guarded script
 * that replaces an element. ReplaceElementScript joins the identifier check with
 * ScriptStringEscape, so neither the id nor the text can end the generated script.
 */
#include "common/uHtmlText.h"

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Indexes the table by each nibble, high nibble first, so 0x3C gives "3C".
void AppendHexByte(std::string& out, unsigned char c) {
    out += kHexUpper[c >> 4];
    out += kHexUpper[c & 0x0F];
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

std::string HtmlEscape(std::string_view text) {
    std::string out;
    // Reserves an extra eighth for entities, so most texts need no reallocation.
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string ScriptStringEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\\':
                out += "\\\\";
                continue;
            case '\'':
                out += "\\'";
                continue;
            case '"':
                out += "\\\"";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '<':
                // Keeps "</script>" and "<!--" out of the script element.
                out += "\\x3C";
                continue;
            default:
                break;
        }
        // Control characters that have no short escape become \xNN; a tab gives "\x09".
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            AppendHexByte(out, c);
            continue;
        }
        // U+2028 and U+2029 (E2 80 A8/A9) end a line inside older script parsers.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // The two trail bytes are consumed with the lead byte. A sequence cut at the end of
            // the text fails the bounds check and is copied byte by byte.
            i += 2;
            continue;
        }
        // Every other byte is copied unchanged, which includes the bytes of other multi-byte UTF-8
        // characters.
        out += static_cast<char>(c);
    }
    return out;
}

std::string TextToHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        // Only the full pair matches, and the search goes on after it, so "a\r\nb\n" gives
        // "a<br>b\n".
        const size_t hit = text.find("\r\n", pos);
        if (hit == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        out.append(text.substr(pos, hit - pos));
        out += "<br>";
        pos = hit + 2;
    }
}

std::string ColorToHtml(uint32_t color) {
    std::string out = "#";
    // The low byte is red and goes first, so 0x00FF8000 gives "#0080FF".
    AppendHexByte(out, static_cast<unsigned char>(color & 0xFF));
    AppendHexByte(out, static_cast<unsigned char>((color >> 8) & 0xFF));
    AppendHexByte(out, static_cast<unsigned char>((color >> 16) & 0xFF));
    return out;
}

std::string PathToFileUrl(std::string_view path) {
    std::string out = "file://";
    if (path.empty() || (path[0] != '/' && path[0] != '\\')) {
        out += '/';
    }
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        // Backslashes are tested first, so they become separators and are never percent-encoded.
        if (ch == '\\') {
            out += '/';
        } else if (c < 0x20 || c == 0x7F || ch == '%' || ch == '#' || ch == '?' || ch == '"' ||
                   ch == '\'' || ch == '<' || ch == '>') {
            out += '%';
            AppendHexByte(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

bool IsScriptIdentifier(std::string_view id) {
    if (id.empty()) {
        return false;
    }
    for (size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        // Digits are allowed only after the first character, so "7x" is refused and "cancelsend_7"
        // accepted.
        const bool ok = IsAsciiLetter(c) || c == '_' || c == '$' || (i > 0 && c >= '0' && c <= '9');
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string ReplaceElementScript(std::string_view id, std::string_view text) {
    // The id is written into the script unescaped, so any id that is not an identifier gets an
    // empty result instead.
    if (!IsScriptIdentifier(id)) {
        return {};
    }
    std::string out = "<script language=javascript>if(document.all.";
    out.append(id);
    out += " != undefined){";
    out.append(id);
    out += ".outerHTML='";
    out += ScriptStringEscape(text);
    out += "';}</script>";
    return out;
}
