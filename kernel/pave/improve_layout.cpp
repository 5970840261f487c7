// A randomised local search over a finished layout. Each iteration clears
// a small patch and tries four greedy refills; the one that covers most,
// if it covers more than the patch did, replaces it.
#include "kernel/pave/improve_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "kernel/pave/pave_state.h"
#include "kernel/regions/region_islands.h"
#include "kernel/regions/region_mask.h"

namespace gw {

namespace {

// Most raster cells one size level may hold; past it the pass declines
// rather than allocate without bound.
constexpr double kMaxLevelCells = 8e6;

// Plain root of squares: the search measures millions of short distances.
inline double dist(double dx, double dy) { return std::sqrt(dx * dx + dy * dy); }

// A circle in the search. Entries are never erased from their vector, only marked dead, so an
// index stays valid for the whole run.
struct Entry {
    Circle2 c;
    bool alive = true;
};

// What one stone size needs for placement tests. The zone holds the allowed centres, the mask and
// edges are built from it, and usable stays false when the zone is empty or a build fails.
struct Level {
    double r = 0, size = 0;
    Region zone;
    bool usable = false;
    RegionMask mask;
    BoundaryIndex edges;
    std::vector<int> stamp;
    int pass = 0;
};

// Entries by the cell of their centre. Entries larger than the largest
// listed stone (fixed circles such as a centre stone) are kept on a list of
// their own and visited by every query, since the cell window round a
// point cannot reach their edges.
class EntryHash {
public:
    EntryHash(double cell, double maxR) : cell_(cell), maxR_(maxR) {}

    // An entry goes on one list only, chosen by its radius; remove makes the same choice from the
    // same circle, so an entry's circle must not change while it is listed.
    void add(const std::vector<Entry>& es, int i) {
        if (es[static_cast<std::size_t>(i)].c.r > maxR_) {
            big_.push_back(i);
            return;
        }
        cells_[key(ix(es[static_cast<std::size_t>(i)].c.x), ix(es[static_cast<std::size_t>(i)].c.y))].push_back(i);
    }
    void remove(const std::vector<Entry>& es, int i) {
        const Circle2& c = es[static_cast<std::size_t>(i)].c;
        std::vector<int>& list = c.r > maxR_ ? big_ : cells_[key(ix(c.x), ix(c.y))];
        const auto it = std::find(list.begin(), list.end(), i);
        if (it != list.end()) list.erase(it);
    }
    // Alive entries whose centre lies within d + their radius of (x, y), in
    // a fixed order.
    template <class Fn>
    void near(const std::vector<Entry>& es, double x, double y, double d, Fn&& fn) const {
        // A listed entry has a radius of at most maxR_, so any centre within d plus its own radius
        // falls inside this window.
        const double reach = d + maxR_;
        const long x0 = ix(x - reach), x1 = ix(x + reach), y0 = ix(y - reach), y1 = ix(y + reach);
        const auto visit = [&](int i) {
            const Entry& e = es[static_cast<std::size_t>(i)];
            if (e.alive && dist(e.c.x - x, e.c.y - y) <= d + e.c.r) fn(i);
        };
        for (long a = x0; a <= x1; ++a)
            for (long b = y0; b <= y1; ++b) {
                const auto it = cells_.find(key(a, b));
                if (it == cells_.end()) continue;
                for (int i : it->second) visit(i);
            }
        for (int i : big_) visit(i);
    }

private:
    long ix(double v) const { return static_cast<long>(std::floor(v / cell_)); }
    // Both indices are cut to 32 bits before packing, so a negative b cannot overwrite the half
    // that holds a.
    static std::int64_t key(long a, long b) {
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) |
                                         static_cast<std::uint32_t>(b));
    }
    double cell_, maxR_;
    std::unordered_map<std::int64_t, std::vector<int>> cells_;
    std::vector<int> big_;
};

// Deterministic random source: the seed is fixed and each Search starts its own, so equal input
// gives an equal layout. The state must never be zero, since the shifts would then return zero for
// ever.
struct XorShift {
    std::uint64_t s = 0x9E3779B97F4A7C15ULL;
    double next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // The top 53 bits fill a double's mantissa exactly, giving values from 0 up to but not
        // including 1.
        return static_cast<double>(s >> 11) * 0x1.0p-53;
    }
};

