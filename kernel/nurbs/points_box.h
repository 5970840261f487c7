// The box of many points on all threads, as one walk over them gives it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include <tbb/parallel_for.h>

#include "kernel/base/bbox.h"

namespace gw {

// The box that growing an empty box by at(0), at(1), ... at(n - 1) in turn
// gives, bit for bit. Many points are taken per block on all threads and
// the blocks joined in order, each coordinate keeping the first of equal
// extremes (signed zeros) as one walk does; when a point is not finite the
// one walk is taken, since it starts the box again after such a point.
template <class PointAt>
BoundingBox boxOfPoints(std::size_t n, const PointAt& at) {
    constexpr std::size_t kBlock = std::size_t{1} << 15;
    if (n >= 4 * kBlock) {
        const std::size_t blocks = (n + kBlock - 1) / kBlock;
        std::vector<BoundingBox> boxes(blocks);
        std::vector<char> finite(blocks, 1);
        tbb::parallel_for(std::size_t(0), blocks, [&](std::size_t b) {
            const std::size_t end = std::min(n, (b + 1) * kBlock);
            Point3 lo = at(b * kBlock), hi = lo;
            for (std::size_t i = b * kBlock; i < end; ++i) {
                const Point3 p = at(i);
                if (!p.isFinite()) {
                    finite[b] = 0;
                    return;
                }
                for (int k = 0; k < 3; ++k) {
                    lo[k] = std::min(lo[k], p[k]);
                    hi[k] = std::max(hi[k], p[k]);
                }
            }
            boxes[b] = BoundingBox(lo, hi);
        });
        if (std::all_of(finite.begin(), finite.end(), [](char f) { return f != 0; })) {
            BoundingBox box = boxes[0];
            for (std::size_t b = 1; b < blocks; ++b)
                for (int k = 0; k < 3; ++k) {
                    box.min[k] = std::min(box.min[k], boxes[b].min[k]);
                    box.max[k] = std::max(box.max[k], boxes[b].max[k]);
                }
            return box;
        }
    }
    BoundingBox box;
    for (std::size_t i = 0; i < n; ++i) box.grow(at(i));
    return box;
}

}  // namespace gw
