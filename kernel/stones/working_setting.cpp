/*
 * Works out and repairs the beads that hold the stones of one field. Queries go through index,
 * which rebuilds the grids and the fault cache when dirty is set, so whatever moves a stone or
 * alters the bead list must set it; appendBead updates the grids in place instead. fits combines
 * settle, which fills in held stones and height, with fault and the limits on bite and spacing,
 * while evaluate judges a stone by the faultless beads that reach it. addBeads may push out beads
 * that neighbours rely on; attempt wraps such a change and restores stones, flags and beads when a
 * held neighbour comes loose.
 */
#include "kernel/stones/working_setting.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>

#include "kernel/regions/region_islands.h"

namespace gw {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kDeg = 180 / std::numbers::pi;

std::string format(const char* pattern, double a, double b) {
    char buf[160];
    std::snprintf(buf, sizeof buf, pattern, a, b);
    return buf;
}

std::string formatCounts(const char* pattern, int a, int b) {
    char buf[160];
    std::snprintf(buf, sizeof buf, pattern, a, b);
    return buf;
}

}  // namespace

Setting::Setting(std::vector<Circle2> stones_, std::vector<Prong2> beads_, const Region& region_,
                 const ProngParams& rules_)
    : stones(std::move(stones_)),
      kept(stones.size(), true),
      beads(std::move(beads_)),
      region(region_),
      rules(rules_),
      inside(region_) {
    // A region too large for the grid leaves the index empty; distances are
    // then answered with their caps, i.e. as far from any edge.
    boundary.build(region, 1.0);
}

void Setting::index() {
    if (!dirty) return;
    maxRadius = 0;
    for (const Circle2& s : stones) maxRadius = std::max(maxRadius, s.r);
    // The floor of 0.5 gives a usable cell size even for an empty list or zero radii.
    stoneHash.reset(std::max(2 * maxRadius + 0.5, 0.5));
    for (std::size_t i = 0; i < stones.size(); ++i)
        stoneHash.add(stones[i].x, stones[i].y, int32_t(i));
    beadHash.reset(1.0);
    for (std::size_t i = 0; i < beads.size(); ++i) beadHash.add(beads[i].x, beads[i].y, int32_t(i));
    faultCache.assign(beads.size(), -1);
    dirty = false;
}

std::string Setting::fault(const Prong2& bead) {
    index();
    if (!inside(bead.x, bead.y)) return "off the metal";

    // The factor is raised to at least 1, so a centre within a stone's own radius is refused even
    // when outlineFactor is smaller. The root samples below use the bare factor.
    const double over = std::max(rules.outlineFactor, 1.0);
    bool overStone = false;
    forStonesNear(bead.x, bead.y, maxRadius, [&](int32_t i) {
        const Circle2& s = stones[std::size_t(i)];
        if (std::hypot(bead.x - s.x, bead.y - s.y) < over * s.r) overStone = true;
    });
    if (overStone) return "over a stone";

    // A bead marked atEdge skips this test; any other of 0.4 needs at least 0.195 to the edge.
    if (!bead.atEdge && boundary.distance(bead.x, bead.y, bead.d) < bead.d / 2 - 0.005)
        return "over the edge";

    // The foot's height here is deliberately the bare ratio read as mm: the
    // root check does not depend on which stone the bead serves.
    const double H = bead.height > 0 ? bead.height : (rules.height > 0 ? rules.height : rules.heightRatio);
    const double t = std::max(beadRadiusAt(bead.d, H, rules.embed, 0), 0.0);
    // The cap lies just above t, so u exceeds t exactly when the edge is farther away than the
    // foot's radius, and the samples then need no inside test.
    const double u = boundary.distance(bead.x, bead.y, t + 0.01);
    static constexpr int kRing[4] = {1, 8, 16, 24};
    int onMetal = 0;
    // Samples the foot at its centre and on rings at a third, two thirds and the whole of its
    // radius, 1 + 8 + 16 + 24 = 49 points in all. 40 of them on bare metal make a share of 0.82,
    // which is held against minFootOnMetal.
    for (int j = 0; j < 4; ++j) {
        const int n = kRing[j];
        const double rho = t * j / 3;
        for (int k = 0; k < n; ++k) {
            const double a = (k + 0.5 * (j % 2)) * kTwoPi / n;
            const double px = bead.x + rho * std::cos(a);
            const double py = bead.y + rho * std::sin(a);
            if (!(t < u || inside(px, py))) continue;
            bool underStone = false;
            forStonesNear(px, py, maxRadius, [&](int32_t i) {
                const Circle2& s = stones[std::size_t(i)];
                if (std::hypot(px - s.x, py - s.y) < rules.outlineFactor * s.r) underStone = true;
            });
            if (!underStone) ++onMetal;
        }
    }
    if (onMetal / 49.0 < rules.minFootOnMetal) return "root off the metal";
    return {};
}

