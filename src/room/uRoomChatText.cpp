/*
 * Holds the room's text rules. Received text has its tags deleted and is escaped, then its
 * bracketed emoticon codes become image tags. Messages are masked by the filter patterns, and
 * received lines of kinds 0 and 3 are split into nick, font name and message. Sending is checked
 * in a fixed order of refusals, each with its text, and addresses clicked or hovered in the chat
 * panes are decoded into user, video and private-mic links.
 */
#include "room/uRoomChatText.h"

#include "common/uGbk.h"
#include "common/uHtmlText.h"
#include "common/uSettingFiles.h"

#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <algorithm>

namespace {

// Groups 0 and 6 both count as unregistered in CheckChatSend.
constexpr uint8_t kGroupGuest = 0;
constexpr uint8_t kGroupRegistered = 6;
// 120000 ms is two minutes, the wait the refusal text names.
constexpr uint32_t kNewUserWaitMs = 120000;
constexpr std::string_view kParamPrefix = "http://param/";

// The decimal text of a 32-bit number (user ids, emoticon codes).
std::optional<uint32_t> UserIdText(std::string_view text) {
    // Ten digits is the most a 32-bit number needs. A 64-bit sum of ten digits cannot overflow, so
    // the range check below catches 4294967296 and above. Leading zeros count toward the ten.
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// The search goes on after the inserted text, so a replacement containing `what` is never replaced
// again.
void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) {
        return;
    }
    size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
}

// Every occurrence of `word` (ASCII letters, any case) removed.
std::string RemoveNoCase(std::string_view text, std::string_view lowerWord) {
    std::string out(text);
    for (;;) {
        // Lowering again on each round also finds an occurrence that a removal joins together:
        // "mrmryesyes" loses both.
        const size_t at = AsciiLower(out).find(lowerWord);
        if (at == std::string::npos) {
            return out;
        }
        out.erase(at, lowerWord.size());
    }
}

// The id of a video link: the address from the word on, without its last character, with the
// word and every "/\" removed.
uint32_t VideoLinkId(std::string_view address, std::string_view lowerWord) {
    const size_t start = AsciiLower(address).find(lowerWord);
    if (start == std::string::npos || start + 1 >= address.size()) {
        return 0;
    }
    std::string piece(address.substr(start, address.size() - 1 - start));
    piece = RemoveNoCase(piece, lowerWord);
    ReplaceAll(piece, "/\\", "");
    return UserIdText(piece).value_or(0);
}

bool IsBlankChar(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

} // namespace

// ---- Emoticon codes ----

std::string DeleteTags(std::string_view text) {
    std::string out(text);
    size_t from = 0;
    for (;;) {
        // Everything from a '<' to the next '>' is removed. A '<' without a later '>' ends the
        // scan and stays in the text.
        const size_t open = out.find('<', from);
        if (open == std::string::npos) {
            return out;
        }
        const size_t close = out.find('>', open);
        if (close == std::string::npos) {
            return out;
        }
        out.erase(open, close - open + 1);
        // Scanning again from the removed tag's place also removes a tag that directly follows.
        from = open;
    }
}

std::string ReplaceBracketCodes(std::string_view text, const TBracketCode& replace) {
    std::string out(text);
    size_t pos = 0;
    while (pos < out.size()) {
        const size_t open = out.find('[', pos);
        if (open == std::string::npos) {
            break;
        }
        const size_t close = out.find(']', open + 1);
        if (close == std::string::npos) {
            break;
        }
        // The code is the text up to the first ']' after the '['. A code the callback rejects is
        // passed over by moving one past its '['.
        const std::string code = out.substr(open + 1, close - open - 1);
        const std::string tag = replace(code);
        if (tag.empty()) {
            pos = open + 1;
            continue;
        }
        // Every "[code]" in the text is replaced at once, later ones included.
        ReplaceAll(out, "[" + code + "]", tag);
        // On after the picture, so a tag can never be scanned again.
        pos = open + tag.size();
    }
    return out;
}

std::string EmotionImgTag(std::string_view code, bool memberFlag, const TEmotionTagRule& rule) {
    // Only a decimal code names an emoticon; anything else stays as bracketed text.
    const std::optional<uint32_t> number = UserIdText(code);
    if (!number) {
        return {};
    }
    const auto n = static_cast<int64_t>(*number);
    const TEmotionRanges& r = rule.ranges;
    // Both ranges are inclusive; a code in neither range stays as it was.
    const bool system = n >= r.SysStartId && n <= r.SysEndId;
    const bool vip = n >= r.VipStartId && n <= r.VipEndId;
    if (!system && !vip) {
        return {};
    }
    // A code in the vip range, with the member flag set and no member right, becomes the text "-1"
    // instead of a picture.
    if (vip && memberFlag && !rule.memberRight) {
        return "-1";
    }
    const std::filesystem::path file =
        rule.programFolder / "Emotion" / (std::string(code) + ".gif");
    return "<img src='" + PathToFileUrl(file.string()) + "'>";
}