// Working state of one run. The levels stand in the same order as sizes, so a level number and a
// size index can be compared directly.
struct Search {
    const Region& region;
    std::vector<double> sizes;  // largest first
    double gap, maxR, stepMin;
    int steps;
    std::vector<Level> levels;
    std::vector<Entry> entries;
    EntryHash hash;
    XorShift rng;
    // Buffer reused by candidates to save allocations; a callback given to candidates must not
    // call it again.
    std::vector<int> scratch;

    // Stones below stepMin count for 0.6 of their squared radius, so filling with very small
    // stones has to cover more to win: with stepMin 1, a 0.9 stone scores 0.6 * 0.2025 = 0.1215.
    double weight(double r) const { return (stepMin > 0 && 2 * r < stepMin - 1e-9) ? 0.6 : 1.0; }

    // Finds the nearest listed size, so a fixed circle of an unlisted diameter still gets an
    // index; a tie goes to the larger size.
    int sizeIndexOf(double d) const {
        int best = 0;
        for (std::size_t k = 1; k < sizes.size(); ++k)
            if (std::fabs(sizes[k] - d) < std::fabs(sizes[static_cast<std::size_t>(best)] - d)) best = static_cast<int>(k);
        return best;
    }

    int append(const Circle2& c) {
        entries.push_back({c, true});
        const int i = static_cast<int>(entries.size()) - 1;
        hash.add(entries, i);
        return i;
    }

    // Tests a centre for level j: the cheap mask lookup first, then clashes with alive entries,
    // then the size step between neighbours, and last the exact zone edge.
    bool valid(std::size_t j, double x, double y) const {
        const Level& L = levels[j];
        if (!L.usable || !L.mask.inside(x, y)) return false;
        bool clash = false;
        hash.near(entries, x, y, L.r + maxR + gap, [&](int i) {
            const Circle2& c = entries[static_cast<std::size_t>(i)].c;
            // Candidates are built to touch their neighbours exactly, so without the 1e-7 rounding
            // would reject many of them.
            if (dist(c.x - x, c.y - y) < gap + L.r + c.r - 1e-7) clash = true;
        });
        if (clash) return false;
        if (stepMin > 0 && L.size >= stepMin - 1e-9) {
            bool far = false;
            hash.near(entries, x, y, L.r + maxR + gap + 0.1, [&](int i) {
                const Circle2& c = entries[static_cast<std::size_t>(i)].c;
                if (2 * c.r < stepMin - 1e-9) return;
                if (dist(c.x - x, c.y - y) - c.r - L.r >= gap + 0.05) return;
                // Close neighbours may differ by at most steps places in the list: with sizes 1.5,
                // 1.3 and 1.1 and steps 1, a 1.5 stone may not sit beside a 1.1. Stones below
                // stepMin are exempt on both sides.
                if (std::abs(sizeIndexOf(2 * c.r) - static_cast<int>(j)) > steps) far = true;
            });
            if (far) return false;
        }
        // The mask is a raster and cannot settle points close to the edge. At 0.05 or more its
        // answer stands, below 0.005 the point counts as on the edge, where many candidates are
        // built, and between the two the exact test decides.
        const double e = L.edges.distance(x, y, 0.05);
        return e >= 0.05 || e < 0.005 || regionContains(L.zone, x, y);
    }

    // Counts what a stone would touch to within 0.03; the zone edge adds one at most, however many
    // of its segments are near.
    int contacts(std::size_t j, double x, double y) const {
        const Level& L = levels[j];
        int n = L.edges.distance(x, y, 0.04) < 0.03 ? 1 : 0;
        hash.near(entries, x, y, L.r + maxR + gap + 0.04, [&](int i) {
            const Circle2& c = entries[static_cast<std::size_t>(i)].c;
            if (dist(c.x - x, c.y - y) - c.r - L.r - gap < 0.03) ++n;
        });
        return n;
    }

