#include "zephane/uHallProtocol.h"

#include "common/uByteStream.h"
#include "common/uFieldList.h"

#include <algorithm>

// ---- Field lists: the bytes after the id, in wire order ----

template <class V> constexpr void Fields(V& v, THallRoomAddress& m) {
    v(m.roomId);
    v(m.serverIp);
    v(m.serverPort);
    v(m.price);
    v(m.passwordFlag);
}

// The text's length, the ticket, then the text and four bytes that are not used.
template <class V> constexpr void Fields(V& v, THallRoomTicketAns& m) {
    v.Pad(4);
    v(m.ticket);
}

// The text's length, then the text, which is not used.
template <class V> constexpr void Fields(V& v, THallNotice& m) {
    v(m.textLength);
}

template <class V> constexpr void Fields(V& v, THallOnlineCount& m) {
    v(m.count);
}

template <class V> constexpr void Fields(V& v, THallValue& m) {
    v(m.value);
}

namespace {

// HALL_ENTER_ROOM and HALL_ROOM_TICKET.
struct THallRoomRequest {
    uint32_t roomId = 0;
};

template <class V> constexpr void Fields(V& v, THallRoomRequest& m) {
    v(m.roomId);
}

// The id alone: the HALL_ROOM_ADDRESS refresh and HALL_GET_RELAYS.
struct THallIdOnly {};

template <class V> constexpr void Fields(V&, THallIdOnly&) {
}

constexpr size_t kTicketAnsTail = 16; // id, length, ticket and the four bytes after the text
constexpr size_t kNoticeHead = 8;
constexpr size_t kRelayListMinLen = 14;
constexpr size_t kRelayListHeadLen = 8;
constexpr size_t kRelayEntryLen = 6;

constexpr auto kTo = THallDirection::ToServer;
constexpr auto kFrom = THallDirection::FromServer;
constexpr auto kExact = THallLengthRule::Exact;
constexpr auto kAtLeast = THallLengthRule::AtLeast;

// clang-format off
constexpr THallMsgInfo kTable[] = {
    {HALL_ENTER_ROOM,      "HALL_ENTER_ROOM",      kTo,   MessageLength<THallRoomRequest>(),      kExact},
    {HALL_ROOM_ADDRESS,    "HALL_ROOM_ADDRESS",    kTo,   MessageLength<THallIdOnly>(),           kExact},
    {HALL_ROOM_TICKET,     "HALL_ROOM_TICKET",     kTo,   MessageLength<THallRoomRequest>(),      kExact},
    {HALL_GET_RELAYS,      "HALL_GET_RELAYS",      kTo,   MessageLength<THallIdOnly>(),           kExact},
    {HALL_ROOM_ADDRESS,    "HALL_ROOM_ADDRESS",    kFrom, MessageLength<THallRoomAddress>(),      kExact},
    {HALL_ROOM_TICKET_ANS, "HALL_ROOM_TICKET_ANS", kFrom, MessageMinLength<THallRoomTicketAns>(), kAtLeast},
    {HALL_NOTICE,          "HALL_NOTICE",          kFrom, MessageMinLength<THallNotice>(),        kAtLeast},
    {HALL_ONLINE_COUNT,    "HALL_ONLINE_COUNT",    kFrom, MessageMinLength<THallOnlineCount>(),   kAtLeast},
    {HALL_VALUE,           "HALL_VALUE",           kFrom, MessageLength<THallValue>(),            kExact},
    // Any length from the id on: fewer than 14 bytes empties the relay list.
    {HALL_RELAY_LIST,      "HALL_RELAY_LIST",      kFrom, 4,                                      kAtLeast},
};
// clang-format on

// The id matches and the length passes the table's rule for an answer.
bool Accepts(std::span<const uint8_t> in, uint32_t id) {
    if (in.size() <= kHallMinIgnoredLen) {
        return false;
    }
    const THallMsgInfo* info = FindHallMsg(id, THallDirection::FromServer);
    return info != nullptr && GetU32(in.data()) == id && HallLengthOk(*info, in.size());
}

} // namespace

constinit const std::span<const THallMsgInfo> kHallMsgs{kTable};

