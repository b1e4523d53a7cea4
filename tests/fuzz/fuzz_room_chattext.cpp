// Feeds random received chat texts to the room's chat text rules. Input: one byte of the chat
// kind, then the text. Checks: a received text becomes HTML that brings no markup of its own
// (every "<" left is one of our emoticon pictures), the parts of a line are pieces of its text,
// a row's nick is at most 16 GBK bytes, and pane addresses never make a user link of a
// non-number.
#include "common/uGbk.h"
#include "fuzz/uFuzzCheck.h"
#include "room/uRoomChatText.h"
#include "room/uRoomUserRows.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) {
        return 0;
    }
    const uint8_t kind = data[0] % 5;
    // An exactly sized heap copy so reads past the end are caught.
    const std::vector<char> copy(data + 1, data + size);
    const std::string text(copy.begin(), copy.end());

    TEmotionTagRule rule;
    rule.ranges = {0, 89, 200, 409};
    rule.programFolder = "/p";
    const std::string html = ReplaceEmotionCodes(text, (kind & 1) != 0, rule);
    const std::string picture = "<img src='file:///p/Emotion/";
    for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        FuzzCheck(html.compare(at, picture.size(), picture) == 0);
    }
    FuzzCheck(html.find('"') == std::string::npos);

    const TChatTextParts parts = SplitChatText(kind, text);
    FuzzCheck(text.find(parts.message) != std::string::npos);
    FuzzCheck(parts.nick.size() + parts.fontName.size() + parts.message.size() <= text.size());

    FuzzCheck(Utf8ToGbk(RowNick(text)).size() <= 16 || Utf8ToGbk(text).size() <= 16);

    const TPaneLink link = ParsePaneLink(text);
    if (link.kind == TPaneLink::Kind::User) {
        FuzzCheck(link.id != 0);
    }
    (void)HoveredLinkUser(text);
    (void)FilterText(text, {"a+", "[0-9]{2}"});
    return 0;
}