bool Setting::faulty(int32_t b) {
    // Has to come before the reference is taken: the index call inside fault then finds nothing
    // stale and cannot reassign the cache under it.
    index();
    int8_t& cached = faultCache[std::size_t(b)];
    if (cached < 0) cached = fault(beads[std::size_t(b)]).empty() ? 1 : 0;
    return cached == 0;
}

// Stones the bead already lists stay whatever their bite, as long as they exist and are kept;
// duplicates go. Nearby stones join when bitten by at least minBite. A height already set is left
// alone.
void Setting::settle(Prong2& bead) {
    index();
    std::vector<int32_t> held;
    for (int32_t s : bead.stones) {
        if (s < 0 || std::size_t(s) >= stones.size() || !kept[std::size_t(s)]) continue;
        if (std::find(held.begin(), held.end(), s) == held.end()) held.push_back(s);
    }
    forStonesNear(bead.x, bead.y, bead.d + maxRadius, [&](int32_t i) {
        if (std::find(held.begin(), held.end(), i) != held.end()) return;
        if (bite(bead, i) >= rules.minBite) held.push_back(i);
    });
    std::sort(held.begin(), held.end());
    bead.stones = std::move(held);
    bead.count = int32_t(bead.stones.size());

    if (bead.height > 0) return;
    if (rules.height > 0) {
        bead.height = rules.height;
        return;
    }
    // The height follows the mean diameter of the held stones: radii of 0.5 and 0.75 give (1 +
    // 1.5) / 2 = 1.25 times heightRatio. With none held, stones whose girdle is less than half the
    // bead plus 0.3 away stand in, and failing those a diameter of 1.
    double sum = 0;
    int n = 0;
    for (int32_t s : bead.stones) {
        sum += 2 * stones[std::size_t(s)].r;
        ++n;
    }
    if (n == 0) {
        forStonesNear(bead.x, bead.y, bead.d + maxRadius, [&](int32_t i) {
            const Circle2& s = stones[std::size_t(i)];
            if (std::hypot(bead.x - s.x, bead.y - s.y) - s.r < bead.d / 2 + 0.3) {
                sum += 2 * s.r;
                ++n;
            }
        });
    }
    bead.height = rules.heightRatio * (n > 0 ? sum / n : 1.0);
}

