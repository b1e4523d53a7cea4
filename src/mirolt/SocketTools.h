#pragma once

#include <cstdint>

// Small routines over POSIX IPv4 UDP sockets. Addresses are network-order IPv4 values, ports
// host-order numbers.
namespace mirolt {

// Opens an IPv4 UDP socket with SO_REUSEADDR, binds it to any address and `port` (0 = any) and
// writes the bound port back. False on failure (errno holds the reason); a socket whose bind
// failed is closed again.
bool CreateUdpSocket(uint16_t& port, int& socket);
// The same, bound to the local address `ip`.
bool CreateUdpSocketAt(uint16_t& port, uint32_t ip, int& socket);
bool SetSendBufferSize(int socket, int bytes);
bool SetRecvBufferSize(int socket, int bytes);
// Closes the socket unless it is -1, then sets it to -1.
void CloseUdpSocket(int& socket);

} // namespace mirolt
