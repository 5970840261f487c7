/*
 * Gives the layout builders their shared tools: region offsets, a parallel bisection, edge
 * distances, and the PaveState object they write into. place puts each stone into both the hash
 * and result.stones, and these two have to stay in step; code that edits result.stones directly
 * must call rebuildHash to restore that. buildEdges has to run before edge distances can be
 * measured: until then signedEdgeDistance reports the cap as its magnitude and inRegion uses the
 * plain region test. The state keeps references to the caller's region and params, so both must
 * outlive it.
 */
#include "kernel/pave/pave_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "kernel/base/crash_guard.h"

namespace gw {

Region offsetRound(const Region& region, double delta) { return offsetRegion(region, delta, "round"); }

Region islandRegion(const Island& island) {
    Region r;
    r.paths.push_back(island.outer);
    for (const Loop2& h : island.holes) r.paths.push_back(h);
    return r;
}

// Each round fills a heap-ordered tree of intervals, asks all its midpoints, then walks one branch
// down by the answers. With 22 halvings and three levels, seven rounds ask 7 midpoints each and an
// eighth asks the last one.
Bisected bisect(double lo, double hi, int halvings, const std::function<bool(double)>& rises) {
    // Halvings asked at once: as many levels of the tree of midpoints as
    // the threads can ask together (2^levels - 1 of them), one on one or
    // two threads. The answer does not depend on it.
    const int threads = tbb::this_task_arena::max_concurrency();
    const int levels = threads >= 7 ? 3 : threads >= 3 ? 2 : 1;
    Bisected at{lo, hi};
    std::vector<Bisected> node;
    // char rather than bool, because vector<bool> packs entries into shared bytes and the threads
    // write different entries at once.
    std::vector<char> answer;
    for (int done = 0; done < halvings;) {
        const int depth = std::min(levels, halvings - done);
        // Node k (from 1) holds its interval; its children are 2k (the
        // lower half) and 2k + 1 (the upper half).
        const std::size_t count = (std::size_t{1} << depth) - 1;
        node.assign(count + 1, Bisected{});
        answer.assign(count + 1, 0);
        node[1] = at;
        for (std::size_t k = 1; 2 * k + 1 <= count; ++k) {
            const double m = 0.5 * (node[k].lo + node[k].hi);
            node[2 * k] = {node[k].lo, m};
            node[2 * k + 1] = {m, node[k].hi};
        }
        if (count == 1) {
            answer[1] = rises(0.5 * (at.lo + at.hi));
        } else {
            tbb::parallel_for(std::size_t{1}, count + 1, guardedBody([&](std::size_t k) {
                                  answer[k] = rises(0.5 * (node[k].lo + node[k].hi));
                              }));
        }
        std::size_t k = 1;
        for (int d = 0; d < depth; ++d) {
            const double m = 0.5 * (node[k].lo + node[k].hi);
            if (answer[k]) at.lo = m;
            else at.hi = m;
            k = 2 * k + (answer[k] ? 1 : 0);
        }
        done += depth;
    }
    return at;
}

// Takes the low end, so the depth returned was itself seen to leave something, or is 0. With upper
// = 60 the answer is within 60 / 2^22, about 0.000014.
double insetDepth(const Region& region, double upper) {
    return bisect(0, upper, 22, [&](double m) { return !offsetRound(region, -m).empty(); }).lo;
}

Point2 pointAtArc(const std::vector<Point2>& points, const std::vector<double>& along, double s) {
    if (points.empty()) return {};
    if (s >= along.back() || points.size() == 1) return points.back();
    const std::size_t hi = static_cast<std::size_t>(std::upper_bound(along.begin(), along.end(), s) - along.begin());
    if (hi == 0) return points.front();
    const std::size_t lo = hi - 1;
    const double t = (s - along[lo]) / std::max(along[hi] - along[lo], 1e-12);
    return {points[lo].x + (points[hi].x - points[lo].x) * t, points[lo].y + (points[hi].y - points[lo].y) * t};
}

// Cuts, does not round: 1.999 gives "1.99" and 12.25 gives "12.2".
std::string sizeText(double diameter) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", diameter);
    return std::string(buf).substr(0, 4);
}

// A distance below the window asked for is exact, so the search stops there. With cap 10 the
// windows are 1, 4 and then 10; a cap of 1 or less is asked directly.
double edgeDistance(const BoundaryIndex& index, double x, double y, double cap) {
    for (double c = std::min(cap, 1.0); c < cap; c *= 4) {
        const double d = index.distance(x, y, c);
        if (d < c) return d;
    }
    return index.distance(x, y, cap);
}

PaveState::PaveState(const Region& reg, const PaveParams& p) : region(reg), params(p), working(reg) {
    sizes.push_back(p.size);
    for (double s : p.fillSizes) sizes.push_back(s);
    std::stable_sort(sizes.begin(), sizes.end(), [](double a, double b) { return a > b; });
    // unique drops only adjacent repeats, so the sort has to come first.
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    double c = std::max(sizes[0] + p.gap, 0.5);
    if (!p.bandSizes.empty()) c = std::max(c, p.gap + p.bandSizes[0] / 2);
    hash = CircleHash(c);
    for (const Circle2& s : p.placed) hash.add(s);
}

void PaveState::buildEdges() {
    haveEdges = edges.build(region, 1.0);
}

void PaveState::place(double x, double y, double r) {
    hash.add({x, y, r});
    result.stones.push_back({x, y, r});
}

void PaveState::rebuildHash() {
    hash.clear();
    for (const Circle2& s : params.placed) hash.add(s);
    for (const Circle2& s : result.stones) hash.add(s);
}

bool PaveState::inRegion(double x, double y) {
    if (!maskTried_) {
        // Set before the build, so a mask that cannot be built is tried once and the exact test
        // serves from then on.
        maskTried_ = true;
        if (!regionMask_.build(region, 0.02)) regionMask_ = RegionMask{};
    }
    // The mask answers for cell centres; a point clear of the edge by more
    // than half a cell diagonal is on the same side as its cell's centre.
    if (haveEdges && regionMask_.cols > 0 && edgeDistance(edges, x, y, 0.05) > 0.03)
        return regionMask_.inside(x, y);
    return regionContains(region, x, y);
}

double PaveState::signedEdgeDistance(double x, double y, double cap) {
    const double d = haveEdges ? edgeDistance(edges, x, y, cap) : cap;
    return inRegion(x, y) ? d : -d;
}

// A stone smaller than the main size takes fillMargin unless that is negative, which means none is
// given. For size 2, r = 0.75 is a fill stone and r = 1 is not.
double PaveState::marginFor(double r) const {
    if (2 * r < params.size - 1e-9 && params.fillMargin >= 0) return params.fillMargin;
    return params.margin;
}

}  // namespace gw
