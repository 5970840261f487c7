/*
 * Lays round stones along stroke centre lines and scores each layout by how firmly prongs hold the
 * stones and how much metal stays uncovered. layoutRows drives a Search: evaluate turns one size,
 * count and shift per stroke into a RowSet, the RowScorer places and counts the prongs, and
 * betterRows decides whether the trial replaces the best so far. While searching, prongs are
 * placed group by group and cached, so a change on one stroke need not place far-off prongs again;
 * the chosen layout is then scored once more as a whole. The scorer and the search reuse scratch
 * buffers between calls, so one instance handles one layout at a time.
 */
#include "kernel/stones/row_layout.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <numeric>
#include <string>
#include <unordered_map>

#include "kernel/geometry/point_grid2.h"
#include "kernel/stones/row_prongs.h"

namespace gw {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kDeg = 180 / std::numbers::pi;

// More shift candidates than this per size only slow the search: strokes
// far longer than a letter get a wider step instead.
constexpr int kMaxShifts = 200;
// Bounds the slack list of one size. The searched count of 1000 lies above it and stands for as
// many stones as fit.
constexpr int kMaxCount = 200;

// A stroke's polyline addressed by arc length, so that stones can be placed by their distance
// along it.
struct Line {
    std::vector<Point2> p;
    std::vector<double> cum;
    double length = 0;

    // Sums the segment lengths, so cum[k] is the arc position of point k. Points (0,0), (3,4),
    // (3,10) give 0, 5, 11 and a length of 11.
    explicit Line(const std::vector<Point2>& pts) : p(pts) {
        cum.reserve(p.size());
        double s = 0;
        for (std::size_t k = 0; k < p.size(); ++k) {
            if (k > 0) s += std::hypot(p[k].x - p[k - 1].x, p[k].y - p[k - 1].y);
            cum.push_back(s);
        }
        length = p.empty() ? 0 : cum.back();
    }

    Point2 at(double s) const {
        if (p.empty()) return {};
        if (p.size() == 1) return p[0];
        // Positions before the start or past the end give the end points, which lets next() probe
        // beyond the line.
        s = std::clamp(s, 0.0, length);
        std::size_t k = std::size_t(std::upper_bound(cum.begin(), cum.end(), s) - cum.begin());
        // upper_bound finds the first point past s; at s = length there is none, and the clamp
        // falls back to the last segment. With cum 0, 5, 11 and s = 8, k is 2 and t is 0.5.
        k = std::clamp<std::size_t>(k, 1, p.size() - 1);
        // The floor on the divisor keeps repeated points, whose segment has no length, from
        // dividing by zero.
        const double t = (s - cum[k - 1]) / std::max(cum[k] - cum[k - 1], 1e-12);
        return {p[k - 1].x + t * (p[k].x - p[k - 1].x), p[k - 1].y + t * (p[k].y - p[k - 1].y)};
    }

    // Arc position of the next centre a chord D on from centre c at arc s;
    // -1 when there is none.
    double next(const Point2& c, double s, double D, int halvings) const {
        auto chord = [&](double t) {
            const Point2 q = at(t);
            return std::hypot(q.x - c.x, q.y - c.y);
        };
        // A chord is no longer than its arc, so the next centre lies at least D further along. On
        // a straight line this first target is the answer; on a bend it grows by D/4 until the
        // chord is long enough or the line ends.
        double target = s + D;
        while (chord(target) < D && target < length) target += D / 4;
        // Even the end of the line is nearer than D, so no further centre exists. The 1e-6
        // forgives rounding for a centre that falls on the end itself.
        if (chord(std::min(target, length)) < D - 1e-6) return -1;
        // Bisects between a point too near and one far enough. Starting from a bracket of 1, 30
        // halvings narrow it to about 1e-9 and 40 to about 1e-12.
        double lo = s, hi = target;
        for (int k = 0; k < halvings; ++k) {
            const double mid = (lo + hi) / 2;
            if (chord(mid) < D)
                lo = mid;
            else
                hi = mid;
        }
        // The upper end is the side that passed the chord test, so rounding leaves the stones a
        // hair too far apart rather than too close.
        return hi;
    }
};

// How one stroke is filled: the stone diameter, the most stones to place, and how far along the
// line the first stone's edge starts. A count of 0 leaves the stroke bare; a count larger than
// fits simply stops at the line's end.
struct Choice {
    double size = 0;
    int32_t count = 0;
    double shift = 0;
};

// The state of one search over all strokes. The strokes, grid and rules are held by reference and
// must outlive it. `current` holds the choices that produced the best set, so the two have to be
// replaced together.
struct Search {
    const std::vector<RowStroke>& strokes;
    double prongDiameter;
    const RoomGrid& grid;
    const RowRules& rules;
    std::vector<Line> lines;
    // Candidates per stroke. Later calls of addCandidates append to them, so a second round of
    // passes tries the earlier ones again as well.
    std::vector<std::vector<Choice>> cands;
    std::vector<Choice> current;
    std::vector<uint8_t> shortFlags;
    // Counts every call of evaluate, including those answered from the cache.
    std::size_t evaluations = 0;
    RowScorer scorer;
    // Scored layouts by their stones and stroke indices: many candidates of
    // a stroke place exactly the same stones (a shift past the slack slides
    // them to the same stops), and everything the scoring fills follows
    // from those two lists and the call's fixed inputs.
    std::unordered_map<std::string, RowSet> scored;
    std::string key;
    // The search scores group by group; the layout it returns is scored
    // once more as a whole, which lists its prongs in the order of one
    // placement.
    bool grouped = false;

