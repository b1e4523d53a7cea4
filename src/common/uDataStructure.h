#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Small containers shared by the client and Mirolt. None owns the values stored in it unless an
// OnFree handler says otherwise. Only TThreadStack has a lock; owners guard the others.

// Stack with its own lock; Push and Pop take no lock (callers use Lock/Unlock), Clear does.
template <class T>
class TThreadStack {
public:
    void Lock() { m_lock.lock(); }
    void Unlock() { m_lock.unlock(); }
    void Push(T value) { m_items.push_back(std::move(value)); }
    // False when empty; `out` is then left unchanged.
    bool Pop(T& out) {
        if (m_items.empty()) {
            return false;
        }
        out = std::move(m_items.back());
        m_items.pop_back();
        return true;
    }
    void Clear() {
        std::lock_guard guard(m_lock);
        m_items.clear();
    }
    int Count() const { return static_cast<int>(m_items.size()); }

private:
    std::mutex m_lock;
    std::vector<T> m_items;
};

// First-in-first-out queue; no lock.
template <class T>
class TRank {
public:
    TRank() = default;
    ~TRank() {
        T dropped;
        while (Pop(dropped)) {
        }
    }
    TRank(const TRank&) = delete;
    TRank& operator=(const TRank&) = delete;

    void Push(T value) {
        auto node = std::make_unique<TNode>();
        node->data = std::move(value);
        TNode* raw = node.get();
        if (m_tail != nullptr) {
            m_tail->next = std::move(node);
        } else {
            m_head = std::move(node);
        }
        m_tail = raw;
    }
    // False when empty; `out` is then left unchanged.
    bool Pop(T& out) {
        if (!m_head) {
            return false;
        }
        out = std::move(m_head->data);
        m_head = std::move(m_head->next);
        if (!m_head) {
            m_tail = nullptr;
        }
        return true;
    }
    bool Empty() const { return !m_head; }

private:
    struct TNode {
        std::unique_ptr<TNode> next;
        T data{};
    };
    std::unique_ptr<TNode> m_head;
    TNode* m_tail = nullptr;
};

// Unsigned 32-bit key to value with chained buckets (bucket = key mod bucket count). Add does not
// look for the key; the newest item of a key wins in Find.
template <class T>
class TNumHashList {
public:
    explicit TNumHashList(uint32_t bucketCount)
        : m_buckets(bucketCount == 0 ? 1 : bucketCount) {}
    ~TNumHashList() { Clear(); }
    TNumHashList(const TNumHashList&) = delete;
    TNumHashList& operator=(const TNumHashList&) = delete;

    std::function<void(T&)> OnFree;

    uint32_t BucketOf(uint32_t key) const { return key % static_cast<uint32_t>(m_buckets.size()); }
    size_t BucketCount() const { return m_buckets.size(); }
    void Add(uint32_t key, T value) {
        if (static_cast<size_t>(m_count) >= 2 * m_buckets.size()) {
            Grow();
        }
        auto item = std::make_unique<TItem>();
        item->key = key;
        item->value = std::move(value);
        auto& head = m_buckets[BucketOf(key)];
        item->next = std::move(head);
        head = std::move(item);
        ++m_count;
    }
    bool Find(uint32_t key, T& out) const {
        for (const TItem* p = m_buckets[BucketOf(key)].get(); p != nullptr; p = p->next.get()) {
            if (p->key == key) {
                out = p->value;
                return true;
            }
        }
        return false;
    }
    T* FindPtr(uint32_t key) {
        for (TItem* p = m_buckets[BucketOf(key)].get(); p != nullptr; p = p->next.get()) {
            if (p->key == key) {
                return &p->value;
            }
        }
        return nullptr;
    }
    bool Remove(uint32_t key) {
        std::unique_ptr<TItem>* link = &m_buckets[BucketOf(key)];
        while (*link && (*link)->key != key) {
            link = &(*link)->next;
        }
        if (!*link) {
            return false;
        }
        if (OnFree) {
            OnFree((*link)->value);
        }
        *link = std::move((*link)->next);
        --m_count;
        return true;
    }
    void Clear() {
        for (auto& head : m_buckets) {
            while (head) {
                if (OnFree) {
                    OnFree(head->value);
                }
                head = std::move(head->next);
            }
        }
        m_count = 0;
    }
    int Count() const { return m_count; }

private:
    struct TItem {
        std::unique_ptr<TItem> next;
        uint32_t key = 0;
        T value{};
    };

