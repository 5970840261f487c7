/*
 * Sets round prongs around a row of round stones. The full path pairs stones with narrow gaps,
 * finds a common prong distance along each straight run, puts a prong on either side of each gap
 * where one fits, adds prongs to stones still poorly held, then merges close prongs and prunes
 * spare ones. The second entry point runs only the merging on a given list. All steps work on one
 * prong list, together with a position grid and per-stone lists of holding directions that must
 * match it: appending updates them in place, while a removal shifts indices and needs a full
 * rebuild.
 */
#include "kernel/stones/row_prongs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <numbers>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "kernel/geometry/point_grid2.h"

namespace gw {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kDeg = 180 / std::numbers::pi;
// Cosine of 8 degrees. Two unit directions whose dot product falls below it differ by more than 8
// degrees, which ends a straight run.
constexpr double kCos8 = 0.9902680687415704;
constexpr std::size_t kLinearScan = 64;

// How a stone is held: the number of holders and the widest angle without one. The defaults
// describe a stone with no holder.
struct Hold {
    int count = 0;
    double open = 360;  // degrees
};

// Widest angle between neighbouring directions (radians in, degrees out);
// 360 with fewer than two. Sorts `dirs`.
double openingOf(std::vector<double>& dirs) {
    if (dirs.size() < 2) return 360;
    std::sort(dirs.begin(), dirs.end());
    // The gap that wraps from the last direction round to the first, which the loop over
    // neighbours cannot see. For directions 0, 90 and 180 degrees it is 0 + 360 - 180 = 180, and
    // that is the result, since the other gaps are 90.
    double widest = dirs.front() + kTwoPi - dirs.back();
    for (std::size_t k = 0; k + 1 < dirs.size(); ++k) widest = std::max(widest, dirs[k + 1] - dirs[k]);
    return widest * kDeg;
}

inline double dist(double ax, double ay, double bx, double by) {
    const double dx = ax - bx, dy = ay - by;
    return std::sqrt(dx * dx + dy * dy);
}

// Two stones with i < j and the distance between their rims, negative where they overlap.
struct PairGap {
    int32_t i, j;
    double gap;
};

// The stones and prongs that can matter to the positions of one search:
// every position it tries lies within some reach of one centre, so only
// these can be bitten, held or crowded by it.
struct Near {
    // Both lists hold indices, so they go stale as soon as the prong list loses or reorders an
    // entry. Gather again after such a change.
    std::vector<int32_t> stones;
    std::vector<std::size_t> prongs;
};

// Two prong positions, compared by their bits.
struct PositionPair {
    // Bitwise comparison is exact and depends on the order of the two positions. A pair that fails
    // to match costs only a repeated merge attempt, not a different result.
    uint64_t bits[4];
    bool operator==(const PositionPair& o) const {
        return std::equal(std::begin(bits), std::end(bits), std::begin(o.bits));
    }
};
struct PositionPairHash {
    std::size_t operator()(const PositionPair& p) const {
        uint64_t h = 0x9e3779b97f4a7c15ull;
        // Multiplication carries bits only upwards, so the shifted term brings the high bits of
        // the doubles back down to where they can affect the low bits of the hash.
        for (uint64_t b : p.bits) h = (h ^ b) * 0x100000001b3ull + (h >> 29);
        return std::size_t(h);
    }
};

// Holds the working state of one prong layout. Between steps, dirs[i] is fixedDirs[i] plus one
// direction for each prong that holds stone i, and prongHash files each prong under its index in
// `prongs`. Stones, grid, rules, stroke indices and fixed circles are kept by reference and must
// outlive the object. run() and mergeOnly() move the result out, so an object serves one call.
class Setter {
public:
    Setter(const std::vector<Circle2>& stones_, double d, const RoomGrid& grid_, const RowRules& rules_,
           const std::vector<int32_t>& strokeOf_, const std::vector<Circle2>& fixed_,
           RowProngSteps* steps_)
        : stones(stones_), pd(d), pr(d / 2), grid(grid_), rules(rules_), strokeOf(strokeOf_),
          fixed(fixed_), steps(steps_) {
        // The largest radius has to be known before the grids are sized, and it later bounds how
        // far from a position a stone's centre can lie and still matter.
        for (const Circle2& s : stones) maxR = std::max(maxR, s.r);
        hash.reset(std::max(2 * maxR + pd, 0.5));
        // A negative clearance would shrink the cell below the prong diameter, so the diameter is
        // the floor.
        prongHash.reset(std::max(pd + rules.clearance, pd));
        for (std::size_t i = 0; i < stones.size(); ++i) hash.add(stones[i].x, stones[i].y, int32_t(i));
        fixedDirs.resize(stones.size());
        for (std::size_t i = 0; i < stones.size(); ++i) {
            const Circle2& s = stones[i];
            // A fixed circle holds a stone by the same bite rule as a prong, but with its own
            // radius. These directions are worked out once because fixed circles are never moved,
            // merged or pruned.
            for (const Circle2& f : fixed)
                if (s.r + f.r - dist(f.x, f.y, s.x, s.y) >= rules.bite - 1e-9)
                    fixedDirs[i].push_back(std::atan2(f.y - s.y, f.x - s.x));
        }
        // With no prongs yet, this sets each stone's directions to those of the fixed circles.
        rebuild();
    }

