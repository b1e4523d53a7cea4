/*
 * Thin wrappers over POSIX IPv4 UDP sockets that create and bind a socket, size its kernel buffers
 * and close it, each reporting success as a bool and leaving errno for the caller.
 */
#include "mirolt/SocketTools.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace mirolt {

bool CreateUdpSocketAt(uint16_t& port, uint32_t ip, int& socket) {
    // SOCK_CLOEXEC keeps the descriptor out of programs started through exec.
    socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        socket = -1;
        return false;
    }
    const int on = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = ip;
    socklen_t addrLen = sizeof addr;
    // getsockname reads the bound address back, which is how a request for port 0 learns the port
    // the system chose.
    if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &addrLen) != 0) {
        // errno is saved first because close may overwrite it.
        const int error = errno;
        CloseUdpSocket(socket);
        errno = error;
        return false;
    }
    port = ntohs(addr.sin_port);
    return true;
}

bool CreateUdpSocket(uint16_t& port, int& socket) {
    return CreateUdpSocketAt(port, htonl(INADDR_ANY), socket);
}

bool SetSendBufferSize(int socket, int bytes) {
    return ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

bool SetRecvBufferSize(int socket, int bytes) {
    return ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

void CloseUdpSocket(int& socket) {
    if (socket != -1) {
        ::close(socket);
        socket = -1;
    }
}

} // namespace mirolt
