/*
 * Takes surplus beads off a field of stones, finds places for new beads in open holes, and sizes a
 * bead for the hole between three stones. Thinning works on a Setting that holds all the beads: it
 * strikes them out one at a time and asks whether the nearby stones are still held, so a decision
 * depends on those before it. Gap filling scans the face as a raster, sorts the points by
 * clearance and places beads greedily, adding each accepted bead to the hash that later candidates
 * are measured against.
 */
#include "kernel/stones/bead_thinning.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <numeric>

#include "kernel/regions/region_islands.h"
#include "kernel/regions/region_mask.h"
#include "kernel/stones/circle_hash.h"
#include "kernel/stones/working_setting.h"

namespace gw {

namespace {

// Returns false so that a caller can set the message and leave in one statement; with a null error
// the message is dropped.
bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

}  // namespace

bool scanWithinBound(const Region& region, double cell, const char* what, std::string* error) {
    double x0, y0, x1, y1;
    region.bounds(x0, y0, x1, y1);
    // An empty region has nothing to scan and passes. A NaN bound makes the comparison false and
    // so falls through to the finite check below.
    if (region.empty() || x0 > x1) return true;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return fail(error, "the face has a point that is not a finite number");
    // Counted in double, so a huge face cannot overflow an integer before the comparison. The 3
    // added on each axis is a margin: 10 by 10 mm at a cell of 0.04 counts as 253 by 253, about
    // 64,000 cells.
    const double cells = ((x1 - x0) / cell + 3) * ((y1 - y0) / cell + 3);
    if (cells > double(kMaxScanCells)) {
        char buf[200];
        // The limit is quoted as the side of a square: 2^22 cells are 2048 a side, which at a cell
        // of 0.04 is 81.92 mm, printed as 82.
        std::snprintf(buf, sizeof buf, "the face is too large for %s (%.0f by %.0f mm; at most %.0f mm square)",
                      what, x1 - x0, y1 - y0, std::sqrt(double(kMaxScanCells)) * cell);
        return fail(error, buf);
    }
    return true;
}

// Goes over the beads once, striking out those the stones can spare. When the input check fails,
// the beads come back as given, not settled.
std::vector<Prong2> thinBeads(const std::vector<Circle2>& stones, const std::vector<Prong2>& beads,
                              const Region& region, const ProngParams& rules, int K, std::string* error) {
    if (!checkSettingInput(stones, rules, error)) return beads;
    Setting s(stones, beads, region, rules);
    for (Prong2& b : s.beads) s.settle(b);
    s.dirty = true;

    std::vector<std::size_t> order(s.beads.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Beads are visited in rows 0.3 high and by x within a row: y = 0.4 falls in row 1, y = 0.5 in
    // row 2. Comparing rounded rows, not raw y within a tolerance, gives the sort a consistent
    // order.
    auto rowOf = [&](std::size_t i) { return std::round(s.beads[i].y / 0.3); };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const double ra = rowOf(a), rb = rowOf(b);
        if (ra != rb) return ra < rb;
        return s.beads[a].x < s.beads[b].x;
    });

    // Striking a bead out only sets its diameter to 0: its centre stays in
    // the grid and its cached fault stays true for it, and a bead of
    // diameter 0 grips nothing, so no rebuild is needed.
    for (std::size_t bi : order) {
        Prong2& B = s.beads[bi];
        if (B.d <= 0 || B.stones.empty()) continue;
        std::vector<int32_t> near;
        s.forStonesNear(B.x, B.y, B.d + s.maxRadius, [&](int32_t i) { near.push_back(i); });
        if (near.empty()) {
            B.d = 0;
            continue;
        }
        bool stays = false;
        for (int32_t i : near) {
            const bool holds = std::find(B.stones.begin(), B.stones.end(), i) != B.stones.end();
            // A stone matters if the bead lists it or bites it by at least 0.1, listed or not.
            if (!holds && !(s.bite(B, i) >= 0.1)) continue;
            const StoneSupport sup = s.evaluate(i);
            // With K = 4, a stone on 4 grips keeps the bead, while one on 5 can spare it. A stone
            // that already has problems keeps it too.
            if (!sup.problems.empty() || sup.grips <= K) {
                stays = true;
                break;
            }
        }
        if (stays) continue;
        const double d = B.d;
        // Trial removal: evaluate now sees the field without this bead, and the first stone that
        // fails puts the diameter back. This pass asks all the nearby stones, not just those that
        // mattered above.
        B.d = 0;
        for (int32_t i : near) {
            const StoneSupport sup = s.evaluate(i);
            if (!sup.problems.empty() || !(sup.grips >= K || sup.facing)) {
                B.d = d;
                break;
            }
        }
    }
    // Collected from s.beads directly, so the visiting order does not show in the result.
    std::vector<Prong2> out;
    for (Prong2& b : s.beads)
        if (b.d > 0) out.push_back(std::move(b));
    return out;
}

