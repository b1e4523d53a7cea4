#include "common/uPackUdp.h"

#include "common/uByteStream.h"
#include "common/uLogSink.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <span>

namespace {

uint64_t PeerOf(uint32_t ip, uint16_t port) {
    return (static_cast<uint64_t>(ip) << 16) | port;
}

} // namespace

// Fragments sent and not yet acknowledged, with what a resend needs. Records live in chunks
// that are never given back while the object lives, so taking and freeing one allocates nothing;
// a table of chains by packet id finds them; and one list per send count holds them in the order
// of their last send, so a resend round reads only the heads that are due. Guarded by the
// pending lock.
struct TPackUdp::TPendingTable {
    struct TRecord {
        TRecord* hashNext = nullptr;
        TRecord* prev = nullptr;
        TRecord* next = nullptr;
        uint64_t seq = 0; // order of first sending: resends keep it
        uint32_t packetId = 0;
        uint32_t ip = 0;
        uint16_t port = 0;
        uint16_t messageNo = 0;
        uint32_t sendCount = 0;
        uint32_t lastSendTick = 0;
        uint16_t length = 0; // of the whole datagram: head + data
        uint8_t bytes[kUdpFragmentHeadLen + kMaxFragmentData];
    };
    struct TList {
        TRecord* first = nullptr;
        TRecord* last = nullptr;
    };
    static constexpr size_t kChunkRecords = 64;

    // A record that is not in the table; nullptr when no memory can be had.
    TRecord* Allocate() {
        if (m_free.empty()) {
            std::unique_ptr<TRecord[]> chunk(new (std::nothrow) TRecord[kChunkRecords]);
            if (!chunk) {
                return nullptr;
            }
            for (size_t i = kChunkRecords; i > 0; --i) {
                m_free.push_back(&chunk[i - 1]);
            }
            m_chunks.push_back(std::move(chunk));
        }
        TRecord* r = m_free.back();
        m_free.pop_back();
        return r;
    }

    // Takes a record whose fields are set, first sent once.
    void Insert(TRecord* r) {
        if (m_count >= m_buckets.size()) {
            Rehash(m_buckets.size() * 2);
        }
        r->seq = m_nextSeq++;
        TRecord*& head = m_buckets[r->packetId & (m_buckets.size() - 1)];
        r->hashNext = head;
        head = r;
        Append(r);
        ++m_count;
    }

    TRecord* Find(uint32_t packetId) const {
        for (TRecord* r = m_buckets[packetId & (m_buckets.size() - 1)]; r != nullptr;
             r = r->hashNext) {
            if (r->packetId == packetId) {
                return r;
            }
        }
        return nullptr;
    }

    void Remove(TRecord* r) {
        TRecord** link = &m_buckets[r->packetId & (m_buckets.size() - 1)];
        while (*link != r) {
            link = &(*link)->hashNext;
        }
        *link = r->hashNext;
        Unlink(r);
        m_free.push_back(r);
        --m_count;
    }

    // One more send: to the end of the list of its new send count.
    void CountSend(TRecord* r) {
        Unlink(r);
        ++r->sendCount;
        Append(r);
    }

    // The records due for a resend at `now`, in the order they were first sent.
    void Due(uint32_t now, std::vector<TRecord*>& due) const {
        for (uint32_t count = 1; count < kMaxSends; ++count) {
            for (TRecord* r = m_lists[count].first;
                 r != nullptr && now - r->lastSendTick > count * 200 + 500; r = r->next) {
                due.push_back(r);
            }
        }
        std::sort(due.begin(), due.end(),
                  [](const TRecord* a, const TRecord* b) { return a->seq < b->seq; });
    }

    void Clear() {
        for (TList& list : m_lists) {
            for (TRecord* r = list.first; r != nullptr; r = r->next) {
                m_free.push_back(r);
            }
            list = {};
        }
        std::fill(m_buckets.begin(), m_buckets.end(), nullptr);
        m_count = 0;
    }

