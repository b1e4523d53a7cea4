#pragma once

#include "common/uPartialBlock.h"
#include "common/uTickClock.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace mirolt {

class TLibraryTimer;

// BPPieceHeader, in front of every piece (8 bytes, little-endian): block number, total length
// of the block, offset of the piece in the block, length of the piece's data.
constexpr size_t kBPPieceHeadLen = 8;
constexpr size_t kBPMaxPieceData = 900;
constexpr size_t kBPMaxBlockLen = 65535; // the total length field has 16 bits
constexpr uint16_t kBPMaxBlockNumber = 65000;
constexpr uint32_t kBPExpiryTimerMs = 100;
constexpr uint32_t kBPPartialExpiryMs = 180000;
constexpr size_t kBPFilterKeys = 200;
// Partial blocks kept at once; a peer that opens more loses its oldest one.
constexpr size_t kBPMaxPartialBlocks = 256;

// Mirolt's block stream: cuts a sender's media blocks into pieces of at most 900 bytes and
// puts a receiver's pieces together again. A block below 900 bytes arrives as one piece and is
// delivered straight from it.
// Threads: SendBlock on the caller's thread, ReceivePiece on one receive thread, ExpireTimer on
// the library timer, Clear on the caller's thread; they meet only under the stream's lock.
// OnBlock runs without the lock.
class TBPStream {
public:
    using TOnPiece = std::function<void(const uint8_t* piece, size_t length)>;
    using TOnBlock = std::function<void(const uint8_t* block, size_t length)>;

    // With a timer, ExpireTimer runs every 100 ms on it; without, the owner calls it.
    // `pacePieces` false drops the 1 ms pause after each piece (tests and benchmarks).
    explicit TBPStream(ITickClock& clock = SystemTickClock(), TLibraryTimer* timer = nullptr,
                       bool pacePieces = true);
    ~TBPStream();
    TBPStream(const TBPStream&) = delete;
    TBPStream& operator=(const TBPStream&) = delete;

    // Every piece of the block to OnPiece, in order. False, with nothing sent, when OnPiece is
    // not set or the block is longer than 65535 bytes.
    bool SendBlock(const uint8_t* block, size_t length);
    // One received piece (header and data). Pieces whose header disagrees with the bytes
    // carried, with the total length or with their block are dropped.
    void ReceivePiece(const uint8_t* piece, size_t length);
    // Drops every partial block and empties the duplicate filter; the block counter stays.
    void Clear();
    // Drops partial blocks whose latest piece is more than 180000 ms old.
    void ExpireTimer();

    uint16_t BlockCounter();
    size_t PartialCount();

    TOnPiece OnPiece;
    TOnBlock OnBlock;

private:
    struct TPartial {
        TPartialBlock block;
        uint32_t lastTick = 0;
    };

    bool SeenBefore(uint32_t key) const { return m_filter.count(key) != 0; }
    void Remember(uint32_t key);

    ITickClock& m_clock;
    TLibraryTimer* m_timer;
    uint32_t m_timerId = 0;
    const bool m_pacePieces;

    std::mutex m_lock; // everything below
    std::map<uint16_t, TPartial> m_partials;
    uint16_t m_blockCounter = 0;
    std::unordered_set<uint32_t> m_filter;
    std::deque<uint32_t> m_filterOrder;
};

} // namespace mirolt