// The bead is altered even when the answer is false: settle fills in stones and height, and atEdge
// is set here, ahead of fault, which depends on it.
bool Setting::fits(Prong2& bead, int32_t stone, std::vector<int32_t>* clashes) {
    settle(bead);
    const double edge = boundary.distance(bead.x, bead.y, bead.d + 0.05);
    // For a 0.5 bead in edge mode, an edge nearer than 0.24 makes it an edge bead and one at 0.27
    // or more leaves it clear; in between it is refused. Outside edge mode everything below 0.27
    // is refused.
    bead.atEdge = edgeMode && edge < bead.d / 2 - 0.01;
    if (!fault(bead).empty()) return false;
    if (!bead.atEdge && edge < bead.d / 2 + 0.02) return false;

    bool ok = true;
    forStonesNear(bead.x, bead.y, bead.d + maxRadius, [&](int32_t i) {
        const double b = bite(bead, i);
        // Too deep a bite into any stone refuses the bead, too shallow a one only for the stone it
        // is meant for.
        if (b > rules.maxBite || (i == stone && b < rules.minBite)) ok = false;
    });
    if (!ok) return false;

    forBeadsNear(bead.x, bead.y, bead.d + 1, [&](int32_t i) {
        const Prong2& other = beads[std::size_t(i)];
        // Beads may overlap a little: two of 0.4 touch with their centres 0.4 apart and pass from
        // 0.3 on.
        if (std::hypot(bead.x - other.x, bead.y - other.y) >= 0.375 * (bead.d + other.d)) return;
        if (clashes)
            clashes->push_back(i);
        else
            ok = false;
    });
    return ok;
}

StoneSupport Setting::evaluate(int32_t stone, std::vector<double>* angles) {
    index();
    const Circle2& s = stones[std::size_t(stone)];
    double deep = 0;
    std::vector<int32_t> near;
    forBeadsNear(s.x, s.y, s.r + 1.5, [&](int32_t i) { near.push_back(i); });
    std::vector<double> dirs;
    for (int32_t i : near) {
        const Prong2& b = beads[std::size_t(i)];
        const double reach = bite(b, stone);
        // A bite up to 0.05 beyond maxBite is neither a grip nor a problem. Past that it is
        // reported, even for a stone that is otherwise held.
        if (reach > rules.maxBite + 0.05) deep = std::max(deep, reach);
        if (reach >= rules.minBite && reach <= rules.maxBite && !faulty(i))
            dirs.push_back(std::atan2(b.y - s.y, b.x - s.x));
    }

    StoneSupport out;
    out.grips = int32_t(dirs.size());
    out.openingDeg = 360;
    if (!dirs.empty()) {
        std::vector<double> sorted = dirs;
        std::sort(sorted.begin(), sorted.end());
        // Starts with the gap through the wrap from the last direction to the first. Grips at 0,
        // 90 and 180 degrees leave 0 + 360 - 180 = 180 there, the widest; a single grip leaves the
        // whole 360.
        double widest = sorted.front() + kTwoPi - sorted.back();
        for (std::size_t i = 0; i + 1 < sorted.size(); ++i)
            widest = std::max(widest, sorted[i + 1] - sorted[i]);
        out.openingDeg = widest * kDeg;
    }
    if (rules.opposite > 0) {
        // remainder folds a difference into half a turn either way: directions 170 and -170 differ
        // by 340, folded to -20, so they are 20 degrees apart.
        for (std::size_t i = 0; i < dirs.size() && !out.facing; ++i)
            for (std::size_t j = i + 1; j < dirs.size(); ++j)
                if (std::abs(std::remainder(dirs[i] - dirs[j], kTwoPi)) * kDeg >=
                    rules.opposite - 1e-6) {
                    out.facing = true;
                    break;
                }
    }
    // A facing pair makes up for too few grips and too wide an opening, but not for a bead that
    // covers too much.
    if (!out.facing) {
        if (out.grips < rules.minGrips)
            out.problems.push_back(formatCounts("%d grips (%d needed, or 2 facing each other)",
                                                out.grips, rules.minGrips));
        if (out.openingDeg > rules.maxOpening + 1e-6)
            out.problems.push_back(
                format("%.0f\u00b0 without a grip (%.0f\u00b0 at most)", out.openingDeg, rules.maxOpening));
    }
    if (deep > 0)
        out.problems.push_back(format("a bead covers %.2f mm of it (%.2f at most)", deep, rules.maxBite));
    if (angles) *angles = std::move(dirs);
    return out;
}