    Search(const std::vector<RowStroke>& s, double pd, const RoomGrid& g, const RowRules& r)
        : strokes(s), prongDiameter(pd), grid(g), rules(r), scorer(g, r) {
        for (const RowStroke& st : strokes) lines.emplace_back(st.points);
        cands.resize(strokes.size());
        current.resize(strokes.size());
        shortFlags.assign(strokes.size(), 0);
        // A stroke is short when three stones of its first size and two gaps do not fit: with size
        // 1.0 and gap 0.1, below 3.2. rowCounts accepts two opposite prongs for the stones of such
        // strokes.
        for (std::size_t k = 0; k < strokes.size(); ++k)
            if (!strokes[k].sizes.empty() &&
                lines[k].length < 3 * strokes[k].sizes[0] + 2 * rules.gap)
                shortFlags[k] = 1;
    }

    // Slack left after `count` stones, or -1; `count` stones fit when >= 0.
    // Fills `slacks` with the slack of 1, 2, ... stones while they fit.
    void slacks(const Line& line, double size, std::vector<double>& out) const {
        // Looks at the line alone, not at room or other strokes. For a straight line of 5, size 1
        // and gap 0.1, the centres are 0.5, 1.6, 2.7 and 3.8, which leaves slacks 4, 2.9, 1.8 and
        // 0.7; a fifth stone would end at 5.4.
        out.clear();
        if (line.p.size() < 2 || size / 2 > line.length + 1e-9) return;
        double s = size / 2;
        for (int n = 1; n <= kMaxCount; ++n) {
            if (n > 1) {
                s = line.next(line.at(s), s, size + rules.gap, 40);
                if (s < 0) return;
            }
            if (s + size / 2 > line.length + 1e-9) return;
            out.push_back(line.length - (s + size / 2));
        }
    }

    // Appends, for each size that fits at least once, a range of start shifts for a full line and
    // for one stone fewer.
    void addCandidates(std::size_t k, const std::vector<double>& sizes) {
        std::vector<double> sl;
        for (double size : sizes) {
            // Written as a negation so that NaN is skipped along with zero and negative sizes.
            if (!(size > 0) || !std::isfinite(size)) continue;
            slacks(lines[k], size, sl);
            if (sl.empty()) continue;
            const int largest = int(sl.size());
            // Shifts cover at least two stone pitches, or the whole slack of the full line if that
            // is more. Shifts beyond the slack still count, since they give up a stone to move the
            // rest.
            const double d = std::max(2 * (size + rules.gap), sl.back());
            // Steps are about 0.05 until the cap applies: a range of 20 would need 400 steps and
            // gets 200 of 0.1.
            const int n = int(std::clamp(std::ceil(d / 0.05), 1.0, double(kMaxShifts)));
            for (int j = 0; j <= n; ++j) cands[k].push_back({size, 1000, d * j / n});
            if (largest > 1)
                for (int j = 0; j <= n; ++j) cands[k].push_back({size, largest - 1, d * j / n});
            // The first size that fits becomes the starting choice, with the full line centred by
            // half its slack. Later sizes find the count already set and leave it.
            if (current[k].count == 0) current[k] = {size, 1000, sl.back() / 2};
        }
    }

    // The stones placed so far in the layout being built, by position.
    PointGrid2 laid{1.0};
    // Largest radius laid so far; it widens the neighbour query enough to reach every stone that
    // could be too close.
    double laidMaxR = 0;

    bool tooClose(const RowSet& set, const Point2& p, double r) const {
        bool close = false;
        laid.forEachNear(p.x, p.y, std::max(laidMaxR + r + rules.gap, 0.0) + 1e-6, [&](int32_t k) {
            const Circle2& o = set.stones[std::size_t(k)];
            const double dx = p.x - o.x, dy = p.y - o.y;
            // The 0.005 allowance keeps neighbours spaced at exactly the gap from being refused
            // through rounding. With gap 0.1 and two radii of 0.5, centres closer than 1.095 are
            // too close.
            if (std::sqrt(dx * dx + dy * dy) - o.r - r < rules.gap - 0.005) close = true;
        });
        return close;
    }

    // Builds the layout for one choice per stroke and scores it, or returns the stored score.
    // Strokes are filled in order, so earlier ones claim shared places and later ones must slide
    // past them. A layout without stones returns before scoring, with no prongs placed and no bare
    // strokes counted.
    RowSet evaluate(const std::vector<Choice>& choices) {
        ++evaluations;
        RowSet set;
        set.prongDiameter = prongDiameter;
        set.shortStroke = shortFlags;
        // The grid holds indices into this set's stones, so it has to start empty with each
        // layout.
        laid.reset(1.0);
        laidMaxR = 0;
        for (std::size_t k = 0; k < lines.size() && k < choices.size(); ++k) {
            const Choice& c = choices[k];
            const Line& line = lines[k];
            if (c.count <= 0 || line.p.size() < 2) continue;
            const double r = c.size / 2;
            // Arc position of the first centre: the shift measures to the stone's edge, so the
            // radius is added.
            double s = r + c.shift;
            if (2 * r + c.shift > line.length + 1e-9) continue;
            int placed = 0;
            while (placed < c.count) {
                const Point2 p = line.at(s);
                // A stone needs its radius plus the rim as room at its centre and the gap to all
                // stones laid before. Otherwise it creeps on by 0.01 until a place passes or its
                // far edge would leave the line.
                if (grid.at(p) < r + rules.rim - 1e-9 || tooClose(set, p, r)) {
                    s += 0.01;
                    if (r + s > line.length + 1e-9) break;
                    continue;
                }
                laid.add(p.x, p.y, int32_t(set.stones.size()));
                laidMaxR = std::max(laidMaxR, r);
                set.stones.push_back({p.x, p.y, r});
                set.strokeOf.push_back(int32_t(k));
                ++placed;
                // Measured from where the stone really landed, so a stone that had to slide
                // carries the rest of its row along.
                s = line.next(p, s, c.size + rules.gap, 30);
                if (s < 0 || r + s > line.length + 1e-9) break;
            }
        }
        if (set.stones.empty()) return set;
        // The key is the raw bytes of the stones followed by their stroke indices. It does not
        // record `grouped`, so that flag must be settled before the first evaluation.
        const std::size_t stoneBytes = set.stones.size() * sizeof(Circle2);
        key.resize(stoneBytes + set.strokeOf.size() * sizeof(int32_t));
        std::memcpy(key.data(), set.stones.data(), stoneBytes);
        std::memcpy(key.data() + stoneBytes, set.strokeOf.data(), set.strokeOf.size() * sizeof(int32_t));
        if (const auto hit = scored.find(key); hit != scored.end()) return hit->second;
        if (grouped)
            scorer.scoreByGroups(set);
        else
            scorer.score(set);
        // A stroke that received no stone counts as bare, even if it had no size to try.
        for (std::size_t k = 0; k < strokes.size(); ++k)
            if (std::find(set.strokeOf.begin(), set.strokeOf.end(), int32_t(k)) == set.strokeOf.end())
                ++set.bareStrokes;
        scored.emplace(key, set);
        return set;
    }

