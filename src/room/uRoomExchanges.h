#pragma once

#include "room/uGiftCatalogue.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

class IRoomFeatureHost;
class IRoomGiftHost;
class IRoomGiftLink;
struct TRoomGiftBox;

// The rows of the gift box window: the gift's name (its id when the catalogue lacks it) and the
// count, in the answer's order.
[[nodiscard]] std::vector<std::pair<QString, QString>> GiftBoxRows(const TRoomGiftBox& box,
                                                                   const TGiftTable& gifts);

// The own coins and points as the server reports them, the answers of the exchanges of points
// (asked by the prompts) and of received gifts for coins, and the gift box. User-interface thread.
class TRoomExchanges {
public:
    TRoomExchanges(IRoomFeatureHost& room, IRoomGiftHost& host, IRoomGiftLink& link,
                   const TGiftTable& gifts);

    // The gift box's exchange event.
    void ExchangeGifts();
    // The gift box is opened: its list is asked for.
    void RequestGiftBox();

    [[nodiscard]] static bool Handles(uint32_t id);
    void OnRoomPacket(uint32_t id, std::span<const uint8_t> msg);
    void HandleAccountValues(std::span<const uint8_t> msg);
    void HandleExchangeGiftsResult(std::span<const uint8_t> msg);
    void HandlePointsExchange(std::span<const uint8_t> msg);
    void HandleGiftBox(std::span<const uint8_t> msg);

private:
    IRoomFeatureHost& m_room;
    IRoomGiftHost& m_host;
    IRoomGiftLink& m_link;
    const TGiftTable& m_gifts;
};
