/*
 * Builds the shared beads of a field in stages. Neighbouring stones propose beads for triples,
 * pairs and wide openings; proposals on nearly the same spot are merged, and beads off the metal
 * or too near its edge are moved or shrunk. The result goes into a Setting, which drops faulty
 * beads, settles the rest and adds beads stone by stone. The proposing, merging and moving stages
 * share one Field, whose grid and largest radius must be filled before the first of them runs.
 */
#include "kernel/stones/shared_prongs.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "kernel/geometry/point_grid2.h"
#include "kernel/regions/region_islands.h"
#include "kernel/regions/region_mask.h"
#include "kernel/stones/working_setting.h"

namespace gw {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2 * kPi;

// A bead cannot usefully shrink by more than this many 0.05 mm steps; the
// bound only matters for absurd rules and keeps the search finite.
constexpr int kMaxShrinkSteps = 2000;

// What the stages before Setting share. It holds references, so the stones and rules must outlive
// it. maxRadius must be the largest stone radius, since searches by centre distance rely on it to
// catch big stones.
struct Field {
    const std::vector<Circle2>& stones;
    const ProngParams& rules;
    PointGrid2 grid;
    double maxRadius = 0;

    // Stored in the bead, a height above 0 makes beadBite use the same profile on every stone;
    // otherwise the height would be worked out again from each stone's size.
    double heightFor(double size) const {
        return rules.height > 0 ? rules.height : rules.heightRatio * size;
    }

    // Some stone the bead is not made for would be bitten too deep.
    bool tooDeepElsewhere(const Prong2& bead) const {
        bool deep = false;
        grid.forEachNear(bead.x, bead.y, maxRadius + bead.d, [&](int32_t j) {
            // Returning here only skips the work for the remaining stones; it does not end the
            // grid's walk.
            if (deep) return;
            if (std::find(bead.stones.begin(), bead.stones.end(), j) != bead.stones.end()) return;
            if (beadBite(bead, stones[std::size_t(j)], rules) > rules.maxBite) deep = true;
        });
        return deep;
    }

    // Whether every stone of the bead is bitten within the grip limits.
    bool bitesInRange(const Prong2& bead) const {
        for (int32_t s : bead.stones) {
            // A bead too low to reach a girdle measures -1e9 and so fails the lower limit.
            const double b = beadBite(bead, stones[std::size_t(s)], rules);
            if (b < rules.minBite || b > rules.maxBite) return false;
        }
        return true;
    }

