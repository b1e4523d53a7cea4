#pragma once

#include "common/uUdpEndpoint.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

// An endpoint that records what is sent and lets a test inject datagrams from any sender.
class TFakeUdp final : public IUdpEndpoint {
public:
    struct TDatagram {
        uint32_t ip = 0;
        uint16_t port = 0;
        std::vector<uint8_t> data;
    };

    void SetOnRead(TReadHandler handler) override { m_onRead = std::move(handler); }
    bool Open(uint16_t port) override {
        m_open = true;
        m_localPort = port == 0 ? 40000 : port;
        return true;
    }
    void Close() override {
        m_open = false;
        m_localPort = 0;
    }
    bool IsOpen() const override { return m_open; }
    uint16_t LocalPort() const override { return m_localPort; }
    bool Send(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) override {
        std::lock_guard guard(m_lock);
        m_sent.push_back({ip, port, std::vector<uint8_t>(data, data + length)});
        return m_open;
    }

    // Delivers a datagram as if it came from ip:port.
    void Inject(uint32_t ip, uint16_t port, const std::vector<uint8_t>& data) {
        if (m_onRead) {
            m_onRead(ip, port, data.data(), data.size());
        }
    }

    std::vector<TDatagram> Sent() {
        std::lock_guard guard(m_lock);
        return m_sent;
    }
    std::vector<TDatagram> TakeSent() {
        std::lock_guard guard(m_lock);
        return std::exchange(m_sent, {});
    }

private:
    std::mutex m_lock;
    TReadHandler m_onRead;
    bool m_open = false;
    uint16_t m_localPort = 0;
    std::vector<TDatagram> m_sent;
};
