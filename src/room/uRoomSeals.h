#pragma once

#include "room/uGiftCatalogue.h"

#include <QPoint>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

class IRoomFeatureHost;
class IRoomGiftHost;
class IRoomGiftLink;

// One item of the seal form's pages.
struct TSealIcon {
    int page = 1; // 1..5
    int n = 0;    // its place on its page, from 0
    int x = 0;
    int y = 0;
    std::filesystem::path picture; // empty: no picture, no place and no seal
    std::optional<TSeal> seal;     // the item's own copy
};
// The seals in table order on the pages of their classes (any other class: page 1), six to a
// row: x = (n mod 6) × 70, y = (n div 6) × 50 + 5; pictures "seal\<id>.bmp", else
// "seal\101.bmp".
[[nodiscard]] std::vector<TSealIcon> SealIcons(const TSealTable& seals);
// The side of a seal's picture on its page.
constexpr int kSealIconSide = 40;
// Where a click on pages 2 to 5 looks for its item, from the click point.
inline const QPoint kSealClickOffset(3, 18);
// A click on pages 2 to 5 chooses the item 3 pixels right and 18 pixels below the click point;
// a point on no item's picture chooses nothing. The index into `icons`, or nothing.
[[nodiscard]] std::optional<size_t> SealIconAt(const std::vector<TSealIcon>& icons, int page,
                                               QPoint click);
// The hint of a seal: "(全区)" name " 价格：" |price| " 时效：" |validity| "分钟".
[[nodiscard]] QString SealHint(const TSeal& seal);
// The validity box: "全区" |validity| "分钟".
[[nodiscard]] QString SealValidityText(const TSeal& seal);
// The absolute value of a price or validity in decimal (also for the smallest integer).
[[nodiscard]] QString AbsText(int32_t value);

// The cancel confirmation's text: "您选择清除" + nick(id) + "的印章，本次操作将花费您10000币！".
[[nodiscard]] QString CancelSealTipText(const QString& who);

// Seals: putting one on a user, clearing one, and the seal answers and broadcasts.
// User-interface thread.
class TRoomSeals {
public:
    TRoomSeals(IRoomFeatureHost& room, IRoomGiftHost& host, IRoomGiftLink& link,
               const TSealTable& seals, std::function<void()> clearChosenGift);

    // TfmSeal::OnGiveSeal.
    void GiveSealTo(uint32_t target, int32_t sealId, uint8_t count);
    // What the cancel confirmation names for the selected user (nick(id)); nothing when he is
    // not in the room.
    [[nodiscard]] std::optional<QString> CancelSealTarget(uint32_t selected) const;
    // After the confirmation: the selected user's seal is cleared.
    void CancelSealOf(uint32_t target);

    [[nodiscard]] static bool Handles(uint32_t id);
    void OnRoomPacket(uint32_t id, std::span<const uint8_t> msg);
    void HandleGiveSealResult(std::span<const uint8_t> msg);
    void HandleCancelSealResult(std::span<const uint8_t> msg);
    void HandleSealNotice(std::span<const uint8_t> msg);
    void HandleSealMine(std::span<const uint8_t> msg);

private:
    [[nodiscard]] std::string NameLink(uint32_t id) const;

    IRoomFeatureHost& m_room;
    IRoomGiftHost& m_host;
    IRoomGiftLink& m_link;
    const TSealTable& m_seals;
    std::function<void()> m_clearChosenGift;
};
