// Runs every room HTML builder on random texts. Input: two bytes of numbers (seal id, style),
// then up to six texts separated by zero bytes: id, name, colour text or address, caption,
// speaker template, message. Checks: ids are quoted and only decimal numbers (or our verb +
// number link ids) make links; only http and https addresses make outside links; outside text
// never brings markup of its own; the replace script reads back to its text.
#include "common/uHtmlText.h"
#include "fuzz/uFuzzCheck.h"
#include "platform/uPaneScript.h"
#include "room/uHtmlCodec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool IsDecimal(std::string_view s) {
    if (s.empty() || s.size() > 10) {
        return false;
    }
    for (const char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return std::stoull(std::string(s)) <= 0xFFFFFFFFull;
}

bool StartsWithNoCase(std::string_view s, std::string_view lowerPrefix) {
    if (s.size() < lowerPrefix.size()) {
        return false;
    }
    for (size_t i = 0; i < lowerPrefix.size(); ++i) {
        const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (c != lowerPrefix[i]) {
            return false;
        }
    }
    return true;
}

// A user link built for a checked id: empty exactly for ids that are no number, else the id
// quoted and the escaped name inside.
void CheckUserLink(const std::string& html, std::string_view id, bool idOk, std::string_view name) {
    FuzzCheck(html.empty() == !idOk);
    if (idOk) {
        FuzzCheck(html.find("<a id=\"" + std::string(id) + "\" href=\"http://param/" +
                            std::string(id) + "/") != std::string::npos);
        FuzzCheck(html.find(TextToHtml(HtmlEscape(name))) != std::string::npos);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The speaker template repeats the message once per placeholder: keep that small.
    if (size < 2 || size > 8192) {
        return 0;
    }
    const int sealId = data[0];
    const uint8_t style = data[1];
    // An exactly sized heap copy so reads past the end are caught.
    const std::vector<char> copy(data + 2, data + size);
    const std::string_view rest(copy.data(), copy.size());
    std::vector<std::string_view> texts;
    size_t pos = 0;
    while (texts.size() < 6) {
        const size_t end = rest.find('\0', pos);
        texts.push_back(rest.substr(pos, end == std::string_view::npos ? end : end - pos));
        if (end == std::string_view::npos) {
            break;
        }
        pos = end + 1;
    }
    texts.resize(6);
    const std::string_view id = texts[0];
    const std::string_view name = texts[1];
    const std::string_view colorOrAddress = texts[2];
    const std::string_view caption = texts[3];
    const std::string_view speakerTemplate = texts[4];
    const std::string_view message = texts[5];

    const bool userId = IsDecimal(id);
    size_t verb = 0;
    while (verb < id.size() &&
           ((id[verb] >= 'a' && id[verb] <= 'z') || (id[verb] >= 'A' && id[verb] <= 'Z'))) {
        ++verb;
    }
    const bool linkId = IsDecimal(id.substr(verb));
    const uint32_t color = static_cast<uint32_t>(sealId * 0x010203u);

    CheckUserLink(UserLinkHtml(id, name, color), id, linkId, name);
    CheckUserLink(SealUserLinkHtml(id, name, colorOrAddress, sealId), id, userId, name);
    CheckUserLink(SealUserLinkHtml2(id, name, color, sealId), id, userId, name);
    CheckUserLink(SealUserLinkHtml3(id, name, color, sealId, caption), id, userId, name);
    CheckUserLink(PrivateMicLinkHtml(id, name, color), id, userId, name);
    CheckUserLink(PrivateMicSureLinkHtml(id, name, color, style), id, userId, name);

    const std::string outside = OutsideLinkHtml(id, colorOrAddress, caption);
    FuzzCheck(outside.empty() == !userId);
    const bool web =
        StartsWithNoCase(colorOrAddress, "http://") || StartsWithNoCase(colorOrAddress, "https://");
    FuzzCheck(!userId || (outside.find("<a ") != std::string::npos) == web);
    FuzzCheck(!userId || outside.find(TextToHtml(HtmlEscape(caption))) != std::string::npos);

    TChatFont font;
    font.name = std::string(name);
    font.size = static_cast<uint8_t>(sealId);
    font.color = color;
    font.style = style;
    (void)FontTextHtml(message, font);
    (void)SpeakerTextHtml(message, font);
    (void)GiftLineHtml(message);
    (void)SystemLineHtml(message, style);
    (void)OliveLineHtml(message);
    (void)ColorLineHtml(message, (style & 1) != 0);
    (void)NameHtml(message, (style & 2) != 0, color);
    (void)AnnouncementHtml(message);
    (void)SpeakerHtml(speakerTemplate, message, colorOrAddress, (style & 4) != 0);
    (void)PathToFileUrl(caption);

    // The replace script our panes carry out gives back the text it was built with.
    const std::string script = ReplaceElementScript(id, message);
    FuzzCheck(script.empty() == !IsScriptIdentifier(id));
    const QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    if (!script.empty() && text.toUtf8() == QByteArray(message.data(), message.size())) {
        const std::vector<TPaneSegment> back = SplitPaneSegments(QString::fromStdString(script));
        FuzzCheck(back.size() == 1 && back[0].kind == TPaneSegment::Kind::Replace &&
                  back[0].first == QString::fromStdString(std::string(id)) &&
                  back[0].second == text);
    }
    return 0;
}