    // Passes over the strokes; returns whether anything improved.
    void passes(RowSet& best) {
        // Changes one stroke at a time while the others keep their current choice. An improvement
        // is adopted at once, so later candidates are judged against it. Stops after a pass
        // without gain, or after three.
        for (int pass = 0; pass < 3; ++pass) {
            bool improved = false;
            for (std::size_t k = 0; k < strokes.size(); ++k)
                for (std::size_t c = 0; c < cands[k].size(); ++c) {
                    std::vector<Choice> trial = current;
                    trial[k] = cands[k][c];
                    RowSet set = evaluate(trial);
                    if (betterRows(set, best)) {
                        best = std::move(set);
                        current = std::move(trial);
                        improved = true;
                    }
                }
            if (!improved) break;
        }
    }
};

// Rounding at each step keeps repeated subtraction of 0.1 from drifting off whole tenths.
double roundTenth(double v) { return std::round(v * 10) / 10; }

}  // namespace

// Counts the prongs that overlap each stone by at least the bite, and finds the widest angle in
// degrees between neighbouring ones. Prongs at 0, 90 and 180 degrees give 3 grips and an opening
// of 180. With fewer than two grips the opening stays 360.
void rowGrips(const std::vector<Circle2>& stones, const std::vector<Point2>& prongs,
              double prongDiameter, const RowRules& rules, std::vector<int32_t>& grips,
              std::vector<double>& openings) {
    grips.assign(stones.size(), 0);
    openings.assign(stones.size(), 360);
    std::vector<double> dirs;
    // Prongs by position: only those within holding reach of a stone are
    // tested (the directions are sorted, so the order found does not count).
    PointGrid2 near(std::max(prongDiameter, 0.25));
    for (std::size_t k = 0; k < prongs.size(); ++k) near.add(prongs[k].x, prongs[k].y, int32_t(k));
    for (std::size_t i = 0; i < stones.size(); ++i) {
        const Circle2& s = stones[i];
        dirs.clear();
        // The bite condition solved for distance; the extra 1e-6 exceeds the tolerance of the
        // exact test inside, so the query drops no prong that would pass.
        const double reach = prongDiameter / 2 + s.r - rules.bite + 1e-6;
        if (!(reach >= 0)) continue;
        near.forEachNear(s.x, s.y, reach, [&](int32_t k) {
            const Point2& q = prongs[std::size_t(k)];
            if (prongDiameter / 2 + s.r - std::hypot(q.x - s.x, q.y - s.y) >= rules.bite - 1e-9)
                dirs.push_back(std::atan2(q.y - s.y, q.x - s.x));
        });
        grips[i] = int32_t(dirs.size());
        if (dirs.size() < 2) continue;
        std::sort(dirs.begin(), dirs.end());
        // Starts with the gap across the jump at 180 degrees, which the sorted differences miss.
        // Directions -170 and 170 give 20 here and 340 from the difference, so the widest is 340.
        double widest = dirs.front() + kTwoPi - dirs.back();
        for (std::size_t k = 0; k + 1 < dirs.size(); ++k) widest = std::max(widest, dirs[k + 1] - dirs[k]);
        openings[i] = widest * kDeg;
    }
}

// Where the prongs of one prong diameter can matter, as zones of a coarse
// grid. Every position the prong placement tries for a stone lies within
// its holding reach (prong radius + stone radius - bite), and a position only
// counts, and a prong only stands, where the room is at least prong radius +
// edge. A coarse cell is open when some point of it has that room; open
// cells closer than prong diameter + clearance belong to one zone. Stones
// whose reaches meet no common zone, and that share no gap, cannot hold,
// bite or crowd each other's prongs, so their prongs are placed apart.
struct RowGroups {
    // The result of placing one group alone, with the number of closing rounds it took and whether
    // it ran out of them.
    struct Placed {
        std::vector<Point2> prongs;
        int fillRounds = 0;
        bool fillCapped = false;
    };

    // NaN equals nothing, so the first diameter asked for triggers a build.
    double prongDiameter = std::numeric_limits<double>::quiet_NaN();
    bool usable = false;
    double x0 = 0, y0 = 0, cell = 1;
    int32_t cols = 0, rows = 0, zoneCount = 0;
    std::vector<int32_t> zone;  // per coarse cell: its zone, or -1 when closed
    // Keyed by a group's stones and labels only, so the entries hold for one prong diameter and
    // are dropped by build.
    std::unordered_map<std::string, Placed> placed;