    // The order matters: the run distances must exist before gap prongs are placed, filling works
    // on what the gaps left open, and merging and pruning then reduce the total.
    std::vector<Point2> run() {
        std::vector<PairGap> pairs;
        for (std::size_t i = 0; i < stones.size(); ++i)
            hash.forEachNear(stones[i].x, stones[i].y, 2 * maxR + rules.shareGap, [&](int32_t j) {
                // The search meets each pair from both ends. Keeping only j > i records it once
                // and gives the index order that runReach is looked up by.
                if (std::size_t(j) <= i) return;
                const double g = gapOf(int32_t(i), j);
                if (g <= rules.shareGap + 1e-9) pairs.push_back({int32_t(i), j, g});
            });
        straightRuns();
        gapProngs(pairs);
        if (steps) steps->gapProngs = prongs;
        fill();
        merge();
        prune();
        return std::move(prongs);
    }

    std::vector<Point2> mergeOnly(std::vector<Point2> given) {
        // The list is replaced as a whole, so the grid and the directions must be rebuilt before
        // merge() reads them.
        prongs = std::move(given);
        rebuild();
        merge();
        return std::move(prongs);
    }

private:
    const std::vector<Circle2>& stones;
    const double pd, pr;
    const RoomGrid& grid;
    const RowRules& rules;
    const std::vector<int32_t>& strokeOf;
    const std::vector<Circle2>& fixed;
    RowProngSteps* steps;
    double maxR = 0;
    PointGrid2 hash;
    // The prongs by position, filed afresh whenever the list loses one.
    PointGrid2 prongHash;
    // New prongs go at the end. merge() relies on this when it reads the last entry as the one
    // just made.
    std::vector<Point2> prongs;
    // Directions are stored as bare angles, without the prong they came from. Adding one is cheap,
    // but leaving a prong out means collecting them again, as without() does.
    std::vector<std::vector<double>> fixedDirs, dirs;
    // For two consecutive stones of a stroke, lower index first, the prong distance shared by
    // their run on side +1 and on side -1. A value of -1 means some pair of the run had no
    // position on that side.
    std::map<std::pair<int32_t, int32_t>, std::pair<double, double>> runReach;
    // Work list of with() and without(). After either call it holds the directions just judged,
    // sorted, until the next call overwrites it.
    std::vector<double> scratch;

    double gapOf(int32_t i, int32_t j) const {
        const Circle2 &a = stones[std::size_t(i)], &b = stones[std::size_t(j)];
        return dist(b.x, b.y, a.x, a.y) - a.r - b.r;
    }
    // How deep a prong at q overlaps stone i, negative when they do not touch. With a prong radius
    // of 0.4, a stone radius of 1.0 and centres 1.3 apart, the bite is 0.1.
    double biteOn(const Point2& q, int32_t i) const {
        const Circle2& s = stones[std::size_t(i)];
        return pr + s.r - dist(q.x, q.y, s.x, s.y);
    }
    bool holds(const Point2& q, int32_t i) const { return biteOn(q, i) >= rules.bite - 1e-9; }
    double dirTo(const Point2& q, int32_t i) const {
        const Circle2& s = stones[std::size_t(i)];
        return std::atan2(q.y - s.y, q.x - s.x);
    }
    // Stones whose centre may lie within w of q. Rows of a piece of
    // lettering hold a few dozen stones, where a plain scan beats the grid.
    template <class F>
    void forNear(const Point2& q, double w, F&& f) const {
        if (stones.size() > kLinearScan) {
            hash.forEachNear(q.x, q.y, w, f);
            return;
        }
        for (std::size_t i = 0; i < stones.size(); ++i) {
            const Circle2& s = stones[i];
            if (std::abs(s.x - q.x) <= w && std::abs(s.y - q.y) <= w) f(int32_t(i));
        }
    }
    template <class F>
    void forHeld(const Point2& q, F&& f) const {
        // A prong that bites a stone has its centre within the two radii of the stone's centre, so
        // the largest stone radius gives a window that fits all of them. The exact test then
        // decides.
        forNear(q, pr + maxR, [&](int32_t i) {
            if (holds(q, i)) f(i);
        });
    }
    bool roomFor(const Point2& q) const { return grid.at(q) >= pr + rules.edge - 1e-9; }
    // Collects the stones and prongs that can matter to positions within
    // `reach` of c: stones whose box of bite reach can hold such a
    // position, prongs that can stand within the clearance of one.
    void gather(const Point2& c, double reach, Near& out) const {
        out.stones.clear();
        out.prongs.clear();
        forNear(c, reach + pr + maxR, [&](int32_t i) { out.stones.push_back(i); });
        // The magnitude is taken because clearAmong() compares squares, where a negative distance
        // acts like a positive one. The window has to cover the same range.
        const double need = std::abs(pd + rules.clearance - 1e-9);
        prongHash.forEachNear(c.x, c.y, reach + need, [&](int32_t k) { out.prongs.push_back(std::size_t(k)); });
    }
    bool noDeepBiteAmong(const Point2& q, const Near& near) const {
        const double w = pr + maxR;
        for (int32_t i : near.stones) {
            const Circle2& s = stones[std::size_t(i)];
            // The box test comes first because outside it the circles cannot touch, so the square
            // root in biteOn() can be skipped.
            if (std::abs(s.x - q.x) <= w && std::abs(s.y - q.y) <= w && biteOn(q, i) > rules.maxBite + 1e-9)
                return false;
        }
        return true;
    }
    // skipA and skipB leave out prongs that the new position would replace; SIZE_MAX matches no
    // index and skips nothing. The fixed circles are tested as well, each with its own radius.
    bool clearAmong(const Point2& q, const Near& near, std::size_t skipA, std::size_t skipB) const {
        const double need = pd + rules.clearance - 1e-9;
        for (std::size_t k : near.prongs) {
            if (k == skipA || k == skipB) continue;
            const double dx = q.x - prongs[k].x, dy = q.y - prongs[k].y;
            if (dx * dx + dy * dy < need * need) return false;
        }
        for (const Circle2& f : fixed)
            if (dist(q.x, q.y, f.x, f.y) < pr + f.r + rules.clearance - 1e-9) return false;
        return true;
    }
    // A valid prong position, for q within the reach `near` was gathered for.
    bool validAmong(const Point2& q, const Near& near) const {
        return roomFor(q) && noDeepBiteAmong(q, near) && clearAmong(q, near, SIZE_MAX, SIZE_MAX);
    }

