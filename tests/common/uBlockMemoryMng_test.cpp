/*
 * Tests TBlockMemoryMng, a pool of fixed-size slots. Requests up to the block size come from the
 * pool, which grows in chunks of 100 slots, and larger ones come from the heap. Blocks carry
 * reference counts, so a shared slot returns only on its last release and never twice. Freed slots
 * are reused last in, first out, and get and free may run on several threads.
 */
#include "common/uBlockMemoryMng.h"

#include <gtest/gtest.h>
#include <thread>

// Each case equals the block size plus 8, rounded up to a multiple of 8: 830 + 8 = 838 gives 840,
// and 5 + 8 = 13 gives 16.
TEST(BlockMemory, SlotSizes) {
    struct Case {
        size_t block;
        size_t slot;
    } cases[] = {{830, 840}, {24, 32}, {8, 16}, {5, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(TBlockMemoryMng(c.block).SlotSize(), c.slot);
    }
}

TEST(BlockMemory, BlockSizeFromPoolOneMoreFromHeap) {
    TBlockMemoryMng pool(100);
    uint8_t* pooled = pool.GetBlock(100);
    ASSERT_NE(pooled, nullptr);
    EXPECT_FALSE(TBlockMemoryMng::IsHeapBlock(pooled));
    // The first GetBlock makes a chunk of 100 slots.
    EXPECT_EQ(pool.TotalSlots(), 100u);
    EXPECT_EQ(pool.FreeSlots(), 99u);

    uint8_t* heap = pool.GetBlock(101);
    ASSERT_NE(heap, nullptr);
    EXPECT_TRUE(TBlockMemoryMng::IsHeapBlock(heap));
    EXPECT_EQ(TBlockMemoryMng::RefCount(heap), 1);
    EXPECT_TRUE(pool.FreeBlock(heap)); // freed on the heap (ASan would see a leak otherwise)
    EXPECT_EQ(pool.FreeSlots(), 99u);
    EXPECT_TRUE(pool.FreeBlock(pooled));
    EXPECT_EQ(pool.FreeSlots(), 100u);
}

TEST(BlockMemory, SharedBlockReturnsAtSecondReleaseAndNeverTwice) {
    TBlockMemoryMng pool(16);
    uint8_t* block = pool.GetBlock(16);
    // The count is now 2, so the first FreeBlock only drops it to 1 and the slot stays out.
    TBlockMemoryMng::AddRef(block);
    EXPECT_TRUE(pool.FreeBlock(block));
    EXPECT_EQ(pool.FreeSlots(), 99u);
    EXPECT_TRUE(pool.FreeBlock(block));
    EXPECT_EQ(pool.FreeSlots(), 100u);
    EXPECT_FALSE(pool.FreeBlock(block)); // not held: refused, not pushed twice
    EXPECT_EQ(pool.FreeSlots(), 100u);
}

TEST(BlockMemory, LastSlotOfNewChunkComesFirstAndReuseIsLifo) {
    TBlockMemoryMng pool(8);
    uint8_t* a = pool.GetBlock(8);
    uint8_t* b = pool.GetBlock(8);
    // b sits one slot below a, so a new chunk hands out its slots from the top down.
    EXPECT_EQ(a - b, static_cast<std::ptrdiff_t>(pool.SlotSize()));
    pool.FreeBlock(a);
    EXPECT_EQ(pool.GetBlock(8), a);
    // a and b plus 99 more make 101 blocks out, one past the first chunk.
    for (int i = 0; i < 99; ++i) {
        pool.GetBlock(8);
    }
    EXPECT_EQ(pool.TotalSlots(), 200u); // grew by one chunk
}

// Three threads each take and return 20000 blocks. When all are joined, every slot must be back.
TEST(BlockMemory, ConcurrentGetAndFree) {
    TBlockMemoryMng pool(64);
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            uint8_t* b = pool.GetBlock(64);
            b[0] = 1;
            pool.FreeBlock(b);
        }
    };
    std::thread t1(work), t2(work), t3(work);
    t1.join();
    t2.join();
    t3.join();
    EXPECT_EQ(pool.FreeSlots(), pool.TotalSlots());
}
