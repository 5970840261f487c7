// The metal of a row of cups: each stone's pieces joined, the row united
// and the seats and holes cut, worked side by side.
//
// Every stone's cup, claws and rail meet only the pieces of the stones
// beside it, and each seat or hole cutter only the metal of the stones
// round its own. So the stones' own joins run side by side; then the row
// is cut into runs of consecutive stones, and each run is united and cut
// by the cutters that reach no other run's metal, again side by side;
// last the runs are united and the cutters that reach across runs are
// taken away. Taking a cutter from the one run it reaches is taking it
// from the whole row, so the metal is the same as one union of all and one
// difference by all.
//
// A row whose stones repeat (one size on a circle or a line) is built from
// its kinds instead: each kind's pieces joined once in the stone's own
// frame and placed rigidly, then joined in halves down to short runs, a
// run or half that repeats an earlier one placed rather than built again.
#include <algorithm>
#include <cmath>
#include <functional>

#include "kernel/base/moved_box.h"
#include "kernel/base/side_by_side.h"
#include "kernel/base/xform.h"
#include "kernel/jewelry/settings/cup_rows.h"

namespace gw {

namespace {

// Boxes nearer than this are taken to meet: the boxes already hold their
// shapes with room to spare, so this only guards against rounding.
constexpr double kNear = 0.01;
constexpr std::size_t kMostRuns = 16;
// The longest run built in one go in a row whose stones repeat.
constexpr std::size_t kRepeatedStonesPerRun = 2;

// A union reaches as far as its shapes do, every way: one that falls short
// of them by more than this (mm) has left some of them out.
constexpr double kUnionShortfall = 0.01;

// Whether `joined`, the union of `shapes`, reaches as far as they do.
bool reachesAll(const kernel::Shape& joined, const std::vector<kernel::Shape>& shapes) {
    BoundingBox all;
    for (const kernel::Shape& shape : shapes) all.grow(kernel::boundingBox(shape));
    const BoundingBox box = kernel::boundingBox(joined);
    if (!all.isValid() || !box.isValid()) return true;  // nothing to judge by
    for (int k = 0; k < 3; ++k)
        if (box.min[k] > all.min[k] + kUnionShortfall || box.max[k] < all.max[k] - kUnionShortfall) return false;
    return true;
}

// The union of the shapes in one go; when the solid kernel cannot do that
// (on small cups, two thick claws that overlap each other, each ball just
// touching its own claw, can defeat the one union), or when its union
// leaves some of them out without a word (every stone's claws on a closed
// square row once vanished whole from it), the shapes are joined one at a
// time in order instead, each join checked as any union is. A step on the
// way to the row's metal (`last` false) leaves the validity check to the
// row's last step.
kernel::Shape united(const std::vector<kernel::Shape>& shapes, bool last = true) {
    if (shapes.size() < 2) return shapes.front();
    try {
        kernel::Shape joined = last ? kernel::boolean(kernel::BoolOp::Union, shapes, {})
                                    : kernel::booleanStep(kernel::BoolOp::Union, shapes, {});
        if (shapes.size() < 3 || reachesAll(joined, shapes)) return joined;
    } catch (const kernel::Error&) {
        if (shapes.size() < 3) throw;
    }
    kernel::Shape joined = shapes.front();
    for (std::size_t i = 1; i < shapes.size(); ++i) joined = kernel::boolean(kernel::BoolOp::Union, {joined, shapes[i]}, {});
    return joined;
}

kernel::Shape cutBy(const kernel::Shape& shape, const std::vector<kernel::Shape>& cutters, bool last = true) {
    if (cutters.empty()) return shape;
    return last ? kernel::boolean(kernel::BoolOp::Difference, {shape}, cutters)
                : kernel::booleanStep(kernel::BoolOp::Difference, {shape}, cutters);
}

// Placements that differ by no more than this (in mm, and in the axes'
// components) are taken as the same: far below the kernel's own precision.
constexpr double kSamePlace = 1e-9;

bool samePlace(const Xform& a, const Xform& b) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            if (!(std::fabs(a(r, c) - b(r, c)) <= kSamePlace)) return false;
    return true;
}

// A cutter in the world, with the stone it belongs to and its place in that
// stone's list.
struct RowCutter {
    kernel::Shape shape;
    std::size_t stone = 0;
    std::size_t index = 0;
};

// One step of the row's joins: the stones first to last - 1, united from
// its two halves (or, at the bottom, its stones in one go), then cut by the
// cutters that reach the metal of its stones and of no other.
struct Join {
    std::size_t first = 0, last = 0;
    int halves[2] = {-1, -1};
    std::vector<std::size_t> cutters;  // cut here
    std::vector<std::size_t> within;   // cut here or below, ascending
    std::size_t sameAs = 0;            // an earlier join this one repeats, or itself
    kernel::Shape metal;
};

// The row's metal from each stone's joined pieces in the world, each
// stone's kind, placement and box in its own frame (stones of one kind are
// the same solid placed differently) and the cutters with their boxes in
// their stone's frame.
//
// The stones are joined in halves, the halves of halves and so on down to
// runs of at most stonesPerRun stones, and each cutter is taken away at
// the smallest join that holds every stone whose metal it reaches. A join
// that repeats an earlier one (stones of the same kinds placed alike
// relative to its first stone, the same cutters of the same stones taken
// away within it) is not built again but moved into place: on a ring or a
// line of one size that leaves about one join per halving to build.
kernel::Shape rowMetal(const std::vector<kernel::Shape>& joined, const std::vector<std::size_t>& kindOf,
                       const std::vector<Xform>& places, const std::vector<BoundingBox>& ownBoxes,
                       const std::vector<RowCutter>& cutters, const std::vector<BoundingBox>& cutterBoxes,
                       std::size_t stonesPerRun) {
    const std::size_t count = joined.size();
    stonesPerRun = std::max<std::size_t>(stonesPerRun, 1);
    std::vector<Xform> backs(count);
    for (std::size_t i = 0; i < count; ++i) backs[i] = places[i].inverse();

    std::vector<Join> joins;
    std::vector<std::vector<int>> byDepth;
    const std::function<int(std::size_t, std::size_t, std::size_t)> split = [&](std::size_t first, std::size_t last,
                                                                                std::size_t depth) {
        const int at = int(joins.size());
        joins.push_back({first, last});
        if (byDepth.size() <= depth) byDepth.resize(depth + 1);
        byDepth[depth].push_back(at);
        if (last - first > stonesPerRun) {
            const std::size_t middle = first + (last - first) / 2;
            const int a = split(first, middle, depth + 1);
            const int b = split(middle, last, depth + 1);
            joins[size_t(at)].halves[0] = a;
            joins[size_t(at)].halves[1] = b;
        }
        return at;
    };
    split(0, count, 0);

    // Each cutter goes to the smallest join holding the stones it reaches;
    // one that reaches none, or whose reach is unknown, to the whole row.
    // Reach is judged in the cutter's stone's frame, so that stones placed
    // alike judge alike.
    for (std::size_t c = 0; c < cutters.size(); ++c) {
        const RowCutter& cutter = cutters[c];
        const BoundingBox& box = cutterBoxes[c];
        std::size_t lo = count, hi = 0;
        bool known = box.isValid();
        for (std::size_t i = 0; i < count && known; ++i) {
            if (!ownBoxes[i].isValid()) {
                known = false;
                break;
            }
            const Xform toFrame = backs[cutter.stone] * places[i];
            if (box.distanceTo(movedBox(ownBoxes[i], toFrame)) <= kNear) lo = std::min(lo, i), hi = std::max(hi, i);
        }
        int at = 0;
        if (known && lo <= hi) {
            for (bool deeper = true; deeper;) {
                deeper = false;
                for (int half : joins[size_t(at)].halves)
                    if (half >= 0 && joins[size_t(half)].first <= lo && hi < joins[size_t(half)].last) {
                        at = half;
                        deeper = true;
                        break;
                    }
            }
        }
        joins[size_t(at)].cutters.push_back(c);
    }
    for (std::size_t d = byDepth.size(); d-- > 0;)
        for (int at : byDepth[d]) {
            Join& join = joins[size_t(at)];
            join.within = join.cutters;
            for (int half : join.halves)
                if (half >= 0)
                    join.within.insert(join.within.end(), joins[size_t(half)].within.begin(),
                                       joins[size_t(half)].within.end());
            std::sort(join.within.begin(), join.within.end());
        }

    auto repeats = [&](const Join& a, const Join& b) {
        const std::size_t n = a.last - a.first;
        if (n != b.last - b.first || a.within.size() != b.within.size()) return false;
        for (std::size_t m = 0; m < n; ++m) {
            if (kindOf[a.first + m] != kindOf[b.first + m]) return false;
            if (m > 0 && !samePlace(backs[a.first] * places[a.first + m], backs[b.first] * places[b.first + m]))
                return false;
        }
        for (std::size_t c = 0; c < a.within.size(); ++c) {
            const RowCutter& ca = cutters[a.within[c]];
            const RowCutter& cb = cutters[b.within[c]];
            if (ca.stone < a.first || ca.stone >= a.last || cb.stone < b.first || cb.stone >= b.last ||
                ca.stone - a.first != cb.stone - b.first || ca.index != cb.index)
                return false;
        }
        return true;
    };

    // The deepest joins first; at each depth the distinct joins are built
    // (side by side when there are several), then the repeats placed.
    for (std::size_t d = byDepth.size(); d-- > 0;) {
        std::vector<int> build;
        for (int at : byDepth[d]) {
            Join& join = joins[size_t(at)];
            join.sameAs = std::size_t(at);
            for (int other : build)
                if (repeats(joins[size_t(other)], join)) {
                    join.sameAs = std::size_t(other);
                    break;
                }
            if (join.sameAs == std::size_t(at)) build.push_back(at);
        }
        auto buildJoin = [&](std::size_t k) {
            Join& join = joins[size_t(build[k])];
            std::vector<kernel::Shape> metal;
            if (join.halves[0] >= 0) {
                for (int half : join.halves) metal.push_back(joins[size_t(half)].metal);
            } else {
                for (std::size_t i = join.first; i < join.last; ++i) metal.push_back(joined[i]);
            }
            std::vector<kernel::Shape> cut;
            for (std::size_t c : join.cutters) cut.push_back(cutters[c].shape);
            // Only the whole row's last step is checked.
            const bool row = join.first == 0 && join.last == count;
            join.metal = cutBy(united(metal, row && cut.empty()), cut, row);
        };
        // A lone join runs here (the solid kernel spreads its own work over
        // the cores either way).
        if (build.size() == 1) buildJoin(0);
        else sideBySide(build.size(), buildJoin);
        sideBySide(byDepth[d].size(), [&](std::size_t k) {
            Join& join = joins[size_t(byDepth[d][k])];
            if (join.sameAs == std::size_t(byDepth[d][k])) return;
            const Join& built = joins[join.sameAs];
            join.metal = kernel::placed(built.metal, places[join.first] * backs[built.first]);
        });
        // The halves are no longer needed.
        if (d + 1 < byDepth.size())
            for (int at : byDepth[d + 1]) joins[size_t(at)].metal = kernel::Shape();
    }
    return joins.front().metal;
}

}  // namespace

