#pragma once

#include "common/uExecutor.h"
#include "common/uUdpEndpoint.h"

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <thread>

// The client's UDP endpoint: one local port on a POSIX socket. A listener thread takes what has
// arrived (up to kUdpReceiveBatch receives in one system call), hands that batch (its own receive
// buffers, not a copy) to the executor (the user-interface thread) in one piece and waits until
// it has been handled, so datagrams are handled one at a time and in order, and the batch-end
// handler runs after each batch. With InlineExecutor() datagrams are handled on the listener
// thread itself. Between batches the listener sleeps in the kernel, also during a dense stream:
// an idle endpoint costs nothing, and a listener that spun would take a processor from the
// threads that feed it on a busy machine. Send and SendBatch work from any thread.
// The kernel's UDP segmentation carries a run of equal datagrams to one peer in one send, and its
// receive coalescing hands such a run over in one receive; both are cut back into the datagrams
// the wire carries, which the counters count.
class TUDP final : public IUdpEndpoint {
public:
    explicit TUDP(TExecutor executor);
    ~TUDP() override;
    TUDP(const TUDP&) = delete;
    TUDP& operator=(const TUDP&) = delete;

    void SetOnRead(TReadHandler handler) override { m_onRead = std::move(handler); }
    bool SetOnBatchEnd(std::function<void(bool more)> handler) override;
    bool Open(uint16_t port) override;
    // Call from the executor's thread (or from a handler): the listener never blocks it, and
    // work handed over before the close is dropped unrun, also the rest of a batch being handled.
    void Close() override;
    bool IsOpen() const override;
    uint16_t LocalPort() const override { return m_localPort.load(); }
    bool Send(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) override;
    size_t SendBatch(std::span<const TUdpDatagram> datagrams) override;

    // Off: every datagram of a batch goes out on its own, as on a kernel without segmentation
    // (benchmarks compare both). Set after Open, which turns it on where the kernel has it.
    void SetSegmenting(bool on) { m_segmenting = on; }

    // Datagrams that went out and came in since construction, as the wire carries them.
    uint64_t SentDatagrams() const { return m_sent.load(std::memory_order_relaxed); }
    uint64_t ReceivedDatagrams() const { return m_received.load(std::memory_order_relaxed); }
    // The same as the kernel counts them, which is the work it does: a segmented send, or a
    // coalesced receive, counts once however many datagrams it carries (benchmarks compare them).
    uint64_t KernelSentDatagrams() const { return m_kernelSent.load(std::memory_order_relaxed); }
    uint64_t KernelReceivedDatagrams() const {
        return m_kernelReceived.load(std::memory_order_relaxed);
    }

private:
    struct TShared;
    struct TBatch;
    void Listen(std::shared_ptr<TShared> shared);
    // Hands one batch over and waits until it is handled; false when stopping.
    bool Deliver(const std::shared_ptr<TShared>& shared, std::shared_ptr<const TBatch> batch);
    void Handle(TShared& shared, const TBatch& batch);

    TExecutor m_executor;
    TReadHandler m_onRead;
    std::function<void(bool more)> m_onBatchEnd;
    mutable std::shared_mutex m_socketLock; // guards m_fd against a close during a send
    int m_fd = -1;
    std::atomic<uint16_t> m_localPort{0};
    std::atomic<uint64_t> m_sent{0};
    // Equal datagrams to one peer go as one segmented send while the kernel takes them.
    std::atomic<bool> m_segmenting{true};
    std::atomic<uint32_t> m_segmentRefusals{0};
    std::atomic<uint64_t> m_received{0};
    std::atomic<uint64_t> m_kernelSent{0};
    std::atomic<uint64_t> m_kernelReceived{0};
    std::shared_ptr<TShared> m_shared;
    std::thread m_listener;
};

// Datagrams the listener takes in one system call and hands over together.
constexpr size_t kUdpReceiveBatch = 32;

// "a.b.c.d" to a network-order IPv4 value; 0 when it is not one.
uint32_t IPv4FromText(const char* text);