    size_t Count() const { return m_count; }

private:
    void Append(TRecord* r) {
        TList& list = m_lists[r->sendCount];
        r->prev = list.last;
        r->next = nullptr;
        (list.last != nullptr ? list.last->next : list.first) = r;
        list.last = r;
    }
    void Unlink(TRecord* r) {
        TList& list = m_lists[r->sendCount];
        (r->prev != nullptr ? r->prev->next : list.first) = r->next;
        (r->next != nullptr ? r->next->prev : list.last) = r->prev;
    }
    void Rehash(size_t buckets) {
        std::vector<TRecord*> fresh(buckets, nullptr);
        for (const TList& list : m_lists) {
            for (TRecord* r = list.first; r != nullptr; r = r->next) {
                TRecord*& head = fresh[r->packetId & (buckets - 1)];
                r->hashNext = head;
                head = r;
            }
        }
        m_buckets = std::move(fresh);
    }

    std::vector<std::unique_ptr<TRecord[]>> m_chunks;
    std::vector<TRecord*> m_free;
    std::vector<TRecord*> m_buckets = std::vector<TRecord*>(1024, nullptr); // a power of two
    std::array<TList, kMaxSends> m_lists;                                   // by send count
    size_t m_count = 0;
    uint64_t m_nextSeq = 0;
};

// The keys (peer, packet id) of the last kDuplicateFilterKeys + 1 fragments taken, oldest
// forgotten first: a ring of keys, chained by a seeded hash so that a peer cannot pick packet
// ids that all land in one chain.
class TPackUdp::TSeenFilter {
public:
    TSeenFilter()
        : m_ring(kCapacity)
        , m_buckets(kBuckets, -1)
        , m_seed(Seed()) {}

    // True when the key was taken before; otherwise it is remembered.
    bool SeenBefore(uint64_t peer, uint32_t packetId) {
        const size_t bucket = BucketOf(peer, packetId);
        for (int32_t i = m_buckets[bucket]; i >= 0; i = m_ring[static_cast<size_t>(i)].next) {
            const TEntry& e = m_ring[static_cast<size_t>(i)];
            if (e.peer == peer && e.packetId == packetId) {
                return true;
            }
        }
        if (m_count == kCapacity) {
            ForgetOldest();
        }
        const size_t slot = (m_oldest + m_count) % kCapacity;
        m_ring[slot] = {peer, packetId, m_buckets[bucket]};
        m_buckets[bucket] = static_cast<int32_t>(slot);
        ++m_count;
        return false;
    }

    void Clear() {
        std::fill(m_buckets.begin(), m_buckets.end(), -1);
        m_oldest = 0;
        m_count = 0;
    }

private:
    static constexpr size_t kCapacity = kDuplicateFilterKeys + 1;
    static constexpr size_t kBuckets = 16384; // a power of two
    struct TEntry {
        uint64_t peer = 0;
        uint32_t packetId = 0;
        int32_t next = -1; // in the chain of its bucket
    };

    static uint64_t Seed() {
        try {
            std::random_device device;
            return (static_cast<uint64_t>(device()) << 32) | device();
        } catch (...) {
            return 0x9E3779B97F4A7C15u;
        }
    }
    size_t BucketOf(uint64_t peer, uint32_t packetId) const {
        // splitmix64's finaliser over the key and the seed.
        uint64_t x = (peer * 0x9E3779B97F4A7C15u) ^ packetId ^ m_seed;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
        x ^= x >> 31;
        return static_cast<size_t>(x & (kBuckets - 1));
    }
    void ForgetOldest() {
        const TEntry& old = m_ring[m_oldest];
        int32_t* link = &m_buckets[BucketOf(old.peer, old.packetId)];
        while (*link != static_cast<int32_t>(m_oldest)) {
            link = &m_ring[static_cast<size_t>(*link)].next;
        }
        *link = old.next;
        m_oldest = (m_oldest + 1) % kCapacity;
        --m_count;
    }

