#pragma once

#include "room/uVChatClient.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the gift, seal and exchange features send through the room connection, and the one
// thing of the room they read: a slice of TVChatClient. The users and the own record come from
// the window's IRoomFeatureHost. Every request is refused without a connection. User-interface
// thread; only the function GiftQueue returns may be called from another thread.
class IRoomGiftLink {
public:
    virtual ~IRoomGiftLink() = default;

    // The room is in privacy mode (advanced bit 1).
    [[nodiscard]] virtual bool PrivacyMode() const = 0;

    // The requests; texts are empty when sent, else why not.
    [[nodiscard]] virtual std::string GiveGift(uint32_t user, int32_t giftId, int32_t count,
                                               std::string_view greeting, uint8_t kind) = 0;
    // GiveGift for another thread; a refusing function without a connection.
    [[nodiscard]] virtual TVChatClient::TGiftQueue GiftQueue() const = 0;
    [[nodiscard]] virtual std::string GiveSeal(uint32_t user, int32_t sealId, uint8_t value) = 0;
    [[nodiscard]] virtual std::string CancelSeal(uint32_t user, int32_t sealId, uint8_t value) = 0;
    [[nodiscard]] virtual bool SetNoGiftMsg(uint32_t ownId, bool on) = 0;
    [[nodiscard]] virtual bool RequestGiftBox() = 0;
    [[nodiscard]] virtual bool ExchangeGifts() = 0;
};

// The slice over the room window's current connection, looked up at every call.
class TConnectionGiftLink final : public IRoomGiftLink {
public:
    explicit TConnectionGiftLink(std::function<TVChatClient*()> connection);

    bool PrivacyMode() const override;
    std::string GiveGift(uint32_t user, int32_t giftId, int32_t count, std::string_view greeting,
                         uint8_t kind) override;
    TVChatClient::TGiftQueue GiftQueue() const override;
    std::string GiveSeal(uint32_t user, int32_t sealId, uint8_t value) override;
    std::string CancelSeal(uint32_t user, int32_t sealId, uint8_t value) override;
    bool SetNoGiftMsg(uint32_t ownId, bool on) override;
    bool RequestGiftBox() override;
    bool ExchangeGifts() override;

private:
    std::function<TVChatClient*()> m_connection;
};

class IRoomFeatureHost;

// The own record's coins or points take a new value (nothing without one).
void SetOwnCoins(IRoomFeatureHost& room, int64_t coins);
void SetOwnPoints(IRoomFeatureHost& room, int64_t points);
// A public notice line: HTML in the gift lines' style, appended to the public pane.
void AddPublicNoticeLine(IRoomFeatureHost& room, const std::string& html);

// What the gift, seal and exchange features ask of the room window besides its IRoomFeatureHost:
// the private and top panes, the money labels, the sound, the count box and the gift box window.
// User-interface thread.
class IRoomGiftHost {
public:
    virtual ~IRoomGiftHost() = default;

    // HTML appended to the private pane as it is.
    virtual void AppendPrivateHtml(const std::string& html) = 0;
    // The top pane (the gift banner): its page background (a file address; empty clears it),
    // its body emptied, HTML written (kept short like the public pane).
    virtual void SetTopBackground(const std::string& fileUrl) = 0;
    virtual void ClearTopBody() = 0;
    virtual void WriteTop(const std::string& html) = 0;
    // lblMoney and lblUserTick show the values (nothing for a value not given).
    virtual void ShowMoney(std::optional<int64_t> coins, std::optional<int64_t> points) = 0;
    // The main window's money event with the two label texts, coins first.
    virtual void ReportMoney() = 0;
    // The title bar's small page wbCity opens the horse-gift page.
    virtual void OpenHorsePage() = 0;
    // Plays a sound file without waiting; whether "屏蔽道具声音" is checked.
    virtual void PlaySound(const std::filesystem::path& file) = 0;
    [[nodiscard]] virtual bool SoundsOff() const = 0;
    // The count box goes back to its first item ("1").
    virtual void ResetGiftCount() = 0;
    // The room's link colour.
    [[nodiscard]] virtual uint32_t LinkColor() const = 0;
    // The seal catalogue (a user's seal that it lacks shows on no name).
    [[nodiscard]] virtual const TSealTable& Seals() const = 0;
    // The gift box window TfrmGiftVi: created when missing; its status label; its list.
    virtual void EnsureGiftBox() = 0;
    virtual void ShowGiftBoxStatus(const QString& text) = 0;
    virtual void FillGiftBox(const std::vector<std::pair<QString, QString>>& rows) = 0;
};