    // Candidate centres for level j touching two near entries, or one near
    // entry and the level's zone edge, in a fixed order.
    template <class Fn>
    void candidates(std::size_t j, const std::vector<int>& nearAll, double cx, double cy, double tp, Fn&& fn) {
        Level& L = levels[j];
        // Every candidate from an entry lies on a circle round it; entries
        // whose circle stays beyond the scoring reach give none worth
        // scoring, so they are left out without changing the order of the rest.
        std::vector<int>& near = scratch;
        near.clear();
        for (int i : nearAll) {
            const Circle2& k = entries[static_cast<std::size_t>(i)].c;
            // The ring of touching centres has radius L.r + k.r + gap, so its nearest point to the
            // patch centre is at least this difference away.
            if (dist(k.x - cx, k.y - cy) - (L.r + k.r + gap) <= tp + 1e-9) near.push_back(i);
        }
        for (std::size_t a = 0; a < near.size(); ++a)
            for (std::size_t b = a + 1; b < near.size(); ++b) {
                const Circle2& k = entries[static_cast<std::size_t>(near[a])].c;
                const Circle2& l = entries[static_cast<std::size_t>(near[b])].c;
                const double ra = L.r + k.r + gap, rb = L.r + l.r + gap;
                const double dx = l.x - k.x, dy = l.y - k.y, d = dist(dx, dy);
                // The two rings do not meet when they are too far apart or one lies inside the
                // other; nearly equal centres would make the division below blow up.
                if (d < 1e-9 || d > ra + rb || d < std::fabs(ra - rb)) continue;
                const double ex = dx / d, ey = dy / d;
                // Distance from k to the line through both crossings, which lie h to either side
                // of it: rings of radius 1 with centres 1.2 apart give along 0.6 and h 0.8.
                const double along = (d * d + ra * ra - rb * rb) / (2 * d);
                const double h = std::sqrt(std::max(0.0, ra * ra - along * along));
                const double bx = k.x + along * ex, by = k.y + along * ey;
                fn(bx - h * ey, by + h * ex);
                fn(bx + h * ey, by - h * ex);
            }
        const BoundaryIndex& ix = L.edges;
        if (ix.cols <= 0) return;
        for (int a : near) {
            const Circle2& k = entries[static_cast<std::size_t>(a)].c;
            const double R = L.r + k.r + gap;
            const auto clampTo = [](double v, int n) {
                return static_cast<long>(std::clamp(std::floor(v), 0.0, static_cast<double>(n - 1)));
            };
            const long c0 = clampTo((k.x - R - ix.x0) / ix.cell, ix.cols), c1 = clampTo((k.x + R - ix.x0) / ix.cell, ix.cols);
            const long r0 = clampTo((k.y - R - ix.y0) / ix.cell, ix.rows), r1 = clampTo((k.y + R - ix.y0) / ix.cell, ix.rows);
            // A segment can be filed under several grid cells. A new pass number for each entry
            // makes the stamps skip repeats without clearing the array.
            ++L.pass;
            for (long row = r0; row <= r1; ++row)
                for (long col = c0; col <= c1; ++col)
                    for (std::uint32_t s : ix.cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(ix.cols) +
                                                    static_cast<std::size_t>(col)]) {
                        if (L.stamp[s] == L.pass) continue;
                        L.stamp[s] = L.pass;
                        const Point2 p = ix.segs[s].a, q = ix.segs[s].b;
                        const double ux = q.x - p.x, uy = q.y - p.y, fx = p.x - k.x, fy = p.y - k.y;
                        const double A = ux * ux + uy * uy;
                        if (A < 1e-18) continue;
                        // Solves for where the segment p + t * u crosses the ring. From (0,0) to
                        // (4,0) with k at (2,0) and R 1: A 16, B -16, C 3, so t is 0.25 and 0.75
                        // and the centres are x = 1 and x = 3.
                        const double B = 2 * (fx * ux + fy * uy), C = fx * fx + fy * fy - R * R;
                        const double disc = B * B - 4 * A * C;
                        if (disc < 0) continue;
                        const double sq = std::sqrt(disc);
                        for (double t : {(-B - sq) / (2 * A), (-B + sq) / (2 * A)})
                            if (t >= 0 && t <= 1) fn(p.x + t * ux, p.y + t * uy);
                    }
        }
    }

    // One greedy refill round the patch centre; returns its coverage and
    // leaves its stones (alive) at the end of the entries.
    double refill(double cx, double cy, double tp, double jitter, double cap, double bonus, std::vector<int>& placed) {
        double cover = 0;
        for (;;) {
            std::vector<int> near;
            // Gathered again after each stone, because the one just placed offers new touching
            // positions. The reach covers any entry whose ring could pass within tp of the centre.
            hash.near(entries, cx, cy, 2 * maxR + tp + gap, [&](int i) { near.push_back(i); });
            double bestScore = -1e300, bx = 0, by = 0;
            int bestLevel = -1;
            for (std::size_t j = 0; j < levels.size(); ++j) {
                const Level& L = levels[j];
                if (L.size > cap + 1e-9 || !L.usable) continue;
                candidates(j, near, cx, cy, tp, [&](double x, double y) {
                    const double d = dist(x - cx, y - cy);
                    if (d > tp) return;
                    // Drawn before either scoring branch, so the number of draws depends on the
                    // candidates within tp and not on which of them score well.
                    const double u = rng.next();
                    double score;
                    if (bonus > 0) {
                        // Drops a candidate that could not lead even with four contacts, before
                        // the costlier valid and contacts calls.
                        if (!(L.size * (1 + 4 * bonus) > bestScore)) return;
                        if (!valid(j, x, y)) return;
                        score = L.size * (1 + bonus * contacts(j, x, y));
                        if (!(score > bestScore)) return;
                    } else {
                        // Size dominates; the last term adds at most 0.01 and favours positions
                        // far from the centre, so equal sizes fill the patch from its rim. An
                        // exact tie keeps the earlier candidate.
                        score = L.size + jitter * u + 0.01 * d / tp;
                        if (!(score > bestScore) || !valid(j, x, y)) return;
                    }
                    bestScore = score;
                    bx = x;
                    by = y;
                    bestLevel = static_cast<int>(j);
                });
            }
            // No level has a valid position left, so the patch is full.
            if (bestLevel < 0) return cover;
            const double r = levels[static_cast<std::size_t>(bestLevel)].r;
            placed.push_back(append({bx, by, r}));
            cover += weight(r) * r * r;
        }
    }

    // Takes a trial stone out of the hash as well as marking it dead, since it will not be
    // revived.
    void kill(int i) {
        entries[static_cast<std::size_t>(i)].alive = false;
        hash.remove(entries, i);
    }
};

}  // namespace

