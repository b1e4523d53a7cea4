/*
 * Splits outgoing blocks into headed pieces and rebuilds incoming blocks from them. SendBlock
 * numbers each block from a wrapping counter and passes its pieces to OnPiece. ReceivePiece checks
 * each header and drops repeats through a bounded filter of (block, offset) keys. It gathers
 * blocks of several pieces in partial buffers and hands each finished block to OnBlock outside the
 * lock. ExpireTimer drops partial blocks that have stopped growing.
 */
#include "mirolt/uBPStream.h"

#include "common/uByteStream.h"
#include "mirolt/uLibraryTimer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace mirolt {

TBPStream::TBPStream(ITickClock& clock, TLibraryTimer* timer, bool pacePieces)
    : m_clock(clock)
    , m_timer(timer)
    , m_pacePieces(pacePieces) {
    if (m_timer != nullptr) {
        // The timer calls back into this object, so the destructor removes the timer before
        // clearing.
        m_timerId = m_timer->Add(kBPExpiryTimerMs, [this] { ExpireTimer(); });
    }
}

TBPStream::~TBPStream() {
    if (m_timer != nullptr) {
        m_timer->Remove(m_timerId);
    }
    Clear();
}

bool TBPStream::SendBlock(const uint8_t* block, size_t length) {
    if (!OnPiece || length > kBPMaxBlockLen || (length > 0 && block == nullptr)) {
        return false;
    }
    uint16_t number = 0;
    {
        std::lock_guard guard(m_lock);
        number = m_blockCounter;
        // Block numbers run from 0 to 65000, then wrap to 0.
        m_blockCounter = m_blockCounter >= kBPMaxBlockNumber ? 0 : m_blockCounter + 1;
    }
    uint8_t piece[kBPPieceHeadLen + kBPMaxPieceData];
    // Example: a 2000-byte block leaves as pieces of 900, 900 and 200 data bytes at offsets 0, 900
    // and 1800, all with the same number and total length.
    for (size_t offset = 0; offset < length;) {
        const size_t pieceLen = std::min(length - offset, kBPMaxPieceData);
        PutU16(piece, number);
        PutU16(piece + 2, static_cast<uint16_t>(length));
        PutU16(piece + 4, static_cast<uint16_t>(offset));
        PutU16(piece + 6, static_cast<uint16_t>(pieceLen));
        std::memcpy(piece + kBPPieceHeadLen, block + offset, pieceLen);
        OnPiece(piece, pieceLen + kBPPieceHeadLen);
        if (m_pacePieces) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        offset += pieceLen;
    }
    return true;
}

void TBPStream::Remember(uint32_t key) {
    // Oldest keys are evicted while more than 200 are held, so the filter never exceeds 201 keys
    // after the insert.
    while (m_filterOrder.size() > kBPFilterKeys) {
        m_filter.erase(m_filterOrder.front());
        m_filterOrder.pop_front();
    }
    m_filter.insert(key);
    m_filterOrder.push_back(key);
}

void TBPStream::ReceivePiece(const uint8_t* piece, size_t length) {
    if (piece == nullptr || length < kBPPieceHeadLen) {
        return;
    }
    const uint16_t number = GetU16(piece);
    const uint16_t totalLen = GetU16(piece + 2);
    const uint16_t offset = GetU16(piece + 4);
    const uint16_t pieceLen = GetU16(piece + 6);
    const uint8_t* data = piece + kBPPieceHeadLen;
    // The header must describe exactly the bytes carried, inside the block it names.
    if (pieceLen == 0 || length - kBPPieceHeadLen != pieceLen || pieceLen > totalLen ||
        offset > totalLen - pieceLen) {
        // The checks run in an order where totalLen - pieceLen cannot wrap, because pieceLen >
        // totalLen is rejected first. For example, totalLen 2000 with a 200-byte piece allows
        // offsets up to 1800.
        return;
    }
    // A block under 900 bytes must arrive as one whole piece; it is delivered straight from the
    // piece, with no copy.
    const bool onePiece = totalLen < kBPMaxPieceData;
    if (onePiece && (offset != 0 || pieceLen != totalLen)) {
        return;
    }
    // For example, block 3 at offset 900 gives the key 3 × 65536 + 900 = 197508.
    const uint32_t key = static_cast<uint32_t>(number) << 16 | offset;

    std::vector<uint8_t> complete;
    {
        std::lock_guard guard(m_lock);
        if (SeenBefore(key)) {
            return;
        }
        if (onePiece) {
            Remember(key);
        } else {
            auto it = m_partials.find(number);
            if (it != m_partials.end() && it->second.block.TotalLen() != totalLen) {
                return; // disagrees with the block it claims to belong to
            }
            if (it == m_partials.end()) {
                // When 256 blocks are already partial, the one whose latest piece has the oldest
                // tick is dropped to make room.
                if (m_partials.size() >= kBPMaxPartialBlocks) {
                    auto oldest = std::min_element(
                        m_partials.begin(), m_partials.end(), [](const auto& a, const auto& b) {
                            return TickBefore(a.second.lastTick, b.second.lastTick);
                        });
                    m_partials.erase(oldest);
                }
                it = m_partials.emplace(number, TPartial{TPartialBlock(totalLen), 0}).first;
            }
            Remember(key);
            TPartial& partial = it->second;
            partial.block.Write(offset, data, pieceLen);
            partial.lastTick = m_clock.Now();
            if (!partial.block.Complete()) {
                return;
            }
            // The finished bytes are moved into `complete` under the lock, so OnBlock can run
            // without it.
            complete = partial.block.Take();
            m_partials.erase(it);
        }
    }
    if (!OnBlock) {
        return;
    }
    if (onePiece) {
        OnBlock(data, totalLen);
    } else {
        OnBlock(complete.data(), complete.size());
    }
}

void TBPStream::Clear() {
    std::lock_guard guard(m_lock);
    m_partials.clear();
    m_filter.clear();
    m_filterOrder.clear();
}

void TBPStream::ExpireTimer() {
    std::lock_guard guard(m_lock);
    const uint32_t now = m_clock.Now();
    for (auto it = m_partials.begin(); it != m_partials.end();) {
        // Unsigned subtraction keeps the age right across a wrap of the tick.
        if (now - it->second.lastTick > kBPPartialExpiryMs) {
            it = m_partials.erase(it);
        } else {
            ++it;
        }
    }
}

uint16_t TBPStream::BlockCounter() {
    std::lock_guard guard(m_lock);
    return m_blockCounter;
}

size_t TBPStream::PartialCount() {
    std::lock_guard guard(m_lock);
    return m_partials.size();
}

} // namespace mirolt
