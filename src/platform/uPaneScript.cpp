/*
 * Cuts pane HTML into plain pieces and the two recognised script forms. It looks for each script
 * opening tag, tries a strict hand-written matcher there, and copies out the HTML between matches.
 * The small readers move a shared position forward as they read. MatchScript reads from its own
 * copy of that position and writes it back only when the whole form matched, so a failed match
 * leaves the caller where it was.
 */
#include "platform/uPaneScript.h"

#include <QStringView>

namespace {

const QString kScriptOpen = QStringLiteral("<script language=javascript>");

// Moves pos past expected only when the text at pos begins with it; at the end of the string the
// view is empty and the match fails.
bool Take(const QString& s, qsizetype& pos, QStringView expected) {
    if (QStringView(s).mid(pos).startsWith(expected)) {
        pos += expected.size();
        return true;
    }
    return false;
}

// A result of -1 marks a character that is not a hex digit, which is how ReadHex knows to stop.
int HexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') {
        return u - '0';
    }
    if (u >= 'a' && u <= 'f') {
        return u - 'a' + 10;
    }
    if (u >= 'A' && u <= 'F') {
        return u - 'A' + 10;
    }
    return -1;
}

// Reads exactly `digits` hex digits, for example "4A" with 2 digits giving 4*16+10 = 74. On
// failure pos may already be past the digits read, and callers then give up on the whole literal.
bool ReadHex(const QString& s, qsizetype& pos, int digits, char16_t& out) {
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        if (pos >= s.size() || HexValue(s[pos]) < 0) {
            return false;
        }
        value = value * 16 + HexValue(s[pos++]);
    }
    out = static_cast<char16_t>(value);
    return true;
}

// A script string literal from just after its opening quote through its closing quote.
bool ReadLiteral(const QString& s, qsizetype& pos, QChar quote, QString& out) {
    // Fails at the end of input or on a raw line break, so a literal must close on the same line;
    // on failure pos is left wherever reading stopped.
    out.clear();
    while (pos < s.size()) {
        const QChar c = s[pos++];
        if (c == quote) {
            return true;
        }
        if (c == u'\r' || c == u'\n') {
            return false;
        }
        if (c != u'\\') {
            out += c;
            continue;
        }
        // A backslash as the very last character cannot be completed.
        if (pos >= s.size()) {
            return false;
        }
        const QChar e = s[pos++];
        char16_t code = 0;
        switch (e.unicode()) {
            case 'n':
                out += u'\n';
                break;
            case 'r':
                out += u'\r';
                break;
            case 't':
                out += u'\t';
                break;
            case 'x':
                if (!ReadHex(s, pos, 2, code)) {
                    return false;
                }
                out += QChar(code);
                break;
            case 'u':
                if (!ReadHex(s, pos, 4, code)) {
                    return false;
                }
                out += QChar(code);
                break;
            default:
                out += e; // \\ \' \" and any other escaped character stand for themselves
        }
    }
    return false;
}

// Collects the longest run from pos that accept takes, telling it whether the character is the
// run's first; an empty run fails and leaves pos unchanged.
bool ReadWhile(const QString& s, qsizetype& pos, bool (*accept)(QChar, bool first), QString& out) {
    const qsizetype start = pos;
    while (pos < s.size() && accept(s[pos], pos == start)) {
        ++pos;
    }
    out = s.mid(start, pos - start);
    return !out.isEmpty();
}

// Digits are refused only as the first character, so "a1" is a whole identifier but "1a" reads as
// nothing.
bool IdentifierChar(QChar c, bool first) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == '$' ||
           (!first && u >= '0' && u <= '9');
}

bool DigitChar(QChar c, bool) {
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// <script language=javascript>if(document.all.ID != undefined){ID.outerHTML='TEXT';}</script>
// <script language=javascript>Image_N.src="ADDRESS";</script>
bool MatchScript(const QString& s, qsizetype& pos, TPaneSegment& out) {
    // The caller has found the opening tag at pos, so matching starts just after it.
    qsizetype p = pos + kScriptOpen.size();
    QString id;
    QString again;
    QString text;
    // Once this prefix matched, the Image_ form cannot follow, so a mismatch gives up instead of
    // trying it.
    if (Take(s, p, u"if(document.all.")) {
        // The second identifier must equal the first: "if(document.all.A !=
        // undefined){B.outerHTML=..." does not match.
        if (ReadWhile(s, p, IdentifierChar, id) && Take(s, p, u" != undefined){") &&
            ReadWhile(s, p, IdentifierChar, again) && again == id && Take(s, p, u".outerHTML='") &&
            ReadLiteral(s, p, u'\'', text) && Take(s, p, u";}</script>")) {
            out = {TPaneSegment::Kind::Replace, id, text};
            pos = p;
            return true;
        }
        return false;
    }
    if (Take(s, p, u"Image_") && ReadWhile(s, p, DigitChar, id) && Take(s, p, u".src=\"") &&
        ReadLiteral(s, p, u'"', text) && Take(s, p, u";</script>")) {
        // Only the digits were read, so the prefix is put back: "Image_12" gives the id
        // "Image_12".
        out = {TPaneSegment::Kind::SetSrc, QStringLiteral("Image_") + id, text};
        pos = p;
        return true;
    }
    return false;
}

} // namespace

// pos marks the start of HTML not yet emitted; from is where the next search for a tag starts.
std::vector<TPaneSegment> SplitPaneSegments(const QString& html) {
    std::vector<TPaneSegment> out;
    qsizetype pos = 0;
    qsizetype from = 0;
    while (true) {
        const qsizetype hit = html.indexOf(kScriptOpen, from);
        if (hit < 0) {
            break;
        }
        qsizetype end = hit;
        TPaneSegment script;
        if (MatchScript(html, end, script)) {
            // Skips the empty piece between adjacent scripts or before a script at the very start.
            if (hit > pos) {
                out.push_back({TPaneSegment::Kind::Html, html.mid(pos, hit - pos), {}});
            }
            out.push_back(std::move(script));
            pos = end;
            from = end;
        } else {
            // pos stays put, so the unmatched script becomes part of the next Html piece.
            from = hit + 1; // any other script stays in the HTML, where it is removed
        }
    }
    // The remaining HTML; an empty input gives no pieces at all.
    if (pos < html.size()) {
        out.push_back({TPaneSegment::Kind::Html, html.mid(pos), {}});
    }
    return out;
}
