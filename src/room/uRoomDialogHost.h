#pragma once

#include "room/uRoomFeatureHost.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct TChatFont;
struct TEmotionTagRule;
struct TRoomInfo;
class TVChatClient;

// What the room's dialog features (loudspeaker, announcement, settings, prompts, cheers) ask of
// the window beyond what every feature asks. User-interface thread.
class IRoomDialogHost : public IRoomFeatureHost {
public:
    // Without seal, in the link colour; a user not in the room shows as his id.
    [[nodiscard]] virtual std::string UserPlainLinkHtml(uint32_t id, bool withId) const = 0;
    // The room's link colour (a colour value).
    [[nodiscard]] virtual uint32_t LinkColor() const = 0;
    // The emoticon ranges of the picker and the own member right.
    [[nodiscard]] virtual TEmotionTagRule EmotionRule() const = 0;
    // The room's message filter.
    [[nodiscard]] virtual std::string FilterText(const std::string& text) const = 0;
    // The user carried by the chosen item of cbTalk: none when no item is chosen, 0 for the item
    // for everybody.
    [[nodiscard]] virtual std::optional<uint32_t> ChatTarget() const = 0;
    // The menu item "屏蔽喝彩消息" is ticked.
    [[nodiscard]] virtual bool CheerMessagesMuted() const = 0;
    // The connection's room settings (a default block between rooms).
    [[nodiscard]] virtual const TRoomInfo& RoomInfo() const = 0;
    // Coins refresh: lblMoney and the own record's coins.
    virtual void RefreshCoins(int64_t coins) = 0;
    // The room's quick-phrase menu is read again from its file.
    virtual void ReloadHotSay() = 0;
    // The auto reply the chat rendering answers whispers with.
    [[nodiscard]] virtual bool AutoReplyOn() const = 0;
    [[nodiscard]] virtual std::string AutoReplyText() const = 0;
    virtual void SetAutoReply(bool on, const std::string& text) = 0;
    // acHide: the own hidden state switched.
    virtual void ToggleHidden() = 0;
    // The room login's password digest (TRoomParam.PasswordMD5).
    virtual void SetPasswordDigest(const std::string& digest) = 0;
};

// What the dialog features send through the room connection. Texts: empty when sent.
class IRoomDialogLink {
public:
    virtual ~IRoomDialogLink() = default;
    [[nodiscard]] virtual std::string SendChat(uint32_t target, const std::string& text,
                                               uint8_t publicFlag, uint8_t extra, uint8_t kind,
                                               const TChatFont& font) = 0;
    [[nodiscard]] virtual bool SetRoomInfo(const TRoomInfo& info) = 0;
    [[nodiscard]] virtual bool RequestManagers(uint8_t list) = 0;
    [[nodiscard]] virtual bool AddManager(uint32_t user, uint8_t list) = 0;
    [[nodiscard]] virtual bool RemoveManager(uint32_t user, uint8_t list) = 0;
    [[nodiscard]] virtual bool SetSalutatory(const std::string& text) = 0;
    [[nodiscard]] virtual bool ChangeUserInfo(const std::string& nick, const std::string& newDigest,
                                              const std::string& sex, const std::string& age,
                                              bool locationVisible, bool hidden) = 0;
    [[nodiscard]] virtual std::string Acclaim(uint32_t user) = 0;
    [[nodiscard]] virtual bool ExchangeTick(int64_t points) = 0;
};

// The link on the room window's connection of the moment (none between rooms: refused).
class TVChatClientDialogLink final : public IRoomDialogLink {
public:
    explicit TVChatClientDialogLink(std::function<TVChatClient*()> connection)
        : m_connection(std::move(connection)) {}

    std::string SendChat(uint32_t target, const std::string& text, uint8_t publicFlag,
                         uint8_t extra, uint8_t kind, const TChatFont& font) override;
    bool SetRoomInfo(const TRoomInfo& info) override;
    bool RequestManagers(uint8_t list) override;
    bool AddManager(uint32_t user, uint8_t list) override;
    bool RemoveManager(uint32_t user, uint8_t list) override;
    bool SetSalutatory(const std::string& text) override;
    bool ChangeUserInfo(const std::string& nick, const std::string& newDigest,
                        const std::string& sex, const std::string& age, bool locationVisible,
                        bool hidden) override;
    std::string Acclaim(uint32_t user) override;
    bool ExchangeTick(int64_t points) override;

private:
    std::function<TVChatClient*()> m_connection;
};
