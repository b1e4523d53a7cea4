#include "zephane/uHallProtocol.h"

#include "common/uByteStream.h"

#include <algorithm>

namespace {

constexpr size_t kRelayListMinLen = 14;
constexpr size_t kRelayListHeadLen = 8;
constexpr size_t kRelayEntryLen = 6;

std::vector<uint8_t> IdAnd(uint32_t id, std::optional<uint32_t> value) {
    TByteWriter w;
    w.U32(id);
    if (value) {
        w.U32(*value);
    }
    return w.Take();
}

// The id matches and the length passes the table's rule for an answer.
bool Accepts(std::span<const uint8_t> in, uint32_t id) {
    if (in.size() <= kHallMinIgnoredLen) {
        return false;
    }
    const THallMsgInfo* info = FindHallMsg(id, THallDirection::FromServer);
    return info != nullptr && GetU32(in.data()) == id && HallLengthOk(*info, in.size());
}

} // namespace

const THallMsgInfo* FindHallMsg(uint32_t id, THallDirection direction) {
    for (const auto& info : kHallMsgs) {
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
    return IdAnd(HALL_ENTER_ROOM, roomId);
}

std::vector<uint8_t> BuildHallRoomRefresh() {
    return IdAnd(HALL_ROOM_ADDRESS, std::nullopt);
}

std::vector<uint8_t> BuildHallRoomTicket(uint32_t roomId) {
    return IdAnd(HALL_ROOM_TICKET, roomId);
}

std::vector<uint8_t> BuildHallGetRelays() {
    return IdAnd(HALL_GET_RELAYS, std::nullopt);
}

std::optional<THallRoomAddress> ParseHallRoomAddress(std::span<const uint8_t> in) {
    if (!Accepts(in, HALL_ROOM_ADDRESS)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(4);
    THallRoomAddress m;
    m.roomId = r.U32();
    m.serverIp = r.U32();
    m.serverPort = r.U16();
    m.price = r.I32();
    m.passwordFlag = r.U8();
    if (!r.Ok()) {
        return std::nullopt;
    }
    return m;
}

std::optional<THallRoomTicketAns> ParseHallRoomTicketAns(std::span<const uint8_t> in) {
    if (!Accepts(in, HALL_ROOM_TICKET_ANS)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(4);
    const uint32_t textLen = r.U32();
    THallRoomTicketAns m;
    m.ticket = r.U32();
    // Exactly n + 16 bytes, in subtract form so a huge n cannot wrap the sum.
    if (!r.Ok() || in.size() < 16 || textLen != in.size() - 16) {
        return std::nullopt;
    }
    return m;
}

std::optional<THallNotice> ParseHallNotice(std::span<const uint8_t> in) {
    if (!Accepts(in, HALL_NOTICE)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(4);
    THallNotice m;
    m.textLength = r.U32();
    if (!r.Ok() || m.textLength != in.size() - 8) {
        return std::nullopt;
    }
    return m;
}

std::optional<THallOnlineCount> ParseHallOnlineCount(std::span<const uint8_t> in) {
    if (!Accepts(in, HALL_ONLINE_COUNT)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(4);
    THallOnlineCount m;
    m.count = r.U16();
    if (!r.Ok()) {
        return std::nullopt;
    }
    return m;
}

std::optional<THallValue> ParseHallValue(std::span<const uint8_t> in) {
    if (!Accepts(in, HALL_VALUE)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(4);
    THallValue m;
    m.value = r.U32();
    if (!r.Ok()) {
        return std::nullopt;
    }
    return m;
}

std::optional<THallRelayList> ParseHallRelayList(std::span<const uint8_t> in) {
    if (!Accepts(in, HALL_RELAY_LIST)) {
        return std::nullopt;
    }
    THallRelayList m;
    if (in.size() < kRelayListMinLen) {
        return m;
    }
    TByteReader r(in);
    r.Skip(4);
    const uint32_t count = r.U32();
    // The count is capped by what the message holds before anything is sized.
    const size_t fits = (in.size() - kRelayListHeadLen) / kRelayEntryLen;
    const size_t n = std::min<size_t>(count, fits);
    m.relays.resize(n);
    for (auto& relay : m.relays) {
        relay.ip = r.U32();
        relay.port = r.U16();
    }
    if (!r.Ok()) {
        return std::nullopt;
    }
    return m;
}
