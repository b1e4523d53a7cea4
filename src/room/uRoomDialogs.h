#pragma once

#include "common/uChatFont.h"
#include "room/uRoomChatText.h"
#include "room/uRoomPane.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class IServicePage;
class QWidget;
class TFormSpeaker;
class TfrmGongGao;
class TRoomSettingForm;
class THotsaySetForm;
class TFormChangeUserInfo;
class TfrmSetSalutatory;
struct TRoomSettingsSession;

// The loudspeaker composer's set-up at each opening.
struct TSpeakerSetup {
    uint32_t ownId = 0;
    std::string ownNick;
    uint32_t linkColor = 0;
    TEmotionTagRule rule;
    bool guest = false; // the own user is of group 0 (the codec drops member emoticons)
    // The room's message filter.
    std::function<std::string(const std::string&)> filter;
    // The editor's send button (posts WM_ROOM_SEND_SPEAKER to the room window).
    std::function<void()> onSend;
    // A user link of the preview was clicked (user id): the room's user menu for him.
    std::function<void(uint32_t)> onUserLink;
};

// The line its send button hands over: wire text and how it goes out.
struct TSpeakerLine {
    std::string text;
    uint32_t repeat = 1;
    uint8_t background = 0;
    uint8_t kind = 0; // 0 small, 1 big with background
    TChatFont font;
};

// The announcement editor's OK: wire text and font.
struct TAnnouncementLine {
    std::string text;
    TChatFont font;
};

// The own-information dialog's controls.
struct TUserInfoValues {
    uint32_t userId = 0;
    QString nick;
    QString sex; // "男" or "女"
    QString age;
    bool locationVisible = false;
    bool hidden = false;
    bool changePassword = false;
    QString oldPassword, newPassword, repeatPassword;
};

// The auto-reply dialog's data.
struct TAutoReplyValues {
    bool on = false;
    QString text;
};

// Makes a page of the service that fills `holder` (the holder keeps it).
using TServicePageFactory = std::function<IServicePage*(QWidget* holder)>;
// The real one: a TServicePane.
[[nodiscard]] IServicePage* ServicePaneIn(QWidget* holder);

// The room window's dialogs: each runs modally on data handed to it and returns what the
// feature sends. One dialog per kind; the kinds that keep their state between runs are created once. The window's
// environment makes it, so tests replace it. User-interface thread.
class IRoomDialogs {
public:
    virtual ~IRoomDialogs() = default;

    // The loudspeaker composer, modal until closed; its send button calls setup.onSend.
    virtual void RunSpeaker(const TSpeakerSetup& setup) = 0;
    // The composer's line as it would go out; none without a composer.
    [[nodiscard]] virtual std::optional<TSpeakerLine> SpeakerLine() = 0;
    // After a line went out: its editor is emptied and focused.
    virtual void ClearSpeaker() = 0;
    // The composer closes (WM_ROOM_SPEAKER_CLOSE).
    virtual void CloseSpeaker() = 0;
    // The announcement editor; none after a cancel. The editor is emptied whatever happened.
    [[nodiscard]] virtual std::optional<TAnnouncementLine>
    RunAnnouncement(const TEmotionTagRule& rule, bool guest) = 0;
    // The settings dialog on the session; true on OK (session.info then holds the result).
    [[nodiscard]] virtual bool RunRoomSettings(TRoomSettingsSession& session) = 0;
    // The settings dialog's lists changed (when it exists).
    virtual void RoomListsChanged() = 0;
    // The welcome-text window: the joined text on OK when it changed.
    [[nodiscard]] virtual std::optional<std::string> RunSalutatory(uint32_t ownId) = 0;
    // 3101: the window (created when missing) fills its edits from the text it keeps.
    virtual void RefillSalutatory() = 0;
    // 3102: the window keeps the room's text and its edits take the parts that are no pictures.
    virtual void KeepSalutatory(const std::string& text) = 0;
    // The auto-reply dialog with its history file; the values on OK.
    [[nodiscard]] virtual std::optional<TAutoReplyValues>
    RunAutoReply(const TAutoReplyValues& values, uint32_t ownId) = 0;
    // The own-information dialog; the values on OK.
    [[nodiscard]] virtual std::optional<TUserInfoValues>
    RunChangeUserInfo(const TUserInfoValues& values) = 0;
    // Its nick, sex and age when it exists (the 1006 answer copies them).
    [[nodiscard]] virtual std::optional<TUserInfoValues> ChangeUserInfoValues() const = 0;
    // The quick-phrase editor; true when it saved the phrase file.
    [[nodiscard]] virtual bool RunHotSay() = 0;
    // The room picture page at this address.
    virtual void RunUpdateRoomPic(const QString& address) = 0;
};

// The program's dialogs, owned by the room window (their owner widget).
class TRoomDialogs final : public IRoomDialogs {
public:
    // `makePane` makes the composer's preview panes, `makePage` the service's pages of the
    // own-information and room-picture dialogs.
    TRoomDialogs(QWidget* owner, TRoomPaneFactory makePane,
                 TServicePageFactory makePage = ServicePaneIn);
    ~TRoomDialogs() override;

    void RunSpeaker(const TSpeakerSetup& setup) override;
    std::optional<TSpeakerLine> SpeakerLine() override;
    void ClearSpeaker() override;
    void CloseSpeaker() override;
    std::optional<TAnnouncementLine> RunAnnouncement(const TEmotionTagRule& rule,
                                                     bool guest) override;
    bool RunRoomSettings(TRoomSettingsSession& session) override;
    void RoomListsChanged() override;
    std::optional<std::string> RunSalutatory(uint32_t ownId) override;
    void RefillSalutatory() override;
    void KeepSalutatory(const std::string& text) override;
    std::optional<TAutoReplyValues> RunAutoReply(const TAutoReplyValues& values,
                                                 uint32_t ownId) override;
    std::optional<TUserInfoValues> RunChangeUserInfo(const TUserInfoValues& values) override;
    std::optional<TUserInfoValues> ChangeUserInfoValues() const override;
    bool RunHotSay() override;
    void RunUpdateRoomPic(const QString& address) override;

    // The dialogs that exist (tests and screenshots look at them).
    [[nodiscard]] TFormSpeaker* Speaker() const { return m_speaker.get(); }
    [[nodiscard]] TRoomSettingForm* Settings() const { return m_settings.get(); }

private:
    TfrmSetSalutatory& Salutatory();

    QWidget* m_owner;
    TRoomPaneFactory m_makePane;
    TServicePageFactory m_makePage;
    std::unique_ptr<TFormSpeaker> m_speaker;
    QPointer<TfrmGongGao> m_gongGao; // a child of the owner
    std::unique_ptr<TRoomSettingForm> m_settings;
    std::unique_ptr<TfrmSetSalutatory> m_salutatory;
    std::unique_ptr<TFormChangeUserInfo> m_userInfo;
    std::unique_ptr<THotsaySetForm> m_hotSay;
};
