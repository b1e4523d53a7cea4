/*
 * Turns settings text into a printable scrambled form and back. UTF-8 is converted to GBK and the
 * salt appended. Each byte is XORed with the high byte of a 16-bit key that advances from the
 * enciphered byte, and the result is written six bits per character. Decryption runs these steps
 * backwards and accepts the bytes only when they end in the salt. The ini helpers scramble
 * section, key and value alike, so a lookup repeats the same encryption to find its entry.
 */
#include "common/uEncrypt.h"

#include "common/uGbk.h"
#include "common/uIniFile.h"
#include "common/uProgramFolder.h"

#include <array>
#include <exception>

namespace {

constexpr uint16_t kC1 = static_cast<uint16_t>(77092);
constexpr uint16_t kC2 = static_cast<uint16_t>(95376);

// Both stream directions pass the enciphered byte here, which keeps DecryptStream on the same key
// sequence as EncryptStream.
uint16_t NextKey(uint8_t cipherByte, uint16_t k) {
    // 16-bit arithmetic throughout; the constants are taken modulo 65536 as well.
    return static_cast<uint16_t>((static_cast<uint16_t>(cipherByte + k) * kC1 + kC2) & 0xFFFF);
}

// Maps a character to its index in kText6Alphabet; every other byte maps to 0.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) {
        v = 0;
    }
    for (size_t i = 0; i < kText6Alphabet.size(); ++i) {
        t[static_cast<uint8_t>(kText6Alphabet[i])] = static_cast<int8_t>(i);
    }
    return t;
}

constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

} // namespace

TScramblerKey ReadScramblerKey(const TIniFile& setup) {
    TScramblerKey k;
    // -1 marks an absent entry; it and any value outside 0..65535 leave the default key in place.
    const int key = setup.ReadInteger("Scrambler", "Key", -1);
    if (key >= 0 && key <= 0xFFFF) {
        k.key = static_cast<uint16_t>(key);
    }
    if (setup.ValueExists("Scrambler", "Salt")) {
        // Converted to GBK because the salt is appended to GBK bytes before enciphering.
        k.salt = Utf8ToGbk(setup.ReadString("Scrambler", "Salt"));
    }
    return k;
}

const TScramblerKey& StoredScramblerKey() {
    // Built once on the first call; a setup file that cannot be opened or parsed yields the
    // defaults instead of an exception.
    static const TScramblerKey key = [] {
        try {
            return ReadScramblerKey(TIniFile(ProgramPath("Setting\\setup.xml")));
        } catch (const std::exception&) {
            return TScramblerKey{};
        }
    }();
    return key;
}

std::string EncryptStream(std::string_view bytes, uint16_t startKey) {
    std::string out(bytes.size(), '\0');
    uint16_t k = startKey;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<uint8_t>(static_cast<uint8_t>(bytes[i]) ^ (k >> 8));
        out[i] = static_cast<char>(c);
        k = NextKey(c, k);
    }
    return out;
}

std::string DecryptStream(std::string_view bytes, uint16_t startKey) {
    std::string out(bytes.size(), '\0');
    uint16_t k = startKey;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<uint8_t>(bytes[i]);
        // The key advances from the received cipher byte c, not the recovered byte, mirroring
        // EncryptStream.
        out[i] = static_cast<char>(c ^ (k >> 8));
        k = NextKey(c, k);
    }
    return out;
}

void EncodeTriple(std::string_view bytes, std::string& out) {
    uint32_t v = 0;
    for (size_t i = 0; i < bytes.size() && i < 3; ++i) {
        v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
    }
    // Example: bytes 01 02 give v = 513 and three characters, 513&63=1, (513>>6)&63=8,
    // (513>>12)&63=0, so "BIA"; empty input appends nothing.
    const size_t chars = bytes.size() >= 3 ? 4 : bytes.size() + 1;
    for (size_t i = 0; i < chars && !bytes.empty(); ++i) {
        out += kText6Alphabet[(v >> (6 * i)) & 63];
    }
}