const THallMsgInfo* FindHallMsg(uint32_t id, THallDirection direction) {
    for (const auto& info : kTable) {
        if (info.id == id && info.direction == direction) {
            return &info;
        }
    }
    return nullptr;
}

bool HallLengthOk(const THallMsgInfo& info, size_t length) {
    return info.rule == THallLengthRule::Exact ? length == info.length : length >= info.length;
}

std::vector<uint8_t> BuildHallEnterRoom(uint32_t roomId) {
    return BuildMessage(HALL_ENTER_ROOM, THallRoomRequest{roomId});
}

std::vector<uint8_t> BuildHallRoomRefresh() {
    return BuildMessage(HALL_ROOM_ADDRESS, THallIdOnly{});
}

std::vector<uint8_t> BuildHallRoomTicket(uint32_t roomId) {
    return BuildMessage(HALL_ROOM_TICKET, THallRoomRequest{roomId});
}

std::vector<uint8_t> BuildHallGetRelays() {
    return BuildMessage(HALL_GET_RELAYS, THallIdOnly{});
}

std::optional<THallRoomAddress> ReadHallRoomAddress(std::span<const uint8_t> in) {
    return ParseMessage<THallRoomAddress>(in);
}

std::optional<THallRoomTicketAns> ReadHallRoomTicketAns(std::span<const uint8_t> in) {
    auto m = ParseMessage<THallRoomTicketAns>(in);
    // Exactly n + 16 bytes, in subtract form so a huge n cannot wrap the sum.
    if (!m || in.size() < kTicketAnsTail || GetU32(in.data() + 4) != in.size() - kTicketAnsTail) {
        return std::nullopt;
    }
    return m;
}

std::optional<THallNotice> ReadHallNotice(std::span<const uint8_t> in) {
    auto m = ParseMessage<THallNotice>(in);
    if (!m || m->textLength != in.size() - kNoticeHead) {
        return std::nullopt;
    }
    return m;
}

std::optional<THallOnlineCount> ReadHallOnlineCount(std::span<const uint8_t> in) {
    return ParseMessage<THallOnlineCount>(in);
}

std::optional<THallValue> ReadHallValue(std::span<const uint8_t> in) {
    return ParseMessage<THallValue>(in);
}

// Written by hand: the count is capped by the whole entries the message holds, and a message
// too short for one entry gives an empty list.
std::optional<THallRelayList> ReadHallRelayList(std::span<const uint8_t> in) {
    THallRelayList m;
    if (in.size() < kRelayListMinLen) {
        return m;
    }
    TByteReader r(in);
    r.Skip(4);
    const uint32_t count = r.U32();
    // The count is capped by what the message holds before anything is sized.
    const size_t fits = (in.size() - kRelayListHeadLen) / kRelayEntryLen;
    m.relays.resize(std::min<size_t>(count, fits));
    for (auto& relay : m.relays) {
        relay.ip = r.U32();
        relay.port = r.U16();
    }
    if (!r.Ok()) {
        return std::nullopt;
    }
    return m;
}

std::optional<THallRoomAddress> ParseHallRoomAddress(std::span<const uint8_t> in) {
    return Accepts(in, HALL_ROOM_ADDRESS) ? ReadHallRoomAddress(in) : std::nullopt;
}

std::optional<THallRoomTicketAns> ParseHallRoomTicketAns(std::span<const uint8_t> in) {
    return Accepts(in, HALL_ROOM_TICKET_ANS) ? ReadHallRoomTicketAns(in) : std::nullopt;
}

std::optional<THallNotice> ParseHallNotice(std::span<const uint8_t> in) {
    return Accepts(in, HALL_NOTICE) ? ReadHallNotice(in) : std::nullopt;
}

std::optional<THallOnlineCount> ParseHallOnlineCount(std::span<const uint8_t> in) {
    return Accepts(in, HALL_ONLINE_COUNT) ? ReadHallOnlineCount(in) : std::nullopt;
}

std::optional<THallValue> ParseHallValue(std::span<const uint8_t> in) {
    return Accepts(in, HALL_VALUE) ? ReadHallValue(in) : std::nullopt;
}

std::optional<THallRelayList> ParseHallRelayList(std::span<const uint8_t> in) {
    return Accepts(in, HALL_RELAY_LIST) ? ReadHallRelayList(in) : std::nullopt;
}