    // Scratch of one scoring.
    std::vector<int32_t> parent, firstOfZone, groupOf, local, label;
    std::vector<Circle2> stones;
    std::vector<int32_t> strokes;
    std::string key;

    // Coarse cells per reach of the linking distance.
    static constexpr int kSplit = 4;

    void build(const RoomGrid& grid, const RowRules& rules, double pd) {
        // Recorded before the early returns, so a diameter that cannot be grouped is not built
        // again at each call; `usable` stays false for it.
        prongDiameter = pd;
        usable = false;
        placed.clear();
        // The least room a prong needs, lowered slightly so that rounding opens a cell rather than
        // closes it.
        const double theta = pd / 2 + rules.edge - 1e-9;
        const double link = pd + std::abs(rules.clearance) + 1e-6;
        if (!grid.wellFormed() || grid.cols < 2 || grid.rows < 2 || !std::isfinite(pd) || !(theta > 0) ||
            !std::isfinite(link))
            return;
        // Ties the coarse cell to the linking distance: prong diameter 0.6 and clearance 0.2 give
        // a link of about 0.8 and cells of about 0.2. Points nearer than the link are then at most
        // kSplit cells apart in each direction.
        cell = link / kSplit;
        x0 = grid.originX;
        y0 = grid.originY;
        const double wide = double(grid.cols - 1) * grid.cell / cell, high = double(grid.rows - 1) * grid.cell / cell;
        // Limits the coarse grid to 4097 cells a side, which keeps cell numbers within int32_t;
        // the negated form also turns away NaN.
        if (!(wide < 4096) || !(high < 4096)) return;
        cols = int32_t(std::ceil(wide)) + 1;
        rows = int32_t(std::ceil(high)) + 1;
        std::vector<uint8_t> open(std::size_t(cols) * std::size_t(rows), 0);
        const std::size_t gc = std::size_t(grid.cols);
        auto coarse = [&](double offset, int32_t n) {
            return std::clamp(int32_t(std::floor(offset / cell)), int32_t(0), n - 1);
        };
        for (int32_t j = 0; j + 1 < grid.rows; ++j)
            for (int32_t i = 0; i + 1 < grid.cols; ++i) {
                const std::size_t at = std::size_t(j) * gc + std::size_t(i);
                // The highest corner decides for the whole grid cell; it stays closed only when
                // all four corners fall short.
                const double top = std::max(std::max(double(grid.values[at]), double(grid.values[at + 1])),
                                            std::max(double(grid.values[at + gc]), double(grid.values[at + gc + 1])));
                if (!(top >= theta - 1e-7)) continue;
                // Widened by 1e-6 on each side, so an edge lying on a coarse boundary opens the
                // cells on both sides of it.
                const int32_t a0 = coarse(double(i) * grid.cell - 1e-6, cols);
                const int32_t a1 = coarse(double(i + 1) * grid.cell + 1e-6, cols);
                const int32_t b0 = coarse(double(j) * grid.cell - 1e-6, rows);
                const int32_t b1 = coarse(double(j + 1) * grid.cell + 1e-6, rows);
                for (int32_t b = b0; b <= b1; ++b)
                    for (int32_t a = a0; a <= a1; ++a) open[std::size_t(b) * std::size_t(cols) + std::size_t(a)] = 1;
            }
        // Zones: open cells within kSplit cells of each other in both
        // directions hold every pair of points closer than the link.
        zone.assign(open.size(), -1);
        zoneCount = 0;
        std::vector<int32_t> todo;
        for (std::size_t c = 0; c < open.size(); ++c) {
            if (!open[c] || zone[c] >= 0) continue;
            // Marked when queued rather than when taken out, so a cell enters the list once.
            zone[c] = zoneCount;
            todo.assign(1, int32_t(c));
            while (!todo.empty()) {
                const int32_t at = todo.back();
                todo.pop_back();
                const int32_t a = at % cols, b = at / cols;
                for (int32_t bb = std::max(b - kSplit, 0); bb <= std::min(b + kSplit, rows - 1); ++bb)
                    for (int32_t aa = std::max(a - kSplit, 0); aa <= std::min(a + kSplit, cols - 1); ++aa) {
                        const std::size_t n = std::size_t(bb) * std::size_t(cols) + std::size_t(aa);
                        if (!open[n] || zone[n] >= 0) continue;
                        zone[n] = zoneCount;
                        todo.push_back(int32_t(n));
                    }
            }
            ++zoneCount;
        }
        usable = true;
    }

    // Follows parents to the root and shortens the path on the way, which keeps later lookups
    // quick.
    int32_t find(int32_t x) {
        while (parent[std::size_t(x)] != x) x = parent[std::size_t(x)] = parent[std::size_t(parent[std::size_t(x)])];
        return x;
    }
    // The smaller index becomes the root, so a group's root is its first stone. placeByGroups
    // relies on this when it collects a group from the root onwards.
    void unite(int32_t a, int32_t b) {
        a = find(a);
        b = find(b);
        if (a != b) parent[std::size_t(std::max(a, b))] = std::min(a, b);
    }
};

// Defined here because destroying the owned RowGroups needs its full definition.
RowScorer::~RowScorer() = default;

