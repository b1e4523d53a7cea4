#include "im/uCommonFunction.h"

#include "common/uGetSystemInfo.h"
#include "common/uPackBuffer.h"

#include <arpa/inet.h>

std::string TNetInfo::GetLocalIP() {
    const uint32_t ip = GetLocalIPv4();
    if (ip == 0) {
        return {};
    }
    char text[INET_ADDRSTRLEN] = {};
    in_addr addr{};
    addr.s_addr = ip;
    return inet_ntop(AF_INET, &addr, text, sizeof text) != nullptr ? std::string(text)
                                                                   : std::string();
}

std::string TCommonFun::GetMacAddress() {
    return GetMACHexString();
}
