// Closed rows along loops, rows down the middle of strips, the region the
// stones cover and the row along the edge of a grid's centre zone.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>

#include "kernel/base/crash_guard.h"
#include "kernel/pave/loop_corners.h"
#include "kernel/pave/pave_state.h"
#include "kernel/stones/gem_cut.h"

namespace gw {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

int sharpestCorner(const Loop2& loop) {
    const std::size_t n = loop.size();
    int best = 0;
    double bestAngle = -1;
    for (std::size_t i = 0; i < n; ++i) {
        const Point2& a = loop[(i + n - 1) % n];
        const Point2& b = loop[i];
        const Point2& c = loop[(i + 1) % n];
        const double e1x = b.x - a.x, e1y = b.y - a.y, e2x = c.x - b.x, e2y = c.y - b.y;
        const double l1 = std::hypot(e1x, e1y), l2 = std::hypot(e2x, e2y);
        if (l1 < 1e-9 || l2 < 1e-9) continue;
        const double angle = std::acos(std::clamp((e1x * e2x + e1y * e2y) / (l1 * l2), -1.0, 1.0));
        if (angle > bestAngle) {
            bestAngle = angle;
            best = static_cast<int>(i);
        }
    }
    return best;
}

Loop2 rotateLoop(const Loop2& loop, int k) {
    const std::size_t n = loop.size();
    Loop2 out;
    out.reserve(n);
    if (n == 0) return out;
    const std::size_t s = static_cast<std::size_t>(((k % static_cast<long>(n)) + static_cast<long>(n)) % static_cast<long>(n));
    for (std::size_t i = 0; i < n; ++i) out.push_back(loop[(i + s) % n]);
    return out;
}

double outlineSpacing(const PaveParams& params, double r1, double r2, double angle) {
    const Loop2& outline = params.stoneOutline;
    if (outline.size() < 3) return r1 + r2 + params.gap;
    // Two equal outlines each grown by half the gap do not meet while the
    // centres are further apart than twice the grown outline's reach along
    // the line between them, when the outline is convex and symmetric
    // about its centre. A convex outline grown by e lies inside itself
    // scaled by 1 + e / (its inner radius); an outline that is not
    // symmetric is taken as its enclosing circle.
    double inner = 1e300, outer = 0;
    bool symmetric = true;
    for (int k = 0; k < 72; ++k) {
        const double a = k * kPi / 36;
        const double forth = rayRadius(outline, a), back = rayRadius(outline, a + kPi);
        inner = std::min(inner, forth);
        outer = std::max(outer, forth);
        symmetric = symmetric && std::abs(forth - back) <= 1e-6 * std::max(forth, 1.0);
    }
    if (!(inner > 1e-9)) return r1 + r2 + params.gap;
    const double reach = symmetric ? std::max(rayRadius(outline, angle), inner) : outer;
    return reach * (r1 + r2 + params.gap / inner);
}

double PaveState::rowPitch(double r, double angle) const { return outlineSpacing(params, r, r, angle); }

void PaveState::keepOutlinesApart() {
    if (params.stoneOutline.size() < 3 || result.stones.empty()) return;
    double largest = 0;
    for (const Circle2& s : result.stones) largest = std::max(largest, s.r);
    CircleHash kept(std::max(2 * largest + params.gap, 0.5));
    std::vector<Circle2> out;
    out.reserve(result.stones.size());
    for (const Circle2& s : result.stones) {
        bool clear = true;
        kept.forNear(s.x, s.y, largest + params.gap, [&](std::uint32_t k) {
            const Circle2& o = kept.circles[k];
            const double dx = s.x - o.x, dy = s.y - o.y;
            if (clear && std::hypot(dx, dy) < outlineSpacing(params, s.r, o.r, std::atan2(dy, dx)) - 1e-6) clear = false;
        });
        if (!clear) continue;
        kept.add(s);
        out.push_back(s);
    }
    const std::size_t dropped = result.stones.size() - out.size();
    if (dropped == 0) return;
    result.stones = std::move(out);
    result.notes.push_back("left out " + std::to_string(dropped) + " stones whose outlines came closer than the gap");
}

void PaveState::rowAlongLoop(const Loop2& loop, double r, const RegionMask* avoid) {
    if (loop.empty()) return;
    const Loop2 rot = rotateLoop(loop, sharpestCorner(loop));
    const double L = loopLength(rot);
    // Along a straight row its own direction sets the pitch; a row that
    // turns takes the widest pitch any of its stretches needs.
    double pitch = 2 * r + params.gap;
    if (params.stoneOutline.size() >= 3)
        for (std::size_t i = 0; i + 1 < rot.size(); ++i) {
            const double dx = rot[i + 1].x - rot[i].x, dy = rot[i + 1].y - rot[i].y;
            if (std::hypot(dx, dy) > 1e-9) pitch = std::max(pitch, rowPitch(r, std::atan2(dy, dx)));
        }
    if (L < pitch) {
        double mx = 0, my = 0;
        for (const Point2& p : rot) {
            mx += p.x;
            my += p.y;
        }
        mx /= static_cast<double>(rot.size());
        my /= static_cast<double>(rot.size());
        if (hash.free(mx, my, r, params.gap)) place(mx, my, r);
        return;
    }
    const LoopSample smp = sampleLoop(rot, 0.01);
    if (smp.points.empty()) return;
    const long n = std::max(1L, static_cast<long>(std::floor(L / pitch + 1e-9)));
    const double step = L / static_cast<double>(n);
    for (long j = 0; j < n; ++j) {
        const Point2 p = pointAtArc(smp.points, smp.along, static_cast<double>(j) * step);
        if (avoid && avoid->inside(p.x, p.y)) continue;
        if (!hash.free(p.x, p.y, r, params.gap)) continue;
        place(p.x, p.y, r);
    }
}

Region PaveState::stonesRegion(double distance) const {
    // The row passes ask again and again for the same stones at the same
    // distance; the union of the same polygons is the same region.
    const auto same = [](const Circle2& a, const Circle2& b) { return a.x == b.x && a.y == b.y && a.r == b.r; };
    if (stonesRegionCache_.distance == distance && stonesRegionCache_.stones.size() == result.stones.size() &&
        std::equal(result.stones.begin(), result.stones.end(), stonesRegionCache_.stones.begin(), same))
        return stonesRegionCache_.region;
    Loops2 polys;
    polys.reserve(result.stones.size());
    for (const Circle2& s : result.stones) {
        Loop2 poly;
        poly.reserve(20);
        const double rr = s.r + distance;
        for (int k = 0; k < 20; ++k) {
            const double a = k * 2 * kPi / 20;
            poly.push_back({s.x + rr * std::cos(a), s.y + rr * std::sin(a)});
        }
        polys.push_back(std::move(poly));
    }
    Region region = regionFromPaths(polys, false);
    stonesRegionCache_ = {result.stones, distance, region};
    return region;
}

Loop2 midLine(const Loop2& outer, const Loop2& hole, double spacing, bool& ok) {
    const LoopSample so = sampleLoop(outer, spacing);
    const LoopSample sh = sampleLoop(hole, spacing);
    ok = !so.points.empty() && !sh.points.empty();
    Loop2 mid;
    if (!ok) return mid;
    for (std::size_t i = 0; i < so.points.size(); i += 2) {
        const Point2& p = so.points[i];
        std::size_t best = 0;
        double bd = 1e300;
        for (std::size_t j = 0; j < sh.points.size(); ++j) {
            const double dx = sh.points[j].x - p.x, dy = sh.points[j].y - p.y;
            const double d = dx * dx + dy * dy;
            if (d < bd) {
                bd = d;
                best = j;
            }
        }
        mid.push_back({0.5 * (p.x + sh.points[best].x), 0.5 * (p.y + sh.points[best].y)});
    }
    return mid;
}

namespace {

bool sameLoops(const Loops2& a, const Loops2& b) {
    const auto samePoint = [](const Point2& p, const Point2& q) { return p.x == q.x && p.y == q.y; };
    const auto sameLoop = [&](const Loop2& l, const Loop2& m) {
        return std::equal(l.begin(), l.end(), m.begin(), m.end(), samePoint);
    };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameLoop);
}

}  // namespace

