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

TPackUdp::TPackUdp(IUdpEndpoint& endpoint, TAcceptRule accept, ITickClock& clock,
                   bool runTimerThread)
    : m_endpoint(endpoint)
    , m_clock(clock)
    , m_runTimerThread(runTimerThread)
    , m_nextPacketId(clock.Now())
    , m_accept(std::move(accept)) {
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

bool TPackUdp::SendPlain(uint32_t ip, uint16_t port, const uint8_t* data, size_t length,
                         bool checkTag) {
    if (!m_active.load() || length > kMaxSendLen || (length > 0 && data == nullptr)) {
        return false;
    }
    if (checkTag && length >= 4 && GetU32(data) > 0xFFFF0000u) {
        return false;
    }
    return m_endpoint.Send(ip, port, data, length);
}

uint16_t TPackUdp::SendTo(uint32_t ip, uint16_t port, const uint8_t* data, size_t length,
                          bool reliable, bool checkTag) {
    if (!reliable) {
        SendPlain(ip, port, data, length, checkTag);
        return 0;
    }
    // The head carries 16-bit lengths and offsets: longer messages cannot be framed.
    if (!m_active.load() || length > kMaxReliableLen || (length > 0 && data == nullptr)) {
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

bool TPackUdp::Accepts(uint32_t ip, uint16_t port) {
    bool ok = false;
    try {
        ok = m_accept && m_accept(ip, port);
    } catch (...) {
        ok = false;
    }
    if (ok) {
        return true;
    }
    // Only the 1st, 2nd, 4th, 8th ... refusal is logged.
    ++m_refused;
    if ((m_refused & (m_refused - 1)) == 0) {
        ZLog("PackUdp: datagrams from an unknown sender dropped (" + std::to_string(m_refused) +
             " so far)");
    }
    return false;
}

void TPackUdp::DoReadPack(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
    try {
        const uint32_t tag = length > 3 ? GetU32(data) : 0;
        // An acknowledgement is matched against the peer its fragment went to, which is the
        // stricter check, and must still count after the owner forgot that peer.
        if (tag == PACK_TAG_ACK) {
            ReceiveAck(ip, port, data, length);
            return;
        }
        if (!Accepts(ip, port)) {
            return;
        }
        if (tag == PACK_TAG_DATA) {
            ReceiveFragment(ip, port, data, length);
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
    const TPartialKey key{PeerOf(ip, port), messageNo};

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
            it = NewPartial(key, totalLen);
        }
        TPartial& partial = it->second;
        partial.block.Write(offset, fragData, fragLen);
        if (!partial.block.Complete()) {
            return;
        }
        complete = partial.block.Take();
        ErasePartial(it);
    }
    // Delivered outside the lock, so a handler may do anything with this object.
    if (OnRead) {
        OnRead(*this, ip, port, complete.data(), complete.size());
    }
}

TPackUdp::TPartialMap::iterator TPackUdp::NewPartial(const TPartialKey& key, uint16_t totalLen) {
    const uint64_t peer = key.first;
    const size_t charge = PartialCharge(totalLen);
    // A peer over its own caps makes room with its own oldest message.
    for (;;) {
        const auto use = m_partialUse.find(peer);
        if (use == m_partialUse.end() || (use->second.count < kMaxPartialsPerPeer &&
                                          use->second.bytes + charge <= kMaxPartialBytesPerPeer)) {
            break;
        }
        ErasePartial(OldestOf(peer));
    }
    // Over the total caps, the peer holding the most gives up its oldest message: a flood from
    // many senders cannot push out the one message of a server that holds little.
    while (m_partials.size() >= kMaxPartialsTotal ||
           m_partialBytes + charge > kMaxPartialBytesTotal) {
        ErasePartial(OldestOf(HeaviestPeer()));
    }
    auto it =
        m_partials.emplace(key, TPartial{TPartialBlock(totalLen), m_clock.Now(), charge}).first;
    TPeerUse& use = m_partialUse[peer];
    ++use.count;
    use.bytes += charge;
    m_partialBytes += charge;
    return it;
}

TPackUdp::TPartialMap::iterator TPackUdp::OldestOf(uint64_t peer) {
    auto oldest = m_partials.end();
    for (auto p = m_partials.lower_bound({peer, 0});
         p != m_partials.end() && p->first.first == peer; ++p) {
        if (oldest == m_partials.end() ||
            TickBefore(p->second.createdTick, oldest->second.createdTick)) {
            oldest = p;
        }
    }
    return oldest;
}

uint64_t TPackUdp::HeaviestPeer() {
    // Between peers that hold as much, the one with the oldest message goes first.
    uint64_t heaviest = 0;
    size_t bytes = 0;
    uint32_t oldestTick = 0;
    for (const auto& [peer, use] : m_partialUse) {
        if (use.bytes < bytes) {
            continue;
        }
        const uint32_t tick = OldestOf(peer)->second.createdTick;
        if (use.bytes > bytes || TickBefore(tick, oldestTick)) {
            heaviest = peer;
            bytes = use.bytes;
            oldestTick = tick;
        }
    }
    return heaviest;
}

TPackUdp::TPartialMap::iterator TPackUdp::ErasePartial(TPartialMap::iterator it) {
    const uint64_t peer = it->first.first;
    const size_t charge = it->second.charge;
    auto use = m_partialUse.find(peer);
    use->second.bytes -= charge;
    if (--use->second.count == 0) {
        m_partialUse.erase(use);
    }
    m_partialBytes -= charge;
    return m_partials.erase(it);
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
            it = ErasePartial(it);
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
    m_partialUse.clear();
    m_partialBytes = 0;
}

size_t TPackUdp::PendingCount() {
    std::lock_guard guard(m_pendingLock);
    return static_cast<size_t>(m_pending.Count());
}

size_t TPackUdp::PartialCount() {
    std::lock_guard guard(m_partialLock);
    return m_partials.size();
}

size_t TPackUdp::PartialBytes() {
    std::lock_guard guard(m_partialLock);
    return m_partialBytes;
}
