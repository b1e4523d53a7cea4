/*
 * Runs one sender session against the relays. Connect asks the contact relay for a data relay; its
 * answer sends the session message to that relay, and the data relay's accept marks the sender
 * connected and starts the send thread. SendBlock stamps each block with a 4-byte tick and lets
 * the block stream cut it into pieces, and each piece is queued as a numbered data message. The
 * send thread sends one message per cycle and keeps it in the buffer for resend requests.
 * m_callLock serializes connect and disconnect, m_stateLock guards the handshake fields, and
 * m_generation separates a late refusal from one for the current attempt.
 */
#include "mirolt/uClientSender.h"

#include "common/uByteStream.h"
#include "mirolt/uDataTranserProtocol.h"
#include "mirolt/uErrorReport.h"

#include <chrono>
#include <stdexcept>

namespace mirolt {

TSendThread::TSendThread(TClientSender& owner)
    : m_owner(owner)
    , m_thread([this] { Execute(); }) {
}

TSendThread::~TSendThread() {
    {
        std::lock_guard guard(m_lock);
        m_terminated = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void TSendThread::Execute() {
    for (;;) {
        // Each cycle sends at most one queued message, then sleeps kSendCycleMs unless told to
        // end. A throwing cycle is reported and the loop goes on.
        try {
            m_owner.SendQueueCycle();
        } catch (...) {
            ReportError("send queue cycle failed");
        }
        std::unique_lock guard(m_lock);
        if (m_wake.wait_for(guard, std::chrono::milliseconds(kSendCycleMs),
                            [this] { return m_terminated; })) {
            return;
        }
    }
}

TClientSender::TClientSender(std::unique_ptr<IUdpEndpoint> endpoint, const TSessionEnv& env,
                             uint32_t userData)
    : m_env(env)
    , m_userData(userData)
    , m_endpoint(std::move(endpoint))
    , m_pack(
          *m_endpoint, [this](uint32_t ip, uint16_t port) { return FromOurRelays(ip, port); },
          *env.clock, env.runThreads)
    , m_buffer(kSenderBufferSetting, *env.clock)
    , m_stream(*env.clock, env.timer, env.pacePieces) {
    m_pack.OnRead = [this](TPackUdp&, uint32_t ip, uint16_t port, const uint8_t* data,
                           size_t length) { OnPackUdp(ip, port, data, length); };
    m_stream.OnPiece = [this](const uint8_t* piece, size_t length) { QueuePiece(piece, length); };
}

TClientSender::~TClientSender() {
    // Disconnecting throws when called from the session's own thread; the error is reported so
    // that freeing still finishes.
    try {
        std::lock_guard call(m_callLock);
        DisconnectLocked();
    } catch (...) {
        ReportError("sender disconnect failed while freeing");
    }
    // The endpoint's receive and resend threads end here, before anything they use goes.
    m_pack.SetActive(false);
}

void TClientSender::SetConnectOptions(uint8_t flag, TOnSenderConnect onConnect) {
    std::lock_guard state(m_stateLock);
    m_flag = flag;
    m_onConnect = std::move(onConnect);
}

void TClientSender::Connect(int32_t streamId, uint32_t relayIp, uint16_t relayPort, int32_t rttMs,
                            uint32_t key, const uint8_t* extra, uint32_t extraLength) {
    // Arguments are checked before any state changes, and the extra data must leave room for the
    // session head within one reliable message.
    if (extraLength > 0 && extra == nullptr) {
        throw std::invalid_argument("extra data missing");
    }
    if (extraLength > kMaxReliableLen - kSenderSessionHeadLen) {
        throw std::invalid_argument("extra data too long for one relay message");
    }
    std::lock_guard call(m_callLock);
    if (m_connecting.load()) {
        return; // a handshake is under way
    }
    if (m_connected.load()) {
        DisconnectLocked();
    }
    // A stream id below 1 still disconnects a connected sender, then starts nothing.
    if (streamId < 1) {
        return;
    }
    uint8_t flag = 0;
    {
        std::lock_guard state(m_stateLock);
        m_rtt = rttMs;
        m_connecting = true;
        // A new generation makes a refusal still in flight for an earlier attempt leave
        // m_connecting alone.
        ++m_generation;
        m_key = key;
        m_streamId = streamId;
        m_contactIp = relayIp;
        // Until the contact relay answers, the data relay's address is the contact relay's own.
        m_relayIp = relayIp;
        m_contactPort = relayPort;
        m_extra.assign(extra, extra + extraLength);
        flag = m_flag;
    }
    // Port 0 lets the system choose the local port.
    m_pack.SetPort(0);
    if (!m_pack.SetActive(true)) {
        // Left connecting, as the failed step left it; a disconnect ends that.
        throw std::runtime_error("the sender's socket could not open");
    }
    const auto message = BuildRelayConnect(static_cast<uint32_t>(streamId), flag);
    m_pack.SendTo(relayIp, relayPort, message.data(), message.size(), true, true);
}

void TClientSender::Disconnect() {
    std::lock_guard call(m_callLock);
    DisconnectLocked();
}

void TClientSender::DisconnectLocked() {
    if (TSessionThreadMark::IsCurrent(this)) {
        // Its own threads would have to be joined from themselves.
        throw std::logic_error("a sender cannot be disconnected from its own thread");
    }
    std::unique_ptr<TSendThread> thread;
    bool wasConnected = false;
    {
        std::lock_guard state(m_stateLock);
        m_connecting = false;
        ++m_generation;
        // The send thread is moved out under the lock and joined after the lock is released, so
        // handshake handlers are not held up for the length of the join.
        thread = std::move(m_sendThread);
        wasConnected = m_connected.exchange(false);
    }
    thread.reset();
    // A sender that was only connecting keeps its socket, queue and buffers; sequence numbers
    // restart at 1 only after a real connection.
    if (!wasConnected) {
        return;
    }
    // Unacknowledged reliable messages go with the socket.
    m_pack.SetActive(false);
    m_buffer.Clear();
    m_stream.Clear();
    std::lock_guard queue(m_queueLock);
    m_queue.clear();
    m_nextSeq = 1;
}

void TClientSender::SendBlock(const uint8_t* block, size_t length) {
    if (!m_connected.load() || length == 0 || block == nullptr) {
        return;
    }
    // The 4-byte tick must fit as well: 65531 + 4 = 65535, the block stream's limit.
    if (length > kBPMaxBlockLen - 4) {
        ReportError("a block longer than 65531 bytes was not sent");
        return;
    }
    // Example: a 1000-byte block becomes 1004 stamped bytes, which go out as pieces of 900 and 104
    // data bytes.
    std::vector<uint8_t> stamped(4 + length);
    PutU32(stamped.data(), m_env.clock->Now());
    std::copy(block, block + length, stamped.begin() + 4);
    m_stream.SendBlock(stamped.data(), stamped.size());
}

void TClientSender::QueuePiece(const uint8_t* piece, size_t length) {
    if (length < 1 || length > kMaxRelayPiece) {
        return;
    }
    std::lock_guard queue(m_queueLock);
    // Checked under the queue lock, so a piece can never slip in after a disconnect's clearing.
    if (!m_connected.load()) {
        return;
    }
    m_queue.push_back(BuildRelayData(m_nextSeq++, {piece, length}));
}

void TClientSender::SendQueueCycle() {
    // The mark lets DisconnectLocked refuse a call made from this thread.
    TSessionThreadMark mark(this);
    std::vector<uint8_t> message;
    {
        std::lock_guard queue(m_queueLock);
        if (m_queue.empty()) {
            return;
        }
        message = std::move(m_queue.front());
        m_queue.pop_front();
    }
    // The message is stored under its sequence number, read from bytes 4 to 7, before it is sent,
    // so a resend request can find it.
    m_buffer.Put(GetU32(message.data() + 4), message.data(), message.size());
    m_pack.SendTo(m_relayIp.load(), m_dataPort.load(), message.data(), message.size(), false, true);
}

uint32_t TClientSender::NextSeq() {
    std::lock_guard queue(m_queueLock);
    return m_nextSeq;
}

size_t TClientSender::QueueLength() {
    std::lock_guard queue(m_queueLock);
    return m_queue.size();
}

// The callback is copied under the lock and run outside it; with no callback the result is 0.
int32_t TClientSender::CallOnConnect(bool ok) {
    TOnSenderConnect onConnect;
    {
        std::lock_guard state(m_stateLock);
        onConnect = m_onConnect;
    }
    return onConnect ? onConnect(m_handle, ok ? 1 : 0, m_userData) : 0;
}

bool TClientSender::FromOurRelays(uint32_t ip, uint16_t port) const {
    const uint16_t contactPort = m_contactPort.load();
    const uint16_t dataPort = m_dataPort.load();
    // A port of 0 means that relay is not known yet, so it matches nothing.
    return (contactPort != 0 && ip == m_contactIp.load() && port == contactPort) ||
           (dataPort != 0 && ip == m_relayIp.load() && port == dataPort);
}

void TClientSender::OnPackUdp(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
    TSessionThreadMark mark(this);
    // Datagrams without a relay message number are ignored, and a throwing handler is reported
    // without ending the receive thread.
    const auto number = RelayMessageNumber(data, length);
    if (!number) {
        return;
    }
    try {
        switch (*number) {
            case RELAY_SENDER_ACCEPT:
                HandleAccept(ip, port, data, length);
                break;
            case RELAY_RESEND:
                HandleResendRequest(ip, port, data, length);
                break;
            case RELAY_CONNECT_ANSWER:
                HandleRelayAnswer(ip, port, data, length);
                break;
            default:
                break;
        }
    } catch (...) {
        ReportError("sender message handler failed");
    }
}

void TClientSender::HandleRelayAnswer(uint32_t ip, uint16_t port, const uint8_t* data,
                                      size_t length) {
    uint32_t generation = 0;
    {
        std::lock_guard state(m_stateLock);
        // Only the relay that was asked can answer.
        if (!m_connecting.load() || ip != m_contactIp || port != m_contactPort) {
            return;
        }
        const auto answer = ParseRelayConnectAnswer({data, length});
        if (!answer) {
            return;
        }
        m_dataPort = answer->dataPort;
        m_relayIp = answer->dataRelayIp;
        // A data port of 0 is the contact relay's refusal. Otherwise the session message with
        // round trip, key and extra data goes to the data relay it named.
        if (answer->dataPort != 0) {
            const auto session = BuildRelaySenderSession(m_rtt, m_key, m_extra);
            m_pack.SendTo(m_relayIp.load(), m_dataPort.load(), session.data(), session.size(), true,
                          true);
            return;
        }
        generation = m_generation;
    }
    // Refused. A failing callback leaves the sender connecting, as it was before the call.
    if (CallOnConnect(false) < 0) {
        return;
    }
    std::lock_guard state(m_stateLock);
    // Only a refusal of the current attempt ends it; a connect or disconnect during the callback
    // keeps the state it set.
    if (generation == m_generation) {
        m_connecting = false;
    }
}

void TClientSender::HandleAccept(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
    bool ok = false;
    {
        std::lock_guard state(m_stateLock);
        // Only the data relay that the contact relay named can accept.
        if (!m_connecting.load() || ip != m_relayIp.load() || port != m_dataPort.load()) {
            return;
        }
        const auto accept = ParseRelaySenderAccept({data, length});
        if (!accept) {
            return;
        }
        // Any well-formed accept ends the handshake, and only status 0 makes the sender connected.
        m_connecting = false;
        ok = accept->status == 0;
        if (ok) {
            m_connected = true;
            // Any earlier send thread is joined before a new one starts; with runThreads off no
            // thread starts.
            m_sendThread.reset();
            if (m_env.runThreads) {
                m_sendThread = std::make_unique<TSendThread>(*this);
            }
        }
    }
    CallOnConnect(ok);
}

void TClientSender::HandleResendRequest(uint32_t ip, uint16_t port, const uint8_t* data,
                                        size_t length) {
    // Only the data relay of a connected sender may ask for a resend.
    if (!m_connected.load() || ip != m_relayIp.load() || port != m_dataPort.load()) {
        return;
    }
    const auto seq = ParseRelayResend({data, length});
    if (!seq) {
        return;
    }
    {
        std::lock_guard answers(m_answerLock);
        // Requests beyond what m_answerLimit grants at the current tick are dropped.
        if (!m_answerLimit.Take(m_env.clock->Now())) {
            return;
        }
    }
    std::vector<uint8_t> message;
    // A sequence number no longer held in the buffer gets no answer.
    if (m_buffer.Get(*seq, message)) {
        m_pack.SendTo(ip, port, message.data(), message.size(), false, true);
    }
}

} // namespace mirolt
