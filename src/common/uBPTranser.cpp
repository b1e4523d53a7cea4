/*
 * Moves file bytes between two sides as numbered blocks and acknowledgements, whose item formats
 * are encoded and decoded through field lists. A send task reads its file into ten slots and hands
 * each block to the send-block event. It resends any slot left unacknowledged and frees a slot
 * when the matching acknowledgement comes in through ReceiveData. The first block of an unknown
 * task creates a read task, which stores bytes in memory or in a temporary file, records which
 * ranges arrived and acknowledges every block it gets. Progress travels as pool records queued
 * under their own lock, and OnTimer hands those records, finished sends and finished receives to
 * the owner's events outside the task locks.
 */
#include "common/uBPTranser.h"

#include "common/uByteStream.h"
#include "common/uFieldList.h"
#include "common/uSessionID.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

// ---- items ----

template <class V> constexpr void Fields(V& v, TTransferBlock& m) {
    // The block's field order: task id, file size, offset, then the data with a 16-bit length,
    // limited to kTransferMaxData bytes.
    v(m.taskId);
    v(m.fileSize);
    v(m.offset);
    v.Bytes16(m.data, kTransferMaxData);
}

// The acknowledgement is the task id and the offset of the block it answers; building and parsing
// both use this same list.
template <class V> constexpr void Fields(V& v, TTransferAck& m) {
    v(m.taskId);
    v(m.offset);
    v.End();
}

// These tie the field lists to the constants: the block head must be 14 bytes and the
// acknowledgement exactly 8, so a field list edited without its constant fails to compile.
static_assert(LayoutOf<TTransferBlock>().bytes == kTransferHeadLen);
static_assert(FixedLength<TTransferAck>() == kTransferAckLen);

namespace {

// Runs `io` (pwrite or pread) until all of `length` bytes at `offset` are done; false on an
// error or a file that ends first.
template <class TData, class TIo>
bool WholeIo(TIo io, int fd, TData* data, size_t length, uint64_t offset) {
    // A result of 0 counts as failure, so a 10-byte read at offset 95 of a 100-byte file gets 5
    // bytes, then 0, and returns false instead of looping forever.
    while (length > 0) {
        const ssize_t n = io(fd, data, length, static_cast<off_t>(offset));
        // A call interrupted by a signal is simply retried.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        // A partial transfer advances the pointer, the count and the file offset together, so the
        // next call continues exactly where this one stopped.
        data += n;
        length -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// pwrite at an explicit offset leaves the descriptor's own position untouched, so no shared seek
// state is involved.
bool WriteAt(int fd, const uint8_t* data, size_t length, uint64_t offset) {
    return WholeIo(::pwrite, fd, data, length, offset);
}

bool ReadAt(int fd, uint8_t* data, size_t length, uint64_t offset) {
    return WholeIo(::pread, fd, data, length, offset);
}

// Owns one descriptor and closes it once. Declaring the moves leaves copying deleted, so a
// descriptor can only change owner, and a moved-from object holds -1.
class TFd {
public:
    TFd() = default;
    explicit TFd(int fd)
        : m_fd(fd) {}
    ~TFd() { Close(); }
    TFd(TFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)) {}
    // Self-move is skipped so the descriptor is not closed under itself.
    TFd& operator=(TFd&& other) noexcept {
        if (this != &other) {
            Close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int Get() const { return m_fd; }
    bool Ok() const { return m_fd >= 0; }
    // Resetting to -1 after closing makes the destructor and any second Close do nothing.
    void Close() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
};

// A new file that did not exist (never one that did).
TFd CreateNew(const std::filesystem::path& file) {
    // O_EXCL makes the open fail with errno EEXIST when the path already exists, so an existing
    // file is never truncated or overwritten; O_CLOEXEC closes the descriptor across exec.
    return TFd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
}

// Copies `size` bytes, read by `read` (offset, length, into) in pieces, into a new file.
template <class TRead> bool SaveNew(const std::filesystem::path& file, uint64_t size, TRead read) {
    // Only a file this call created is ever removed on failure; when creation itself fails,
    // whatever is at the path is left as it was.
    TFd out = CreateNew(file);
    if (!out.Ok()) {
        return false;
    }
    // Copies in 64 KiB pieces: a 150000-byte source takes three rounds of 65536, 65536 and 18928
    // bytes.
    std::vector<uint8_t> chunk(64 * 1024);
    bool ok = true;
    // A size of 0 skips the loop and leaves an empty, synced file.
    for (uint64_t at = 0; ok && at < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - at));
        ok = read(at, n, chunk.data()) && WriteAt(out.Get(), chunk.data(), n, at);
        at += n;
    }
    // fsync runs before close, so true means the bytes were flushed; a failed fsync also deletes
    // the new file.
    ok = ok && ::fsync(out.Get()) == 0;
    out.Close();
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
    return ok;
}

// Whether the file holds exactly the `size` bytes that `read` gives.
template <class TRead>
bool SameBytes(const std::filesystem::path& file, uint64_t size, TRead read) {
    std::error_code ec;
    // The size is compared before any byte is read, so a file of another length is rejected
    // without reading it; an error leaves ec set and also gives false.
    if (!std::filesystem::is_regular_file(file, ec) ||
        std::filesystem::file_size(file, ec) != size || ec) {
        return false;
    }
    const TFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Ok()) {
        return false;
    }
    std::vector<uint8_t> mine(64 * 1024);
    std::vector<uint8_t> theirs(64 * 1024);
    // Both sides are read piece by piece and compared with memcmp; the first differing piece or
    // failed read ends the check.
    for (uint64_t at = 0; at < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(mine.size(), size - at));
        if (!ReadAt(in.Get(), theirs.data(), n, at) || !read(at, n, mine.data()) ||
            std::memcmp(mine.data(), theirs.data(), n) != 0) {
            return false;
        }
        at += n;
    }
    return true;
}

