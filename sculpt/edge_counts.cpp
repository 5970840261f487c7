/*
 * Builds a table of mesh edges with the number of triangle sides using each. The constructor
 * counts the sides per smaller vertex, turns the counts into bucket offsets, drops each side's
 * larger vertex into its bucket, then sorts and merges every bucket in parallel. The finished
 * table is only read, by lookups, by walks in order and by tally.
 */
#include "sculpt/edge_counts.h"

#include "sculpt/fatal.h"
#include "sculpt/large.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <limits>

namespace vorlik_sculpt::mesh {

EdgeCounts::EdgeCounts(std::size_t vertex_count, const std::vector<Triangle>& triangles) {
    const std::size_t sides = triangles.size() * 3;
    // Offsets into others_ are 32-bit, so a larger total could not be addressed.
    if (sides > std::numeric_limits<std::uint32_t>::max()) programming_error("too many triangle sides");
    const std::size_t vc = vertex_count;
    // One entry more than there are vertices, so that begin_[v + 1] closes the last bucket too.
    begin_ = vorlik_sculpt::detail::large<std::uint32_t>(vc + 1, 0);
    for (const Triangle& t : triangles)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = t[k], b = t[(k + 1) % 3];
            if (a >= vc || b >= vc) programming_error("triangle corner beyond the vertex list");
            // Counted one place to the right, so the running sum below leaves the start of bucket
            // v in begin_[v]. Triangles (0,1,2) and (2,1,3) over four vertices give 0,2,3,1,0 and
            // then 0,2,5,6,6.
            ++begin_[std::min(a, b) + 1];
        }
    for (std::size_t v = 0; v < vc; ++v) begin_[v + 1] += begin_[v];
    others_ = vorlik_sculpt::detail::large<std::uint32_t>(sides);
    {
        // A separate copy moves forward as the buckets fill, since begin_ must keep the starts.
        std::vector<std::uint32_t> cursor = vorlik_sculpt::detail::large_copy(begin_);
        for (const Triangle& t : triangles)
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t a = t[k], b = t[(k + 1) % 3];
                others_[cursor[std::min(a, b)]++] = std::max(a, b);
            }
    }
    counts_ = vorlik_sculpt::detail::large<std::uint32_t>(sides);
    size_ = vorlik_sculpt::detail::large<std::uint32_t>(vc);
    // Buckets do not overlap and each vertex writes only its own, so the tasks need no locking.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, vc, 4096),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t v = r.begin(); v != r.end(); ++v) {
                              std::uint32_t* first = others_.data() + begin_[v];
                              // An empty bucket has first equal to last; the sort then starts at
                              // first, and both loops end at once.
                              std::uint32_t* last = others_.data() + begin_[v + 1];
                              // Buckets mostly hold a handful of entries: insertion
                              // sort, unless a fan centre gathers many.
                              if (last - first > 32) std::sort(first, last);
                              else for (std::uint32_t* i = first + (first != last); i < last; ++i) {
                                  const std::uint32_t x = *i;
                                  std::uint32_t* j = i;
                                  for (; j > first && *(j - 1) > x; --j) *j = *(j - 1);
                                  *j = x;
                              }
                              std::uint32_t* counts = counts_.data() + begin_[v];
                              std::uint32_t n = 0;
                              // Merges runs of equal vertices in place. n never gets ahead of i,
                              // so no unread entry is overwritten. In the example bucket 1 goes
                              // from 2,2,3 to 2,3 with counts 2,1.
                              for (std::uint32_t* i = first; i < last; ++i) {
                                  if (n > 0 && first[n - 1] == *i) {
                                      ++counts[n - 1];
                                  } else {
                                      first[n] = *i;
                                      counts[n] = 1;
                                      ++n;
                                  }
                              }
                              size_[v] = n;
                          }
                      });
    // From here on a bucket ends at begin_ + size_, not at the next start, because merging leaves
    // unused entries at its tail.
    begin_.pop_back();
}

EdgeCounts::Tally EdgeCounts::tally() const {
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, size_.size(), 8192), Tally{},
        [&](const tbb::blocked_range<std::size_t>& r, Tally acc) {
            for (std::size_t v = r.begin(); v != r.end(); ++v)
                for (std::uint32_t i = begin_[v]; i < begin_[v] + size_[v]; ++i) {
                    // Each comparison adds 0 or 1. The two example triangles share one edge, which
                    // gives boundary 4 and nonmanifold 0.
                    acc.boundary += counts_[i] == 1;
                    acc.nonmanifold += counts_[i] > 2;
                }
            return acc;
        },
        [](Tally a, const Tally& b) {
            return Tally{a.boundary + b.boundary, a.nonmanifold + b.nonmanifold};
        });
}

}  // namespace vorlik_sculpt::mesh