int32_t Setting::dropFaulty() {
    index();
    std::vector<Prong2> keep;
    keep.reserve(beads.size());
    int32_t dropped = 0;
    for (std::size_t i = 0; i < beads.size(); ++i) {
        // The verdict is asked before the bead is moved from; the emptied beads before it do not
        // matter, since fault looks at no other bead.
        if (faulty(int32_t(i)))
            ++dropped;
        else
            keep.push_back(std::move(beads[i]));
    }
    beads = std::move(keep);
    dirty = true;
    return dropped;
}

void Setting::appendBead(Prong2 bead) {
    if (!dirty) {
        // Filed before the push, while the list's size is still the new bead's index.
        beadHash.add(bead.x, bead.y, int32_t(beads.size()));
        faultCache.push_back(-1);
    }
    beads.push_back(std::move(bead));
}

int32_t Setting::addBeads(int32_t stone) {
    const Circle2 s = stones[std::size_t(stone)];
    const double size = 2 * s.r;
    const double D0 = beadDiameter(rules, size);
    const double H = rules.height > 0 ? rules.height : rules.heightRatio * size;
    // Bites to try: the nominal one, then one nearer minBite and one nearer maxBite. With 0.05,
    // 0.1 and 0.15 as least, nominal and greatest they are 0.1, 0.085 and 0.115.
    const double T[3] = {rules.bite, (rules.bite + rules.minBite) / 2 + 0.01,
                         (rules.bite + rules.maxBite) / 2 - 0.01};
    static constexpr double F[3] = {1, 0.85, 1.2};
    static constexpr double O[7] = {0, 0.12, -0.12, 0.25, -0.25, 0.38, -0.38};

    auto make = [&](double d, double aim, double theta) {
        Prong2 b;
        b.d = d;
        b.height = H;
        b.stones = {stone};
        b.count = 1;
        const Point2 c = beadCentreAtBite(b, s, rules, aim, theta);
        b.x = c.x;
        b.y = c.y;
        return b;
    };

    int32_t added = 0;
    // One bead a round, four at most, with the stone judged afresh each time. Too deep a bite does
    // not keep the loop going, as another bead would not cure it.
    for (int round = 0; round < 4; ++round) {
        std::vector<double> dirs;
        const StoneSupport sup = evaluate(stone, &dirs);
        if ((sup.grips >= rules.minGrips && sup.openingDeg <= rules.maxOpening + 1e-6) || sup.facing)
            break;

        // Without a grip the whole turn is open and the search starts at 0.13 rad; otherwise it
        // starts in the middle of the widest gap, for a single grip the opposite side. O holds
        // shares of that gap: 0.12 of 180 degrees is 21.6.
        double middle = 0.13, width = kTwoPi;
        if (!dirs.empty()) {
            std::sort(dirs.begin(), dirs.end());
            width = -1;
            for (std::size_t i = 0; i < dirs.size(); ++i) {
                const double next = i + 1 < dirs.size() ? dirs[i + 1] : dirs[0] + kTwoPi;
                if (next - dirs[i] > width) {
                    width = next - dirs[i];
                    middle = dirs[i] + width / 2;
                }
            }
        }

        bool placed = false;
        for (double o : O) {
            const double theta = middle + o * width;
            // Size changes fastest, bite slowest: i = 4 tries the second bite at 0.85 of the size.
            // keepSize bars only the enlarged size.
            for (int i = 0; i < 9 && !placed; ++i) {
                if (rules.keepSize && i % 3 == 2) continue;
                Prong2 b = make(std::max(rules.minDiameter, D0 * F[i % 3]), T[i / 3], theta);
                if (fits(b, stone)) {
                    appendBead(std::move(b));
                    placed = true;
                }
            }
            if (placed) break;
        }
        // Second pass: a bead of nominal size and bite may replace the beads it clashes with. The
        // stones those held are not looked at here; attempt is what undoes a change that costs a
        // neighbour its hold.
        if (!placed) {
            for (double o : O) {
                const double theta = middle + o * width;
                Prong2 b = make(D0, rules.bite, theta);
                std::vector<int32_t> clashes;
                if (!fits(b, stone, &clashes) || clashes.empty()) continue;
                // Each index is erased once and from the highest down, so the lower ones still
                // point at the right beads.
                std::sort(clashes.begin(), clashes.end());
                clashes.erase(std::unique(clashes.begin(), clashes.end()), clashes.end());
                for (auto it = clashes.rbegin(); it != clashes.rend(); ++it)
                    beads.erase(beads.begin() + *it);
                beads.push_back(std::move(b));
                dirty = true;
                placed = true;
                break;
            }
        }
        if (!placed) break;
        ++added;
    }
    return added;
}

