#include "kernel/pave/pave_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace gw {

Region offsetRound(const Region& region, double delta) { return offsetRegion(region, delta, "round"); }

Region islandRegion(const Island& island) {
    Region r;
    r.paths.push_back(island.outer);
    for (const Loop2& h : island.holes) r.paths.push_back(h);
    return r;
}

double insetDepth(const Region& region, double upper) {
    double lo = 0, hi = upper;
    for (int i = 0; i < 22; ++i) {
        const double m = 0.5 * (lo + hi);
        if (offsetRound(region, -m).empty())
            hi = m;
        else
            lo = m;
    }
    return lo;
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

std::string sizeText(double diameter) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", diameter);
    return std::string(buf).substr(0, 4);
}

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

double PaveState::marginFor(double r) const {
    if (2 * r < params.size - 1e-9 && params.fillMargin >= 0) return params.fillMargin;
    return params.margin;
}

}  // namespace gw
