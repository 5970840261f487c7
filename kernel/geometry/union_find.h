// A union-find forest over numbered items (vertices, corners). Finding a
// root halves the path as it walks, which keeps finds near constant time
// without recursion or a second pass.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace gw {

class UnionFind {
public:
    explicit UnionFind(size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), uint32_t(0)); }

    uint32_t root(uint32_t x) {
        while (parent_[x] != x) {
            parent_[x] = parent_[parent_[x]];
            x = parent_[x];
        }
        return x;
    }

    bool isRoot(uint32_t x) const { return parent_[x] == x; }

    // Hangs the tree holding x under the root r.
    void attach(uint32_t x, uint32_t r) { parent_[root(x)] = r; }

    // Joins the three corners of a triangle under the first one's root and
    // returns that root.
    uint32_t joinTriangle(uint32_t a, uint32_t b, uint32_t c) {
        const uint32_t r = root(a);
        attach(b, r);
        attach(c, r);
        return r;
    }

private:
    std::vector<uint32_t> parent_;
};

// A union-find forest that many threads join at once: a root is hung only
// under a smaller root, by one compare-and-swap, so no cycle forms and the
// sets come out the same in any order of the joins. Finding halves the
// path; a parent only ever moves to an ancestor, so racing finds agree.
// After the joins, either flatten() (every item's parent its root, read by
// rootOf) or label() (the sets numbered, read by labelOf).
class SharedForest {
public:
    static constexpr uint32_t kLabel = 0x80000000u;

    explicit SharedForest(size_t n) : parent_(n) {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, n, kBlock), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i < r.end(); ++i) parent_[i] = uint32_t(i);
        });
    }

    uint32_t find(uint32_t x) {
        for (;;) {
            const uint32_t p = at(x).load(std::memory_order_relaxed);
            if (p == x) return x;
            const uint32_t g = at(p).load(std::memory_order_relaxed);
            if (g == p) return p;
            at(x).store(g, std::memory_order_relaxed);
            x = g;
        }
    }

    void unite(uint32_t a, uint32_t b) {
        for (;;) {
            a = find(a);
            b = find(b);
            if (a == b) return;
            if (a < b) std::swap(a, b);
            uint32_t expected = a;
            if (at(a).compare_exchange_strong(expected, b, std::memory_order_relaxed)) return;
        }
    }

    // Every item's parent made its root.
    void flatten() {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, parent_.size(), kBlock), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i < r.end(); ++i) at(uint32_t(i)).store(find(uint32_t(i)), std::memory_order_relaxed);
        });
    }
    uint32_t rootOf(uint32_t x) const { return parent_[x]; }

    // Numbers the sets in the order of their smallest member; afterwards
    // labelOf answers without writing. Returns the number of sets.
    size_t label() {
        const size_t n = parent_.size();
        for (size_t i = 0; i < n; ++i) parent_[i] = parent_[i] == i ? uint32_t(i) : parent_[parent_[i]];
        uint32_t count = 0;
        for (size_t i = 0; i < n; ++i)
            if (parent_[i] == i) parent_[i] = kLabel | count++;
        return count;
    }
    uint32_t labelOf(uint32_t x) const {
        const uint32_t p = parent_[x];
        return (p & kLabel ? p : parent_[p]) & ~kLabel;
    }

private:
    static constexpr size_t kBlock = 65536;
    std::atomic_ref<uint32_t> at(uint32_t x) { return std::atomic_ref<uint32_t>(parent_[x]); }
    std::vector<uint32_t> parent_;
};

}  // namespace gw
