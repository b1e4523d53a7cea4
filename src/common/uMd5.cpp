/*
 * Computes MD5 digests with Crypto++ and prints them as upper-case hexadecimal. MD5String turns
 * UTF-8 text into GBK bytes and passes them to MD5Bytes, which hashes them in one call and prints
 * the result through MD5Print. MD5File feeds a file in 64 KiB chunks to an incremental hash and
 * returns the raw digest. It returns nullopt when the path is not a regular file, cannot be opened
 * or hits a read error.
 */
#include "common/uMd5.h"

#include "common/uGbk.h"

// Crypto++ keeps MD5 in its Weak namespace, which needs this macro set before md5.h is included.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include <fstream>
#include <vector>

namespace {

constexpr size_t kFileChunk = 64 * 1024;

} // namespace

std::string MD5Print(const TMD5Digest& digest) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * digest.size());
    for (const uint8_t b : digest) {
        // High nibble first, so the byte 0xA7 prints as "A7".
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string MD5Bytes(std::string_view bytes) {
    static_assert(CryptoPP::Weak::MD5::DIGESTSIZE == std::tuple_size_v<TMD5Digest>);
    TMD5Digest digest{};
    CryptoPP::Weak::MD5().CalculateDigest(
        digest.data(), reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
    return MD5Print(digest);
}

std::string MD5String(std::string_view text) {
    return MD5Bytes(Utf8ToGbk(text));
}

std::optional<TMD5Digest> MD5File(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    CryptoPP::Weak::MD5 md5;
    std::vector<char> chunk(kFileChunk);
    // The last short read sets eof and fail, but gcount still reports its bytes, so the file's
    // tail is hashed before the loop ends.
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const std::streamsize got = in.gcount();
        if (got > 0) {
            md5.Update(reinterpret_cast<const CryptoPP::byte*>(chunk.data()),
                       static_cast<size_t>(got));
        }
    }
    // Only bad() marks a real read error; the normal end of the file leaves eof and fail set,
    // which is not an error here.
    if (in.bad()) {
        return std::nullopt;
    }
    TMD5Digest digest{};
    md5.Final(digest.data());
    return digest;
}
