// The packed field: stones added one at a time where they touch two stones
// already there, or one stone and the edge of the zone of centres, nearest
// the outline first; the settling passes that even it out; the size-step
// rule between neighbours and the room left round a point.
#include <algorithm>
#include <cmath>

#include "kernel/pave/loop_corners.h"
#include "kernel/pave/pave_state.h"

namespace gw {

namespace {

struct Cand {
    double key;
    double x;
    double y;
};

// The standard heap functions keep the greatest element in front; the reversed comparison brings
// the smallest key there.
struct CandAfter {
    bool operator()(const Cand& a, const Cand& b) const { return a.key > b.key; }
};

struct CornerSeed {
    Point2 corner;
    RegionMask mask;
};

// Index of the listed size nearest to diameter `d`, the first of equals: for sizes 2, 1.5, 1 and d
// = 1.7 it is 1. A list of fewer than two sizes gives 0.
std::size_t nearestSizeIndex(const std::vector<double>& sizes, double d) {
    if (sizes.size() < 2) return 0;
    std::size_t best = 0;
    for (std::size_t i = 1; i < sizes.size(); ++i)
        if (std::fabs(sizes[i] - d) < std::fabs(sizes[best] - d)) best = i;
    return best;
}

}  // namespace

// Grows the field greedily from the circles already in the hash: each one offers touching spots to
// a heap, and each stone placed offers its own. Returns the stones placed from the heap, without
// the corner seeds, and 0 when there is no zone or nothing to grow from.
int PaveState::packStones(double r, double g, bool seedCorners) {
    const double m = marginFor(r);
    const Region zone = offsetRound(working, -(r + m));
    if (zone.empty()) return 0;
    RegionMask zoneMask;
    BoundaryIndex zoneEdges;
    if (!zoneMask.build(zone, 0.02) || !zoneEdges.build(zone, 0.5)) return 0;

    std::vector<CornerSeed> seeds;
    if (seedCorners) {
        for (const Island& isl : islands(zone)) {
            CornerSeed cs;
            if (!cs.mask.build(offsetRound(islandRegion(isl), 0.02), 0.02)) continue;
            cs.corner = isl.outer.empty() ? Point2{} : isl.outer[static_cast<std::size_t>(sharpestCorner(isl.outer))];
            seeds.push_back(std::move(cs));
            const Point2 c = seeds.back().corner;
            // If the corner is taken no stone is placed, but the seed stays in the list and still
            // ranks the spots of its island. `cs` has been moved from, hence the read through
            // seeds.back().
            if (!isl.outer.empty() && hash.free(c.x, c.y, r, g)) place(c.x, c.y, r);
        }
    }
    if (hash.circles.empty()) return 0;
    // Taken after seeding; later stones all have radius r, so this bound holds for the whole run.
    const double maxR = std::max(hash.maxRadius(), r);

    // Spots that touch the margin line lie on the zone's edge, where rounding may put them just
    // outside, so anything within 0.005 passes. Beyond 0.03 the 0.02 raster is fine enough; the
    // exact test serves the band between.
    const auto inZone = [&](double x, double y) {
        const double d = edgeDistance(zoneEdges, x, y, 0.05);
        if (d <= 0.005) return true;
        if (d > 0.03) return zoneMask.inside(x, y);
        return regionContains(zone, x, y);
    };
    // Smaller keys go first. With seeds the key is the distance to the sharpest corner of the
    // spot's own island, so the field spreads from there; otherwise it is the distance to the
    // outline.
    const auto keyOf = [&](double x, double y) {
        if (seedCorners && !seeds.empty()) {
            for (const CornerSeed& cs : seeds)
                if (cs.mask.inside(x, y)) return std::hypot(x - cs.corner.x, y - cs.corner.y);
        }
        return haveEdges ? edgeDistance(edges, x, y, 60) : 60.0;
    };

    std::vector<Cand> heap;
    // A segment can be listed in several cells. The stamp, raised for each circle, marks those
    // already handled without clearing the array.
    std::vector<std::uint32_t> segSeen(zoneEdges.segs.size(), 0);
    std::uint32_t stamp = 0;
    const auto push = [&](double x, double y) {
        heap.push_back({keyOf(x, y), x, y});
        std::push_heap(heap.begin(), heap.end(), CandAfter{});
    };
    const auto pushCandidates = [&](std::uint32_t i) {
        const Circle2 c = hash.circles[i];
        const double A = c.r + r + g;
        // The reach is the largest A + B possible, beyond which no stone of radius r can touch
        // both circles.
        hash.forNear(c.x, c.y, c.r + maxR + 2 * r + 2 * g, [&](std::uint32_t j) {
            if (j == i) return;
            const Circle2& cj = hash.circles[j];
            const double B = cj.r + r + g;
            const double dx = cj.x - c.x, dy = cj.y - c.y;
            const double d = std::hypot(dx, dy);
            if (d < 1e-9 || d > A + B || d < std::fabs(A - B)) return;
            // The new centre lies A from one centre and B from the other, so the two spots are
            // where those circles cross. With A = B = d = 2, a is 1 and h is 1.732: halfway along,
            // 1.732 to either side. The floor at 0 absorbs rounding when the circles barely meet.
            const double a = (d * d + A * A - B * B) / (2 * d);
            const double h = std::sqrt(std::max(A * A - a * a, 0.0));
            const double ux = dx / d, uy = dy / d;
            const double bx = c.x + a * ux, by = c.y + a * uy;
            const double px[2] = {bx - h * uy, bx + h * uy};
            const double py[2] = {by + h * ux, by - h * ux};
            for (int k = 0; k < 2; ++k)
                if (zoneMask.inside(px[k], py[k])) push(px[k], py[k]);
        });
        // Spots where the new stone touches this one and the margin line.
        const double h = A;
        const auto clampCell = [](double v, int32_t n) {
            return static_cast<int32_t>(std::clamp(v, 0.0, static_cast<double>(n - 1)));
        };
        // Must come before the clampCell calls, since std::clamp needs its upper bound n - 1 to be
        // no less than 0.
        if (zoneEdges.cols <= 0 || zoneEdges.rows <= 0) return;
        const int32_t c0 = clampCell(std::floor((c.x - h - zoneEdges.x0) / zoneEdges.cell), zoneEdges.cols);
        const int32_t c1 = clampCell(std::floor((c.x + h - zoneEdges.x0) / zoneEdges.cell), zoneEdges.cols);
        const int32_t r0 = clampCell(std::floor((c.y - h - zoneEdges.y0) / zoneEdges.cell), zoneEdges.rows);
        const int32_t r1 = clampCell(std::floor((c.y + h - zoneEdges.y0) / zoneEdges.cell), zoneEdges.rows);
        ++stamp;
        for (int32_t row = r0; row <= r1; ++row) {
            for (int32_t col = c0; col <= c1; ++col) {
                for (const std::uint32_t s : zoneEdges.cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(zoneEdges.cols) +
                                                              static_cast<std::size_t>(col)]) {
                    if (segSeen[s] == stamp) continue;
                    segSeen[s] = stamp;
                    const Point2 p0 = zoneEdges.segs[s].a, p1 = zoneEdges.segs[s].b;
                    const double ex = p1.x - p0.x, ey = p1.y - p0.y;
                    // Solves |p0 + t * e - c| = h for t, keeping roots on the segment. For c at
                    // the origin, h = 1 and a segment from (-2, 0) to (2, 0), qa = 16, qb = -16,
                    // qc = 3 and t = 0.25 and 0.75, the points x = -1 and x = 1.
                    const double qa = ex * ex + ey * ey;
                    if (qa < 1e-18) continue;
                    const double fx = p0.x - c.x, fy = p0.y - c.y;
                    const double qb = 2 * (ex * fx + ey * fy);
                    const double qc = fx * fx + fy * fy - h * h;
                    const double disc = qb * qb - 4 * qa * qc;
                    if (disc < 0) continue;
                    const double sq = std::sqrt(disc);
                    const double ts[2] = {(-qb - sq) / (2 * qa), (-qb + sq) / (2 * qa)};
                    for (double t : ts)
                        if (t >= 0 && t <= 1) push(p0.x + t * ex, p0.y + t * ey);
                }
            }
        }
    };

