#pragma once

#include "zephane/uMessageCodec.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The text side of the room's chat: what a received or sent line looks like before it goes into
// a pane, the message filter, and what a click on a link of a pane means. Texts are UTF-8.

// ---- Emoticon codes ----

// Deletes the tags of a received text: while the text holds a "<" with a ">" after it, the
// characters from that "<" through the first ">" after it go. A ">" before the first "<" stays
// as text, so a stray ">" cannot stop the deletion from ending.
[[nodiscard]] std::string DeleteTags(std::string_view text);

// One bracketed code ("5" of "[5]") to its replacement; empty: the code stays.
using TBracketCode = std::function<std::string(std::string_view code)>;
// Scans the text left to right for "[" ... "]": a non-empty replacement takes the place of every
// "[" code "]" of the text and the scan goes on after it; an empty one moves the scan one
// character on.
[[nodiscard]] std::string ReplaceBracketCodes(std::string_view text, const TBracketCode& replace);

// Which emoticon numbers exist and who may use the VIP ones.
struct TEmotionTagRule {
    TEmotionRanges ranges;
    // The own user holds right 21 (member emoticons).
    bool memberRight = false;
    std::filesystem::path programFolder;
};

// One code to its picture tag: empty for a code that is not a decimal number or lies in neither
// range; "-1" for a VIP number asked with the member flag by a user without right 21; otherwise
// <img src='file:///.../Emotion/N.gif'>.
[[nodiscard]] std::string EmotionImgTag(std::string_view code, bool memberFlag,
                                        const TEmotionTagRule& rule);

// A received or echoed chat text as HTML: tags deleted, the rest escaped, emoticon codes turned
// into pictures.
[[nodiscard]] std::string ReplaceEmotionCodes(std::string_view text, bool memberFlag,
                                              const TEmotionTagRule& rule);

// ---- Message filter ----

// The patterns of "Setting\FilterMessage.txt": one regular expression a line, in file order.
// Empty lines and patterns the engine rejects are left out.
[[nodiscard]] std::vector<std::string> ReadFilterPatterns(const std::filesystem::path& file);

// Every match of the pattern (searched on the text as given, dot matching line ends) makes each
// occurrence of the matched text in the result one "*". An invalid pattern and empty matches
// change nothing.
[[nodiscard]] std::string MaskByRegExpr(std::string_view text, std::string_view pattern);

// Empty for a text that is blank once blanks and control characters are trimmed; otherwise the
// untrimmed text with every pattern applied in order, each on the result of the one before.
[[nodiscard]] std::string FilterText(std::string_view text,
                                     const std::vector<std::string>& patterns);

// ---- Received lines ----

// The parts of a received chat text: kinds 0 and 3 carry the sender's font name and "|" in
// front of the message, kind 3 further the nick and "*" in front of that. A text without the
// separators is all message.
struct TChatTextParts {
    std::string nick;
    std::string fontName;
    std::string message;
};
[[nodiscard]] TChatTextParts SplitChatText(uint8_t kind, std::string_view text);

// The text cut to at most `maxBytes` bytes of its GBK form, on a character boundary.
[[nodiscard]] std::string CutToGbkBytes(std::string_view text, size_t maxBytes);

// ---- Sending ----

// What happens to a line the user asks to send, before it is encoded.
enum class TChatSendCheck : uint8_t {
    Send,
    Nothing,       // not logged in, or an empty input box
    Barred,        // "您已被禁止发言"
    GuestWhisper,  // whisper of an unregistered user
    NewUserWait,   // an unregistered user within two minutes of the login
    WhisperToNone, // whisper with everybody as the target: a message box
};

struct TChatSendState {
    bool loggedIn = false;
    bool inputEmpty = true;
    bool ownBarred = false; // bit 3 of the own first flag byte
    uint8_t ownGroup = 0;   // groups 0 and 6 are unregistered
    bool hasTarget = false; // cbTalk shows a user
    bool whisper = false;   // cbPrivateChat ticked
    uint32_t sinceLoginMs = 0;
};
[[nodiscard]] TChatSendCheck CheckChatSend(const TChatSendState& s);

// The notice of a refusal; `rechargeUrl` goes into its link.
[[nodiscard]] std::string ChatSendRefusalText(TChatSendCheck check, std::string_view rechargeUrl);

// Whether the automatic reply may answer this sender now: once a minute per sender, so that two
// clients answering each other do not loop.
class TAutoReplyGate {
public:
    static constexpr uint32_t kIntervalMs = 60000;
    [[nodiscard]] bool Allow(uint32_t sender, uint32_t nowMs);
    void Clear() { m_last.clear(); }

private:
    std::map<uint32_t, uint32_t> m_last;
};

// ---- Links in the panes ----

// What a navigation in a chat pane asks for.
struct TPaneLink {
    enum class Kind : uint8_t {
        Ignore,      // "about:blank"
        Navigate,    // left to the pane: an outside page opens in the desktop browser
        CancelVideo, // "mrcancel1v1" + id
        VideoYes,    // "mryes" + id
        VideoNo,     // "mrno" + id
        User,        // "http://param/" + id + ...
    };
    Kind kind = Kind::Ignore;
    uint32_t id = 0;
    // User links: a trailing "|yes" or "|no"; a "PrivateMic" link; a "MicPrivateSure" link with
    // the asker's id and the answer character.
    bool answerLink = false;
    bool privateMic = false;
    bool micPrivateSure = false;
    uint32_t asker = 0;
    char answer = 0;
};
// The address as the pane reports it (percent-encoding is undone first). A user link whose id
// is not a decimal number other than 0 is Navigate; a video link keeps id 0 then (its
// navigation is cancelled and nothing else happens).
[[nodiscard]] TPaneLink ParsePaneLink(std::string_view address);

// The user id of a hovered link for the right-click menu: nullopt when the address holds no
// "http://param/"; otherwise the address from its 14th character without its last as a number,
// 0 when it is none.
[[nodiscard]] std::optional<uint32_t> HoveredLinkUser(std::string_view address);