// Reads bytes held in memory: offset, length, into.
auto MemoryReader(const std::vector<uint8_t>& bytes) {
    // The lambda holds a reference, so the vector must outlive it, and callers must keep at + n
    // within it, as SaveNew and SameBytes do by reading only below the size they were given.
    return [&bytes](uint64_t at, size_t n, uint8_t* into) {
        std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(at), n, into);
        return true;
    };
}

// Bytes per second over a window; the thresholds are whole milliseconds.
struct TSpeedWindow {
    bool open = false;
    uint32_t start = 0;
    uint64_t bytes = 0;
    // Speed of the last closed window; 0 until one has closed.
    uint32_t lastSpeed = 0;

    // Adds one block; true with the speed to report when the window is due for a report.
    bool Add(uint32_t now, uint32_t length, uint32_t& reportSpeed) {
        if (!open) {
            open = true;
            start = now;
            bytes = length;
            return false;
        }
        const uint32_t elapsed = now - start;
        if (elapsed <= 500) {
            bytes += length;
            return false;
        }
        // Until a window has closed, the report carries the raw byte count gathered so far, capped
        // at UINT32_MAX; after that it repeats the last closed window's speed.
        reportSpeed = lastSpeed != 0 ? lastSpeed
                                     : static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
        if (elapsed <= 1000) {
            bytes += length;
        } else {
            // bytes*1000 is computed in 64 bits, so it cannot wrap before the division, and
            // elapsed is above 1000 here, so it is never zero.
            lastSpeed =
                static_cast<uint32_t>(std::min<uint64_t>(bytes * 1000 / elapsed, UINT32_MAX));
            start = now;
            bytes = 0;
        }
        return true;
    }
};

} // namespace

// Empty data is refused before encoding, matching the parser, which rejects blocks without data.
std::vector<uint8_t> BuildTransferBlock(const TTransferBlock& block) {
    if (block.data.empty()) {
        return {};
    }
    TByteWriter w;
    // A failed WriteFields also gives an empty vector, so callers only need to test the result for
    // emptiness.
    if (!WriteFields(w, block)) {
        return {};
    }
    return w.Take();
}

std::vector<uint8_t> BuildTransferAck(const TTransferAck& ack) {
    TByteWriter w;
    if (!WriteFields(w, ack)) {
        return {};
    }
    return w.Take();
}

std::optional<TTransferBlock> ParseTransferBlock(std::span<const uint8_t> item) {
    TByteReader r(item);
    TTransferBlock block = ReadFields<TTransferBlock>(r);
    // Both a short item and an empty data field give nullopt.
    if (!r.Ok() || block.data.empty()) {
        return std::nullopt;
    }
    return block;
}

std::optional<TLaidOutBlock> ParseTransferBlock(std::span<const uint8_t> item,
                                                const TTransferLayout& layout) {
    // Without a user field the plain 14-byte parse is used, the layout only tightens the data
    // limit, and the user id stays 0.
    if (!layout.userField) {
        std::optional<TTransferBlock> block = ParseTransferBlock(item);
        if (!block || block->data.size() > layout.maxData) {
            return std::nullopt;
        }
        return TLaidOutBlock{0, std::move(*block)};
    }
    // task id, user id, total length, offset, piece length; the piece must lie in the item.
    TByteReader r(item);
    TLaidOutBlock out;
    out.block.taskId = r.U32();
    out.userId = r.U32();
    out.block.fileSize = r.U32();
    out.block.offset = r.U32();
    const uint16_t length = r.U16();
    // r.Ok() is tested first, so the subtraction runs only when all 18 head bytes were read and
    // cannot wrap; a 30-byte item allows a piece of at most 12 bytes.
    if (!r.Ok() || length == 0 || length > layout.maxData ||
        length > item.size() - kUserTransferHeadLen) {
        return std::nullopt;
    }
    // Bytes after the piece are ignored; the piece is copied, so the block does not depend on the
    // caller's buffer.
    const auto data = item.subspan(kUserTransferHeadLen, length);
    out.block.data.assign(data.begin(), data.end());
    return out;
}

std::optional<TTransferAck> ParseTransferAck(std::span<const uint8_t> item) {
    TByteReader r(item);
    const TTransferAck ack = ReadFields<TTransferAck>(r);
    if (!r.Ok()) {
        return std::nullopt;
    }
    return ack;
}

bool TMemoryTransferStream::SaveAs(const std::filesystem::path& file) const {
    // The in-memory bytes go through the same piecewise copy into a new file as a finished
    // receive's bytes do.
    return SaveNew(file, m_bytes.size(), MemoryReader(m_bytes));
}

