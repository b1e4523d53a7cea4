#pragma once

#include "support/uFakeServerLink.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

// A room server on 127.0.0.1 for tests, with a second server port for keep-alives. It writes
// and reads the room messages and the reliable layer's framing (fragment heads and
// acknowledgements) from the protocol's layout tables on its own, never through the client's
// code, so that one mistake on both sides shows.
//
// It also answers the hall connection's ticket request {2003, room id} (8 bytes, no prefix)
// with {2004, text length, ticket, text, 4 bytes}.
// What it does with a request (the 4-byte random prefix in front is skipped):
//   1001 login       -> 1002 answer (refusal when the account says so or the digest differs,
//                       and 6 when the room has a password that the login does not carry:
//                       its owner enters without it);
//                       on success also 1027 (the second port), 10018 (when a permission table
//                       is set) to the newcomer, and 1013 with the newcomer to everybody else
//   1003 logout      -> 1014 to everybody else
//   1004 keep-alive  -> 1009 with the user id (unless switched off)
//   1079, 1080, 1082 -> 1013 with every user, 1023 mic order, 3102 announcement
//   1042 chat        -> the same bytes to everybody (a whisper: to its target and its sender)
//   2031 grab kind 1 -> a free public slot (or the queue): 1023 and 1015 to everybody, 2035 and
//                       2032 to the grabber when a slot was granted
//   2031 grab kind 2 -> the live mic, unless someone holds it (then 20002 to the grabber): 1023
//                       with the holder and 1015 to everybody, 2035 and 2032 to the grabber
//   2033 release     -> 1023 and 1015 to everybody and 2035 (ended) to the releaser
// The channels name the relay given with SetRelay (else built-in ports on 127.0.0.1).
//   1051 manage      -> 1052 to everybody; a kick also drops the target with 1014, sub 1 and 2
//                       change the target's role with 1015, sub 3 and 5 take the target off
//                       the mic order or put him at its end (1023 to everybody)
//   1064 user flags  -> the target's flags stored, 1015 with them to everybody
//   1071 popularity  -> 1072 with this room and SetPopularity's index
//   1073 lock        -> 1074 with the new state to the requester
//   1077 user IP     -> 1078 to the requester: value A = the user id, his client's address
//   1025 dice        -> 1026 with the thrower's two points to everybody
//   13003 get head   -> the picture set with SetHeadPicture in 13000 pieces of 900 bytes
//   gifts, seals and exchanges (uFakeRoomServerGifts.cpp, priced from SetGiftCatalogue):
//   10002 give gift  -> 10003 to the giver (refused with 1 when his coins are short), 1008 with
//                       his coins; 10012 and 20003 to the receiver; 8001 to everybody who has not
//                       asked for no gift messages (10020); a gift worth at least the big-gift
//                       sum: 10004 and the banner 40001 to everybody; a lucky gift: 10019 to
//                       everybody and its prize to the giver
//   10014 give seal  -> 10015 to the giver; on success 1017, 1018 to everybody, 1019 to the target
//   10016 cancel     -> 10017 to the remover (10000 coins); on success 1017 to everybody
//   1081 banner      -> 40001 with the banner as it is
//   10006 gift box   -> 10007 with the user's received gifts
//   10008 exchange   -> 10009 (the received gifts at half their price), 1008
//   10010 points     -> 10011 (ten points a coin), 1008
// A login is followed by 13002 naming the users with a picture (when there are any). As the
// hall server it answers {30003, ticket, value A, address} (16 bytes, no prefix) with 30004 for
// the user value A and SetLocation's text. 1075, 1076 and 13001 are only recorded.
// Requests from an address that is not logged in are recorded and otherwise ignored.
// A visitor account lets a login as user 0 in under an id of the server's choosing (the login
// answer names it). Residents are users of the room without a client: they are listed with the
// others, and each answers a chat line of a client that is meant for him or for everybody with
// a public line of his own to that client.
// Answers go out as reliable messages, chat lines as plain datagrams.
// Its own receive thread; every public operation may be called from any thread.
class TFakeRoomServer {
public:
    struct TAccount {
        uint32_t userId = 0;
        std::string digest;  // the login must carry it; empty: any
        uint8_t refusal = 0; // non-zero: the login is refused with this result
        uint8_t group = 6;
        std::string label;
        uint32_t rights = 0; // the 32-bit rights set as it travels
        std::string nick;
        std::string sex = "男";
        int64_t coins = 0;
        uint8_t role = 0;
        uint8_t micState = 0;
        uint32_t sealId = 0;
        int32_t rank = 0;
        int64_t points = 0;
        int32_t face = 0;
        uint8_t weekStar = 0;
        std::array<uint8_t, 10> flags{}; // bit 3 of byte 0 barred, bit 4 hidden (0x10, 0x08)
    };
    struct TRoom {
        uint32_t roomId = 1000;
        uint32_t ownerId = 0;
        uint8_t publicMicCount = 2;
        std::string name = "测试房间";
        uint32_t grabIntervalMs = 0;
        uint32_t giftIntervalMs = 0;
        uint32_t chatIntervalMs = 0;
        uint8_t advSwitches = 0; // the byte at 20 (0x40: privacy mode)
        // The room's video for its mics: rate index (1: 128 kbit/s), size index (1: 176 × 144),
        // frames per second; and the mic time of a public slot (0: none).
        uint8_t bitRateIndex = 1;
        uint8_t videoSizeIndex = 1;
        uint8_t frameRate = 10;
        uint32_t autoMicMs = 0;
        std::array<uint8_t, 2> switches{}; // the bytes at 326 as they travel
        std::string password;              // empty: the room asks for none
    };
    struct TChannel {
        uint32_t relayIp = 0;
        uint16_t relayPort = 0;
        uint32_t streamId = 0;
        uint32_t key = 0;
    };
    struct TMicEntry {
        uint32_t userId = 0;
        int32_t slot = -1;
    };
    struct TMessage {
        uint32_t ip = 0;
        uint16_t port = 0;
        uint32_t prefix = 0;
        std::vector<uint8_t> data; // from the command id on
        bool reliable = false;
        bool second = false; // arrived on the second server port
    };
    struct TAddress {
        uint32_t ip = 0;
        uint16_t port = 0;
    };

