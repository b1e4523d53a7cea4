/*
 * Routes the room's account, exchange-answer and gift-box packets to the gift host. Each handler
 * parses its packet and drops it when parsing fails or no connection is logged in. It then updates
 * the money labels, the own user record, the notice pane and the gift box window. Requests go out
 * through the gift link, and their results are ignored here. The money labels reach the main
 * window through ReportMoney, which reads the label texts, so ShowMoney must run before it.
 */
#include "room/uRoomExchanges.h"

#include "room/uRoomFeatureHost.h"
#include "room/uRoomGiftLink.h"
#include "room/uRoomMessages.h"
#include "zephane/uDebug.h"
#include "zephane/uWindowMessages.h"

// Each entry becomes one row, in the box's order. A gift id missing from the catalogue shows as
// its number: entry {giftId 42, count 3} with no catalogue gift 42 gives the row ("42", "3").
std::vector<std::pair<QString, QString>> GiftBoxRows(const TRoomGiftBox& box,
                                                     const TGiftTable& gifts) {
    std::vector<std::pair<QString, QString>> rows;
    for (const TRoomGiftBoxEntry& e : box.entries) {
        const TGift* gift = gifts.Find(static_cast<int32_t>(e.giftId));
        rows.emplace_back(gift != nullptr ? QString::fromStdString(gift->name)
                                          : QString::number(e.giftId),
                          QString::number(e.count));
    }
    return rows;
}

TRoomExchanges::TRoomExchanges(IRoomFeatureHost& room, IRoomGiftHost& host, IRoomGiftLink& link,
                               const TGiftTable& gifts)
    : m_room(room)
    , m_host(host)
    , m_link(link)
    , m_gifts(gifts) {
}

// The link's result is dropped (false without a connection); the outcome arrives later as
// ROOM_CMD_EXCHANGE_GIFTS_ANS.
void TRoomExchanges::ExchangeGifts() {
    (void)m_link.ExchangeGifts();
}

void TRoomExchanges::RequestGiftBox() {
    (void)m_link.RequestGiftBox();
}

// Static, so the window can ask before dispatching. It must list exactly the ids that OnRoomPacket
// routes to a handler.
bool TRoomExchanges::Handles(uint32_t id) {
    switch (id) {
        case ROOM_CMD_ACCOUNT:
        case ROOM_CMD_EXCHANGE_GIFTS_ANS:
        case ROOM_CMD_EXCHANGE_POINTS_ANS:
        case ROOM_CMD_GIFT_BOX:
            return true;
        default:
            return false;
    }
}

// Ids outside Handles reach the default and are ignored.
void TRoomExchanges::OnRoomPacket(uint32_t id, std::span<const uint8_t> msg) {
    switch (id) {
        case ROOM_CMD_ACCOUNT:
            HandleAccountValues(msg);
            return;
        case ROOM_CMD_EXCHANGE_GIFTS_ANS:
            HandleExchangeGiftsResult(msg);
            return;
        case ROOM_CMD_EXCHANGE_POINTS_ANS:
            HandlePointsExchange(msg);
            return;
        case ROOM_CMD_GIFT_BOX:
            HandleGiftBox(msg);
            return;
        default:
            return;
    }
}

void TRoomExchanges::HandleAccountValues(std::span<const uint8_t> msg) {
    const std::optional<TRoomAccount> m = ParseRoomAccount(msg);
    // Answers about another user, or answers while logged out, are ignored, so only the own
    // account moves the labels.
    if (!m || !m_room.LoggedIn() || m->userId != m_room.OwnId()) {
        return;
    }
    m_host.ShowMoney(m->coins, m->points);
    // Points go to the main window as a 32-bit wParam. The value is cast through uint64_t and
    // keeps only its low 32 bits, so 5000000000 posts 705032704.
    m_room.PostToHall(WM_HALL_SET_POINTS, static_cast<uint32_t>(static_cast<uint64_t>(m->points)),
                      0);
    // Runs after ShowMoney because it reports the labels' current texts.
    m_host.ReportMoney();
}

void TRoomExchanges::HandleExchangeGiftsResult(std::span<const uint8_t> msg) {
    // The window comes first, whatever the length.
    m_host.EnsureGiftBox();
    const std::optional<TRoomExchangeGiftsAns> m = ParseRoomExchangeGiftsAns(msg);
    if (!m || !m_room.LoggedIn()) {
        return;
    }
    (void)m_link.RequestGiftBox();
    if (m->done == 0) {
        m_host.ShowGiftBoxStatus(QStringLiteral("兑换失败"));
        m_room.AddNoticeLine("礼品兑换虚拟币失败！");
        return;
    }
    m_host.ShowGiftBoxStatus(QStringLiteral("兑换成功"));
    m_room.AddNoticeLine("礼品兑换了 " + std::to_string(m->coinsGained) +
                         " 虚拟币，您现有虚拟币为" + std::to_string(m->coinsNow) + " 。");
    // The notice line has already shown the negative value; only the record update and the label
    // update are skipped.
    if (m->coinsNow < 0) {
        DebugLog("TRoomExchanges: ROOM_CMD_EXCHANGE_GIFTS_ANS with negative coins not shown");
        return;
    }
    // Only coins change here. The points label keeps its text and ReportMoney is not called.
    SetOwnCoins(m_room, m->coinsNow);
    m_host.ShowMoney(m->coinsNow, std::nullopt);
}

void TRoomExchanges::HandlePointsExchange(std::span<const uint8_t> msg) {
    const std::optional<TRoomExchangePointsAns> m = ParseRoomExchangePointsAns(msg);
    if (!m || !m_room.LoggedIn()) {
        return;
    }
    // Unlike the gift answer, the window is only created once the answer has parsed and the user
    // is logged in.
    m_host.EnsureGiftBox();
    if (m->done == 0) {
        m_host.ShowGiftBoxStatus(QStringLiteral("兑换失败"));
        m_room.AddNoticeLine("积分兑换金币失败！");
        return;
    }
    m_host.ShowGiftBoxStatus(QStringLiteral("兑换成功"));
    m_room.AddNoticeLine(std::to_string(m->pointsExchanged) + " 积分兑换了 " +
                         std::to_string(m->coinsGained) + " 金币，您现金币为" +
                         std::to_string(m->coinsNow) + ", 积分为" + std::to_string(m->pointsNow) +
                         " 。");
    // A negative value in either field skips both record updates, the labels and the report.
    if (m->coinsNow < 0 || m->pointsNow < 0) {
        DebugLog("TRoomExchanges: ROOM_CMD_EXCHANGE_POINTS_ANS with negative values not shown");
        return;
    }
    SetOwnCoins(m_room, m->coinsNow);
    SetOwnPoints(m_room, m->pointsNow);
    m_host.ShowMoney(m->coinsNow, m->pointsNow);
    m_host.ReportMoney();
}

void TRoomExchanges::HandleGiftBox(std::span<const uint8_t> msg) {
    const std::optional<TRoomGiftBox> m = ParseRoomGiftBox(msg);
    if (!m || !m_room.LoggedIn()) {
        return;
    }
    // The rows replace the window's list; FillGiftBox creates the window when it is missing.
    m_host.FillGiftBox(GiftBoxRows(*m, m_gifts));
}