    // Twice the buckets, so that a look-up stays short however many items come (a room of
    // thousands of users). Each chain keeps its order: the newest item of a key stays first.
    void Grow() {
        std::vector<std::unique_ptr<TItem>> old = std::exchange(m_buckets, {});
        m_buckets.resize(old.size() * 2);
        std::vector<std::unique_ptr<TItem>*> tails;
        tails.reserve(m_buckets.size());
        for (auto& head : m_buckets) {
            tails.push_back(&head);
        }
        for (auto& head : old) {
            while (head) {
                std::unique_ptr<TItem> item = std::move(head);
                head = std::move(item->next);
                std::unique_ptr<TItem>*& tail = tails[BucketOf(item->key)];
                *tail = std::move(item);
                tail = &(*tail)->next;
            }
        }
    }

    std::vector<std::unique_ptr<TItem>> m_buckets;
    int m_count = 0;
};

// Unsigned 32-bit key to value, kept in insertion order and indexed by a TNumHashList. Adding an
// existing key replaces its value in place.
template <class T>
class THashList {
public:
    struct TItem {
        TItem* prev = nullptr;
        uint32_t key = 0;
        T value{};
        TItem* next = nullptr;
    };

    explicit THashList(uint32_t bucketCount)
        : m_index(bucketCount) {}
    ~THashList() { Clear(); }
    THashList(const THashList&) = delete;
    THashList& operator=(const THashList&) = delete;

    void Add(uint32_t key, T value) {
        TItem* found = nullptr;
        if (m_index.Find(key, found)) {
            found->value = std::move(value);
            return;
        }
        auto* item = new TItem{m_last, key, std::move(value), nullptr};
        if (m_last != nullptr) {
            m_last->next = item;
        } else {
            m_first = item;
        }
        m_last = item;
        m_index.Add(key, item);
        ++m_count;
    }
    bool Find(uint32_t key, T& out) const {
        TItem* found = nullptr;
        if (!m_index.Find(key, found)) {
            return false;
        }
        out = found->value;
        return true;
    }
    T* FindPtr(uint32_t key) {
        TItem* found = nullptr;
        return m_index.Find(key, found) ? &found->value : nullptr;
    }
    bool SetValue(uint32_t key, T value) {
        TItem* found = nullptr;
        if (!m_index.Find(key, found)) {
            return false;
        }
        found->value = std::move(value);
        return true;
    }
    bool Remove(uint32_t key) {
        TItem* item = nullptr;
        if (!m_index.Find(key, item)) {
            return false;
        }
        m_index.Remove(key);
        (item->prev != nullptr ? item->prev->next : m_first) = item->next;
        (item->next != nullptr ? item->next->prev : m_last) = item->prev;
        delete item;
        --m_count;
        return true;
    }
    void Clear() {
        m_index.Clear();
        for (TItem* p = m_first; p != nullptr;) {
            TItem* next = p->next;
            delete p;
            p = next;
        }
        m_first = m_last = nullptr;
        m_count = 0;
    }
    // Walk from First() along `next`; do not Remove the item being visited before reading next.
    TItem* First() const { return m_first; }
    TItem* Last() const { return m_last; }
    int Count() const { return m_count; }

private:
    TNumHashList<TItem*> m_index;
    TItem* m_first = nullptr;
    TItem* m_last = nullptr;
    int m_count = 0;
};

// Text key to signed 32-bit value; no duplicate check on Add, ValueOf of an absent key is -1.
class TStrHash {
public:
    explicit TStrHash(uint32_t bucketCount);
    virtual ~TStrHash();
    TStrHash(const TStrHash&) = delete;
    TStrHash& operator=(const TStrHash&) = delete;

    // Rotate left by 2, then xor the next byte.
    virtual uint32_t HashOf(std::string_view key) const;
    void Add(std::string_view key, int32_t value);
    void Remove(std::string_view key);
    int32_t ValueOf(std::string_view key) const;
    bool Contains(std::string_view key) const;
    void Clear();
    int Count() const { return m_count; }

private:
    struct TItem {
        std::unique_ptr<TItem> next;
        std::string key;
        int32_t value = 0;
    };
    const std::unique_ptr<TItem>* Find(std::string_view key) const;

    std::vector<std::unique_ptr<TItem>> m_buckets;
    int m_count = 0;
};
