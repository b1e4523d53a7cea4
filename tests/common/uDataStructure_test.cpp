/*
 * Tests the containers in uDataStructure. TThreadStack pops last in, first out and TRank first in,
 * first out. TNumHashList buckets keys by unsigned modulo, keeps every entry added under a key and
 * finds the newest. THashList keeps insertion order in a doubly linked list and replaces on a
 * repeated key. TStrHash, like TNumHashList, lets the newest entry of a key hide older ones.
 */
#include "common/uDataStructure.h"

#include <gtest/gtest.h>

TEST(Containers, StackAndQueueOrder) {
    TThreadStack<int> stack;
    stack.Push(1);
    stack.Push(2);
    int v = 0;
    ASSERT_TRUE(stack.Pop(v));
    EXPECT_EQ(v, 2);
    ASSERT_TRUE(stack.Pop(v));
    EXPECT_EQ(v, 1);
    v = 7;
    // Popping an empty container returns false and leaves its argument alone.
    EXPECT_FALSE(stack.Pop(v));
    EXPECT_EQ(v, 7); // left unchanged

    TRank<int> rank;
    rank.Push(1);
    rank.Push(2);
    ASSERT_TRUE(rank.Pop(v));
    EXPECT_EQ(v, 1);
    ASSERT_TRUE(rank.Pop(v));
    EXPECT_EQ(v, 2);
    EXPECT_FALSE(rank.Pop(v));
    rank.Push(3); // the tail was cleared when it emptied
    ASSERT_TRUE(rank.Pop(v));
    EXPECT_EQ(v, 3);
}

TEST(Containers, NumHashListUsesUnsignedModuloAndNewestWins) {
    TNumHashList<int> list(7);
    // The key is taken as unsigned: 4294967295 = 7 * 613566756 + 3.
    EXPECT_EQ(list.BucketOf(4294967295u), 3u);
    std::vector<int> freed;
    list.OnFree = [&](int& value) { freed.push_back(value); };
    list.Add(4294967295u, 1);
    list.Add(4294967295u, 2);
    int v = 0;
    ASSERT_TRUE(list.Find(4294967295u, v));
    EXPECT_EQ(v, 2);
    // Removes only the newest entry, so the older value 1 shows again.
    EXPECT_TRUE(list.Remove(4294967295u));
    ASSERT_TRUE(list.Find(4294967295u, v));
    EXPECT_EQ(v, 1);
    list.Clear();
    // Clear hands each value to OnFree, newest first, then leaves the list empty.
    EXPECT_EQ(freed, (std::vector<int>{2, 1}));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(list.Remove(5));
}

TEST(Containers, NumHashListGrowsAndKeepsTheNewestOfAKeyFirst) {
    TNumHashList<int> list(4);
    for (int i = 0; i < 1000; ++i) {
        list.Add(static_cast<uint32_t>(i), i);
    }
    list.Add(7, 70); // a second item of key 7, added after the list grew
    for (int i = 1000; i < 3000; ++i) {
        list.Add(static_cast<uint32_t>(i), i);
    }
    EXPECT_EQ(list.Count(), 3001);
    // The list grew from 4 buckets to at least half the entry count.
    EXPECT_GE(list.BucketCount(), 3001u / 2);
    int v = 0;
    ASSERT_TRUE(list.Find(7, v));
    EXPECT_EQ(v, 70);
    EXPECT_TRUE(list.Remove(7));
    ASSERT_TRUE(list.Find(7, v));
    EXPECT_EQ(v, 7);
    ASSERT_TRUE(list.Find(2999, v));
    EXPECT_EQ(v, 2999);
    EXPECT_FALSE(list.Find(3000, v));
}

namespace {

// Walks forward by next and back by prev. The check that both give the same keys tests the links
// in both directions.
std::vector<uint32_t> Keys(const THashList<int>& list) {
    std::vector<uint32_t> keys;
    for (auto* p = list.First(); p != nullptr; p = p->next) {
        keys.push_back(p->key);
    }
    std::vector<uint32_t> backwards;
    for (auto* p = list.Last(); p != nullptr; p = p->prev) {
        backwards.insert(backwards.begin(), p->key);
    }
    EXPECT_EQ(keys, backwards);
    return keys;
}

} // namespace

TEST(Containers, HashListKeepsInsertionOrderOnReplace) {
    THashList<int> list(3);
    list.Add(10, 1);
    list.Add(20, 2);
    list.Add(30, 3);
    // A repeated key replaces the value in place; the count and the order stay the same.
    list.Add(10, 9);
    EXPECT_EQ(Keys(list), (std::vector<uint32_t>{10, 20, 30}));
    int v = 0;
    ASSERT_TRUE(list.Find(10, v));
    EXPECT_EQ(v, 9);
    EXPECT_EQ(list.Count(), 3);
    // SetValue does not add a missing key.
    EXPECT_FALSE(list.SetValue(99, 1));
}

TEST(Containers, HashListRemoveKeepsEnds) {
    struct Case {
        uint32_t remove;
        std::vector<uint32_t> left;
    } cases[] = {{10, {20, 30}}, {30, {10, 20}}, {20, {10, 30}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remove);
        THashList<int> list(2);
        list.Add(10, 1);
        list.Add(20, 2);
        list.Add(30, 3);
        EXPECT_TRUE(list.Remove(c.remove));
        EXPECT_EQ(Keys(list), c.left);
    }
    THashList<int> only(1);
    only.Add(5, 5);
    // Removing the only item must empty both ends.
    EXPECT_TRUE(only.Remove(5));
    EXPECT_EQ(only.First(), nullptr);
    EXPECT_EQ(only.Last(), nullptr);
    EXPECT_FALSE(only.Remove(5));
}

TEST(Containers, StrHash) {
    TStrHash hash(16);
    EXPECT_EQ(hash.HashOf(""), 0u);
    // Each byte's hash is shifted left 2 and XORed with the next byte: (0x61 << 2) ^ 0x62 = 0x184
    // ^ 0x62 = 0x1e6.
    EXPECT_EQ(hash.HashOf("ab"), (0x61u << 2) ^ 0x62u);
    // Hashing the same long run of high bytes twice gives the same result.
    EXPECT_EQ(hash.HashOf("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"),
              hash.HashOf("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"));
    // A missing key gives -1.
    EXPECT_EQ(hash.ValueOf("x"), -1);
    hash.Add("x", 1);
    hash.Add("x", 2);
    // Adding "x" twice keeps both entries, and the newest is found. Remove drops only the newest.
    EXPECT_EQ(hash.Count(), 2);
    EXPECT_EQ(hash.ValueOf("x"), 2);
    hash.Remove("x");
    EXPECT_EQ(hash.ValueOf("x"), 1);
}