    std::vector<TEntry> m_ring;
    std::vector<int32_t> m_buckets; // heads of the chains; -1 ends one
    const uint64_t m_seed;
    size_t m_oldest = 0;
    size_t m_count = 0;
};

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

void TTimerThread::Wake() {
    bool asleep = false;
    {
        std::lock_guard guard(m_lock);
        m_work = true;
        asleep = m_asleep;
    }
    // A thread between rounds finds the work by itself: waking it for every send or message
    // would cost a switch to it and back each time.
    if (asleep) {
        m_wake.notify_all();
    }
}

bool TTimerThread::Asleep() {
    std::lock_guard guard(m_lock);
    return m_asleep;
}

void TTimerThread::Execute() {
    for (uint32_t round = 0;; ++round) {
        {
            // What is added from here on is either seen by Idle below or wakes the sleep.
            std::lock_guard guard(m_lock);
            m_work = false;
        }
        m_owner.ResendPending();
        if (round % 100 == 0) {
            m_owner.ExpirePartials();
        }
        const bool idle = m_owner.Idle();
        std::unique_lock guard(m_lock);
        if (idle) {
            m_asleep = true;
            m_wake.wait(guard, [this] { return m_terminated || m_work; });
            m_asleep = false;
        }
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
    , m_pending(std::make_unique<TPendingTable>())
    , m_accept(std::move(accept))
    , m_filter(std::make_unique<TSeenFilter>()) {
    m_endpoint.SetOnRead([this](uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
        DoReadPack(ip, port, data, length);
    });
    m_batchedAcks = m_endpoint.SetOnBatchEnd([this](bool more) { EndBatch(more); });
    m_acks.reserve(kAckRun);
    m_acksIn.reserve(kAckRun);
}

TPackUdp::~TPackUdp() {
    SetActive(false);
    m_endpoint.SetOnRead(nullptr);
    m_endpoint.SetOnBatchEnd(nullptr);
}

bool TPackUdp::SetActive(bool on) {
    std::lock_guard guard(m_activeLock);
    if (on == m_active.load()) {
        return true;
    }
    if (!on) {
        m_active = false;
        std::unique_ptr<TTimerThread> timer;
        {
            std::lock_guard timerGuard(m_timerLock);
            timer = std::move(m_timer);
        }
        // Joined outside the lock: a send-failed handler of its last round may send.
        timer.reset();
        // Messages already delivered are acknowledged, so their senders do not send them again.
        FlushAcks();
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
            auto timer = std::make_unique<TTimerThread>(*this);
            std::lock_guard timerGuard(m_timerLock);
            m_timer = std::move(timer);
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
        [[maybe_unused]] const bool sent = SendPlain(ip, port, data, length, checkTag);
        return 0;
    }
    // The head carries 16-bit lengths and offsets: longer messages cannot be framed.
    if (!m_active.load() || length > kMaxReliableLen || (length > 0 && data == nullptr)) {
        return 0;
    }
    const uint16_t messageNo = NextMessageNumber();
    // Fragments go out a run at a time: the heads built here, the data straight from the
    // caller's buffer. What a resend needs is copied into the pending record.
    constexpr size_t kRun = 64;
    std::array<std::array<uint8_t, kUdpFragmentHeadLen>, kRun> heads;
    std::array<TUdpDatagram, kRun> run;
    size_t offset = 0;
    while (offset < length) {
        size_t n = 0;
        bool outOfMemory = false;
        {
            // Pending before sent, so an acknowledgement that beats us here is not lost.
            std::lock_guard guard(m_pendingLock);
            const uint32_t now = m_clock.Now();
            for (; n < kRun && offset < length; ++n) {
                TPendingTable::TRecord* r = m_pending->Allocate();
                if (r == nullptr) {
                    outOfMemory = true;
                    break;
                }
                const size_t chunk = std::min(length - offset, kMaxFragmentData);
                const TUdpFragmentHead head{PACK_TAG_DATA,
                                            NextPacketId(),
                                            messageNo,
                                            static_cast<uint16_t>(length),
                                            static_cast<uint16_t>(offset),
                                            static_cast<uint16_t>(chunk)};
                PutFields(std::span(heads[n]), head);
                r->packetId = head.packetId;
                r->ip = ip;
                r->port = port;
                r->messageNo = messageNo;
                r->sendCount = 1;
                r->lastSendTick = now;
                r->length = static_cast<uint16_t>(kUdpFragmentHeadLen + chunk);
                std::memcpy(r->bytes, heads[n].data(), kUdpFragmentHeadLen);
                std::memcpy(r->bytes + kUdpFragmentHeadLen, data + offset, chunk);
                m_pending->Insert(r);
                run[n] = {ip, port, heads[n], {data + offset, chunk}};
                offset += chunk;
            }
        }
        m_endpoint.SendBatch({run.data(), n});
        if (outOfMemory) {
            break;
        }
    }
    WakeRounds();
    return messageNo;
}

void TPackUdp::WakeRounds() {
    std::lock_guard guard(m_timerLock);
    if (m_timer) {
        m_timer->Wake();
    }
}

bool TPackUdp::RoundsAsleep() {
    std::lock_guard guard(m_timerLock);
    return m_timer && m_timer->Asleep();
}

bool TPackUdp::Idle() {
    return PendingCount() == 0 && PartialCount() == 0;
}

bool TPackUdp::Accepts(uint32_t ip, uint16_t port, size_t length) {
    bool ok = false;
    try {
        ok = m_accept && m_accept(ip, port);
    } catch (...) {
        ok = false;
    }
    if (ok) {
        return true;
    }
    m_refusals.Drop("datagram", "unknown sender", length);
    return false;
}

void TPackUdp::DoReadPack(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
    try {
        const uint32_t tag = length > 3 ? GetU32(data) : 0;
        // An acknowledgement is matched against the peer its fragment went to, which is the
        // stricter check, and must still count after the owner forgot that peer.
        if (tag == PACK_TAG_ACK) {
            if (m_batchedAcks && length == kUdpAckLen) {
                m_acksIn.push_back({ip, port, GetU32(data + 4)}); // matched at the batch end
                return;
            }
            ReceiveAck(ip, port, data, length);
            return;
        }
        if (!Accepts(ip, port, length)) {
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

void TPackUdp::ReceiveAck(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
    if (length != kUdpAckLen) {
        return;
    }
    TByteReader reader(data, length);
    const auto ack = ReadFields<TUdpAck>(reader);
    std::lock_guard guard(m_pendingLock);
    RemoveAcknowledged(ip, port, ack.packetId);
}

void TPackUdp::RemoveAcknowledged(uint32_t ip, uint16_t port, uint32_t packetId) {
    TPendingTable::TRecord* pending = m_pending->Find(packetId);
    // Only the peer the fragment went to can acknowledge it.
    if (pending != nullptr && pending->ip == ip && pending->port == port) {
        m_pending->Remove(pending);
    }
}

void TPackUdp::Acknowledge(uint32_t ip, uint16_t port, uint32_t packetId) {
    TAckOut ack{ip, port, {}};
    PutFields(std::span(ack.bytes), TUdpAck{PACK_TAG_ACK, packetId});
    if (!m_batchedAcks) {
        m_endpoint.Send(ip, port, ack.bytes.data(), ack.bytes.size());
        return;
    }
    std::lock_guard guard(m_ackLock);
    m_acks.push_back(ack);
}

void TPackUdp::EndBatch(bool more) {
    MatchAcks();
    bool due = !more;
    if (!due) {
        std::lock_guard guard(m_ackLock);
        due = m_acks.size() >= kAckRun;
    }
    if (due) {
        FlushAcks();
    }
}

void TPackUdp::MatchAcks() {
    if (m_acksIn.empty()) {
        return;
    }
    {
        std::lock_guard guard(m_pendingLock);
        for (const TAckIn& ack : m_acksIn) {
            RemoveAcknowledged(ack.ip, ack.port, ack.packetId);
        }
    }
    m_acksIn.clear();
}

void TPackUdp::FlushAcks() {
    std::vector<TAckOut> acks;
    {
        std::lock_guard guard(m_ackLock);
        if (m_acks.empty()) {
            return;
        }
        acks.swap(m_acks);
    }
    constexpr size_t kRun = 64;
    std::array<TUdpDatagram, kRun> run;
    for (size_t done = 0; done < acks.size();) {
        const size_t n = std::min(kRun, acks.size() - done);
        for (size_t i = 0; i < n; ++i) {
            const TAckOut& ack = acks[done + i];
            run[i] = {ack.ip, ack.port, ack.bytes, {}};
        }
        m_endpoint.SendBatch({run.data(), n});
        done += n;
    }
    // The buffer goes back for the next batch, so a steady stream allocates nothing.
    acks.clear();
    std::lock_guard guard(m_ackLock);
    if (m_acks.empty()) {
        m_acks.swap(acks);
    }
}

void TPackUdp::ReceiveFragment(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
    if (length < kUdpFragmentHeadLen) {
        return;
    }
    TByteReader reader(data, length);
    const auto head = ReadFields<TUdpFragmentHead>(reader);
    const uint16_t totalLen = head.totalLen;
    const uint16_t offset = head.offset;
    const uint16_t fragLen = head.length;
    if (length != kUdpFragmentHeadLen + fragLen || fragLen > totalLen ||
        offset > totalLen - fragLen) {
        return;
    }
    const uint8_t* fragData = data + kUdpFragmentHeadLen;
    const bool whole = fragLen == totalLen;
    const TPartialKey key{PeerOf(ip, port), head.messageNo};

    Acknowledge(ip, port, head.packetId);

    if (m_filter->SeenBefore(key.first, head.packetId)) {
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
            // Its expiry is the rounds' work.
            WakeRounds();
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
    // Copies of the datagrams due: once the lock is let go, an acknowledgement may free a record.
    std::vector<uint8_t> copies;
    std::vector<TUdpDatagram> out;
    {
        std::lock_guard guard(m_pendingLock);
        const uint32_t now = m_clock.Now();
        std::vector<TPendingTable::TRecord*> due;
        m_pending->Due(now, due);
        if (due.empty()) {
            return;
        }
        size_t bytes = 0;
        for (const auto* r : due) {
            bytes += r->length;
        }
        copies.resize(bytes);
        out.reserve(due.size());
        size_t at = 0;
        for (auto* r : due) {
            std::memcpy(copies.data() + at, r->bytes, r->length);
            out.push_back({r->ip, r->port, std::span(copies).subspan(at, r->length), {}});
            at += r->length;
            r->lastSendTick = now;
            if (r->sendCount + 1 >= kMaxSends) {
                failed.push_back(r->messageNo); // this was its last send
                m_pending->Remove(r);
            } else {
                m_pending->CountSend(r);
            }
        }
    }
    m_endpoint.SendBatch(out);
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
    m_filter->Clear();
    {
        std::lock_guard guard(m_pendingLock);
        m_pending->Clear();
    }
    {
        std::lock_guard guard(m_ackLock);
        m_acks.clear();
    }
    m_acksIn.clear();
    std::lock_guard guard(m_partialLock);
    m_partials.clear();
    m_partialUse.clear();
    m_partialBytes = 0;
}

size_t TPackUdp::PendingCount() {
    std::lock_guard guard(m_pendingLock);
    return m_pending->Count();
}

size_t TPackUdp::PartialCount() {
    std::lock_guard guard(m_partialLock);
    return m_partials.size();
}

size_t TPackUdp::PartialBytes() {
    std::lock_guard guard(m_partialLock);
    return m_partialBytes;
}
