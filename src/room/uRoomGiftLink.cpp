#include "room/uRoomGiftLink.h"

#include "room/uRoomBits.h"

TConnectionGiftLink::TConnectionGiftLink(std::function<TVChatClient*()> connection)
    : m_connection(std::move(connection)) {
}

bool TConnectionGiftLink::LoggedIn() const {
    const TVChatClient* c = m_connection();
    return c != nullptr && c->LoggedIn();
}

uint32_t TConnectionGiftLink::OwnId() const {
    const TVChatClient* c = m_connection();
    return c != nullptr ? c->OwnId() : 0;
}

const TRoomUser* TConnectionGiftLink::FindUser(uint32_t id) const {
    const TVChatClient* c = m_connection();
    return c != nullptr ? c->FindUser(id) : nullptr;
}

std::string TConnectionGiftLink::GetUserDisplayName(uint32_t id, bool withId) const {
    const TVChatClient* c = m_connection();
    return c != nullptr ? c->GetUserDisplayName(id, withId) : std::string();
}

bool TConnectionGiftLink::PrivacyMode() const {
    const TVChatClient* c = m_connection();
    return c != nullptr &&
           TestBit(std::span<const uint8_t>(&c->RoomInfo().advSwitches, 1), kRoomAdvPrivacy);
}

bool TConnectionGiftLink::OwnHasRight(int n) const {
    const TVChatClient* c = m_connection();
    return c != nullptr && TVChatClient::HasRight(c->GetOwnUser(), n);
}

void TConnectionGiftLink::SetOwnCoins(int64_t coins) {
    TVChatClient* c = m_connection();
    if (TRoomUser* own = c != nullptr ? c->GetOwnUser() : nullptr) {
        own->entry.coins = coins;
    }
}

void TConnectionGiftLink::SetOwnPoints(int64_t points) {
    TVChatClient* c = m_connection();
    if (TRoomUser* own = c != nullptr ? c->GetOwnUser() : nullptr) {
        own->entry.points = points;
    }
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

bool TConnectionGiftLink::ExchangeTick(int64_t points) {
    TVChatClient* c = m_connection();
    return c != nullptr && c->ExchangeTick(points);
}