    for (std::size_t i = 0; i < hash.circles.size(); ++i) pushCandidates(static_cast<std::uint32_t>(i));
    int count = 0;
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), CandAfter{});
        const Cand cd = heap.back();
        heap.pop_back();
        // Spots are checked when popped, because stones placed since the push may have covered
        // them. A rejected spot can be dropped for good: stones are only added in this loop, so a
        // blocked spot stays blocked.
        if (!hash.free(cd.x, cd.y, r, g)) continue;
        if (!inZone(cd.x, cd.y)) continue;
        if (!sizeStepsAllow(-1, cd.x, cd.y, r)) continue;
        place(cd.x, cd.y, r);
        pushCandidates(static_cast<std::uint32_t>(hash.circles.size() - 1));
        ++count;
    }
    return count;
}

// `skip` is a hash index left out of the comparison, -1 for none. Stones below the step size are
// exempt, both as the stone asked about and as neighbours. `sizes` must not be empty once the rule
// applies, and its first entry serves as the largest size in the search.
bool PaveState::sizeStepsAllow(long skip, double x, double y, double r) const {
    const double T = params.stepMinSize;
    if (T <= 0 || 2 * r < T - 1e-9) return true;
    const std::size_t k = nearestSizeIndex(sizes, 2 * r);
    bool allow = true;
    hash.forNear(x, y, r + sizes[0] / 2 + 0.1, [&](std::uint32_t j) {
        if (!allow || static_cast<long>(j) == skip) return;
        const Circle2& cj = hash.circles[j];
        if (2 * cj.r < T - 1e-9) return;
        // Counts as touching when the clearance is less than the gap plus 0.05. With sizeSteps =
        // 2, places 1 and 4 in the size list are 3 apart and the spot is refused.
        if (std::hypot(x - cj.x, y - cj.y) - cj.r - r < params.gap + 0.05) {
            const std::size_t kj = nearestSizeIndex(sizes, 2 * cj.r);
            const long steps = std::labs(static_cast<long>(kj) - static_cast<long>(k));
            if (steps > params.sizeSteps) allow = false;
        }
    });
    return allow;
}

