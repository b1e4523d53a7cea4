#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The registration protocol over TCP: every frame is a signed 32-bit little-endian payload
// length, then the payload. Payloads are little-endian; texts are GBK in a length byte and a
// fixed number of places. Qt-free, so the parsers can be fuzzed on their own.

// clang-format off
constexpr uint16_t REG_APPLY     = 100;
constexpr uint16_t REG_APPLY_ANS = 101;

constexpr size_t kRegFrameHeadLen    = 4;
constexpr size_t kRegApplyLen        = 120;
constexpr size_t kRegApplyAnsLen     = 7;
constexpr size_t kRegSexPlaces       = 2;
constexpr size_t kRegNickNamePlaces  = 16;
constexpr size_t kRegPasswordPlaces  = 32;
constexpr size_t kRegEmailPlaces     = 60;
// A peer that announces a longer frame is cut off: nothing this protocol sends comes close.
constexpr size_t kRegMaxFrameLen     = 65536;
// clang-format on

// REG_APPLY (client -> registration server). Texts are UTF-8 here, cut to their places in GBK.
struct TRegApply {
    uint32_t localIp = 0; // network byte order
    std::string sex;      // "男" or "女"
    std::string nickName;
    std::string passwordMD5; // MD5String of the password
    std::string email;
};
// The 120-byte payload.
std::vector<uint8_t> BuildRegApply(const TRegApply& apply);
// A payload of exactly 120 bytes with id 100 (the fake server reads it on its own).
std::optional<TRegApply> ParseRegApply(std::span<const uint8_t> payload);

// REG_APPLY_ANS (registration server -> client): only exactly 7 bytes with id 101 count.
struct TRegApplyAns {
    uint32_t userId = 0;
    uint8_t result = 0; // 0 success, 1..6 failure
};
std::optional<TRegApplyAns> ParseRegApplyAns(std::span<const uint8_t> payload);

// The result texts by result; a result above 6 gives the text of 6.
std::string_view RegResultText(uint8_t result);

// The length head and the payload as one frame.
std::vector<uint8_t> MakeRegFrame(std::span<const uint8_t> payload);

// Cuts the received byte stream into frames. A length head may arrive in pieces, as may the
// payload. A head of 0 is an empty frame and is skipped; a negative head or one above
// kRegMaxFrameLen breaks the stream for good (the connection is to be closed).
class TRegFrameReader {
public:
    // Appends the bytes; complete payloads are added to `frames` in order. False once the
    // stream is broken; nothing more is taken then.
    [[nodiscard]] bool Feed(std::span<const uint8_t> bytes,
                            std::vector<std::vector<uint8_t>>& frames);
    [[nodiscard]] bool Broken() const { return m_broken; }
    void Reset();

private:
    uint8_t m_head[kRegFrameHeadLen] = {};
    size_t m_headHave = 0;
    std::vector<uint8_t> m_payload;
    size_t m_payloadLen = 0;
    bool m_inPayload = false;
    bool m_broken = false;
};