int PaveState::spineRows(Region reg, double r, double minExtent) {
    const std::size_t before = result.stones.size();
    const double pitch = 2 * r + params.gap;
    const double minArea = 0.05 * pitch * pitch;
    // A pass depends only on its region and the stones placed so far. Taking
    // the same stones away again can make the region flip between two
    // roundings for ever while nothing is placed: once a pass leaves the
    // region the pass before began with, and no stone was placed since, the
    // passes left would only repeat those two.
    Region earlier;
    std::size_t stonesEarlier = 0;
    // The loops each island's row runs along, in the order its rows are
    // laid (none for an island too small for a row), depend on the island
    // alone: they are found for all islands side by side (the depth of each
    // is a bisection of offsets, the bulk of a pass), and the rows then laid
    // along them one island after another, in the islands' order, since
    // each row sees the stones of the rows before it.
    const auto spineOf = [&](const Island& isl) {
        Loops2 loops;
        const Region R = islandRegion(isl);
        double x0, y0, x1, y1;
        R.bounds(x0, y0, x1, y1);
        if (std::max(x1 - x0, y1 - y0) < minExtent) return loops;
        if (isl.holes.size() == 1) {
            bool ok = false;
            Loop2 mid = midLine(isl.outer, isl.holes[0], 0.02, ok);
            if (ok) {
                loops.push_back(std::move(mid));
                return loops;
            }
        }
        const double v = insetDepth(R, pitch);
        const Region core = v - 0.004 > 0 ? offsetRound(R, -(v - 0.004)) : R;
        std::vector<std::pair<double, std::size_t>> order;
        for (std::size_t i = 0; i < core.paths.size(); ++i) order.push_back({loopLength(core.paths[i]), i});
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& o : order) loops.push_back(core.paths[o.second]);
        return loops;
    };
    for (int pass = 0; pass < 40 && !reg.empty(); ++pass) {
        const std::size_t stonesNow = result.stones.size();
        const std::vector<Island> isls = islands(reg);
        std::vector<Loops2> spines(isls.size());
        tbb::parallel_for(std::size_t{0}, isls.size(),
                          guardedBody([&](std::size_t k) { spines[k] = spineOf(isls[k]); }));
        for (const Loops2& spine : spines)
            for (const Loop2& loop : spine) rowAlongLoop(loop, r, nullptr);
        const Region rest = differenceRegions(reg, stonesRegion(r + params.gap));
        Loops2 keptLoops;
        for (const Island& isl : islands(rest)) {
            const Region ir = islandRegion(isl);
            if (std::fabs(ir.area()) > minArea)
                for (const Loop2& l : ir.paths) keptLoops.push_back(l);
        }
        Region kept = regionFromPaths(keptLoops, false);
        if (std::fabs(kept.area() - reg.area()) < 1e-6) break;
        if (pass > 0 && result.stones.size() == stonesEarlier && sameLoops(kept.paths, earlier.paths)) break;
        earlier = std::exchange(reg, std::move(kept));
        stonesEarlier = stonesNow;
    }
    return static_cast<int>(result.stones.size() - before);
}

