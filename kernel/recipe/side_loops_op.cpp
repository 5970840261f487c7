// The side loops op: two jump rings fused onto the outermost letters of an
// outline so the piece hangs level on its chain.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kernel/recipe/region_ops.h"
#include "kernel/regions/shapes.h"

namespace gw {

using nlohmann::json;

namespace {

// Heights are tried every 0.05 mm; an outline taller than this above its
// centre of gravity is no pendant and would make the search unbounded.
constexpr int kMaxHeights = 20000;

// Sums the signed triangles between each edge and the origin; s ends as twice the signed area,
// hence the division by 3 * s. Holes wind the other way and subtract themselves. The triangle
// (0,0), (3,0), (0,3) gives s = 9 and sx = 27, so x = 1.
Point2 centreOfGravity(const Region& region) {
    double s = 0, sx = 0, sy = 0;
    for (const Loop2& loop : region.paths) {
        const std::size_t n = loop.size();
        for (std::size_t i = 0; i < n; ++i) {
            const Point2& a = loop[i];
            const Point2& b = loop[(i + 1) % n];
            const double k = a.x * b.y - b.x * a.y;
            s += k;
            sx += (a.x + b.x) * k;
            sy += (a.y + b.y) * k;
        }
    }
    // Written as a negated comparison so that a NaN area also takes this exit, along with empty
    // and degenerate outlines.
    if (!(std::fabs(s) > 1e-12)) return {0, 0};
    return {sx / (3 * s), sy / (3 * s)};
}

double rounded(double v, int decimals) {
    const double f = std::pow(10.0, decimals);
    return std::round(v * f) / f;
}

// Two decimals, cut to four characters: 0.15, 12.3, 0.10.
std::string shortMm(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", rounded(v, 2));
    return std::string(buffer).substr(0, 4);
}

Region disc(Point2 c, double radius) { return discRegion(c, radius, 72); }

// Tries ring positions against one outline and builds the joined region. It holds the outline by
// reference, so the outline has to outlive it.
struct Rings {
    const Region& outline;
    double ringRadius;
    double holeRadius;
    double clearance;

    // Where a ring at height y, sunk `embed` into the outline's outermost
    // edge on `side` (-1 left, +1 right), would sit; nothing when it cannot.
    std::optional<Point2> place(int side, double y, double embed) const {
        std::vector<double> crossings;
        for (const Loop2& loop : outline.paths) {
            const std::size_t n = loop.size();
            for (std::size_t i = 0; i < n; ++i) {
                const Point2& a = loop[i];
                const Point2& b = loop[(i + 1) % n];
                // The half-open test counts a vertex lying exactly on the line once when the
                // outline passes through it, and skips horizontal edges, which would otherwise
                // divide by zero below.
                if ((a.y > y) == (b.y > y)) continue;
                crossings.push_back(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y));
            }
        }
        if (crossings.size() < 2) return std::nullopt;
        const auto [lo, hi] = std::minmax_element(crossings.begin(), crossings.end());
        const double edge = side < 0 ? *lo : *hi;
        // A right edge at 10 with ring radius 2 and embed 0.35 puts the centre at 11.65, so the
        // ring's inner side reaches 9.65, inside the metal.
        const Point2 c{edge + side * (ringRadius - embed), y};

        // The hole, with a little room for the chain, must be clear of metal.
        if (!intersectRegions(disc(c, holeRadius + 0.25), outline).empty()) return std::nullopt;
        const Region near = intersectRegions(disc(c, ringRadius + clearance), outline);
        if (near.empty()) return c;
        // Metal reaching round the ring's outer side (a swash, a neighbouring
        // stroke) would close the ring in.
        double minX, minY, maxX, maxY;
        near.bounds(minX, minY, maxX, maxY);
        if (side > 0 && maxX > c.x + 0.25 * ringRadius) return std::nullopt;
        if (side < 0 && minX < c.x - 0.25 * ringRadius) return std::nullopt;
        return c;
    }