void DecodeQuad(std::string_view chars, std::string& out) {
    uint32_t v = 0;
    for (size_t i = 0; i < chars.size() && i < 4; ++i) {
        v |= static_cast<uint32_t>(kDecode[static_cast<uint8_t>(chars[i])]) << (6 * i);
    }
    // Four characters carry 24 bits, so three bytes; three carry 18, so two; two carry 12, so one;
    // a lone character's 6 bits make no byte.
    const size_t bytes = chars.size() >= 4 ? 3 : (chars.size() <= 1 ? 0 : chars.size() - 1);
    for (size_t i = 0; i < bytes; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

std::string EncodeText6(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        EncodeTriple(bytes.substr(i, 3), out);
    }
    return out;
}

std::string DecodeText6(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    for (size_t i = 0; i < text.size(); i += 4) {
        DecodeQuad(text.substr(i, 4), out);
    }
    return out;
}

std::string EncryptGbk(std::string_view gbk, const TScramblerKey& key) {
    if (gbk.empty()) {
        return {};
    }
    std::string salted(gbk);
    // The salt goes after the text so DecryptGbk can recognise a genuine entry by its ending.
    salted += key.salt;
    return EncodeText6(EncryptStream(salted, key.key));
}

std::optional<std::string> DecryptGbk(std::string_view text, const TScramblerKey& key) {
    if (text.empty()) {
        // Empty text gives empty bytes rather than nullopt, matching EncryptGbk's empty output for
        // empty input.
        return std::string();
    }
    std::string plain = DecryptStream(DecodeText6(text), key.key);
    // Only a salted result is ours; anything else would hand garbage on as an address.
    if (!EndsWith(plain, key.salt)) {
        return std::nullopt;
    }
    plain.resize(plain.size() - key.salt.size());
    return plain;
}

std::string EncryptString(std::string_view text, const TScramblerKey& key) {
    return EncryptGbk(Utf8ToGbk(text), key);
}

std::string DecryptString(std::string_view text, const TScramblerKey& key) {
    if (const std::optional<std::string> gbk = DecryptGbk(text, key)) {
        return GbkToUtf8(*gbk);
    }
    // Not salted: stored files may hold such entries, and what they deciphered to has always
    // been read this way: a short result whole, a longer one without its last salt-length bytes.
    std::string plain = DecryptStream(DecodeText6(text), key.key);
    // Example with a 6-byte salt: 10 deciphered bytes keep the first 4, while 5 bytes are kept
    // whole.
    if (plain.size() > key.salt.size()) {
        plain.resize(plain.size() - key.salt.size());
    }
    return GbkToUtf8(plain);
}

void WriteEncryptedIni(TIniFile& ini, std::string_view section, std::string_view key,
                       std::string_view value, const TScramblerKey& scrambler) {
    try {
        // Every name starts again from the same key, so a given section or key always scrambles to
        // the same text, which ReadEncryptedIni relies on to find it.
        const std::string s = EncryptString(section, scrambler);
        const std::string k = EncryptString(key, scrambler);
        const std::string v = EncryptString(value, scrambler);
        ini.WriteString(s, k, v);
    } catch (const std::exception&) {
        // Settings writes are best effort: nothing is written.
    }
}

std::string ReadEncryptedIni(const TIniFile& ini, std::string_view section, std::string_view key,
                             const TScramblerKey& scrambler) {
    try {
        return DecryptString(
            ini.ReadString(EncryptString(section, scrambler), EncryptString(key, scrambler)),
            scrambler);
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<std::string> DecryptTextGbk(std::string_view text, const TScramblerKey& key) {
    std::string joined;
    joined.reserve(text.size());
    // Line breaks would shift the four-character groups, so they are removed before decoding.
    for (char c : text) {
        if (c != '\r' && c != '\n') {
            joined += c;
        }
    }
    return DecryptGbk(joined, key);
}

std::string DecryptText(std::string_view text, const TScramblerKey& key) {
    try {
        const std::optional<std::string> gbk = DecryptTextGbk(text, key);
        return gbk ? GbkToUtf8(*gbk) : std::string();
    } catch (const std::exception&) {
        return {};
    }
}
