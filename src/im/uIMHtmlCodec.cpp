/*
 * Builds the HTML snippets of the chat log from fixed templates, escaping outside text with
 * HtmlEscape before splicing it in. The builders for file-transfer and invitation notices wrap
 * their text in InfoLineHtml, whose picture path comes from the folder that SetIMPicturesFolder
 * stores. ConvertMessageCodes swaps bracketed codes for HTML supplied by the caller.
 * PictureFilesIn reads picture sources back out of stored HTML, undoing the same escaping with
 * Unescape.
 */
#include "im/uIMHtmlCodec.h"

#include <algorithm>
#include <map>

namespace {

// The folder lives in a function-local static, so it is built on first use and shared by every
// caller until SetIMPicturesFolder replaces it.
std::string& Folder() {
    static std::string folder;
    return folder;
}

std::string Id(uint32_t id) {
    return std::to_string(id);
}

// The kind texts of the invitation lines; empty for any other kind.
std::string_view KindText(int kind) {
    // The views point at string literals, which live for the whole program, so the returned view
    // never dangles; the invitation builders treat the empty view as an unknown kind.
    switch (kind) {
        case 0:
            return "进行视频对话";
        case 1:
            return "进行语音对话";
        default:
            return {};
    }
}

// The entities HtmlEscape writes, back to their characters; any other "&" stays.
std::string Unescape(std::string_view text) {
    static const std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    std::string out;
    // At each position the first matching entity is replaced and the scan moves past it, so
    // "&amp;lt;" becomes "&lt;" and is not read a second time into "<"; a lone "&" is copied as it
    // is.
    for (size_t at = 0; at < text.size();) {
        bool replaced = false;
        for (const auto& [entity, c] : kEntities) {
            if (text.substr(at, entity.size()) == entity) {
                out += c;
                at += entity.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += text[at++];
        }
    }
    return out;
}

} // namespace

void SetIMPicturesFolder(std::string folder) {
    Folder() = std::move(folder);
}

const std::string& IMPicturesFolder() {
    return Folder();
}

std::string InfoLineHtml(std::string_view html) {
    return TextToHtml("<img border=\"0\" src=\"" + HtmlEscape(Folder() + "InfoImg.gif") +
                      "\"><font name=\"宋体\" color=\"#7982C1\" style=\"font-size:10pt\">&nbsp" +
                      std::string(html) + "</br></br></font>");
}

std::string MessageHtml(std::string_view html, const TChatFont& font) {
    std::string text(html);
    // Bold is wrapped first and underline last, so style 7 gives "<u><i><b>text</b></i></u>"; bits
    // above 4 are ignored.
    if ((font.style & 1) != 0) {
        text = "<b>" + text + "</b>";
    }
    if ((font.style & 2) != 0) {
        text = "<i>" + text + "</i>";
    }
    if ((font.style & 4) != 0) {
        text = "<u>" + text + "</u>";
    }
    // The font name is escaped like any outside text, and the size goes in as a decimal point
    // size, so size 10 becomes "font-size:10pt".
    return TextToHtml("<table><tr><td width=\"10\"></td><td><font face=\"" + HtmlEscape(font.name) +
                      "\" style=\"font-size:" + std::to_string(font.size) + "pt\" color=\"" +
                      ColorToHtml(font.color) + "\">" + text + "</font></td></tr></table>");
}

std::string HeaderHtml(std::string_view text, bool own) {
    return TextToHtml("<font face=\"宋体\" color=\"" + ColorToHtml(own ? 0x008000u : 0xFF0000u) +
                      "\"  style=\"font-size:10pt\">" + HtmlEscape(text) + "<br></font>");
}

std::string LinkHtml(std::string_view id, std::string_view caption) {
    // The id is written unescaped, both unquoted in the id attribute and as the host of the href,
    // so an id that fails IsScriptIdentifier yields the empty text and the surrounding line simply
    // has no link.
    if (!IsScriptIdentifier(id)) {
        return {};
    }
    const std::string i(id);
    return TextToHtml("<a id=" + i + " href=\"http://" + i + "/\">" + HtmlEscape(caption) + "</a>");
}

std::string SetImageScript(uint32_t id, std::string_view path) {
    // This script is not passed through TextToHtml; the id only completes the element name, so id
    // 7 targets Image_7.
    return "<script language=javascript>Image_" + Id(id) + ".src=\"" + PathToFileUrl(path) +
           "\";</script>";
}

std::string FileSendingHtml(std::string_view fileName, uint32_t taskId) {
    // The cancel link's id carries the task id, for example "cancelsend_12" for task 12.
    return TextToHtml(InfoLineHtml("等待对方接收文件“" + HtmlEscape(fileName) + "”。请等待回应或" +
                                   LinkHtml("cancelsend_" + Id(taskId), "取消") + "文件传输"));
}

std::string FileOfferHtml(std::string_view nick, std::string_view fileName, uint32_t taskId) {
    return TextToHtml(InfoLineHtml(HtmlEscape(nick) + "要发送给您文件“" + HtmlEscape(fileName) +
                                   "”,您是要" + LinkHtml("acceptfile_" + Id(taskId), "接收") +
                                   "，还是" + LinkHtml("refusefile_" + Id(taskId), "谢绝") +
                                   "该文件"));
}

std::string InviteSentHtml(int kind, std::string_view nick) {
    const std::string_view what = KindText(kind);
    if (what.empty()) {
        return {};
    }
    // Only kinds 0 and 1 reach this point, so the cancel link is always "cancelinvite_0" or
    // "cancelinvite_1".
    return TextToHtml(
        InfoLineHtml("您已经邀请 " + HtmlEscape(nick) + " " + std::string(what) + "，请等待回应或" +
                     LinkHtml("cancelinvite_" + std::to_string(kind), "取消") + "该邀请。"));
}

std::string InviteReceivedHtml(int kind, std::string_view nick) {
    // Clearing bit 7 before the lookup makes kind 0x81 read as 1 (voice) and 0x82 as 2, which has
    // no text and gives the empty result; the link ids carry the cleared kind.
    const int k = kind & ~0x80;
    const std::string_view what = KindText(k);
    if (what.empty()) {
        return {};
    }
    const std::string n = std::to_string(k);
    return TextToHtml(InfoLineHtml(HtmlEscape(nick) + "邀请您" + std::string(what) + "，您是 " +
                                   LinkHtml("acceptinvite_" + n, "接受") + " 还是 " +
                                   LinkHtml("refuseinvite_" + n, "谢绝") + " 该邀请。"));
}

std::string
ConvertMessageCodes(std::string_view text,
                    const std::function<std::string(std::string_view code)>& codeToHtml) {
    std::string out;
    out.reserve(text.size());
    // The first replacement of a code serves every later occurrence of it.
    std::map<std::string, std::string, std::less<>> replaced;
    // Trace with codeToHtml("x") = "<img>" on "a[x]b[x]": the first pass appends "a<img>" and
    // moves pos to 4, and the second takes "<img>" from the cache, giving "a<img>b<img>".
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find('[', pos);
        const size_t close = open == std::string_view::npos ? open : text.find(']', open + 1);
        // When no "[" remains, or the last "[" has no "]" after it, the loop stops and the tail is
        // copied unchanged after it.
        if (close == std::string_view::npos) {
            break;
        }
        const std::string_view code = text.substr(open + 1, close - open - 1);
        auto it = replaced.find(code);
        if (it == replaced.end()) {
            std::string html = codeToHtml(code);
            // Empty answers are not stored, so codeToHtml is asked again for each later occurrence
            // of a code it rejected.
            if (!html.empty()) {
                it = replaced.emplace(std::string(code), std::move(html)).first;
            }
        }
        if (it == replaced.end()) {
            // Only the "[" is copied, so a rejected code can still contain a real one: "[[smile]"
            // first tries "[smile", copies "[", then converts "smile".
            out.append(text.substr(pos, open + 1 - pos));
            pos = open + 1;
            continue;
        }
        out.append(text.substr(pos, open - pos));
        out += it->second;
        pos = close + 1;
    }
    out.append(text.substr(pos));
    return out;
}

std::vector<std::string> PictureFilesIn(std::string_view html,
                                        const std::filesystem::path& folder) {
    std::vector<std::string> names;
    // Appending an empty element and taking the parent drops any trailing separator, so "/a/pics"
    // and "/a/pics/" both become "/a/pics", which is the form parent_path() gives for a file
    // inside it.
    const std::filesystem::path dir = (folder / "").parent_path();
    constexpr std::string_view kSrc = "src=\"";
    for (size_t at = html.find(kSrc); at != std::string_view::npos; at = html.find(kSrc, at)) {
        at += kSrc.size();
        const size_t end = html.find('"', at);
        if (end == std::string_view::npos) {
            break;
        }
        // The source is unescaped so that it compares with the plain path the builders escaped,
        // and at moves past the closing quote before any skip so the next search starts after this
        // attribute.
        const std::filesystem::path path(Unescape(html.substr(at, end - at)));
        at = end + 1;
        // Only a file right inside the folder: no other folder, no ".." on the way.
        if (!path.is_absolute() || path.parent_path() != dir || !path.has_filename() ||
            path.filename() == "." || path.filename() == "..") {
            continue;
        }
        const std::string name = path.filename().string();
        // A linear search keeps first-seen order and drops repeated names.
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    return names;
}