kernel::Shape cupRowMetal(const std::vector<std::vector<kernel::Shape>>& groups,
                          const std::vector<kernel::Shape>& cutters, std::size_t stonesPerRun) {
    const std::size_t count = groups.size();
    if (count == 0) throw kernel::Error("a row of cups needs at least one stone");
    std::vector<kernel::Shape> joined(count);
    sideBySide(count, [&](std::size_t i) { joined[i] = united(groups[i]); });

    const std::size_t runs = std::clamp(count / std::max<std::size_t>(stonesPerRun, 1), std::size_t(1), kMostRuns);
    if (runs < 2) return cutBy(united(joined, cutters.empty()), cutters);

    // Runs of consecutive stones, as even as the count allows.
    std::vector<std::size_t> runOf(count);
    for (std::size_t i = 0; i < count; ++i) runOf[i] = i * runs / count;
    std::vector<BoundingBox> boxes(count);
    for (std::size_t i = 0; i < count; ++i) boxes[i] = kernel::boundingBox(joined[i]);
    // A cutter that reaches the metal of one run only goes with that run;
    // the others (and any whose reach is unknown) are cut from the row.
    std::vector<std::vector<kernel::Shape>> ownCutters(runs);
    std::vector<kernel::Shape> rowCutters;
    for (const kernel::Shape& cutter : cutters) {
        const BoundingBox box = kernel::boundingBox(cutter);
        std::size_t run = runs;
        bool one = box.isValid();
        for (std::size_t i = 0; i < count && one; ++i) {
            if (!boxes[i].isValid()) one = false;
            else if (box.distanceTo(boxes[i]) <= kNear) {
                if (run == runs) run = runOf[i];
                else if (run != runOf[i]) one = false;
            }
        }
        if (one && run < runs) ownCutters[run].push_back(cutter);
        else rowCutters.push_back(cutter);
    }
    std::vector<kernel::Shape> pieces(runs);
    sideBySide(runs, [&](std::size_t k) {
        std::vector<kernel::Shape> members;
        for (std::size_t i = 0; i < count; ++i)
            if (runOf[i] == k) members.push_back(joined[i]);
        pieces[k] = cutBy(united(members, false), ownCutters[k], false);
    });
    return cutBy(united(pieces, rowCutters.empty()), rowCutters);
}

