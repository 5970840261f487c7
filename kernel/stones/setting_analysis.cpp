/*
 * Measures a field in three separate ways. Support comes from a working setting whose beads are
 * settled before a stone is judged; the showing area comes from cutting polygons against the face;
 * the bare spot comes from scanning the face cell by cell against an index of circles and one of
 * the boundary.
 */
#include "kernel/stones/setting_analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/regions/region_mask.h"
#include "kernel/stones/bead_thinning.h"
#include "kernel/stones/circle_hash.h"
#include "kernel/stones/working_setting.h"

namespace gw {

namespace {

// The corners lie on the circle, so the polygon's area is about 0.3 % below the true one: 3.133 r²
// against 3.142 r².
Loop2 polygon48(double x, double y, double r) {
    Loop2 loop;
    loop.reserve(48);
    for (int i = 0; i < 48; ++i) {
        const double a = i * 2 * std::numbers::pi / 48;
        loop.push_back({x + r * std::cos(a), y + r * std::sin(a)});
    }
    return loop;
}

}  // namespace

std::vector<StoneSupport> stoneSupport(const std::vector<Circle2>& stones, std::vector<Prong2>& beads,
                                       const Region& region, const ProngParams& rules, std::string* error) {
    std::vector<StoneSupport> out;
    if (!checkSettingInput(stones, rules, error)) return out;
    Setting s(stones, beads, region, rules);
    for (Prong2& b : s.beads) s.settle(b);
    s.dirty = true;
    out.reserve(stones.size());
    for (std::size_t i = 0; i < stones.size(); ++i) out.push_back(s.evaluate(int32_t(i)));
    // The settled beads go back only here, so refused input leaves the caller's beads as they
    // were.
    beads = std::move(s.beads);
    return out;
}

double diamondShowing(const Region& region, const std::vector<Circle2>& stones,
                      const std::vector<Prong2>& beads) {
    if (stones.empty()) return 0;
    Loops2 stoneLoops, beadLoops;
    for (const Circle2& c : stones) stoneLoops.push_back(polygon48(c.x, c.y, c.r));
    for (const Prong2& b : beads) beadLoops.push_back(polygon48(b.x, b.y, b.d / 2));
    // Clipping to the face comes first, then the beads are cut away, so a bead takes off only
    // stone area that lies inside the face.
    Region showing = intersectRegions(regionFromPaths(stoneLoops, false), region);
    if (!beadLoops.empty()) showing = differenceRegions(showing, regionFromPaths(beadLoops, false));
    return std::abs(showing.area());
}

double largestBare(const Region& region, const std::vector<Circle2>& stones,
                   const std::vector<Prong2>& beads, std::string* error) {
    if (region.empty()) return 0;
    // The size check uses the same 0.05 cell as the mask below and runs before the indexes and the
    // mask are built.
    if (!scanWithinBound(region, 0.05, "the bare-spot scan", error)) return 0;
    CircleHash hash(1.0);
    for (const Circle2& c : stones) hash.add(c);
    for (const Prong2& b : beads) hash.add({b.x, b.y, b.d / 2});
    BoundaryIndex boundary;
    RegionMask mask;
    if (!boundary.build(region, 1.0, error) || !mask.build(region, 0.05, error)) return 0;
    double best = 0;
    for (int32_t j = 0; j < mask.rows; ++j)
        for (int32_t i = 0; i < mask.cols; ++i) {
            if (!mask.cells[std::size_t(j) * std::size_t(mask.cols) + std::size_t(i)]) continue;
            // Each cell is judged at its centre, hence the half.
            const double x = mask.x0 + (i + 0.5) * mask.cell, y = mask.y0 + (j + 0.5) * mask.cell;
            // A stone or bead within the best so far, or an edge, and the
            // cell cannot beat it; the near look is cheap, so it goes first.
            if (hash.nearestEdge(x, y, best) < best) continue;
            const double edge = boundary.distance(x, y, 3);
            if (!(edge > best)) continue;
            // The nearer of the two distances is the radius of the largest empty circle about this
            // point; best only grows, which lets the tests above skip more cells as the scan goes
            // on.
            best = std::max(best, std::min(hash.nearestEdge(x, y, 3), edge));
        }
    // From radius to width: a best of 0.4 reports a bare spot of 0.8.
    return 2 * best;
}

}  // namespace gw
