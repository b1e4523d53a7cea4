// The fake room server's gifts, seals and exchanges, written and read from the protocol's
// layout tables on their own.
#include "common/uByteStream.h"
#include "common/uGbk.h"
#include "support/uFakeRoomServer.h"

#include <algorithm>
#include <ctime>

namespace {

// Implements the fake room server's gift, seal, gift box and exchange requests: HandleGifts
// matches the message id at offset 0 and either answers directly or passes the request to
// GiveGift, GiveSeal or CancelSeal. Those handlers change the sender's coins, copy them back to
// the stored account through Keep, and append TOut entries addressed to the sender, the target or
// everyone through ToAll. Prices come from the catalogue that SetGiftCatalogue installs, and the
// big gift threshold and lucky multiples come from their setters. Each reply is built by a builder
// that zero-fills a fixed-length buffer and writes fields at fixed offsets.
constexpr uint32_t kGiveGift = 10002;
constexpr uint32_t kGiveGiftAns = 10003;
constexpr uint32_t kBigGiftNotice = 10004;
constexpr uint32_t kGetGiftBox = 10006;
constexpr uint32_t kGiftBox = 10007;
constexpr uint32_t kExchangeGifts = 10008;
constexpr uint32_t kExchangeGiftsAns = 10009;
constexpr uint32_t kExchangePoints = 10010;
constexpr uint32_t kExchangePointsAns = 10011;
constexpr uint32_t kGiftStat = 10012;
constexpr uint32_t kGiveSeal = 10014;
constexpr uint32_t kGiveSealAns = 10015;
constexpr uint32_t kCancelSeal = 10016;
constexpr uint32_t kCancelSealAns = 10017;
constexpr uint32_t kSealNotice = 1018;
constexpr uint32_t kSealMine = 1019;
constexpr uint32_t kLuckyGift = 10019;
constexpr uint32_t kNoGiftMsg = 10020;
constexpr uint32_t kGiftNotice = 8001;
constexpr uint32_t kGiftReceived = 20003;
constexpr uint32_t kGetGiftBanner = 1081;
constexpr uint32_t kGiftBanner = 40001;

constexpr size_t kGiveGiftLen = 70;
constexpr size_t kSealRequestLen = 25;
constexpr size_t kNoGiftMsgLen = 13;
constexpr size_t kH16Len = 16;
constexpr size_t kExchangePointsLen = 24;
constexpr size_t kBannerEntries = 5;
constexpr int64_t kPointsPerCoin = 10;

// Writes the low 32 bits at p and the high 32 bits at p + 4. The byte order within each half
// follows PutU32; GetU64 reads the value back in the same layout.
void PutU64(uint8_t* p, uint64_t v) {
    PutU32(p, static_cast<uint32_t>(v));
    PutU32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint64_t GetU64(const uint8_t* p) {
    return GetU32(p) | static_cast<uint64_t>(GetU32(p + 4)) << 32;
}

// Returns a zero-filled buffer with the message id at offset 0, so any field a builder does not
// set is sent as zero.
std::vector<uint8_t> Message(uint32_t id, size_t length) {
    std::vector<uint8_t> m(length, 0);
    PutU32(m.data(), id);
    return m;
}

// Formats the local time as hours and minutes for the banner's time field; the 16-byte buffer is
// more than the five characters need.
std::string NowText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

} // namespace

// ---- Control ----

void TFakeRoomServer::SetGiftCatalogue(std::vector<TPricedItem> gifts,
                                       std::vector<TPricedItem> seals) {
    // Replaces both catalogues as a whole. A repeated id keeps the last item given.
    std::lock_guard guard(m_lock);
    m_giftPrices.clear();
    m_sealPrices.clear();
    for (TPricedItem& g : gifts) {
        m_giftPrices[g.id] = std::move(g);
    }
    for (TPricedItem& s : seals) {
        m_sealPrices[s.id] = std::move(s);
    }
}

void TFakeRoomServer::SetBigGiftCoins(int64_t coins) {
    std::lock_guard guard(m_lock);
    m_bigGiftCoins = coins;
}

void TFakeRoomServer::SetLuckyGift(uint32_t giftId, uint32_t multiple) {
    std::lock_guard guard(m_lock);
    m_luckyGifts[giftId] = multiple;
}

// A connected client's live balance is preferred, because the stored account only catches up when
// Keep runs.
std::optional<std::pair<int64_t, int64_t>> TFakeRoomServer::Money(uint32_t userId) {
    std::lock_guard guard(m_lock);
    if (const auto it = m_clients.find(userId); it != m_clients.end()) {
        return std::pair{it->second.account.coins, it->second.account.points};
    }
    if (const auto it = m_accounts.find(userId); it != m_accounts.end()) {
        return std::pair{it->second.coins, it->second.points};
    }
    return std::nullopt;
}

// Copies coins, points and seal back to the stored account so that Money and later sessions see
// them. Users with no stored account are left untouched.
void TFakeRoomServer::Keep(const TClient& client) {
    if (const auto it = m_accounts.find(client.account.userId); it != m_accounts.end()) {
        it->second.coins = client.account.coins;
        it->second.points = client.account.points;
        it->second.sealId = client.account.sealId;
    }
}

// Concatenates the kept entries, oldest first, into one banner text.
std::string TFakeRoomServer::BannerText() const {
    std::string text;
    for (const std::string& entry : m_bannerEntries) {
        text += entry;
    }
    return text;
}

// ---- Requests ----

bool TFakeRoomServer::HandleGifts(TClient& client, const std::vector<uint8_t>& msg,
                                  std::vector<TOut>& out) {
    const uint32_t self = client.account.userId;
    // Returns true for every id in this group even when the length check fails and the request is
    // silently dropped; any other id returns false.
    switch (GetU32(msg.data())) {
        case kGiveGift:
            GiveGift(client, msg, out);
            return true;
        case kGiveSeal:
            GiveSeal(client, msg, out);
            return true;
        case kCancelSeal:
            CancelSeal(client, msg, out);
            return true;
        case kGetGiftBanner:
            if (msg.size() == kH16Len) {
                out.push_back({client.ip, client.port, GiftBanner(BannerText()), true});
            }
            return true;
        case kNoGiftMsg:
            if (msg.size() == kNoGiftMsgLen) {
                // A nonzero byte 8 opts this user out of the GiftNotice broadcast in GiveGift, and
                // zero opts them back in; repeating either request changes nothing.
                if (msg[8] != 0) {
                    m_noGiftMessages.insert(self);
                } else {
                    m_noGiftMessages.erase(self);
                }
            }
            return true;
        case kGetGiftBox:
            if (msg.size() == kH16Len) {
                std::vector<std::pair<uint32_t, uint32_t>> gifts;
                // Indexing the box map creates an empty box for a user who has none, and an empty
                // box yields an answer with zero entries.
                for (const auto& [id, count] : m_giftBoxes[self]) {
                    gifts.emplace_back(id, count);
                }
                out.push_back({client.ip, client.port, GiftBox(gifts), true});
            }
            return true;
        case kExchangeGifts: {
            if (msg.size() != kH16Len) {
                return true;
            }
            int64_t gained = 0;
            // Each gift is worth half its current catalogue price, rounded down on the total for
            // that id. For example, price 15 and count 3 gives 45 / 2 = 22 coins. Ids no longer in
            // the catalogue pay nothing but are still removed with the box.
            for (const auto& [id, count] : m_giftBoxes[self]) {
                if (const auto it = m_giftPrices.find(id); it != m_giftPrices.end()) {
                    gained += it->second.price * count / 2;
                }
            }
            // An empty box still gets an answer, with gained 0 and done false.
            const bool done = !m_giftBoxes[self].empty();
            m_giftBoxes.erase(self);
            client.account.coins += gained;
            Keep(client);
            out.push_back({client.ip, client.port,
                           ExchangeGiftsAnswer(gained, client.account.coins, done), true});
            out.push_back({client.ip, client.port,
                           Account(self, client.account.coins, client.account.points), true});
            return true;
        }
        case kExchangePoints: {
            if (msg.size() != kExchangePointsLen) {
                return true;
            }
            // The 64-bit value is read as signed, so a huge unsigned value becomes negative and
            // fails the points > 0 test.
            const auto points = static_cast<int64_t>(GetU64(&msg[16]));
            const bool done = points > 0 && points <= client.account.points;
            // All requested points are taken while the coins are rounded down; for example, 25
            // points with 30 available gives 2 coins and leaves 5 points.
            const int64_t gained = done ? points / kPointsPerCoin : 0;
            if (done) {
                client.account.points -= points;
                client.account.coins += gained;
                Keep(client);
            }
            out.push_back({client.ip, client.port,
                           ExchangePointsAnswer(done ? points : 0, gained, client.account.coins,
                                                client.account.points, done),
                           true});
            out.push_back({client.ip, client.port,
                           Account(self, client.account.coins, client.account.points), true});
            return true;
        }
        default:
            return false;
    }
}

void TFakeRoomServer::GiveGift(TClient& client, const std::vector<uint8_t>& msg,
                               std::vector<TOut>& out) {
    // The greeting occupies bytes 30 onwards, up to 40 of them, which exactly fills the 70-byte
    // request.
    if (msg.size() != kGiveGiftLen) {
        return;
    }
    const uint32_t giver = client.account.userId;
    const uint32_t receiver = GetU32(&msg[16]);
    const uint32_t giftId = GetU32(&msg[21]);
    const uint32_t count = GetU32(&msg[25]);
    const auto gift = m_giftPrices.find(giftId);
    const auto target = m_clients.find(receiver);
    const bool resident = std::any_of(m_residents.begin(), m_residents.end(),
                                      [&](const auto& r) { return r.account.userId == receiver; });
    // The receiver must be either a connected client or a resident; an unknown gift, a zero count
    // or an unknown receiver drops the request with no answer.
    if (gift == m_giftPrices.end() || count == 0 || (target == m_clients.end() && !resident)) {
        return;
    }
    const int64_t cost = gift->second.price * static_cast<int64_t>(count);
    // When the giver cannot pay, the answer carries result 1 and the unchanged balance, and
    // nothing else is sent.
    if (cost > client.account.coins) {
        out.push_back({client.ip, client.port,
                       GiveGiftAnswer(giver, receiver, giftId, count, client.account.coins, 1),
                       true});
        return;
    }
    client.account.coins -= cost;
    if (const auto lucky = m_luckyGifts.find(giftId); lucky != m_luckyGifts.end()) {
        // The lucky payout is the price of one gift times the multiple, whatever the count. For
        // example, price 10, count 3 and multiple 5 costs 30 and returns 50, a net gain of 20.
        client.account.coins += gift->second.price * lucky->second;
        ToAll(LuckyGift(giver, giftId, lucky->second), true, out);
    }
    Keep(client);
    // Residents' boxes are credited too, although only a connected receiver gets the per-receiver
    // messages below.
    m_giftBoxes[receiver][giftId] += count;
    out.push_back({client.ip, client.port,
                   GiveGiftAnswer(giver, receiver, giftId, count, client.account.coins, 0), true});
    out.push_back({client.ip, client.port,
                   Account(giver, client.account.coins, client.account.points), true});
    if (target != m_clients.end()) {
        const TClient& to = target->second;
        out.push_back({to.ip, to.port, GiftStat(giver, giftId, count), true});
        out.push_back({to.ip, to.port, GiftReceived(giver, giftId, count), true});
    }
    // Every connected client that has not opted out gets the notice, the giver and receiver
    // included.
    for (const auto& [id, c] : m_clients) {
        if (!m_noGiftMessages.count(id)) {
            out.push_back({c.ip, c.port, GiftNotice(giver, receiver, giftId, count), true});
        }
    }
    // The big gift path runs only when the total cost reaches the threshold; a cost equal to the
    // threshold counts.
    if (cost < m_bigGiftCoins) {
        return;
    }
    ToAll(BigGiftNotice(giver, receiver, giftId, count), true, out);
    // Residents with no connected client appear in the banner under their decimal id.
    const std::string receiverNick =
        target != m_clients.end() ? target->second.account.nick : std::to_string(receiver);
    const std::string greeting =
        msg[29] <= 40 ? GbkToUtf8(std::string(msg.begin() + 30, msg.begin() + 30 + msg[29]))
                      : std::string();
    m_bannerEntries.push_back(
        "[g" + std::to_string(m_bannerEntries.size() + 1) + "]\r\ngid=" + std::to_string(giftId) +
        "\r\nlx=0\r\nnk=" + client.account.nick + "\r\nn=" + std::to_string(giver) + "\r\ntnk=" +
        receiverNick + "\r\nt=" + std::to_string(receiver) + "\r\ncount=" + std::to_string(count) +
        "\r\ngn=" + gift->second.name + "\r\nlword=" + greeting + "\r\ntime=" + NowText() + "\r\n");
    // Only the newest kBannerEntries entries are kept, by dropping the oldest after each append.
    if (m_bannerEntries.size() > kBannerEntries) {
        m_bannerEntries.erase(m_bannerEntries.begin());
    }
    ToAll(GiftBanner(BannerText()), true, out);
}

void TFakeRoomServer::GiveSeal(TClient& client, const std::vector<uint8_t>& msg,
                               std::vector<TOut>& out) {
    if (msg.size() != kSealRequestLen) {
        return;
    }
    const uint32_t giver = client.account.userId;
    // Only connected clients can be sealed, unlike gift receivers, who may be residents.
    const uint32_t targetId = GetU32(&msg[16]);
    const uint32_t sealId = GetU32(&msg[21]);
    const auto seal = m_sealPrices.find(sealId);
    const auto target = m_clients.find(targetId);
    if (seal == m_sealPrices.end() || target == m_clients.end()) {
        return;
    }
    if (seal->second.price > client.account.coins) {
        out.push_back(
            {client.ip, client.port, GiveSealAnswer(giver, client.account.coins, 1), true});
        return;
    }
    client.account.coins -= seal->second.price;
    Keep(client);
    // A new seal replaces whatever seal the target had. Keep stores it for both users so that the
    // change outlives their sessions.
    target->second.account.sealId = sealId;
    Keep(target->second);
    // Order: the giver gets the answer and the new balance, everyone gets the seal change and then
    // the notice, and last the target gets the personal message.
    out.push_back({client.ip, client.port, GiveSealAnswer(giver, client.account.coins, 0), true});
    out.push_back({client.ip, client.port,
                   Account(giver, client.account.coins, client.account.points), true});
    ToAll(SealChange(targetId, sealId), true, out);
    ToAll(SealNotice(giver, targetId, sealId), true, out);
    out.push_back({target->second.ip, target->second.port, SealMine(giver, sealId), true});
}

void TFakeRoomServer::CancelSeal(TClient& client, const std::vector<uint8_t>& msg,
                                 std::vector<TOut>& out) {
    if (msg.size() != kSealRequestLen) {
        return;
    }
    const uint32_t remover = client.account.userId;
    const uint32_t targetId = GetU32(&msg[16]);
    const auto target = m_clients.find(targetId);
    // A target with sealId 0 has no seal, so there is nothing to remove and no answer is sent.
    if (target == m_clients.end() || target->second.account.sealId == 0) {
        return;
    }
    const uint32_t sealId = target->second.account.sealId;
    // Removing a seal costs the fixed kCancelSealCoins, whatever the seal's price was.
    if (kCancelSealCoins > client.account.coins) {
        out.push_back({client.ip, client.port,
                       CancelSealAnswer(remover, sealId, client.account.coins, 1), true});
        return;
    }
    client.account.coins -= kCancelSealCoins;
    Keep(client);
    target->second.account.sealId = 0;
    Keep(target->second);
    // The answer reports the seal that was removed, read before it was cleared.
    out.push_back(
        {client.ip, client.port, CancelSealAnswer(remover, sealId, client.account.coins, 0), true});
    out.push_back({client.ip, client.port,
                   Account(remover, client.account.coins, client.account.points), true});
    ToAll(SealChange(targetId, 0), true, out);
}

// ---- Messages, from the layout tables ----

std::vector<uint8_t> TFakeRoomServer::GiveGiftAnswer(uint32_t giver, uint32_t receiver,
                                                     uint32_t giftId, uint32_t count, int64_t coins,
                                                     uint8_t result) {
    std::vector<uint8_t> m = Message(kGiveGiftAns, 33);
    PutU32(&m[8], giver);
    PutU32(&m[12], receiver);
    PutU32(&m[16], giftId);
    PutU32(&m[20], count);
    // A negative balance is written in its two's-complement 64-bit form.
    PutU64(&m[24], static_cast<uint64_t>(coins));
    m[32] = result;
    return m;
}

std::vector<uint8_t> TFakeRoomServer::BigGiftNotice(uint32_t giver, uint32_t receiver,
                                                    uint32_t giftId, uint32_t count) {
    std::vector<uint8_t> m = Message(kBigGiftNotice, 24);
    PutU32(&m[8], giver);
    PutU32(&m[12], receiver);
    PutU32(&m[16], giftId);
    PutU32(&m[20], count);
    return m;
}

std::vector<uint8_t> TFakeRoomServer::GiftNotice(uint32_t giver, uint32_t receiver, uint32_t giftId,
                                                 uint32_t count) {
    std::vector<uint8_t> m = Message(kGiftNotice, 21);
    // This layout starts its fields at offset 4 rather than 8, as do SealNotice, SealMine and
    // GiftBanner.
    PutU32(&m[4], giver);
    PutU32(&m[8], receiver);
    PutU32(&m[12], giftId);
    PutU32(&m[16], count);
    return m;
}

std::vector<uint8_t> TFakeRoomServer::GiftReceived(uint32_t giver, uint32_t giftId,
                                                   uint32_t count) {
    // Only the giver, gift id and count are filled; all the other bytes of the 100-byte message
    // stay zero.
    std::vector<uint8_t> m = Message(kGiftReceived, 100);
    PutU32(&m[43], giver);
    PutU32(&m[92], giftId);
    PutU32(&m[96], count);
    return m;
}

std::vector<uint8_t> TFakeRoomServer::GiftStat(uint32_t giver, uint32_t giftId, uint32_t count) {
    std::vector<uint8_t> m = Message(kGiftStat, 20);
    PutU32(&m[8], giver);
    PutU32(&m[12], giftId);
    PutU32(&m[16], count);
    return m;
}

std::vector<uint8_t> TFakeRoomServer::LuckyGift(uint32_t winner, uint32_t giftId,
                                                uint32_t multiple) {
    std::vector<uint8_t> m = Message(kLuckyGift, 24);
    // Offsets 12 to 15 are left zero.
    PutU32(&m[8], winner);
    PutU32(&m[16], giftId);
    PutU32(&m[20], multiple);
    return m;
}

std::vector<uint8_t> TFakeRoomServer::GiftBanner(const std::string& text) {
    const std::string gbk = Utf8ToGbk(text);
    // An 8-byte head holds the id and the GBK byte length at offset 4, and the text follows with
    // no terminator.
    std::vector<uint8_t> m = Message(kGiftBanner, 8);
    PutU32(&m[4], static_cast<uint32_t>(gbk.size()));
    m.insert(m.end(), gbk.begin(), gbk.end());
    return m;
}

std::vector<uint8_t> TFakeRoomServer::GiveSealAnswer(uint32_t giver, int64_t coins,
                                                     uint8_t result) {
    std::vector<uint8_t> m = Message(kGiveSealAns, 33);
    // Only the giver, balance and result are filled; the sealed user and the seal id are left
    // zero.
    PutU32(&m[8], giver);
    PutU64(&m[24], static_cast<uint64_t>(coins));
    m[32] = result;
    return m;
}

std::vector<uint8_t> TFakeRoomServer::CancelSealAnswer(uint32_t remover, uint32_t sealId,
                                                       int64_t coins, uint8_t result) {
    std::vector<uint8_t> m = Message(kCancelSealAns, 33);
    PutU32(&m[8], remover);
    PutU32(&m[16], sealId);
    PutU64(&m[24], static_cast<uint64_t>(coins));
    m[32] = result;
    return m;
}

std::vector<uint8_t> TFakeRoomServer::SealNotice(uint32_t putter, uint32_t sealed,
                                                 uint32_t sealId) {
    std::vector<uint8_t> m = Message(kSealNotice, 16);
    PutU32(&m[4], putter);
    PutU32(&m[8], sealed);
    PutU32(&m[12], sealId);
    return m;
}

std::vector<uint8_t> TFakeRoomServer::SealMine(uint32_t putter, uint32_t sealId) {
    std::vector<uint8_t> m = Message(kSealMine, 16);
    PutU32(&m[4], putter);
    PutU32(&m[12], sealId);
    return m;
}

std::vector<uint8_t>
TFakeRoomServer::GiftBox(const std::vector<std::pair<uint32_t, uint32_t>>& gifts) {
    // Each entry takes 8 bytes starting at offset 10: the id, then the count. For example, two
    // entries make a 26-byte message. The entry count is stored as 16 bits.
    std::vector<uint8_t> m = Message(kGiftBox, 10 + 8 * gifts.size());
    PutU16(&m[8], static_cast<uint16_t>(gifts.size()));
    for (size_t i = 0; i < gifts.size(); ++i) {
        PutU32(&m[10 + 8 * i], gifts[i].first);
        PutU32(&m[14 + 8 * i], gifts[i].second);
    }
    return m;
}

std::vector<uint8_t> TFakeRoomServer::ExchangeGiftsAnswer(int64_t gained, int64_t coinsNow,
                                                          bool done) {
    std::vector<uint8_t> m = Message(kExchangeGiftsAns, 29);
    // Offsets 8 to 11 are left zero; the gained coins and the new balance follow as 64-bit fields.
    PutU64(&m[12], static_cast<uint64_t>(gained));
    PutU64(&m[20], static_cast<uint64_t>(coinsNow));
    m[28] = done ? 1 : 0;
    return m;
}

std::vector<uint8_t> TFakeRoomServer::ExchangePointsAnswer(int64_t points, int64_t gained,
                                                           int64_t coinsNow, int64_t pointsNow,
                                                           bool done) {
    std::vector<uint8_t> m = Message(kExchangePointsAns, 45);
    // A failed exchange reports zero points and zero coins gained, alongside the unchanged
    // balances.
    PutU64(&m[12], static_cast<uint64_t>(points));
    PutU64(&m[20], static_cast<uint64_t>(gained));
    PutU64(&m[28], static_cast<uint64_t>(coinsNow));
    PutU64(&m[36], static_cast<uint64_t>(pointsNow));
    m[44] = done ? 1 : 0;
    return m;
}
