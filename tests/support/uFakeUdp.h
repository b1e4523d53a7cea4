#pragma once

#include "common/uUdpEndpoint.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

// An endpoint that records what is sent and lets a test inject datagrams from any sender, on
// the test's own thread. Safe to use from several threads. Made with `batches`, it hands
// datagrams over in batches, as the client's endpoint does: InjectBatch runs the batch-end
// handler after the datagrams.
class TFakeUdp final : public IUdpEndpoint {
public:
    struct TDatagram {
        uint32_t ip = 0;
        uint16_t port = 0;
        std::vector<uint8_t> data;
    };

    explicit TFakeUdp(bool batches = false)
        : m_batches(batches) {}

    void SetOnRead(TReadHandler handler) override {
        std::lock_guard guard(m_lock);
        m_onRead = std::move(handler);
    }
    bool SetOnBatchEnd(std::function<void(bool)> handler) override {
        std::lock_guard guard(m_lock);
        m_onBatchEnd = std::move(handler);
        return m_batches;
    }
    bool Open(uint16_t port) override {
        std::lock_guard guard(m_lock);
        ++m_opens;
        m_open = true;
        m_localPort = port == 0 ? 40000 : port;
        return true;
    }
    void Close() override {
        std::lock_guard guard(m_lock);
        m_open = false;
        m_localPort = 0;
    }
    bool IsOpen() const override {
        std::lock_guard guard(m_lock);
        return m_open;
    }
    uint16_t LocalPort() const override {
        std::lock_guard guard(m_lock);
        return m_localPort;
    }
    // A closed endpoint sends nothing.
    bool Send(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) override {
        std::lock_guard guard(m_lock);
        if (!m_open) {
            return false;
        }
        m_sent.push_back({ip, port, std::vector<uint8_t>(data, data + length)});
        if (onSend) {
            onSend(m_sent.back());
        }
        return true;
    }

    // Records each datagram as Send does, and counts the calls.
    size_t SendBatch(std::span<const TUdpDatagram> datagrams) override {
        {
            std::lock_guard guard(m_lock);
            ++m_batchCalls;
        }
        return IUdpEndpoint::SendBatch(datagrams);
    }
    int SendBatchCalls() const {
        std::lock_guard guard(m_lock);
        return m_batchCalls;
    }

    // Delivers datagrams as one batch: each through the read handler, then the batch end (with
    // `batches`), telling whether more of a dense stream follows; a handler that closes the
    // endpoint drops the rest. No datagrams: the batch end alone (the pause after a stream).
    void InjectBatch(const std::vector<TDatagram>& datagrams, bool more = false) {
        TReadHandler handler;
        std::function<void(bool)> batchEnd;
        {
            std::lock_guard guard(m_lock);
            handler = m_onRead;
            batchEnd = m_batches ? m_onBatchEnd : nullptr;
        }
        for (const TDatagram& d : datagrams) {
            if (!IsOpen()) {
                return;
            }
            if (handler) {
                handler(d.ip, d.port, d.data.data(), d.data.size());
            }
        }
        if (batchEnd && IsOpen()) {
            batchEnd(more);
        }
    }

    // Delivers a datagram as if it came from ip:port.
    void Inject(uint32_t ip, uint16_t port, const std::vector<uint8_t>& data) {
        TReadHandler handler;
        {
            std::lock_guard guard(m_lock);
            handler = m_onRead;
        }
        if (handler) {
            handler(ip, port, data.data(), data.size());
        }
    }

    std::vector<TDatagram> Sent() const {
        std::lock_guard guard(m_lock);
        return m_sent;
    }
    // Everything sent since the last call.
    std::vector<TDatagram> TakeSent() {
        std::lock_guard guard(m_lock);
        return std::exchange(m_sent, {});
    }
    int Opens() const {
        std::lock_guard guard(m_lock);
        return m_opens;
    }

    // Sees every send, also after the endpoint's owner is gone; set before use.
    std::function<void(const TDatagram&)> onSend;

private:
    mutable std::mutex m_lock;
    const bool m_batches;
    TReadHandler m_onRead;
    std::function<void(bool)> m_onBatchEnd;
    int m_batchCalls = 0;
    bool m_open = false;
    uint16_t m_localPort = 0;
    int m_opens = 0;
    std::vector<TDatagram> m_sent;
};