namespace {

// The thin parts of a zone that rows or a grid of the given spacing cannot
// reach: what an opening by just under half the spacing removes, kept where
// large enough to hold a row.
Region thinParts(const Region& zone, double spacing, double pitch) {
    const double f = 0.999 * spacing / 2;
    const Region opened = offsetRound(offsetRound(zone, -f), f);
    const Region thin = differenceRegions(zone, opened);
    Loops2 keptLoops;
    for (const Island& isl : islands(thin)) {
        const Region ir = islandRegion(isl);
        double x0, y0, x1, y1;
        ir.bounds(x0, y0, x1, y1);
        if (std::fabs(ir.area()) > 0.6 * pitch * pitch && std::max(x1 - x0, y1 - y0) > 1.5 * pitch)
            for (const Loop2& l : ir.paths) keptLoops.push_back(l);
    }
    return keptLoops.empty() ? Region{} : regionFromPaths(keptLoops, false);
}

}  // namespace

Region thinPartsOf(const Region& zone, double spacing, double pitch) { return thinParts(zone, spacing, pitch); }

void PaveState::edgeRow(double r, double gap2) {
    const Region zone = offsetRound(working, -(r + params.margin));
    if (zone.empty()) return;
    const double pitch = 2 * r + gap2;
    const Region thin = thinParts(zone, pitch * std::sqrt(3.0) / 2, pitch);
    RegionMask mask;
    const bool haveMask = !thin.empty() && mask.build(offsetRound(thin, 0.03), 0.02);
    if (!thin.empty()) spineRows(thin, r, 0);
    for (const Loop2& loop : zone.paths) rowAlongLoop(loop, r, haveMask ? &mask : nullptr);
}

}  // namespace gw
