#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The machine identity that the room login sends. Any thread.

// Processor identification leaf 1: EAX, EBX, ECX, EDX, each as 8 upper-case hexadecimal digits
// (32 characters). EBX bits 31..24 hold the id of the core that ran the instruction, which
// changes from call to call, so they are cleared. 32 zeros on a processor without it.
std::string GetCPUIDString();
std::string FormatCPUID(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx);

// One network interface as the system lists it.
struct TAdapterInfo {
    std::string name;
    bool up = false;
    bool running = false;
    bool loopback = false;
    std::vector<uint8_t> address; // hardware address
};
std::vector<TAdapterInfo> ListAdapters();

// The address of the first interface in the list that is up and running, is no loopback and
// has a six-byte address that is not all zeros, as "00-1A-2B-3C-4D-5E"; empty when none.
std::string PickMACString(const std::vector<TAdapterInfo>& adapters);
std::string GetMACString();
// GetMACString without the dashes: 12 hexadecimal digits (empty when none).
std::string GetMACHexString();
