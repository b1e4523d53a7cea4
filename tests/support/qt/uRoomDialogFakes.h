/*
 * Three fakes drive the room's dialog features without windows. A host answers from public fields,
 * a link turns each outgoing request into a text line, and a dialog set returns scripted results.
 * Tests fill the public fields first, run the feature, then read the recorded vectors and
 * counters. Unlike the feature host fake, lookups here ignore loggedIn, and most display and
 * selection calls return fixed values.
 */
#pragma once

#include "room/uRoomChatText.h"
#include "room/uRoomDialogHost.h"
#include "room/uRoomDialogs.h"
#include "room/uRoomProtocol.h"
#include "room/uRoomSettings.h"
#include "zephane/uRoomParam.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The room window as the dialog features see it: users in a map, what it shows in lists.
class TFakeDialogHost : public IRoomDialogHost {
public:
    bool loggedIn = true;
    uint32_t ownId = 5000;
    std::map<uint32_t, TRoomUser> users;
    std::vector<std::string> notices, publicLines, boxes, urlInfos;
    std::optional<uint32_t> chatTarget;
    bool cheersMuted = false;
    TRoomInfo roomInfo;
    TRoomParam param;
    std::vector<int64_t> coins;
    int hotSayReloads = 0;
    // The setters below write to these same fields, so a SetAutoReply call shows up in AutoReplyOn
    // and AutoReplyText.
    bool autoReplyOn = false;
    std::string autoReplyText;
    int hiddenToggles = 0;
    std::vector<uint32_t> refreshed;
    std::vector<uint32_t> posted;

    TRoomUser& AddUser(uint32_t id, const std::string& nick, uint8_t group = 7,
                       uint32_t rights = 0) {
        // operator[] creates the record or reuses it, so a second call for the same id keeps its
        // other fields. Every user gets the same sex and age, which a test can overwrite on the
        // returned record.
        TRoomUser& u = users[id];
        u.entry.userId = id;
        u.entry.nick = nick;
        u.entry.group = group;
        u.entry.rights = rights;
        u.entry.sex = "男";
        u.entry.age = "20";
        return u;
    }