std::string ReplaceEmotionCodes(std::string_view text, bool memberFlag,
                                const TEmotionTagRule& rule) {
    // Tags are deleted and the text escaped before codes are replaced, so the only tags in the
    // result are the emoticon pictures added here.
    return ReplaceBracketCodes(HtmlEscape(DeleteTags(text)), [&](std::string_view code) {
        return EmotionImgTag(code, memberFlag, rule);
    });
}

// ---- Message filter ----

std::vector<std::string> ReadFilterPatterns(const std::filesystem::path& file) {
    std::vector<std::string> patterns;
    for (std::string& line : ReadTextLines(file)) {
        // Empty lines and patterns that do not compile are dropped; the rest keep their file
        // order.
        if (!line.empty() && QRegularExpression(QString::fromStdString(line)).isValid()) {
            patterns.push_back(std::move(line));
        }
    }
    return patterns;
}

std::string MaskByRegExpr(std::string_view text, std::string_view pattern) {
    const QRegularExpression re(QString::fromUtf8(pattern.data(), qsizetype(pattern.size())),
                                QRegularExpression::DotMatchesEverythingOption |
                                    QRegularExpression::UseUnicodePropertiesOption);
    // An empty pattern would match the empty text everywhere, so the text comes back unchanged.
    if (!re.isValid() || pattern.empty()) {
        return std::string(text);
    }
    const QString input = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // For example, pattern "ab+" on "xabbbyab" matches "abbb" and "ab". Replacing each everywhere
    // gives "x*yab" and then "x*y*".
    QString result = input;
    QRegularExpressionMatchIterator it = re.globalMatch(input);
    while (it.hasNext()) {
        const QString matched = it.next().captured(0);
        if (!matched.isEmpty()) {
            result.replace(matched, QStringLiteral("*"), Qt::CaseSensitive);
        }
    }
    return result.toStdString();
}

std::string FilterText(std::string_view text, const std::vector<std::string>& patterns) {
    // Bytes up to the space count as blank, so an empty or blank text gives the empty text and no
    // pattern runs.
    const auto first = std::find_if_not(text.begin(), text.end(), IsBlankChar);
    if (first == text.end()) {
        return {};
    }
    std::string result(text);
    for (const std::string& pattern : patterns) {
        result = MaskByRegExpr(result, pattern);
    }
    return result;
}

// ---- Received lines ----

TChatTextParts SplitChatText(uint8_t kind, std::string_view text) {
    TChatTextParts parts;
    // Only kinds 0 and 3 carry prefixes; a line of any other kind is all message.
    if (kind != 0 && kind != 3) {
        parts.message = std::string(text);
        return parts;
    }
    std::string_view rest = text;
    if (kind == 3) {
        // For example, kind 3 "Tom*Song|hi" gives nick "Tom", font "Song" and message "hi".
        // Without a '*' or '|', that part stays empty and the text is kept for what follows.
        if (const size_t star = rest.find('*'); star != std::string_view::npos) {
            parts.nick = std::string(rest.substr(0, star));
            rest.remove_prefix(star + 1);
        }
    }
    if (const size_t bar = rest.find('|'); bar != std::string_view::npos) {
        parts.fontName = std::string(rest.substr(0, bar));
        rest.remove_prefix(bar + 1);
    }
    parts.message = std::string(rest);
    return parts;
}

std::string CutToGbkBytes(std::string_view text, size_t maxBytes) {
    return GbkToUtf8(Utf8ToGbkCut(text, maxBytes));
}

// ---- Sending ----

TChatSendCheck CheckChatSend(const TChatSendState& s) {
    // The order of the checks decides which refusal is shown. A barred user is never told about
    // whispering, and an unregistered whisper is refused before the waiting time is checked.
    if (!s.loggedIn || s.inputEmpty) {
        return TChatSendCheck::Nothing;
    }
    if (s.ownBarred) {
        return TChatSendCheck::Barred;
    }
    const bool unregistered = s.ownGroup == kGroupGuest || s.ownGroup == kGroupRegistered;
    if (s.hasTarget && s.whisper && unregistered) {
        return TChatSendCheck::GuestWhisper;
    }
    // For example, group 6 at 60000 ms since login, speaking to all, gives NewUserWait; at 120000
    // ms it may send.
    if (unregistered && s.sinceLoginMs < kNewUserWaitMs) {
        return TChatSendCheck::NewUserWait;
    }
    if (s.whisper && !s.hasTarget) {
        return TChatSendCheck::WhisperToNone;
    }
    return TChatSendCheck::Send;
}

