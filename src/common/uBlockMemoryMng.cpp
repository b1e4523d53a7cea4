/*
 * Hands out reference-counted byte blocks: requests up to the block size take a pooled slot, and
 * larger ones get their own heap allocation. Both kinds carry the same header before the returned
 * pointer: bytes 0–3 hold an atomic count and byte 4 holds the heap flag. So FreeBlock, AddRef and
 * the static queries need only the block pointer. The mutex guards only the free list and the
 * chunk list. Counts change atomically without it.
 */
#include "common/uBlockMemoryMng.h"

#include <atomic>
#include <new>

namespace {

// Stored in header byte 4 of heap blocks; pooled slots store 0 there.
constexpr uint8_t kHeapFlag = 1;

// Slot starts stay 4-byte aligned because the slot size is a multiple of 4.
std::atomic_ref<int32_t> RefOf(uint8_t* header) {
    return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(header));
}

} // namespace

TBlockMemoryMng::TBlockMemoryMng(size_t blockSize)
    : m_blockSize(blockSize)
    , m_slotSize((blockSize + 3) / 4 * 4 + kHeaderLen) {}

TBlockMemoryMng::~TBlockMemoryMng() = default;

bool TBlockMemoryMng::Grow() {
    // The chunk is zero-initialised, and a failed allocation returns false instead of throwing.
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[m_slotSize * kSlotsPerChunk]());
    if (!chunk) {
        return false;
    }
    // Pushed in ascending order, so the last slot of a new chunk is handed out first.
    for (size_t i = 0; i < kSlotsPerChunk; ++i) {
        m_free.push_back(chunk.get() + i * m_slotSize);
    }
    m_chunks.push_back(std::move(chunk));
    return true;
}

uint8_t* TBlockMemoryMng::GetBlock(size_t size) {
    if (size > m_blockSize) {
        // The heap path takes no lock; only the count in its header is shared.
        auto* header = new (std::nothrow) uint8_t[size + kHeaderLen]();
        if (header == nullptr) {
            return nullptr;
        }
        RefOf(header).store(1);
        header[4] = kHeapFlag;
        return header + kHeaderLen;
    }
    std::lock_guard guard(m_lock);
    // A chunk is added only when no slot is free.
    if (m_free.empty() && !Grow()) {
        return nullptr;
    }
    uint8_t* header = m_free.back();
    m_free.pop_back();
    RefOf(header).store(1);
    header[4] = 0;
    return header + kHeaderLen;
}

bool TBlockMemoryMng::FreeBlock(uint8_t* block) {
    if (block == nullptr) {
        return false;
    }
    uint8_t* header = block - kHeaderLen;
    auto ref = RefOf(header);
    int32_t count = ref.load();
    // The count is lowered only while it is positive, so a second free of a block already at 0 is
    // refused. The loop retries with the reloaded value when another thread changed it.
    do {
        if (count <= 0) {
            return false;
        }
    } while (!ref.compare_exchange_weak(count, count - 1));
    // Only the call that took the count from 1 to 0 goes past here.
    if (count - 1 > 0) {
        return true;
    }
    if (header[4] == kHeapFlag) {
        delete[] header;
        return true;
    }
    std::lock_guard guard(m_lock);
    m_free.push_back(header);
    return true;
}

void TBlockMemoryMng::AddRef(uint8_t* block) {
    RefOf(block - kHeaderLen).fetch_add(1);
}

int32_t TBlockMemoryMng::RefCount(const uint8_t* block) {
    return RefOf(const_cast<uint8_t*>(block) - kHeaderLen).load();
}

bool TBlockMemoryMng::IsHeapBlock(const uint8_t* block) {
    return (block - kHeaderLen)[4] == kHeapFlag;
}

size_t TBlockMemoryMng::TotalSlots() const {
    std::lock_guard guard(m_lock);
    return m_chunks.size() * kSlotsPerChunk;
}

size_t TBlockMemoryMng::FreeSlots() const {
    std::lock_guard guard(m_lock);
    return m_free.size();
}