kernel::Shape placedCupRowMetal(const std::vector<CupRowKind>& kinds, const std::vector<CupRowStone>& stones,
                                std::size_t stonesPerRun) {
    const std::size_t count = stones.size();
    if (count == 0) throw kernel::Error("a row of cups needs at least one stone");
    for (const CupRowStone& stone : stones)
        if (stone.kind >= kinds.size() || kinds[stone.kind].pieces.empty())
            throw kernel::Error("a stone of the row has no metal");
    // Where no stone repeats another, each is built in place as any row.
    std::vector<bool> used(kinds.size(), false);
    std::size_t distinct = 0;
    for (const CupRowStone& stone : stones)
        if (!used[stone.kind]) used[stone.kind] = true, ++distinct;
    if (distinct == count) {
        std::vector<std::vector<kernel::Shape>> groups(count);
        std::vector<kernel::Shape> cutters;
        for (std::size_t i = 0; i < count; ++i) {
            const CupRowKind& kind = kinds[stones[i].kind];
            for (const kernel::Shape& piece : kind.pieces) groups[i].push_back(kernel::placed(piece, stones[i].place));
            for (const kernel::Shape& cutter : kind.cutters) cutters.push_back(kernel::placed(cutter, stones[i].place));
        }
        return cupRowMetal(groups, cutters, stonesPerRun);
    }
    // Each kind joined once, in its own frame, and measured there.
    std::vector<kernel::Shape> joinedKinds(kinds.size());
    sideBySide(kinds.size(), [&](std::size_t k) { joinedKinds[k] = united(kinds[k].pieces); });
    std::vector<BoundingBox> kindBoxes(kinds.size());
    std::vector<std::vector<BoundingBox>> kindCutterBoxes(kinds.size());
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        kindBoxes[k] = kernel::boundingBox(joinedKinds[k]);
        for (const kernel::Shape& cutter : kinds[k].cutters) kindCutterBoxes[k].push_back(kernel::boundingBox(cutter));
    }
    std::vector<kernel::Shape> joined(count);
    std::vector<std::size_t> kindOf(count);
    std::vector<Xform> places(count);
    std::vector<BoundingBox> boxes(count);
    std::vector<std::vector<RowCutter>> cuttersOf(count);
    sideBySide(count, [&](std::size_t i) {
        const CupRowStone& stone = stones[i];
        kindOf[i] = stone.kind;
        places[i] = stone.place;
        boxes[i] = kindBoxes[stone.kind];
        joined[i] = kernel::placed(joinedKinds[stone.kind], stone.place);
        const std::vector<kernel::Shape>& own = kinds[stone.kind].cutters;
        for (std::size_t c = 0; c < own.size(); ++c)
            cuttersOf[i].push_back({kernel::placed(own[c], stone.place), i, c});
    });
    std::vector<RowCutter> cutters;
    std::vector<BoundingBox> cutterBoxes;
    for (std::size_t i = 0; i < count; ++i)
        for (RowCutter& cutter : cuttersOf[i]) {
            cutterBoxes.push_back(kindCutterBoxes[stones[i].kind][cutter.index]);
            cutters.push_back(std::move(cutter));
        }
    // A run that repeats another is placed rather than built, so each
    // halving costs one build: halving down to pairs leaves every build a
    // join of two pieces, where one union of a whole run pays for each of
    // its stones' contacts in turn on one thread.
    return rowMetal(joined, kindOf, places, boxes, cutters, cutterBoxes,
                    std::min<std::size_t>(stonesPerRun, kRepeatedStonesPerRun));
}

}  // namespace gw