    // Any free ports, or `firstPort` and the next two.
    explicit TFakeRoomServer(uint16_t firstPort = 0);
    ~TFakeRoomServer();
    TFakeRoomServer(const TFakeRoomServer&) = delete;
    TFakeRoomServer& operator=(const TFakeRoomServer&) = delete;

    // 127.0.0.1 in network byte order; the bound ports (0 when binding failed).
    static uint32_t Loopback();
    uint16_t Port() const;
    uint16_t SecondPort() const;
    uint16_t SparePort() const;

    void AddAccount(const TAccount& account);
    // Changes an account of the book (later logins see it; a user in the room keeps what he
    // entered with); false for an unknown user.
    bool UpdateAccount(uint32_t userId, const std::function<void(TAccount&)>& change);
    // Logins as user 0 enter as this account, numbered from its user id on.
    void SetVisitor(const TAccount& account);
    // A user in the room without a client, who answers chat with `reply`.
    void AddResident(const TAccount& account, const std::string& reply);
    void SetRoom(const TRoom& room);
    void SetPermissionTable(const std::string& text);
    void SetAnnouncement(const std::string& text);
    // Silent: requests are still recorded, but nothing goes out, not even acknowledgements.
    void SetSilent(bool on);
    void SetKeepAliveAnswers(bool on);
    // The relay every channel names: IPv4 address (network byte order) and contact port; the
    // offset moves the channels' stream ids, so that rooms sharing a relay have streams of
    // their own.
    void SetRelay(uint32_t ip, uint16_t port, uint32_t streamOffset = 0);
    // Who holds the live mic now (0: nobody).
    uint32_t LiveHolder();
    // The head picture the server streams for a user (kind 254 BMP, 255 GIF).
    void SetHeadPicture(uint32_t userId, const std::vector<uint8_t>& bytes, uint8_t kind);
    // The place the location answers name; the popularity index; whether the room is locked.
    void SetLocation(const std::string& text);
    void SetPopularity(int32_t index);
    bool Locked();

    // ---- Gifts, seals and exchanges ----
    struct TPricedItem {
        uint32_t id = 0;
        int64_t price = 0;
        std::string name;
    };
    // The catalogues the server prices gifts and seals from; an item it does not know is not
    // given (no answer).
    void SetGiftCatalogue(std::vector<TPricedItem> gifts, std::vector<TPricedItem> seals);
    // Gifts worth at least this many coins (price × count) go into the banner.
    void SetBigGiftCoins(int64_t coins);
    // A lucky gift pays its giver `multiple` times its price back.
    void SetLuckyGift(uint32_t giftId, uint32_t multiple);
    // An account's coins and points now (logged in or not).
    std::optional<std::pair<int64_t, int64_t>> Money(uint32_t userId);
    static constexpr int64_t kCancelSealCoins = 10000;

