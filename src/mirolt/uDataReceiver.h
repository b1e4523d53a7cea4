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

class TDataReceiver;

constexpr uint32_t kPlayOutCycleMs = 3;
constexpr uint32_t kKeepAliveCycles = 1500;
constexpr uint32_t kMaxCycleCount = 0x7FFFFFF8;
constexpr int32_t kClockResetMs = 15000;
constexpr int kClockOffsetSamples = 10;
constexpr int32_t kInitialPlayOutDelayMs = 500;
// Blocks waiting for play-out at most; a stream that sends more than this ahead loses the
// newest ones.
constexpr size_t kMaxPlayListBlocks = 4096;
// The receive buffer of a receiver's socket. A video stream brings over 200 data messages a
// second; the socket layer's default of 8192 bytes holds fewer than ten, so any stall of the
// receive thread longer than a few tens of ms drops data that must then be asked for again.
constexpr int kReceiverRecvBufBytes = 256 * 1024;

// The endpoint a receiver runs on: the library's own, with the receive buffer above.
std::unique_ptr<IUdpEndpoint> MakeReceiverEndpoint();

// The play-out thread: created suspended with a completed connection, started by the first
// block, one cycle every 3 ms until the connection ends.
class TShowVideoThread {
public:
    explicit TShowVideoThread(TDataReceiver& owner);
    ~TShowVideoThread(); // ends and joins
    TShowVideoThread(const TShowVideoThread&) = delete;
    TShowVideoThread& operator=(const TShowVideoThread&) = delete;

    void Resume();
    bool Started();

private:
    void Execute();

    TDataReceiver& m_owner;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_started = false;
    bool m_terminated = false;
    std::thread m_thread;
};

// One incoming media stream: the receiver handshake (either path), keep-alives, data messages
// into the retransmission buffer (which asks for the missing ones) and the block stream, and
// the complete blocks played out in the order and at the pace of the sender's clock, one every
// 3 ms at most, a play-out delay after the arrival the clock offset predicts.
// Threads: Connect, Disconnect and DisableAVTrans on the caller's thread; the message handlers,
// the block queueing and the on-connect callback on the endpoint's receive thread; the buffer's
// gap timing, keep-alives and the on-data callback on TShowVideoThread. No lock of the receiver
// is held while a callback runs, so a callback may call back into the receiver; from the
// on-data callback Disconnect works and Connect is refused (it would wait for its own thread).
class TDataReceiver {
public:
    // The endpoint opens at once on any local port.
    TDataReceiver(std::unique_ptr<IUdpEndpoint> endpoint, const TSessionEnv& env,
                  uint32_t userData = 0);
    // Disconnects (a leave message when connected), stops every thread, then frees the rest.
    ~TDataReceiver();
    TDataReceiver(const TDataReceiver&) = delete;
    TDataReceiver& operator=(const TDataReceiver&) = delete;

    void SetHandle(uint32_t handle) { m_handle = handle; }
    // Stored before Connect runs, so they stay even when it fails.
    void SetConnectOptions(uint8_t flag, TOnReceiverConnect onConnect, TOnData onData);

    void Connect(int32_t streamId, uint32_t relayIp, uint16_t relayPort, int32_t rttMs,
                 uint32_t key);
    void Disconnect();
    // Asks the relay to pass (1) or stop (0) audio and video of this stream.
    void DisableAVTrans(uint8_t audio, uint8_t video);

    // One cycle of TShowVideoThread without its wait. False when not connected: the thread ends.
    bool PlayOutCycle();

    bool Connected() const { return m_connected.load(); }
    bool Connecting() const { return m_connecting.load(); }
    int32_t PlayOutDelay() const { return m_playOutDelay.load(); }
    int32_t TimingBase();
    int32_t ClockOffset();
    int OffsetSamples();
    uint32_t LastPlayedTick();
    size_t PlayListLength();
    bool PlayThreadStarted();
    // The buffer slot of `seq` (empty when there is no buffer).
    TDataPackBuffer::TSlotInfo BufferSlot(uint32_t seq);
    TPackUdp& Endpoint() { return m_pack; }
    TBPStream& Stream() { return m_stream; }

private:
    struct TEntry {
        uint32_t tick = 0;
        std::vector<uint8_t> block; // the 4-byte tick, then the data
    };