bool TMemoryTransferStream::SameAs(const std::filesystem::path& file) const {
    return SameBytes(file, m_bytes.size(), MemoryReader(m_bytes));
}

// ---- sending ----

class TBPTranser::TSendTask {
public:
    // The descriptor is moved in and stays open for the task's life; the size is the one seen when
    // the send began, and reads never go past it.
    TSendTask(TBPTranser& owner, uint32_t taskId, uint32_t peer, TFd file, uint32_t fileSize)
        : m_owner(owner)
        , m_taskId(taskId)
        , m_peer(peer)
        , m_fileSize(fileSize)
        , m_file(std::move(file)) {}
    // Joining in the destructor keeps the thread from running Pass on members that are already
    // destroyed.
    ~TSendTask() { Stop(); }
    TSendTask(const TSendTask&) = delete;
    TSendTask& operator=(const TSendTask&) = delete;

    uint32_t TaskId() const { return m_taskId; }
    TSendTaskState State() const { return m_state.load(); }

    // The state becomes Sending before any thread starts, so the first Pass does not return false;
    // without a thread, RunSendPasses calls Pass instead.
    void Start(bool runThread) {
        m_state = TSendTaskState::Sending;
        if (runThread) {
            m_thread = std::thread([this] {
                // The loop ends when Stop is asked or Pass reports done or failed; the 1 ms sleep
                // spaces out the passes.
                while (!m_stop.load() && Pass()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }
    }

    // Tells the thread to stop and waits for it.
    void Stop() {
        // A thread inside the send-block event sees the flag only after the event returns, so the
        // join waits for that call.
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // One pass of the send loop; false once the task is done or failed.
    bool Pass() {
        if (m_state.load() != TSendTaskState::Sending) {
            return false;
        }
        // Items are copied out of the slots so they can be sent after the slot lock is released,
        // while OnAck may free and refill a slot meanwhile.
        std::array<std::array<uint8_t, kTransferMaxItem>, kTransferSlots> out;
        std::array<size_t, kTransferSlots> outLen{};
        size_t outCount = 0;
        {
            std::lock_guard guard(m_slotLock);
            // A zero-byte file is Done on its first pass with nothing sent.
            if (m_acked == m_fileSize) {
                m_state = TSendTaskState::Done;
                return false;
            }
            const uint32_t now = m_owner.m_clock.Now();
            for (TSlot& slot : m_slots) {
                if (!slot.busy) {
                    continue;
                }
                // sends is 1 after the first send and 11 after the tenth resend; this check comes
                // before the resend test, so a slot at 11 fails the whole task on the next pass
                // without waiting another interval.
                if (slot.sends > kTransferMaxResends) {
                    m_state = TSendTaskState::Failed;
                    return false;
                }
                // The difference is read as signed so the test stays right when the tick counter
                // wraps; a slot is resent once more than 3000 ms have passed since its last send.
                if (static_cast<int32_t>(now - slot.lastSend) >
                    static_cast<int32_t>(kTransferResendMs)) {
                    std::copy_n(slot.block.begin(), slot.length, out[outCount].begin());
                    outLen[outCount++] = slot.length;
                    ++slot.sends;
                    slot.lastSend = now;
                }
            }
            // Free slots are filled in order from m_position, so at most ten blocks are in flight
            // and first sends leave in file order.
            for (TSlot& slot : m_slots) {
                if (slot.busy || m_position >= m_fileSize) {
                    continue;
                }
                // A 2000-byte file gives pieces of 986, 986 and 28 bytes at offsets 0, 986 and
                // 1972.
                const uint32_t n = static_cast<uint32_t>(
                    std::min<uint64_t>(m_fileSize - m_position, kTransferMaxData));
                // A file that became shorter than it was offered cannot be sent whole.
                if (!ReadAt(m_file.Get(), slot.block.data() + kTransferHeadLen, n, m_position)) {
                    m_state = TSendTaskState::Failed;
                    return false;
                }
                // The offset fits 32 bits because m_position is below m_fileSize here.
                slot.offset = static_cast<uint32_t>(m_position);
                slot.dataLen = n;
                // The head is written in place ahead of the data: task id at byte 0, file size at
                // 4, offset at 8 and the 16-bit length at 12, which is the 14-byte
                // kTransferHeadLen layout.
                PutU32(slot.block.data(), m_taskId);
                PutU32(slot.block.data() + 4, m_fileSize);
                PutU32(slot.block.data() + 8, slot.offset);
                PutU16(slot.block.data() + 12, static_cast<uint16_t>(n));
                slot.length = kTransferHeadLen + n;
                slot.busy = true;
                // The new block starts a full resend interval with one send counted.
                slot.lastSend = now;
                slot.sends = 1;
                m_position += n;
                std::copy_n(slot.block.begin(), slot.length, out[outCount].begin());
                outLen[outCount++] = slot.length;
            }
        }
        // Outside the slot lock: the event may wait for its owner's lock.
        for (size_t i = 0; i < outCount; ++i) {
            m_owner.m_events.sendBlock(m_taskId, m_peer, out[i].data(), outLen[i]);
        }
        return true;
    }

    // Owner's thread, under the send lock.
    void OnAck(uint32_t offset) {
        uint32_t length = 0;
        uint32_t acked = 0;
        {
            std::lock_guard guard(m_slotLock);
            // Acknowledgements match only busy slots by offset, so a repeated acknowledgement of a
            // freed slot is ignored and m_acked counts each block once.
            auto slot = std::find_if(m_slots.begin(), m_slots.end(), [offset](const TSlot& s) {
                return s.busy && s.offset == offset;
            });
            if (slot == m_slots.end()) {
                return;
            }
            slot->busy = false;
            length = slot->dataLen;
            // m_acked reaching m_fileSize is what the next Pass turns into Done.
            m_acked += length;
            acked = m_acked;
        }
        uint32_t speed = 0;
        // m_window is used only here, on the owner's thread, so it needs no lock; progress kind 0
        // marks a send.
        if (m_window.Add(m_owner.m_clock.Now(), length, speed)) {
            m_owner.QueueProgress({0, m_taskId, m_peer, m_fileSize, acked, speed});
        }
    }

private:
    // One block in flight: the whole encoded item and its length, the file offset that
    // acknowledgements match on, the data length added on acknowledgement, and the resend
    // bookkeeping.
    struct TSlot {
        bool busy = false;
        std::array<uint8_t, kTransferMaxItem> block{};
        size_t length = 0;
        uint32_t offset = 0;
        uint32_t dataLen = 0;
        uint32_t lastSend = 0;
        uint32_t sends = 0;
    };

    TBPTranser& m_owner;
    const uint32_t m_taskId;
    const uint32_t m_peer;
    const uint32_t m_fileSize;
    TFd m_file;
    uint64_t m_position = 0; // the sending thread's
    std::mutex m_slotLock;
    std::array<TSlot, kTransferSlots> m_slots;
    // Acknowledged bytes, read and written only under m_slotLock.
    uint32_t m_acked = 0;
    std::atomic<TSendTaskState> m_state{TSendTaskState::Created};
    // Set by Stop and read by the thread between passes.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    TSpeedWindow m_window; // owner's thread
};

// ---- receiving ----

class TBPTranser::TReadTask final : public TTransferStream {
public:
    // The constructor is private, so tasks are built with new inside a shared_ptr; a null result
    // means no storage could be prepared, and the block is dropped unacknowledged.
    static std::shared_ptr<TReadTask> Create(TBPTranser& owner, uint32_t taskId, uint32_t peer,
                                             uint32_t fileSize,
                                             const std::filesystem::path& folder) {
        auto task = std::shared_ptr<TReadTask>(new TReadTask(owner, taskId, peer, fileSize));
        // Files up to kTransferMemoryMax bytes get a zeroed vector of full size, so a block can be
        // copied to any offset.
        if (fileSize <= kTransferMemoryMax) {
            task->m_memory.assign(fileSize, 0);
            return task;
        }
        if (folder.empty()) {
            return nullptr;
        }
        // "~<task id>.tmp", or the first free "~<task id>-<n>.tmp" beside it.
        for (int n = 0; n < 100 && !task->m_fd.Ok(); ++n) {
            const std::string name = "~" + std::to_string(taskId) +
                                     (n == 0 ? std::string() : "-" + std::to_string(n)) + ".tmp";
            task->m_tempFile = folder / name;
            task->m_fd = CreateNew(task->m_tempFile);
            // Only a name clash moves on to the next number; any other error stops at once, and
            // 100 clashes in a row also end with no task.
            if (!task->m_fd.Ok() && errno != EEXIST) {
                break;
            }
        }
        if (!task->m_fd.Ok()) {
            return nullptr;
        }
        // Setting the full length up front lets blocks be written at any offset and lets ReadAll
        // read fileSize bytes; unwritten parts read as zeros.
        if (::ftruncate(task->m_fd.Get(), static_cast<off_t>(fileSize)) != 0) {
            return nullptr; // the destructor removes the file
        }
        return task;
    }

    // Only a task that holds a temporary file deletes it; the destructor runs when the last
    // shared_ptr goes, which OnTimer, CancelRead and ClearReadTasks arrange outside the read lock.
    ~TReadTask() override {
        if (m_fd.Ok()) {
            m_fd.Close();
            std::error_code ec;
            std::filesystem::remove(m_tempFile, ec);
        }
    }

    uint32_t TaskId() const { return m_taskId; }
    uint32_t FileSize() const { return m_fileSize; }
    TReadTaskState State() const { return m_state; }

    uint32_t Peer() const { return m_peer; }

    // Under the owner's read lock.
    void WriteBlock(const TTransferBlock& block) {
        // The acknowledgement goes out before the state check, so duplicates and blocks resent
        // after the receive finished are still acknowledged, which frees the sender's slots.
        const std::vector<uint8_t> ack = BuildTransferAck({m_taskId, block.offset});
        if (m_owner.m_events.sendBlock) {
            m_owner.m_events.sendBlock(m_taskId, m_peer, ack.data(), ack.size());
        }
        if (m_state != TReadTaskState::Receiving) {
            return;
        }
        const auto length = static_cast<uint32_t>(block.data.size());
        // block.offset + length cannot wrap, because ReceiveBlock already required the data to end
        // within the file size.
        const uint32_t fresh = Cover(block.offset, block.offset + length);
        if (fresh == 0) {
            return; // every byte of it arrived before
        }
        const uint32_t now = m_owner.m_clock.Now();
        // Only blocks bringing new bytes refresh the time-out clock, so repeats of old blocks
        // cannot keep a receive alive.
        m_lastBlock = now;
        if (!Write(block.offset, block.data)) {
            m_state = TReadTaskState::Failed;
            return;
        }
        // m_received counts distinct bytes, so it equals the file size exactly when every byte has
        // arrived, whatever the order or the repeats.
        m_received += fresh;
        if (m_received == m_fileSize) {
            m_state = TReadTaskState::Done;
        }
        uint32_t speed = 0;
        // The speed counts the whole block length; progress kind 1 marks a receive.
        if (m_window.Add(now, length, speed)) {
            m_owner.QueueProgress({1, m_taskId, m_peer, m_fileSize, m_received, speed});
        }
    }

    // Under the owner's read lock, on the tick.
    void CheckTimeOut(uint32_t now) {
        // Only a receive still under way can time out; the signed difference keeps the test right
        // across tick wrap-around, so more than 31000 ms without new bytes fails it.
        if (m_state == TReadTaskState::Receiving &&
            static_cast<int32_t>(now - m_lastBlock) >
                static_cast<int32_t>(kTransferReadTimeoutMs)) {
            m_state = TReadTaskState::Failed;
        }
    }
    void SetReported(uint32_t now) {
        // OnTimer calls this when it makes the report, and the report tick starts the keep period.
        m_state = TReadTaskState::Reported;
        m_reportTick = now;
    }
    // Milliseconds until the owner's tick frees it; 0 while it needs every tick.
    uint32_t MsUntilExpiry(uint32_t now) const {
        // Reported at tick 1000 and asked at 11000: elapsed 10000 gives 60000 + 1 - 10000 = 50001,
        // the first wait after which Expired holds; a negative elapsed counts as 0.
        if (m_state != TReadTaskState::Reported) {
            return 0;
        }
        const auto elapsed = static_cast<int32_t>(now - m_reportTick);
        return elapsed > static_cast<int32_t>(kTransferReportKeepMs)
                   ? 0
                   : kTransferReportKeepMs + 1 - static_cast<uint32_t>(std::max(elapsed, 0));
    }
    // Strictly greater, so a task reported at 1000 is freed no earlier than tick 61001.
    bool Expired(uint32_t now) const {
        return m_state == TReadTaskState::Reported &&
               static_cast<int32_t>(now - m_reportTick) >
                   static_cast<int32_t>(kTransferReportKeepMs);
    }

    uint32_t Size() const override { return m_fileSize; }

    std::optional<std::vector<uint8_t>> ReadAll() const override {
        // A memory receive returns a copy of its vector; a file receive reads all fileSize bytes
        // back from the temporary file.
        if (!m_fd.Ok()) {
            return m_memory;
        }
        std::vector<uint8_t> bytes(m_fileSize);
        if (!ReadAt(m_fd.Get(), bytes.data(), bytes.size(), 0)) {
            return std::nullopt;
        }
        return bytes;
    }

    bool SaveAs(const std::filesystem::path& file) const override {
        return SaveNew(file, m_fileSize, Reader());
    }

    bool SameAs(const std::filesystem::path& file) const override {
        return SameBytes(file, m_fileSize, Reader());
    }

private:
    TReadTask(TBPTranser& owner, uint32_t taskId, uint32_t peer, uint32_t fileSize)
        : m_owner(owner)
        , m_taskId(taskId)
        , m_peer(peer)
        , m_fileSize(fileSize)
        , m_lastBlock(owner.m_clock.Now()) {}

    // Reads stored bytes: offset, length, into.
    std::function<bool(uint64_t, size_t, uint8_t*)> Reader() const {
        // File or memory is chosen at each call, from the storage the task was created with.
        return [this](uint64_t at, size_t n, uint8_t* into) {
            return m_fd.Ok() ? ReadAt(m_fd.Get(), into, n, at)
                             : MemoryReader(m_memory)(at, n, into);
        };
    }

    // Marks [from, to) as arrived; how many of its bytes had not arrived before.
    uint32_t Cover(uint32_t from, uint32_t to) {
        // m_arrived holds disjoint ranges [start, end), and this merges the new range with every
        // stored one it overlaps or touches. Given {0→986, 1972→2958}, Cover(986, 1972) steps back
        // to 0→986. Both stored ranges touch without overlap, so both are erased, 0→2958 is stored
        // and 986 is returned.
        uint32_t fresh = to - from;
        uint32_t start = from;
        uint32_t end = to;
        auto it = m_arrived.upper_bound(from);
        // A range starting before `from` can still overlap or touch it, so the search steps back
        // to include it.
        if (it != m_arrived.begin() && std::prev(it)->second >= from) {
            --it;
        }
        // The test is <= to, so a range starting exactly at `to` is joined as well.
        while (it != m_arrived.end() && it->first <= to) {
            const uint32_t overlapFrom = std::max(it->first, from);
            const uint32_t overlapTo = std::min(it->second, to);
            if (overlapTo > overlapFrom) {
                fresh -= overlapTo - overlapFrom;
            }
            start = std::min(start, it->first);
            end = std::max(end, it->second);
            it = m_arrived.erase(it);
        }
        m_arrived[start] = end;
        return fresh;
    }

    bool Write(uint32_t offset, const std::vector<uint8_t>& data) {
        if (!m_fd.Ok()) {
            // offset + size stays within the vector because ReceiveBlock checks the block against
            // the file size and the task's size matches it.
            std::copy(data.begin(), data.end(), m_memory.begin() + offset);
            return true;
        }
        return WriteAt(m_fd.Get(), data.data(), data.size(), offset);
    }

    TBPTranser& m_owner;
    const uint32_t m_taskId;
    const uint32_t m_peer;
    const uint32_t m_fileSize;
    std::vector<uint8_t> m_memory;
    TFd m_fd;
    std::filesystem::path m_tempFile;
    std::map<uint32_t, uint32_t> m_arrived; // start -> end of the byte ranges written
    uint32_t m_received = 0;
    // Tick of the last block that brought new bytes; it starts at creation, so the time-out also
    // covers a receive whose later blocks never come.
    uint32_t m_lastBlock = 0;
    uint32_t m_reportTick = 0;
    TReadTaskState m_state = TReadTaskState::Receiving;
    TSpeedWindow m_window;
};

// ---- the transfer ----

TBPTranser::TBPTranser(TEvents events, const ITickClock* clock, bool runThreads,
                       const TTransferLayout& layout)
    : m_events(std::move(events))
    , m_layout(layout)
    , m_clock(clock != nullptr ? *clock : SystemTickClock())
    , m_runThreads(runThreads) {
    // The queue starts with room for 64 records, and OnTimer restores that after each swap.
    m_progress.reserve(64);
}

TBPTranser::~TBPTranser() {
    // Tasks go first, so no send thread or acknowledgement can queue progress while the remaining
    // records return to the pool.
    ClearSendTasks();
    ClearReadTasks();
    std::lock_guard guard(m_progressLock);
    for (uint8_t* record : m_progress) {
        m_pool.FreeBlock(record);
    }
    m_progress.clear();
}

void TBPTranser::SetTempFolder(std::filesystem::path folder) {
    // Taken under the read lock because ReceiveBlock reads the folder under that lock when it
    // creates a receive.
    std::lock_guard guard(m_readLock);
    m_tempFolder = std::move(folder);
}

uint32_t TBPTranser::SendFile(uint32_t taskId, uint32_t peer, const std::filesystem::path& file) {
    // Sending needs the send-block event and the plain layout; without them nothing is opened.
    if (!m_events.sendBlock || m_layout.userField) {
        return 0;
    }
    TFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    // Only regular files whose size fits the 32-bit fields of the block head are sent.
    if (!fd.Ok() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) > UINT32_MAX) {
        return 0;
    }
    if (taskId == 0) {
        taskId = GetUniqueID();
    }
    std::lock_guard guard(m_sendLock);
    // A duplicate id returns 0, and the descriptor closes as fd leaves scope.
    if (m_sendTasks.FindPtr(taskId) != nullptr) {
        return 0;
    }
    auto task = std::make_unique<TSendTask>(*this, taskId, peer, std::move(fd),
                                            static_cast<uint32_t>(info.st_size));
    // The raw pointer is taken before the task moves into the table; the send lock, still held,
    // keeps a cancel from freeing the task before Start.
    TSendTask* raw = task.get();
    m_sendTasks.Add(taskId, std::move(task));
    raw->Start(m_runThreads);
    return taskId;
}

void TBPTranser::ReceiveData(const uint8_t* data, size_t length) {
    if (data == nullptr) {
        return;
    }
    const std::span<const uint8_t> item(data, length);
    // An item of exactly 8 bytes is always read as an acknowledgement, since every block is
    // longer.
    if (length == kTransferAckLen) {
        if (const auto ack = ParseTransferAck(item)) {
            ReceiveAck(*ack);
        }
        return;
    }
    // Shorter items cannot hold the layout's head and are dropped before parsing.
    if (length < m_layout.headLen) {
        return;
    }
    if (const auto laidOut = ParseTransferBlock(item, m_layout)) {
        ReceiveBlock(laidOut->block, laidOut->userId);
    }
}

void TBPTranser::ReceiveAck(const TTransferAck& ack) {
    // OnAck runs under the send lock, so the task cannot be cancelled or removed while it updates
    // its slots.
    std::lock_guard guard(m_sendLock);
    if (std::unique_ptr<TSendTask>* task = m_sendTasks.FindPtr(ack.taskId)) {
        (*task)->OnAck(ack.offset);
    }
}

void TBPTranser::ReceiveBlock(const TTransferBlock& block, uint32_t userId) {
    // Bytes outside the file are never acknowledged, so the sender cannot count them as sent.
    if (block.offset > block.fileSize || block.data.size() > block.fileSize - block.offset ||
        block.fileSize > m_layout.maxFileSize) {
        // A file size of 1000 and an offset of 900 allow at most 100 data bytes, so a 150-byte
        // block is dropped; the subtraction runs only once offset <= fileSize is known.
        return;
    }
    std::shared_ptr<TReadTask> completed;
    {
        std::lock_guard guard(m_readLock);
        std::shared_ptr<TReadTask> task;
        if (std::shared_ptr<TReadTask>* found = m_readTasks.FindPtr(block.taskId)) {
            task = *found;
            // A known task drops blocks that disagree on the file size or, with a user field, come
            // from another user than its first block.
            if (task->FileSize() != block.fileSize ||
                (m_layout.userField && task->Peer() != userId)) {
                return;
            }
        } else {
            // Without a new-read event the peer is 0, or the block's user id in a layout with a
            // user field; the event's answer replaces either.
            uint32_t peer = m_layout.userField ? userId : 0;
            if (m_events.newRead) {
                const std::optional<uint32_t> taken =
                    m_events.newRead(block.taskId, block.fileSize);
                if (!taken) {
                    return;
                }
                peer = *taken;
            }
            task = TReadTask::Create(*this, block.taskId, peer, block.fileSize, m_tempFolder);
            if (task == nullptr) {
                return; // the sender's resend tries again
            }
            m_readTasks.Add(block.taskId, task);
        }
        // Sampling the state before the write makes readComplete fire once, on the block that
        // turns Receiving into Done.
        const bool wasReceiving = task->State() == TReadTaskState::Receiving;
        task->WriteBlock(block);
        if (wasReceiving && task->State() == TReadTaskState::Done) {
            completed = task;
        }
    }
    // Outside the lock: the owner may look at the transfer from the event.
    if (completed != nullptr && m_events.readComplete) {
        // completed holds a shared_ptr, so the stream stays valid through the event even if the
        // task leaves the table meanwhile.
        m_events.readComplete(completed->TaskId(), completed->Peer(), *completed);
    }
}

bool TBPTranser::CancelSend(uint32_t taskId) {
    std::unique_ptr<TSendTask> task;
    {
        std::lock_guard guard(m_sendLock);
        std::unique_ptr<TSendTask>* found = m_sendTasks.FindPtr(taskId);
        if (found == nullptr) {
            return false;
        }
        // The task leaves the table under the lock and is stopped after it is released, since
        // joining can wait on a send-block event that is blocked on the owner.
        task = std::move(*found);
        m_sendTasks.Remove(taskId);
    }
    task->Stop();
    return true;
}

bool TBPTranser::CancelRead(uint32_t taskId) {
    std::shared_ptr<TReadTask> task;
    {
        std::lock_guard guard(m_readLock);
        std::shared_ptr<TReadTask>* found = m_readTasks.FindPtr(taskId);
        if (found == nullptr) {
            return false;
        }
        task = std::move(*found);
        // task is dropped after the lock is released, so the destructor's file removal runs
        // outside it; any other shared_ptr still held keeps the task alive longer.
        m_readTasks.Remove(taskId);
    }
    return true;
}

void TBPTranser::ClearSendTasks() {
    std::vector<std::unique_ptr<TSendTask>> tasks;
    {
        std::lock_guard guard(m_sendLock);
        // Values are moved out while walking the list, then Clear empties the table, all under one
        // lock.
        for (auto* item = m_sendTasks.First(); item != nullptr; item = item->next) {
            tasks.push_back(std::move(item->value));
        }
        m_sendTasks.Clear();
    }
    // Each thread is joined after the send lock is released, and the tasks are destroyed when
    // tasks leaves scope.
    for (auto& task : tasks) {
        task->Stop();
    }
}

void TBPTranser::ClearReadTasks() {
    std::vector<std::shared_ptr<TReadTask>> tasks;
    // The guard is declared after tasks, so it is released first and the tasks, with their
    // temporary files, are destroyed outside the read lock.
    std::lock_guard guard(m_readLock);
    for (auto* item = m_readTasks.First(); item != nullptr; item = item->next) {
        tasks.push_back(std::move(item->value));
    }
    m_readTasks.Clear();
}

void TBPTranser::QueueProgress(const TProgress& progress) {
    // With no pool block free the record is dropped; both callers hold the send or read lock, so
    // the progress lock is taken after those.
    uint8_t* record = m_pool.GetBlock(kTransferProgressLen);
    if (record == nullptr) {
        return;
    }
    record[0] = progress.kind;
    record[1] = record[2] = record[3] = 0;
    // Fields sit at fixed offsets 4 to 20, the same offsets OnTimer reads them back from.
    PutU32(record + 4, progress.taskId);
    PutU32(record + 8, progress.peer);
    PutU32(record + 12, progress.fileSize);
    PutU32(record + 16, progress.bytesDone);
    PutU32(record + 20, progress.bytesPerSecond);
    std::lock_guard guard(m_progressLock);
    m_progress.push_back(record);
}

void TBPTranser::OnTimer() {
    std::vector<uint8_t*> progress;
    {
        std::lock_guard guard(m_progressLock);
        // Swapping takes the whole queue in one short lock, so events run without the progress
        // lock, and records queued meanwhile wait for the next tick.
        progress.swap(m_progress);
        m_progress.reserve(64);
    }
    for (uint8_t* record : progress) {
        // Kind 0 goes to sendProgress and any other kind to readProgress; each record returns to
        // the pool whether or not an event is set.
        const TOnProgress& event = record[0] == 0 ? m_events.sendProgress : m_events.readProgress;
        if (event) {
            event(GetU32(record + 4), GetU32(record + 8), GetU32(record + 12), GetU32(record + 16),
                  GetU32(record + 20));
        }
        m_pool.FreeBlock(record);
    }

    // At most one finished send per tick.
    std::unique_ptr<TSendTask> finished;
    {
        std::lock_guard guard(m_sendLock);
        // The loop breaks right after Remove, so item->next is never read from a removed entry.
        for (auto* item = m_sendTasks.First(); item != nullptr; item = item->next) {
            const TSendTaskState state = item->value->State();
            if (state == TSendTaskState::Done || state == TSendTaskState::Failed) {
                finished = std::move(item->value);
                m_sendTasks.Remove(item->key);
                break;
            }
        }
    }
    if (finished != nullptr) {
        // Stop runs outside the send lock, as in CancelSend; sendDone gets the final state, and
        // the task is freed right after.
        finished->Stop();
        if (m_events.sendDone) {
            m_events.sendDone(finished->TaskId(), finished->State());
        }
        finished.reset();
    }

    // At most one finished receive reported per tick; reported ones go after a while.
    std::shared_ptr<TReadTask> report;
    TReadTaskState reportState = TReadTaskState::Receiving;
    std::vector<std::shared_ptr<TReadTask>> expired;
    {
        std::lock_guard guard(m_readLock);
        const uint32_t now = m_clock.Now();
        // Time-outs are applied to every receive first, so a receive failing now can be reported
        // in this same tick.
        for (auto* item = m_readTasks.First(); item != nullptr; item = item->next) {
            item->value->CheckTimeOut(now);
        }
        for (auto* item = m_readTasks.First(); item != nullptr;) {
            // next is saved before any Remove, so removing the current entry keeps the walk going;
            // the walk stops at the first Done or Failed task, so expiries after it wait for a
            // later tick.
            auto* next = item->next;
            const std::shared_ptr<TReadTask>& task = item->value;
            const TReadTaskState state = task->State();
            if (state == TReadTaskState::Done || state == TReadTaskState::Failed) {
                report = task;
                // The state is kept before SetReported turns it into Reported, since readDone must
                // get Done or Failed.
                reportState = state;
                task->SetReported(now);
                break;
            }
            if (task->Expired(now)) {
                // Expired tasks are held in expired, so their destructors and any file removal run
                // after the read lock is released.
                expired.push_back(task);
                m_readTasks.Remove(item->key);
            }
            item = next;
        }
    }
    if (report != nullptr && m_events.readDone) {
        // report holds a shared_ptr, so the stream stays valid through the event.
        m_events.readDone(report->TaskId(), reportState, *report);
    }
}

void TBPTranser::RunSendPasses() {
    // Ids are gathered first and each task is looked up again, so a task removed in between is
    // skipped, and Pass runs without the send lock, as on a send thread.
    std::vector<uint32_t> ids;
    {
        std::lock_guard guard(m_sendLock);
        for (auto* item = m_sendTasks.First(); item != nullptr; item = item->next) {
            ids.push_back(item->key);
        }
    }
    for (const uint32_t id : ids) {
        TSendTask* task = nullptr;
        {
            std::lock_guard guard(m_sendLock);
            if (std::unique_ptr<TSendTask>* found = m_sendTasks.FindPtr(id)) {
                task = found->get();
            }
        }
        if (task != nullptr) {
            task->Pass();
        }
    }
}

size_t TBPTranser::SendTaskCount() {
    std::lock_guard guard(m_sendLock);
    return static_cast<size_t>(m_sendTasks.Count());
}

size_t TBPTranser::ReadTaskCount() {
    std::lock_guard guard(m_readLock);
    return static_cast<size_t>(m_readTasks.Count());
}

std::optional<uint32_t> TBPTranser::NextTickMs() {
    {
        std::lock_guard guard(m_progressLock);
        if (!m_progress.empty()) {
            return kTransferTickMs;
        }
    }
    if (SendTaskCount() != 0) {
        return kTransferTickMs;
    }
    std::lock_guard guard(m_readLock);
    const uint32_t now = m_clock.Now();
    std::optional<uint32_t> next;
    for (auto* item = m_readTasks.First(); item != nullptr; item = item->next) {
        // With no progress and no sends, receives with 50001 and 40 ms left give min(50001,
        // max(40, 100)) = 100, and a receive still under way gives 0, raised to 100.
        const uint32_t wait = std::max(item->value->MsUntilExpiry(now), kTransferTickMs);
        next = std::min(next.value_or(wait), wait);
    }
    return next;
}

std::optional<TSendTaskState> TBPTranser::SendState(uint32_t taskId) {
    // Once OnTimer has removed a finished send, its id gives nullopt here.
    std::lock_guard guard(m_sendLock);
    if (std::unique_ptr<TSendTask>* task = m_sendTasks.FindPtr(taskId)) {
        return (*task)->State();
    }
    return std::nullopt;
}

std::optional<TReadTaskState> TBPTranser::ReadState(uint32_t taskId) {
    std::lock_guard guard(m_readLock);
    if (std::shared_ptr<TReadTask>* task = m_readTasks.FindPtr(taskId)) {
        return (*task)->State();
    }
    return std::nullopt;
}

size_t TBPTranser::ProgressRecordsOut() const {
    // Counts records taken from the pool and not yet freed, whether still queued or being handled
    // in OnTimer.
    return m_pool.TotalSlots() - m_pool.FreeSlots();
}
