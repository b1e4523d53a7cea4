#pragma once

#include "common/uPartialBlock.h"
#include "common/uTickClock.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

constexpr size_t kBPPieceHeaderLen = 8;
constexpr size_t kBPMaxPieceData = 900;
// The header carries the total in 16 bits, so a longer block cannot be sent.
constexpr size_t kBPMaxBlockLen = 65535;
constexpr uint16_t kBPMaxBlockNumber = 65000;
constexpr size_t kBPDuplicateKeys = 1000;
constexpr uint32_t kBPExpiryRoundMs = 100;
constexpr uint32_t kBPPartialExpiryMs = 180000;
constexpr uint32_t kBPPiecePauseMs = 1;
// Partial blocks a peer can make us hold; beyond it the one with the oldest piece is dropped
// (a block whose piece was lost never completes anyway).
constexpr size_t kBPMaxPartialBlocks = 256;

// Wire head of one piece (8 bytes, little-endian), followed by `length` bytes of data.
struct BPPieceHeader {
    uint16_t blockNo = 0;
    uint16_t totalLen = 0;
    uint16_t offset = 0;
    uint16_t length = 0;
};

// Writes the 8 header bytes to `out`.
void WriteBPPieceHeader(uint8_t* out, const BPPieceHeader& header);
// The header of a piece that is exactly 8 + its piece length bytes long; nullopt otherwise.
std::optional<BPPieceHeader> ParseBPPieceHeader(const uint8_t* piece, size_t length);

// Cuts blocks of up to 65535 bytes into numbered pieces of at most 900 bytes for a message path
// its owner provides, and puts received pieces together again (duplicates filtered, incomplete
// blocks dropped 180000 ms after their last piece).
// Threads: SendBlock and ReceivePiece from any thread; the expiry timer runs on a thread of its
// own. OnBlock is called without the stream's lock, so its handler may call back into the stream.
class TBPStream {
public:
    using TOnPiece = std::function<void(const uint8_t* piece, size_t length)>;
    using TOnBlock = std::function<void(const uint8_t* block, size_t length)>;

    // `runExpiryTimer` false leaves the expiry rounds to the caller (tests call ExpireTimer);
    // `piecePauseMs` is the pause after each sent piece.
    explicit TBPStream(ITickClock& clock = SystemTickClock(), bool runExpiryTimer = true,
                       uint32_t piecePauseMs = kBPPiecePauseMs);
    ~TBPStream();
    TBPStream(const TBPStream&) = delete;
    TBPStream& operator=(const TBPStream&) = delete;

    // Numbers the block and hands its pieces to OnPiece, pausing after each (blocks the caller
    // about 1 ms per piece). False, with nothing sent and no number used, when OnPiece is not set
    // or the block is longer than 65535 bytes.
    [[nodiscard]] bool SendBlock(const uint8_t* data, size_t length);
    // One received piece; a block it completes goes to OnBlock. Bad pieces are dropped silently.
    void ReceivePiece(const uint8_t* piece, size_t length);
    // Drops every partial block and the duplicate filter; the block counter keeps its value.
    void Clear();
    // One expiry round as the timer runs it.
    void ExpireTimer();
    size_t PartialCount();

    // Set by the owner before use.
    TOnPiece OnPiece;
    TOnBlock OnBlock;

private:
    struct TPartial {
        TPartialBlock block;
        uint32_t tick = 0;
    };

    uint16_t NextBlockNumber();
    void DropOldestPartial();
    void RunTimer();

    ITickClock& m_clock;
    const uint32_t m_piecePauseMs;
    std::atomic<uint16_t> m_blockCounter{0};

    std::mutex m_lock;
    std::unordered_map<uint16_t, TPartial> m_partials;
    std::unordered_set<uint32_t> m_seen;
    std::deque<uint32_t> m_seenOrder;

    std::mutex m_timerLock;
    std::condition_variable m_timerWake;
    bool m_timerStop = false;
    std::thread m_timer;
};
