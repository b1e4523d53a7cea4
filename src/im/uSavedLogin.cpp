/*
 * Keeps one PBKDF2-HMAC-SHA256 hash line per user number and checks a password digest against it.
 * ReadLines parses the file into a map, keeping only values in the hash form, and SplitLine takes
 * such a value apart. HashLine builds a value, and Matches rebuilds the stored line with its own
 * salt and rounds and compares the two. Save replaces one user's line and rewrites the whole file
 * through a temporary file.
 */
#include "im/uSavedLogin.h"

#include <cryptopp/osrng.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <vector>

namespace {

// A value is this prefix, the rounds in decimal, then the salt and the hash in lowercase hex, each
// after a '$'.
constexpr std::string_view kScheme = "$pbkdf2-sha256$";
constexpr size_t kSaltLen = 16;
constexpr size_t kHashLen = 32;
// Rounds a line may ask for: a forged line must not make the check take forever.
constexpr uint32_t kMaxRounds = 10000000;

std::string Hex(const uint8_t* data, size_t len) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        // High nibble first: a byte 0xA7 becomes "a7".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

bool Unhex(std::string_view text, std::string& out) {
    // Odd lengths are rejected, and every pair must be two hex digits, so "zz" fails.
    if (text.size() % 2 != 0) {
        return false;
    }
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        uint8_t byte = 0;
        const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
        if (ec != std::errc() || ptr != text.data() + i + 2) {
            return false;
        }
        out += static_cast<char>(byte);
    }
    return true;
}

bool ParseNumber(std::string_view text, uint32_t& out) {
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Rejects empty text, trailing characters such as "12a", and values past the uint32_t range.
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

// The lines of the file by user id, in the hash form only.
std::map<uint32_t, std::string> ReadLines(const std::filesystem::path& file) {
    std::map<uint32_t, std::string> lines;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Save ends lines with \r\n; the \r is dropped so the value does not end with it.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const size_t eq = line.find('=');
        uint32_t user = 0;
        if (eq == std::string::npos || !ParseNumber(std::string_view(line).substr(0, eq), user)) {
            continue;
        }
        std::string value = line.substr(eq + 1);
        if (value.rfind(kScheme, 0) == 0) {
            // A later line for the same user replaces an earlier one.
            lines[user] = std::move(value);
        }
    }
    return lines;
}

// Rounds, salt and hash of a line's value; false when it is not in the hash form.
bool SplitLine(std::string_view value, uint32_t& rounds, std::string& salt, std::string& hash) {
    if (value.rfind(kScheme, 0) != 0) {
        return false;
    }
    value.remove_prefix(kScheme.size());
    const size_t d1 = value.find('$');
    // d2 stays npos when the first '$' is missing, so one check covers both cases.
    const size_t d2 = d1 == std::string_view::npos ? d1 : value.find('$', d1 + 1);
    if (d2 == std::string_view::npos) {
        return false;
    }
    // The rounds must lie in 1..kMaxRounds, the salt must decode to 16 bytes (32 hex digits) and
    // the hash to 32 bytes (64 hex digits).
    return ParseNumber(value.substr(0, d1), rounds) && rounds > 0 && rounds <= kMaxRounds &&
           Unhex(value.substr(d1 + 1, d2 - d1 - 1), salt) && salt.size() == kSaltLen &&
           Unhex(value.substr(d2 + 1), hash) && hash.size() == kHashLen;
}

} // namespace

TSavedLoginFile::TSavedLoginFile(std::filesystem::path file)
    : m_file(std::move(file)) {
}

std::string TSavedLoginFile::HashLine(std::string_view digest, std::string_view salt,
                                      uint32_t rounds) {
    uint8_t hash[kHashLen];
    CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA256> kdf;
    // The digest is the password input, the salt is the salt, and the purpose byte is 0.
    kdf.DeriveKey(hash, sizeof(hash), 0, reinterpret_cast<const CryptoPP::byte*>(digest.data()),
                  digest.size(), reinterpret_cast<const CryptoPP::byte*>(salt.data()), salt.size(),
                  rounds);
    return std::string(kScheme) + std::to_string(rounds) + "$" +
           Hex(reinterpret_cast<const uint8_t*>(salt.data()), salt.size()) + "$" +
           Hex(hash, sizeof(hash));
}

bool TSavedLoginFile::Matches(uint32_t userId, std::string_view digest) const {
    if (digest.empty()) {
        return false;
    }
    const std::map<uint32_t, std::string> lines = ReadLines(m_file);
    const auto it = lines.find(userId);
    uint32_t rounds = 0;
    std::string salt;
    std::string hash;
    if (it == lines.end() || !SplitLine(it->second, rounds, salt, hash)) {
        return false;
    }
    const std::string want = HashLine(digest, salt, rounds);
    // Compared whole, whatever differs first.
    uint8_t diff = want.size() == it->second.size() ? 0 : 1;
    for (size_t i = 0; i < want.size() && i < it->second.size(); ++i) {
        diff |= static_cast<uint8_t>(want[i] ^ it->second[i]);
    }
    return diff == 0;
}

bool TSavedLoginFile::Save(uint32_t userId, std::string_view digest) const {
    std::map<uint32_t, std::string> lines = ReadLines(m_file);
    std::string salt(kSaltLen, '\0');
    CryptoPP::AutoSeededRandomPool random;
    random.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(salt.data()), salt.size());
    lines[userId] = HashLine(digest, salt, kRounds);

    std::error_code ec;
    // A failure to create the folder is ignored here; it then shows up when the stream fails.
    std::filesystem::create_directories(m_file.parent_path(), ec);
    std::filesystem::path temp = m_file;
    // The process id in the name keeps two processes from writing the same temporary file.
    temp += ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        for (const auto& [user, value] : lines) {
            out << user << '=' << value << "\r\n";
        }
        out.flush();
        if (!out) {
            out.close();
            std::filesystem::remove(temp, ec);
            return false;
        }
    }
    // The old file is replaced in one step, and only after the new contents were written without
    // error.
    std::filesystem::rename(temp, m_file, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}
