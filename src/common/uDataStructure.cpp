/*
 * TStrHash keeps owned items in chained buckets. Add puts each new item at the head of its bucket,
 * so lookups see the newest item of a duplicated key first.
 */
#include "common/uDataStructure.h"

// Zero buckets becomes one, so the modulo in Add and Find never divides by zero.
TStrHash::TStrHash(uint32_t bucketCount)
    : m_buckets(bucketCount == 0 ? 1 : bucketCount) {}

TStrHash::~TStrHash() {
    Clear();
}

uint32_t TStrHash::HashOf(std::string_view key) const {
    uint32_t h = 0;
    for (unsigned char b : key) {
        // For "ab": h = 0x61, then (0x61 << 2) ^ 0x62 = 0x184 ^ 0x62 = 0x1E6.
        h = ((h << 2) | (h >> 30)) ^ b;
    }
    return h;
}

void TStrHash::Add(std::string_view key, int32_t value) {
    auto& head = m_buckets[HashOf(key) % static_cast<uint32_t>(m_buckets.size())];
    auto item = std::make_unique<TItem>();
    item->key = std::string(key);
    item->value = value;
    item->next = std::move(head);
    head = std::move(item);
    ++m_count;
}

// Returns the link that holds the match, or the null link at the chain's end, so Remove can unlink
// through it.
const std::unique_ptr<TStrHash::TItem>* TStrHash::Find(std::string_view key) const {
    const std::unique_ptr<TItem>* link =
        &m_buckets[HashOf(key) % static_cast<uint32_t>(m_buckets.size())];
    while (*link && (*link)->key != key) {
        link = &(*link)->next;
    }
    return link;
}

void TStrHash::Remove(std::string_view key) {
    auto* link = const_cast<std::unique_ptr<TItem>*>(Find(key));
    // Only the newest item of a key is removed; older duplicates stay.
    if (*link) {
        *link = std::move((*link)->next);
        --m_count;
    }
}

int32_t TStrHash::ValueOf(std::string_view key) const {
    const auto* link = Find(key);
    return *link ? (*link)->value : -1;
}

bool TStrHash::Contains(std::string_view key) const {
    return static_cast<bool>(*Find(key));
}

void TStrHash::Clear() {
    for (auto& head : m_buckets) {
        while (head) {
            // Unlinking one node at a time keeps a long chain from being destroyed recursively.
            head = std::move(head->next);
        }
    }
    m_count = 0;
}
