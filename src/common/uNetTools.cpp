/*
 * Small helpers used across the client: they cut fields and numbers out of text, check names,
 * convert IPv4 values to text and back, and pack font styles into a byte. The functions share no
 * state. ExtractNumber consumes its input, so repeated calls read one number after another.
 */
#include "common/uNetTools.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

std::string GetField(std::string_view text, char separator, int n) {
    size_t start = 0;
    // Skips n separators; a negative n skips none, the same as 0. For example, GetField("a|b|c|",
    // '|', 1) gives "b", while GetField("a|b", '|', 1) gives "" because no separator follows "b".
    for (int i = 0; i < n; ++i) {
        const size_t sep = text.find(separator, start);
        if (sep == std::string_view::npos) {
            return {};
        }
        start = sep + 1;
    }
    const size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(start, end - start));
}

bool ExtractNumber(std::string& text, int64_t& number) {
    number = 0;
    size_t first = 0;
    while (first < text.size() && (text[first] < '0' || text[first] > '9')) {
        ++first;
    }
    size_t end = first;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    bool ok = end > first;
    uint64_t v = 0;
    for (size_t i = first; ok && i < end; ++i) {
        const auto digit = static_cast<uint64_t>(text[i] - '0');
        // v*10+digit fits INT64_MAX exactly when v <= (INT64_MAX-digit)/10, so the check comes
        // before the multiplication and no overflow can happen.
        if (v > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) {
            ok = false;
            break;
        }
        v = v * 10 + digit;
    }
    if (ok) {
        number = static_cast<int64_t>(v);
    }
    // One more character goes: the one after the digits (the separator that ended them).
    text.erase(0, std::min(text.size(), end + 1));
    return ok;
}

std::vector<std::string> SplitText(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    if (separator.empty()) {
        if (!text.empty()) {
            pieces.emplace_back(text);
        }
        return pieces;
    }
    size_t start = 0;
    // A trailing separator ends the loop on the next pass with end equal to the size. For example,
    // "a,,b," split on "," gives "a" and "b".
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start) {
            pieces.emplace_back(text.substr(start, end - start));
        }
        if (end == text.size()) {
            break;
        }
        start = end + separator.size();
    }
    return pieces;
}

bool IsValidName(std::string_view text) {
    return text.find_first_of(" '\t%,;*") == std::string_view::npos;
}

std::string IPToStr(uint32_t ip) {
    in_addr a{};
    a.s_addr = ip;
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

std::string IPToMaskStr(uint32_t ip) {
    const std::string dotted = IPToStr(ip);
    // A dotted IPv4 text always holds a dot, so this keeps everything up to the last dot.
    return dotted.substr(0, dotted.rfind('.') + 1) + "*";
}

uint32_t HostToIP(std::string_view host) {
    if (host.empty()) {
        return 0;
    }
    const std::string name(host);
    in_addr a{};
    // A literal dotted address is returned without any name look-up.
    if (inet_pton(AF_INET, name.c_str(), &a) == 1) {
        return a.s_addr;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Limiting the socket type keeps getaddrinfo from listing each address once per protocol.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) {
        return 0;
    }
    uint32_t ip = 0;
    for (const addrinfo* p = list; p != nullptr; p = p->ai_next) {
        // The first IPv4 entry wins. The length check guards the copy into sockaddr_in.
        if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in sin{};
            std::memcpy(&sin, p->ai_addr, sizeof sin);
            ip = sin.sin_addr.s_addr;
            break;
        }
    }
    freeaddrinfo(list);
    return ip;
}

uint8_t FontStyleToByte(const TFontStyles& styles) {
    // Bold and underline give 1|4 = 5. strikeOut is not encoded.
    return static_cast<uint8_t>((styles.bold ? 1 : 0) | (styles.italic ? 2 : 0) |
                                (styles.underline ? 4 : 0));
}

TFontStyles ByteToFontStyle(uint8_t styleByte) {
    TFontStyles s;
    s.bold = (styleByte & 1) != 0;
    s.italic = (styleByte & 2) != 0;
    s.underline = (styleByte & 4) != 0;
    return s;
}
