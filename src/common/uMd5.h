#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The MD5 digest (RFC 1321) of the GBK bytes of a UTF-8 text as 32 upper-case hexadecimal
// digits: the password form of the logins. Any thread.
std::string MD5String(std::string_view text);

// The same over bytes taken as they are.
std::string MD5Bytes(std::string_view bytes);

using TMD5Digest = std::array<uint8_t, 16>;

// The digest of a whole file. nullopt when it cannot be opened or read to its end (a missing
// file, a folder): a download check must fail then, not compare the digest of no data. An
// empty file gives the digest of no data.
std::optional<TMD5Digest> MD5File(const std::filesystem::path& file);

// 32 upper-case hexadecimal digits.
std::string MD5Print(const TMD5Digest& digest);