    // Any message to a client, framed as a reliable message or as a plain datagram.
    void SendTo(uint32_t ip, uint16_t port, const std::vector<uint8_t>& message, bool reliable);
    void SendToUser(uint32_t userId, const std::vector<uint8_t>& message, bool reliable);
    void Broadcast(const std::vector<uint8_t>& message, bool reliable);
    // The same from a third port of this host: what a forger would send.
    void SendFromSpare(uint32_t ip, uint16_t port, const std::vector<uint8_t>& message,
                       bool reliable);
    // Bytes exactly as given, without framing (malformed datagrams).
    void SendRaw(uint32_t ip, uint16_t port, const std::vector<uint8_t>& bytes);

    std::optional<TAddress> ClientOf(uint32_t userId);
    std::vector<uint32_t> LoggedInUsers();
    // The users of the public mic order, in order.
    std::vector<uint32_t> MicOrderUsers();
    std::vector<TMessage> Received();
    // Received messages with this command id.
    std::vector<TMessage> Received(uint32_t id);
    size_t AcksReceived();

    // The messages as this server writes them (also for tests that inject them by hand).
    static std::vector<uint8_t> RoomInfo(const TRoom& room);
    static std::vector<uint8_t> UserEntry(const TAccount& account);
    static std::vector<uint8_t> LoginAnswer(uint32_t userId, uint32_t loginKey, uint8_t result,
                                            uint32_t ticket, const TRoom& room, const TAccount& own,
                                            const std::array<TChannel, 3>& slots,
                                            const TChannel& live);
    static std::vector<uint8_t> UsersIn(const std::vector<TAccount>& users);
    static std::vector<uint8_t> UserOut(uint32_t userId);
    static std::vector<uint8_t> UserState(uint32_t userId, uint8_t micState, uint8_t role,
                                          std::optional<uint32_t> newRights,
                                          const std::array<uint8_t, 10>& flags);
    static std::vector<uint8_t> SealChange(uint32_t userId, uint32_t sealId);
    static std::vector<uint8_t> MicOrder(const TChannel& live, uint32_t liveHolder,
                                         const std::string& holderNick, int32_t panelValue,
                                         int32_t level, const std::vector<TMicEntry>& entries);
    static std::vector<uint8_t> MicState(uint32_t roomValue, const TChannel& channel, bool on,
                                         uint8_t slot);
    static std::vector<uint8_t> ManageNotice(uint8_t sub, uint32_t actor, uint32_t target,
                                             int32_t value);
    static std::vector<uint8_t> PermissionTable(const std::string& text);
    static std::vector<uint8_t> KeepAliveAnswer(uint32_t userId);
    static std::vector<uint8_t> SecondServer(uint16_t port);
    static std::vector<uint8_t> RoomInfoNotice(uint32_t changer, const TRoom& room);
    static std::vector<uint8_t> Announcement(const std::string& text);
    static std::vector<uint8_t> Account(uint32_t userId, int64_t coins, int64_t points);
    static std::vector<uint8_t> RightsUpdate(uint32_t loses25, uint32_t loses26, uint32_t gains25,
                                             uint32_t gains26);
    // A chat line as the server forwards it (the sender at 15).
    static std::vector<uint8_t> Chat(uint8_t kind, uint32_t sender, uint32_t target,
                                     uint8_t publicFlag, const std::string& text);
    static std::vector<uint8_t> GiveGiftAnswer(uint32_t giver, uint32_t receiver, uint32_t giftId,
                                               uint32_t count, int64_t coins, uint8_t result);
    static std::vector<uint8_t> BigGiftNotice(uint32_t giver, uint32_t receiver, uint32_t giftId,
                                              uint32_t count);
    static std::vector<uint8_t> GiftNotice(uint32_t giver, uint32_t receiver, uint32_t giftId,
                                           uint32_t count);
    static std::vector<uint8_t> GiftReceived(uint32_t giver, uint32_t giftId, uint32_t count);
    static std::vector<uint8_t> GiftStat(uint32_t giver, uint32_t giftId, uint32_t count);
    static std::vector<uint8_t> LuckyGift(uint32_t winner, uint32_t giftId, uint32_t multiple);
    static std::vector<uint8_t> GiftBanner(const std::string& text);
    static std::vector<uint8_t> GiveSealAnswer(uint32_t giver, int64_t coins, uint8_t result);
    static std::vector<uint8_t> CancelSealAnswer(uint32_t remover, uint32_t sealId, int64_t coins,
                                                 uint8_t result);
    static std::vector<uint8_t> SealNotice(uint32_t putter, uint32_t sealed, uint32_t sealId);
    static std::vector<uint8_t> SealMine(uint32_t putter, uint32_t sealId);
    // Our own layout of the gift box (see uRoomMessages.h): n, then gift id and count each.
    static std::vector<uint8_t> GiftBox(const std::vector<std::pair<uint32_t, uint32_t>>& gifts);
    static std::vector<uint8_t> ExchangeGiftsAnswer(int64_t gained, int64_t coinsNow, bool done);
    static std::vector<uint8_t> ExchangePointsAnswer(int64_t points, int64_t gained,
                                                     int64_t coinsNow, int64_t pointsNow,
                                                     bool done);
    static std::vector<uint8_t> GrabMicAnswer(bool report);
    static std::vector<uint8_t> DiceResult(uint32_t userId, uint32_t first, uint32_t second);
    static std::vector<uint8_t> VolumeNotice(uint32_t manager, uint8_t result, int32_t change);
    static std::vector<uint8_t> HeadList(const std::vector<uint32_t>& users);
    static std::vector<uint8_t> HeadBlock(uint32_t task, uint32_t userId, uint8_t kind,
                                          uint32_t total, uint32_t offset,
                                          const std::vector<uint8_t>& data);
    static std::vector<uint8_t> HallLocateAnswer(uint32_t userId, const std::string& place);
    static std::vector<uint8_t> HallMicBusy();
    // The built-in channels (stream ids and keys as SlotChannels and LiveChannel).
    static std::array<TChannel, 3> Slots();
    static TChannel Live();

