/*
 * Splits outgoing blocks into numbered pieces, each with an 8-byte header, and rebuilds blocks
 * from the pieces it receives. SendBlock takes a number from an atomic counter and hands each
 * piece to OnPiece. ReceivePiece checks the header and drops repeats by a block-number-and-offset
 * key. It then either delivers a one-piece block at once or writes the piece into a partial block
 * keyed by block number, and a completed block goes to OnBlock after m_lock is released. Partial
 * blocks leave through ExpireTimer, which the optional timer thread runs about every 100 ms, or
 * through DropOldestPartial once 256 are held.
 */
#include "common/uBPStream.h"

#include "common/uByteStream.h"

#include <algorithm>
#include <chrono>
#include <cstring>

void WriteBPPieceHeader(uint8_t* out, const BPPieceHeader& header) {
    PutU16(out, header.blockNo);
    PutU16(out + 2, header.totalLen);
    PutU16(out + 4, header.offset);
    PutU16(out + 6, header.length);
}

std::optional<BPPieceHeader> ParseBPPieceHeader(const uint8_t* piece, size_t length) {
    TByteReader r(piece, length);
    BPPieceHeader h;
    h.blockNo = r.U16();
    h.totalLen = r.U16();
    h.offset = r.U16();
    h.length = r.U16();
    // The bytes after the header must match the length field exactly; for example, a 20-byte piece
    // must claim length 12.
    if (!r.Ok() || r.Remaining() != h.length) {
        return std::nullopt;
    }
    return h;
}

TBPStream::TBPStream(ITickClock& clock, bool runExpiryTimer, uint32_t piecePauseMs)
    : m_clock(clock)
    , m_piecePauseMs(piecePauseMs) {
    if (runExpiryTimer) {
        m_timer = std::thread([this] { RunTimer(); });
    }
}

TBPStream::~TBPStream() {
    // The timer is stopped before Clear, so no expiry round overlaps the teardown.
    if (m_timer.joinable()) {
        {
            std::lock_guard guard(m_timerLock);
            m_timerStop = true;
        }
        m_timerWake.notify_all();
        m_timer.join();
    }
    Clear();
}

void TBPStream::RunTimer() {
    std::unique_lock lock(m_timerLock);
    for (;;) {
        // The predicate makes a stop request end the wait at once; the lock is released around
        // ExpireTimer so the destructor can set m_timerStop meanwhile.
        m_timerWake.wait_for(lock, std::chrono::milliseconds(kBPExpiryRoundMs),
                             [this] { return m_timerStop; });
        if (m_timerStop) {
            return;
        }
        lock.unlock();
        ExpireTimer();
        lock.lock();
    }
}

uint16_t TBPStream::NextBlockNumber() {
    // Two capture threads feed one stream: each block must get a number of its own.
    uint16_t current = m_blockCounter.load();
    uint16_t next;
    do {
        // Numbers run 0..65000 and then wrap: a stored 65000 becomes 0 and the call returns 65000.
        // The loop retries if another thread moved the counter first.
        next = current >= kBPMaxBlockNumber ? 0 : static_cast<uint16_t>(current + 1);
    } while (!m_blockCounter.compare_exchange_weak(current, next));
    return current;
}

bool TBPStream::SendBlock(const uint8_t* data, size_t length) {
    if (!OnPiece || length > kBPMaxBlockLen) {
        return false;
    }
    BPPieceHeader header;
    header.blockNo = NextBlockNumber();
    header.totalLen = static_cast<uint16_t>(length);
    // Room for the largest piece: 8 + 900 bytes.
    uint8_t piece[kBPPieceHeaderLen + kBPMaxPieceData];
    size_t offset = 0;
    while (offset < length) {
        // A 2000-byte block gives pieces of 900, 900 and 200 at offsets 0, 900 and 1800. A
        // zero-length block sends nothing but still uses a number and returns true.
        const size_t pieceLen = std::min(length - offset, kBPMaxPieceData);
        header.offset = static_cast<uint16_t>(offset);
        header.length = static_cast<uint16_t>(pieceLen);
        WriteBPPieceHeader(piece, header);
        std::memcpy(piece + kBPPieceHeaderLen, data + offset, pieceLen);
        OnPiece(piece, pieceLen + kBPPieceHeaderLen);
        if (m_piecePauseMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_piecePauseMs));
        }
        offset += pieceLen;
    }
    return true;
}