    void DisconnectLocked();
    void OnPackUdp(uint32_t ip, uint16_t port, const uint8_t* data, size_t length);
    void HandleRelayAnswer(uint32_t ip, uint16_t port, const uint8_t* data, size_t length);
    void HandleSession(uint32_t ip, uint16_t port, const uint8_t* data, size_t length);
    void HandleConnected(uint32_t ip, uint16_t port, const uint8_t* data, size_t length);
    void HandleReconnect(uint32_t ip, uint16_t port, const uint8_t* data, size_t length);
    void HandleData(uint32_t ip, uint16_t port, const uint8_t* data, size_t length);
    void SetUpConnection(int32_t relayRtt, uint32_t dataRelayIp, uint16_t dataRelayPort);
    void RequestResend(uint32_t seq);
    void SendKeepAlive();
    void SendLeave();
    void QueueBlock(const uint8_t* block, size_t length);
    void PlayDueBlock();
    int32_t CallOnConnect(bool ok, const std::vector<uint8_t>& extra);
    bool FromContactRelay(uint32_t ip, uint16_t port);
    // The socket's accept rule: the contact relay asked and the data relay of the connection.
    bool FromOurRelays(uint32_t ip, uint16_t port) const;
    bool OnPlayThread() const;
    void JoinEndedPlayThread();

    const TSessionEnv m_env;
    uint32_t m_handle = 0;
    const uint32_t m_userData;
    std::atomic<bool> m_destroying{false};

    // Lock order: a thread that holds one of these takes only those further down the list.
    //   m_callLock > m_stateLock > m_bufferLock > (the block stream's lock) > m_lock
    // m_stateLock is also taken before a play-out thread's own lock (to start it). No lock is
    // held while a callback of the caller runs. The play-out thread is joined holding
    // m_callLock only, and never waits for m_callLock itself (it only tries it), so joining it
    // cannot deadlock; the receive thread may wait for m_callLock (a reconnect asked by the
    // relay), and nothing that holds it waits for the receive thread.
    std::mutex m_callLock;  // Connect, Disconnect and destruction, one at a time
    std::mutex m_stateLock; // handshake fields and the play-out threads
    uint8_t m_flag = 0;
    TOnReceiverConnect m_onConnect;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_connecting{false};
    uint32_t m_generation = 0; // counts connects and disconnects
    int32_t m_streamId = 0;
    // Atomic as well: the accept rule reads them on the receive thread.
    std::atomic<uint32_t> m_contactIp{0};
    std::atomic<uint16_t> m_contactPort{0};
    uint16_t m_dataPort = 0; // from the relay's answer
    int32_t m_timingBase = 0;
    std::atomic<uint32_t> m_key{0};
    std::atomic<uint32_t> m_sessionValue{0};
    std::atomic<uint32_t> m_dataRelayIp{0};
    std::atomic<uint16_t> m_dataRelayPort{0};
    std::atomic<int32_t> m_playOutDelay{kInitialPlayOutDelayMs};
    std::unique_ptr<TShowVideoThread> m_playThread;
    // A play-out thread that disconnected its own receiver from the data callback: it cannot
    // join itself, so the next connect, disconnect or destruction joins it.
    std::unique_ptr<TShowVideoThread> m_endedPlayThread;
    uint32_t m_cycles = 0; // play-out thread only

    std::unique_ptr<IUdpEndpoint> m_endpoint;
    TPackUdp m_pack;

    std::mutex m_bufferLock; // the buffer's lifetime, against both threads that use it
    std::unique_ptr<TDataPackBuffer> m_buffer;

    TBPStream m_stream;

    std::mutex m_lock; // the play list, the extra data, the clock estimate, the data callback
    std::deque<TEntry> m_playList;
    // Counts the times the play list was emptied by a disconnect; written under m_lock. A block
    // completed from a data message checked before the last count is of a connection that
    // ended and is not queued.
    std::atomic<uint32_t> m_listEpoch{0};
    std::vector<uint8_t> m_extra;
    TOnData m_onData;
    int32_t m_clockOffset = 0;
    int m_offsetSamples = 0;
    uint32_t m_lastPlayedTick = 0;
};

} // namespace mirolt