    // ---- Dialog messages (1061..1070, 1005, 3100, 1090, and loudspeaker lines) ----
    //   1042 kind 3      -> also 1094 {result 0, own coins less SetSpeakerCoins} to the
    //                       sender, and the line to the loudspeaker hook (other rooms of a
    //                       service); a sender short of that sum gets {1, own coins} and the
    //                       line goes nowhere
    //   1061 room info   -> kept (later logins get it and its password holds for them),
    //                       1062 {0} and 1063 to everybody, and the block to the room-info hook
    //   1065, 1067       -> the list changed, 1066 / 1068 to the sender
    //   1069             -> 1070 with the list (nicks of known accounts)
    //   1005             -> nick and sex kept, 1006 {0} and 1013 with the user to everybody
    //   3100             -> the text becomes the welcome texts, 3101 to everybody
    //   1090             -> 1091 {0, coins} to the cheerer, 1092 to everybody
    static std::vector<uint8_t> SpeakerAnswer(uint8_t result, int64_t coins);
    static std::vector<uint8_t> AcclaimAnswer(uint8_t result, int64_t coins);
    static std::vector<uint8_t> AcclaimNotice(uint32_t cheering, uint32_t cheered);
    static std::vector<uint8_t> VoteAnswer(uint32_t host, uint32_t votesLeft, uint8_t result);
    static std::vector<uint8_t> VoteNotice(uint32_t voter, uint32_t host, uint32_t total);
    static std::vector<uint8_t>
    Managers(uint8_t list, const std::vector<std::pair<uint32_t, std::string>>& entries);
    // The room's block as it stands (after a 1061: the one sent).
    std::vector<uint8_t> RoomInfoBytes();
    std::vector<uint32_t> ManagerIds(uint8_t list);
    std::string AnnouncementText();
    // Called (on the server's thread, outside its lock) with every loudspeaker line.
    void SetOnSpeaker(std::function<void(const std::vector<uint8_t>&)> onSpeaker);
    // What a loudspeaker line costs its sender (default nothing).
    void SetSpeakerCoins(int64_t coins);
    // Called (on the server's thread, outside its lock) with the room's new 376-byte block
    // after every accepted 1061.
    void SetOnRoomInfo(std::function<void(const std::vector<uint8_t>&)> onRoomInfo);

private:
    struct TClient {
        uint32_t ip = 0;
        uint16_t port = 0;
        uint32_t loginKey = 0;
        uint32_t ticket = 0;
        TAccount account;
    };
    struct TOut {
        uint32_t ip = 0;
        uint16_t port = 0;
        std::vector<uint8_t> message;
        bool reliable = true;
    };