// Splits the stones into groups whose prongs cannot affect each other, places each group alone or
// takes it from the cache, and joins the results. On false, set.prongs is untouched and the caller
// has to place the set as a whole.
bool RowScorer::placeByGroups(RowSet& set) {
    const std::size_t n = set.stones.size();
    const double pd = set.prongDiameter;
    if (n < 2 || !(pd > 0) || !std::isfinite(pd)) return false;
    if (!groups) groups = std::make_unique<RowGroups>();
    RowGroups& g = *groups;
    // A new diameter changes zones and reaches, so everything is rebuilt and the cached groups are
    // dropped.
    if (!(g.prongDiameter == pd)) g.build(grid, rules, pd);
    if (!g.usable) return false;

    // Stones meeting in a zone, or sharing a gap, are one group.
    g.parent.resize(n);
    std::iota(g.parent.begin(), g.parent.end(), 0);
    g.firstOfZone.assign(std::size_t(g.zoneCount), -1);
    double maxR = 0;
    for (const Circle2& c : set.stones) {
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.r)) return false;
        maxR = std::max(maxR, c.r);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const Circle2& c = set.stones[i];
        const double reach = pd / 2 + c.r - rules.bite + 1e-6;
        if (!(reach >= 0)) continue;
        // Clamped as a double before the conversion, so distant stones cannot overflow an int32_t.
        // A reach wholly left of the grid ends at -1 while its start is raised to 0, which leaves
        // the loops empty.
        auto index = [&](double v, double origin, int32_t count) {
            return std::clamp(std::floor((v - origin) / g.cell), -1.0, double(count));
        };
        const int32_t a0 = int32_t(std::max(index(c.x - reach, g.x0, g.cols), 0.0));
        const int32_t a1 = int32_t(std::min(index(c.x + reach, g.x0, g.cols), double(g.cols - 1)));
        const int32_t b0 = int32_t(std::max(index(c.y - reach, g.y0, g.rows), 0.0));
        const int32_t b1 = int32_t(std::min(index(c.y + reach, g.y0, g.rows), double(g.rows - 1)));
        // Walks the square around the reach rather than the circle. That may join groups
        // needlessly, but it cannot miss a zone the stone reaches.
        for (int32_t b = b0; b <= b1; ++b)
            for (int32_t a = a0; a <= a1; ++a) {
                const int32_t z = g.zone[std::size_t(b) * std::size_t(g.cols) + std::size_t(a)];
                if (z < 0) continue;
                // The first stone to reach a zone stands for it, and later ones join that stone. A
                // stone reaching two zones thereby merges their groups.
                int32_t& first = g.firstOfZone[std::size_t(z)];
                if (first < 0)
                    first = int32_t(i);
                else
                    g.unite(first, int32_t(i));
            }
    }
    PointGrid2 near(std::max(2 * maxR + rules.shareGap, 0.5));
    for (std::size_t i = 0; i < n; ++i) near.add(set.stones[i].x, set.stones[i].y, int32_t(i));
    for (std::size_t i = 0; i < n; ++i) {
        const Circle2& a = set.stones[i];
        near.forEachNear(a.x, a.y, 2 * maxR + std::abs(rules.shareGap) + 1e-6, [&](int32_t j) {
            const Circle2& b = set.stones[std::size_t(j)];
            // Each pair is taken once, from its lower index, and the margin leans towards joining.
            if (std::size_t(j) > i && std::hypot(b.x - a.x, b.y - a.y) - a.r - b.r <= rules.shareGap + 1e-6)
                g.unite(int32_t(i), j);
        });
    }
    g.groupOf.resize(n);
    std::size_t groupCount = 0;
    for (std::size_t i = 0; i < n; ++i) {
        g.groupOf[i] = g.find(int32_t(i));
        if (g.groupOf[i] == int32_t(i)) ++groupCount;
    }
    if (groupCount < 2) return false;

    // Within a group, each stroke's stones that follow one another on the
    // stroke keep one label; a stone of another group between them starts a
    // new one, as the straight runs break there. A label is the group index
    // of its first stone, so the same group always gets the same labels.
    const bool strokes = !set.strokeOf.empty();
    g.local.assign(n, 0);
    g.label.assign(n, -1);
    {
        // With five stones of one stroke in groups A, B, A, A, B, the indices within the groups
        // are 0, 0, 1, 2, 1. The labels become 0, 0, 1, 1, 1: stone 2 starts a new run because B
        // interrupted A, and stone 3 continues it.
        std::vector<std::size_t> count(n, 0);
        for (std::size_t i = 0; i < n; ++i) g.local[i] = int32_t(count[std::size_t(g.groupOf[i])]++);
        std::unordered_map<int32_t, int32_t> lastOnStroke;
        for (std::size_t i = 0; i < n && i < set.strokeOf.size(); ++i) {
            const int32_t k = set.strokeOf[i];
            if (k < 0) continue;
            const auto last = lastOnStroke.find(k);
            if (last != lastOnStroke.end() && g.groupOf[std::size_t(last->second)] == g.groupOf[i])
                g.label[i] = g.label[std::size_t(last->second)];
            else
                g.label[i] = g.local[i];
            lastOnStroke[k] = int32_t(i);
        }
    }

    std::vector<Point2> prongs;
    int rounds = 0;
    // Groups are visited by their first stone, so prongs come out group by group, in an order that
    // may differ from a placement of the whole set.
    for (std::size_t root = 0; root < n; ++root) {
        if (g.groupOf[root] != int32_t(root)) continue;
        g.stones.clear();
        g.strokes.clear();
        for (std::size_t i = root; i < n; ++i)
            if (g.groupOf[i] == int32_t(root)) {
                g.stones.push_back(set.stones[i]);
                if (strokes) g.strokes.push_back(g.label[i]);
            }
        // Labels count within the group, so the key stays the same when stones are added or
        // removed elsewhere, and the group's prongs can be reused.
        const std::size_t stoneBytes = g.stones.size() * sizeof(Circle2);
        g.key.resize(stoneBytes + g.strokes.size() * sizeof(int32_t));
        std::memcpy(g.key.data(), g.stones.data(), stoneBytes);
        std::memcpy(g.key.data() + stoneBytes, g.strokes.data(), g.strokes.size() * sizeof(int32_t));
        auto hit = g.placed.find(g.key);
        if (hit == g.placed.end()) {
            RowProngSteps steps;
            RowGroups::Placed p;
            p.prongs = setterProngs(g.stones, pd, grid, rules, g.strokes, {}, &steps);
            // Stored even when the rounds ran out, so the same group is turned down later without
            // being placed again.
            p.fillRounds = steps.fillRounds;
            p.fillCapped = steps.fillCapped;
            hit = g.placed.emplace(g.key, std::move(p)).first;
        }
        // Closing open sides runs at most 4 rounds per stone and 4 more over
        // the whole set: a group that ran out of rounds, or groups that
        // together need more than the whole set has, are placed as one.
        if (hit->second.fillCapped) return false;
        rounds += hit->second.fillRounds;
        prongs.insert(prongs.end(), hit->second.prongs.begin(), hit->second.prongs.end());
    }
    // Groups of 2 and 3 stones may take 12 and 16 rounds, 28 together, while five stones placed as
    // one set have 24; beyond that the results could differ.
    if (std::size_t(rounds) > 4 * n + 4) return false;
    set.prongs = std::move(prongs);
    return true;
}

