/*
 * Hands both machine queries to the shared network helpers; a local address of 0 becomes empty
 * text.
 */
#include "im/uCommonFunction.h"

#include "common/uGetSystemInfo.h"
#include "common/uNetTools.h"
#include "common/uPackBuffer.h"

std::string TNetInfo::GetLocalIP() {
    const uint32_t ip = GetLocalIPv4();
    return ip != 0 ? IPToStr(ip) : std::string();
}

std::string TCommonFun::GetMacAddress() {
    return GetMACHexString();
}
