#include "room/uHtmlCodec.h"

#include "common/uProgramFolder.h"

namespace {

std::string g_imagesFolder;

// The style bits of a chat font: 1 bold (innermost), 2 italic, 4 underline (outermost).
std::string WrapStyle(std::string_view html, uint8_t style) {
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
    std::string out = "<font face=\"" + HtmlEscape(font.name) + "\" style=\"font-size:";
    out += std::to_string(font.size);
    out += "pt\" color=\"" + ColorToHtml(font.color) + "\">";
    out += WrapStyle(html, font.style);
    out += "</font>";
    return TextToHtml(out);
}

// <a id=ID href="http://param/ID/SUFFIX"><Font Color="COLOR">NAME</Font></a>
std::string ParamLink(std::string_view userId, std::string_view hrefSuffix,
                      std::string_view colorText, std::string_view name) {
    const std::string id = HtmlEscape(userId);
    std::string out = "<a id=" + id + " href=\"http://param/" + id + "/";
    out += hrefSuffix;
    out += "\"><Font Color=\"" + HtmlEscape(colorText) + "\">" + HtmlEscape(name) + "</Font></a>";
    return out;
}

std::string SealPicture(int sealId) {
    return "<img src=\"" + HtmlEscape(ProgramFolderText()) + "\\seal\\" + std::to_string(sealId) +
           "_2.png\" />";
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Replaces every occurrence of an ASCII placeholder, letter case ignored, left to right.
std::string ReplaceAllNoCase(std::string_view text, std::string_view pattern,
                             std::string_view replacement) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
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
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

std::string GiftLineHtml(std::string_view html) {
    std::string out = "<font class=\"Gift\">";
    out.append(html);
    out += "</br></br></font>";
    return TextToHtml(out);
}

std::string SystemLineHtml(std::string_view html, int kind) {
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
    const std::string id = HtmlEscape(userId);
    const std::string out = "<a id=" + id + " href=\"http://param/" + id +
                            "/\"><Font Color=" + ColorToHtml(color) + ">" + HtmlEscape(name) +
                            "</Font></a>";
    return TextToHtml(out);
}

std::string SealUserLinkHtml(std::string_view userId, std::string_view name,
                             std::string_view colorText, int sealId) {
    std::string out;
    if (sealId != 0) {
        // "&nbsp" without its semicolon after the seal is what the panes have always received.
        out = "&nbsp;" + SealPicture(sealId) + "&nbsp";
    }
    out += ParamLink(userId, "", colorText, name);
    return TextToHtml(out);
}

std::string SealUserLinkHtml2(std::string_view userId, std::string_view name, uint32_t color,
                              int sealId) {
    return SealUserLinkHtml(userId, name, ColorToHtml(color), sealId);
}

std::string SealUserLinkHtml3(std::string_view userId, std::string_view name, uint32_t color,
                              int sealId, std::string_view groupIcon) {
    std::string out = "&nbsp;";
    if (sealId != 0) {
        out += SealPicture(sealId) + "&nbsp;";
    }
    out += "<img src=\"" + HtmlEscape(ProgramFolderText()) + "\\Images\\UserGroup\\" +
           HtmlEscape(groupIcon) + ".gif\" />&nbsp;";
    out += ParamLink(userId, "", ColorToHtml(color), name);
    return TextToHtml(out);
}

std::string OutsideLinkHtml(std::string_view linkId, std::string_view address,
                            std::string_view text) {
    const std::string out = "<a id=" + HtmlEscape(linkId) + " href=\"" + HtmlEscape(address) +
                            "\" target=\"_blank\"><font color=Red>" + HtmlEscape(text) +
                            "</font></a>";
    return TextToHtml(out);
}

std::string PrivateMicSureLinkHtml(std::string_view userId, std::string_view text, uint32_t color,
                                   int answer) {
    const std::string suffix = "MicPrivateSure/" + HtmlEscape(userId) + std::to_string(answer);
    return TextToHtml(ParamLink(userId, suffix, ColorToHtml(color), text));
}

std::string PrivateMicLinkHtml(std::string_view userId, std::string_view text, uint32_t color) {
    return TextToHtml(ParamLink(userId, "PrivateMic", ColorToHtml(color), text));
}

std::string SpeakerHtml(std::string_view speakerTemplate, std::string_view msgHtml,
                        std::string_view bgAddress, bool glow) {
    std::string out = ReplaceAllNoCase(speakerTemplate, "%Msg%", msgHtml);
    out = ReplaceAllNoCase(out, "%BgLink%", HtmlEscape(bgAddress));
    out = ReplaceAllNoCase(out, "%HtmlBackColor%", "");
    out = ReplaceAllNoCase(out, "%faguang%", glow ? "faguang" : "");
    return out;
}