// Prepares running counts of metal nodes per grid row, with a leading 0, so any span of columns is
// counted by one subtraction. Values 0, 2, 3, 0 give 0, 0, 1, 2, 2, and columns 1 to 2 hold 2 - 0
// = 2. For a malformed or empty grid the table stays empty and finish skips coverage.
RowScorer::RowScorer(const RoomGrid& g, const RowRules& r) : grid(g), rules(r) {
    metal = grid.metalNodes();
    if (!grid.wellFormed() || grid.values.empty()) return;
    const std::size_t cols = std::size_t(grid.cols);
    metalBefore.resize((cols + 1) * std::size_t(grid.rows));
    for (std::size_t j = 0; j < std::size_t(grid.rows); ++j) {
        int32_t* before = &metalBefore[j * (cols + 1)];
        before[0] = 0;
        for (std::size_t i = 0; i < cols; ++i) before[i + 1] = before[i] + (grid.values[j * cols + i] > 0 ? 1 : 0);
    }
    spans.resize(std::size_t(grid.rows));
}

// Derives the hold counts from the grips and openings, which must be filled first. Missing entries
// count as the worst case: no grips, fully open, on no stroke.
void rowCounts(RowSet& set, const RowRules& rules) {
    set.weak = set.threeProng = set.loose = 0;
    set.widestOpen = 0;
    for (std::size_t i = 0; i < set.stones.size(); ++i) {
        const int g = i < set.grips.size() ? set.grips[i] : 0;
        const double o = i < set.open.size() ? set.open[i] : 360;
        const int32_t stroke = i < set.strokeOf.size() ? set.strokeOf[i] : -1;
        const bool onShort = stroke >= 0 && std::size_t(stroke) < set.shortStroke.size() &&
                             set.shortStroke[std::size_t(stroke)] != 0;
        // Stones on no stroke or on a short one may be held by two prongs if they stand nearly
        // opposite. Prongs 175 degrees apart open 185 and hold; 160 apart open 200 and do not.
        const bool exempt = (stroke < 0 || onShort) && g == 2;
        const bool held = exempt ? o <= 190 : (g >= 3 && o <= rules.maxOpen + 1e-9);
        if (!held) ++set.weak;
        if (held && g < 4) ++set.threeProng;
        // Judged by fixed limits apart from `weak`: an ordinary stone with two prongs and an
        // opening of 200 is weak but not loose.
        if (g < 2 || (g == 2 && o > 220.000000001) || (g >= 3 && o > 150.000000001)) ++set.loose;
        // Two prongs always open at least 180, so held two-prong stones are left out; otherwise
        // they would hide the stones that matter.
        if (!(exempt && held)) set.widestOpen = std::max(set.widestOpen, o);
    }
}

// Expects stones, stroke indices, short flags and prong diameter to be set. It leaves bareStrokes
// as it was, since evaluate counts that.
void RowScorer::score(RowSet& set) {
    set.prongs = setterProngs(set.stones, set.prongDiameter, grid, rules, set.strokeOf, {});
    finish(set);
}

void RowScorer::scoreByGroups(RowSet& set) {
    if (!placeByGroups(set)) set.prongs = setterProngs(set.stones, set.prongDiameter, grid, rules, set.strokeOf, {});
    finish(set);
}

