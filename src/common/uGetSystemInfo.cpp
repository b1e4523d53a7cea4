/*
 * Builds the machine identity strings: processor identification leaf 1 as 32 hexadecimal digits,
 * and the hardware address of the first suitable network interface. ListAdapters reads the
 * interface list from getifaddrs on Linux and returns an empty list elsewhere. PickMACString
 * chooses an address and formats it, and GetMACHexString removes the dashes from that result.
 */
#include "common/uGetSystemInfo.h"

#include "common/uNetTools.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <cstdio>
#if defined(__linux__)
#include <netpacket/packet.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

std::string Hex8(uint32_t v) {
    char buf[9];
    // Nine bytes hold eight digits and the terminator; "%08X" pads with zeros, so 0x1A gives
    // "0000001A".
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

} // namespace

std::string FormatCPUID(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx) {
    // The mask keeps EBX bits 23..0, so 0x05100800 gives "00100800".
    return Hex8(eax) + Hex8(ebx & 0x00FFFFFFu) + Hex8(ecx) + Hex8(edx);
}

std::string GetCPUIDString() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
#if defined(__x86_64__) || defined(__i386__)
    // __get_cpuid returns 0 when leaf 1 is not offered, and the registers are zeroed so that case
    // gives 32 zeros.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        eax = ebx = ecx = edx = 0;
    }
#endif
    return FormatCPUID(eax, ebx, ecx, edx);
}

std::vector<TAdapterInfo> ListAdapters() {
    std::vector<TAdapterInfo> list;
#if defined(__linux__)
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) {
        return list;
    }
    for (const ifaddrs* p = all; p != nullptr; p = p->ifa_next) {
        // Only link-level entries carry the hardware address; the address entries for the same
        // interface are skipped.
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_PACKET) {
            continue;
        }
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(p->ifa_addr);
        TAdapterInfo a;
        a.name = p->ifa_name != nullptr ? p->ifa_name : "";
        a.up = (p->ifa_flags & IFF_UP) != 0;
        a.running = (p->ifa_flags & IFF_RUNNING) != 0;
        a.loopback = (p->ifa_flags & IFF_LOOPBACK) != 0;
        // A length larger than the sll_addr array would read past it, so that address is left
        // empty.
        const size_t len = ll->sll_halen <= sizeof ll->sll_addr ? ll->sll_halen : 0;
        a.address.assign(ll->sll_addr, ll->sll_addr + len);
        list.push_back(std::move(a));
    }
    // The name and the address were copied out above, so freeing the list leaves no dangling data.
    freeifaddrs(all);
#endif
    return list;
}

std::string PickMACString(const std::vector<TAdapterInfo>& adapters) {
    for (const TAdapterInfo& a : adapters) {
        // Example: an interface that is up but not running, or one with an empty address, is
        // passed over for the next interface.
        if (!a.up || !a.running || a.loopback || a.address.size() != 6) {
            continue;
        }
        bool allZero = true;
        for (uint8_t b : a.address) {
            allZero = allZero && b == 0;
        }
        if (allZero) {
            continue;
        }
        std::string out;
        char buf[3];
        for (size_t i = 0; i < a.address.size(); ++i) {
            // Three bytes hold two digits and the terminator; dashes go only between bytes.
            std::snprintf(buf, sizeof buf, "%02X", a.address[i]);
            if (i > 0) {
                out += '-';
            }
            out += buf;
        }
        return out;
    }
    return {};
}

std::string GetMACString() {
    return PickMACString(ListAdapters());
}

std::string GetMACHexString() {
    std::string out;
    for (const std::string& piece : SplitText(GetMACString(), "-")) {
        out += piece;
    }
    return out;
}