    void rebuild() {
        // Everything is derived again from `prongs`. This is required after any removal, because
        // later prongs move to lower indices and the grid would otherwise return the wrong ones.
        dirs = fixedDirs;
        prongHash.reset(prongHash.cellSize());
        for (std::size_t k = 0; k < prongs.size(); ++k) {
            const Point2& q = prongs[k];
            prongHash.add(q.x, q.y, int32_t(k));
            forHeld(q, [&](int32_t i) { dirs[std::size_t(i)].push_back(dirTo(q, i)); });
        }
    }
    // Calls f(k) for every prong k that may hold stone i.
    template <class F>
    void forHolders(int32_t i, F&& f) const {
        const Circle2& s = stones[std::size_t(i)];
        // The greatest distance at which a prong still holds this stone, with slack wider than the
        // 1e-9 of holds(). Callers must still apply holds() to what they get.
        const double reach = pr + s.r - rules.bite + 1e-6;
        if (!(reach >= 0)) return;
        prongHash.forEachNear(s.x, s.y, reach, [&](int32_t k) { f(std::size_t(k)); });
    }

    // Holders and opening of stone i with extra prongs.
    Hold with(int32_t i, const Point2* extra, int n) {
        // Works on a copy, so trial positions leave the stored directions alone. With n = 0 the
        // result is the stone's present state.
        scratch = dirs[std::size_t(i)];
        for (int k = 0; k < n; ++k)
            if (holds(extra[k], i)) scratch.push_back(dirTo(extra[k], i));
        Hold h;
        h.count = int(scratch.size());
        h.open = openingOf(scratch);
        return h;
    }
    // Holders and opening of stone i over the fixed circles and the prongs
    // other than skipA and skipB, plus an optional extra one.
    Hold without(int32_t i, std::size_t skipA, std::size_t skipB, const Point2* extra) {
        // Starts from the fixed circles and gathers the prongs' directions anew, since the stored
        // angles do not tell which prong to leave out.
        scratch = fixedDirs[std::size_t(i)];
        forHolders(i, [&](std::size_t k) {
            if (k != skipA && k != skipB && holds(prongs[k], i)) scratch.push_back(dirTo(prongs[k], i));
        });
        if (extra && holds(*extra, i)) scratch.push_back(dirTo(*extra, i));
        Hold h;
        h.count = int(scratch.size());
        h.open = openingOf(scratch);
        return h;
    }
    // The full standard that filling aims for and pruning preserves: at least four holders, fixed
    // circles included, and no opening above the limit. Merging accepts three.
    bool wellHeld(const Hold& h) const { return h.count >= 4 && h.open <= rules.maxOpen + 1e-9; }

    // The gap prong of stones i and j on one side: (J, q), J = -1 for none.
    std::pair<double, Point2> pairProng(int32_t i, int32_t j, int side, double reach, bool check) const {
        // Scans positions l along the line between the centres, from 0.2 to 0.8 of its length, and
        // for each steps J from the farthest sideways distance back to the line. The largest J
        // wins, and ties go to the position nearest the middle. Without `check`, other prongs and
        // fixed circles are ignored, which lets a run be measured before any prong stands.
        const Circle2 &A = stones[std::size_t(i)], &B = stones[std::size_t(j)];
        const double h = dist(B.x, B.y, A.x, A.y);
        // Coinciding centres give no direction to search along, and the division below would fail.
        if (!(h > 0)) return {-1, {}};
        const double ux = (B.x - A.x) / h, uy = (B.y - A.y) / h;
        // Side +1 is to the left going from stone i to stone j. Swapping the stones swaps the
        // sides, so a pair must be given in the same order when measured and when placed.
        const double nx = -uy * side, ny = ux * side;
        const double ra = pr + A.r - rules.bite, rb = pr + B.r - rules.bite;
        // Each l lies at least 0.2 h from both centres, so a holding position has J² <= ra² - 0.04
        // h², and likewise for rb. With h = 2 and ra = rb = 1.3 that is sqrt(1.69 - 0.16), about
        // 1.237, which a reach of 1.2 then caps.
        const double jmax = std::min(std::sqrt(std::max(std::min(rb * rb, ra * ra) - 0.04 * h * h, 0.0)), reach);
        const double along = std::max(rules.step, 0.05);
        Near near;
        gather({(A.x + B.x) / 2, (A.y + B.y) / 2}, 0.5 * h + std::max(jmax, 0.0) + 0.01, near);
        double bestJ = -1, bestL = 0;
        Point2 best;
        for (int li = 0;; ++li) {
            const double l = 0.2 * h + li * along;
            if (l > 0.8 * h + 1e-9) break;
            for (int ji = 0;; ++ji) {
                double J = jmax - ji * rules.step;
                if (J < -1e-12) break;
                // Rounding can leave the last step a hair below zero; clamping it still lets the
                // position on the line itself be tried.
                J = std::max(J, 0.0);
                // J only falls from here: once it is below the best by
                // more than the tie tolerance no position of this l can win.
                if (J < bestJ - 1e-9) break;
                const Point2 q{A.x + l * ux + J * nx, A.y + l * uy + J * ny};
                if (biteOn(q, i) < rules.bite - 1e-9 || biteOn(q, j) < rules.bite - 1e-9) continue;
                if (check ? !validAmong(q, near) : !(roomFor(q) && noDeepBiteAmong(q, near))) continue;
                if (J > bestJ + 1e-9 ||
                    (std::abs(J - bestJ) <= 1e-9 && std::abs(l - h / 2) < std::abs(bestL - h / 2))) {
                    bestJ = J;
                    bestL = l;
                    best = q;
                }
                // J runs downwards, so the first position that passes is the best for this l.
                break;
            }
        }
        return {bestJ, best};
    }