// Fills everything that follows from the placed prongs. Grips come first because rowCounts reads
// them.
void RowScorer::finish(RowSet& set) {
    rowGrips(set.stones, set.prongs, set.prongDiameter, rules, set.grips, set.open);

    rowCounts(set, rules);

    // Counts prong pairs closer than 1.5 diameters that hold no stone in common.
    set.doubled = 0;
    const double close = 1.5 * set.prongDiameter;
    const double pr = set.prongDiameter / 2;
    auto holdsStone = [&](const Point2& q, const Circle2& s) {
        return pr + s.r - std::hypot(q.x - s.x, q.y - s.y) >= rules.bite - 1e-9;
    };
    // Close pairs through a grid of the prongs; the stones a prong holds
    // (through a grid of the stones) are listed once per prong, when a close
    // pair first asks.
    if (set.prongs.size() > 1 && close > 0) {
        PointGrid2 prongGrid(close), stoneGrid(1);
        double maxR = 0;
        for (const Circle2& c : set.stones) maxR = std::max(maxR, c.r);
        stoneGrid.reset(std::max(pr + maxR, 0.25));
        for (std::size_t k = 0; k < set.prongs.size(); ++k)
            prongGrid.add(set.prongs[k].x, set.prongs[k].y, int32_t(k));
        for (std::size_t k = 0; k < set.stones.size(); ++k)
            stoneGrid.add(set.stones[k].x, set.stones[k].y, int32_t(k));
        std::vector<std::vector<int32_t>> held(set.prongs.size());
        std::vector<uint8_t> listed(set.prongs.size(), 0);
        auto heldBy = [&](std::size_t k) -> const std::vector<int32_t>& {
            if (!listed[k]) {
                listed[k] = 1;
                const Point2& q = set.prongs[k];
                stoneGrid.forEachNear(q.x, q.y, std::max(pr + maxR - rules.bite, 0.0) + 1e-6, [&](int32_t i) {
                    if (holdsStone(q, set.stones[std::size_t(i)])) held[k].push_back(i);
                });
                // The comparison of two lists below walks both in step and needs them in ascending
                // order.
                std::sort(held[k].begin(), held[k].end());
            }
            return held[k];
        };
        for (std::size_t a = 0; a < set.prongs.size(); ++a) {
            const Point2& pa = set.prongs[a];
            prongGrid.forEachNear(pa.x, pa.y, close, [&](int32_t bi) {
                const std::size_t b = std::size_t(bi);
                if (b <= a) return;
                const Point2& pb = set.prongs[b];
                if (!(std::hypot(pa.x - pb.x, pa.y - pb.y) < close)) return;
                // Both references stay good because `held` has its full size from the start;
                // listing b does not move a's list.
                const std::vector<int32_t>&ha = heldBy(a), &hb = heldBy(b);
                bool shared = false;
                for (std::size_t x = 0, y = 0; x < ha.size() && y < hb.size() && !shared;) {
                    if (ha[x] == hb[y])
                        shared = true;
                    else if (ha[x] < hb[y])
                        ++x;
                    else
                        ++y;
                }
                if (!shared) ++set.doubled;
            });
        }
    }

    // Coverage over the grid's metal nodes. A circle covers the nodes of its
    // bounding range within its radius; along one grid row those form one
    // span of columns (the distance test falls and then rises along the
    // row), found by its ends. The spans of each row are merged and their
    // metal counted from the row's running counts, so every node counts once.
    int64_t covered = 0;
    if (!metalBefore.empty()) {
        const double ox = grid.originX, oy = grid.originY, cell = grid.cell;
        // Adds the span of columns a circle covers to each grid row it meets, clipped to the grid.
        auto mark = [&](double cx, double cy, double r) {
            const double i0 = std::max(std::floor((cx - r - ox) / cell), 0.0);
            const double i1 = std::min(std::ceil((cx + r - ox) / cell), double(grid.cols - 1));
            const double j0 = std::max(std::floor((cy - r - oy) / cell), 0.0);
            const double j1 = std::min(std::ceil((cy + r - oy) / cell), double(grid.rows - 1));
            if (!(i0 <= i1) || !(j0 <= j1)) return;
            const int64_t first = int64_t(i0), last = int64_t(i1);
            const double rr = r * r;
            for (int64_t j = int64_t(j0); j <= int64_t(j1); ++j) {
                const double y = oy + double(j) * cell;
                const double dy2 = (y - cy) * (y - cy);
                auto inside = [&](int64_t i) {
                    const double x = ox + double(i) * cell;
                    return !((x - cx) * (x - cx) + dy2 > rr);
                };
                // The node nearest the centre is the row's best; none
                // inside there means none inside at all.
                int64_t m = int64_t(std::clamp(std::floor((cx - ox) / cell), double(first), double(last)));
                int64_t seed = -1;
                for (int64_t c = std::max(m - 1, first); c <= std::min(m + 2, last) && seed < 0; ++c)
                    if (inside(c)) seed = c;
                if (seed < 0) {
                    // A centre outside the range has its best node at an end.
                    if (inside(first)) seed = first;
                    else if (inside(last)) seed = last;
                    else continue;
                }
                // The half chord gives a first guess, and the exact distance test then moves each
                // end, so the span agrees with testing node by node. With radius 5 and a row 3
                // from the centre it is 4: a centre at column 5 covers columns 1 to 9 at cell size
                // 1.
                const double half = std::sqrt(std::max(rr - dy2, 0.0));
                int64_t lo = std::clamp(int64_t(std::ceil((cx - half - ox) / cell)), first, seed);
                if (inside(lo))
                    while (lo > first && inside(lo - 1)) --lo;
                else
                    while (!inside(lo)) ++lo;
                int64_t hi = std::clamp(int64_t(std::floor((cx + half - ox) / cell)), seed, last);
                if (inside(hi))
                    while (hi < last && inside(hi + 1)) ++hi;
                else
                    while (!inside(hi)) --hi;
                auto& row = spans[std::size_t(j)];
                // A row is listed at its first span only, so the count below visits each touched
                // row once.
                if (row.empty()) spanRows.push_back(int32_t(j));
                row.push_back({int32_t(lo), int32_t(hi)});
            }
        };
        for (const Circle2& s : set.stones) mark(s.x, s.y, s.r);
        for (const Point2& q : set.prongs) mark(q.x, q.y, pr);
        const std::size_t stride = std::size_t(grid.cols) + 1;
        for (int32_t j : spanRows) {
            auto& row = spans[std::size_t(j)];
            std::sort(row.begin(), row.end());
            const int32_t* before = &metalBefore[std::size_t(j) * stride];
            int32_t lo = row[0].first, hi = row[0].second;
            for (std::size_t k = 1; k < row.size(); ++k) {
                // Overlapping or adjoining spans grow into one: 2 to 5, 4 to 8 and 12 to 13 are
                // counted as 2 to 8 and 12 to 13.
                if (row[k].first > hi + 1) {
                    covered += before[hi + 1] - before[lo];
                    lo = row[k].first;
                }
                hi = std::max(hi, row[k].second);
            }
            covered += before[hi + 1] - before[lo];
            // The rows must be empty again, because the next scoring takes an empty row as one not
            // yet listed.
            row.clear();
        }
        spanRows.clear();
    }
    // The share of metal nodes that neither stones nor prongs cover; without metal it is 1.
    set.gold = metal > 0 ? double(metal - covered) / double(metal) : 1.0;
    set.metalArea = grid.wellFormed() ? grid.cell * grid.cell * double(metal) : 0;
    set.ok = true;
}

