/*
 * Builds and parses the registration protocol's payloads and cuts the TCP stream into frames.
 * BuildRegApply and MakeRegFrame produce what the client sends. TRegFrameReader splits the
 * received bytes into payloads, and ParseRegApplyAns accepts only answers of the exact length with
 * the right id. A broken reader stays broken until Reset.
 */
#include "zephane/uUserRegProtocol.h"

#include "common/uByteStream.h"

#include <algorithm>
#include <iterator>

namespace {

// clang-format off
constexpr std::string_view kResultTexts[] = {
    "成功",
    "电子邮件地址已经被注册了。",
    "注册信息包含不允许的字符。",
    "您的所在的IP已经超出允许注册数。",
    "当前发放的号码已经被注册完，请等待新号码段发放。",
    "用户注册服务当前未开放。",
    "未知错误。",
};
// clang-format on

} // namespace

// The field order fixes the size: 2 id bytes, 4 address bytes, then each text as a length byte
// plus its places, 3 + 17 + 33 + 61. That gives 6 + 114 = 120 = kRegApplyLen.
std::vector<uint8_t> BuildRegApply(const TRegApply& apply) {
    TByteWriter w;
    w.U16(REG_APPLY);
    w.U32(apply.localIp); // kept in memory order: network byte order on the wire
    w.GbkField(apply.sex, kRegSexPlaces);
    w.GbkField(apply.nickName, kRegNickNamePlaces);
    w.GbkField(apply.passwordMD5, kRegPasswordPlaces);
    w.GbkField(apply.email, kRegEmailPlaces);
    return w.Take();
}

std::optional<TRegApply> ParseRegApply(std::span<const uint8_t> payload) {
    if (payload.size() != kRegApplyLen) {
        return std::nullopt;
    }
    TByteReader r(payload);
    if (r.U16() != REG_APPLY) {
        return std::nullopt;
    }
    TRegApply a;
    a.localIp = r.U32();
    a.sex = r.GbkField(kRegSexPlaces);
    a.nickName = r.GbkField(kRegNickNamePlaces);
    a.passwordMD5 = r.GbkField(kRegPasswordPlaces);
    a.email = r.GbkField(kRegEmailPlaces);
    if (!r.Ok()) {
        return std::nullopt;
    }
    return a;
}

std::optional<TRegApplyAns> ParseRegApplyAns(std::span<const uint8_t> payload) {
    if (payload.size() != kRegApplyAnsLen) {
        return std::nullopt;
    }
    TByteReader r(payload);
    if (r.U16() != REG_APPLY_ANS) {
        return std::nullopt;
    }
    TRegApplyAns a;
    a.userId = r.U32();
    // 2 + 4 + 1 = 7 = kRegApplyAnsLen, so every byte of the answer is read.
    a.result = r.U8();
    return a;
}

std::string_view RegResultText(uint8_t result) {
    // There are seven texts, so the last index is 6: result 3 picks the fourth text, and result
    // 200 is clamped to 6.
    const size_t last = std::size(kResultTexts) - 1;
    return kResultTexts[std::min<size_t>(result, last)];
}

std::vector<uint8_t> MakeRegFrame(std::span<const uint8_t> payload) {
    TByteWriter w;
    // A 120-byte payload gives a 124-byte frame: 4 length bytes, then the payload.
    w.I32(static_cast<int32_t>(payload.size()));
    w.Bytes(payload);
    return w.Take();
}

bool TRegFrameReader::Feed(std::span<const uint8_t> bytes,
                           std::vector<std::vector<uint8_t>>& frames) {
    while (!m_broken && !bytes.empty()) {
        if (!m_inPayload) {
            // Head bytes collect in m_head across calls: if 2 arrive now and 2 later, the second
            // call completes the head.
            const size_t take = std::min(bytes.size(), kRegFrameHeadLen - m_headHave);
            std::copy_n(bytes.begin(), take, m_head + m_headHave);
            m_headHave += take;
            bytes = bytes.subspan(take);
            if (m_headHave < kRegFrameHeadLen) {
                break;
            }
            m_headHave = 0;
            const int32_t length = static_cast<int32_t>(GetU32(m_head));
            // A negative length, or one above kRegMaxFrameLen, marks the stream broken; Feed then
            // returns false on this and every later call.
            if (length < 0 || static_cast<size_t>(length) > kRegMaxFrameLen) {
                m_broken = true;
                break;
            }
            // A zero length yields no frame and goes straight on to the next head.
            if (length == 0) {
                continue;
            }
            m_payloadLen = static_cast<size_t>(length);
            m_payload.clear();
            m_payload.reserve(m_payloadLen);
            m_inPayload = true;
        }
        const size_t take = std::min(bytes.size(), m_payloadLen - m_payload.size());
        m_payload.insert(m_payload.end(), bytes.begin(),
                         bytes.begin() + static_cast<ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        if (m_payload.size() == m_payloadLen) {
            // The payload is moved out and replaced, so the next frame starts with an empty
            // buffer.
            frames.push_back(std::move(m_payload));
            m_payload = {};
            m_inPayload = false;
        }
    }
    return !m_broken;
}

void TRegFrameReader::Reset() {
    m_headHave = 0;
    m_payload.clear();
    m_payloadLen = 0;
    m_inPayload = false;
    m_broken = false;
}
