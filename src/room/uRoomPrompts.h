#pragma once

#include <QString>
#include <QStringList>

#include <array>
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
struct TAutoReplyValues;
struct TUserInfoValues;

// ---- The small dialogs' rules, without widgets ----

// The welcome-text window's OK: the joined text "w1-w2-w3-whisper", or none when a text holds
// markup or a "-" (the whisper too, since a "-" in it would break the split of the joined text).
[[nodiscard]] std::optional<std::string> JoinSalutatory(const std::array<QString, 4>& texts);
// The four edits from a joined text: its first four non-empty parts between "-"; with
// `skipPictures` the parts that name an announcement picture are passed over.
[[nodiscard]] std::array<QString, 4> SplitSalutatory(const QString& text, bool skipPictures);

// The own-information dialog's OK: the error lines (each ended by a line break), empty when it
// may close.
[[nodiscard]] QString CheckUserInfo(const TUserInfoValues& values);

// The auto-reply dialog's OK: the kept flag and text, and the history as it is saved.
struct TAutoReplyOutcome {
    bool on = false;
    QString text;
    QStringList history;
};
[[nodiscard]] TAutoReplyOutcome AutoReplyOk(bool ticked, const QString& boxText,
                                            const QStringList& history);
// "Setting\AutoReply<id>.oskel": the history as text lines.
[[nodiscard]] std::filesystem::path AutoReplyFile(uint32_t ownId);
[[nodiscard]] QStringList ReadAutoReplyHistory(uint32_t ownId);
[[nodiscard]] bool WriteAutoReplyHistory(uint32_t ownId, const QStringList& history);

// "Setting\HotSay.oskel": the phrases as text lines in a zip archive.
[[nodiscard]] QStringList ReadHotSayFile(const std::filesystem::path& file);
[[nodiscard]] bool WriteHotSayFile(const std::filesystem::path& file, const QStringList& phrases);

// The points exchange's prompt: caption, text, icon kind, in/out input; the pressed button.
using TInfoPrompt =
    std::function<int(const QString& caption, const QString& text, int iconKind, QString& input)>;

// ---- The feature ----

// The room's small dialogs: welcome texts, auto reply, own information, quick phrases and the
// points exchange, with the answers that reach them. User-interface thread.
class TRoomPrompts {
public:
    TRoomPrompts(IRoomDialogHost& host, IRoomDialogLink& link, IRoomDialogs& dialogs,
                 TInfoPrompt prompt);

    // acSetSalutatory.
    void acSetSalutatoryExecute();
    // ROOM_CMD_SALUTATORY (3101): the notice and the window's edits from its kept text.
    void OnSalutatoryChanged();
    // ROOM_CMD_ANNOUNCEMENT (3102): the window keeps the text (after the window's own lines).
    void OnWelcomeTexts(const std::string& text);
    // acSetAutoReply, btnReplyAuto.
    void acSetAutoReplyExecute();
    // acChangeUserInfo, RzBmpButton3.
    void acChangeUserInfoExecute();
    // ROOM_CMD_CHANGE_USER_INFO_ANS.
    void OnChangeUserInfoAnswer(std::span<const uint8_t> msg);
    // N28: the quick-phrase editor.
    void N28Click();
    // acExchangeTick, lbl3, bttnExchangeTick.
    void acExchangeTickExecute();

private:
    IRoomDialogHost& m_host;
    IRoomDialogLink& m_link;
    IRoomDialogs& m_dialogs;
    TInfoPrompt m_prompt;
};
