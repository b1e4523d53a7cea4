#include "common/uMd5.h"

#include "common/uGbk.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

std::string MD5Bytes(std::string_view bytes) {
    CryptoPP::Weak::MD5 md5;
    CryptoPP::byte digest[CryptoPP::Weak::MD5::DIGESTSIZE];
    md5.CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(bytes.data()),
                        bytes.size());
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * sizeof digest);
    for (const CryptoPP::byte b : digest) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string MD5String(std::string_view text) {
    return MD5Bytes(Utf8ToGbk(text));
}