std::string ChatSendRefusalText(TChatSendCheck check, std::string_view rechargeUrl) {
    // The address is escaped because it goes inside a quoted href.
    const std::string url = HtmlEscape(rechargeUrl);
    switch (check) {
        case TChatSendCheck::Barred:
            return "您已被禁止发言";
        case TChatSendCheck::GuestWhisper:
            return "【系统提示】：您还不能使用悄悄话，点击<a href=\"" + url +
                   "\" target=\"_blank\"> 升级成VIP </a>后才可以使用！";
        case TChatSendCheck::NewUserWait:
            return "【系统提示】：您不是VIP用户，限制2分钟后发言，需要<a href=\"" + url +
                   "\" target=\"_blank\">升级到VIP</a>才能无限制发言哦";
        case TChatSendCheck::WhisperToNone:
            return "您当前选择的交谈对象为所有人，不能对使用悄悄话";
        case TChatSendCheck::Send:
        // Sending and having nothing to send get no refusal text.
        case TChatSendCheck::Nothing:
            break;
    }
    return {};
}

bool TAutoReplyGate::Allow(uint32_t sender, uint32_t nowMs) {
    const auto it = m_last.find(sender);
    // The unsigned difference stays right when the millisecond clock wraps. A refused message does
    // not renew the time, so the interval counts from the last allowed one, and a first message
    // from a sender is always allowed.
    if (it != m_last.end() && nowMs - it->second < kIntervalMs) {
        return false;
    }
    m_last[sender] = nowMs;
    return true;
}

// ---- Links in the panes ----

TPaneLink ParsePaneLink(std::string_view rawAddress) {
    // Percent escapes are decoded first so encoded addresses still match the words below.
    const QByteArray decoded =
        QUrl::fromPercentEncoding(QByteArray(rawAddress.data(), qsizetype(rawAddress.size())))
            .toUtf8();
    const std::string address(decoded.constData(), size_t(decoded.size()));
    const std::string lower = AsciiLower(address);
    TPaneLink link;
    // about:blank gives the link with its default fields.
    if (lower == "about:blank") {
        return link;
    }
    if (address.find("www.") != std::string::npos) {
        link.kind = TPaneLink::Kind::Navigate;
        return link;
    }
    // The video words are matched in any case, "mrcancel1v1" before "mryes" and "mrno".
    if (lower.find("mrcancel1v1") != std::string::npos) {
        link.kind = TPaneLink::Kind::CancelVideo;
        link.id = VideoLinkId(address, "mrcancel1v1");
        return link;
    }
    if (lower.find("mryes") != std::string::npos) {
        link.kind = TPaneLink::Kind::VideoYes;
        link.id = VideoLinkId(address, "mryes");
        return link;
    }
    if (lower.find("mrno") != std::string::npos) {
        link.kind = TPaneLink::Kind::VideoNo;
        link.id = VideoLinkId(address, "mrno");
        return link;
    }
    link.kind = TPaneLink::Kind::Navigate;
    // Only our own user links; every other address is an outside page.
    if (lower.rfind(kParamPrefix, 0) != 0) {
        return link;
    }
    const std::string rest = address.substr(kParamPrefix.size());
    std::string idText;
    if (address.find("PrivateMic") != std::string::npos) {
        link.privateMic = true;
        idText = rest.substr(0, rest.find("/PrivateMic"));
    } else if (address.find("MicPrivateSure") != std::string::npos) {
        link.micPrivateSure = true;
        idText = rest.substr(0, rest.find("/MicPrivate"));
        const std::string_view mark = "MicPrivateSure/";
        if (const size_t at = address.find(mark); at != std::string::npos) {
            const std::string after = address.substr(at + mark.size());
            if (!after.empty()) {
                link.answer = after.back();
                link.asker = UserIdText(after.substr(0, after.size() - 1)).value_or(0);
            }
        }
    } else if (!rest.empty()) {
        idText = rest.substr(0, rest.size() - 1);
    }
    for (const std::string_view mark : {std::string_view("|yes"), std::string_view("|no")}) {
        if (idText.size() >= mark.size() &&
            idText.compare(idText.size() - mark.size(), mark.size(), mark) == 0) {
            idText.resize(idText.size() - mark.size());
            link.answerLink = true;
            break;
        }
    }
    const std::optional<uint32_t> id = UserIdText(idText);
    // An id that is not a decimal number, or is 0, makes the address an ordinary page, dropping
    // the flags set above.
    if (!id || *id == 0) {
        return TPaneLink{TPaneLink::Kind::Navigate};
    }
    link.kind = TPaneLink::Kind::User;
    link.id = *id;
    return link;
}

std::optional<uint32_t> HoveredLinkUser(std::string_view address) {
    // The prefix is looked for anywhere and case-sensitively. An address without it is no user
    // link.
    if (address.find(kParamPrefix) == std::string_view::npos) {
        return std::nullopt;
    }
    if (address.size() <= kParamPrefix.size()) {
        return 0u;
    }
    // The id is the text from position 13, the prefix's length, up to the last character. A bare
    // prefix or a non-number gives 0.
    const std::string_view idText =
        address.substr(kParamPrefix.size(), address.size() - kParamPrefix.size() - 1);
    return UserIdText(idText).value_or(0);
}