// Neighbours are noted by stone index, which stays good through the change, and their state is
// taken before it runs. A neighbour that was loose already, or that the change took out, does not
// count against it, and neither does the stone itself once it is no longer kept.
bool Setting::attempt(int32_t stone, const std::function<void()>& change) {
    const Circle2 s = stones[std::size_t(stone)];
    std::vector<int32_t> around;
    forStonesNear(s.x, s.y, s.r + 2 + maxRadius, [&](int32_t i) {
        if (i != stone) around.push_back(i);
    });
    std::vector<bool> wasHeld;
    wasHeld.reserve(around.size());
    for (int32_t i : around) wasHeld.push_back(held(i));

    std::vector<Circle2> stonesBefore = stones;
    std::vector<bool> keptBefore = kept;
    std::vector<Prong2> beadsBefore = beads;
    change();

    bool worse = kept[std::size_t(stone)] && !held(stone);
    for (std::size_t k = 0; k < around.size() && !worse; ++k)
        if (wasHeld[k] && kept[std::size_t(around[k])] && !held(around[k])) worse = true;
    if (!worse) return true;
    stones = std::move(stonesBefore);
    kept = std::move(keptBefore);
    beads = std::move(beadsBefore);
    dirty = true;
    return false;
}

void Setting::remove(int32_t stone) {
    // Unkept first, so that settle below cannot give the stone back to a bead.
    kept[std::size_t(stone)] = false;
    dirty = true;
    std::vector<Prong2> out;
    out.reserve(beads.size());
    for (Prong2& b : beads) {
        const auto before = b.stones.size();
        b.stones.erase(std::remove(b.stones.begin(), b.stones.end(), stone), b.stones.end());
        b.count = int32_t(b.stones.size());
        // A bead that has just lost its last stone stays if it bites another one enough. A bead
        // that listed none before is left as it is.
        if (b.stones.size() != before && b.stones.empty()) {
            settle(b);
            if (b.stones.empty()) continue;
        }
        out.push_back(std::move(b));
    }
    beads = std::move(out);
    // settle may have rebuilt the grids from the old list meanwhile, so they are marked stale
    // again.
    dirty = true;
}

}  // namespace gw

