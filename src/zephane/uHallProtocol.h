#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The hall protocol: what the hall connection sends to the hall server and, during room entry, to
// a room server, and what it accepts from them. Little-endian; every message starts with its
// 32-bit id; addresses are IPv4 values in network byte order, ports 16-bit numbers. Qt-free, so
// the parsers can be fuzzed on their own.

// clang-format off
constexpr uint32_t HALL_ROOM_TICKET     = 2003;
constexpr uint32_t HALL_ROOM_TICKET_ANS = 2004;
constexpr uint32_t HALL_NOTICE          = 2006;
constexpr uint32_t HALL_ENTER_ROOM      = 2009;
constexpr uint32_t HALL_ROOM_ADDRESS    = 2010;
constexpr uint32_t HALL_ONLINE_COUNT    = 2011;
constexpr uint32_t HALL_VALUE           = 3001;
constexpr uint32_t HALL_GET_RELAYS      = 3002;
constexpr uint32_t HALL_RELAY_LIST      = 3003;
// clang-format on

enum class THallDirection : uint8_t { ToServer, FromServer };
// Exact: any other length is ignored. AtLeast: a minimum; the parser checks the inner lengths.
enum class THallLengthRule : uint8_t { Exact, AtLeast };

struct THallMsgInfo {
    uint32_t id;
    std::string_view name;
    THallDirection direction;
    uint16_t length;
    THallLengthRule rule;
};

// Both directions; the lengths of messages with a field list come from that list.
extern const std::span<const THallMsgInfo> kHallMsgs;

// Messages of this length or less carry no id and are ignored.
constexpr size_t kHallMinIgnoredLen = 3;

// The table entry of a message, or null for an id the hall does not know in that direction.
[[nodiscard]] const THallMsgInfo* FindHallMsg(uint32_t id, THallDirection direction);
// Whether `length` passes the entry's length rule.
[[nodiscard]] bool HallLengthOk(const THallMsgInfo& info, size_t length);

// Client requests; each gives the whole message.
[[nodiscard]] std::vector<uint8_t> BuildHallEnterRoom(uint32_t roomId);
// The 4-byte HALL_ROOM_ADDRESS refresh request.
[[nodiscard]] std::vector<uint8_t> BuildHallRoomRefresh();
[[nodiscard]] std::vector<uint8_t> BuildHallRoomTicket(uint32_t roomId);
[[nodiscard]] std::vector<uint8_t> BuildHallGetRelays();

// HALL_ROOM_ADDRESS from the hall server, exactly 19 bytes.
struct THallRoomAddress {
    uint32_t roomId = 0;
    uint32_t serverIp = 0; // 0: the room is not open
    uint16_t serverPort = 0;
    int32_t price = 0;
    uint8_t passwordFlag = 0; // 1: the room asks for a password
};
[[nodiscard]] std::optional<THallRoomAddress> ParseHallRoomAddress(std::span<const uint8_t> in);

// The room server's answer to HALL_ROOM_TICKET: at least 12 bytes and exactly text length + 16.
// The text and the four bytes after it are not used.
struct THallRoomTicketAns {
    uint32_t ticket = 0;
};
[[nodiscard]] std::optional<THallRoomTicketAns> ParseHallRoomTicketAns(std::span<const uint8_t> in);

// HALL_NOTICE: at least 8 bytes and exactly text length + 8; the text is not used.
struct THallNotice {
    uint32_t textLength = 0;
};
[[nodiscard]] std::optional<THallNotice> ParseHallNotice(std::span<const uint8_t> in);

// HALL_ONLINE_COUNT: at least 6 bytes.
struct THallOnlineCount {
    uint16_t count = 0;
};
[[nodiscard]] std::optional<THallOnlineCount> ParseHallOnlineCount(std::span<const uint8_t> in);

// HALL_VALUE: exactly 8 bytes; the value replaces the kept ticket.
struct THallValue {
    uint32_t value = 0;
};
[[nodiscard]] std::optional<THallValue> ParseHallValue(std::span<const uint8_t> in);

struct THallRelay {
    uint32_t ip = 0;
    uint16_t port = 0;
    bool operator==(const THallRelay&) const = default;
};
// HALL_RELAY_LIST: fewer than 14 bytes gives an empty list; otherwise the entries the count
// names, but only the whole entries that the message holds.
struct THallRelayList {
    std::vector<THallRelay> relays;
};
[[nodiscard]] std::optional<THallRelayList> ParseHallRelayList(std::span<const uint8_t> in);

// The same readers for a dispatcher that has found the message's entry (FindHallMsg, id and
// direction) and checked its length rule (HallLengthOk): the table is not looked up again.
[[nodiscard]] std::optional<THallRoomAddress> ReadHallRoomAddress(std::span<const uint8_t> in);
[[nodiscard]] std::optional<THallRoomTicketAns> ReadHallRoomTicketAns(std::span<const uint8_t> in);
[[nodiscard]] std::optional<THallNotice> ReadHallNotice(std::span<const uint8_t> in);
[[nodiscard]] std::optional<THallOnlineCount> ReadHallOnlineCount(std::span<const uint8_t> in);
[[nodiscard]] std::optional<THallValue> ReadHallValue(std::span<const uint8_t> in);
[[nodiscard]] std::optional<THallRelayList> ReadHallRelayList(std::span<const uint8_t> in);