void scoreRows(RowSet& set, const RoomGrid& grid, const RowRules& rules) {
    RowScorer scorer(grid, rules);
    scorer.score(set);
}

// Compares in strict order of importance: the first measure that differs enough decides. Gold
// comes twice, so a difference of 0.005 yields to fewer doubled prongs but still outranks
// three-prong stones. A tie returns false and keeps the incumbent, which lets the passes come to
// rest.
bool betterRows(const RowSet& c, const RowSet& inc) {
    if (c.ok != inc.ok) return c.ok;
    if (c.loose != inc.loose) return c.loose < inc.loose;
    if (c.bareStrokes != inc.bareStrokes) return c.bareStrokes < inc.bareStrokes;
    if (c.weak != inc.weak) return c.weak < inc.weak;
    // Both sets have the same number of weak stones here, so the widest opening tells which is
    // worse; differences up to half a degree are ignored.
    if (c.weak > 0 && std::abs(c.widestOpen - inc.widestOpen) > 0.5) return c.widestOpen < inc.widestOpen;
    if (std::abs(c.gold - inc.gold) > 0.01) return c.gold < inc.gold;
    if (c.doubled != inc.doubled) return c.doubled < inc.doubled;
    if (std::abs(c.gold - inc.gold) > 0.0005) return c.gold < inc.gold;
    if (c.threeProng != inc.threeProng) return c.threeProng < inc.threeProng;
    if (c.prongs.size() != inc.prongs.size()) return c.prongs.size() < inc.prongs.size();
    return false;
}

// With `fixed`, lays out exactly the given size, count and shift per stroke and does no search.
// Otherwise it searches the strokes' own sizes, tries smaller ones for strokes left bare, and
// finally fine-tunes the shifts.
RowSet layoutRows(const std::vector<RowStroke>& strokes, double prongDiameter, const RoomGrid& grid,
                  const RowRules& rules, const std::vector<std::array<double, 3>>* fixed) {
    const auto started = std::chrono::steady_clock::now();
    Search search(strokes, prongDiameter, grid, rules);
    if (fixed) {
        std::vector<Choice> choices(strokes.size());
        for (std::size_t k = 0; k < strokes.size() && k < fixed->size(); ++k) {
            const auto& t = (*fixed)[k];
            // Truncated and bounded before the conversion to int32_t, so 2.9 becomes 2; a count
            // that is not finite leaves the stroke bare.
            const double count = std::isfinite(t[1]) ? std::clamp(std::trunc(t[1]), -1.0, 1e6) : 0.0;
            choices[k] = {t[0], int32_t(count), t[2]};
            if (!std::isfinite(t[0]) || !std::isfinite(t[2])) choices[k].count = 0;
        }
        return search.evaluate(choices);
    }

    // Set before the first evaluation, because cached scores do not tell which way they were made.
    search.grouped = true;
    for (std::size_t k = 0; k < strokes.size(); ++k) search.addCandidates(k, strokes[k].sizes);
    RowSet best = search.evaluate(search.current);
    search.passes(best);

    if (best.bareStrokes > 0) {
        bool added = false;
        for (std::size_t k = 0; k < strokes.size(); ++k) {
            if (std::find(best.strokeOf.begin(), best.strokeOf.end(), int32_t(k)) != best.strokeOf.end())
                continue;
            if (strokes[k].sizes.empty()) continue;
            std::vector<double> sizes;
            // Goes down in tenths from just below the last size: with 1.0 and a fillMin of 0.7 it
            // tries 0.9, 0.8 and 0.7. The 1e-9 keeps the smallest size from being lost to
            // rounding.
            for (double s = roundTenth(strokes[k].sizes.back() - 0.1); s >= rules.fillMin - 1e-9 && sizes.size() < 100;
                 s = roundTenth(s - 0.1))
                sizes.push_back(s);
            if (sizes.empty()) continue;
            // addCandidates gives an unset stroke a starting choice that has not been scored.
            // Putting the old one back keeps `current` in line with `best`.
            const Choice keep = search.current[k];
            search.addCandidates(k, sizes);
            search.current[k] = keep;
            added = true;
        }
        if (added) search.passes(best);
    }

    if (rowTraceOn()) {
        const double ms = double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now() - started)
                                     .count()) /
                          1e6;
        rowTrace("layoutRows prong %.2f: %zu strokes, %zu evaluations, %.0f ms\n", prongDiameter,
                 strokes.size(), search.evaluations, ms);
    }

    // Tries shifts up to 0.04 either way in steps of 0.01. Each trial starts from the current
    // choice, so an accepted one moves the base: from 0.50, taking +1 gives 0.51, and +2 then
    // tries 0.53.
    for (std::size_t k = 0; k < strokes.size(); ++k) {
        if (search.current[k].count == 0) continue;
        for (int ti = -4; ti <= 4; ++ti) {
            std::vector<Choice> trial = search.current;
            // A negative shift would start the first stone before the line, so it stops at 0.
            trial[k].shift = std::max(search.current[k].shift + ti * 0.01, 0.0);
            RowSet set = search.evaluate(trial);
            if (betterRows(set, best)) {
                best = std::move(set);
                search.current = std::move(trial);
            }
        }
    }
    // Replaces the group-wise prongs and all measures derived from them; the count of bare strokes
    // carries over unchanged.
    if (best.ok) search.scorer.score(best);
    return best;
}

}  // namespace gw