    void straightRuns() {
        if (strokeOf.empty()) return;
        std::map<int32_t, std::vector<int32_t>> byStroke;
        // Members are collected in index order, which is taken as the order along the stroke.
        // Stones with a negative stroke index join no run.
        for (std::size_t i = 0; i < stones.size() && i < strokeOf.size(); ++i)
            if (strokeOf[i] >= 0) byStroke[strokeOf[i]].push_back(int32_t(i));
        for (const auto& [stroke, members] : byStroke) {
            std::vector<std::pair<int32_t, int32_t>> run;
            double px = 0, py = 0;
            for (std::size_t k = 0; k + 1 < members.size(); ++k) {
                const int32_t a = members[k], b = members[k + 1];
                if (gapOf(a, b) > rules.shareGap + 1e-9) {
                    closeRun(run);
                    continue;
                }
                const Circle2 &sa = stones[std::size_t(a)], &sb = stones[std::size_t(b)];
                // The floor avoids dividing by zero. Coinciding stones then get a zero direction,
                // whose dot product is below the limit and so ends the run.
                const double len = std::max(dist(sb.x, sb.y, sa.x, sa.y), 1e-12);
                const double dx = (sb.x - sa.x) / len, dy = (sb.y - sa.y) / len;
                // Each pair is compared with the one before it, not with the start of the run. A
                // stroke turning 5 degrees at each of three steps therefore stays one run although
                // it turns 15 in all. The pair that turns too far begins the next run.
                if (!run.empty() && dx * px + dy * py < kCos8) closeRun(run);
                run.push_back({a, b});
                px = dx;
                py = dy;
            }
            closeRun(run);
        }
    }
    void closeRun(std::vector<std::pair<int32_t, int32_t>>& run) {
        if (run.empty()) return;
        double reach[2];
        for (int s = 0; s < 2; ++s) {
            double least = 1e300;
            // The least distance over the run caps all its prongs on that side, keeping them in
            // line: pairs that allow 0.9, 0.7 and 0.8 are all recorded with 0.7. A pair with no
            // position gives -1, which gapProngs() treats as no record.
            for (const auto& [a, b] : run) least = std::min(least, pairProng(a, b, s == 0 ? 1 : -1, 1.2, false).first);
            reach[s] = least;
        }
        for (const auto& p : run) runReach[p] = {reach[0], reach[1]};
        if (steps) {
            RowProngSteps::Run r;
            r.pairs = run;
            r.reach[0] = reach[0];
            r.reach[1] = reach[1];
            steps->runs.push_back(std::move(r));
        }
        // The caller goes on with the same list, so it is emptied here for the next run.
        run.clear();
    }

    void addProng(const Point2& q) {
        // The index is read before the push, so the grid files the prong under the place it is
        // about to take. Nothing is checked here: callers pass positions they have already found
        // valid.
        prongHash.add(q.x, q.y, int32_t(prongs.size()));
        prongs.push_back(q);
        forHeld(q, [&](int32_t i) { dirs[std::size_t(i)].push_back(dirTo(q, i)); });
    }

    void gapProngs(std::vector<PairGap>& pairs) {
        // Narrow gaps go first because each placed prong takes room that later ones must keep
        // clear of. Ties fall back to the indices, so the order does not depend on how the pairs
        // were found.
        std::sort(pairs.begin(), pairs.end(), [](const PairGap& a, const PairGap& b) {
            return std::tie(a.gap, a.i, a.j) < std::tie(b.gap, b.i, b.j);
        });
        for (const PairGap& p : pairs) {
            const auto rec = runReach.find({p.i, p.j});
            for (int s = 0; s < 2; ++s) {
                double reach = 1.2;
                if (rec != runReach.end()) {
                    const double r = s == 0 ? rec->second.first : rec->second.second;
                    if (r >= 0) reach = r;
                }
                auto found = pairProng(p.i, p.j, s == 0 ? 1 : -1, reach, true);
                // When the run's shorter distance leaves no valid position, the full 1.2 is tried
                // once, giving up alignment rather than the prong. A side that still has none
                // stays empty.
                if (found.first < 0 && reach < 1.2) found = pairProng(p.i, p.j, s == 0 ? 1 : -1, 1.2, true);
                if (found.first >= 0) addProng(found.second);
            }
        }
    }

    using Score = std::tuple<int, double, double, int, int>;

    // Scores compare from left to right and lower is better: the stone well held or not, its
    // opening, the widest opening among the stones touched, the number of holds negated so that
    // more is better, then fewer prongs. With the first two entries equal, 110 beats 120 as widest
    // opening, however many stones are held.
    Score scoreOf(int32_t stone, const Point2* P, int n) {
        const Hold h = with(stone, P, n);
        double widest = h.open;
        int pairsHeld = 0;
        for (int k = 0; k < n; ++k)
            forHeld(P[k], [&](int32_t i) {
                ++pairsHeld;
                if (i != stone) widest = std::max(widest, with(i, P, n).open);
            });
        return {wellHeld(h) ? 0 : 1, h.open, widest, -pairsHeld, n};
    }