namespace gw {

int32_t Setting::moveBeads(int32_t stone) {
    index();
    const Circle2 s = stones[std::size_t(stone)];
    const double size = 2 * s.r;
    int32_t moved = 0;
    for (std::size_t bi = 0; bi < beads.size(); ++bi) {
        const Prong2 B = beads[bi];
        if (std::hypot(B.x - s.x, B.y - s.y) > s.r + B.d) continue;
        const double w = bite(B, stone);
        const bool holdsIt = std::find(B.stones.begin(), B.stones.end(), stone) != B.stones.end();
        // A bead that does not list the stone is drawn in only when it nearly reaches it: with a
        // minBite of 0.05 a bite of -0.1 qualifies and -0.3 does not.
        const bool tooLittle = w < rules.minBite && (holdsIt || w > rules.minBite - 0.25);
        if (!tooLittle && !(w > rules.maxBite)) continue;

        Prong2 moved2 = B;
        if (!holdsIt) {
            moved2.stones.push_back(stone);
            moved2.count = int32_t(moved2.stones.size());
        }
        Prong2 aim = moved2;
        aim.height = beadHeight(B, rules, size);
        const Point2 c =
            beadCentreAtBite(aim, s, rules, rules.bite, std::atan2(B.y - s.y, B.x - s.x));
        moved2.x = c.x;
        moved2.y = c.y;
        settle(moved2);
        if (!fault(moved2).empty()) continue;

        bool refused = false;
        // Refuses the new place if it bites any stone too deep or turns a neighbour's good grip
        // into one that falls short.
        forStonesNear(moved2.x, moved2.y, moved2.d + 0.5 + maxRadius, [&](int32_t i) {
            if (refused) return;
            const double after = bite(moved2, i);
            if (after > rules.maxBite) refused = true;
            if (i == stone) return;
            const double before = bite(B, i);
            if (before >= rules.minBite && before <= rules.maxBite && after < rules.minBite) refused = true;
        });
        if (refused) continue;
        Prong2& target = beads[bi];
        target.x = moved2.x;
        target.y = moved2.y;
        target.stones = std::move(moved2.stones);
        target.count = moved2.count;
        target.height = moved2.height;
        target.atEdge = moved2.atEdge;
        dirty = true;
        ++moved;
    }
    return moved;
}

bool Setting::nudge(int32_t stone, Point2 offset) {
    index();
    const Circle2 old = stones[std::size_t(stone)];
    const Point2 to{old.x + offset.x, old.y + offset.y};
    if (!regionContains(region, to.x, to.y)) return false;
    const double cap = old.r + 1;
    const double clearBefore = boundary.distance(old.x, old.y, cap) - old.r;
    const double clearAfter = boundary.distance(to.x, to.y, cap) - old.r;
    // The distance to the edge may shrink to 0.02 but no further, and not at all where it is
    // smaller already: from 0.1 a move to 0.03 passes, from 0.01 one to 0.005 does not. The gaps
    // to neighbours follow the same rule with rules.gap. Beads stay put, so the grips have to be
    // seen to afterwards.
    if (clearAfter < std::min(clearBefore, 0.02) - 1e-9) return false;
    bool ok = true;
    forStonesNear(to.x, to.y, old.r + rules.gap + 0.2 + maxRadius, [&](int32_t i) {
        if (!ok || i == stone) return;
        const Circle2& o = stones[std::size_t(i)];
        const double before = std::hypot(old.x - o.x, old.y - o.y) - old.r - o.r;
        const double after = std::hypot(to.x - o.x, to.y - o.y) - old.r - o.r;
        if (after < std::min(rules.gap, before) - 1e-9) ok = false;
    });
    if (!ok) return false;
    stones[std::size_t(stone)].x = to.x;
    stones[std::size_t(stone)].y = to.y;
    dirty = true;
    return true;
}

int32_t Setting::regrip(int32_t stone) {
    index();
    const Circle2 s = stones[std::size_t(stone)];
    std::vector<Prong2> keep;
    keep.reserve(beads.size());
    bool dropped = false;
    // Faulty beads go first, which frees their places, and existing beads are shifted before new
    // ones are added. Testing the distance first limits the fault checks to beads near the stone.
    for (std::size_t i = 0; i < beads.size(); ++i) {
        const Prong2& b = beads[i];
        if (std::hypot(b.x - s.x, b.y - s.y) < s.r + b.d && faulty(int32_t(i))) {
            dropped = true;
            continue;
        }
        keep.push_back(b);
    }
    if (dropped) {
        beads = std::move(keep);
        dirty = true;
    }
    moveBeads(stone);
    return addBeads(stone);
}

}  // namespace gw
