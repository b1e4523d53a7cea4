#pragma once

#include "common/uFieldList.h"
#include "common/uLogSink.h"
#include "common/uPartialBlock.h"
#include "common/uTickClock.h"
#include "common/uUdpEndpoint.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

constexpr uint32_t PACK_TAG_DATA = 0xFFFFFA00;
constexpr uint32_t PACK_TAG_ACK = 0xFFFFFB00;

// Head of one fragment of a reliable message (16 bytes), before at most 800 bytes of it.
struct TUdpFragmentHead {
    uint32_t tag = PACK_TAG_DATA;
    uint32_t packetId = 0;
    uint16_t messageNo = 0;
    uint16_t totalLen = 0; // of the whole message
    uint16_t offset = 0;   // of this fragment in the message
    uint16_t length = 0;   // of this fragment
};
template <class V> constexpr void Fields(V& v, TUdpFragmentHead& m) {
    v(m.tag);
    v(m.packetId);
    v(m.messageNo);
    v(m.totalLen);
    v(m.offset);
    v(m.length);
}

// Acknowledgement of one fragment (8 bytes).
struct TUdpAck {
    uint32_t tag = PACK_TAG_ACK;
    uint32_t packetId = 0;
};
template <class V> constexpr void Fields(V& v, TUdpAck& m) {
    v(m.tag);
    v(m.packetId);
}

constexpr size_t kUdpFragmentHeadLen = FixedLength<TUdpFragmentHead>();
constexpr size_t kUdpAckLen = FixedLength<TUdpAck>();
constexpr size_t kMaxFragmentData = 800;
constexpr size_t kMaxReliableLen = 65535;
constexpr size_t kMaxSendLen = 5000000;
constexpr uint16_t kMaxMessageNumber = 65530;
constexpr uint32_t kMaxPacketId = 0xFFFFFFFA;
constexpr uint32_t kResendRoundMs = 50;
constexpr uint32_t kPartialExpiryMs = 600000;
constexpr uint32_t kMaxSends = 21;
constexpr size_t kDuplicateFilterKeys = 10000;
// Acknowledgements that may gather while more datagrams are waiting.
constexpr size_t kAckRun = 64;
// Caps on what peers can make us hold in partial messages, in messages and in bytes. A partial
// message is charged its buffer, its arrival bitmap and its bookkeeping (PartialCharge), so many
// tiny messages weigh as well; one message of 65535 bytes is charged 73790.
constexpr size_t kMaxPartialsPerPeer = 64;
constexpr size_t kMaxPartialsTotal = 1024;
constexpr size_t kMaxPartialBytesPerPeer = size_t{1} << 20;
constexpr size_t kMaxPartialBytesTotal = size_t{4} << 20;
constexpr size_t kPartialOverheadBytes = 64;
constexpr size_t PartialCharge(size_t totalLen) {
    return totalLen + totalLen / 8 + kPartialOverheadBytes;
}

class TPackUdp;

// The resend thread of one TPackUdp: 50 ms rounds of resends, partial-message expiry every 100th
// round. With nothing sent and unacknowledged and no partial message it sleeps, until a send or
// a first fragment wakes it (Wake, from any thread). Tests drive the rounds by hand through
// TPackUdp::ResendPending/ExpirePartials instead.
class TTimerThread {
public:
    explicit TTimerThread(TPackUdp& owner);
    ~TTimerThread();
    TTimerThread(const TTimerThread&) = delete;
    TTimerThread& operator=(const TTimerThread&) = delete;

    void Wake();
    [[nodiscard]] bool Asleep();

private:
    void Execute();

    TPackUdp& m_owner;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_terminated = false;
    bool m_work = false; // something was added since the last round began
    bool m_asleep = false;
    std::thread m_thread;
};

// Plain datagrams and reliable messages (fragments of at most 800 bytes, acknowledged, resent,
// reassembled, duplicates filtered) over one UDP endpoint.
// Senders: the owner's accept rule sees every datagram but acknowledgements first; what it
// refuses is dropped unacknowledged, unkept and undelivered. An acknowledgement counts only from
// the peer its fragment went to.
// Batches: the fragments of one message go out in as few system calls as the endpoint allows.
// On an endpoint that hands datagrams over in batches, acknowledgements go out together once a
// batch has been handled; while more datagrams are already waiting, they gather (up to kAckRun)
// so that data waiting is taken first, and go once the endpoint has caught up (or when this
// object is deactivated). Received acknowledgements of a batch are matched together, under one
// taking of the pending lock.
// Threads: SendTo from any thread; received datagrams on the endpoint's delivery thread; the
// resend thread touches only the pending and partial tables under their locks.
class TPackUdp {
public:
    using TOnRead = std::function<void(TPackUdp& sender, uint32_t ip, uint16_t port,
                                       const uint8_t* data, size_t length)>;
    using TOnSendFail = std::function<void(TPackUdp& sender, uint16_t messageNo)>;
    // True when datagrams from ip:port may be taken: the owner's server or relay. Runs on the
    // endpoint's delivery thread before any lock of this object is taken; it must be quick and
    // must not call back into this object. An empty rule refuses every sender.
    using TAcceptRule = std::function<bool(uint32_t ip, uint16_t port)>;

    // `runTimerThread` false leaves the resend rounds to the caller (tests).
    TPackUdp(IUdpEndpoint& endpoint, TAcceptRule accept, ITickClock& clock = SystemTickClock(),
             bool runTimerThread = true);
    ~TPackUdp();
    TPackUdp(const TPackUdp&) = delete;
    TPackUdp& operator=(const TPackUdp&) = delete;

