// A union-find forest over numbered items (vertices, corners). Finding a
// root halves the path as it walks, which keeps finds near constant time
// without recursion or a second pass.
#pragma once

#include <cstdint>
#include <numeric>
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

}  // namespace gw