    void fill() {
        const std::size_t n = stones.size();
        std::vector<bool> givenUp(n, false);
        struct Cand {
            Point2 q;
            int angle;
            double dist;
        };
        std::vector<Cand> cands;
        Near near;
        if (steps) steps->fillCapped = true;
        // The cap bounds the work: 10 stones get at most 44 rounds. fillCapped is set beforehand
        // and cleared only when no stone is left to pick, so it stays true if the rounds run out.
        for (std::size_t rep = 0; rep < 4 * n + 4; ++rep) {
            int32_t pick = -1;
            double pickScore = -1;
            for (std::size_t i = 0; i < n; ++i) {
                if (givenUp[i]) continue;
                const Hold h = with(int32_t(i), nullptr, 0);
                if (wellHeld(h)) continue;
                // An opening is at most 360, so the 1000 puts stones with fewer than four holders
                // ahead of the others. Three holders with an opening of 120 score 1120 and go
                // before five holders with 300.
                const double score = h.open + (h.count < 4 ? 1000 : 0);
                if (score > pickScore) {
                    pickScore = score;
                    pick = int32_t(i);
                }
            }
            if (pick < 0) {
                if (steps) steps->fillCapped = false;
                return;
            }
            if (steps) ++steps->fillRounds;
            const Circle2& s = stones[std::size_t(pick)];
            cands.clear();
            // The ring of distances in which a prong holds the stone without biting too deep. With
            // radii 0.4 and 1.0 and bites from 0.1 to 0.2 it runs from 1.2 to 1.3.
            const double d0 = pr + s.r - rules.maxBite, d1 = pr + s.r - rules.bite + 1e-9;
            gather({s.x, s.y}, std::max(std::abs(d0), std::abs(d1)) + 0.01, near);
            // Candidates are listed by angle and, within an angle, from near to far. pairSearch()
            // depends on this order to find the farthest of each angle.
            for (int a = 0; a < 90; ++a) {
                const double ang = a * 4 / kDeg, c = std::cos(ang), sn = std::sin(ang);
                for (int k = 0;; ++k) {
                    const double dist = d0 + k * rules.step;
                    if (dist > d1) break;
                    const Point2 q{s.x + dist * c, s.y + dist * sn};
                    if (validAmong(q, near)) cands.push_back({q, a, dist});
                }
            }
            const Hold now = with(pick, nullptr, 0);
            if (cands.empty()) {
                // Giving up is final. Filling only adds prongs, and these can take valid positions
                // away but never open new ones.
                givenUp[std::size_t(pick)] = true;
                continue;
            }
            Point2 best[2] = {cands[0].q, {}};
            int bestN = 1;
            Score bestScore = scoreOf(pick, best, 1);
            for (std::size_t k = 1; k < cands.size(); ++k) {
                const Score sc = scoreOf(pick, &cands[k].q, 1);
                if (sc < bestScore) {
                    bestScore = sc;
                    best[0] = cands[k].q;
                }
            }
            // Two prongs are tried only when no single one makes the stone well held.
            if (std::get<0>(bestScore) != 0) pairSearch(pick, cands, bestScore, best, bestN);
            // An incomplete improvement is kept only if it narrows the opening by more than one
            // degree: from 200, a result of 190 is accepted and 199.5 is not. A single prong on a
            // bare stone leaves 360, so there only a pair can make progress.
            if (std::get<0>(bestScore) != 0 && !(std::get<1>(bestScore) < now.open - 1)) {
                givenUp[std::size_t(pick)] = true;
                continue;
            }
            for (int k = 0; k < bestN; ++k) addProng(best[k]);
        }
    }

    // Holding pairs of one kept position: the stones it holds and its
    // direction from each.
    struct Reach {
        Point2 q;
        std::vector<std::pair<int32_t, double>> held;
    };

    // Opening (degrees) of stone i with up to two extra directions, its own
    // directions already sorted in `base`.
    static double openingPlus(const std::vector<double>& base, const double* extra, int n) {
        // The fixed buffer avoids an allocation for each of the many pairs scored; longer lists go
        // to the vector. `base` is copied, as the caller reuses it for other pairs.
        double buf[64];
        std::vector<double> big;
        double* d = buf;
        const std::size_t total = base.size() + std::size_t(n);
        if (total > 64) {
            big.resize(total);
            d = big.data();
        }
        std::size_t m = 0;
        for (double v : base) d[m++] = v;
        for (int k = 0; k < n; ++k) {
            // Insertion keeps the list sorted.
            std::size_t at = m++;
            while (at > 0 && d[at - 1] > extra[k]) {
                d[at] = d[at - 1];
                --at;
            }
            d[at] = extra[k];
        }
        if (m < 2) return 360;
        double widest = d[0] + kTwoPi - d[m - 1];
        for (std::size_t k = 0; k + 1 < m; ++k) widest = std::max(widest, d[k + 1] - d[k]);
        return widest * kDeg;
    }

