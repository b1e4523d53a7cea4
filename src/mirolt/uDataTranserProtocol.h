#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Messages between Mirolt and the relay servers. Every message starts with its 32-bit number;
// integers are little-endian; an IPv4 address is kept in network order exactly as it lies in the
// message. Each parser checks the number and the exact length (or the stated minimum) and gives
// nothing for a message that fails.
namespace mirolt {

// RelayMessage numbers.
constexpr uint32_t RELAY_KEEPALIVE = 1001;
constexpr uint32_t RELAY_LEAVE = 1002;
constexpr uint32_t RELAY_SENDER_SESSION = 2000;
constexpr uint32_t RELAY_SENDER_ACCEPT = 2001;
constexpr uint32_t RELAY_RECV_SESSION = 2003;
constexpr uint32_t RELAY_RECONNECT = 2004;
constexpr uint32_t RELAY_RECV_SESSION_ACK = 2005;
constexpr uint32_t RELAY_RECV_CONNECTED = 2006;
constexpr uint32_t RELAY_DATA = 3000;
constexpr uint32_t RELAY_RESEND = 3001;
constexpr uint32_t RELAY_CONNECT = 10007;
constexpr uint32_t RELAY_CONNECT_ANSWER = 10008;
constexpr uint32_t RELAY_PROBE = 10009;
constexpr uint32_t RELAY_PROBE_ECHO = 10010;
constexpr uint32_t RELAY_DISABLE_AV = 10011;

constexpr size_t kRelayConnectLen = 9;
constexpr size_t kConnectAnswerLen = 26;
constexpr size_t kSenderSessionHeadLen = 16;
constexpr size_t kSenderAcceptLen = 5;
constexpr size_t kRelayDataHeadLen = 12;
constexpr size_t kMaxRelayPiece = 1000;
constexpr size_t kResendLen = 8;
constexpr size_t kKeepAliveLen = 12;
constexpr size_t kLeaveLen = 4;
constexpr size_t kRecvSessionHeadLen = 12;
constexpr size_t kRecvSessionAckLen = 4;
constexpr size_t kRecvConnectedLen = 10;
constexpr size_t kReconnectLen = 4;
constexpr size_t kDisableAvLen = 6;
constexpr size_t kProbeLen = 808;
constexpr size_t kProbeFillerLen = 800;
constexpr size_t kProbeEchoLen = 8;
// The extra bytes of RELAY_CONNECT_ANSWER start at +12 of a 26-byte message.
constexpr size_t kConnectAnswerExtraAt = 12;
constexpr size_t kConnectAnswerMaxExtra = kConnectAnswerLen - kConnectAnswerExtraAt;

// The number of a received message; nothing for 3 bytes or fewer.
std::optional<uint32_t> RelayMessageNumber(const uint8_t* data, size_t length);

struct TRelayConnectAnswer {
    uint16_t dataPort = 0; // 0 = refused
    uint32_t extraLength = 0;
    // True when extraLength bytes from +12 lie inside the message; `extra` holds them then.
    bool extraFits = true;
    std::vector<uint8_t> extra;
    uint32_t sessionValue = 0;
    int32_t relayRtt = 0;
    uint32_t dataRelayIp = 0;
};

struct TRelaySenderAccept {
    uint8_t status = 0; // 0 = accepted
};

struct TRelayData {
    uint32_t seq = 0;
    std::span<const uint8_t> piece; // points into the parsed message
};

struct TRelayRecvSession {
    uint32_t sessionValue = 0;
    std::span<const uint8_t> extra; // points into the parsed message
};

struct TRelayRecvConnected {
    uint16_t dataPort = 0;
    int32_t relayRtt = 0;
};

std::vector<uint8_t> BuildRelayConnect(uint32_t streamId, uint8_t flag);
std::vector<uint8_t> BuildRelaySenderSession(int32_t rtt, uint32_t key,
                                             std::span<const uint8_t> extra);
std::vector<uint8_t> BuildRelayData(uint32_t seq, std::span<const uint8_t> piece);
std::vector<uint8_t> BuildRelayResend(uint32_t seq);
std::vector<uint8_t> BuildRelayKeepAlive(uint32_t key, uint32_t sessionValue);
std::vector<uint8_t> BuildRelayLeave();
std::vector<uint8_t> BuildRelayRecvSessionAck();
std::vector<uint8_t> BuildRelayDisableAv(uint8_t audio, uint8_t video);
std::vector<uint8_t> BuildRelayProbe(uint32_t tick);

std::optional<TRelayConnectAnswer> ParseRelayConnectAnswer(std::span<const uint8_t> in);
std::optional<TRelaySenderAccept> ParseRelaySenderAccept(std::span<const uint8_t> in);
// Piece length 1..1000 and the message exactly 12 + piece length bytes.
std::optional<TRelayData> ParseRelayData(std::span<const uint8_t> in);
std::optional<uint32_t> ParseRelayResend(std::span<const uint8_t> in);
std::optional<TRelayRecvSession> ParseRelayRecvSession(std::span<const uint8_t> in);
std::optional<TRelayRecvConnected> ParseRelayRecvConnected(std::span<const uint8_t> in);
bool ParseRelayReconnect(std::span<const uint8_t> in);
// The echoed tick.
std::optional<uint32_t> ParseRelayProbeEcho(std::span<const uint8_t> in);

} // namespace mirolt