// Gathers raster points with enough clearance, sorts them widest first, then tests each with rays,
// sizes a bead for it and shifts the bead off the metal's edge if needed.
std::vector<Prong2> gapBeads(const std::vector<Circle2>& stones, const std::vector<Prong2>& beads,
                             const Region& region, double a, double dmax, double b, std::string* error) {
    std::vector<Prong2> out;
    if (!std::isfinite(a) || !std::isfinite(dmax) || !std::isfinite(b)) {
        fail(error, "gap bead sizes must be finite numbers");
        return out;
    }
    if (!scanWithinBound(region, 0.04, "gap beads", error)) return out;
    // The hash "all" holds everything that takes up room and grows as beads are placed; stoneHash
    // holds stones only, so that a ray can tell a stone from a bead.
    CircleHash all(1.0), stoneHash(1.0);
    for (const Circle2& c : stones) {
        all.add(c);
        stoneHash.add(c);
    }
    for (const Prong2& p : beads) all.add({p.x, p.y, p.d / 2});
    BoundaryIndex boundary;
    RegionMask mask;
    if (!boundary.build(region, 1.0, error) || !mask.build(region, 0.04, error)) return out;

    struct Candidate {
        double clearance, x, y;
    };
    // A bead goes only where at least three rays, each 24 steps of 0.05
    // long, end inside stones: a point with no stone edge within that reach
    // can never take one. kStoneReach adds room for rounding.
    constexpr double kRayReach = 24 * 0.05, kStoneReach = kRayReach + 0.01;
    auto stoneWithinReach = [&](double x, double y) {
        return stoneHash.nearestEdge(x, y, kStoneReach + 0.01) <= kStoneReach;
    };
    // The raster is looked at in square blocks first; a block whose every
    // point lies beyond a stone's reach (its centre further than that plus
    // its half diagonal) is passed over whole. On a face much larger than
    // its field of stones (a band's copies across its seam, bare metal
    // round a cluster) that is most of it.
    constexpr int32_t kBlock = 25;
    // Rounded up so that a part block at the end still counts: 60 columns make 3 blocks, the last
    // one 10 wide.
    const int32_t blockCols = (mask.cols + kBlock - 1) / kBlock, blockRows = (mask.rows + kBlock - 1) / kBlock;
    std::vector<uint8_t> nearStones(std::size_t(blockCols) * std::size_t(blockRows), 0);
    for (int32_t bj = 0; bj < blockRows; ++bj)
        for (int32_t bi = 0; bi < blockCols; ++bi) {
            const int32_t i0 = bi * kBlock, j0 = bj * kBlock;
            const int32_t i1 = std::min(i0 + kBlock, mask.cols) - 1, j1 = std::min(j0 + kBlock, mask.rows) - 1;
            const double cx = mask.x0 + (i0 + i1 + 1) * 0.5 * mask.cell;
            const double cy = mask.y0 + (j0 + j1 + 1) * 0.5 * mask.cell;
            // Measured between cell centres, the only points tested later. For a full block of
            // 0.04 cells this is about 0.68, so the block is kept when a stone's edge lies within
            // about 1.89 of its centre.
            const double half = std::hypot((i1 - i0) * 0.5 * mask.cell, (j1 - j0) * 0.5 * mask.cell) + 1e-9;
            const double lim = kStoneReach + half;
            nearStones[std::size_t(bj) * std::size_t(blockCols) + std::size_t(bi)] =
                stoneHash.nearestEdge(cx, cy, lim + 0.01) <= lim;
        }
    std::vector<Candidate> cands;
    for (int32_t j = 0; j < mask.rows; ++j)
        for (int32_t i = 0; i < mask.cols; ++i) {
            if (!mask.cells[std::size_t(j) * std::size_t(mask.cols) + std::size_t(i)]) continue;
            if (!nearStones[std::size_t(j / kBlock) * std::size_t(blockCols) + std::size_t(i / kBlock)]) continue;
            const double x = mask.x0 + (i + 0.5) * mask.cell, y = mask.y0 + (j + 0.5) * mask.cell;
            // Most cells lie within half the least hole of a stone or bead:
            // a look that near settles them before the full one.
            if (2 * all.nearestEdge(x, y, a / 2) < a) continue;
            const double c = std::min(all.nearestEdge(x, y, 2), boundary.distance(x, y, 2));
            if (2 * c >= a) cands.push_back({c, x, y});
        }
    // Widest first, so a bead is tried at the roomiest point of a hole before the points round it.
    // The stable sort keeps equal clearances in raster order.
    std::stable_sort(cands.begin(), cands.end(),
                     [](const Candidate& p, const Candidate& q) { return p.clearance > q.clearance; });

    for (const Candidate& cand : cands) {
        const double x = cand.x, y = cand.y;
        // Measured again because beads placed since the scan may have narrowed the hole; the
        // stored clearance only sets the order.
        const double stoneDist = all.nearestEdge(x, y, 2);
        const double edgeDist = boundary.distance(x, y, 2);
        const double c = std::min(stoneDist, edgeDist);
        if (2 * c < a) continue;
        if (!stoneWithinReach(x, y)) continue;

        int onStones = 0;
        bool open = false;
        // The walk's points take the side of the point before them while
        // the step cannot reach an edge (the index lists every edge the
        // region test reads, so this is the test's own answer); only steps
        // that come near an edge run the full test.
        constexpr double kStep = 0.05, kClear = kStep + 1e-6, kLook = 2 * kStep;
        const bool candidateInside = regionContains(region, x, y);
        // Eight rays, 45 degrees apart. Each must end at the region's edge, a stone or a bead; one
        // that runs its full length makes the place open and rejects it. Only endings on stones
        // count towards the three needed.
        for (int k = 0; k < 8 && !open; ++k) {
            const double ang = k * std::numbers::pi / 4, ux = std::cos(ang), uy = std::sin(ang);
            bool ended = false;
            bool inside = candidateInside;
            double clear = edgeDist;
            for (int step = 1; step <= 24; ++step) {
                const double t = step * kStep, qx = x + t * ux, qy = y + t * uy;
                if (!(clear > kClear)) inside = regionContains(region, qx, qy);
                if (!inside) {
                    ended = true;
                    break;
                }
                clear = boundary.distance(qx, qy, kLook);
                if (all.nearestEdge(qx, qy, 0.01) <= 0) {
                    ended = true;
                    if (stoneHash.nearestEdge(qx, qy, 0.01) <= 0) ++onStones;
                    break;
                }
            }
            if (!ended) open = true;
        }
        if (open || onStones < 3) continue;
        // The metal's edge must be more than 0.1 further off than the nearest stone or bead: with
        // stoneDist 0.3, an edgeDist of 0.38 is refused and 0.45 passes.
        if (edgeDist <= stoneDist + 0.1) continue;

        // The bead is meant to overlap its neighbours by 0.05 a side. c = 0.3 gives m = 0.7, which
        // b = 0.6 leaves alone (limits 0.51 and 0.78). b = 1.2 lifts D to 1.02, and its radius
        // 0.51 exceeds c + 0.2, so the hole is skipped.
        const double m = 2 * c + 0.1;
        double D;
        if (b > 0) {
            D = std::clamp(m, 0.85 * b, 1.3 * b);
            if (D / 2 > c + 0.2) continue;
        } else {
            D = std::min(m, dmax);
        }
        if (!(D > 0)) continue;
        const double need = D / 2 + 0.02, cap = std::max(2.0, need + 0.2);
        double px = x, py = y, cur = boundary.distance(px, py, cap);
        // Climbs away from the metal's edge in at most six moves, each to the best of 16
        // directions and no longer than 0.1. A move must gain distance and stay inside the region,
        // or the climb stops.
        for (int round = 0; round < 6 && cur < need; ++round) {
            const double st = std::min(need - cur + 0.005, 0.1);
            double bestD = cur, bx = px, by = py;
            bool found = false;
            for (int k = 0; k < 16; ++k) {
                const double ang = k * 22.5 * std::numbers::pi / 180;
                const double qx = px + st * std::cos(ang), qy = py + st * std::sin(ang);
                const double d = boundary.distance(qx, qy, cap);
                if (d > bestD && regionContains(region, qx, qy)) {
                    bestD = d;
                    bx = qx;
                    by = qy;
                    found = true;
                }
            }
            if (!found) break;
            px = bx;
            py = by;
            cur = bestD;
        }
        // The same limit as need, less a hair for rounding; a bead still too near the edge is
        // dropped.
        if (cur < D / 2 + 0.02 - 1e-6) continue;
        Prong2 bead;
        bead.x = px;
        bead.y = py;
        bead.d = D;
        out.push_back(bead);
        // Later candidates must see this bead, or neighbouring points of the same hole would each
        // get one.
        all.add({px, py, D / 2});
    }
    return out;
}