    // The pair step of closing a stone's open side: for each angle its
    // farthest valid position, every two of them far enough apart scored
    // together. The same score as scoreOf, from holding lists made once.
    template <class Cand>
    void pairSearch(int32_t pick, const std::vector<Cand>& cands, Score& bestScore, Point2* best, int& bestN) {
        std::vector<Reach> kept;
        for (std::size_t k = 0; k < cands.size(); ++k) {
            // Candidates of one angle are adjacent with the farthest last. This leaves at most 90
            // positions, or 4005 pairs.
            const bool lastOfAngle = k + 1 == cands.size() || cands[k + 1].angle != cands[k].angle;
            if (!lastOfAngle) continue;
            Reach r{cands[k].q, {}};
            forHeld(r.q, [&](int32_t i) { r.held.push_back({i, dirTo(r.q, i)}); });
            kept.push_back(std::move(r));
        }
        std::vector<std::vector<double>> sorted(stones.size());
        std::vector<bool> ready(stones.size(), false);
        auto base = [&](int32_t i) -> const std::vector<double>& {
            // Sorted lists are made on first use and kept for the whole search, which is valid
            // because no prong is added until it ends.
            if (!ready[std::size_t(i)]) {
                sorted[std::size_t(i)] = dirs[std::size_t(i)];
                std::sort(sorted[std::size_t(i)].begin(), sorted[std::size_t(i)].end());
                ready[std::size_t(i)] = true;
            }
            return sorted[std::size_t(i)];
        };
        auto openWith = [&](int32_t i, const Reach& a, const Reach& b, int* count) {
            // Two slots suffice as long as each position lists a stone once.
            double extra[2];
            int n = 0;
            for (const auto& h : a.held)
                if (h.first == i) extra[n++] = h.second;
            for (const auto& h : b.held)
                if (h.first == i) extra[n++] = h.second;
            const std::vector<double>& own = base(i);
            if (count) *count = int(own.size()) + n;
            return openingPlus(own, extra, n);
        };
        const double need = pd + rules.clearance - 1e-9;
        for (std::size_t a = 0; a < kept.size(); ++a)
            for (std::size_t b = a + 1; b < kept.size(); ++b) {
                const Reach &ra = kept[a], &rb = kept[b];
                // Each candidate was checked against the prongs already standing but not against
                // the other candidates, so the clearance between the two is tested here.
                if (dist(ra.q.x, ra.q.y, rb.q.x, rb.q.y) < need) continue;
                int count = 0;
                const double open = openWith(pick, ra, rb, &count);
                const bool well = count >= 4 && open <= rules.maxOpen + 1e-9;
                double widest = open;
                for (const Reach* r : {&ra, &rb})
                    for (const auto& h : r->held)
                        if (h.first != pick) widest = std::max(widest, openWith(h.first, ra, rb, nullptr));
                const int pairsHeld = int(ra.held.size() + rb.held.size());
                const Score sc{well ? 0 : 1, open, widest, -pairsHeld, 2};
                // bestScore starts as the best single prong's score, so a pair must beat that too.
                // On an otherwise equal score the prong count in the last entry favours the single
                // one.
                if (sc < bestScore) {
                    bestScore = sc;
                    best[0] = ra.q;
                    best[1] = rb.q;
                    bestN = 2;
                }
            }
    }

    // Pairs of prong positions that did not merge. Whether a pair merges
    // depends only on the prongs within mergeReach() of its midpoint, so a
    // failure stands until a merge removes or adds a prong that near; the
    // scan that starts again after each merge then skips what it already
    // knows fails.
    std::unordered_set<PositionPair, PositionPairHash> unmerged;

    static PositionPair positionPair(const Point2& a, const Point2& b) {
        PositionPair p;
        std::memcpy(&p.bits[0], &a.x, 8);
        std::memcpy(&p.bits[1], &a.y, 8);
        std::memcpy(&p.bits[2], &b.x, 8);
        std::memcpy(&p.bits[3], &b.y, 8);
        return p;
    }
    // The merge search stays within d / sqrt(2) < 1.5 pd of the midpoint
    // and meets prongs within pd + clearance of its positions; the stones it
    // judges are held by a or b (each within a pd of the midpoint) and their
    // holders stand within pr + r - bite of them.
    double mergeReach() const {
        // With a prong diameter of 0.8, clearance 0.1, largest stone radius 1.0 and bite 0.1, the
        // terms are 1.2 + 0.9 + 0.8 + 2.6 + 0.01 = 5.51.
        return pd * 1.5 + std::abs(pd + rules.clearance) + pd + 2 * std::max(pr + maxR - rules.bite + 1e-9, 0.0) +
               0.01;
    }
    void forgetUnmergedNear(const Point2& p) {
        const double reach = mergeReach();
        for (auto it = unmerged.begin(); it != unmerged.end();) {
            double v[4];
            std::memcpy(v, it->bits, sizeof v);
            // The stored values are ax, ay, bx, by, so entries 0 and 2 average to the midpoint's
            // x, and 1 and 3 to its y.
            if (dist((v[0] + v[2]) / 2, (v[1] + v[3]) / 2, p.x, p.y) <= reach)
                it = unmerged.erase(it);
            else
                ++it;
        }
    }

    void merge() {
        unmerged.clear();
        for (bool again = true; again;) {
            again = false;
            // A successful merge replaces the list and shifts its indices, so both loops stop and
            // start over. Each merge leaves one prong fewer, so this ends.
            for (std::size_t a = 0; a < prongs.size() && !again; ++a)
                for (std::size_t b = a + 1; b < prongs.size() && !again; ++b) {
                    // Copies are needed: after a successful merge these indices refer to other
                    // prongs, yet the old positions are used to forget failures near them.
                    const Point2 pa = prongs[a], pb = prongs[b];
                    if (!(dist(pa.x, pa.y, pb.x, pb.y) < 2 * pd)) continue;
                    const PositionPair key = positionPair(pa, pb);
                    if (unmerged.count(key)) continue;
                    again = tryMerge(a, b);
                    if (!again) {
                        unmerged.insert(key);
                        continue;
                    }
                    forgetUnmergedNear(pa);
                    forgetUnmergedNear(pb);
                    forgetUnmergedNear(prongs.back());
                }
        }
    }