    bool LoggedIn() const override { return loggedIn; }
    uint32_t OwnId() const override { return ownId; }
    const TRoomUser* FindUser(uint32_t id) const override {
        // Lookups return the map entry whatever loggedIn holds, so logging out changes only
        // LoggedIn's answer.
        const auto it = users.find(id);
        return it != users.end() ? &it->second : nullptr;
    }
    TRoomUser* UserRecord(uint32_t id) override {
        const auto it = users.find(id);
        return it != users.end() ? &it->second : nullptr;
    }
    std::string UserNameLinkHtml(uint32_t id, bool) const override {
        const TRoomUser* u = FindUser(id);
        // withId is ignored: a known user's nick is wrapped in square brackets, for example "[x]",
        // and an unknown id is returned as digits.
        return u != nullptr ? "[" + u->entry.nick + "]" : std::to_string(id);
    }
    // Always the id as digits, whether or not the user is known.
    std::string UserDisplayName(uint32_t id, bool) const override { return std::to_string(id); }
    void RefreshUser(uint32_t id) override { refreshed.push_back(id); }
    bool ExperienceAccount() const override { return false; }
    bool Masked(uint32_t) const override { return false; }
    uint32_t SelectedUser() const override { return 0; }
    void SetSelectedUser(uint32_t) override {}
    bool MenuFromUserList() const override { return false; }
    void AddNoticeLine(const std::string& html) override { notices.push_back(html); }
    void AppendPublic(const std::string& html) override { publicLines.push_back(html); }
    void ShowMessageBox(const QString& caption, const QString& text) override {
        boxes.push_back(caption.toStdString() + ": " + text.toStdString());
    }
    // Every question counts as confirmed, and none is recorded.
    bool AskOkCancel(const QString&, const QString&) override { return true; }
    void ShowUrlInfo(const QString& caption, const QString& text, const QString&,
                     const QString&) override {
        // Only caption and text are kept; the link caption and address are dropped.
        urlInfos.push_back(caption.toStdString() + ": " + text.toStdString());
    }
    const TRoomParam& Param() const override { return param; }
    // Only the message number is kept; both parameters are dropped.
    void PostToHall(uint32_t message, uintptr_t, intptr_t) override { posted.push_back(message); }
    std::string UserPlainLinkHtml(uint32_t id, bool withId) const override {
        // Gives the same text as UserNameLinkHtml, since both fall back to the bare id for an
        // unknown user.
        return FindUser(id) != nullptr ? UserNameLinkHtml(id, withId) : std::to_string(id);
    }
    uint32_t LinkColor() const override { return 0xFF0000; }
    TEmotionTagRule EmotionRule() const override {
        // System emotion ids run from 0 through 89, with a fixed program folder.
        TEmotionTagRule rule;
        rule.ranges.SysStartId = 0;
        rule.ranges.SysEndId = 89;
        rule.programFolder = "/p";
        return rule;
    }
    // Text passes unchanged, so expected output can be written from the input.
    std::string FilterText(const std::string& text) const override { return text; }
    std::optional<uint32_t> ChatTarget() const override { return chatTarget; }
    bool CheerMessagesMuted() const override { return cheersMuted; }
    const TRoomInfo& RoomInfo() const override { return roomInfo; }
    void RefreshCoins(int64_t value) override { coins.push_back(value); }
    void ReloadHotSay() override { ++hotSayReloads; }
    bool AutoReplyOn() const override { return autoReplyOn; }
    std::string AutoReplyText() const override { return autoReplyText; }
    void SetAutoReply(bool on, const std::string& text) override {
        autoReplyOn = on;
        autoReplyText = text;
    }
    void ToggleHidden() override { ++hiddenToggles; }
    // The digest is stored in param.PasswordMD5, so Param() reflects it at once.
    void SetPasswordDigest(const std::string& digest) override { param.PasswordMD5 = digest; }
};

// What the features send, in order, as text; refusals set beforehand.
class TFakeDialogLink final : public IRoomDialogLink {
public:
    // sent holds one line per request in call order. SendChat and Acclaim return chatRefusal and
    // acclaimRefusal unchanged, so a test sets them to make those calls report a refusal.
    std::vector<std::string> sent;
    std::string chatRefusal, acclaimRefusal;
    TRoomInfo lastInfo;
    TChatFont lastFont;

    std::string SendChat(uint32_t target, const std::string& text, uint8_t publicFlag,
                         uint8_t extra, uint8_t kind, const TChatFont& font) override {
        // The font is kept apart because it is not in the text line. Flags are written as
        // decimals: target 7, text "hi" and flags 1, 0, 2 give "chat 7 hi 1 0 2".
        lastFont = font;
        sent.push_back("chat " + std::to_string(target) + " " + text + " " +
                       std::to_string(publicFlag) + " " + std::to_string(extra) + " " +
                       std::to_string(kind));
        return chatRefusal;
    }
    bool SetRoomInfo(const TRoomInfo& info) override {
        // Only the last room info is kept whole; the text line only marks that one was sent.
        lastInfo = info;
        sent.push_back("roominfo");
        return true;
    }
    bool RequestManagers(uint8_t list) override {
        sent.push_back("get " + std::to_string(list));
        return true;
    }
    bool AddManager(uint32_t user, uint8_t list) override {
        sent.push_back("add " + std::to_string(user) + " " + std::to_string(list));
        return true;
    }
    bool RemoveManager(uint32_t user, uint8_t list) override {
        sent.push_back("remove " + std::to_string(user) + " " + std::to_string(list));
        return true;
    }
    bool SetSalutatory(const std::string& text) override {
        sent.push_back("salutatory " + text);
        return true;
    }
    bool ChangeUserInfo(const std::string& nick, const std::string& newDigest,
                        const std::string& sex, const std::string& age, bool locationVisible,
                        bool hidden) override {
        // std::to_string writes the booleans as 1 or 0, so a visible, not hidden user ends in " 1
        // 0".
        sent.push_back("userinfo " + nick + " " + newDigest + " " + sex + " " + age + " " +
                       std::to_string(locationVisible) + " " + std::to_string(hidden));
        return true;
    }
    std::string Acclaim(uint32_t user) override {
        sent.push_back("acclaim " + std::to_string(user));
        return acclaimRefusal;
    }
    // Like every request here except SendChat and Acclaim, it reports success unconditionally.
    bool ExchangeTick(int64_t points) override {
        sent.push_back("exchange " + std::to_string(points));
        return true;
    }
};