    // Both rings are added before either hole is cut. Cutting a hole earlier would let a later
    // union fill it again.
    Region with(Point2 left, Point2 right) const {
        Region r = unionRegions(unionRegions(outline, disc(left, ringRadius)), disc(right, ringRadius));
        r = differenceRegions(r, disc(left, holeRadius));
        return differenceRegions(r, disc(right, holeRadius));
    }
};

}  // namespace

bool opSideLoops(BuildCtx& ctx, Params& params, Entity& entity) {
    const json* ofValue = params.get("of");
    const std::optional<Region> of = ctx.region(ofValue != nullptr ? *ofValue : json());
    if (!of) return false;
    const Region& outline = *of;
    if (outline.empty()) {
        ctx.error("side_loops: the outline is empty");
        return false;
    }

    const Point2 g = centreOfGravity(outline);
    double minX, minY, maxX, maxY;
    outline.bounds(minX, minY, maxX, maxY);
    const double R = params.num("ring") / 2;
    const double r = params.num("hole") / 2;
    if (r >= R - 0.3) {
        ctx.error("side_loops: the hole must leave at least 0.3 mm of ring");
        return false;
    }
    // This refers to the region held in `of`, which lives until the op returns.
    const Rings rings{outline, R, r, params.num("clearance")};
    const bool balance = params.flag("balance");

    // A height that is not a number counts as not given.
    double target;
    std::vector<double> heights;
    if (const json* h = params.has("height") ? params.get("height") : nullptr; h && h->is_number()) {
        target = g.y + h->get<double>();
        heights.push_back(target);
    } else {
        // Without a given height the rings aim for a fifth of the way from the centre of gravity
        // to the top; a given height becomes the only candidate.
        target = g.y + 0.2 * (maxY - g.y);
        const double span = (maxY - R + 1e-9 - g.y) / 0.05;
        if (span > kMaxHeights) {
            ctx.error("side_loops: the outline is too tall (at most " +
                      std::to_string(kMaxHeights / 20) + " mm from its centre of gravity to its top)");
            return false;
        }
        // Candidates start just above the centre of gravity and stop where the ring's top would
        // pass the outline's top. Each is computed from k rather than accumulated, so rounding
        // does not build up. A very low outline yields no candidates and ends in the error below.
        for (int k = 1; g.y + 0.05 * k <= maxY - R + 1e-9; ++k) heights.push_back(g.y + 0.05 * k);
    }

    // This is how far a ring may sink beyond the basic 0.35 mm. The total stays within 0.9 mm and
    // within R - r - 0.25, which keeps the edge at that height outside the hole's margin. With R =
    // 2 and r = 1 the total is 0.75, leaving 0.4 extra.
    const double extra = std::min(R - r - 0.25, 0.9) - 0.35;
    double gx = g.x;
    Point2 left, right;
    // The rings add metal and so shift the centre of gravity they are balanced against. Each pass
    // searches again with the updated gx, and the loop ends early once it moves by less than 0.002
    // mm.
    for (int pass = 0; pass < 3; ++pass) {
        double bestCost = std::numeric_limits<double>::infinity();
        bool found = false;
        for (const double y : heights) {
            const std::optional<Point2> l0 = rings.place(-1, y, 0.35);
            if (!l0) continue;
            const std::optional<Point2> r0 = rings.place(1, y, 0.35);
            if (!r0) continue;
            // Sinking a ring deeper moves the rings' midpoint towards the
            // piece: the lighter side's ring goes deeper.
            double embedLeft = 0.35, embedRight = 0.35;
            if (balance) {
                // Moving one ring shifts the midpoint by half as much, hence the factor 2. If the
                // centre of gravity is 0.1 mm to the right of the midpoint, the left ring sinks
                // 0.2 mm deeper, to 0.55 in all.
                const double n = gx - (l0->x + r0->x) / 2;
                if (n > 0) {
                    embedLeft = std::min(extra, 2 * n) + 0.35;
                } else {
                    embedRight = std::min(extra, -2 * n) + 0.35;
                }
            }
            // Both places are tested again, since a deeper ring can bring its hole or outer side
            // against metal.
            const std::optional<Point2> l = rings.place(-1, y, embedLeft);
            if (!l) continue;
            const std::optional<Point2> rr = rings.place(1, y, embedRight);
            if (!rr) continue;
            double cost = std::fabs(y - target);
            // Balance outweighs height: beyond a free 0.01 mm each millimetre off balance costs
            // 100, so 0.03 mm off counts as much as sitting 2 mm from the target height.
            if (balance) cost += 100 * std::max(std::fabs(gx - (l->x + rr->x) / 2) - 0.01, 0.0);
            if (cost < bestCost) {
                bestCost = cost;
                left = *l;
                right = *rr;
                found = true;
            }
        }
        if (!found) {
            ctx.error("side_loops: no height where both rings can be fused to the outline with their "
                      "holes clear (try a smaller ring or hole)");
            return false;
        }
        const double next = centreOfGravity(rings.with(left, right)).x;
        if (std::fabs(next - gx) < 0.002) break;
        gx = next;
    }

    const double y = left.y;
    Region region = rings.with(left, right);
    Point2 c = centreOfGravity(region);
    const double m = (left.x + right.x) / 2;
    double u = 0, v = 0;
    if (balance && std::fabs(c.x - m) > 0.05) {
        // Pull the heavier side's ring out on a neck until the midpoint sits
        // over the centre of gravity.
        const double w = std::max(1.2 * r, 1.0);
        Point2 movedLeft = left, movedRight = right;
        for (int i = 0; i < 12; ++i) {
            // The same halving applies here: 0.2 mm off balance lengthens that side's neck by 0.4.
            // The neck's own metal then moves the centre of gravity, so the step is repeated up to
            // 12 times until less than 0.005 mm remains.
            const double d = c.x - (movedLeft.x + movedRight.x) / 2;
            if (d >= 0) {
                v = std::max(v + 2 * d, 0.0);
            } else {
                u = std::max(u - 2 * d, 0.0);
            }
            movedLeft = {left.x - u, y};
            movedRight = {right.x + v, y};
            region = rings.with(movedLeft, movedRight);
            if (u > 0) {
                // The box runs from the moved ring's centre to R past the old one, so it ties into
                // the outline. The hole is cut out of the box first, or the neck would close half
                // of it.
                region = unionRegions(region, differenceRegions(boxRegion(left.x - u, y - w / 2, left.x + R, y + w / 2),
                                                                disc(movedLeft, r)));
            }
            if (v > 0) {
                region = unionRegions(region, differenceRegions(boxRegion(right.x - R, y - w / 2, right.x + v, y + w / 2),
                                                                disc(movedRight, r)));
            }
            c = centreOfGravity(region);
            if (std::fabs(c.x - (movedLeft.x + movedRight.x) / 2) < 0.005) break;
        }
        ctx.log.push_back({{"op", ctx.currentOp},
                           {"note", "too lopsided for fused rings to hang level: a neck of " + shortMm(u + v) +
                                        " mm on the " + (u > 0 ? "left" : "right") + " ring balances it"}});
        left = movedLeft;
        right = movedRight;
        // The remaining error is measured on the final region, and the op still succeeds with a
        // warning when the necks could not remove it.
        const double off = std::fabs(c.x - (left.x + right.x) / 2);
        if (off > 0.05) {
            ctx.warn("side_loops: the rings could only be balanced to " + shortMm(off) +
                     " mm; the piece will hang slightly tilted");
        }
    }

    const double mid = (left.x + right.x) / 2;
    entity.kind = "region";
    entity.region = std::move(region);
    // These figures describe the finished region, rings and necks included. A positive
    // off_balance_mm means the centre of gravity lies to the right of the rings' midpoint, and it
    // is logged even when balancing is off.
    ctx.log.push_back({{"op", ctx.currentOp},
                       {"centre_of_gravity", {rounded(c.x, 2), rounded(c.y, 2)}},
                       {"rings", {{rounded(left.x, 2), rounded(y, 2)}, {rounded(right.x, 2), rounded(y, 2)}}},
                       {"off_balance_mm", rounded(c.x - mid, 3)},
                       {"rings_above_centre_mm", rounded(y - c.y, 2)},
                       {"neck_mm", rounded(u + v, 2)}});
    return true;
}

}  // namespace gw