    // Whether replacing prongs a and b by any one prong must break the
    // merge's rule for stone i. Its other holders stay and the new prong adds
    // at most one direction, which at best halves the widest gap between
    // them: when even that opening, or one more holder, falls short, no
    // position of the search can be accepted.
    bool mergeCannotKeep(int32_t i, std::size_t a, std::size_t b) {
        const Hold old = with(i, nullptr, 0);
        const Hold rest = without(i, a, b, nullptr);  // leaves `scratch` sorted
        double least = 360;                           // degrees, the best opening one more direction can give
        // With one holder left, the best a new prong can do is stand opposite it.
        if (rest.count == 1) least = 180;
        if (rest.count >= 2) {
            const std::size_t m = scratch.size();
            double widest = scratch.front() + kTwoPi - scratch.back(), second = 0;
            for (std::size_t k = 0; k + 1 < m; ++k) {
                const double g = scratch[k + 1] - scratch[k];
                if (g > widest) {
                    second = widest;
                    widest = g;
                } else {
                    second = std::max(second, g);
                }
            }
            // The new direction can split only the widest gap, so the second widest stays. Holders
            // at 0, 100 and 200 degrees leave gaps of 100, 100 and 160: halving the 160 gives 80,
            // but the best possible opening is still 100.
            least = std::max(second, widest / 2) * kDeg;
        }
        least -= 1e-6;  // rounding of the gaps the accepted position would split
        if (least > std::max(old.open, rules.maxOpen) + 1e-9) return true;
        const bool keptThree = old.count >= 3 && old.open <= rules.maxOpen + 1e-9;
        return keptThree && (rest.count + 1 < 3 || least > rules.maxOpen + 1e-9);
    }

    // Searches the square of side d around the midpoint for one prong to replace both, then checks
    // the stones they held. Nothing changes when it fails; on success the list is replaced and
    // earlier indices are void.
    bool tryMerge(std::size_t a, std::size_t b) {
        const Point2 pa = prongs[a], pb = prongs[b];
        const double d = dist(pa.x, pa.y, pb.x, pb.y);
        if (!(d < 2 * pd)) return false;
        std::vector<int32_t> H, heldA, heldB;
        forHeld(pa, [&](int32_t i) { heldA.push_back(i); });
        forHeld(pb, [&](int32_t i) { heldB.push_back(i); });
        H = heldA;
        for (int32_t i : heldB)
            if (std::find(H.begin(), H.end(), i) == H.end()) H.push_back(i);
        // Two prongs that hold no stone are left as they are.
        if (H.empty()) return false;
        for (int32_t i : H)
            if (mergeCannotKeep(i, a, b)) return false;
        const Point2 mid{(pa.x + pb.x) / 2, (pa.y + pb.y) / 2};
        // Only positions within holding reach of a stone of a and of a stone
        // of b can qualify: the search skips the steps outside both boxes.
        auto reachBox = [&](const std::vector<int32_t>& held, double box[4]) {
            box[0] = box[2] = 1e300;
            box[1] = box[3] = -1e300;
            for (int32_t i : held) {
                const Circle2& s = stones[std::size_t(i)];
                const double w = pr + s.r - rules.bite + 1e-6;
                box[0] = std::min(box[0], s.x - w);
                box[1] = std::max(box[1], s.x + w);
                box[2] = std::min(box[2], s.y - w);
                box[3] = std::max(box[3], s.y + w);
            }
        };
        double boxA[4], boxB[4];
        reachBox(heldA, boxA);
        reachBox(heldB, boxB);
        const double bx0 = std::max(boxA[0], boxB[0]) - mid.x, bx1 = std::min(boxA[1], boxB[1]) - mid.x;
        const double by0 = std::max(boxA[2], boxB[2]) - mid.y, by1 = std::min(boxA[3], boxB[3]) - mid.y;
        // A prong that holds nothing leaves its box inverted, so it fails here too: both prongs
        // must hold a stone for a merge.
        if (!(bx0 <= bx1) || !(by0 <= by1)) return false;
        Near near;
        // The corners of the search square lie d / sqrt(2), about 0.707 d, from the midpoint,
        // within the 0.75 d gathered.
        gather(mid, 0.75 * d + 0.01, near);
        // Skips whole steps but stays on the same lattice, which starts at -d / 2. With d = 0.6,
        // step 0.05 and bx0 = -0.08, (-0.08 + 0.3) / 0.05 = 4.4 gives 4, less one for rounding is
        // 3, so dx starts at -0.15, just outside the box.
        const int xFirst = std::max(0, int(std::floor((bx0 + d / 2) / rules.step)) - 1);
        const int yFirst = std::max(0, int(std::floor((by0 + d / 2) / rules.step)) - 1);
        double bestScore = -1e300;
        bool found = false;
        Point2 best;
        // Along one column, the rows where a position can hold a stone of
        // `held`: the union of the stones' holding chords, widened a little
        // so that rounding never drops a position the exact test keeps.
        auto chordSpan = [&](const std::vector<int32_t>& held, double x, double& lo, double& hi) {
            lo = 1e300;
            hi = -1e300;
            for (int32_t i : held) {
                const Circle2& s = stones[std::size_t(i)];
                const double reach = pr + s.r - rules.bite + 1e-9;
                // Squared half-length of the chord this column cuts from the stone's holding
                // circle. A reach of 1.3 and an offset of 0.5 give 1.69 - 0.25 = 1.44, so rows up
                // to 1.2 either side of the centre.
                const double h2 = reach * reach - (x - s.x) * (x - s.x);
                if (!(reach >= 0) || h2 < -1e-6) continue;
                const double h = std::sqrt(std::max(h2, 0.0)) + 1e-6;
                lo = std::min(lo, s.y - h);
                hi = std::max(hi, s.y + h);
            }
        };
        for (int xi = xFirst;; ++xi) {
            const double dx = -d / 2 + xi * rules.step;
            if (dx > d / 2 + 1e-9 || dx > bx1) break;
            double loA, hiA, loB, hiB;
            chordSpan(heldA, mid.x + dx, loA, hiA);
            chordSpan(heldB, mid.x + dx, loB, hiB);
            const double yLo = std::max(loA, loB) - mid.y, yHi = std::min(hiA, hiB) - mid.y;
            // Only this column is skipped, as a later one may still cross holding circles of both
            // sides.
            if (!(yLo <= yHi)) continue;
            const int yStart = std::max(yFirst, int(std::floor((yLo + d / 2) / rules.step)) - 1);
            for (int yi = yStart;; ++yi) {
                const double dy = -d / 2 + yi * rules.step;
                if (dy > d / 2 + 1e-9 || dy > by1 || dy > yHi) break;
                const Point2 q{mid.x + dx, mid.y + dy};
                // The position must hold at least one stone of each old prong. A stone held by
                // both prongs satisfies both tests.
                bool fromA = false, fromB = false;
                for (int32_t i : heldA) fromA = fromA || holds(q, i);
                if (!fromA) continue;
                for (int32_t i : heldB) fromB = fromB || holds(q, i);
                if (!fromB) continue;
                double score = 0, least = 1e300;
                for (int32_t i : H)
                    if (holds(q, i)) {
                        score += 1;
                        least = std::min(least, biteOn(q, i));
                    }
                // Number of stones held plus the shallowest bite among them: three stones with
                // bites 0.12, 0.15 and 0.2 score 3.12. The count decides as long as bites stay
                // below 1, and the bite settles equal counts.
                score += least;
                // Only a higher score replaces the best: the costlier checks
                // are left for positions that would.
                if (found && !(score > bestScore)) continue;
                // Prongs a and b are left out of the clearance test because the new one takes
                // their place.
                if (!noDeepBiteAmong(q, near) || !roomFor(q) || !clearAmong(q, near, a, b)) continue;
                {
                    found = true;
                    bestScore = score;
                    best = q;
                }
            }
        }
        if (!found) return false;
        // Only the best position is judged here; if it fails, the pair is refused without trying
        // the next best.
        for (int32_t i : H) {
            const Hold old = with(i, nullptr, 0);
            const Hold now = without(i, a, b, &best);
            // A stone with three or more holders and an opening within the limit must keep both,
            // though it may drop from four holders to three.
            if (old.count >= 3 && old.open <= rules.maxOpen + 1e-9 &&
                !(now.count >= 3 && now.open <= rules.maxOpen + 1e-9))
                return false;
            // With a limit of 150, a stone open by 170 may stay at 170 but not get worse, and one
            // open by 120 may go up to 150.
            if (now.open > std::max(old.open, rules.maxOpen) + 1e-9) return false;
        }
        std::vector<Point2> next;
        for (std::size_t k = 0; k < prongs.size(); ++k)
            if (k != a && k != b) next.push_back(prongs[k]);
        // The remaining prongs keep their order and the new one goes last, where merge() looks for
        // it. The kept order also lets remembered pairs match again.
        next.push_back(best);
        prongs = std::move(next);
        rebuild();
        if (steps) ++steps->merges;
        return true;
    }

