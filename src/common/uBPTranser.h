#pragma once

#include "common/uBlockMemoryMng.h"
#include "common/uDataStructure.h"
#include "common/uTickClock.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Items of the block transfer (little-endian). A data block: task id, file size, offset of the
// data in the file, data length n, then the n data bytes (1 <= n <= 986, 14 + n <= 1000). An
// acknowledgement: task id, offset of the acknowledged block (8 bytes).
constexpr size_t kTransferHeadLen = 14;
constexpr size_t kTransferMaxItem = 1000;
constexpr size_t kTransferMaxData = kTransferMaxItem - kTransferHeadLen; // 986
constexpr size_t kTransferAckLen = 8;

// Ten blocks in flight per file; a block is resent after 3000 ms without its acknowledgement
// and sent at most 11 times; the file fails on the pass after the eleventh send.
constexpr size_t kTransferSlots = 10;
constexpr uint32_t kTransferResendMs = 3000;
constexpr uint32_t kTransferMaxResends = 10;
// The owner's tick: progress, completion reports and the receive time-out run on it.
constexpr uint32_t kTransferTickMs = 100;
// A receive with no block for longer than this fails.
constexpr uint32_t kTransferReadTimeoutMs = 31000;
// A reported receive keeps its bytes this long, then it is freed.
constexpr uint32_t kTransferReportKeepMs = 60000;
// Files up to this size are received in memory, larger ones into a temporary file.
constexpr uint32_t kTransferMemoryMax = 0xFFFFF;
// The progress record: kind byte (0 send, 1 read), 3 pad bytes, task id, peer, file size,
// bytes done, bytes per second (u32 each).
constexpr size_t kTransferProgressLen = 24;

// How the data blocks of a transfer are laid out and bounded. The messenger's files use the
// plain layout. The room's head pictures carry the user id of the picture after the task id
// (an 18-byte head: task id, user id, total length, offset, piece length), take pieces up to
// 65535 bytes and cap the size of a picture.
struct TTransferLayout {
    size_t headLen = kTransferHeadLen;
    bool userField = false;
    size_t maxData = kTransferMaxData;
    uint32_t maxFileSize = UINT32_MAX;
};
constexpr size_t kUserTransferHeadLen = 18;
[[nodiscard]] constexpr TTransferLayout UserTransferLayout(uint32_t maxFileSize) {
    return {kUserTransferHeadLen, true, 0xFFFF, maxFileSize};
}

struct TTransferBlock {
    uint32_t taskId = 0;
    uint32_t fileSize = 0;
    uint32_t offset = 0;
    std::vector<uint8_t> data;
};
struct TTransferAck {
    uint32_t taskId = 0;
    uint32_t offset = 0;
};

// An empty result when the data does not fit one block (0 or more than 986 bytes).
[[nodiscard]] std::vector<uint8_t> BuildTransferBlock(const TTransferBlock& block);
[[nodiscard]] std::vector<uint8_t> BuildTransferAck(const TTransferAck& ack);
// A block whose data length is 0, above 986, or runs past the item gives nothing; bytes after
// the data are not read.
[[nodiscard]] std::optional<TTransferBlock> ParseTransferBlock(std::span<const uint8_t> item);
// A block read in a layout, with the user id of a layout that has one (else 0).
struct TLaidOutBlock {
    uint32_t userId = 0;
    TTransferBlock block;
};
// A data length of 0, above the layout's largest piece or running past the item gives nothing.
[[nodiscard]] std::optional<TLaidOutBlock> ParseTransferBlock(std::span<const uint8_t> item,
                                                              const TTransferLayout& layout);
// Exactly 8 bytes.
[[nodiscard]] std::optional<TTransferAck> ParseTransferAck(std::span<const uint8_t> item);

enum class TSendTaskState : uint8_t { Created = 0, Sending = 1, Done = 3, Failed = 4 };
enum class TReadTaskState : uint8_t { Receiving = 0, Done = 1, Failed = 2, Reported = 3 };