// Dialogs that answer what the test scripted and record what they were asked.
class TFakeDialogs final : public IRoomDialogs {
public:
    std::vector<std::string> calls;
    std::optional<TSpeakerLine> speakerLine;
    TSpeakerSetup lastSetup;
    std::optional<TAnnouncementLine> announcement;
    bool settingsOk = false;
    // editSettings runs inside RunRoomSettings after the call is logged and before settingsOk is
    // returned, so a test can change the session as a user would.
    std::function<void(TRoomSettingsSession&)> editSettings;
    std::optional<std::string> salutatory;
    std::string keptSalutatory;
    std::optional<TAutoReplyValues> autoReply;
    std::optional<TUserInfoValues> userInfo;
    TUserInfoValues userInfoShown;
    bool hotSaySaved = false;

    void RunSpeaker(const TSpeakerSetup& setup) override {
        // The whole setup is kept for inspection; SpeakerLine later returns whatever the test
        // scripted, regardless of this setup.
        lastSetup = setup;
        calls.push_back("speaker");
    }
    std::optional<TSpeakerLine> SpeakerLine() override { return speakerLine; }
    void ClearSpeaker() override { calls.push_back("clear speaker"); }
    void CloseSpeaker() override { calls.push_back("close speaker"); }
    std::optional<TAnnouncementLine> RunAnnouncement(const TEmotionTagRule&, bool) override {
        // The rule and flag arguments are ignored, and the scripted optional is returned
        // unchanged.
        calls.push_back("announcement");
        return announcement;
    }
    bool RunRoomSettings(TRoomSettingsSession& session) override {
        // The advanced state is logged as 1 or 0, for example "settings advanced=1".
        calls.push_back(std::string("settings advanced=") + (session.advancedShown ? "1" : "0"));
        if (editSettings) {
            editSettings(session);
        }
        return settingsOk;
    }
    void RoomListsChanged() override { calls.push_back("lists"); }
    std::optional<std::string> RunSalutatory(uint32_t) override {
        calls.push_back("salutatory");
        return salutatory;
    }
    void RefillSalutatory() override { calls.push_back("refill"); }
    // Only the text is kept; nothing is added to calls.
    void KeepSalutatory(const std::string& text) override { keptSalutatory = text; }
    std::optional<TAutoReplyValues> RunAutoReply(const TAutoReplyValues&, uint32_t) override {
        calls.push_back("autoreply");
        return autoReply;
    }
    std::optional<TUserInfoValues> RunChangeUserInfo(const TUserInfoValues& values) override {
        // The values offered to the dialog go into userInfoShown before the scripted reply is
        // returned. ChangeUserInfoValues returns that same scripted value, not what was shown.
        userInfoShown = values;
        calls.push_back("userinfo");
        return userInfo;
    }
    std::optional<TUserInfoValues> ChangeUserInfoValues() const override { return userInfo; }
    bool RunHotSay() override {
        calls.push_back("hotsay");
        // Logged like the other runs; the return value is whatever hotSaySaved was set to.
        return hotSaySaved;
    }
    void RunUpdateRoomPic(const QString&) override { calls.push_back("roompic"); }
};
