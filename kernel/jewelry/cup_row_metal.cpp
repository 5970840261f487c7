// The metal of a row of cups: each stone's pieces joined, the row united
// and the seats and holes cut, worked side by side.
//
// Every stone's cup, claws and rail meet only the pieces of the stones
// beside it, and each seat or hole cutter only the metal of the stones
// round its own. The row is cut into leaves of consecutive stones, and the
// leaves are joined in a balanced tree: each node unites its two halves,
// which were worked out side by side, so each junction between neighbours
// is intersected once, on whichever thread reaches it. A cutter is taken
// away at the lowest node whose stones hold every stone whose metal it may
// reach (and at the top when its reach is unknown): taking a cutter from
// the only part of the row it reaches is taking it from the whole row, so
// the metal is the same as one union of all and one difference by all.
// The tree follows from the stone count alone, never from the threads.
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <exception>
#include <functional>

#include "kernel/base/crash_guard.h"
#include "kernel/jewelry/cup_rows.h"

namespace gw {

namespace {

// Boxes nearer than this are taken to meet: the boxes already hold their
// shapes with room to spare, so this only guards against rounding.
constexpr double kNear = 0.01;

kernel::Shape united(const std::vector<kernel::Shape>& shapes) {
    return shapes.size() > 1 ? kernel::boolean(kernel::BoolOp::Union, shapes, {}) : shapes.front();
}

kernel::Shape cutBy(const kernel::Shape& shape, const std::vector<kernel::Shape>& cutters) {
    return cutters.empty() ? shape : kernel::boolean(kernel::BoolOp::Difference, {shape}, cutters);
}

class RowTree {
public:
    RowTree(const std::vector<std::vector<kernel::Shape>>& groups, const std::vector<kernel::Shape>& cutters,
            std::size_t stonesPerLeaf)
        : groups_(groups) {
        const std::size_t count = groups.size();
        const std::size_t leaves = std::max<std::size_t>(count / std::max<std::size_t>(stonesPerLeaf, 1), 1);
        // Leaf k holds the stones from leafStart_[k] up to leafStart_[k + 1].
        for (std::size_t k = 0; k <= leaves; ++k) leafStart_.push_back(k * count / leaves);
        // A stone's box holds the boxes of all its pieces; it is left
        // without one when a piece has none.
        std::vector<BoundingBox> boxes(count);
        for (std::size_t i = 0; i < count; ++i) {
            bool boxed = true;
            for (const kernel::Shape& piece : groups[i]) {
                const BoundingBox box = kernel::boundingBox(piece);
                boxed = boxed && box.isValid();
                boxes[i].grow(box);
            }
            if (!boxed) boxes[i] = BoundingBox();
        }
        // Each cutter with the first and last stone whose metal it may
        // reach; a cutter with no box, near a stone with none, or near no
        // stone at all spans the whole row.
        for (const kernel::Shape& cutter : cutters) {
            const BoundingBox box = kernel::boundingBox(cutter);
            std::size_t first = count, last = 0;
            bool known = box.isValid();
            for (std::size_t i = 0; i < count && known; ++i) {
                if (!boxes[i].isValid()) known = false;
                else if (box.distanceTo(boxes[i]) <= kNear) {
                    first = std::min(first, i);
                    last = std::max(last, i);
                }
            }
            if (!known || first == count) first = 0, last = count - 1;
            reach_.push_back({first, last});
        }
        cutters_ = &cutters;
    }

    kernel::Shape metal() { return node(0, leafStart_.size() - 1, true); }

private:
    // The metal of leaves lo up to hi, cut by the cutters that reach only
    // its stones and reach past neither half (those went with the half).
    kernel::Shape node(std::size_t lo, std::size_t hi, bool top) {
        kernel::Shape joined;
        std::size_t mid = lo;
        if (hi - lo == 1) {
            std::vector<kernel::Shape> stones;
            for (std::size_t i = leafStart_[lo]; i < leafStart_[hi]; ++i) stones.push_back(united(groups_[i]));
            joined = united(stones);
        } else {
            mid = lo + (hi - lo) / 2;
            kernel::Shape halves[2];
            std::exception_ptr failures[2];
            auto half = [&](int side) {
                try {
                    runCrashGuarded([&] { halves[side] = side == 0 ? node(lo, mid, false) : node(mid, hi, false); });
                } catch (...) {
                    failures[side] = std::current_exception();
                }
            };
            tbb::parallel_invoke([&] { half(0); }, [&] { half(1); });
            for (const std::exception_ptr& failure : failures)
                if (failure) std::rethrow_exception(failure);
            joined = kernel::boolean(kernel::BoolOp::Union, {halves[0], halves[1]}, {});
        }
        const std::size_t from = leafStart_[lo], to = leafStart_[hi];
        auto within = [](std::pair<std::size_t, std::size_t> reach, std::size_t a, std::size_t b) {
            return reach.first >= a && reach.second < b;
        };
        std::vector<kernel::Shape> cutters;
        for (std::size_t c = 0; c < reach_.size(); ++c) {
            const auto reach = reach_[c];
            if (!top && !within(reach, from, to)) continue;
            if (hi - lo > 1 && (within(reach, from, leafStart_[mid]) || within(reach, leafStart_[mid], to))) continue;
            cutters.push_back((*cutters_)[c]);
        }
        return cutBy(joined, cutters);
    }

    const std::vector<std::vector<kernel::Shape>>& groups_;
    const std::vector<kernel::Shape>* cutters_ = nullptr;
    std::vector<std::size_t> leafStart_;
    std::vector<std::pair<std::size_t, std::size_t>> reach_;
};

}  // namespace

kernel::Shape cupRowMetal(const std::vector<std::vector<kernel::Shape>>& groups,
                          const std::vector<kernel::Shape>& cutters, std::size_t stonesPerLeaf) {
    if (groups.empty()) throw kernel::Error("a row of cups needs at least one stone");
    RowTree tree(groups, cutters, stonesPerLeaf);
    // Isolated so a thread waiting on a half takes no unrelated task.
    kernel::Shape metal;
    tbb::this_task_arena::isolate([&] { metal = tree.metal(); });
    return metal;
}

}  // namespace gw