// The bytes of a finished receive, in memory or in a temporary file. Valid until its task is
// freed (kTransferReportKeepMs after the report, or a cancel).
class TTransferStream {
public:
    virtual ~TTransferStream() = default;
    [[nodiscard]] virtual uint32_t Size() const = 0;
    // The whole contents; nullopt when they cannot be read.
    [[nodiscard]] virtual std::optional<std::vector<uint8_t>> ReadAll() const = 0;
    // Copies the contents into a new file that must not exist yet (it is never overwritten).
    [[nodiscard]] virtual bool SaveAs(const std::filesystem::path& file) const = 0;
    // Whether the file holds exactly these bytes.
    [[nodiscard]] virtual bool SameAs(const std::filesystem::path& file) const = 0;
};

// Bytes held in memory as a finished receive (an empty file that needs no block, for one).
class TMemoryTransferStream final : public TTransferStream {
public:
    explicit TMemoryTransferStream(std::vector<uint8_t> bytes)
        : m_bytes(std::move(bytes)) {}
    uint32_t Size() const override { return static_cast<uint32_t>(m_bytes.size()); }
    std::optional<std::vector<uint8_t>> ReadAll() const override { return m_bytes; }
    bool SaveAs(const std::filesystem::path& file) const override;
    bool SameAs(const std::filesystem::path& file) const override;

private:
    std::vector<uint8_t> m_bytes;
};

// Moves the bytes of files between two users in blocks of at most 1000 bytes, each acknowledged
// by the receiver and resent until it is, ten in flight per file. It knows nothing of the
// network: every block and acknowledgement leaves through the send-block event and what arrives
// comes in through ReceiveData. Offers, answers and cancels are the owner's messages.
//
// Threads: one thread per file being sent (unless made without threads), which calls the
// send-block event. Everything else, ReceiveData and every other event included, runs on the
// owner's thread, which also calls OnTimer every kTransferTickMs. The send lock guards the send
// tasks, the read lock the read tasks, the progress lock the progress queue. ReceiveData holds
// the read lock while it calls the new-read and the send-block events, so an owner lock taken in
// them comes after the read lock; an owner must not cancel, clear or send while holding such a
// lock, since cancelling a send waits for its thread, which may be waiting for the owner's lock
// in the send-block event. No other event is called under a lock of this class.
class TBPTranser {
public:
    // A block or acknowledgement to carry to `peer` (any thread).
    using TOnSendBlock =
        std::function<void(uint32_t taskId, uint32_t peer, const uint8_t* data, size_t length)>;
    using TOnProgress = std::function<void(uint32_t taskId, uint32_t peer, uint32_t fileSize,
                                           uint32_t bytesDone, uint32_t bytesPerSecond)>;
    using TOnSendDone = std::function<void(uint32_t taskId, TSendTaskState state)>;
    using TOnReadDone =
        std::function<void(uint32_t taskId, TReadTaskState state, const TTransferStream& stream)>;
    // The first block of a task this side has no receive for: the peer to acknowledge to, or
    // nothing to drop the block unacknowledged. Unset: every such task is taken with peer 0 (in
    // a layout with a user field: with the block's user as its peer).
    using TOnNewRead = std::function<std::optional<uint32_t>(uint32_t taskId, uint32_t fileSize)>;
    // A receive's last byte arrived: called at once, outside the locks, with its peer.
    using TOnReadComplete =
        std::function<void(uint32_t taskId, uint32_t peer, const TTransferStream& stream)>;

    struct TEvents {
        TOnSendBlock sendBlock;
        TOnProgress sendProgress;
        TOnProgress readProgress;
        TOnSendDone sendDone;
        TOnReadDone readDone;
        TOnNewRead newRead;
        TOnReadComplete readComplete;
    };

