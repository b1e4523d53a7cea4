/*
 * Adapts the room window's current TVChatClient to IRoomGiftLink. Each call asks the stored
 * function for the connection anew and forwards to it. With no connection it answers with an empty
 * text, false, or a refusing queue function. The file also holds helpers that write the own coins
 * and points into the own user record and append gift-styled public notices.
 */
#include "room/uRoomGiftLink.h"

#include "room/uHtmlCodec.h"
#include "room/uRoomBits.h"
#include "room/uRoomFeatureHost.h"

void SetOwnCoins(IRoomFeatureHost& room, int64_t coins) {
    // When there is no record for the own id, nothing changes.
    if (TRoomUser* own = room.UserRecord(room.OwnId())) {
        own->entry.coins = coins;
    }
}

void SetOwnPoints(IRoomFeatureHost& room, int64_t points) {
    if (TRoomUser* own = room.UserRecord(room.OwnId())) {
        own->entry.points = points;
    }
}

void AddPublicNoticeLine(IRoomFeatureHost& room, const std::string& html) {
    room.AppendPublic(GiftLineHtml(html));
}

TConnectionGiftLink::TConnectionGiftLink(std::function<TVChatClient*()> connection)
    : m_connection(std::move(connection)) {
}

bool TConnectionGiftLink::PrivacyMode() const {
    const TVChatClient* c = m_connection();
    // Only the first byte of the advanced switches is tested; the answer is false without a
    // connection.
    return c != nullptr &&
           TestBit(std::span<const uint8_t>(&c->RoomInfo().advSwitches, 1), kRoomAdvPrivacy);
}

std::string TConnectionGiftLink::GiveGift(uint32_t user, int32_t giftId, int32_t count,
                                          std::string_view greeting, uint8_t kind) {
    TVChatClient* c = m_connection();
    return c != nullptr ? c->GiveGift(user, giftId, count, greeting, kind) : std::string();
}

TVChatClient::TGiftQueue TConnectionGiftLink::GiftQueue() const {
    if (const TVChatClient* c = m_connection()) {
        return c->GiftQueue();
    }
    // The refusal is a callable value rather than an empty function, so a caller on another thread
    // can invoke it unchecked. It returns false for every gift.
    return [](uint32_t, int32_t, int32_t, std::string, uint8_t,
              std::function<void(const std::string&)>) { return false; };
}

std::string TConnectionGiftLink::GiveSeal(uint32_t user, int32_t sealId, uint8_t value) {
    TVChatClient* c = m_connection();
    return c != nullptr ? c->GiveSeal(user, sealId, value) : std::string();
}

std::string TConnectionGiftLink::CancelSeal(uint32_t user, int32_t sealId, uint8_t value) {
    TVChatClient* c = m_connection();
    return c != nullptr ? c->CancelSeal(user, sealId, value) : std::string();
}

bool TConnectionGiftLink::SetNoGiftMsg(uint32_t ownId, bool on) {
    TVChatClient* c = m_connection();
    // The && stops before the call, so false means either no connection or a refused request.
    return c != nullptr && c->SetNoGiftMsg(ownId, on);
}

bool TConnectionGiftLink::RequestGiftBox() {
    TVChatClient* c = m_connection();
    return c != nullptr && c->RequestGiftBox();
}

bool TConnectionGiftLink::ExchangeGifts() {
    TVChatClient* c = m_connection();
    return c != nullptr && c->ExchangeGifts();
}

