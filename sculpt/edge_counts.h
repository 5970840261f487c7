#pragma once
// How many triangle sides join each pair of vertices, for the repair
// operations and the measurements. Sides are bucketed by their smaller
// vertex; each bucket holds its larger vertices sorted, with their counts.

#include "sculpt/mesh.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vorlik_sculpt::mesh {

class EdgeCounts {
public:
    EdgeCounts(std::size_t vertex_count, const std::vector<Triangle>& triangles);

    /// Sides joining a and b (in either order); 0 when none.
    std::uint32_t count(std::uint32_t a, std::uint32_t b) const {
        if (a > b) std::swap(a, b);
        const std::uint32_t* first = others_.data() + begin_[a];
        const std::uint32_t* last = first + size_[a];
        const std::uint32_t* it = std::lower_bound(first, last, b);
        return (it != last && *it == b) ? counts_[it - others_.data()] : 0;
    }

    /// Calls f(a, b, count) for every edge, a <= b, ascending by (a, b).
    template <class F>
    void for_each(F&& f) const {
        for (std::uint32_t a = 0; a < size_.size(); ++a)
            for (std::uint32_t i = begin_[a]; i < begin_[a] + size_[a]; ++i) f(a, others_[i], counts_[i]);
    }

    /// Number of distinct edges used once, and used more than twice.
    struct Tally {
        std::uint64_t boundary = 0;
        std::uint64_t nonmanifold = 0;
    };
    Tally tally() const;

private:
    std::vector<std::uint32_t> begin_;   // per smaller vertex, into others_
    std::vector<std::uint32_t> size_;    // distinct larger vertices per bucket
    std::vector<std::uint32_t> others_;  // larger vertices, sorted per bucket
    std::vector<std::uint32_t> counts_;  // uses of each (bucket, other) edge
};

}  // namespace vorlik_sculpt::mesh
