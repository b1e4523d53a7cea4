/*
 * Wraps a TUDPSocket as an IUdpEndpoint. The socket's read event goes through the virtual
 * DoReadPack to the handler set with SetOnRead. Failures to open or send become false results, and
 * exceptions from the handler are reported instead of reaching the receive thread.
 */
#include "mirolt/uUdp_0319.h"

#include "mirolt/uErrorReport.h"

#include <exception>
#include <string>

namespace mirolt {

TUDP::TUDP() {
    // Through the virtual call, so a descendant's DoReadPack takes effect.
    m_socket.OnDataRead = [this](uint32_t ip, uint16_t port, const uint8_t* buf, size_t size) {
        DoReadPack(ip, port, buf, size);
    };
}

TUDP::~TUDP() {
    // Deactivates the socket while the handler and the other members are still intact.
    m_socket.SetActive(false);
}

void TUDP::SetActive(bool on) {
    if (on == m_socket.Active()) {
        return;
    }
    if (on) {
        m_socket.SetPort(m_port);
        m_socket.SetIP(m_ip);
    }
    m_socket.SetActive(on);
}

bool TUDP::Open(uint16_t port) {
    SetPort(port);
    try {
        SetActive(true);
    } catch (const std::exception& e) {
        ReportError(std::string("udp open: ") + e.what());
        return false;
    }
    // Returns the socket's actual state rather than true, so an activation that neither throws nor
    // takes effect still counts as failure.
    return GetActive();
}

bool TUDP::Send(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
    if (!m_socket.Active()) {
        return false;
    }
    try {
        return m_socket.SendTo(data, length, port, ip);
    } catch (...) {
        return false;
    }
}

void TUDP::DoReadPack(uint32_t ip, uint16_t port, const uint8_t* buf, size_t size) {
    if (!m_onRead) {
        return;
    }
    try {
        m_onRead(ip, port, buf, size);
    } catch (const std::exception& e) {
        ReportError(std::string("base udp DoReadPack:") + e.what());
    } catch (...) {
        ReportError("base udp DoReadPack:");
    }
}

} // namespace mirolt