    void OnMessage(uint32_t ip, uint16_t port, const std::vector<uint8_t>& framed, bool reliable,
                   bool second);
    // Works out the answers under the lock; they are sent after it.
    void Handle(uint32_t ip, uint16_t port, const std::vector<uint8_t>& msg,
                std::vector<TOut>& out);
    void HandleLogin(uint32_t ip, uint16_t port, const std::vector<uint8_t>& msg,
                     std::vector<TOut>& out);
    TClient* ClientAt(uint32_t ip, uint16_t port);
    std::vector<TAccount> Users() const;
    void ResidentsAnswer(uint32_t sender, uint32_t target, std::vector<TOut>& out) const;
    std::vector<uint8_t> CurrentMicOrder() const;
    std::array<TChannel, 3> SlotsNow() const;
    TChannel LiveNow() const;
    void GrabMic(TClient& client, uint8_t kind, std::vector<TOut>& out);
    void ToAll(const std::vector<uint8_t>& message, bool reliable, std::vector<TOut>& out,
               uint32_t except = 0) const;
    void Drop(uint32_t userId, std::vector<TOut>& out);
    // Gifts, seals and exchanges; false for another request.
    bool HandleGifts(TClient& client, const std::vector<uint8_t>& msg, std::vector<TOut>& out);
    void GiveGift(TClient& client, const std::vector<uint8_t>& msg, std::vector<TOut>& out);
    void GiveSeal(TClient& client, const std::vector<uint8_t>& msg, std::vector<TOut>& out);
    void CancelSeal(TClient& client, const std::vector<uint8_t>& msg, std::vector<TOut>& out);
    // The account book's copy follows a client's coins, points and seal.
    void Keep(const TClient& client);
    std::string BannerText() const;
    std::mutex m_lock;
    std::map<uint32_t, TAccount> m_accounts;
    std::map<uint32_t, TClient> m_clients; // by user id
    std::optional<TAccount> m_visitor;
    uint32_t m_nextVisitor = 0;
    struct TResident {
        TAccount account;
        std::string reply;
    };
    std::vector<TResident> m_residents;
    TRoom m_room;
    std::string m_permissionTable;
    std::string m_announcement = "欢迎";
    bool m_silent = false;
    bool m_keepAliveAnswers = true;
    std::vector<TMicEntry> m_micOrder;
    uint32_t m_liveHolder = 0;
    std::optional<std::pair<uint32_t, uint16_t>> m_relay;
    uint32_t m_streamOffset = 0;
    std::vector<TMessage> m_received;
    struct THead {
        std::vector<uint8_t> bytes;
        uint8_t kind = 0;
    };
    std::map<uint32_t, THead> m_heads;
    uint32_t m_nextHeadTask = 0x4E000001;
    std::string m_location = "本地";
    int32_t m_popularity = 0;
    bool m_locked = false;
    uint32_t m_nextKey = 0x4B000001;
    uint32_t m_nextTicket = 0x71C40001;

    std::map<uint32_t, TPricedItem> m_giftPrices;
    std::map<uint32_t, TPricedItem> m_sealPrices;
    int64_t m_bigGiftCoins = 1000;
    std::map<uint32_t, uint32_t> m_luckyGifts;
    std::set<uint32_t> m_noGiftMessages;
    // Received gifts per user: gift id -> count.
    std::map<uint32_t, std::map<uint32_t, uint32_t>> m_giftBoxes;
    std::vector<std::string> m_bannerEntries; // newest last, as ini sections

    std::vector<uint8_t> m_roomInfo; // empty: as m_room says
    std::map<uint8_t, std::vector<uint32_t>> m_managers;
    std::function<void(const std::vector<uint8_t>&)> m_onSpeaker;
    std::vector<std::vector<uint8_t>> m_speakerLines; // for the hook, after the lock
    int64_t m_speakerCoins = 0;
    std::function<void(const std::vector<uint8_t>&)> m_onRoomInfo;
    std::vector<std::vector<uint8_t>> m_newRoomInfos; // for the hook, after the lock
    // The room's block as logins and the settings get it.
    std::vector<uint8_t> RoomInfoNow() const;
    std::vector<std::pair<uint32_t, std::string>> ManagerEntries(uint8_t list) const;

    TFakeServerLink m_link;
};