// Returns the number of patches replaced, 0 when there is nothing to work on, or -1 when a raster
// would be too large, in which case stones is left untouched.
int improveLayout(std::vector<Circle2>& stones, const Region& region, const std::vector<double>& sizesIn, double gap,
                  double margin, const std::vector<Circle2>& fixed, long iterations, double stepMin, int steps) {
    if (stones.empty() || iterations <= 0 || sizesIn.empty()) return 0;
    std::vector<double> sizes = sizesIn;
    std::sort(sizes.begin(), sizes.end(), [](double a, double b) { return a > b; });
    const double maxR = sizes[0] / 2;

    Search s{region, sizes, gap, maxR, stepMin, steps, {}, {}, EntryHash(2 * maxR + gap, maxR), {}};
    for (double d : sizes) {
        Level L;
        L.r = d / 2;
        L.size = d;
        // Shrinking by the margin plus the radius means that a centre inside the zone keeps the
        // whole stone margin away from the region's edge.
        L.zone = offsetRound(region, -(margin + L.r));
        if (!L.zone.empty()) {
            double x0, y0, x1, y1;
            L.zone.bounds(x0, y0, x1, y1);
            // Checked before the mask is built: a 40 by 30 zone needs about 3.0 million cells and
            // passes, while 100 by 100 needs about 25 million and stops the run.
            if ((std::floor((x1 - x0) / 0.02) + 3) * (std::floor((y1 - y0) / 0.02) + 3) > kMaxLevelCells) return -1;
            L.usable = L.mask.build(L.zone, 0.02) && L.edges.build(L.zone, 0.5);
            L.stamp.assign(L.edges.segs.size(), -1);
        }
        s.levels.push_back(std::move(L));
    }
    // Fixed circles go in first, so an index of F or more marks a stone that may be moved.
    for (const Circle2& c : fixed) s.append(c);
    const int F = static_cast<int>(fixed.size());
    for (const Circle2& c : stones) s.append(c);

    double bx0, by0, bx1, by1;
    region.bounds(bx0, by0, bx1, by1);
    int reworked = 0;
    for (long it = 0; it < iterations; ++it) {
        double cx, cy;
        // About half the iterations centre on an existing stone and the rest on a random point in
        // open space. A draw that fails its test still uses up an iteration.
        if (s.rng.next() < 0.5) {
            const double u2 = s.rng.next();
            const long idx = F + static_cast<long>(u2 * static_cast<double>(static_cast<long>(s.entries.size()) - F));
            // Replaced and trial stones stay in the vector, so the draw can hit a dead entry.
            if (idx < F || idx >= static_cast<long>(s.entries.size()) || !s.entries[static_cast<std::size_t>(idx)].alive)
                continue;
            cx = s.entries[static_cast<std::size_t>(idx)].c.x;
            cy = s.entries[static_cast<std::size_t>(idx)].c.y;
        } else {
            const double u2 = s.rng.next(), u3 = s.rng.next();
            cx = bx0 + u2 * (bx1 - bx0);
            cy = by0 + u3 * (by1 - by0);
            if (!regionContains(region, cx, cy)) continue;
            bool crowded = false;
            s.hash.near(s.entries, cx, cy, maxR + 0.05 + gap, [&](int i) {
                const Circle2& c = s.entries[static_cast<std::size_t>(i)].c;
                // Skips a point where not even a stone of radius 0.05 would fit, which aims this
                // branch at holes in the layout.
                if (dist(c.x - cx, c.y - cy) < gap + c.r + 0.05 - 1e-7) crowded = true;
            });
            if (crowded) continue;
        }
        // Patch radius, from 0.6 up to 2.2.
        const double t = 0.6 + 1.6 * s.rng.next();
        std::vector<int> patch;
        s.hash.near(s.entries, cx, cy, t, [&](int i) {
            const Circle2& c = s.entries[static_cast<std::size_t>(i)].c;
            // The query also returns stones that merely reach into the circle, so the centre is
            // tested again here.
            if (i >= F && dist(c.x - cx, c.y - cy) <= t) patch.push_back(i);
        });
        if (patch.empty()) continue;
        std::sort(patch.begin(), patch.end());
        double old = 0, M = 0;
        for (int i : patch) {
            const Circle2& c = s.entries[static_cast<std::size_t>(i)].c;
            old += s.weight(c.r) * c.r * c.r;
            M = std::max(M, 2 * c.r);
            // Only the flag changes; the hash keeps the entry, so a patch that is not improved
            // comes back by setting the flag again.
            s.entries[static_cast<std::size_t>(i)].alive = false;
        }
        double N = M;
        // Walks up from the smallest size to the first one above the patch's largest: sizes 1.5,
        // 1.3 and 1.1 with M 1.3 give N 1.5. When M is already the largest, N stays equal to M.
        for (auto k = sizes.rbegin(); k != sizes.rend(); ++k)
            if (*k > M + 1e-9) {
                N = *k;
                break;
            }
        const double u = s.rng.next(), v = s.rng.next(), w = s.rng.next();
        // Each row holds jitter, size cap and contact bonus: plain greedy, strong jitter, light
        // jitter without the larger size, and a score that rewards contacts.
        const double variants[4][3] = {{0, N, 0}, {0.3 * u, N, 0}, {0.1 * v, M, 0}, {0, N, 0.1 + 0.2 * w}};
        double best = old + 1e-9;
        std::vector<Circle2> kept;
        bool any = false;
        // New centres may lie up to one largest radius outside the patch, where stones that were
        // kept still block them.
        const double tp = t + maxR;
        for (const auto& var : variants) {
            std::vector<int> placed;
            const double cover = s.refill(cx, cy, tp, var[0], var[1], var[2], placed);
            if (cover > best) {
                best = cover;
                kept.clear();
                for (int i : placed) kept.push_back(s.entries[static_cast<std::size_t>(i)].c);
                any = true;
            }
            // Even the best refill is removed, since the next variant must start from the same
            // empty patch; the winner survives as copies in kept.
            for (int i : placed) s.kill(i);
        }
        if (any) {
            // The old stones are already dead, so this only drops their stale indices from the
            // hash before the winners are added under new ones.
            for (int i : patch) s.hash.remove(s.entries, i);
            for (const Circle2& c : kept) s.append(c);
            ++reworked;
        } else {
            for (int i : patch) s.entries[static_cast<std::size_t>(i)].alive = true;
        }
    }
    stones.clear();
    // Starts past the fixed circles, so they are not handed back as stones; surviving originals
    // come first, followed by the added ones.
    for (std::size_t i = static_cast<std::size_t>(F); i < s.entries.size(); ++i)
        if (s.entries[i].alive) stones.push_back(s.entries[i].c);
    return reworked;
}

}  // namespace gw
