/*
 * Builds and parses the relay messages declared in the header. Each builder writes the message
 * number and then its fields with a TByteWriter, and returns the bytes. Each parser checks the
 * exact or minimum length first, then the leading number through Starts, then reads the fields. It
 * gives nothing when the reader reports a short read. Parsed data and receive-session results hold
 * spans into the input, so the input buffer must outlive them.
 */
#include "mirolt/uDataTranserProtocol.h"

#include "common/uByteStream.h"

#include <cstring>

namespace mirolt {

namespace {

// Addresses travel in network order: the four bytes as they lie in memory.
uint32_t ReadIp(TByteReader& r) {
    // With fewer than four bytes left, the address stays 0; the caller's later Ok check decides
    // whether the message is rejected.
    const auto bytes = r.Bytes(4);
    uint32_t ip = 0;
    if (bytes.size() == 4) {
        std::memcpy(&ip, bytes.data(), 4);
    }
    return ip;
}

bool Starts(TByteReader& r, uint32_t number) {
    // The number is read before Ok is checked, so a short read fails even if the value read
    // happens to match.
    return r.U32() == number && r.Ok();
}

} // namespace

std::optional<uint32_t> RelayMessageNumber(const uint8_t* data, size_t length) {
    // The number takes 4 bytes: a 3-byte datagram gives nothing, while a 4-byte one gives its
    // number.
    if (data == nullptr || length <= 3) {
        return std::nullopt;
    }
    return GetU32(data);
}

std::vector<uint8_t> BuildRelayConnect(uint32_t streamId, uint8_t flag) {
    TByteWriter w;
    w.U32(RELAY_CONNECT);
    w.U32(streamId);
    w.U8(flag);
    return w.Take();
}

std::vector<uint8_t> BuildRelaySenderSession(int32_t rtt, uint32_t key,
                                             std::span<const uint8_t> extra) {
    TByteWriter w;
    w.U32(RELAY_SENDER_SESSION);
    w.I32(rtt);
    w.U32(key);
    // The length comes before the bytes, so the whole message is 16 bytes plus extra.size().
    w.U32(static_cast<uint32_t>(extra.size()));
    w.Bytes(extra);
    return w.Take();
}

std::vector<uint8_t> BuildRelayData(uint32_t seq, std::span<const uint8_t> piece) {
    TByteWriter w;
    w.U32(RELAY_DATA);
    w.U32(seq);
    // ParseRelayData takes only pieces of 1 to 1000 bytes, so a message built here from an empty
    // or larger piece is refused by that parser.
    w.U32(static_cast<uint32_t>(piece.size()));
    w.Bytes(piece);
    return w.Take();
}

std::vector<uint8_t> BuildRelayResend(uint32_t seq) {
    TByteWriter w;
    w.U32(RELAY_RESEND);
    w.U32(seq);
    return w.Take();
}

std::vector<uint8_t> BuildRelayKeepAlive(uint32_t key, uint32_t sessionValue) {
    TByteWriter w;
    w.U32(RELAY_KEEPALIVE);
    w.U32(key);
    w.U32(sessionValue);
    return w.Take();
}

std::vector<uint8_t> BuildRelayLeave() {
    TByteWriter w;
    w.U32(RELAY_LEAVE);
    return w.Take();
}

std::vector<uint8_t> BuildRelayRecvSessionAck() {
    TByteWriter w;
    w.U32(RELAY_RECV_SESSION_ACK);
    return w.Take();
}

std::vector<uint8_t> BuildRelayDisableAv(uint8_t audio, uint8_t video) {
    TByteWriter w;
    w.U32(RELAY_DISABLE_AV);
    w.U8(audio);
    w.U8(video);
    return w.Take();
}

std::vector<uint8_t> BuildRelayProbe(uint32_t tick) {
    TByteWriter w;
    w.U32(RELAY_PROBE);
    w.U32(tick);
    // 4 + 4 + 800 filler bytes gives the 808 of kProbeLen.
    w.Zeros(kProbeFillerLen);
    return w.Take();
}

std::optional<TRelayConnectAnswer> ParseRelayConnectAnswer(std::span<const uint8_t> in) {
    if (in.size() != kConnectAnswerLen) {
        return std::nullopt;
    }
    TByteReader r(in);
    if (!Starts(r, RELAY_CONNECT_ANSWER)) {
        return std::nullopt;
    }
    TRelayConnectAnswer m;
    // Layout of the 26 bytes: number 0..3, skipped 4..7, data port 8..9, extra length 10..13,
    // session value 14..17, RTT 18..21, address 22..25.
    r.Skip(4);
    m.dataPort = r.U16();
    m.extraLength = r.U32();
    m.sessionValue = r.U32();
    m.relayRtt = r.I32();
    m.dataRelayIp = ReadIp(r);
    if (!r.Ok()) {
        return std::nullopt;
    }
    // The extra bytes overlap the fields after +12; only a length that stays inside the 26
    // bytes can be taken at all.
    m.extraFits = m.extraLength <= kConnectAnswerMaxExtra;
    if (m.extraFits) {
        // An extra length of 14 takes bytes 12 to 25 exactly. A length of 15 leaves extra empty
        // and extraFits false, but the answer is still returned.
        const auto extra = in.subspan(kConnectAnswerExtraAt, m.extraLength);
        m.extra.assign(extra.begin(), extra.end());
    }
    return m;
}

std::optional<TRelaySenderAccept> ParseRelaySenderAccept(std::span<const uint8_t> in) {
    if (in.size() != kSenderAcceptLen) {
        return std::nullopt;
    }
    TByteReader r(in);
    if (!Starts(r, RELAY_SENDER_ACCEPT)) {
        return std::nullopt;
    }
    TRelaySenderAccept m;
    // 4-byte number plus this status byte make the 5 bytes of kSenderAcceptLen.
    m.status = r.U8();
    if (!r.Ok()) {
        return std::nullopt;
    }
    return m;
}

std::optional<TRelayData> ParseRelayData(std::span<const uint8_t> in) {
    if (in.size() < kRelayDataHeadLen) {
        return std::nullopt;
    }
    TByteReader r(in);
    if (!Starts(r, RELAY_DATA)) {
        return std::nullopt;
    }
    TRelayData m;
    m.seq = r.U32();
    const uint32_t pieceLen = r.U32();
    // The size is at least 12 here, so the subtraction cannot wrap. Example: a 512-byte message
    // passes only with a piece length of 500.
    if (!r.Ok() || pieceLen < 1 || pieceLen > kMaxRelayPiece ||
        in.size() - kRelayDataHeadLen != pieceLen) {
        return std::nullopt;
    }
    m.piece = in.subspan(kRelayDataHeadLen, pieceLen);
    return m;
}

std::optional<uint32_t> ParseRelayResend(std::span<const uint8_t> in) {
    if (in.size() != kResendLen) {
        return std::nullopt;
    }
    TByteReader r(in);
    if (!Starts(r, RELAY_RESEND)) {
        return std::nullopt;
    }
    const uint32_t seq = r.U32();
    if (!r.Ok()) {
        return std::nullopt;
    }
    return seq;
}

std::optional<TRelayRecvSession> ParseRelayRecvSession(std::span<const uint8_t> in) {
    if (in.size() < kRecvSessionHeadLen) {
        return std::nullopt;
    }
    TByteReader r(in);
    if (!Starts(r, RELAY_RECV_SESSION)) {
        return std::nullopt;
    }
    TRelayRecvSession m;
    m.sessionValue = r.U32();
    const uint32_t extraLen = r.U32();
    // As with data messages, the subtraction cannot wrap, and an extra length of 0 is allowed for
    // a message of exactly 12 bytes.
    if (!r.Ok() || in.size() - kRecvSessionHeadLen != extraLen) {
        return std::nullopt;
    }
    m.extra = in.subspan(kRecvSessionHeadLen, extraLen);
    return m;
}

std::optional<TRelayRecvConnected> ParseRelayRecvConnected(std::span<const uint8_t> in) {
    if (in.size() != kRecvConnectedLen) {
        return std::nullopt;
    }
    TByteReader r(in);
    if (!Starts(r, RELAY_RECV_CONNECTED)) {
        return std::nullopt;
    }
    TRelayRecvConnected m;
    // 4 + 2 + 4 bytes make the 10 of kRecvConnectedLen.
    m.dataPort = r.U16();
    m.relayRtt = r.I32();
    if (!r.Ok()) {
        return std::nullopt;
    }
    return m;
}

bool ParseRelayReconnect(std::span<const uint8_t> in) {
    TByteReader r(in);
    // Thanks to &&, Starts reads only when the message is exactly 4 bytes long.
    return in.size() == kReconnectLen && Starts(r, RELAY_RECONNECT);
}

std::optional<uint32_t> ParseRelayProbeEcho(std::span<const uint8_t> in) {
    if (in.size() != kProbeEchoLen) {
        return std::nullopt;
    }
    TByteReader r(in);
    if (!Starts(r, RELAY_PROBE_ECHO)) {
        return std::nullopt;
    }
    const uint32_t tick = r.U32();
    if (!r.Ok()) {
        return std::nullopt;
    }
    return tick;
}

} // namespace mirolt
