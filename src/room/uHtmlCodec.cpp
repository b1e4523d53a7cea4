#include "room/uHtmlCodec.h"

#include "common/uProgramFolder.h"

namespace {

// Empty until SetImagesFolder; ImagesFolder() hands it out as is.
std::string g_imagesFolder;

// The style bits of a chat font: 1 bold (innermost), 2 italic, 4 underline (outermost).
std::string WrapStyle(std::string_view html, uint8_t style) {
    // Each bit wraps the result of the one before, so style 3 gives "<i><b>text</b></i>" and 7
    // puts <u> outside both.
    std::string out(html);
    if (style & 1) {
        out = "<b>" + out + "</b>";
    }
    if (style & 2) {
        out = "<i>" + out + "</i>";
    }
    if (style & 4) {
        out = "<u>" + out + "</u>";
    }
    return out;
}

std::string FontTag(std::string_view html, const TChatFont& font) {
    // The size goes in as points, e.g. size 10 gives "font-size:10pt"; the face name is escaped.
    std::string out = "<font face=\"" + HtmlEscape(font.name) + "\" style=\"font-size:";
    out += std::to_string(font.size);
    out += "pt\" color=\"" + ColorToHtml(font.color) + "\">";
    out += WrapStyle(html, font.style);
    out += "</font>";
    return TextToHtml(out);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A user id: the decimal text of a 32-bit number.
bool IsUserId(std::string_view id) {
    // More than ten digits cannot fit 32 bits; ten digits still can, which the value check below
    // catches: "4294967295" passes, "4294967296" fails.
    if (id.empty() || id.size() > 10) {
        return false;
    }
    uint64_t v = 0;
    for (const char c : id) {
        if (!IsDigit(c)) {
            return false;
        }
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v <= 0xFFFFFFFFu;
}

// A user id, or one of our link ids: a verb of letters and a user id ("mryes55").
bool IsUserOrLinkId(std::string_view id) {
    // Leading letters are skipped and the rest must be a user id, so "mryes55" checks "55", while
    // "mryes" alone and "55x" fail.
    size_t verb = 0;
    while (verb < id.size() && IsAsciiLetter(id[verb])) {
        ++verb;
    }
    return IsUserId(id.substr(verb));
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `prefix` in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        // Only the text side is lowered; an upper-case letter in the prefix can never match.
        if (AsciiLower(text[i]) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// The only addresses that become links to the outside.
bool IsWebAddress(std::string_view address) {
    // Any other address, such as one with another scheme, leaves OutsideLinkHtml without a link.
    return StartsWithNoCase(address, "http://") || StartsWithNoCase(address, "https://");
}

std::string Quoted(std::string_view colorText) {
    return "\"" + HtmlEscape(colorText) + "\"";
}

// <a id="ID" href="http://param/ID/SUFFIX"><Font Color=COLOR>NAME</Font></a>, COLOR as the
// attribute value is written; the caller has checked the id.
std::string ParamLink(std::string_view userId, std::string_view hrefSuffix,
                      std::string_view colorValue, std::string_view name) {
    std::string out = "<a id=\"";
    out.append(userId);
    out += "\" href=\"http://param/";
    out.append(userId);
    out += "/";
    out += hrefSuffix;
    out += "\"><Font Color=";
    out += colorValue;
    out += ">" + HtmlEscape(name) + "</Font></a>";
    return out;
}

std::string SealPicture(int sealId) {
    // The picture path is the escaped program folder followed by "\seal\<id>_2.png"; the file is
    // not checked for.
    return "<img src=\"" + HtmlEscape(ProgramFolderText()) + "\\seal\\" + std::to_string(sealId) +
           "_2.png\" />";
}

// Replaces every occurrence of an ASCII placeholder, letter case ignored, left to right.
std::string ReplaceAllNoCase(std::string_view text, std::string_view pattern,
                             std::string_view replacement) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        // At each position the whole pattern is compared; on a hit the replacement is written and
        // the scan jumps past the match, so replacement text is never rescanned, e.g. "a%msg%b"
        // with "%Msg%" and "X" gives "aXb".
        bool hit = text.size() - pos >= pattern.size();
        for (size_t i = 0; hit && i < pattern.size(); ++i) {
            hit = AsciiLower(text[pos + i]) == AsciiLower(pattern[i]);
        }
        if (hit) {
            out.append(replacement);
            pos += pattern.size();
        } else {
            out += text[pos++];
        }
    }
    return out;
}

} // namespace

void SetImagesFolder(std::string folder) {
    g_imagesFolder = std::move(folder);
}

const std::string& ImagesFolder() {
    return g_imagesFolder;
}

std::string ProgramFolderText() {
    std::string folder = ProgramFolder().string();
    // A folder without a trailing '/' gets one, and an empty folder becomes "/".
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

std::string FillHtml(std::string_view format, std::initializer_list<std::string_view> args) {
    std::string out;
    auto arg = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        // Each "%s" takes the next argument; once they run out the rest stay literal and extra
        // arguments are ignored, e.g. "%s said %s" with {"A"} gives "A said %s".
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' &&
            arg != args.end()) {
            out += *arg++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

std::string GiftLineHtml(std::string_view html) {
    std::string out = "<font class=\"Gift\">";
    out.append(html);
    out += "</br></br></font>";
    return TextToHtml(out);
}

std::string SystemLineHtml(std::string_view html, int kind) {
    // Kind 1 takes xitong.gif and any other kind guangbo.gif, appended straight to ImagesFolder()
    // with no separator added.
    const std::string icon = ImagesFolder() + (kind == 1 ? "xitong.gif" : "guangbo.gif");
    std::string out = "<img border=\"0\" src=\"" + HtmlEscape(icon) +
                      "\" /><font name=\"宋体\" color=\"#7982C1\" "
                      "style=\"font-size:10pt\">&nbsp;";
    out.append(html);
    out += "</font>";
    return TextToHtml(out);
}

std::string OliveLineHtml(std::string_view html) {
    std::string out = "<font name=\"宋体\" color=\"olive\" style=\"font-size:10pt\">&nbsp;";
    out.append(html);
    out += "</br></br></font>";
    return TextToHtml(out);
}

std::string ColorLineHtml(std::string_view html, bool olive) {
    std::string out = "<font name=\"宋体\" color=\"";
    // Only red or olive; olive ends like OliveLineHtml but without its leading &nbsp;.
    out += olive ? "olive" : "red";
    out += "\" style=\"font-size:10pt\">";
    out.append(html);
    out += "</br></br></font>";
    return TextToHtml(out);
}

std::string FontTextHtml(std::string_view html, const TChatFont& font) {
    return FontTag(html, font);
}

std::string SpeakerTextHtml(std::string_view html, const TChatFont& font) {
    return FontTag(html, font);
}

std::string NameHtml(std::string_view html, bool bold, uint32_t color) {
    std::string out =
        "<font face=\"宋体\" color=\"" + ColorToHtml(color) + "\"  style=\"font-size:10pt\">";
    out.append(html);
    out += "</font>";
    // Bold wraps outside the font tag.
    if (bold) {
        out = "<b>" + out + "</b>";
    }
    return TextToHtml(out);
}

std::string AnnouncementHtml(std::string_view html) {
    std::string out =
        "<font face=\"宋体\" color=black  style=\"font-size:10pt\">【房间公告】:</font>"
        "<font face=\"宋体\" color=red  style=\"font-size:10pt\">";
    out.append(html);
    out += "</font><br><br>";
    return TextToHtml(out);
}

std::string UserLinkHtml(std::string_view userId, std::string_view name, uint32_t color) {
    // This one alone accepts a letter-prefixed link id such as "mryes55".
    if (!IsUserOrLinkId(userId)) {
        return {};
    }
    return TextToHtml(ParamLink(userId, "", ColorToHtml(color), name)); // colour unquoted here
}

std::string SealUserLinkHtml(std::string_view userId, std::string_view name,
                             std::string_view colorText, int sealId) {
    if (!IsUserId(userId)) {
        return {};
    }
    std::string out;
    // Seal 0 means no seal picture.
    if (sealId != 0) {
        // "&nbsp" without its semicolon after the seal is what the panes have always received.
        out = "&nbsp;" + SealPicture(sealId) + "&nbsp";
    }
    out += ParamLink(userId, "", Quoted(colorText), name);
    return TextToHtml(out);
}

std::string SealUserLinkHtml2(std::string_view userId, std::string_view name, uint32_t color,
                              int sealId) {
    return SealUserLinkHtml(userId, name, ColorToHtml(color), sealId);
}

std::string SealUserLinkHtml3(std::string_view userId, std::string_view name, uint32_t color,
                              int sealId, std::string_view groupIcon) {
    if (!IsUserId(userId)) {
        return {};
    }
    // Always starts with "&nbsp;"; the group icon is "Images\UserGroup\<groupIcon>.gif" under the
    // program folder, with no check that it exists.
    std::string out = "&nbsp;";
    if (sealId != 0) {
        out += SealPicture(sealId) + "&nbsp;";
    }
    out += "<img src=\"" + HtmlEscape(ProgramFolderText()) + "\\Images\\UserGroup\\" +
           HtmlEscape(groupIcon) + ".gif\" />&nbsp;";
    out += ParamLink(userId, "", Quoted(ColorToHtml(color)), name);
    return TextToHtml(out);
}

std::string OutsideLinkHtml(std::string_view linkId, std::string_view address,
                            std::string_view text) {
    if (!IsUserId(linkId)) {
        return {};
    }
    const std::string caption = "<font color=Red>" + HtmlEscape(text) + "</font>";
    // A non-web address yields only the red caption, without <a>.
    if (!IsWebAddress(address)) {
        return TextToHtml(caption);
    }
    std::string out = "<a id=\"";
    out.append(linkId);
    out += "\" href=\"" + HtmlEscape(address) + "\" target=\"_blank\">" + caption + "</a>";
    return TextToHtml(out);
}

std::string PrivateMicSureLinkHtml(std::string_view userId, std::string_view text, uint32_t color,
                                   int answer) {
    if (!IsUserId(userId)) {
        return {};
    }
    std::string suffix = "MicPrivateSure/";
    suffix.append(userId);
    suffix += std::to_string(answer);
    return TextToHtml(ParamLink(userId, suffix, Quoted(ColorToHtml(color)), text));
}

std::string PrivateMicLinkHtml(std::string_view userId, std::string_view text, uint32_t color) {
    if (!IsUserId(userId)) {
        return {};
    }
    return TextToHtml(ParamLink(userId, "PrivateMic", Quoted(ColorToHtml(color)), text));
}

std::string SpeakerHtml(std::string_view speakerTemplate, std::string_view msgHtml,
                        std::string_view bgAddress, bool glow) {
    // Each pass runs over the previous result, so a placeholder inside msgHtml is replaced by the
    // later passes too; %HtmlBackColor% is always removed and %faguang% becomes "faguang" only
    // when glow is set.
    std::string out = ReplaceAllNoCase(speakerTemplate, "%Msg%", msgHtml);
    out = ReplaceAllNoCase(out, "%BgLink%", HtmlEscape(bgAddress));
    out = ReplaceAllNoCase(out, "%HtmlBackColor%", "");
    out = ReplaceAllNoCase(out, "%faguang%", glow ? "faguang" : "");
    return out;
}
