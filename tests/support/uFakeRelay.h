#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

// A relay server on loopback for the transport library's tests and benchmarks. It speaks the
// relay protocol from its own encoder (not the library's): a contact port answers connections
// and probes, a data port takes sender sessions, forwards every data message of a stream from
// its sender to its receivers, passes retransmission requests on to the sender, and takes
// keep-alives, leave and audio/video selection. Reliable messages are acknowledged (one-fragment
// messages only). Faults are injected on the data forwarded to receivers, and loss also on the
// sender's leg and on retransmission requests.
class TFakeRelay {
public:
    enum class TReceiverPath {
        ConnectAnswer,        // the connect answer names the data port
        SessionThenConnected, // session message, its acknowledgement, then "connected"
    };

    struct TEvent {
        uint32_t number = 0; // message number (of the payload, for reliable messages)
        uint32_t ip = 0;     // source, network order
        uint16_t port = 0;
        bool onDataPort = false;
        bool reliable = false; // came as a fragment of the reliable layer
        std::vector<uint8_t> payload;
        std::chrono::steady_clock::time_point at;
    };

    // Any free ports, or `contactPort` and the next one for data.
    explicit TFakeRelay(uint16_t contactPort = 0);
    ~TFakeRelay();
    TFakeRelay(const TFakeRelay&) = delete;
    TFakeRelay& operator=(const TFakeRelay&) = delete;

    static uint32_t Loopback(); // 127.0.0.1, network order
    uint16_t ContactPort() const { return m_contactPort; }
    uint16_t DataPort() const { return m_dataPort; }

    // Handshake behaviour.
    void SetReceiverPath(TReceiverPath path);
    void SetRefuseConnect(bool refuse);         // connect answers carry port 0
    void SetSenderAcceptStatus(uint8_t status); // 0 accepts
    void SetSessionValue(uint32_t value);
    void SetRelayRtt(int32_t ms);
    void SetRecvSessionExtra(std::vector<uint8_t> extra);
    void SetReliableAnswers(bool reliable); // answers as one-fragment reliable messages
    void SetSilent(bool silent);            // answers nothing (still acknowledges)

    // Faults on data forwarded to receivers (resent data included).
    void SetLoss(double probability, uint32_t seed);
    // Loss on the sender's leg: data messages from a sender (resent ones included) that never
    // reach the relay.
    void SetSenderLoss(double probability);
    // Loss of retransmission requests on each leg they cross: from the receiver to the relay,
    // then from the relay on to the sender (each with this probability).
    void SetRequestLoss(double probability);
    void DropFirstForward(uint32_t seq); // the first forward of this number only
    void SetDuplicate(double probability);
    void SetReorder(double probability); // held back 5 ms, so later ones overtake
    void SetDelay(uint32_t ms);
    void SetEchoDelay(uint32_t ms);
    // Every client sits half this round trip away from the relay: the connect answers report
    // it, probe echoes come back after it, data reach a receiver and retransmission requests
    // reach the sender after it (two legs each). Adds to the delays above.
    void SetRoundTrip(uint32_t ms);

    // Sends RELAY_RECONNECT from the data port to every receiver of the stream.
    void SendReconnect(uint32_t streamId);

    std::vector<TEvent> Events();
    size_t Count(uint32_t number);
    // Data messages forwarded to receivers so far (after faults).
    size_t Forwarded();
    size_t ReceiverCount(uint32_t streamId);
    // Waits (real time, loopback) until `done` holds over the events; false at the deadline.
    bool WaitFor(const std::function<bool(const std::vector<TEvent>&)>& done,
                 std::chrono::milliseconds deadline = std::chrono::seconds(10));

private:
    struct TPeer {
        uint32_t ip;
        uint16_t port;
        auto operator<=>(const TPeer&) const = default;
    };
    struct TStream {
        TPeer sender{0, 0};
        bool hasSender = false;
        std::set<TPeer> receivers;
    };
    struct TOutgoing {
        std::chrono::steady_clock::time_point due;
        int socket;
        TPeer to;
        std::vector<uint8_t> bytes;
    };

    void Run();
    void Receive(int socket, bool dataPort);
    void Handle(int socket, bool dataPort, TPeer from, const uint8_t* data, size_t length,
                bool reliable);
    void SendNow(int socket, TPeer to, const std::vector<uint8_t>& bytes);
    void Answer(int socket, TPeer to, const std::vector<uint8_t>& payload);
    void Forward(const TStream& stream, const uint8_t* data, size_t length);
    void Schedule(int socket, TPeer to, std::vector<uint8_t> bytes, uint32_t delayMs);
    void FlushDue();
    TStream* StreamOf(TPeer peer);
    bool Lose(double probability); // m_lock held

    int m_contactFd = -1;
    int m_dataFd = -1;
    int m_wakeFd = -1;
    uint16_t m_contactPort = 0;
    uint16_t m_dataPort = 0;

    std::mutex m_lock;
    std::condition_variable m_eventsChanged;
    std::vector<TEvent> m_events;
    std::map<TPeer, uint32_t> m_connections; // peer -> stream id of its RELAY_CONNECT
    std::map<uint32_t, TStream> m_streams;
    std::set<std::pair<TPeer, uint32_t>> m_seenFragments;
    std::vector<TOutgoing> m_outgoing;
    size_t m_forwarded = 0;

    TReceiverPath m_path = TReceiverPath::ConnectAnswer;
    bool m_refuse = false;
    uint8_t m_acceptStatus = 0;
    uint32_t m_sessionValue = 0x5E55;
    int32_t m_relayRtt = 0;
    std::vector<uint8_t> m_recvSessionExtra;
    bool m_reliableAnswers = false;
    bool m_silent = false;
    uint32_t m_nextPacketId = 100;
    uint16_t m_nextMessageNo = 0;

    double m_loss = 0;
    double m_senderLoss = 0;
    double m_requestLoss = 0;
    double m_duplicate = 0;
    double m_reorder = 0;
    uint32_t m_delayMs = 0;
    uint32_t m_echoDelayMs = 0;
    uint32_t m_roundTripMs = 0;
    std::set<uint32_t> m_dropOnce;
    std::mt19937 m_random{1};

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
