#pragma once

#include "common/uPackUdp.h"
#include "common/uUdpEndpoint.h"
#include "mirolt/uBPStream.h"
#include "mirolt/uDataPackBuffer.h"
#include "mirolt/uSessionEnv.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mirolt {

class TClientSender;

constexpr uint32_t kSendCycleMs = 1;
// Answers to retransmission requests in any 1000 ms; more are ignored, so that a flood of
// requests cannot turn the sender into an amplifier.
constexpr uint32_t kMaxResendAnswersPerSecond = 200;
constexpr uint32_t kResendAnswerWindowMs = 1000;

// The send-queue thread: one data message per 1 ms cycle.
class TSendThread {
public:
    explicit TSendThread(TClientSender& owner);
    ~TSendThread(); // ends and joins
    TSendThread(const TSendThread&) = delete;
    TSendThread& operator=(const TSendThread&) = delete;

private:
    void Execute();

    TClientSender& m_owner;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_terminated = false;
    std::thread m_thread;
};

// One outgoing media stream: the sender handshake with the relays, every block cut into
// numbered data messages that a queue thread sends one per millisecond, the last 400 messages
// kept to answer retransmission requests of the data relay.
// Threads: Connect, Disconnect and SendBlock on the caller's thread; the message handlers and
// the on-connect callback on the endpoint's receive thread; the queue on TSendThread.
class TClientSender {
public:
    TClientSender(std::unique_ptr<IUdpEndpoint> endpoint, const TSessionEnv& env,
                  uint32_t userData = 0);
    // Disconnects, stops every thread, then frees the rest.
    ~TClientSender();
    TClientSender(const TClientSender&) = delete;
    TClientSender& operator=(const TClientSender&) = delete;

    // The handle the caller knows this sender by, handed back in the callback.
    void SetHandle(uint32_t handle) { m_handle = handle; }
    // Stored before Connect runs, so they stay even when it fails.
    void SetConnectOptions(uint8_t flag, TOnSenderConnect onConnect);

    void Connect(int32_t streamId, uint32_t relayIp, uint16_t relayPort, int32_t rttMs,
                 uint32_t key, const uint8_t* extra, uint32_t extraLength);
    void Disconnect();
    // Only while connected, for a length above 0: a tick prefix, then pieces into the queue.
    void SendBlock(const uint8_t* block, size_t length);

    // One cycle of TSendThread without its wait: sends the oldest queued message.
    void SendQueueCycle();

    bool Connected() const { return m_connected.load(); }
    bool Connecting() const { return m_connecting.load(); }
    uint32_t NextSeq();
    size_t QueueLength();
    TPackUdp& Endpoint() { return m_pack; }
    TBPStream& Stream() { return m_stream; }

private:
    // The socket's accept rule: the relay asked and the data relay it named.
    bool FromOurRelays(uint32_t ip, uint16_t port) const;
    void OnPackUdp(uint32_t ip, uint16_t port, const uint8_t* data, size_t length);
    void HandleRelayAnswer(uint32_t ip, uint16_t port, const uint8_t* data, size_t length);
    void HandleAccept(uint32_t ip, uint16_t port, const uint8_t* data, size_t length);
    void HandleResendRequest(uint32_t ip, uint16_t port, const uint8_t* data, size_t length);
    void QueuePiece(const uint8_t* piece, size_t length);
    void DisconnectLocked();
    int32_t CallOnConnect(bool ok);

    const TSessionEnv m_env;
    uint32_t m_handle = 0;
    const uint32_t m_userData;

    std::mutex m_callLock;  // Connect, Disconnect and destruction, one at a time
    std::mutex m_stateLock; // the handshake fields and the send thread
    uint8_t m_flag = 0;
    TOnSenderConnect m_onConnect;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_connecting{false};
    uint32_t m_generation = 0; // counts connects and disconnects
    int32_t m_streamId = 0;
    // The relay addresses are atomic as well: the accept rule reads them on the receive thread.
    std::atomic<uint32_t> m_contactIp{0};
    std::atomic<uint32_t> m_relayIp{0}; // the contact relay's, then the data relay's
    std::atomic<uint16_t> m_contactPort{0};
    std::atomic<uint16_t> m_dataPort{0};
    int32_t m_rtt = 0;
    uint32_t m_key = 0;
    std::vector<uint8_t> m_extra;
    std::unique_ptr<TSendThread> m_sendThread;

    std::unique_ptr<IUdpEndpoint> m_endpoint;
    TPackUdp m_pack;
    TDataPackBuffer m_buffer;
    TBPStream m_stream;

    std::mutex m_queueLock; // the queue and the numbering
    std::deque<std::vector<uint8_t>> m_queue;
    uint32_t m_nextSeq = 0;

    std::mutex m_answerLock; // the resend-answer count
    TRateWindow m_answerLimit{kMaxResendAnswersPerSecond, kResendAnswerWindowMs};
};

} // namespace mirolt
