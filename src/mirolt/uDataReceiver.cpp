/*
 * The receiving end of one media stream: a handshake with a contact relay, the numbered data
 * messages of a data relay put into a TDataPackBuffer and rebuilt into blocks by a TBPStream, and
 * the blocks queued by their sender tick and handed to the data callback a play-out delay later.
 * Data takes the endpoint's receive thread through OnPackUdp, HandleData and QueueBlock into the
 * play list; a TShowVideoThread then runs PlayOutCycle, which times retransmission requests, sends
 * keep-alives and plays one due block. m_stateLock guards the handshake fields and the threads,
 * m_lock the play list, the extra bytes and the data callback, and m_bufferLock the buffer. Two
 * counters keep an ended connection out of the next one: m_generation for handshake results that
 * arrive late, m_listEpoch for blocks and callback results.
 */
#include "mirolt/uDataReceiver.h"

#include "common/uByteStream.h"
#include "mirolt/uDataTranserProtocol.h"
#include "mirolt/uErrorReport.h"
#include "mirolt/uReceiverSetting.h"
#include "mirolt/uUdp_0319.h"

#include <chrono>
#include <stdexcept>

namespace mirolt {

namespace {

// A thread running a receiver's play-out cycle.
using TPlayingMark = TThreadMark<struct TPlayingTag>;

// The play list count a data message was checked against, for the block it completes
// (receive thread).
thread_local uint32_t t_dataEpoch = 0;

} // namespace

// A plain UDP endpoint with its receive buffer set to kReceiverRecvBufBytes.
std::unique_ptr<IUdpEndpoint> MakeReceiverEndpoint() {
    auto endpoint = std::make_unique<TUDP>();
    endpoint->SetRecvBufSize(kReceiverRecvBufBytes);
    return endpoint;
}

// The thread starts at once, but Execute waits until Resume or destruction before its first cycle.
TShowVideoThread::TShowVideoThread(TDataReceiver& owner)
    : m_owner(owner)
    , m_thread([this] { Execute(); }) {
}

// Joining blocks until a running PlayOutCycle returns, so this thread's own object must never be
// destroyed on it; DisconnectLocked puts that one aside for another thread to join.
TShowVideoThread::~TShowVideoThread() {
    {
        std::lock_guard guard(m_lock);
        m_terminated = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

// Called for every queued block; only the first call wakes the thread, and later ones return at
// once.
void TShowVideoThread::Resume() {
    {
        std::lock_guard guard(m_lock);
        if (m_started) {
            return;
        }
        m_started = true;
    }
    m_wake.notify_all();
}

bool TShowVideoThread::Started() {
    std::lock_guard guard(m_lock);
    return m_started;
}

// The predicate makes wait_for return true only on termination, so the thread ends without one
// more cycle; it also ends once PlayOutCycle reports the receiver unconnected.
void TShowVideoThread::Execute() {
    {
        std::unique_lock guard(m_lock);
        m_wake.wait(guard, [this] { return m_started || m_terminated; });
    }
    // One cycle every kPlayOutCycleMs at most, as the wait comes before each cycle.
    for (;;) {
        {
            std::unique_lock guard(m_lock);
            if (m_wake.wait_for(guard, std::chrono::milliseconds(kPlayOutCycleMs),
                                [this] { return m_terminated; })) {
                return;
            }
        }
        if (!m_owner.PlayOutCycle()) {
            return;
        }
    }
}

TDataReceiver::TDataReceiver(std::unique_ptr<IUdpEndpoint> endpoint, const TSessionEnv& env,
                             uint32_t userData)
    : m_env(env)
    , m_userData(userData)
    , m_endpoint(std::move(endpoint))
    , m_pack(
          *m_endpoint, [this](uint32_t ip, uint16_t port) { return FromOurRelays(ip, port); },
          *env.clock, env.runThreads)
    , m_stream(*env.clock, env.timer, env.pacePieces) {
    // Both handlers are set before the socket opens, so the first message already finds them.
    m_pack.OnRead = [this](TPackUdp&, uint32_t ip, uint16_t port, const uint8_t* data,
                           size_t length) { OnPackUdp(ip, port, data, length); };
    m_stream.OnBlock = [this](const uint8_t* block, size_t length) { QueueBlock(block, length); };
    m_pack.SetPort(0);
    // A socket that cannot open fails the construction, so a built receiver always starts with an
    // active endpoint.
    if (!m_pack.SetActive(true)) {
        throw std::runtime_error("the receiver's socket could not open");
    }
}

TDataReceiver::~TDataReceiver() {
    // Set before the call lock is taken, so a Connect that gets the lock after this returns
    // without connecting.
    m_destroying = true;
    try {
        std::lock_guard call(m_callLock);
        DisconnectLocked();
    } catch (...) {
        ReportError("receiver disconnect failed while freeing");
    }
    // No handler runs after this, so none can start a play-out thread again.
    m_pack.SetActive(false);
    // The threads are moved out under the lock and joined when these go out of scope, after the
    // lock is released, since a thread's last callback may still take m_stateLock.
    std::unique_ptr<TShowVideoThread> thread;
    std::unique_ptr<TShowVideoThread> ended;
    {
        std::lock_guard state(m_stateLock);
        thread = std::move(m_playThread);
        ended = std::move(m_endedPlayThread);
    }
}

void TDataReceiver::SetConnectOptions(uint8_t flag, TOnReceiverConnect onConnect, TOnData onData) {
    {
        std::lock_guard state(m_stateLock);
        m_flag = flag;
        m_onConnect = std::move(onConnect);
    }
    // The data callback sits under m_lock, the lock PlayDueBlock copies it under.
    std::lock_guard guard(m_lock);
    m_onData = std::move(onData);
}

bool TDataReceiver::OnPlayThread() const {
    return TPlayingMark::IsCurrent(this);
}

void TDataReceiver::JoinEndedPlayThread() {
    std::unique_ptr<TShowVideoThread> ended;
    {
        std::lock_guard state(m_stateLock);
        ended = std::move(m_endedPlayThread);
    }
    // Joined here, without the lock: its last callback may still take m_stateLock.
}

void TDataReceiver::Connect(int32_t streamId, uint32_t relayIp, uint16_t relayPort, int32_t rttMs,
                            uint32_t key) {
    // Throws at once, before the call lock or any state is touched.
    if (OnPlayThread()) {
        throw std::logic_error("a receiver cannot reconnect from its play-out thread");
    }
    std::lock_guard call(m_callLock);
    if (m_destroying.load()) {
        return;
    }
    // Whatever connection there was ends first: its leave message goes out, its threads are joined
    // and its buffer and play list are emptied.
    DisconnectLocked();
    uint8_t flag = 0;
    {
        std::lock_guard state(m_stateLock);
        // The timing base and the key are kept even when the stream number below makes this call
        // end unconnected.
        m_timingBase = rttMs;
        m_key = key;
        if (streamId < 1) {
            return;
        }
        m_streamId = streamId;
        m_contactIp = relayIp;
        m_contactPort = relayPort;
        m_connecting = true;
        // A new generation, so that answers meant for an earlier Connect are told apart from this
        // one's.
        ++m_generation;
        flag = m_flag;
    }
    if (!m_pack.Active() && !m_pack.SetActive(true)) {
        throw std::runtime_error("the receiver's socket could not open");
    }
    const auto message = BuildRelayConnect(static_cast<uint32_t>(streamId), flag);
    m_pack.SendTo(relayIp, relayPort, message.data(), message.size(), true, true);
}

void TDataReceiver::Disconnect() {
    if (OnPlayThread()) {
        // From the data callback. When another thread holds the call lock it is disconnecting
        // or reconnecting this receiver already and waits for this thread: leave it to that.
        std::unique_lock call(m_callLock, std::try_to_lock);
        // Skipping here is no leak: the holder of the lock runs DisconnectLocked itself, which
        // puts this thread aside.
        if (call.owns_lock()) {
            DisconnectLocked();
        }
        return;
    }
    std::lock_guard call(m_callLock);
    DisconnectLocked();
}

void TDataReceiver::DisconnectLocked() {
    // First, while m_connected is still set and the data relay's address still known: SendLeave
    // sends nothing once either is cleared below.
    SendLeave();
    const bool onPlayThread = OnPlayThread();
    std::unique_ptr<TShowVideoThread> thread;
    std::unique_ptr<TShowVideoThread> ended;
    {
        std::lock_guard state(m_stateLock);
        m_connected = false;
        m_connecting = false;
        // A SetUpConnection still running its callback sees the new generation and drops its
        // result.
        ++m_generation;
        m_contactIp = 0;
        m_dataPort = 0;
        m_dataRelayIp = 0;
        m_dataRelayPort = 0;
        // A thread other than the play-out thread can join both threads itself.
        if (!onPlayThread) {
            thread = std::move(m_playThread);
            ended = std::move(m_endedPlayThread);
        } else if (m_playThread) {
            // This very thread: it ends by itself at its next cycle and is joined later. (When
            // there is none, this thread was put aside by an earlier disconnect already.)
            ended = std::move(m_endedPlayThread);
            // The thread that was put aside before is joined below, and this one takes its place,
            // to be joined by the next disconnect or by SetUpConnection.
            m_endedPlayThread = std::move(m_playThread);
        }
    }
    // Every thread that uses the buffer, the stream or the list stops before they are emptied;
    // the endpoint stays open, so the leave message is still resent until acknowledged.
    thread.reset();
    ended.reset();
    {
        std::lock_guard guard(m_bufferLock);
        // Under m_bufferLock, so that HandleData, PlayOutCycle and BufferSlot find no buffer
        // rather than a freed one.
        m_buffer.reset();
    }
    m_stream.Clear();
    std::lock_guard guard(m_lock);
    m_playList.clear();
    // Counted up so that a block completed from data read before this point, and a callback result
    // of a block taken before it, are both dropped.
    ++m_listEpoch;
    m_lastPlayedTick = 0;
    // The next connection learns the sender's clock afresh.
    m_clockOffset = 0;
    m_offsetSamples = 0;
}

// Sent to the contact relay's address at the data port learnt in the handshake; after a disconnect
// both are 0.
void TDataReceiver::DisableAVTrans(uint8_t audio, uint8_t video) {
    uint32_t ip = 0;
    uint16_t port = 0;
    {
        std::lock_guard state(m_stateLock);
        ip = m_contactIp;
        port = m_dataPort;
    }
    const auto message = BuildRelayDisableAv(audio, video);
    m_pack.SendTo(ip, port, message.data(), message.size(), true, true);
}

void TDataReceiver::OnPackUdp(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
    TSessionThreadMark mark(this);
    // Messages whose number cannot be read are dropped before any handler runs.
    const auto number = RelayMessageNumber(data, length);
    if (!number) {
        return;
    }
    try {
        switch (*number) {
            case RELAY_RECV_SESSION:
                HandleSession(ip, port, data, length);
                break;
            case RELAY_RECONNECT:
                HandleReconnect(ip, port, data, length);
                break;
            case RELAY_RECV_CONNECTED:
                HandleConnected(ip, port, data, length);
                break;
            case RELAY_DATA:
                HandleData(ip, port, data, length);
                break;
            case RELAY_CONNECT_ANSWER:
                HandleRelayAnswer(ip, port, data, length);
                break;
            default:
                break;
        }
    } catch (...) {
        ReportError("receiver message handler failed");
    }
}

// Called under m_stateLock; true only during a handshake, so handshake messages that come after it
// are ignored.
bool TDataReceiver::FromContactRelay(uint32_t ip, uint16_t port) {
    return m_connecting.load() && ip == m_contactIp && port == m_contactPort;
}

// The socket's accept rule, read on the receive thread: a relay whose address is 0 matches
// nothing, so before an answer only the contact relay passes, after SetUpConnection the data relay
// too, and after a disconnect neither.
bool TDataReceiver::FromOurRelays(uint32_t ip, uint16_t port) const {
    const uint32_t contactIp = m_contactIp.load();
    const uint32_t dataIp = m_dataRelayIp.load();
    return (contactIp != 0 && ip == contactIp && port == m_contactPort.load()) ||
           (dataIp != 0 && ip == dataIp && port == m_dataRelayPort.load());
}

int32_t TDataReceiver::CallOnConnect(bool ok, const std::vector<uint8_t>& extra) {
    // Copied under the lock and called outside it, so the callback may call back into this
    // receiver.
    TOnReceiverConnect onConnect;
    {
        std::lock_guard state(m_stateLock);
        onConnect = m_onConnect;
    }
    if (!onConnect) {
        return 0;
    }
    // Empty extra bytes are passed as a null pointer with length 0.
    return onConnect(m_handle, ok ? 1 : 0, extra.empty() ? nullptr : extra.data(),
                     static_cast<uint32_t>(extra.size()), m_userData);
}

void TDataReceiver::HandleRelayAnswer(uint32_t ip, uint16_t port, const uint8_t* data,
                                      size_t length) {
    uint32_t generation = 0;
    std::optional<TRelayConnectAnswer> answer;
    {
        std::lock_guard state(m_stateLock);
        // Only the contact relay asked, and only while connecting.
        if (!FromContactRelay(ip, port)) {
            return;
        }
        answer = ParseRelayConnectAnswer({data, length});
        // An extra length reaching past the 26 bytes makes the whole answer unreadable.
        if (!answer || !answer->extraFits) {
            return;
        }
        m_dataPort = answer->dataPort;
        generation = m_generation;
        // The session value is taken only from an answer that accepts.
        if (answer->dataPort != 0) {
            m_sessionValue = answer->sessionValue;
        }
    }
    // A data port of 0 is a refusal: a callback result below 0 keeps the receiver connecting, so a
    // later answer of the contact relay is still taken; otherwise the handshake ends unless a
    // Connect or Disconnect ran during the callback.
    if (answer->dataPort == 0) {
        if (CallOnConnect(false, {}) < 0) {
            return;
        }
        std::lock_guard state(m_stateLock);
        if (generation == m_generation) {
            m_connecting = false;
        }
        return;
    }
    {
        std::lock_guard guard(m_lock);
        m_extra = answer->extra;
    }
    // Connects to the data relay that the answer names.
    SetUpConnection(answer->relayRtt, answer->dataRelayIp, answer->dataPort);
}

void TDataReceiver::HandleSession(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
    uint32_t contactIp = 0;
    uint16_t contactPort = 0;
    {
        std::lock_guard state(m_stateLock);
        // Only the contact relay that was asked; nothing else names a port to answer to in this
        // path, so the acknowledgement goes back to it.
        if (!FromContactRelay(ip, port)) {
            return;
        }
        const auto session = ParseRelayRecvSession({data, length});
        if (!session) {
            return;
        }
        m_sessionValue = session->sessionValue;
        {
            // m_lock is taken inside m_stateLock here and in SetUpConnection; no code here takes
            // them the other way round.
            std::lock_guard guard(m_lock);
            m_extra.assign(session->extra.begin(), session->extra.end());
        }
        contactIp = m_contactIp;
        contactPort = m_contactPort;
    }
    const auto ack = BuildRelayRecvSessionAck();
    m_pack.SendTo(contactIp, contactPort, ack.data(), ack.size(), true, true);
}

void TDataReceiver::HandleConnected(uint32_t ip, uint16_t port, const uint8_t* data,
                                    size_t length) {
    std::optional<TRelayRecvConnected> connected;
    uint32_t contactIp = 0;
    {
        std::lock_guard state(m_stateLock);
        if (!FromContactRelay(ip, port)) {
            return;
        }
        connected = ParseRelayRecvConnected({data, length});
        if (!connected) {
            return;
        }
        // The data relay's port, so that audio/video selection reaches it in this path too.
        m_dataPort = connected->dataPort;
        contactIp = m_contactIp;
    }
    SetUpConnection(connected->relayRtt, contactIp, connected->dataPort);
}

void TDataReceiver::SetUpConnection(int32_t relayRtt, uint32_t dataRelayIp,
                                    uint16_t dataRelayPort) {
    // Joined before anything of the new connection is set up.
    JoinEndedPlayThread(); // no play-out thread of an earlier connection may see this one
    uint32_t generation = 0;
    int32_t c = 0;
    {
        std::lock_guard state(m_stateLock);
        // Cleared below before the callback, so a second answer to the same handshake returns
        // here.
        if (!m_connecting.load()) {
            return;
        }
        // The larger of the caller's and the relay's round trip: with rttMs 40 and a relay rtt of
        // 60, c is 60 for the buffer timing and the play-out delay.
        if (relayRtt > m_timingBase) {
            m_timingBase = relayRtt;
        }
        c = m_timingBase;
        generation = m_generation;
        m_connecting = false;
    }
    // Made outside the locks; its retransmission requests go to the data relay through
    // RequestResend.
    auto buffer = std::make_unique<TDataPackBuffer>(ReceiverBufferSetting(c), *m_env.clock);
    buffer->OnRequest = [this](TDataPackBuffer&, uint32_t seq, uint32_t) { RequestResend(seq); };
    m_playOutDelay = mirolt::PlayOutDelay(c);
    std::vector<uint8_t> extra;
    {
        std::lock_guard guard(m_lock);
        extra = m_extra;
    }
    // A failing callback leaves the receiver unconnected.
    if (CallOnConnect(true, extra) < 0) {
        return;
    }
    {
        std::lock_guard state(m_stateLock);
        if (generation != m_generation) {
            return; // disconnected meanwhile
        }
        {
            std::lock_guard guard(m_bufferLock);
            m_buffer = std::move(buffer);
        }
        m_dataRelayIp = dataRelayIp;
        m_dataRelayPort = dataRelayPort;
        // PlayOutCycle counts from 1, so the next keep-alive after the one below comes
        // kKeepAliveCycles cycles on.
        m_cycles = 0;
        m_connected = true;
        // Without runThreads no play-out thread starts, and cycles run only when PlayOutCycle is
        // called directly.
        if (m_env.runThreads) {
            m_playThread = std::make_unique<TShowVideoThread>(*this);
        }
    }
    SendKeepAlive();
}

// Only the data relay of the current connection can ask for this; the handshake is then run again
// with the stored stream, contact relay, grown timing base and key, on the receive thread.
void TDataReceiver::HandleReconnect(uint32_t ip, uint16_t port, const uint8_t* data,
                                    size_t length) {
    if (!m_connected.load() || ip != m_dataRelayIp.load() || port != m_dataRelayPort.load() ||
        !ParseRelayReconnect({data, length})) {
        return;
    }
    int32_t streamId = 0;
    uint32_t contactIp = 0;
    uint16_t contactPort = 0;
    int32_t timingBase = 0;
    {
        std::lock_guard state(m_stateLock);
        streamId = m_streamId;
        contactIp = m_contactIp;
        contactPort = m_contactPort;
        timingBase = m_timingBase;
    }
    Connect(streamId, contactIp, contactPort, timingBase, m_key.load());
}

void TDataReceiver::HandleData(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
    // Read before the connection is checked: a disconnect after this point counts it up.
    const uint32_t epoch = m_listEpoch.load();
    if (!m_connected.load() || ip != m_dataRelayIp.load() || port != m_dataRelayPort.load()) {
        return;
    }
    const auto message = ParseRelayData({data, length});
    if (!message) {
        return;
    }
    {
        std::lock_guard guard(m_bufferLock);
        // The whole message is stored, header included; Put refuses duplicates, so a retransmitted
        // message already held never reaches the stream twice.
        if (!m_buffer || !m_buffer->Put(message->seq, data, length)) {
            return; // a duplicate, or older than its slot's occupant
        }
    }
    t_dataEpoch = epoch;
    m_stream.ReceivePiece(message->piece.data(), message->piece.size());
}

// Called from the buffer's Check during a play-out cycle, while m_bufferLock is held.
void TDataReceiver::RequestResend(uint32_t seq) {
    if (!m_connected.load()) {
        return;
    }
    const auto message = BuildRelayResend(seq);
    m_pack.SendTo(m_dataRelayIp.load(), m_dataRelayPort.load(), message.data(), message.size(),
                  false, true);
}

void TDataReceiver::SendKeepAlive() {
    if (!m_connected.load()) {
        return;
    }
    const auto message = BuildRelayKeepAlive(m_key.load(), m_sessionValue.load());
    m_pack.SendTo(m_dataRelayIp.load(), m_dataRelayPort.load(), message.data(), message.size(),
                  false, true);
}

void TDataReceiver::SendLeave() {
    if (!m_connected.load()) {
        return;
    }
    const auto message = BuildRelayLeave();
    m_pack.SendTo(m_dataRelayIp.load(), m_dataRelayPort.load(), message.data(), message.size(),
                  true, true);
}

// Each block starts with the sender's 4-byte tick, which orders the play list and sets the
// play-out time.
void TDataReceiver::QueueBlock(const uint8_t* block, size_t length) {
    if (length < 4) {
        return; // not even the sender's tick
    }
    const uint32_t tick = GetU32(block);
    const uint32_t now = m_env.clock->Now();
    {
        std::lock_guard guard(m_lock);
        if (t_dataEpoch != m_listEpoch.load()) {
            return; // completed while a disconnect emptied the list: of a connection that ended
        }
        // A jump of more than kClockResetMs either way from the last played tick starts the clock
        // offset anew and moves the last played tick to this block's, so it is not dropped as old.
        if (m_lastPlayedTick != 0) {
            const int32_t apart = static_cast<int32_t>(tick - m_lastPlayedTick);
            if (apart > kClockResetMs || apart < -kClockResetMs) {
                m_clockOffset = 0;
                m_offsetSamples = 0;
                m_lastPlayedTick = tick;
            }
            if (TickBefore(tick, m_lastPlayedTick)) {
                return; // a later block has been played already
            }
        }
        // The first sample is taken as it is and each later one averaged with the running value:
        // samples 100, 120 and 130 give 100, 110 and then 120. An offset of exactly 0 counts as
        // none, so the next sample replaces it.
        if (m_offsetSamples < kClockOffsetSamples) {
            const int32_t sample = static_cast<int32_t>(tick - now);
            m_clockOffset = m_clockOffset == 0
                                ? sample
                                : static_cast<int32_t>((int64_t{sample} + m_clockOffset) / 2);
            ++m_offsetSamples;
        }
        // A full list drops the new block.
        if (m_playList.size() >= kMaxPlayListBlocks) {
            return;
        }
        // Sorted by tick, oldest first; equal ticks keep their arrival order.
        auto at = m_playList.end();
        // Searched from the back, as blocks mostly arrive in tick order and are then appended.
        while (at != m_playList.begin() && TickBefore(tick, std::prev(at)->tick)) {
            --at;
        }
        m_playList.insert(at, TEntry{tick, std::vector<uint8_t>(block, block + length)});
    }
    // The thread is woken after m_lock is released.
    std::lock_guard state(m_stateLock);
    if (m_playThread) {
        m_playThread->Resume();
    }
}

bool TDataReceiver::PlayOutCycle() {
    TSessionThreadMark mark(this);
    TPlayingMark playing(this);
    // False ends the play-out thread.
    if (!m_connected.load()) {
        return false;
    }
    // Wraps to 0 past kMaxCycleCount.
    m_cycles = m_cycles > kMaxCycleCount ? 0 : m_cycles + 1;
    try {
        {
            // Retransmission requests go out during Check, while this lock is held.
            std::lock_guard guard(m_bufferLock);
            if (m_buffer) {
                m_buffer->Check();
            }
        }
        if (m_cycles % kKeepAliveCycles == 0) {
            SendKeepAlive();
        }
        PlayDueBlock();
    } catch (...) {
        ReportError("play-out cycle failed");
    }
    return true;
}

// Plays at most one block, the oldest, per cycle.
void TDataReceiver::PlayDueBlock() {
    TEntry entry;
    TOnData onData;
    uint32_t epoch = 0;
    {
        std::lock_guard guard(m_lock);
        if (m_playList.empty()) {
            return;
        }
        // The offset maps local time to the sender's ticks, so a block is due its play-out delay
        // after its tick: with an offset of 500 and a delay of 200, a block of tick 10700 is due
        // at a local time of 10400.
        const uint32_t due = m_env.clock->Now() + static_cast<uint32_t>(m_clockOffset) -
                             static_cast<uint32_t>(m_playOutDelay.load());
        if (TickBefore(due, m_playList.front().tick)) {
            return;
        }
        entry = std::move(m_playList.front());
        m_playList.pop_front();
        // The block counts as played even when no data callback is set, and is then dropped.
        m_lastPlayedTick = entry.tick;
        if (!m_onData) {
            return;
        }
        onData = m_onData;
        epoch = m_listEpoch.load();
    }
    // Out of the lock, so that the callback may call back into the library.
    const int32_t result = onData(m_handle, entry.block.data() + 4,
                                  static_cast<uint32_t>(entry.block.size() - 4), m_userData);
    if (result < 0) {
        // Offered again next cycle, unless a disconnect emptied the list meanwhile. Nothing
        // older can have been queued since: the list takes no block older than the last played.
        std::lock_guard guard(m_lock);
        if (epoch == m_listEpoch.load()) {
            m_playList.push_front(std::move(entry));
        }
    }
}

int32_t TDataReceiver::TimingBase() {
    std::lock_guard state(m_stateLock);
    return m_timingBase;
}

int32_t TDataReceiver::ClockOffset() {
    std::lock_guard guard(m_lock);
    return m_clockOffset;
}

int TDataReceiver::OffsetSamples() {
    std::lock_guard guard(m_lock);
    return m_offsetSamples;
}

uint32_t TDataReceiver::LastPlayedTick() {
    std::lock_guard guard(m_lock);
    return m_lastPlayedTick;
}

size_t TDataReceiver::PlayListLength() {
    std::lock_guard guard(m_lock);
    return m_playList.size();
}

bool TDataReceiver::PlayThreadStarted() {
    std::lock_guard state(m_stateLock);
    // True only once the first queued block has started the thread.
    return m_playThread && m_playThread->Started();
}

TDataPackBuffer::TSlotInfo TDataReceiver::BufferSlot(uint32_t seq) {
    std::lock_guard guard(m_bufferLock);
    return m_buffer ? m_buffer->Slot(seq) : TDataPackBuffer::TSlotInfo{};
}

} // namespace mirolt