// Moves the stones from index `first` on and leaves those before it where they are. Depends on the
// hash holding params.placed first and then result.stones in order, so that stone h is circle F +
// h. Stones that no longer fit at the end are dropped, so the list can get shorter.
void PaveState::settleStones(std::size_t first, int passes) {
    std::vector<Circle2>& stones = result.stones;
    if (first >= stones.size()) return;
    const std::size_t F = params.placed.size();
    const double gap = params.gap;
    const double wMin = sizes.back();
    double R = 0;
    for (const Circle2& s : stones) R = std::max(R, s.r);

    std::vector<Point2> disp(stones.size() - first);
    for (int p = 0; p < passes; ++p) {
        // The last 8 passes only push apart, so that pulling does not reopen overlaps: of 30
        // passes the first 22 draw in. With 8 or fewer none do.
        const bool drawIn = p < passes - 8;
        for (std::size_t h = first; h < stones.size(); ++h) {
            const Circle2 c = stones[h];
            double mx = 0, my = 0;
            const double reach = wMin / 2 + R + c.r + gap;
            hash.forNear(c.x, c.y, reach, [&](std::uint32_t j) {
                if (j == F + h) return;
                const Circle2& cj = hash.circles[j];
                const double dx = c.x - cj.x, dy = c.y - cj.y;
                const double dd = std::hypot(dx, dy);
                if (dd > reach) return;
                const double d = std::max(dd, 1e-9);
                const double s = d - (gap + c.r + cj.r);
                if (s < 0) {
                    // Each stone of a pair takes half the overlap, so two moving stones 0.04 too
                    // close go 0.02 each. Against a stone that stays put, one pass closes half.
                    mx += dx / d * (-s) / 2;
                    my += dy / d * (-s) / 2;
                } else if (drawIn && s < wMin / 2) {
                    mx -= dx / d * 0.2 * s;
                    my -= dy / d * 0.2 * s;
                }
            });
            const double m = marginFor(c.r);
            const double cap = 2 * c.r + m + 0.5;
            const double e = signedEdgeDistance(c.x, c.y, cap) - (c.r + m);
            if (e < 0 || (drawIn && e < 0.6 * c.r)) {
                // Central differences give the direction in which the edge distance grows, which
                // is inward. A stone too near the edge moves in by 0.8 of the shortfall; one with
                // a little slack moves out by 0.4 of it, the amount then being negative. With c.r
                // = 1 and m = 0, a distance of 0.9 gives 0.08 inward and 1.2 gives 0.08 outward.
                const double gx = (signedEdgeDistance(c.x + 0.02, c.y, cap) - signedEdgeDistance(c.x - 0.02, c.y, cap)) / 0.04;
                const double gy = (signedEdgeDistance(c.x, c.y + 0.02, cap) - signedEdgeDistance(c.x, c.y - 0.02, cap)) / 0.04;
                const double len = std::hypot(gx, gy);
                if (len > 1e-9) {
                    const double amount = e < 0 ? -e * 0.8 : -e * 0.4;
                    mx += gx / len * amount;
                    my += gy / len * amount;
                }
            }
            disp[h - first] = {mx, my};
        }
        // Moves are applied after all have been worked out, so the result of a pass does not
        // depend on the stones' order. The 0.08 limit keeps summed pushes from throwing a stone
        // past its neighbours.
        for (std::size_t h = first; h < stones.size(); ++h) {
            Point2 d = disp[h - first];
            const double len = std::hypot(d.x, d.y);
            if (len > 0.08) d = {d.x * 0.08 / len, d.y * 0.08 / len};
            stones[h].x += d.x;
            stones[h].y += d.y;
        }
        rebuildHash();
    }

    std::vector<Circle2> moved(stones.begin() + static_cast<std::ptrdiff_t>(first), stones.end());
    // The moved stones must leave the hash before being tested, or each would be blocked by its
    // own entry. They return one by one, so of two that are still too close the earlier one stays.
    stones.resize(first);
    rebuildHash();
    // Kept stones must still keep the full gap: the passes above push
    // apart but do not promise it.
    const double freeGap = gap;
    for (const Circle2& c : moved) {
        const double sd = signedEdgeDistance(c.x, c.y, c.r + params.margin + 1);
        if (sd >= c.r + marginFor(c.r) - 0.02 && hash.free(c.x, c.y, c.r, freeGap)) place(c.x, c.y, c.r);
    }
}

// The largest radius stone i could have at (x, y), up to about maxR; further stones may not be
// looked at. Negative when the point is outside the region or too near something. A stone 3 away
// with radius 1 and a gap of 0.1 leaves 1.9.
double PaveState::roomAt(std::size_t i, double x, double y, double maxR) {
    const std::size_t F = params.placed.size();
    double room = inRegion(x, y) && haveEdges ? edgeDistance(edges, x, y, maxR + 0.5) - params.margin : -1;
    hash.forNear(x, y, 2 * maxR + 0.5, [&](std::uint32_t j) {
        if (j == F + i) return;
        // Takes the stone's current values from result.stones, which may have changed since the
        // hash was built; the hash copy serves for the placed circles.
        const Circle2& c = j >= F && j - F < result.stones.size() ? result.stones[j - F] : hash.circles[j];
        room = std::min(room, std::hypot(x - c.x, y - c.y) - c.r - params.gap);
    });
    return room;
}

}  // namespace gw