double holeBead(double D, double g, double t, const ProngParams& rules, std::string* error) {
    const struct {
        const char* name;
        double v;
    } args[] = {{"stone size", D}, {"gap", g}, {"bite", t}};
    // The test is negated as a whole so that NaN is refused as well.
    for (const auto& arg : args)
        if (!(std::isfinite(arg.v) && arg.v > 0)) {
            fail(error, std::string("the ") + arg.name + " must be a finite number above 0");
            return 0;
        }
    const double H = rules.height > 0 ? rules.height : rules.heightRatio * D;
    // The stones' centres form a triangle of side D + g, whose middle lies (D + g) / sqrt(3) from
    // each centre; less the stone's radius, that is the distance to a girdle. D = 2 and g = 0.1
    // give about 0.212, so a bite of 0.1 needs R of about 0.312.
    const double reach = (D + g) / std::sqrt(3.0) - D / 2;
    for (int64_t k = 0;; ++k) {
        // Worked out from k each time, so rounding does not build up over the steps. Sizes rise,
        // so the first that passes is the smallest.
        const double d = 0.2 + 0.01 * double(k);
        if (!(d < 2 * D)) break;
        const double R = beadRadiusAt(d, H, rules.embed, D * rules.girdleHeight);
        if (R >= 0 && R - reach >= t) return d;
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "no bead below %.2f mm reaches %.2f mm over %.2f mm stones %.2f mm apart",
                  2 * D, t, D, g);
    fail(error, buf);
    return 0;
}

}  // namespace gw