    // A single bead for stone i at the aimed bite in direction theta.
    Prong2 single(int32_t i, double theta) const {
        const Circle2& s = stones[std::size_t(i)];
        Prong2 b;
        b.d = beadDiameter(rules, 2 * s.r);
        b.height = heightFor(2 * s.r);
        b.stones = {i};
        b.count = 1;
        // Diameter and height must be set by now, because the centre depends on the profile they
        // select.
        const Point2 c = beadCentreAtBite(b, s, rules, rules.bite, theta);
        b.x = c.x;
        b.y = c.y;
        return b;
    }
};

// A stone near the one being handled; dir is the angle from that stone's centre to this one's, in
// radians from -pi to pi as atan2 gives it.
struct Neighbour {
    int32_t index;
    double dir;
};

// The point equally far from the three girdles, reached by pulling a point
// from the centroid along the girdles' normals.
Point2 equidistantPoint(const Circle2* k[3]) {
    // Each round measures the three girdle distances and moves the point half the summed
    // correction: towards stones farther than the mean, away from nearer ones. Distances 0.2, 0.1
    // and 0 have mean 0.1, so the first pulls, the third pushes and the second does nothing. The
    // number of rounds is fixed, with no test of convergence.
    Point2 p{(k[0]->x + k[1]->x + k[2]->x) / 3, (k[0]->y + k[1]->y + k[2]->y) / 3};
    for (int it = 0; it < 40; ++it) {
        double e[3];
        Vector2 u[3];
        double mean = 0;
        for (int j = 0; j < 3; ++j) {
            const double dx = p.x - k[j]->x, dy = p.y - k[j]->y;
            // The floor keeps the direction finite if the point lands on a stone's centre.
            const double d = std::max(std::hypot(dx, dy), 1e-9);
            u[j] = {dx / d, dy / d};
            e[j] = d - k[j]->r;
            mean += e[j] / 3;
        }
        Vector2 step{0, 0};
        for (int j = 0; j < 3; ++j) step += (e[j] - mean) * u[j];
        p.x -= 0.5 * step.x;
        p.y -= 0.5 * step.y;
    }
    return p;
}

// Tries one bead between stones i, a and b. The centre stays where equidistantPoint puts it and
// only the diameter is tuned, so if the smallest and largest bites lie farther apart than the
// limits allow, no candidate is added.
void triangleCandidate(const Field& f, int32_t i, int32_t a, int32_t b, std::vector<Prong2>& out) {
    const ProngParams& rules = f.rules;
    const Circle2* k[3] = {&f.stones[std::size_t(i)], &f.stones[std::size_t(a)],
                           &f.stones[std::size_t(b)]};
    const Point2 p = equidistantPoint(k);
    const double meanSize = 2 * (k[0]->r + k[1]->r + k[2]->r) / 3;
    const double X = beadDiameter(rules, meanSize);
    Prong2 bead;
    bead.x = p.x;
    bead.y = p.y;
    bead.stones = {i, a, b};
    bead.count = 3;
    bead.d = X;
    bead.height = f.heightFor(meanSize);

    double lo = rules.minDiameter, hi = 1.4 * X;
    // Under keepSize a rule size of 1.0 may become 0.85 but never grow; otherwise it may range
    // from minDiameter up to 1.4.
    if (rules.keepSize) {
        lo = std::max(rules.minDiameter, 0.85 * X);
        hi = X;
    }
    double m = 0, M = 0;
    auto measure = [&] {
        m = 1e300;
        M = -1e300;
        for (int j = 0; j < 3; ++j) {
            const double bite = beadBite(bead, *k[j], rules);
            m = std::min(m, bite);
            M = std::max(M, bite);
        }
    };
    measure();
    for (int step = 0; step < 4 && (m < rules.minBite || M > rules.maxBite); ++step) {
        // Treats the radius at the girdle as growing by half of any change in diameter. Bites of
        // 0.05 and 0.15 have their middle at 0.10; aiming for 0.25 adds 2 * 0.15 = 0.30 to the
        // diameter. The profile need not follow this exactly, hence the new measurement and up to
        // four rounds.
        double d = std::clamp(bead.d + 2 * (rules.bite - (m + M) / 2), lo, std::max(lo, hi));
        // A bead that keeps its size is either its rule size or the smaller
        // one, nothing between.
        if (rules.keepSize) d = d < X - 1e-9 ? lo : X;
        bead.d = d;
        measure();
    }
    if (m >= rules.minBite && M <= rules.maxBite && !f.tooDeepElsewhere(bead)) out.push_back(bead);
}

// Proposes a bead on each side of the line between two stones. Centres that bite a stone by b lie
// on a circle round it, so the two spots are where the circles of both stones cross.
void pairCandidates(const Field& f, int32_t i, int32_t j, std::vector<Prong2>& out) {
    const ProngParams& rules = f.rules;
    const Circle2& si = f.stones[std::size_t(i)];
    const Circle2& sj = f.stones[std::size_t(j)];
    // The sum of the radii is already the mean of the two diameters.
    const double meanSize = si.r + sj.r;
    Prong2 bead;
    bead.stones = {i, j};
    bead.count = 2;
    bead.d = beadDiameter(rules, meanSize);
    bead.height = f.heightFor(meanSize);
    // Stays 0.02 above the smallest allowed bite; the 1e-9 absorbs rounding. An aimed bite below
    // this floor gives no pair beads at all.
    const double floorBite = rules.minBite + 0.02 - 1e-9;
    if (rules.bite < floorBite) return;

    // Diameter and height stay fixed in the loop below, so each stone needs its radius only once.
    const double Ri = beadRadiusAt(bead.d, beadHeight(bead, rules, 2 * si.r), rules.embed,
                                   girdleHeightOf(rules, si));
    const double Rj = beadRadiusAt(bead.d, beadHeight(bead, rules, 2 * sj.r), rules.embed,
                                   girdleHeightOf(rules, sj));
    const double gx = sj.x - si.x, gy = sj.y - si.y;
    const double g = std::hypot(gx, gy);
    double along = 0, half = 0;
    // At most one step per 0.02 mm between the aimed bite and the floor.
    const int steps = int(std::min(1e6, std::floor((rules.bite - floorBite) / 0.02))) + 2;
    double b = rules.bite;
    for (int step = 0; step < steps; ++step) {
        const double fi = std::max(Ri, 0.0) + si.r - b;
        const double fj = std::max(Rj, 0.0) + sj.r - b;
        // The circles cross only if the centre distance lies strictly between the difference and
        // the sum of their radii. This also rules out g = 0 before the division.
        if (g >= fi + fj || g <= std::abs(fi - fj)) break;
        const double a = (g * g + fi * fi - fj * fj) / (2 * g);
        const double h2 = fi * fi - a * a;
        if (h2 <= 0) break;
        along = a;
        half = std::sqrt(h2);
        // A smaller bite widens the circles and drives the two spots apart. They are far enough
        // apart at 0.7 of the diameter, clear of the 0.6 within which merged would join them. If
        // the floor comes first, the last crossing found is used.
        if (2 * half >= 0.7 * bead.d) break;
        b -= 0.02;
        if (b < floorBite) break;
    }
    if (!(half > 0)) return;
    const Point2 mid{si.x + along * gx / g, si.y + along * gy / g};
    const Vector2 n{-gy / g, gx / g};
    for (double side : {1.0, -1.0}) {
        Prong2 c = bead;
        c.x = mid.x + side * half * n.x;
        c.y = mid.y + side * half * n.y;
        if (!f.tooDeepElsewhere(c)) out.push_back(std::move(c));
    }
}

// Proposes beads stone by stone; reach is the widest girdle-to-girdle gap at which two stones
// still count as neighbours. A triangle may be proposed from each of its stones, and merged joins
// the copies.
std::vector<Prong2> candidates(const Field& f, double reach) {
    const std::vector<Circle2>& stones = f.stones;
    const double maxOpen = 150.0 * kPi / 180.0;
    const double wideOpen = 245.0 * kPi / 180.0;
    std::vector<Prong2> out;
    for (std::size_t si = 0; si < stones.size(); ++si) {
        const int32_t i = int32_t(si);
        const Circle2& s = stones[si];
        std::vector<Neighbour> nb;
        // The grid looks up centres, so the search allows for the largest radius; the test inside
        // then uses the neighbour's own radius.
        f.grid.forEachNear(s.x, s.y, reach + s.r + f.maxRadius, [&](int32_t j) {
            if (j == i) return;
            const Circle2& o = stones[std::size_t(j)];
            if (std::hypot(o.x - s.x, o.y - s.y) <= reach + s.r + o.r)
                nb.push_back({j, std::atan2(o.y - s.y, o.x - s.x)});
        });
        std::stable_sort(nb.begin(), nb.end(),
                         [](const Neighbour& a, const Neighbour& b) { return a.dir < b.dir; });

        // A stone without neighbours gets four beads on the diagonals, 90 degrees apart.
        if (nb.empty()) {
            for (double deg : {45.0, 135.0, 225.0, 315.0}) out.push_back(f.single(i, deg * kPi / 180.0));
            continue;
        }
        const std::size_t n = nb.size();
        // Angle from neighbour k to the next one round the stone. The last wraps to the first:
        // directions -90, 0 and 90 degrees give 90, 90 and -90 + 360 - 90 = 180. A single
        // neighbour leaves the full turn open.
        auto gapAfter = [&](std::size_t k) {
            if (n == 1) return kTwoPi;
            return k + 1 < n ? nb[k + 1].dir - nb[k].dir : nb[0].dir + kTwoPi - nb[k].dir;
        };
        if (n >= 2)
            for (std::size_t k = 0; k < n; ++k)
                if (gapAfter(k) <= maxOpen)
                    triangleCandidate(f, i, nb[k].index, nb[(k + 1) % n].index, out);
        for (const Neighbour& j : nb)
            if (j.index > i) pairCandidates(f, i, j.index, out);
        for (std::size_t k = 0; k < n; ++k) {
            const double open = gapAfter(k);
            // Openings over 150 but under 245 degrees get neither a triangle bead nor a single
            // one. With one neighbour at 0 degrees, the single bead stands at 180.
            if (open < wideOpen) continue;
            Prong2 c = f.single(i, nb[k].dir + open / 2);
            if (!f.tooDeepElsewhere(c)) out.push_back(std::move(c));
        }
    }
    return out;
}

// Candidates on the same spot (found from each stone of a triangle, or from
// neighbouring pairs) become one bead holding all their stones.
std::vector<Prong2> merged(const Field& f, const std::vector<Prong2>& cand) {
    PointGrid2 grid(1.0);
    for (std::size_t k = 0; k < cand.size(); ++k) grid.add(cand[k].x, cand[k].y, int32_t(k));
    std::vector<bool> grouped(cand.size(), false);
    std::vector<Prong2> out;
    for (std::size_t k = 0; k < cand.size(); ++k) {
        // The first ungrouped candidate leads and gathers those close to itself, not those close
        // to its members, so groups cannot creep along a chain. The outcome depends on the order
        // of the candidates.
        if (grouped[k]) continue;
        const Prong2& lead = cand[k];
        std::vector<std::size_t> members{k};
        grouped[k] = true;
        grid.forEachNear(lead.x, lead.y, lead.d, [&](int32_t o) {
            const Prong2& c = cand[std::size_t(o)];
            if (grouped[std::size_t(o)]) return;
            // Two 0.8 mm candidates join when their centres are less than 0.48 apart.
            if (std::hypot(c.x - lead.x, c.y - lead.y) < 0.6 * std::max(c.d, lead.d)) {
                grouped[std::size_t(o)] = true;
                members.push_back(std::size_t(o));
            }
        });
        // The joined bead stands at the mean of the centres, keeps the largest diameter and holds
        // each stone once. Its height is set afresh from the mean size of all the stones it now
        // holds.
        Prong2 bead;
        double sx = 0, sy = 0, dMax = 0;
        for (std::size_t m : members) {
            sx += cand[m].x;
            sy += cand[m].y;
            dMax = std::max(dMax, cand[m].d);
            for (int32_t s : cand[m].stones)
                if (std::find(bead.stones.begin(), bead.stones.end(), s) == bead.stones.end())
                    bead.stones.push_back(s);
        }
        bead.x = sx / double(members.size());
        bead.y = sy / double(members.size());
        bead.count = int32_t(bead.stones.size());
        double sizes = 0;
        for (int32_t s : bead.stones) sizes += 2 * f.stones[std::size_t(s)].r;
        const double meanSize = bead.stones.empty() ? 0 : sizes / double(bead.stones.size());
        bead.d = dMax > 0 ? dMax : beadDiameter(f.rules, meanSize);
        bead.height = f.heightFor(meanSize);
        out.push_back(std::move(bead));
    }
    return out;
}

// Moves (or, failing that, shrinks) the beads that stand off the metal or too
// near its edge to a nearby spot where they still grip their stones.
void ontoMetal(const Field& f, const Region& region, const BoundaryIndex& edge,
               std::vector<Prong2>& beads) {
    const ProngParams& rules = f.rules;
    // Tests one spot for the trial's current diameter; a 0.8 mm bead needs its centre 0.42 from
    // the edge. The spot is written into trial before the bites are measured, so a failed trial is
    // left displaced and must not be used.
    auto good = [&](Prong2& trial, double px, double py) {
        if (!regionContains(region, px, py)) return false;
        if (edge.distance(px, py, trial.d + 0.05) < trial.d / 2 + 0.02) return false;
        trial.x = px;
        trial.y = py;
        return f.bitesInRange(trial) && !f.tooDeepElsewhere(trial);
    };
    auto searchRings = [&](Prong2& trial, const Prong2& from, int firstRing, int lastRing) {
        // Rings are 0.02 apart with 16 directions each and go outwards, so the first hit lies on
        // the nearest ring that has one.
        for (int ring = firstRing; ring <= lastRing; ++ring) {
            const double rho = 0.02 * ring;
            for (int k = 0; k < 16; ++k) {
                const double a = k * 22.5 * kPi / 180.0;
                if (good(trial, from.x + rho * std::cos(a), from.y + rho * std::sin(a))) return true;
            }
        }
        return false;
    };
    for (Prong2& bead : beads) {
        const bool off = !regionContains(region, bead.x, bead.y) ||
                         edge.distance(bead.x, bead.y, bead.d + 0.05) < bead.d / 2 + 0.02;
        if (!off) continue;
        Prong2 trial = bead;
        // Reaches up to 0.5 mm from the old centre at full size. Ring 0 is left out because that
        // spot has just failed.
        if (searchRings(trial, bead, 1, 25)) {
            bead = trial;
            continue;
        }
        // Under keepSize just the 0.85 size is tried, and only if minDiameter allows it. Otherwise
        // a 0.80 bead with minDiameter 0.5 tries 0.75, 0.70 and so on to 0.50. Ring 0 is included
        // now, as a smaller bead may fit where it stands. If nothing works the bead stays
        // unchanged.
        double S = rules.keepSize ? 0.85 * bead.d : bead.d - 0.05;
        const double least = std::max(rules.minDiameter, rules.keepSize ? 0.85 * bead.d : 0.0) - 1e-9;
        for (int step = 0; step < kMaxShrinkSteps && S >= least; ++step, S -= 0.05) {
            trial = bead;
            trial.d = S;
            if (searchRings(trial, bead, 0, 15)) {
                bead = trial;
                break;
            }
        }
    }
}

}  // namespace