    // `clock` null: the system clock. `runThreads` false: no send threads; the owner (a test)
    // runs RunSendPasses itself. In a layout with a user field every block and acknowledgement
    // goes to the send-block event with the user of its task as the peer, a block naming another
    // user than its task's first block is dropped, and nothing can be sent.
    explicit TBPTranser(TEvents events, const ITickClock* clock = nullptr, bool runThreads = true,
                        const TTransferLayout& layout = {});
    // Stops every send thread and frees every task (temporary files are deleted).
    ~TBPTranser();
    TBPTranser(const TBPTranser&) = delete;
    TBPTranser& operator=(const TBPTranser&) = delete;

    // Where receives larger than kTransferMemoryMax keep their bytes. Owner's thread.
    void SetTempFolder(std::filesystem::path folder);

    // Starts sending the file to the peer under the task id (0: a new id from GetUniqueID). The
    // id it runs under; 0 when nothing started: no send-block event, a layout with a user field,
    // the id already sends, the file cannot be opened or is 4 GiB or larger.
    uint32_t SendFile(uint32_t taskId, uint32_t peer, const std::filesystem::path& file);
    // One received item.
    void ReceiveData(const uint8_t* data, size_t length);
    // The task leaves its table and is freed (a send thread is stopped and waited for, a
    // receive's temporary file deleted). False when there is no such task.
    bool CancelSend(uint32_t taskId);
    bool CancelRead(uint32_t taskId);
    void ClearSendTasks();
    void ClearReadTasks();

    // The owner's tick: queued progress to the progress events, the receive time-outs, at most
    // one finished send and one finished receive reported, reported receives freed after
    // kTransferReportKeepMs.
    void OnTimer();
    // Without threads: one pass of every sending task, as its thread would run it.
    void RunSendPasses();

    [[nodiscard]] size_t SendTaskCount();
    [[nodiscard]] size_t ReadTaskCount();
    // When the owner's tick is next needed: every kTransferTickMs while anything is under way or
    // to be reported, the time until the first reported receive is to be freed when only those
    // are left, none when there is nothing at all.
    [[nodiscard]] std::optional<uint32_t> NextTickMs();
    [[nodiscard]] std::optional<TSendTaskState> SendState(uint32_t taskId);
    [[nodiscard]] std::optional<TReadTaskState> ReadState(uint32_t taskId);
    // Pool blocks of progress records handed out and not yet returned.
    [[nodiscard]] size_t ProgressRecordsOut() const;

private:
    class TSendTask;
    class TReadTask;
    struct TProgress {
        uint8_t kind = 0;
        uint32_t taskId = 0;
        uint32_t peer = 0;
        uint32_t fileSize = 0;
        uint32_t bytesDone = 0;
        uint32_t bytesPerSecond = 0;
    };

    void QueueProgress(const TProgress& progress);
    void ReceiveAck(const TTransferAck& ack);
    void ReceiveBlock(const TTransferBlock& block, uint32_t userId);

    TEvents m_events;
    const TTransferLayout m_layout;
    const ITickClock& m_clock;
    const bool m_runThreads;
    std::filesystem::path m_tempFolder;

    std::mutex m_sendLock;
    THashList<std::unique_ptr<TSendTask>> m_sendTasks{256};
    std::mutex m_readLock;
    THashList<std::shared_ptr<TReadTask>> m_readTasks{256};
    mutable std::mutex m_progressLock;
    std::vector<uint8_t*> m_progress;
    TBlockMemoryMng m_pool{kTransferProgressLen};
};

// Keeps the owner's timer (Start, Stop, IsActive, IntervalMs) at the pace the transfers need:
// a finished transfer wakes the program once to free its bytes, not ten times a second.
template <class TTimer> void PaceTransferTimer(TBPTranser& transfer, TTimer& timer) {
    const std::optional<uint32_t> next = transfer.NextTickMs();
    if (!next) {
        timer.Stop();
    } else if (!timer.IsActive() || timer.IntervalMs() != *next) {
        timer.Start(*next);
    }
}
