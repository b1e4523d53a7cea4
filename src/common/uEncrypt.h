#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class TIniFile;

// The settings scrambler: a keyed 16-bit XOR stream over the GBK bytes of a text plus a salt,
// written in a 6-bit text form. It hides the server entries and the title in
// "Setting\ClientSetting.ini" and the whole server list "Setting\Server.xml"; it is no
// protection against anyone who has the program.

inline constexpr uint16_t kScramblerDefaultKey = 0x7C3D;
inline constexpr std::string_view kScramblerDefaultSalt = "qometh";
// Character i of the 6-bit form stands for the value i; there is no padding character.
inline constexpr std::string_view kText6Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The start key and the salt. They are settings of "Setting\setup.xml": [Scrambler] Key (an
// integer, decimal or $hex, 0..65535) and [Scrambler] Salt (text); absent or out of range
// values give the defaults above, so shipped files made with the defaults keep working.
struct TScramblerKey {
    uint16_t key = kScramblerDefaultKey;
    std::string salt = std::string(kScramblerDefaultSalt); // GBK bytes
};

TScramblerKey ReadScramblerKey(const TIniFile& setup);
// The key of this installation, read once from "Setting\setup.xml" under ProgramFolder() at
// the first call (thread-safe). The default argument of every routine below.
const TScramblerKey& StoredScramblerKey();

// The XOR stream: both directions feed the enciphered byte back into the key, so each undoes
// the other. Every string starts again from `startKey`.
std::string EncryptStream(std::string_view bytes, uint16_t startKey);
std::string DecryptStream(std::string_view bytes, uint16_t startKey);

// The 6-bit form, least significant six bits first: 3 bytes give 4 characters, a last group of
// 2 bytes gives 3 and of 1 byte gives 2. Decoding counts a character outside the alphabet as 0,
// a last group of 3 characters gives 2 bytes, of 2 gives 1, a single last character nothing.
// EncodeTriple takes 1..3 bytes, DecodeQuad 1..4 characters; both append to `out`.
void EncodeTriple(std::string_view bytes, std::string& out);
void DecodeQuad(std::string_view chars, std::string& out);
std::string EncodeText6(std::string_view bytes);
std::string DecodeText6(std::string_view text);

// Byte level: salt appended, enciphered, 6-bit form. Empty in, empty out.
std::string EncryptGbk(std::string_view gbk, const TScramblerKey& key = StoredScramblerKey());
// The bytes without their salt; nullopt when the text does not decipher to bytes that end in
// the salt (damaged or foreign text). Empty text gives empty bytes.
std::optional<std::string> DecryptGbk(std::string_view text,
                                      const TScramblerKey& key = StoredScramblerKey());

// Text level: UTF-8 in and out, the GBK bytes are what is enciphered. DecryptString of a text
// that does not decipher to a salted value gives what it deciphers to: whole when that is no
// longer than the salt, else without its last salt-length bytes.
std::string EncryptString(std::string_view text, const TScramblerKey& key = StoredScramblerKey());
std::string DecryptString(std::string_view text, const TScramblerKey& key = StoredScramblerKey());

// A scrambled entry: section name, key name and value each EncryptString'ed. Writing never
// throws (on failure nothing is written); reading gives the empty text for a missing entry and
// the DecryptString of a stored one. The caller saves the ini.
void WriteEncryptedIni(TIniFile& ini, std::string_view section, std::string_view key,
                       std::string_view value,
                       const TScramblerKey& scrambler = StoredScramblerKey());
std::string ReadEncryptedIni(const TIniFile& ini, std::string_view section, std::string_view key,
                             const TScramblerKey& scrambler = StoredScramblerKey());

// A whole scrambled file text (the server list): line breaks are not part of the 6-bit form and
// are dropped before deciphering. Empty on any failure. DecryptText gives UTF-8, DecryptTextGbk
// the deciphered GBK bytes (for TIniFile::FromGbk).
std::string DecryptText(std::string_view text, const TScramblerKey& key = StoredScramblerKey());
std::optional<std::string> DecryptTextGbk(std::string_view text,
                                          const TScramblerKey& key = StoredScramblerKey());