void TBPStream::ReceivePiece(const uint8_t* piece, size_t length) {
    const std::optional<BPPieceHeader> header = ParseBPPieceHeader(piece, length);
    // The offset is checked before the subtraction so that totalLen - offset cannot underflow.
    if (!header || header->length == 0 || header->offset > header->totalLen ||
        header->length > header->totalLen - header->offset) {
        return;
    }
    const uint8_t* data = piece + kBPPieceHeaderLen;
    const uint32_t key = (static_cast<uint32_t>(header->blockNo) << 16) | header->offset;
    const bool whole = header->length == header->totalLen;

    std::vector<uint8_t> complete;
    {
        std::lock_guard guard(m_lock);
        if (m_seen.contains(key)) {
            return;
        }
        auto it = m_partials.find(header->blockNo);
        // A single-piece block skips this check because it never touches m_partials.
        if (!whole && it != m_partials.end() && it->second.block.TotalLen() != header->totalLen) {
            return; // a piece that does not belong to the block being assembled
        }
        // Oldest keys are dropped first, so after the insert the filter holds at most 1001 keys.
        while (m_seen.size() > kBPDuplicateKeys) {
            m_seen.erase(m_seenOrder.front());
            m_seenOrder.pop_front();
        }
        m_seen.insert(key);
        m_seenOrder.push_back(key);
        // A whole block is delivered below, outside the lock; nothing is stored.
        if (!whole) {
            if (it == m_partials.end()) {
                if (m_partials.size() >= kBPMaxPartialBlocks) {
                    DropOldestPartial();
                }
                it = m_partials
                         .emplace(header->blockNo, TPartial{TPartialBlock(header->totalLen), 0})
                         .first;
            }
            TPartial& partial = it->second;
            partial.block.Write(header->offset, data, header->length);
            // The time of the last piece, which both expiry and DropOldestPartial compare.
            partial.tick = m_clock.Now();
            if (!partial.block.Complete()) {
                return;
            }
            // The entry is removed while still under the lock, so OnBlock works only on this local
            // vector.
            complete = partial.block.Take();
            m_partials.erase(it);
        }
    }
    if (!OnBlock) {
        return;
    }
    if (whole) {
        // Delivered straight from the caller's piece buffer.
        OnBlock(data, header->length);
    } else {
        OnBlock(complete.data(), complete.size());
    }
}

void TBPStream::DropOldestPartial() {
    auto oldest = m_partials.begin();
    for (auto it = m_partials.begin(); it != m_partials.end(); ++it) {
        if (TickBefore(it->second.tick, oldest->second.tick)) {
            oldest = it;
        }
    }
    // Guards the empty map, where begin equals end.
    if (oldest != m_partials.end()) {
        m_partials.erase(oldest);
    }
}

void TBPStream::Clear() {
    std::lock_guard guard(m_lock);
    m_partials.clear();
    m_seen.clear();
    m_seenOrder.clear();
}

void TBPStream::ExpireTimer() {
    std::lock_guard guard(m_lock);
    const uint32_t now = m_clock.Now();
    std::erase_if(m_partials, [now](const auto& entry) {
        // The unsigned difference, read as signed, keeps ages right across tick wraparound: now 5
        // and tick 0xFFFFFFFB give 10.
        return static_cast<int32_t>(now - entry.second.tick) >
               static_cast<int32_t>(kBPPartialExpiryMs);
    });
}

size_t TBPStream::PartialCount() {
    std::lock_guard guard(m_lock);
    return m_partials.size();
}