std::vector<Prong2> sharedProngs(const std::vector<Circle2>& stones, const Region& region,
                                 const ProngParams& rules, std::string* error) {
    if (!checkSettingInput(stones, rules, error)) return {};
    if (stones.empty()) return {};
    BoundaryIndex edge;
    if (!edge.build(region, 1.0, error)) return {};

    Field f{stones, rules, PointGrid2(), 0};
    for (const Circle2& s : stones) f.maxRadius = std::max(f.maxRadius, s.r);
    // The grid takes its cell size from the largest radius, so that loop must come first and the
    // stones are added after the reset. Radius 1 and gap 0.15 give cells of 2.15.
    f.grid.reset(std::max(2 * f.maxRadius + rules.gap, 0.5));
    for (std::size_t i = 0; i < stones.size(); ++i) f.grid.add(stones[i].x, stones[i].y, int32_t(i));

    // A gap of 0.15 counts stones up to 0.375 apart as neighbours; very tight layouts still use
    // 0.35.
    std::vector<Prong2> beads = merged(f, candidates(f, std::max(2.5 * rules.gap, 0.35)));
    ontoMetal(f, region, edge, beads);

    Setting setting(stones, std::move(beads), region, rules);
    setting.dropFaulty();
    for (Prong2& b : setting.beads) setting.settle(b);
    // The loop above changed beads directly, so the setting is marked before addBeads works on it.
    setting.dirty = true;
    for (std::size_t i = 0; i < stones.size(); ++i) setting.addBeads(int32_t(i));
    // Edge mode gets a second pass over the stones, after each has had its turn without it.
    if (rules.edgeBeads) {
        setting.edgeMode = true;
        for (std::size_t i = 0; i < stones.size(); ++i) setting.addBeads(int32_t(i));
    }
    // A member is not moved implicitly on return; without std::move the whole list would be
    // copied.
    return std::move(setting.beads);
}

}  // namespace gw
