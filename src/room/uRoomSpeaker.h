#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

class IRoomDialogHost;
class IRoomDialogLink;
class IRoomDialogs;
struct TChatFont;
struct TRichPart;

// ---- The composer's rules, without widgets ----

// Characters the loudspeaker editor takes: 34 small, 70 big.
[[nodiscard]] int SpeakerTextLimit(uint8_t kind);
// Height of the preview panes: 64 small, 127 big.
[[nodiscard]] int SpeakerPaneHeight(uint8_t kind);
// The preview's header: the sender's link and ":"; the system account (id 1) links home.
[[nodiscard]] std::string SpeakerHeaderHtml(uint32_t ownId, const std::string& nick,
                                            uint32_t linkColor, const std::string& homeUrl);
// Every line but the system account's glows.
[[nodiscard]] bool SpeakerGlow(uint32_t ownId);
// The live preview's markup: header, style tags and the message in the font.
[[nodiscard]] std::string ApplySpeakerTemplate(const std::string& header, const std::string& msg,
                                               const TChatFont& font);
// The background picture's address for index n (none for 0).
[[nodiscard]] std::string SpeakerBackgroundUrl(const std::filesystem::path& programFolder,
                                               int index);
// A link of the preview: the user id it names (0 for none) and whether it is an answer link;
// none for an address that navigates ("about:blank" and "www." addresses).
struct TPreviewLink {
    uint32_t userId = 0;
    bool answer = false;
};
[[nodiscard]] std::optional<TPreviewLink> SpeakerPreviewLink(const QString& address);
// The editor's runs after the filter: none when no text run changed, so that the editor keeps
// its pictures and caret. Blank runs pass unchanged.
[[nodiscard]] std::optional<std::vector<TRichPart>>
FilterRichRuns(const std::vector<TRichPart>& parts,
               const std::function<std::string(const std::string&)>& filter);
// The welcome texts and the announcement refuse "<", "-", ">", "&lt;" and "&gt;".
[[nodiscard]] bool HasWelcomeMarkup(const QString& text);

// ---- The feature ----

// The loudspeaker and the temporary announcement: opening their editors, sending their lines,
// and the loudspeaker's answer. User-interface thread.
class TRoomSpeaker {
public:
    TRoomSpeaker(IRoomDialogHost& host, IRoomDialogLink& link, IRoomDialogs& dialogs);

    // acSpeaker, bttnSpeaker.
    void acSpeakerExecute();
    // WM_ROOM_SEND_SPEAKER.
    void WMSendSpeaker();
    // WM_ROOM_SPEAKER_CLOSE.
    void WMSpeakerClose();
    // acMngMsg.
    void acMngMsgExecute();
    // btnGongGao (its own refusal text).
    void btnGongGaoClick();
    // ROOM_CMD_SPEAKER_ANS.
    void HandleSpeakerResult(std::span<const uint8_t> msg);

    // The composer's send button; default nothing (the window posts WM_ROOM_SEND_SPEAKER).
    void SetOnSend(std::function<void()> onSend) { m_onSend = std::move(onSend); }
    void SetOnUserLink(std::function<void(uint32_t)> onUserLink) {
        m_onUserLink = std::move(onUserLink);
    }

private:
    void Announce(const std::string& refusal);

    IRoomDialogHost& m_host;
    IRoomDialogLink& m_link;
    IRoomDialogs& m_dialogs;
    std::function<void()> m_onSend;
    std::function<void(uint32_t)> m_onUserLink;
};
