// An insertion-ordered hash map with open addressing, for the kernel's big
// one-pass tables (weld cells, edge counts, section segments).
//
// Entries live in one vector in the order they were first inserted, so
// iteration is deterministic and independent of hashing; the slot table
// holds entry numbers. No erase: the tables are built, read and dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace gw {

// Spreads a 64-bit hash over all bits (a finaliser in the splitmix style),
// so that clustered spatial keys do not pile up in the probe sequence.
inline uint64_t mixHash(uint64_t h) {
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h;
}

template <class Key, class Value, class Hash>
class FlatMap {
public:
    struct Entry {
        Key key;
        Value value;
    };

    explicit FlatMap(size_t expected = 0) { reserve(expected); }

    void reserve(size_t n) {
        entries_.reserve(n);
        size_t want = 16;
        while (want < n + n / 2 + 1) want <<= 1;
        if (want > slots_.size()) rehash(want);
    }

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // The value for key, inserting `init` first when the key is new. The
    // second member tells whether it was inserted.
    std::pair<Value*, bool> tryEmplace(const Key& key, const Value& init) {
        return tryEmplaceHashed(key, mixHash(Hash{}(key)), init);
    }

    // The same with the key's mixed hash already known (see hashOf).
    std::pair<Value*, bool> tryEmplaceHashed(const Key& key, uint64_t hash, const Value& init) {
        if ((entries_.size() + 1) * 3 > slots_.size() * 2) rehash(slots_.size() * 2);
        const size_t mask = slots_.size() - 1;
        size_t s = size_t(hash) & mask;
        while (true) {
            const uint32_t e = slots_[s];
            if (e == kEmpty) break;
            if (entries_[e].key == key) return {&entries_[e].value, false};
            s = (s + 1) & mask;
        }
        slots_[s] = uint32_t(entries_.size());
        entries_.push_back({key, init});
        return {&entries_.back().value, true};
    }

    static uint64_t hashOf(const Key& key) { return mixHash(Hash{}(key)); }

    // Hints for bulk loops that know their keys ahead: pulling a key's slot,
    // and a little later the entry it names, into cache before the lookup
    // hides most of the memory latency of a table far larger than the cache.
    void prefetchSlot(uint64_t hash) const {
        __builtin_prefetch(&slots_[size_t(hash) & (slots_.size() - 1)]);
    }
    void prefetchEntry(uint64_t hash) const {
        const uint32_t e = slots_[size_t(hash) & (slots_.size() - 1)];
        if (e < entries_.size()) __builtin_prefetch(&entries_[e]);
    }

    Value& operator[](const Key& key) { return *tryEmplace(key, Value{}).first; }

    const Value* find(const Key& key) const {
        if (entries_.empty()) return nullptr;
        size_t mask = slots_.size() - 1;
        size_t s = size_t(mixHash(Hash{}(key))) & mask;
        while (true) {
            const uint32_t e = slots_[s];
            if (e == kEmpty) return nullptr;
            if (entries_[e].key == key) return &entries_[e].value;
            s = (s + 1) & mask;
        }
    }
    Value* find(const Key& key) { return const_cast<Value*>(std::as_const(*this).find(key)); }

    // Entries in first-insertion order.
    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<Entry>& entries() { return entries_; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }

private:
    static constexpr uint32_t kEmpty = 0xffffffffu;

    void rehash(size_t capacity) {
        if (capacity < 16) capacity = 16;
        slots_.assign(capacity, kEmpty);
        const size_t mask = capacity - 1;
        for (uint32_t e = 0; e < entries_.size(); ++e) {
            size_t s = size_t(mixHash(Hash{}(entries_[e].key))) & mask;
            while (slots_[s] != kEmpty) s = (s + 1) & mask;
            slots_[s] = e;
        }
    }

    std::vector<Entry> entries_;
    std::vector<uint32_t> slots_;
};

struct U64Hash {
    uint64_t operator()(uint64_t k) const { return k; }
};

// The undirected edge between vertex numbers a and b.
inline uint64_t edgeKey(uint32_t a, uint32_t b) {
    return a < b ? (uint64_t(a) << 32) | b : (uint64_t(b) << 32) | a;
}

}  // namespace gw
