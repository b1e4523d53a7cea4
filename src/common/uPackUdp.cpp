#include "common/uPackUdp.h"

#include "common/uByteStream.h"
#include "common/uLogSink.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

uint64_t PeerOf(uint32_t ip, uint16_t port) {
    return (static_cast<uint64_t>(ip) << 16) | port;
}

} // namespace

uint32_t PeerKey(uint32_t ip, uint16_t port) {
    return ip ^ ((static_cast<uint32_t>(port) << 16) | static_cast<uint16_t>(~port));
}

std::string FormatPacketKey(uint32_t ip, uint16_t port, uint32_t packetId) {
    char text[24];
    std::snprintf(text, sizeof text, "%08x%04x%08x", ip, static_cast<unsigned>(port), packetId);
    return text;
}

TTimerThread::TTimerThread(TPackUdp& owner)
    : m_owner(owner)
    , m_thread([this] { Execute(); }) {
}

TTimerThread::~TTimerThread() {
    {
        std::lock_guard guard(m_lock);
        m_terminated = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void TTimerThread::Execute() {
    for (uint32_t round = 0;; ++round) {
        m_owner.ResendPending();
        if (round % 100 == 0) {
            m_owner.ExpirePartials();
        }
        std::unique_lock guard(m_lock);
        if (m_wake.wait_for(guard, std::chrono::milliseconds(kResendRoundMs),
                            [this] { return m_terminated; })) {
            return;
        }
    }
}

TPackUdp::TPackUdp(IUdpEndpoint& endpoint, ITickClock& clock, bool runTimerThread)
    : m_endpoint(endpoint)
    , m_clock(clock)
    , m_runTimerThread(runTimerThread)
    , m_nextPacketId(clock.Now()) {
    m_endpoint.SetOnRead([this](uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
        DoReadPack(ip, port, data, length);
    });
}

TPackUdp::~TPackUdp() {
    SetActive(false);
    m_endpoint.SetOnRead(nullptr);
}

bool TPackUdp::SetActive(bool on) {
    std::lock_guard guard(m_activeLock);
    if (on == m_active.load()) {
        return true;
    }
    if (!on) {
        m_active = false;
        m_timer.reset();
        m_endpoint.Close();
    }
    ClearTables();
    m_messageCounter = 0;
    if (on) {
        if (!m_endpoint.Open(m_port)) {
            return false;
        }
        m_active = true;
        if (m_runTimerThread) {
            m_timer = std::make_unique<TTimerThread>(*this);
        }
    }
    return true;
}

uint16_t TPackUdp::NextMessageNumber() {
    uint32_t current = m_messageCounter.load();
    uint32_t next = 0;
    do {
        next = current + 1 > kMaxMessageNumber ? 1 : current + 1;
    } while (!m_messageCounter.compare_exchange_weak(current, next));
    return static_cast<uint16_t>(next);
}

uint32_t TPackUdp::NextPacketId() {
    uint32_t current = m_nextPacketId.load();
    uint32_t next = 0;
    do {
        next = current + 1 > kMaxPacketId || current + 1 == 0 ? 0 : current + 1;
    } while (!m_nextPacketId.compare_exchange_weak(current, next));
    return next;
}

uint16_t TPackUdp::SendTo(uint32_t ip, uint16_t port, const uint8_t* data, size_t length,
                          bool reliable, bool checkTag) {
    if (!m_active.load() || length > kMaxSendLen || (length > 0 && data == nullptr)) {
        return 0;
    }
    if (!reliable) {
        if (checkTag && length >= 4 && GetU32(data) > 0xFFFF0000u) {
            return 0;
        }
        m_endpoint.Send(ip, port, data, length);
        return 0;
    }
    // The head carries 16-bit lengths and offsets: longer messages cannot be framed.
    if (length > kMaxReliableLen) {
        return 0;
    }
    const uint16_t messageNo = NextMessageNumber();
    size_t offset = 0;
    while (offset < length) {
        const size_t chunk = std::min(length - offset, kMaxFragmentData);
        auto* block = m_pendingPool.GetBlock(sizeof(TPending));
        if (block == nullptr) {
            return messageNo;
        }
        auto* pending = new (block) TPending{};
        pending->ip = ip;
        pending->port = port;
        pending->messageNo = messageNo;
        pending->sendCount = 1;
        pending->lastSendTick = m_clock.Now();
        pending->length = static_cast<uint16_t>(kUdpFragmentHeadLen + chunk);
        const uint32_t packetId = NextPacketId();
        uint8_t* p = pending->bytes;
        PutU32(p, PACK_TAG_DATA);
        PutU32(p + 4, packetId);
        PutU16(p + 8, messageNo);
        PutU16(p + 10, static_cast<uint16_t>(length));
        PutU16(p + 12, static_cast<uint16_t>(offset));
        PutU16(p + 14, static_cast<uint16_t>(chunk));
        std::memcpy(p + kUdpFragmentHeadLen, data + offset, chunk);
        // Sent from a copy: once pending, an acknowledgement may free the block at any moment.
        uint8_t datagram[kUdpFragmentHeadLen + kMaxFragmentData];
        std::memcpy(datagram, p, pending->length);
        // Pending before sent, so an acknowledgement that beats us here is not lost.
        {
            std::lock_guard guard(m_pendingLock);
            m_pending.Add(packetId, pending);
        }
        m_endpoint.Send(ip, port, datagram, kUdpFragmentHeadLen + chunk);
        offset += chunk;
    }
    return messageNo;
}

void TPackUdp::DoReadPack(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
    try {
        if (length <= 3) {
            if (OnRead) {
                OnRead(*this, ip, port, data, length);
            }
            return;
        }
        const uint32_t tag = GetU32(data);
        if (tag == PACK_TAG_DATA) {
            ReceiveFragment(ip, port, data, length);
        } else if (tag == PACK_TAG_ACK) {
            ReceiveAck(ip, port, data, length);
        } else if (OnRead) {
            OnRead(*this, ip, port, data, length);
        }
    } catch (...) {
        ZLog("PackUdp: a received datagram could not be handled");
    }
}

void TPackUdp::ReleasePending(TPending* pending) {
    m_pendingPool.FreeBlock(reinterpret_cast<uint8_t*>(pending));
}

void TPackUdp::ReceiveAck(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
    if (length != kUdpAckLen) {
        return;
    }
    const uint32_t packetId = GetU32(data + 4);
    std::lock_guard guard(m_pendingLock);
    TPending* pending = nullptr;
    // Only the peer the fragment went to can acknowledge it.
    if (!m_pending.Find(packetId, pending) || pending->ip != ip || pending->port != port) {
        return;
    }
    m_pending.Remove(packetId);
    ReleasePending(pending);
}

bool TPackUdp::SeenBefore(uint32_t ip, uint16_t port, uint32_t packetId) {
    std::string key = FormatPacketKey(ip, port, packetId);
    if (m_filter.Contains(key)) {
        return true;
    }
    if (m_filterOrder.size() > kDuplicateFilterKeys) {
        m_filter.Remove(m_filterOrder.front());
        m_filterOrder.pop_front();
    }
    m_filter.Add(key, 0);
    m_filterOrder.push_back(std::move(key));
    return false;
}

void TPackUdp::ReceiveFragment(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
    if (length < kUdpFragmentHeadLen) {
        return;
    }
    const uint32_t packetId = GetU32(data + 4);
    const uint16_t messageNo = GetU16(data + 8);
    const uint16_t totalLen = GetU16(data + 10);
    const uint16_t offset = GetU16(data + 12);
    const uint16_t fragLen = GetU16(data + 14);
    if (length != kUdpFragmentHeadLen + fragLen || fragLen > totalLen ||
        offset > totalLen - fragLen) {
        return;
    }
    const uint8_t* fragData = data + kUdpFragmentHeadLen;
    const bool whole = fragLen == totalLen;
    const uint64_t peer = PeerOf(ip, port);
    const TPartialKey key{peer, messageNo};

    if (!whole) {
        // A fragment that would need a new partial message beyond the caps is neither
        // acknowledged nor kept, so the sender tries again later instead of losing it.
        std::lock_guard guard(m_partialLock);
        if (m_partials.find(key) == m_partials.end() && m_partials.size() >= kMaxPartialsTotal) {
            return;
        }
    }

    uint8_t ack[kUdpAckLen];
    PutU32(ack, PACK_TAG_ACK);
    PutU32(ack + 4, packetId);
    m_endpoint.Send(ip, port, ack, sizeof ack);

    if (SeenBefore(ip, port, packetId)) {
        return;
    }
    if (whole) {
        if (OnRead) {
            OnRead(*this, ip, port, fragData, fragLen);
        }
        return;
    }

    std::vector<uint8_t> complete;
    {
        std::lock_guard guard(m_partialLock);
        auto it = m_partials.find(key);
        if (it != m_partials.end() && it->second.block.TotalLen() != totalLen) {
            return; // disagrees with the message it claims to belong to
        }
        if (it == m_partials.end()) {
            auto& perPeer = m_partialsPerPeer[peer];
            if (perPeer >= kMaxPartialsPerPeer) {
                // Make room by dropping this peer's oldest partial message.
                auto oldest = m_partials.end();
                for (auto p = m_partials.lower_bound({peer, 0});
                     p != m_partials.end() && p->first.first == peer; ++p) {
                    if (oldest == m_partials.end() ||
                        TickBefore(p->second.createdTick, oldest->second.createdTick)) {
                        oldest = p;
                    }
                }
                m_partials.erase(oldest);
                --perPeer;
            }
            it = m_partials.emplace(key, TPartial{TPartialBlock(totalLen), m_clock.Now()}).first;
            ++perPeer;
        }
        TPartial& partial = it->second;
        partial.block.Write(offset, fragData, fragLen);
        if (!partial.block.Complete()) {
            return;
        }
        complete = partial.block.Take();
        m_partials.erase(it);
        if (--m_partialsPerPeer[peer] == 0) {
            m_partialsPerPeer.erase(peer);
        }
    }
    // Delivered outside the lock, so a handler may do anything with this object.
    if (OnRead) {
        OnRead(*this, ip, port, complete.data(), complete.size());
    }
}

void TPackUdp::ResendPending() {
    std::vector<uint16_t> failed;
    {
        std::lock_guard guard(m_pendingLock);
        const uint32_t now = m_clock.Now();
        for (auto* item = m_pending.First(); item != nullptr;) {
            auto* next = item->next;
            TPending* pending = item->value;
            if (now - pending->lastSendTick > pending->sendCount * 200 + 500) {
                m_endpoint.Send(pending->ip, pending->port, pending->bytes, pending->length);
                pending->lastSendTick = now;
                ++pending->sendCount;
                if (pending->sendCount >= kMaxSends) {
                    failed.push_back(pending->messageNo);
                    m_pending.Remove(item->key);
                    ReleasePending(pending);
                }
            }
            item = next;
        }
    }
    // Outside the pending lock: a handler may send again.
    for (uint16_t messageNo : failed) {
        try {
            if (OnSendFail) {
                OnSendFail(*this, messageNo);
            }
        } catch (...) {
            ZLog("PackUdp: a send-failed handler failed");
        }
    }
}

void TPackUdp::ExpirePartials() {
    std::lock_guard guard(m_partialLock);
    const uint32_t now = m_clock.Now();
    for (auto it = m_partials.begin(); it != m_partials.end();) {
        if (now - it->second.createdTick > kPartialExpiryMs) {
            const uint64_t peer = it->first.first;
            it = m_partials.erase(it);
            if (--m_partialsPerPeer[peer] == 0) {
                m_partialsPerPeer.erase(peer);
            }
        } else {
            ++it;
        }
    }
}

void TPackUdp::ClearTables() {
    m_filter.Clear();
    m_filterOrder.clear();
    {
        std::lock_guard guard(m_pendingLock);
        for (auto* item = m_pending.First(); item != nullptr; item = item->next) {
            ReleasePending(item->value);
        }
        m_pending.Clear();
    }
    std::lock_guard guard(m_partialLock);
    m_partials.clear();
    m_partialsPerPeer.clear();
}

size_t TPackUdp::PendingCount() {
    std::lock_guard guard(m_pendingLock);
    return static_cast<size_t>(m_pending.Count());
}

size_t TPackUdp::PartialCount() {
    std::lock_guard guard(m_partialLock);
    return m_partials.size();
}