    void SetPort(uint16_t port) { m_port = port; }
    uint16_t Port() const { return m_port; }
    // The endpoint's bound port while active.
    uint16_t LocalPort() const { return m_endpoint.LocalPort(); }
    // False when activation failed (the port could not be had).
    bool SetActive(bool on);
    bool Active() const { return m_active.load(); }

    // Result: the message number of a reliable message, else 0 (also when refused).
    uint16_t SendTo(uint32_t ip, uint16_t port, const uint8_t* data, size_t length, bool reliable,
                    bool checkTag);
    // The plain-datagram case of SendTo, for owners that must know whether it went out: false
    // when refused (inactive, too long, a tag-like start with checkTag) or not sent.
    [[nodiscard]] bool SendPlain(uint32_t ip, uint16_t port, const uint8_t* data, size_t length,
                                 bool checkTag);

    // Replaces the accept rule, for an owner that comes after construction. Set it before
    // activation or on the delivery thread.
    void SetAcceptRule(TAcceptRule accept) { m_accept = std::move(accept); }

    // Set before activation.
    TOnRead OnRead;
    TOnSendFail OnSendFail;

    // One resend round and one expiry round, as the resend thread runs them.
    void ResendPending();
    void ExpirePartials();
    // Entry point of received datagrams (the endpoint's handler); public for tests.
    void DoReadPack(uint32_t ip, uint16_t port, const uint8_t* data, size_t length);

    size_t PendingCount();
    size_t PartialCount();
    // Nothing pending and no partial message: the resend rounds have nothing to do.
    [[nodiscard]] bool Idle();
    // The resend thread sleeps until there is work (tests).
    [[nodiscard]] bool RoundsAsleep();
    // What the partial messages are charged in all (see PartialCharge).
    size_t PartialBytes();

private:
    struct TPendingTable; // fragments sent and not yet acknowledged (defined in the .cpp)
    class TSeenFilter;    // keys of the fragments taken lately (defined in the .cpp)
    struct TPartial {
        TPartialBlock block;
        uint32_t createdTick = 0;
        size_t charge = 0; // PartialCharge of its total, kept: Take empties the block
    };
    // (peer, message number): peers are told apart exactly, not by PeerKey, which can collide.
    using TPartialKey = std::pair<uint64_t, uint16_t>;
    using TPartialMap = std::map<TPartialKey, TPartial>;
    struct TPeerUse {
        size_t count = 0;
        size_t bytes = 0;
    };
    struct TAckOut {
        uint32_t ip;
        uint16_t port;
        std::array<uint8_t, kUdpAckLen> bytes;
    };
    struct TAckIn {
        uint32_t ip;
        uint16_t port;
        uint32_t packetId;
    };

    void ReceiveFragment(uint32_t ip, uint16_t port, const uint8_t* data, size_t length);
    void ReceiveAck(uint32_t ip, uint16_t port, const uint8_t* data, size_t length);
    void RemoveAcknowledged(uint32_t ip, uint16_t port, uint32_t packetId); // pending lock held
    void Acknowledge(uint32_t ip, uint16_t port, uint32_t packetId);
    void EndBatch(bool more);
    void FlushAcks();
    void MatchAcks();
    bool Accepts(uint32_t ip, uint16_t port, size_t length);
    // Partial-table helpers; the partial lock is held.
    TPartialMap::iterator NewPartial(const TPartialKey& key, uint16_t totalLen);
    TPartialMap::iterator OldestOf(uint64_t peer);
    uint64_t HeaviestPeer();
    TPartialMap::iterator ErasePartial(TPartialMap::iterator it);
    void ClearTables();
    uint16_t NextMessageNumber();
    uint32_t NextPacketId();

    IUdpEndpoint& m_endpoint;
    ITickClock& m_clock;
    const bool m_runTimerThread;
    uint16_t m_port = 0;
    std::atomic<bool> m_active{false};
    std::mutex m_activeLock;

    std::atomic<uint32_t> m_messageCounter{0};
    std::atomic<uint32_t> m_nextPacketId;

    std::mutex m_pendingLock;
    std::unique_ptr<TPendingTable> m_pending;

    std::mutex m_partialLock;
    TPartialMap m_partials;
    std::map<uint64_t, TPeerUse> m_partialUse; // peers with partial messages only
    size_t m_partialBytes = 0;

    // The delivery thread's, like OnRead.
    TAcceptRule m_accept;
    TDropLog m_refusals{"PackUdp"}; // what the rule refused

    // Acknowledgements wait for the end of the endpoint's batch when it has batches.
    bool m_batchedAcks = false;
    std::mutex m_ackLock;
    std::vector<TAckOut> m_acks;
    // Acknowledgements received in the current batch (delivery thread only).
    std::vector<TAckIn> m_acksIn;

    // Only the receive path and SetActive touch the filter.
    std::unique_ptr<TSeenFilter> m_filter;

    // Wakes the resend thread, which sleeps while Idle.
    void WakeRounds();

    // Guards the resend thread's lifetime against WakeRounds from other threads.
    std::mutex m_timerLock;
    std::unique_ptr<TTimerThread> m_timer;
};

// PeerKey and FormatPacketKey of the reliable layer.
uint32_t PeerKey(uint32_t ip, uint16_t port);
std::string FormatPacketKey(uint32_t ip, uint16_t port, uint32_t packetId);
