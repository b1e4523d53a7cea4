#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Pool of fixed-size blocks for per-datagram buffers. Every block, pooled or not, has an 8-byte
// header in front: a 32-bit reference count and a heap flag byte. Requests above the block size
// come from the heap with the same header, so one FreeBlock serves both. Thread-safe.
class TBlockMemoryMng {
public:
    static constexpr size_t kHeaderLen = 8;
    static constexpr size_t kSlotsPerChunk = 100;

    explicit TBlockMemoryMng(size_t blockSize);
    ~TBlockMemoryMng();
    TBlockMemoryMng(const TBlockMemoryMng&) = delete;
    TBlockMemoryMng& operator=(const TBlockMemoryMng&) = delete;

    // A block of at least `size` bytes with reference count 1; nullptr when none can be had.
    uint8_t* GetBlock(size_t size);
    // Lowers the reference count; at 0 the block goes back (pool) or is freed (heap). A block
    // whose count is already 0 is not held: the call is refused and returns false.
    bool FreeBlock(uint8_t* block);
    // For callers that share a block: raises its reference count.
    static void AddRef(uint8_t* block);
    static int32_t RefCount(const uint8_t* block);
    static bool IsHeapBlock(const uint8_t* block);

    size_t BlockSize() const { return m_blockSize; }
    size_t SlotSize() const { return m_slotSize; }
    size_t TotalSlots() const;
    size_t FreeSlots() const;

private:
    bool Grow();

    const size_t m_blockSize;
    const size_t m_slotSize;
    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<uint8_t[]>> m_chunks;
    std::vector<uint8_t*> m_free; // slot starts (headers); last in, first out
};
