/*
 * Finds the sharp corners of a region's outline, cuts them out as pieces and places beads in them.
 * Each loop is resampled at a near-even spacing so that angles can be measured over fixed numbers
 * of samples. sharpTips returns each corner as two arms of samples running away from the tip, with
 * equal indices opposite each other; sharpPoints and pointBeads both walk these arms to find the
 * width of the metal.
 */
#include "kernel/stones/sharp_tips.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/regions/region_islands.h"
#include "kernel/regions/region_mask.h"
#include "kernel/stones/circle_hash.h"

namespace gw {

namespace {

// At this spacing in mm, 20 samples span about 1 mm of outline and 10 about 0.5 mm.
constexpr double kSpacing = 0.05;
constexpr double kDeg = 180 / std::numbers::pi;

bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Samples every 0.05 along each edge of the closed loop.
std::vector<Point2> resample(const Loop2& loop) {
    std::vector<Point2> s;
    for (std::size_t k = 0; k < loop.size(); ++k) {
        const Point2 a = loop[k], b = loop[(k + 1) % loop.size()];
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        if (!(len > 0)) continue;
        // The count restarts at each corner, so corners are always samples and the last step of an
        // edge may be shorter. An edge of 0.12 gives 0, 0.05 and 0.10; its end belongs to the next
        // edge.
        for (int64_t i = 0;; ++i) {
            const double t = double(i) * kSpacing;
            if (!(t < len)) break;
            s.push_back({a.x + (b.x - a.x) * t / len, a.y + (b.y - a.y) * t / len});
        }
    }
    return s;
}

// Counts the samples before making them, so a huge outline is refused
// instead of allocated.
bool samplesWithinBound(const Region& region, std::string* error) {
    double total = 0;
    for (const Loop2& loop : region.paths) {
        if (loop.size() < 3) continue;
        for (std::size_t k = 0; k < loop.size(); ++k) {
            const Point2 a = loop[k], b = loop[(k + 1) % loop.size()];
            // Must come before the sum is compared: a NaN total would pass the bound. Each b is
            // checked when its turn as a comes.
            if (!std::isfinite(a.x) || !std::isfinite(a.y))
                return fail(error, "the region has a point that is not a finite number");
            // Never less than resample makes: for an edge of 0.12 this counts 4 where 3 are made.
            total += std::ceil(std::hypot(b.x - a.x, b.y - a.y) / kSpacing) + 1;
        }
    }
    if (total > double(kMaxTipSamples))
        return fail(error, "the region's outline is too long to search for tips (" +
                               std::to_string(int64_t(total * kSpacing)) + " mm; at most " +
                               std::to_string(int64_t(double(kMaxTipSamples) * kSpacing)) + " mm)");
    return true;
}

// The angle in degrees at sample j between the samples off steps back and ahead: 180 on a straight
// run, small at a sharp tip. Indices wrap round the loop, and the second modulo brings negative
// ones into range.
double angleAt(const std::vector<Point2>& s, int64_t j, int64_t off) {
    const int64_t h = int64_t(s.size());
    const Point2& p = s[std::size_t(((j % h) + h) % h)];
    const Point2& a = s[std::size_t((((j - off) % h) + h) % h)];
    const Point2& b = s[std::size_t((((j + off) % h) + h) % h)];
    const double ax = a.x - p.x, ay = a.y - p.y, bx = b.x - p.x, by = b.y - p.y;
    // The floor avoids a division by zero when samples coincide, and the clamp keeps rounding from
    // taking acos out of its domain.
    const double lens = std::max(std::hypot(ax, ay) * std::hypot(bx, by), 1e-12);
    return std::acos(std::clamp((ax * bx + ay * by) / lens, -1.0, 1.0)) * kDeg;
}

}  // namespace

std::vector<SharpTip> sharpTips(const Region& region, std::string* error) {
    std::vector<SharpTip> tips;
    if (!samplesWithinBound(region, error)) return tips;
    for (const Loop2& loop : region.paths) {
        if (loop.size() < 3) continue;
        const std::vector<Point2> s = resample(loop);
        const int64_t h = int64_t(s.size());
        if (h < 80) continue;
        std::vector<double> angle(static_cast<std::size_t>(h));
        for (int64_t j = 0; j < h; ++j) angle[std::size_t(j)] = angleAt(s, j, 20);
        auto at = [&](int64_t j) { return std::size_t(((j % h) + h) % h); };
        // An arm is at most 121 samples, about 6 mm, and at most a third of the loop, so the two
        // arms of a tip do not meet on the far side.
        const std::size_t keep = std::size_t(std::min<int64_t>(h / 3, 121));
        for (int64_t k = 0; k < h; ++k) {
            const double a = angle[std::size_t(k)];
            // The corner must be under 60 degrees at both arm lengths, about 1 mm and 0.5 mm.
            if (!(a < 60) || !(angleAt(s, k, 10) < 60)) continue;
            bool sharper = false;
            // Samples beside a corner are sharp too; only one with no sharper sample within 12
            // steps either way is kept.
            for (int64_t m = 1; m <= 12 && !sharper; ++m)
                sharper = angle[at(k - m)] < a - 1e-12 || angle[at(k + m)] < a - 1e-12;
            if (sharper) continue;
            const Point2 &p = s[at(k - 20)], &q = s[at(k + 20)];
            // The midpoint between the arms lies in the metal at a pointed tip, but outside it at
            // a notch cut into the metal.
            if (!regionContains(region, (p.x + q.x) / 2, (p.y + q.y) / 2)) continue;
            SharpTip tip;
            tip.before.reserve(keep);
            tip.after.reserve(keep);
            for (std::size_t i = 0; i < keep; ++i) {
                // Index 0 of both arms is the tip itself.
                tip.before.push_back(s[at(k - int64_t(i))]);
                tip.after.push_back(s[at(k + int64_t(i))]);
            }
            tips.push_back(std::move(tip));
        }
    }
    return tips;
}

Region sharpPoints(const Region& region, double width, std::string* error) {
    const std::vector<SharpTip> tips = sharpTips(region, error);
    if (tips.empty()) return {};
    Loops2 pieces;
    for (const SharpTip& t : tips) {
        const std::size_t count = t.before.size();
        std::size_t n = count;
        // Walks out from the tip to the first pair at least width apart and includes it. If the
        // arms never open that far, they are used whole.
        for (std::size_t k = 1; k < count; ++k)
            if (std::hypot(t.before[k].x - t.after[k].x, t.before[k].y - t.after[k].y) >= width) {
                n = k + 1;
                break;
            }
        Loop2 piece;
        // Runs up one arm to the tip and down the other, starting at 1 so that the tip appears
        // once. The straight closing side may leave the metal, hence the intersection at the end.
        for (std::size_t k = n; k-- > 0;) piece.push_back(t.before[k]);
        for (std::size_t k = 1; k < n; ++k) piece.push_back(t.after[k]);
        pieces.push_back(std::move(piece));
    }
    return intersectRegions(regionFromPaths(pieces, false), region);
}

// Places at most one bead of diameter up to a in each tip, as wide as the metal there allows. The
// beads carry only centre and diameter; their stones and height stay unset.
std::vector<Prong2> pointBeads(const std::vector<Circle2>& stones, const std::vector<Prong2>& prongs,
                               const Region& region, double a, std::string* error) {
    std::vector<Prong2> out;
    if (!(std::isfinite(a) && a > 0)) {
        fail(error, "the bead diameter must be a finite number above 0");
        return out;
    }
    CircleHash hash(std::max(a, 1.0));
    double reach = a / 2;
    for (const Circle2& s : stones) {
        hash.add(s);
        reach = std::max(reach, s.r);
    }
    for (const Prong2& p : prongs) {
        hash.add({p.x, p.y, p.d / 2});
        reach = std::max(reach, p.d / 2);
    }
    // Lets the search from a bead's centre span the largest circle plus one full bead diameter.
    reach += a;
    BoundaryIndex boundary;
    if (!boundary.build(region, 1.0, error)) return out;
    for (const SharpTip& tip : sharpTips(region, error)) {
        if (tip.before.size() < 2) continue;
        // Starts at the open end of the arms and steps towards the tip, so the spot taken is the
        // one farthest from the tip that passes.
        for (std::size_t n = tip.before.size() - 1;;) {
            const Point2 &p = tip.before[n], &q = tip.after[n];
            // Leaves 0.02 on each side of the bead. The walk ends once less than 0.5 is left, so
            // an a below 0.5 gives no beads.
            const double b = std::min(a, std::hypot(p.x - q.x, p.y - q.y) - 0.04);
            if (b < 0.5) break;
            const Point2 m{(p.x + q.x) / 2, (p.y + q.y) / 2};
            const double t = b / 2;
            if (!regionContains(region, m.x, m.y) || boundary.distance(m.x, m.y, a) < t - 0.01) {
                if (n < 2) break;
                --n;
                continue;
            }
            const double e = hash.nearestEdge(m.x, m.y, reach);
            // The nearest circle must not overlap the bead, nor be more than 0.6 from its rim: a
            // 0.8 bead accepts distances from 0.4 to 1.0. An overlap moves the search towards the
            // tip, while too wide a distance ends it.
            if (e >= t - 1e-6 && e <= t + 0.6) {
                Prong2 bead;
                bead.x = m.x;
                bead.y = m.y;
                bead.d = b;
                out.push_back(bead);
                // Later tips must keep clear of this bead too.
                hash.add({m.x, m.y, t});
                break;
            }
            if (e < t - 1e-6 && n >= 2) {
                --n;
                continue;
            }
            break;
        }
    }
    return out;
}

}  // namespace gw