    // Takes out one prong at a time and starts again, since each removal changes the counts and
    // how the remaining stones are held.
    void prune() {
        for (bool again = true; again;) {
            again = false;
            std::vector<std::size_t> order(prongs.size());
            std::vector<int> heldCount(prongs.size(), 0);
            for (std::size_t k = 0; k < prongs.size(); ++k) {
                order[k] = k;
                forHeld(prongs[k], [&](int32_t) { ++heldCount[k]; });
            }
            // Prongs that hold the fewest stones are tried first, and the stable sort keeps list
            // order among equals, so the outcome is repeatable.
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t x, std::size_t y) { return heldCount[x] < heldCount[y]; });
            for (std::size_t p : order) {
                // A prong that holds nothing is passed over and stays. The test below would find
                // no stone to object and would let it go.
                if (heldCount[p] == 0) continue;
                bool canGo = true;
                forHeld(prongs[p], [&](int32_t i) {
                    if (!canGo) return;
                    // Every stone the prong holds must be well held both with it and without it. A
                    // stone that already falls short therefore keeps all its prongs.
                    if (!wellHeld(with(i, nullptr, 0)) || !wellHeld(without(i, p, SIZE_MAX, nullptr)))
                        canGo = false;
                });
                if (!canGo) continue;
                prongs.erase(prongs.begin() + std::ptrdiff_t(p));
                rebuild();
                if (steps) ++steps->pruned;
                again = true;
                // The order and the counts refer to the list before the removal, so they must not
                // be used further.
                break;
            }
        }
    }
};

}  // namespace

std::vector<Point2> setterProngs(const std::vector<Circle2>& stones, double prongDiameter,
                                 const RoomGrid& grid, const RowRules& rules,
                                 const std::vector<int32_t>& strokeOf,
                                 const std::vector<Circle2>& fixed, RowProngSteps* steps) {
    // No stones, or a diameter that is not positive and finite, gives an empty result and leaves
    // `steps` untouched. Otherwise the merge and prune counters and the runs are added to what
    // `steps` already holds, so pass a fresh one for each call.
    if (stones.empty() || !(prongDiameter > 0) || !std::isfinite(prongDiameter)) return {};
    Setter setter(stones, prongDiameter, grid, rules, strokeOf, fixed, steps);
    return setter.run();
}

std::vector<Point2> mergeRowProngs(const std::vector<Circle2>& stones, std::vector<Point2> prongs,
                                   double prongDiameter, const RoomGrid& grid, const RowRules& rules,
                                   const std::vector<Circle2>& fixed) {
    // With an unusable diameter the given prongs come back unchanged.
    if (!(prongDiameter > 0) || !std::isfinite(prongDiameter)) return prongs;
    // The Setter keeps a reference to the stroke list, so the empty one must outlive it. Being
    // static and const, it can be shared by all calls.
    static const std::vector<int32_t> noStrokes;
    Setter setter(stones, prongDiameter, grid, rules, noStrokes, fixed, nullptr);
    return setter.mergeOnly(std::move(prongs));
}

}  // namespace gw
